/*
 * Turns an asynchronous step into a blocking call, and moves the open store's four lists into the
 * controller before the passwords are loaded.
 */
#include "app/engine_setup.h"

#include "state/global_state.h"
#include "store/task_store_manager.h"

#include <QEventLoop>

void waitFor(const std::function<void(std::function<void()>)>& step) {
    QEventLoop loop;
    bool finished = false;
    step([&] {
        finished = true;
        loop.quit();
    });
    // A step may call done before it returns; quit() on a loop not yet running has no effect, so
    // exec() would then never end.
    if (!finished)
        loop.exec();
}

StoredRecords readStoredRecords() {
    const TaskStoreManager& store = TaskStoreManager::instance();
    StoredRecords r;
    r.tasks = store.getTaskList();
    r.repositories = store.getRepository();
    r.backups = store.getBackupList();
    r.restores = store.getRestoreList();
    return r;
}

void fillController(GlobalStateController& controller, StoredRecords records,
                    const std::optional<QString>& onlyRepoUid) {
    controller.tasks.assign(std::move(records.tasks));
    controller.repositories.assign(std::move(records.repositories));
    controller.backups.assign(std::move(records.backups));
    controller.restores.assign(std::move(records.restores));
    // Comes back only once loadPasswords has called done.
    waitFor([&](auto done) { controller.loadPasswords(done, onlyRepoUid); });
}
