/*
 * Joins the remote, repository, plan and task rooms into the one controller the screens use. Most
 * methods hand their call straight to the room that owns the data, and repositories, plans and
 * remotes are references to the rooms' own fields, so a change made there shows here at once. The
 * constructor wires the rooms' signals to the controller's own. The steps worked out here are
 * those that cross rooms or wait for several answers: deleting a remote with its repositories,
 * loading passwords, and settling at start-up the runs that an earlier process left open.
 */
#include "state/global_state.h"

#include "core/kestrune_core.h"
#include "keychain/credential_store.h"
#include "model/outcome_text.h"
#include "statekit/guard.h"
#include "statekit/service_locator.h"
#include "store/task_store_manager.h"
#include "utils/console.h"
#include "utils/format.h"

#include <QUuid>

GlobalStateController::GlobalStateController() {
    TaskStoreManager& store = TaskStoreManager::instance();
    taskBox = store.boxNamed(QString::fromLatin1(CloudTask::kBoxName));
    backupBox = store.boxNamed(QString::fromLatin1(CloudBackup::kBoxName));
    restoreBox = store.boxNamed(QString::fromLatin1(CloudRetore::kBoxName));
    maintenanceBox = store.boxNamed(QString::fromLatin1(MaintenanceTask::kBoxName));
    maintenance.assign(store.getMaintenanceList());
    // Comes after the boxes are fetched and the maintenance list is filled, because it gives the
    // task list each kind's list and box.
    plugInTaskKinds();
    connect(&m_taskActions, &TaskActions::storeFailed, this, &GlobalStateController::storeFailed);
    connect(&m_planList, &PlanList::storeFailed, this, &GlobalStateController::storeFailed);
    connect(&m_repositoryList, &RepositoryList::storeFailed, this,
            &GlobalStateController::storeFailed);
    connect(&m_repositoryList, &RepositoryList::healthChanged, this,
            &GlobalStateController::healthChanged);
    connect(&m_planList, &PlanList::timerProblemsChanged, this,
            &GlobalStateController::timerProblemsChanged);
    connect(&m_taskActions, &TaskActions::taskEnded, this,
            [this](const std::shared_ptr<TaskRecord>& task) {
                emit taskEnded(task);
                // The casts are unchecked, so taskKind() must agree with the real type of the
                // record. A new kind with a signal of its own needs a case here.
                switch (task->taskKind()) {
                case TaskKind::Transfer:
                    emit transferEnded(std::static_pointer_cast<CloudTask>(task));
                    break;
                case TaskKind::Backup:
                    emit backupEnded(std::static_pointer_cast<CloudBackup>(task));
                    break;
                case TaskKind::Restore:
                    emit restoreEnded(std::static_pointer_cast<CloudRetore>(task));
                    break;
                case TaskKind::Maintenance:
                    emit maintenanceEnded(std::static_pointer_cast<MaintenanceTask>(task));
                    break;
                default:
                    // A later kind is heard through taskEnded alone.
                    break;
                }
            });
}

namespace {
// Compares whole names, case included: "Drive" does not match "drive".
bool listsRemote(const QList<RemoteConfig>& list, const QString& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const RemoteConfig& rc) { return rc.remote == name; });
}
} // namespace

void GlobalStateController::addRemotes(const QList<RemoteConfig>& list) {
    m_remoteList.addRemotes(list);
}

RemoteConfig GlobalStateController::getRemote(int index) const {
    return m_remoteList.getRemote(index);
}

void GlobalStateController::reloadRemotes(Done done) {
    m_remoteList.reloadRemotes(std::move(done));
}

void GlobalStateController::createRemote(const QString& name, const QString& type,
                                         const RemoteParams& parameters,
                                         const std::optional<QString>& provider,
                                         Finished done) {
    m_remoteList.createRemote(name, type, parameters, provider, std::move(done));
}

QString GlobalStateController::remoteNameTaken(const QString& name) const {
    return m_remoteList.remoteNameTaken(name);
}

void GlobalStateController::createSignInRemote(const QString& name, const QString& type,
                                               QObject* context, SignIn handlers) {
    m_remoteList.createSignInRemote(name, type, context, std::move(handlers));
}

// For callers without a controller at hand. One must be registered with the service locator
// beforehand, as the pointer found is used at once.
void reloadRemotes(std::function<void()> done) {
    find<GlobalStateController>()->reloadRemotes(std::move(done));
}

