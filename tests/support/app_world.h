#pragma once

#include "await.h"
#include "store_world.h"
#include "components/image_utils.h"

#include <QDir>
#include <QWidget>

// What start-up builds, over a private HOME: the store in a temp folder, a
// controller over it registered with the locator, and the real remote list.
struct AppWorld : StoreWorld {
    AppWorld() { ImageUtils::setAssetRoot(TestEnv::resourcesDir()); }
    void reload() {
        EXPECT_TRUE(awaitDone([&](auto done) { controller->reloadRemotes(done); }));
    }
};

// Saves what a widget shows under the build's screenshots folder.
inline void saveScreenshot(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral(KESTRUNE_SCREENSHOTS_DIR));
    w->grab().save(QStringLiteral(KESTRUNE_SCREENSHOTS_DIR) + QLatin1Char('/') + name + ".png");
}
