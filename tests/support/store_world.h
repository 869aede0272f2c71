#pragma once

#include "state/global_state.h"
#include "statekit/service_locator.h"
#include "store/task_store_manager.h"
#include "test_env.h"

#include <memory>
#include <optional>

// A private HOME with the task store in a temp folder and a controller over
// it, registered with the locator as start-up does. restart() is what a new
// start of the program finds: the store opened again and a fresh controller
// filled from it.
struct StoreWorld {
    TestEnv env;
    QString storeDir = env.makeDir("Documents/Kestrune");
    std::shared_ptr<GlobalStateController> controller;
    std::optional<ScopedService<GlobalStateController>> registered;

    StoreWorld() { restart(); }
    ~StoreWorld() {
        registered.reset();
        controller.reset();
        TaskStoreManager::instance().close();
    }
    StoreWorld(const StoreWorld&) = delete;
    StoreWorld& operator=(const StoreWorld&) = delete;

    void restart() {
        registered.reset();
        controller.reset();
        TaskStoreManager& store = TaskStoreManager::instance();
        store.close();
        EXPECT_EQ(store.init(storeDir).error(), "");
        controller = std::make_shared<GlobalStateController>();
        controller->tasks.assign(store.getTaskList());
        controller->repositories.assign(store.getRepository());
        controller->backups.assign(store.getBackupList());
        controller->restores.assign(store.getRestoreList());
        registered.emplace(controller);
    }
};
