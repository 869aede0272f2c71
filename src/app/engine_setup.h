#pragma once

#include "model/cloud_backup_task.h"
#include "model/cloud_repository.h"
#include "model/cloud_restore_task.h"
#include "model/cloud_task.h"

#include <QList>

#include <functional>
#include <optional>
#include <memory>

class GlobalStateController;

// The steps the window and a headless plan run share: reading the open
// store into the controller, and waiting for an asynchronous step before the
// event loop runs.

// Runs step and waits (in a local event loop) until it calls done.
void waitFor(const std::function<void(std::function<void()>)>& step);

struct StoredRecords {
    QList<std::shared_ptr<CloudTask>> tasks;
    QList<Repository> repositories;
    QList<std::shared_ptr<CloudBackup>> backups;
    QList<std::shared_ptr<CloudRetore>> restores;
};

// The lists of the open task store.
StoredRecords readStoredRecords();

// One whole-list assignment each; then the passwords, which live in the
// credential store, not in the records (with onlyRepoUid, only that
// repository's).
void fillController(GlobalStateController& controller, StoredRecords records,
                    const std::optional<QString>& onlyRepoUid = std::nullopt);
