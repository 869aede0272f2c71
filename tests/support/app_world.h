#pragma once

#include "await.h"
#include "state/global_state.h"
#include "statekit/service_locator.h"
#include "store/task_store_manager.h"
#include "test_env.h"
#include "tools/image_utils.h"

#include <QDir>
#include <QWidget>

#include <optional>

// What start-up builds, over a private HOME: the store in a temp folder, a
// controller over it registered with the locator, and the real remote list.
struct AppWorld {
    TestEnv env;
    QString storeDir = env.makeDir("Documents/Kestrune");
    std::shared_ptr<GlobalStateController> controller;
    std::optional<ScopedService<GlobalStateController>> registered;

    AppWorld() {
        ImageUtils::setAssetRoot(TestEnv::resourcesDir());
        TaskStoreManager::instance().close();
        EXPECT_EQ(TaskStoreManager::instance().init(storeDir), "");
        controller = std::make_shared<GlobalStateController>();
        registered.emplace(controller);
    }
    ~AppWorld() {
        registered.reset();
        controller.reset();
        TaskStoreManager::instance().close();
    }
    // As after a restart: the store opened again and a fresh controller
    // filled from it.
    void restart() {
        registered.reset();
        controller.reset();
        TaskStoreManager& store = TaskStoreManager::instance();
        store.close();
        EXPECT_EQ(store.init(storeDir), "");
        controller = std::make_shared<GlobalStateController>();
        controller->tasks.assign(store.getTaskList());
        controller->repositories.assign(store.getRepository());
        controller->backups.assign(store.getBackupList());
        controller->restores.assign(store.getRestoreList());
        registered.emplace(controller);
    }
    void reload() {
        EXPECT_TRUE(awaitDone([&](auto done) { controller->reloadRemotes(done); }));
    }
};

// Saves what a widget shows under the build's screenshots folder.
inline void saveScreenshot(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral(KESTRUNE_SCREENSHOTS_DIR));
    w->grab().save(QStringLiteral(KESTRUNE_SCREENSHOTS_DIR) + QLatin1Char('/') + name + ".png");
}
