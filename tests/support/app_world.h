#pragma once

#include "await.h"
#include "store_world.h"
#include "components/image_utils.h"
#include "services/services.h"

#include <QDir>
#include <QWidget>

// What start-up builds, over a private HOME: the store in a temp folder, a
// controller over it registered with the locator, the services the pages are
// given, and the real remote list.
struct AppWorld : StoreWorld {
    Services services = Services::over(controller);

    AppWorld() { ImageUtils::setAssetRoot(TestEnv::resourcesDir()); }
    // A new start: the pages made after it get services over the new controller.
    void restart() {
        StoreWorld::restart();
        services = Services::over(controller);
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
