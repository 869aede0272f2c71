/*
 * Carries repository and snapshot work from the pages to restic through KestruneCore and the lock
 * and stats helpers, and to the controller for the kept list and the upkeep records. Its main work
 * is translation: a finished process run becomes a Result, with restic's error text as the
 * failure. Streaming calls deliver their data through one callback while restic runs and report
 * the end through done, which carries no data. They return a ListingRun whose lifetime bounds the
 * run. The callbacks capture only what the caller passed in, not the service.
 */
#include "services/repository_service.h"

#include "utils/console.h"

RepositoryService::RepositoryService(std::shared_ptr<GlobalStateController> controller)
    : m_controller(std::move(controller)) {}

RepositoryService::~RepositoryService() = default;

void RepositoryService::onHealthChanged(QObject* context,
                                        std::function<void(const QString&)> changed) const {
    // With context as the receiver, Qt drops the connection when context is deleted, so callers
    // need not disconnect.
    QObject::connect(m_controller.get(), &GlobalStateController::healthChanged, context,
                     std::move(changed));
}

const ObservableList<Repository>& RepositoryService::repositories() const {
    return m_controller->repositories;
}

void RepositoryService::create(const QString& location, const QString& password, QObject* context,
                               Done<Creation> done) {
    // A failed init is not always a failure for the caller: when the error text says that a
    // repository is already there, the answer is a success with Found. Callers must therefore look
    // at the value, not only at whether the Result succeeded.
    KestruneCore::backupInit(KestruneCore::resticEnvironment(location, password), context,
                             [done](const Result<void>& created) {
                                 if (created)
                                     done(Result<Creation>::success(Creation::Created));
                                 else if (KestruneCore::initFoundRepository(created.error()))
                                     done(Result<Creation>::success(Creation::Found));
                                 else
                                     done(Result<Creation>::failure(created.error()));
                             });
}

void RepositoryService::open(const QString& location, const QString& password, QObject* context,
                             std::function<void(const RepositoryOpening&)> done) {
    KestruneCore::openRepo(location, password, context, std::move(done));
}

Result<Repository> RepositoryService::record(const QString& name, const QString& password,
                                             const QString& location, const QString& remote,
                                             Done<void> passwordStored) {
    // There are two answers: the returned Result is for the record, and passwordStored is for the
    // password. A success here does not yet mean that the password was stored.
    return m_controller->addRepo(name, password, location, remote, std::move(passwordStored));
}

void RepositoryService::listSnapshots(const Repository& repository, QObject* context,
                                      Done<SnapshotList> done) {
    // Decoded once restic has exited: the array can come in many pieces, and
    // only the exit code tells a failed listing from an empty one.
    KestruneCore::listRepo(repository, context, {}, {}, [done](const ProcessResult& run) {
        // Checked before parsing, so output from a failed run is never shown as a list of
        // snapshots.
        if (!run.ok()) {
            done(Result<SnapshotList>::failure(
                failureText(run, QStringLiteral("restic"), KestruneCore::resticErrorText)));
            return;
        }
        SnapshotList list;
        list.snapshots = KestruneCore::parseSnapshots(run.stdoutText, &list.unread);
        // Only a list with nothing readable fails. Three readable snapshots and one unreadable
        // give a success with three entries and unread set; none readable with unread set is a
        // failure; none at all with unread empty is a success with an empty list, as for a new
        // repository.
        if (list.snapshots.isEmpty() && !list.unread.isEmpty())
            done(Result<SnapshotList>::failure(list.unread));
        else
            done(Result<SnapshotList>::success(list));
    });
}

void RepositoryService::forgetSnapshot(const Repository& repository, const QString& shortId,
                                       Done<void> done) {
    // The null context ties the callback to no object, so whatever done captures must stay valid
    // until restic has finished.
    KestruneCore::deleteRepo(repository, shortId, nullptr, [done](const SnapshotRemoval& r) {
        // The exit code goes to the console only; the caller's answer is r.removed.
        consoleLine(QStringLiteral("删除 ") + QString::number(r.run.exitCode));
        done(r.removed);
    });
}