// Works in two asynchronous steps: ask rclone to remove the remote, then ask for its list whatever
// the first answer was. The list decides the outcome and the removal's error serves only as
// wording, so repositories are forgotten only when a successful listing lacks the name.
void GlobalStateController::deleteRemote(const QString& name, Finished done) {
    KestruneCore::removeRemote(name, this, [this, name, done](const Result<void>& removed) {
        const QString removeError = removed.error();
        // rclone exits 0 for a name it does not know, so only its own list
        // tells whether the remote is gone.
        KestruneCore::listRemotes(this, [this, name, removeError,
                                         done](const RemoteListResult& list) {
            // Stays empty only when the list was read and lacks the name. If the removal reports
            // an error but "gdrive" is missing from the list, that is a success; if "gdrive" is
            // still there, the removal's error is the failure, or the plain sentence when it gave
            // none.
            QString failure;
            if (!list)
                failure = list.error();
            else if (listsRemote(list.value(), name))
                failure = removeError.isEmpty()
                              ? QStringLiteral("rclone still lists the remote %1").arg(name)
                              : removeError;

            QList<Repository> collected;
            if (failure.isEmpty()) {
                // This loop only logs; repositoriesOn below makes the choice. A path such as
                // "rclone:gdrive:backups" splits into three parts with the remote at index 1,
                // while "/mnt/disk" gives one part and is skipped, which keeps at(1) in range.
                for (const Repository& repo : repositories) {
                    const QStringList parts = repo.path.split(QLatin1Char(':'));
                    if (parts.size() < 3)
                        continue;
                    consoleLine(QStringLiteral("check name is ") + parts.at(1) +
                                QStringLiteral("  remote ") + name);
                }
                // A list of its own, taken before anything is forgotten, so that the forget calls
                // below do not change the list being walked.
                collected = repositoriesOn(name);
                QStringList names;
                for (const Repository& r : collected)
                    names << r.name;
                consoleLine(QStringLiteral("result is [") + names.join(QStringLiteral(", ")) +
                            QLatin1Char(']'));
                for (const Repository& repo : collected)
                    m_repositoryList.forget(repo);
            } else {
                consoleLine(QStringLiteral("The remote %1 was not deleted: %2").arg(name, failure));
            }
            addRemotes(list ? list.value() : QList<RemoteConfig>{});
            // An empty error clears what an earlier failed reading left. Both this and the remote
            // list are updated before done runs, so done sees the new state.
            remoteError.set(list.error());
            if (done)
                done(failure.isEmpty() ? Result<void>::success() : Result<void>::failure(failure));
        });
    });
}

// The kinds' names of the task list's actions.

Result<void> GlobalStateController::addAndRunCloudTask(std::shared_ptr<CloudTask> task, Done done) {
    return m_taskActions.start(std::move(task), std::move(done));
}

Result<void> GlobalStateController::retryTask(std::shared_ptr<CloudTask> task, Done done) {
    return m_taskActions.retry(task, std::move(done));
}

Result<void> GlobalStateController::addHeldBackTask(std::shared_ptr<CloudTask> task,
                                                    const QString& why) {
    // Exit code 0 together with a non-empty lastError is how a record says it finished with
    // warnings; settleStaleRuns writes the same pair for that outcome. Both are set before
    // addEnded records the task.
    task->exitCode = 0;
    task->lastError = why;
    return m_taskActions.addEnded(std::move(task));
}

bool GlobalStateController::cancelTask(const std::shared_ptr<CloudTask>& task) {
    return m_taskActions.cancel(task);
}

Result<void> GlobalStateController::deleteTask(const std::shared_ptr<CloudTask>& task) {
    return m_taskActions.remove(task);
}

Result<void> GlobalStateController::addAndRunCloudBackup(std::shared_ptr<CloudBackup> backup,
                                                         Done done) {
    return m_taskActions.start(std::move(backup), std::move(done));
}

Result<void> GlobalStateController::retryBackupTask(std::shared_ptr<CloudBackup> backup,
                                                    Done done) {
    return m_taskActions.retry(backup, std::move(done));
}

bool GlobalStateController::cancelBackupTask(const std::shared_ptr<CloudBackup>& backup) {
    return m_taskActions.cancel(backup);
}

Result<void> GlobalStateController::deleteBackupTask(const std::shared_ptr<CloudBackup>& backup) {
    return m_taskActions.remove(backup);
}

