/*
 * Changes the stored record first and the copy in memory second, so a write or delete the box
 * refuses leaves the list and the upkeep map as they were. Such a refusal is both emitted through
 * storeFailed and returned. Passwords take a separate path: the credential store is called only
 * after the box has accepted the change, and its errors reach the console rather than storeFailed.
 * A finished check passes through health and saveHealth, so it follows the same order as other
 * upkeep changes.
 */
#include "state/repository_list.h"

#include "keychain/credential_store.h"
#include "state/store_write.h"
#include "store/task_store_manager.h"
#include "utils/console.h"
#include "utils/format.h"

#include <QUuid>

RepositoryList::RepositoryList() {
    TaskStoreManager& store = TaskStoreManager::instance();
    registoryBox = store.boxNamed(QStringLiteral("registoryBox"));
    healthBox = store.boxNamed(QStringLiteral("repoHealthBox"));
    // Later reads of upkeep come from this map, not from the box, so saveHealth has to update
    // both.
    for (const RepositoryHealth& h : store.getHealthList())
        m_health.insert(h.repoUid, h);
}

QList<Repository> RepositoryList::repositoriesOn(const QString& remoteName) const {
    QList<Repository> on;
    for (const Repository& repo : repositories)
        if (repo.isOnRemote(remoteName))
            on << repo;
    return on;
}

std::optional<Repository> RepositoryList::listedRepository(const QString& uid) const {
    for (const Repository& r : repositories)
        if (r.uid == uid)
            return r;
    return std::nullopt;
}

void RepositoryList::recordCheck(const MaintenanceTask& task) {
    // A stopped check found nothing out either way: the last real one stands.
    if (task.exitCode == kCancelledExitCode)
        return;
    CheckRecord check;
    check.endedAtMs = nowMs();
    check.readDataSubset = task.readDataSubset;
    // The exit code decides first, the error count second. Exit code 1 with checkErrors 3 gives
    // Errors, with the result and the last error on separate lines; exit code 1 with checkErrors 0
    // gives Failed, with the last error alone.
    if (task.exitCode == 0) {
        check.outcome = CheckRecord::Outcome::NoErrors;
        check.text = task.result;
    } else if (task.checkErrors > 0) {
        check.outcome = CheckRecord::Outcome::Errors;
        check.text = task.result + QLatin1Char('\n') + task.lastError;
    } else {
        check.outcome = CheckRecord::Outcome::Failed;
        check.text = task.lastError;
    }
    // Starts from the record already held, since saveHealth replaces it whole: a fresh one would
    // lose the other upkeep data.
    RepositoryHealth h = health(task.repoUid);
    h.lastCheck = check;
    saveHealth(h);
}

RepositoryHealth RepositoryList::health(const QString& repoUid) const {
    RepositoryHealth h = m_health.value(repoUid);
    // A uid not in the map yields a default record; setting the uid here lets the caller change it
    // and pass it to saveHealth, which refuses an empty one.
    h.repoUid = repoUid;
    return h;
}

Result<void> RepositoryList::saveHealth(const RepositoryHealth& h) {
    if (h.repoUid.isEmpty())
        return Result<void>::failure(QStringLiteral("Kestrune could not record the change."));
    const Result<void> written =
        recordIn(healthBox, h.repoUid, h.toJson(),
                 QStringLiteral("Could not save the repository's upkeep record"));
    if (!written) {
        emit storeFailed(written.error());
        return written;
    }
    // The map is updated before the signal, so a slot that calls health() directly sees the new
    // record.
    m_health.insert(h.repoUid, h);
    emit healthChanged(h.repoUid);
    return written;
}

Result<Repository> RepositoryList::addRepo(const QString& name, const QString& password,
                                           const QString& path, const QString& remote,
                                           Finished passwordStored) {
    Repository repo;
    repo.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    repo.path = path;
    repo.name = name;
    repo.password = password;
    repo.remote = remote;
    repo.createTime = timeNow();
    repo.subType = QString();
    // The map carries no password. Without its record the repository is not
    // kept at all: a password in the credential store would belong to nothing.
    if (const Result<void> written =
            recordIn(registoryBox, repo.uid, repo.toJson(),
                     QStringLiteral("Could not save the repository %1").arg(name));
        !written) {
        emit storeFailed(written.error());
        return Result<Repository>::failure(written.error());
    }
    // The outcome here does not affect the listing or the returned success; a caller that needs to
    // know whether the password was kept must pass passwordStored.
    CredentialStore::store(
        repo.uid, password, this, [uid = repo.uid, passwordStored](const auto& r) {
            if (!r.ok())
                consoleLine(
                    QStringLiteral("Could not keep the password of %1: %2").arg(uid, r.error));
            if (passwordStored)
                passwordStored(r.ok() ? Result<void>::success() : Result<void>::failure(r.error));
        });
    repositories.append(repo);
    return Result<Repository>::success(repo);
}

Result<void> RepositoryList::forget(const Repository& repo) {
    // A record the store keeps keeps its password too.
    const Result<void> erased =
        eraseFrom(registoryBox, repo.uid,
                  QStringLiteral("Could not delete the repository %1").arg(repo.name));
    if (!erased) {
        emit storeFailed(erased.error());
        return erased;
    }
    CredentialStore::remove(repo.uid, nullptr, [uid = repo.uid](const auto& r) {
        // NotFound is no error here: the password is already absent, as wanted.
        if (!r.ok() && r.status != CredentialStore::Status::NotFound)
            consoleLine(
                QStringLiteral("Could not remove the password of %1: %2").arg(uid, r.error));
    });
    // Copied because repo may refer to an element of the list itself, which removeWhere can move
    // or destroy while the predicate still compares uids.
    const QString uid = repo.uid;
    repositories.removeWhere([&](const Repository& r) { return r.uid == uid; });
    return erased;
}