ListingRun RepositoryService::browseSnapshot(
    const Repository& repository, const QString& snapshotId, QObject* context,
    std::function<void(const QList<QByteArray>& lines)> onLines, Done<void> done) {
    // Keep the returned object for as long as the entries are wanted: if the result is ignored,
    // the temporary is destroyed at once and terminates the run.
    return ListingRun(KestruneCore::listSnapshot(
        repository, snapshotId, context, std::move(onLines), [done](const ProcessResult& run) {
            // Lines may already have reached onLines when this fails, so a failure means that the
            // entries received so far can be incomplete.
            if (!run.ok())
                done(Result<void>::failure(
                    failureText(run, QStringLiteral("restic"), KestruneCore::resticErrorText)));
            else
                done(Result<void>::success());
        }));
}

void RepositoryService::listLocks(const Repository& repository, QObject* context,
                                  Done<QList<RepositoryLock>> done) {
    listRepositoryLocks(repository, context, std::move(done));
}

void RepositoryService::removeLocks(const Repository& repository, bool all, QObject* context,
                                    Done<LockRemoval> done) {
    removeRepositoryLocks(repository, all, context, std::move(done));
}

void RepositoryService::computeStats(const Repository& repository, QObject* context,
                                     Done<RepositoryStats> done) {
    computeRepositoryStats(repository, context, std::move(done));
}

// Unlike the listings, this returns a plain QPointer, so letting go of it does not stop restic. A
// caller that no longer wants the preview has to terminate the run or delete context.
QPointer<ToolRun> RepositoryService::previewRetention(const Repository& repository,
                                                     const RetentionRules& rules,
                                                     QObject* context, Done<RetentionPreview> done,
                                                     std::function<void(const QString&)> details) {
    return KestruneCore::previewRetention(
        repository, rules, context,
        [done, details](const ProcessResult& run, const Result<RetentionPreview>& preview) {
            // Called before done, so the text is at hand when the failure is shown. An empty
            // function is skipped, which makes the default argument work. A run that ended well
            // but whose answer did not read gives no details.
            if (!run.ok() && details)
                details(run.stderrText);
            // The preview is passed on as it came, whether or not the run succeeded, because it
            // already holds its own failure.
            done(preview);
        });
}

RepositoryHealth RepositoryService::health(const QString& repoUid) const {
    return m_controller->health(repoUid);
}

Result<void> RepositoryService::saveHealth(const RepositoryHealth& health) {
    return m_controller->saveHealth(health);
}

namespace {
// done with restic's words for a run that failed or was refused.
std::function<void(const ProcessResult&)> resticDone(RepositoryService::Done<void> done) {
    // Shared by the two streaming calls below, whose data has gone out through their other
    // callback; all that is left to report is how the run ended.
    return [done = std::move(done)](const ProcessResult& run) {
        if (!run.ok())
            done(Result<void>::failure(
                failureText(run, QStringLiteral("restic"), KestruneCore::resticErrorText)));
        else
            done(Result<void>::success());
    };
}
} // namespace

ListingRun RepositoryService::compareSnapshots(
    const Repository& repository, const QString& fromId, const QString& toId, QObject* context,
    std::function<void(const QList<QByteArray>& lines)> onLines, Done<void> done) {
    // Both ids belong to the same repository, and their order matters: the changes lead from
    // fromId to toId.
    return ListingRun(KestruneCore::diffSnapshots(repository, fromId, toId, context,
                                                  std::move(onLines), resticDone(std::move(done))));
}

ListingRun
RepositoryService::listFolderSizes(const Repository& repository, const QString& snapshotId,
                                   const QStringList& folders, QObject* context,
                                   std::function<void(const QList<ListedSize>& entries)> onSizes,
                                   Done<void> done) {
    // Entries arrive here already decoded as ListedSize, not as raw lines as in the other two
    // streaming calls. The end is reported in the same way, so a failure can follow sizes that
    // were already delivered.
    return ListingRun(KestruneCore::listFolderSizes(
        repository, snapshotId, folders, context, std::move(onSizes), resticDone(std::move(done))));
}
