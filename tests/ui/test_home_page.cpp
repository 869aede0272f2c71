#include "app_world.h"
#include "pages/folder/folder_page.h"
#include "app/my_app.h"
#include "app/my_home_page.h"
#include "pages/placeholder_page.h"
#include "components/theme.h"

#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {
const QStringList kFixed{"Manage Remomte", "Add Cloud Remote", "Migrate", "Backup", "Task"};
}

TEST(HomePage, PaneFollowsTheRemoteList) {
    AppWorld w;
    MyApp app;
    app.resize(1024, 768);
    app.show();
    MyHomePage* home = app.homePage();
    EXPECT_EQ(home->entryTitles(), kFixed);
    EXPECT_EQ(home->pane()->count(), 6); // five entries and the separator
    EXPECT_EQ(home->selectedIndex(), 0);
    auto* title = app.findChild<QLabel*>("appTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Kestrune");
    EXPECT_EQ(title->palette().color(QPalette::WindowText).rgba(), kAccentRgba);
    saveScreenshot(&app, "home_no_remotes");

    const QString dir = w.env.makeDir("data");
    TestEnv::writeFile(dir + "/a.txt", "a");
    rcloneOk({"config", "create", "photos-drive", "alias", "remote", dir});
    rcloneOk({"config", "create", "photos-box", "alias", "remote", dir});
    w.reload();
    EXPECT_EQ(home->entryTitles(), kFixed + QStringList({"photos-box", "photos-drive"}));

    // A remote entry opens that remote's root.
    home->select(6);
    auto* stack = qobject_cast<FolderStack*>(home->currentBody());
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->remoteName(), "photos-drive");
    EXPECT_EQ(stack->current()->path(), "");
    spinUntil([&] { return !stack->current()->state().isLoading.value(); });
    saveScreenshot(&app, "home_remote_entry");

    // Deleting the selected remote's entry falls back to the first page.
    rcloneOk({"config", "delete", "photos-drive"});
    w.reload();
    EXPECT_EQ(home->entryTitles(), kFixed + QStringList{"photos-box"});
    EXPECT_EQ(home->selectedIndex(), 0);

    // Entries not built yet say which page they stand for.
    home->select(2);
    auto* placeholder = qobject_cast<PlaceholderPage*>(home->currentBody());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->findChild<QLabel*>("placeholderTitle")->text(), "Migrate");
}

TEST(HomePage, TaskBadge) {
    AppWorld w;
    MyApp app;
    app.resize(1024, 768);
    app.show();
    MyHomePage* home = app.homePage();
    EXPECT_FALSE(home->isBadgeShown());
    w.controller->hasNewTask.set(true);
    EXPECT_TRUE(home->isBadgeShown());
    saveScreenshot(&app, "home_badge");
    QListWidget* pane = home->pane();
    const QRect task = pane->visualItemRect(pane->item(MyHomePage::kTaskIndex));
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, task.center());
    EXPECT_EQ(home->selectedIndex(), MyHomePage::kTaskIndex);
    EXPECT_FALSE(w.controller->hasNewTask.value());
    EXPECT_FALSE(home->isBadgeShown());
    // A click on the separator selects nothing.
    const QRect sep = pane->visualItemRect(pane->item(MyHomePage::kFixedEntries));
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, sep.center());
    EXPECT_EQ(home->selectedIndex(), MyHomePage::kTaskIndex);
}

TEST(Theme, AccentSwatch) {
    const auto swatch = accentSwatch();
    const std::pair<const char*, QRgb> want[] = {
        {"darkest", 0xB3EE9C2B},  {"darker", 0xCCEE9C2B}, {"dark", 0xE6EE9C2B},
        {"normal", 0xFFEE9C2B},   {"light", 0xE6EE9C2B},  {"lighter", 0xCCEE9C2B},
        {"lightest", 0xB3EE9C2B},
    };
    for (const auto& [name, rgba] : want)
        EXPECT_EQ(swatch.value(name).rgba(), rgba) << name;
}
