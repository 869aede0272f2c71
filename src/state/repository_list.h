#pragma once

#include "model/cloud_repository.h"
#include "model/maintenance_task.h"
#include "model/repository_health.h"
#include "statekit/observable.h"
#include "statekit/result.h"
#include "store/box.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The backup repositories, their upkeep records and the two boxes that keep
// them (registoryBox, repoHealthBox: by uid); the passwords live in the
// credential store. Part of the GlobalStateController, which names its
// operations.
class RepositoryList : public QObject {
    Q_OBJECT
public:
    using Finished = std::function<void(const Result<void>& result)>;

    // Reads the upkeep records from their box, which must already be open;
    // start-up fills the repositories.
    RepositoryList();

    ObservableList<Repository> repositories;
    // The repositories' box. The spelling is kept: the stored box file carries this name.
    Box* registoryBox = nullptr;
    Box* healthBox = nullptr;

    // Records the repository; its password goes to the credential store
    // (passwordStored reports how that went). When the record cannot be
    // written the failure says why, nothing is listed or kept in the
    // credential store, and passwordStored is not called.
    Result<Repository> addRepo(const QString& name, const QString& password, const QString& path,
                               const QString& remote, Finished passwordStored = {});
    // Drops the repository's record, its password and its place in the list.
    Result<void> forget(const Repository& repository);
    // The repositories kept on the remote of that name.
    QList<Repository> repositoriesOn(const QString& remoteName) const;
    // The listed repository with that uid.
    std::optional<Repository> listedRepository(const QString& uid) const;

    // What is kept about a repository's upkeep (an empty record but for the
    // uid when nothing is).
    RepositoryHealth health(const QString& repoUid) const;
    // Writes the record; a failure in the store's words.
    Result<void> saveHealth(const RepositoryHealth& health);
    // The end of a check becomes the repository's last check.
    void recordCheck(const MaintenanceTask& task);

signals:
    void storeFailed(const QString& message);
    // The upkeep record of the repository changed (rules, check, size).
    void healthChanged(const QString& repoUid);

private:
    QHash<QString, RepositoryHealth> m_health;
};