Result<void> GlobalStateController::addRestoreTask(std::shared_ptr<CloudRetore> restore,
                                                   const Repository& repository, Done done) {
    // Set before start writes the record, since a retry finds its repository through what the
    // record names.
    restore->repoUid = repository.uid;
    restore->repoName = repository.name;
    // The first run is from the repository it was chosen in, listed or not.
    auto run = [this, restore, repository](Done ended) {
        KestruneCore::restore(restore, repository, this, ended);
    };
    return m_taskActions.start(restore, std::move(done), run);
}

Result<void> GlobalStateController::retryRestoreTask(std::shared_ptr<CloudRetore> restore,
                                                     Done done) {
    return m_taskActions.retry(restore, std::move(done));
}

bool GlobalStateController::cancelRestoreTask(const std::shared_ptr<CloudRetore>& restore) {
    return m_taskActions.cancel(restore);
}

Result<void> GlobalStateController::deleteRestoreTask(const std::shared_ptr<CloudRetore>& restore) {
    return m_taskActions.remove(restore);
}

Result<void> GlobalStateController::addMaintenanceTask(std::shared_ptr<MaintenanceTask> task,
                                                       Done done) {
    return m_taskActions.start(std::move(task), std::move(done));
}

Result<void> GlobalStateController::retryMaintenanceTask(std::shared_ptr<MaintenanceTask> task,
                                                         Done done) {
    return m_taskActions.retry(task, std::move(done));
}

bool GlobalStateController::cancelMaintenanceTask(const std::shared_ptr<MaintenanceTask>& task) {
    return m_taskActions.cancel(task);
}

Result<void>
GlobalStateController::deleteMaintenanceTask(const std::shared_ptr<MaintenanceTask>& task) {
    return m_taskActions.remove(task);
}

Result<void> GlobalStateController::reinstateTask(const std::shared_ptr<CloudTask>& task) {
    return m_taskActions.reinstate(task);
}

Result<void>
GlobalStateController::reinstateBackupTask(const std::shared_ptr<CloudBackup>& backup) {
    return m_taskActions.reinstate(backup);
}

Result<void>
GlobalStateController::reinstateMaintenanceTask(const std::shared_ptr<MaintenanceTask>& task) {
    return m_taskActions.reinstate(task);
}

Result<void>
GlobalStateController::reinstateRestoreTask(const std::shared_ptr<CloudRetore>& restore) {
    return m_taskActions.reinstate(restore);
}

// Starts all the needed credential reads, gathers the answers in a shared Pending, and replaces
// the repository list once at the end. When nothing needs reading, the list is assigned and done
// runs before this returns.
void GlobalStateController::loadPasswords(Done done, const std::optional<QString>& onlyRepoUid) {
    struct Pending {
        int count = 1; // held until every read has been started
        QList<Repository> repos;
        Done done;
    };
    auto state = std::make_shared<Pending>();
    state->repos = repositories.items();
    state->done = std::move(done);
    // Called once for each answer and once by loadPasswords itself. With two repositories and one
    // backup to read, count rises from 1 to 4; the closing call takes it to 3 and the three
    // answers to 0, where the list is replaced. Only the call that reaches 0 goes on.
    auto finishOne = [this, state] {
        if (--state->count > 0)
            return;
        // One replacement of the list once every read has answered.
        repositories.assign(state->repos);
        if (state->done)
            state->done();
    };
    for (qsizetype i = 0; i < state->repos.size(); ++i) {
        // Skips a repository that has its password already and, when onlyRepoUid is given, those
        // with another uid.
        if (!state->repos[i].password.isEmpty() ||
            (onlyRepoUid && state->repos[i].uid != *onlyRepoUid))
            continue;
        ++state->count;
        // The index stays valid because state->repos keeps its size after the copy. A failed read
        // leaves the password empty and is logged, yet must still call finishOne, or count would
        // never reach 0 and done would not run.
        CredentialStore::read(state->repos[i].uid, this, [state, i, finishOne](const auto& r) {
            if (r.ok())
                state->repos[i].password = r.password;
            else
                consoleLine(QStringLiteral("No password for repository %1: %2")
                                .arg(state->repos[i].name, r.error));
            finishOne();
        });
    }
    // With onlyRepoUid no backup is read at all, not even one of that repository. Backups are
    // shared records, so they are not part of the list assigned at the end.
    for (const auto& backup : backups) {
        if (!backup->repo.password.isEmpty() || onlyRepoUid)
            continue;
        ++state->count;
        CloudBackup::loadPassword(backup, this, [finishOne](const auto&) { finishOne(); });
    }
    // Gives up the count held from the start. Without that hold, an answer that came during the
    // loops could take count to 0 while reads were still to be started.
    finishOne();
}

QList<Repository> GlobalStateController::repositoriesOn(const QString& remoteName) const {
    return m_repositoryList.repositoriesOn(remoteName);
}

RepositoryHealth GlobalStateController::health(const QString& repoUid) const {
    return m_repositoryList.health(repoUid);
}

Result<void> GlobalStateController::saveHealth(const RepositoryHealth& health) {
    return m_repositoryList.saveHealth(health);
}

Result<Repository> GlobalStateController::addRepo(const QString& name, const QString& password,
                                                  const QString& path, const QString& remote,
                                                  Finished passwordStored) {
    return m_repositoryList.addRepo(name, password, path, remote, std::move(passwordStored));
}

Result<void> GlobalStateController::savePlan(Plan plan) {
    return m_planList.savePlan(std::move(plan));
}

Result<void> GlobalStateController::deletePlan(const QString& planId) {
    return m_planList.deletePlan(planId);
}

std::optional<Plan> GlobalStateController::plan(const QString& planId) const {
    return m_planList.plan(planId);
}

Result<void> GlobalStateController::pausePlans(int64_t untilMs) {
    return m_planList.pausePlans(untilMs);
}

bool GlobalStateController::planMayRun(const Plan& p, int64_t now) const {
    return m_planList.planMayRun(p, now);
}

void GlobalStateController::setPlanTimers(std::shared_ptr<PlanTimers> timers) {
    m_planList.setPlanTimers(std::move(timers));
}

void GlobalStateController::syncPlanTimers() {
    m_planList.syncPlanTimers();
}

void GlobalStateController::settlePlanRuns() {
    m_planList.settlePlanRuns();
}

// Tasks first, then the plans whose last run has no recorded end.
void GlobalStateController::recordInterrupted() {
    m_taskActions.recordInterrupted();
    settlePlanRuns();
}

// Runs in a fixed order: open tasks are settled, then open plan runs, and then the two are
// compared. The comparison relies on both steps, as it looks for tasks that read as interrupted
// and passes over plan runs that do too.
void GlobalStateController::settleStaleRuns() {
    // A task stored as running was cut short by an earlier Kestrune that did
    // not get to record its end.
    m_taskActions.settleStaleRuns();
    settlePlanRuns();
    // A plan's run is recorded after its task has ended; a task that still
    // reads as cut short then lost its own end to a failed write (a full
    // disk). It takes the end its plan recorded, so that the two agree.
    for (const TaskKind kind : {TaskKind::Backup, TaskKind::Transfer}) {
        for (const Plan& p : plans.items()) {
            // Such a plan has no better end to offer: it never ran, its run has no end, it names
            // no task, or it was itself interrupted, which settlePlanRuns may just have recorded.
            if (!p.lastRun || p.lastRun->endedAt == 0 || p.lastRun->taskId.isEmpty() ||
                p.lastRun->outcome == TaskOutcome::Interrupted)
                continue;
            for (const auto& task : m_taskActions.all(kind)) {
                if (task->taskId() != p.lastRun->taskId ||
                    task->outcome() != TaskOutcome::Interrupted)
                    continue;
                // Turns the plan's outcome back into the exitCode and lastError a task keeps. A
                // plan that finished with warnings and the message "2 files skipped" gives exit
                // code 0 and that text, while a success must clear lastError so that it does not
                // read as a warning.
                switch (p.lastRun->outcome) {
                case TaskOutcome::Succeeded:
                    task->exitCode = 0;
                    task->lastError.clear();
                    break;
                case TaskOutcome::FinishedWithWarnings:
                    task->exitCode = 0;
                    task->lastError = p.lastRun->message;
                    break;
                case TaskOutcome::Cancelled:
                    task->exitCode = kCancelledExitCode;
                    task->lastError.clear();
                    break;
                // Every outcome without a case of its own leaves the exit code unset and keeps the
                // plan's message as the reason.
                default:
                    task->exitCode.reset();
                    task->lastError = p.lastRun->message;
                    break;
                }
                // The plan's own end time replaces the one the task had, so both records show the
                // same end.
                task->times.endedAt = p.lastRun->endedAt;
                consoleLine(
                    QStringLiteral("Task %1 takes the end its plan recorded").arg(task->taskId()));
                // Saved only once exitCode, lastError and endedAt are all in place, so the stored
                // record does not mix the old end with the new one.
                m_taskActions.save(*task, notSavedText(*task));
            }
        }
    }
}
