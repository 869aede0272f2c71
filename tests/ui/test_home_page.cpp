#include "a11y.h"
#include "app/my_app.h"
#include "app/my_home_page.h"
#include "app_world.h"
#include "components/load_view.h"
#include "components/message_bar.h"
#include "components/navigation.h"
#include "components/overlay_alert.h"
#include "components/theme.h"
#include "pages/add_cloud/add_cloud_page.h"
#include "pages/backup/backup_page.h"
#include "pages/folder/folder_page.h"
#include "pages/manage/manage_page.h"
#include "pages/migrate/migrate_page.h"
#include "pages/plans/plans_page.h"
#include "pages/tasks/task_list_page.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {
const QStringList kFixed{"Manage Remomte", "Add Cloud Remote", "Migrate", "Backup", "Task",
                         "Plans"};

// The navigation pane as a screen reader finds it.
QListWidget* navigation(QWidget* app) {
    return a11y::findByName<QListWidget>(app, "Navigation");
}

void clickEntry(QWidget* app, const QString& name) {
    QListWidget* pane = navigation(app);
    ASSERT_TRUE(pane);
    const QModelIndex entry = a11y::findRow(pane, name);
    ASSERT_TRUE(entry.isValid()) << name.toStdString();
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, pane->visualRect(entry).center());
}

std::string focusName() {
    QWidget* f = QApplication::focusWidget();
    return f ? a11y::nameOf(f).toStdString() : std::string();
}

// What the page beside the pane is, in words: the entry's title, the
// remote list, or a remote's folder listing.
std::string bodyName(MyHomePage* home) {
    QWidget* body = home->currentBody();
    if (qobject_cast<AddCloudPage*>(body))
        return "Add Cloud Remote";
    if (qobject_cast<MigratePage*>(body))
        return "Migrate";
    if (qobject_cast<TaskListPage*>(body))
        return "Task";
    if (qobject_cast<PlansPage*>(body))
        return "Plans";
    if (qobject_cast<BackupPage*>(body))
        return "Backup";
    if (auto* stack = qobject_cast<FolderStack*>(body))
        return ("remote " + stack->remoteName()).toStdString();
    return qobject_cast<ManagePage*>(body) ? "remote list" : "?";
}

} // namespace

TEST(HomePage, PaneFollowsTheRemoteList) {
    AppWorld w;
    MyApp app(w.services);
    app.resize(1024, 768);
    app.show();
    MyHomePage* home = app.homePage();
    EXPECT_EQ(home->entryTitles(), kFixed);
    EXPECT_EQ(home->pane()->count(), 7); // six entries and the separator
    EXPECT_EQ(home->selectedIndex(), 0);
    auto* title = a11y::findByName<QLabel>(&app, "Kestrune");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->palette().color(QPalette::WindowText).rgba(), kAccentRgba);
    saveScreenshot(&app, "home_no_remotes");

    const QString dir = w.env.makeDir("data");
    TestEnv::writeFile(dir + "/a.txt", "a");
    rcloneOk({"config", "create", "photos-drive", "alias", "remote", dir});
    rcloneOk({"config", "create", "photos-box", "alias", "remote", dir});
    w.reload();
    EXPECT_EQ(home->entryTitles(), kFixed + QStringList({"photos-box", "photos-drive"}));

    // A remote entry opens that remote's root.
    clickEntry(&app, "photos-drive");
    auto* stack = qobject_cast<FolderStack*>(home->currentBody());
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->remoteName(), "photos-drive");
    EXPECT_EQ(stack->current()->path(), "");
    ASSERT_TRUE(spinUntil([&] { return !stack->current()->state().isLoading.value(); }));
    EXPECT_TRUE(stack->current()->state().error.value().isEmpty());
    saveScreenshot(&app, "home_remote_entry");

    // Deleting the selected remote's entry falls back to the first page.
    rcloneOk({"config", "delete", "photos-drive"});
    w.reload();
    EXPECT_EQ(home->entryTitles(), kFixed + QStringList{"photos-box"});
    EXPECT_EQ(home->selectedIndex(), 0);

    // "Backup" holds its own stack, under the pane.
    clickEntry(&app, "Backup");
    EXPECT_TRUE(qobject_cast<BackupPage*>(home->currentBody()));
}

TEST(HomePage, TaskBadge) {
    AppWorld w;
    MyApp app(w.services);
    app.resize(1024, 768);
    app.show();
    MyHomePage* home = app.homePage();
    QListWidget* pane = navigation(&app);
    ASSERT_TRUE(pane);
    const QModelIndex task = a11y::findRow(pane, "Task");
    EXPECT_FALSE(home->isBadgeShown());
    w.controller->hasNewTask.set(true);
    EXPECT_TRUE(home->isBadgeShown());
    // The dot is told to a screen reader as well.
    EXPECT_EQ(task.data(Qt::AccessibleDescriptionRole).toString(), "New task");
    saveScreenshot(&app, "home_badge");
    clickEntry(&app, "Task");
    EXPECT_EQ(home->selectedIndex(), MyHomePage::kTaskIndex);
    EXPECT_FALSE(w.controller->hasNewTask.value());
    EXPECT_FALSE(home->isBadgeShown());
    EXPECT_FALSE(task.data(Qt::AccessibleDescriptionRole).isValid());
    // A click on the separator (read as the heading "Remotes") selects nothing.
    clickEntry(&app, "Remotes");
    EXPECT_EQ(home->selectedIndex(), MyHomePage::kTaskIndex);
}

// A change the task store could not keep is said above whatever page is open.
TEST(HomePage, StoreFailureIsShownToTheUser) {
    AppWorld w;
    MyApp app(w.services);
    app.resize(1024, 768);
    app.show();
    MyHomePage* home = app.homePage();
    emit w.controller->storeFailed(
        "Could not save the restore, so it was not started: File too large");
    MessageBar* bar = home->messages();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->kind(), MessageBar::Kind::Error);
    EXPECT_EQ(bar->title(), "Could not save the restore, so it was not started.");
    EXPECT_EQ(bar->text(), "File too large");
    // Above the page, whichever is open, and kept until read.
    EXPECT_LE(bar->mapTo(home, QPoint(0, bar->height())).y(),
              home->currentBody()->mapTo(home, QPoint(0, 0)).y());
    clickEntry(&app, "Task");
    QTest::qWait(MessageBar::readingMs(bar->title() + bar->text()) + 200);
    EXPECT_TRUE(bar->isVisible());
    saveScreenshot(&app, "home_store_failed");
    bar->dismiss();
    EXPECT_FALSE(bar->isVisible());
}

// The whole window with remotes on the remote list, then with a remote's
// listing open: a screen reader has words for every control and entry.
TEST(HomePage, EveryControlHasANameInWords) {
    AppWorld w;
    const QString dir = w.env.makeDir("data");
    TestEnv::writeFile(dir + "/a.txt", "a");
    rcloneOk({"config", "create", "photos-drive", "alias", "remote", dir});
    rcloneOk({"config", "create", "nas-ftp", "ftp", "host", "127.0.0.1"});
    w.reload();
    w.controller->hasNewTask.set(true);
    MyApp app(w.services);
    app.resize(1024, 768);
    app.show();
    EXPECT_EQ(a11y::unnamedControls(&app).join('\n').toStdString(), "");
    EXPECT_TRUE(a11y::findByName(&app, "Remote photos-drive, alias"));

    clickEntry(&app, "photos-drive");
    auto* stack = qobject_cast<FolderStack*>(app.homePage()->currentBody());
    ASSERT_TRUE(stack);
    ASSERT_TRUE(spinUntil([&] { return !stack->current()->state().isLoading.value(); }));
    EXPECT_EQ(a11y::unnamedControls(&app).join('\n').toStdString(), "");
}

// Tab reaches the pane; the arrow keys move through it and the page beside
// it follows, past the separator; Enter on "Task" clears its badge. From a
// remote card, Enter opens that remote's entry.
TEST(HomePage, NavigatesWithTheKeyboard) {
    AppWorld w;
    const QString dir = w.env.makeDir("data");
    TestEnv::writeFile(dir + "/notes.txt", "n");
    rcloneOk({"config", "create", "photos-drive", "alias", "remote", dir});
    w.reload();
    MyApp app(w.services);
    app.resize(1024, 768);
    app.show();
    app.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == &app; }, 5000));
    MyHomePage* home = app.homePage();
    if (QApplication::focusWidget())
        QApplication::focusWidget()->clearFocus();
    QTest::keyClick(&app, Qt::Key_Tab);
    ASSERT_EQ(focusName(), "Navigation");
    EXPECT_EQ(bodyName(home), "remote list");

    const std::pair<Qt::Key, const char*> steps[] = {
        {Qt::Key_Down, "Add Cloud Remote"},
        {Qt::Key_Down, "Migrate"},
        {Qt::Key_Down, "Backup"},
        {Qt::Key_Down, "Task"},
        {Qt::Key_Down, "Plans"},
        {Qt::Key_Down, "remote photos-drive"},
        {Qt::Key_Up, "Plans"},
        {Qt::Key_Home, "remote list"},
    };
    for (const auto& [key, body] : steps) {
        SCOPED_TRACE(body);
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(bodyName(home), body);
        if (std::string(body) == "Backup")
            saveScreenshot(&app, "home_keyboard");
    }

    // The badge of a task that arrives while the keyboard is on "Task" goes
    // with Enter, as with a click.
    QListWidget* pane = navigation(&app);
    pane->setCurrentIndex(a11y::findRow(pane, "Task"));
    w.controller->hasNewTask.set(true);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(home->isBadgeShown());

    pane->setCurrentIndex(a11y::findRow(pane, "Manage Remomte"));
    ASSERT_EQ(bodyName(home), "remote list");
    QWidget* card = a11y::findByName(&app, "Remote photos-drive, alias");
    ASSERT_TRUE(card);
    card->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(bodyName(home), "remote photos-drive");
    // The keyboard goes along, to the folder's rows once they are listed,
    // rather than staying on the hidden card.
    EXPECT_TRUE(spinUntil(
        [&] {
            QWidget* f = QApplication::focusWidget();
            return f && a11y::nameOf(f).startsWith("Contents of");
        },
        10000))
        << focusName();
}

// Open at wide windows, icons only at medium ones, behind the menu button at
// narrow ones; the titles stay what a screen reader reads in every mode.
TEST(HomePage, PaneFollowsTheWindowWidth) {
    AppWorld w;
    rcloneOk({"config", "create", "photos-drive", "alias", "remote", w.env.makeDir("p")});
    w.reload();
    MyApp app(w.services);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    MyHomePage* home = app.homePage();
    using Mode = MyHomePage::PaneMode;
    struct Case {
        int width;
        Mode mode;
        bool paneShown, menuShown;
        const char* shot;
    };
    for (const Case& c : {Case{1200, Mode::Open, true, false, "pane_open"},
                          Case{800, Mode::Compact, true, false, "pane_compact"},
                          Case{560, Mode::Minimal, false, true, "pane_minimal"}}) {
        SCOPED_TRACE(c.width);
        app.resize(c.width, 700);
        ASSERT_TRUE(spinUntil([&] { return home->width() == c.width; }, 5000))
            << home->width() << " wide; the pages need " << home->minimumSizeHint().width();
        QTest::qWait(50); // the layouts settle

        EXPECT_EQ(home->paneMode(), c.mode);
        EXPECT_EQ(home->pane()->isVisible(), c.paneShown);
        EXPECT_EQ(home->menuButton()->isVisible(), c.menuShown);
        if (c.mode == Mode::Compact) {
            EXPECT_LT(home->pane()->width(), 80);
        }
        EXPECT_EQ(home->entryTitles(), kFixed + QStringList{"photos-drive"});
        EXPECT_EQ(a11y::unnamedControls(&app), QStringList());
        saveScreenshot(&app, c.shot);
    }

    // Minimal: the menu button opens the pane over the page; choosing an
    // entry opens it and closes the pane; Escape closes it too.
    auto* menu = a11y::findByName<QToolButton>(&app, "Navigation menu");
    ASSERT_TRUE(menu);
    QTest::mouseClick(menu, Qt::LeftButton);
    EXPECT_TRUE(home->isPaneOverlayOpen());
    EXPECT_TRUE(home->pane()->isVisible());
    saveScreenshot(&app, "pane_minimal_open");
    clickEntry(&app, "Task");
    EXPECT_FALSE(home->isPaneOverlayOpen());
    EXPECT_FALSE(home->pane()->isVisible());
    EXPECT_EQ(home->selectedIndex(), MyHomePage::kTaskIndex);
    QTest::mouseClick(menu, Qt::LeftButton);
    ASSERT_TRUE(home->isPaneOverlayOpen());
    QTest::keyClick(home->pane(), Qt::Key_Escape);
    EXPECT_FALSE(home->isPaneOverlayOpen());
    EXPECT_EQ(home->selectedIndex(), MyHomePage::kTaskIndex);

    // Widening the window while the pane is open over the page puts it back.
    QTest::mouseClick(menu, Qt::LeftButton);
    app.resize(1200, 700);
    ASSERT_TRUE(spinUntil([&] { return home->paneMode() == Mode::Open; }, 5000));
    EXPECT_FALSE(home->isPaneOverlayOpen());
    EXPECT_TRUE(home->pane()->isVisible());
    EXPECT_EQ(home->pane()->width(), 240);
}

// Ctrl+1…5 go to the five pages from anywhere in the window; Ctrl+5 clears
// the new-task badge as opening "Task" does. A page's own request through
// the navigator (a message's "Show in Tasks") goes there too.
TEST(HomePage, ShortcutsAndTheNavigatorGoToThePages) {
    AppWorld w;
    MyApp app(w.services);
    app.resize(1024, 768);
    app.show();
    app.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == &app; }, 5000));
    MyHomePage* home = app.homePage();
    w.controller->hasNewTask.set(true);
    const std::pair<Qt::Key, const char*> keys[] = {
        {Qt::Key_3, "Migrate"}, {Qt::Key_4, "Backup"}, {Qt::Key_2, "Add Cloud Remote"},
        {Qt::Key_5, "Task"},    {Qt::Key_6, "Plans"},  {Qt::Key_1, "remote list"},
    };
    for (const auto& [key, body] : keys) {
        SCOPED_TRACE(body);
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &app;
        QTest::keyClick(target, key, Qt::ControlModifier);
        EXPECT_EQ(bodyName(home), body);
        if (std::string(body) == "Task") {
            EXPECT_FALSE(home->isBadgeShown());
        }
    }
    saveScreenshot(&app, "home_menu_bar");

    w.controller->hasNewTask.set(true);
    Navigator::instance().go(Destination::Tasks);
    EXPECT_EQ(bodyName(home), "Task");
    EXPECT_EQ(home->selectedIndex(), MyHomePage::kTaskIndex);
    EXPECT_FALSE(home->isBadgeShown());
    Navigator::instance().go(Destination::Backup);
    EXPECT_EQ(bodyName(home), "Backup");

    // "Show in Tasks" opens the list that holds the new task, from another
    // page and on the task page itself; a plain opening starts on transfers.
    auto* tabs = home->findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    Navigator::instance().showTasks(TaskList::Restores);
    EXPECT_EQ(bodyName(home), "Task");
    EXPECT_EQ(tabs->currentIndex(), 2);
    Navigator::instance().showTasks(TaskList::Backups);
    EXPECT_EQ(tabs->currentIndex(), 1);
    Navigator::instance().go(Destination::Migrate);
    Navigator::instance().go(Destination::Tasks);
    EXPECT_EQ(tabs->currentIndex(), 0);
}

// Every shortcut of the menu bar is in Help › Keyboard Shortcuts, and every
// entry of the menus has words.
TEST(HomePage, TheShortcutListHasEveryMenuShortcut) {
    AppWorld w;
    MyApp app(w.services);
    app.resize(1024, 768);
    app.show();
    QStringList listed;
    QDialog* dialog = app.homePage()->showShortcuts();
    ASSERT_TRUE(dialog);
    for (QLabel* l : dialog->findChildren<QLabel*>())
        listed << l->text();
    int shortcuts = 0;
    for (QAction* menu : app.homePage()->menuBar()->actions()) {
        ASSERT_TRUE(menu->menu());
        for (QAction* a : menu->menu()->actions()) {
            if (a->isSeparator())
                continue;
            EXPECT_FALSE(a->text().trimmed().isEmpty());
            if (a->shortcut().isEmpty())
                continue;
            ++shortcuts;
            const QString keys = a->shortcut().toString(QKeySequence::PortableText);
            EXPECT_TRUE(listed.contains(keys)) << keys.toStdString() << " is not listed";
        }
    }
    EXPECT_GE(shortcuts, 8); // Go ×5, Refresh, Quit, the list itself
    EXPECT_EQ(a11y::unnamedControls(dialog), QStringList());
    saveScreenshot(dialog, "keyboard_shortcuts");
    delete dialog;
}

// With no remotes the remote list offers the way to add one, and it leads
// to the add-cloud page.
TEST(HomePage, EmptyRemoteListLeadsToAddingOne) {
    AppWorld w;
    w.reload();
    MyApp app(w.services);
    app.resize(1024, 768);
    app.show();
    MyHomePage* home = app.homePage();
    auto* manage = qobject_cast<ManagePage*>(home->currentBody());
    ASSERT_TRUE(manage);
    EXPECT_EQ(manage->loadView()->state(), LoadView::State::Empty);
    auto* add = a11y::findByName<QPushButton>(&app, "Add cloud remote");
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->isVisible());
    saveScreenshot(&app, "home_no_remotes_next_step");
    app.resize(1400, 900);
    QTest::qWait(20);
    saveScreenshot(&app, "home_no_remotes_next_step_1400");
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(bodyName(home), "Add Cloud Remote");
}

// Rings show where the keyboard is only while the keyboard is in use: Tab
// turns them on, a click turns them off again (Qt alone keeps them on for
// good once Tab has been pressed), and the next key turns them on.
TEST(HomePage, AClickEndsTheFocusRings) {
    applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    AppWorld w;
    MyApp app(w.services);
    app.resize(1024, 768);
    app.show();
    app.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == &app; }, 5000));
    if (QApplication::focusWidget())
        QApplication::focusWidget()->clearFocus();
    QTest::keyClick(&app, Qt::Key_Tab);
    ASSERT_EQ(focusName(), "Navigation");
    EXPECT_TRUE(app.testAttribute(Qt::WA_KeyboardFocusChange));
    clickEntry(&app, "Backup");
    EXPECT_FALSE(app.testAttribute(Qt::WA_KeyboardFocusChange));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_TRUE(app.testAttribute(Qt::WA_KeyboardFocusChange));
}

// Until rclone has answered, the pane, the remote overview and the migrate
// trees say the list is coming; when it cannot be read they say why, in
// place of the remotes, and Retry asks again.
TEST(HomePage, TheRemotesPlaceSaysTheyAreComingOrWhyTheyAreNot) {
    AppWorld w;
    w.controller->remotesLoading.set(true);
    MyApp app(w.services);
    app.resize(1024, 768);
    app.show();
    MyHomePage* home = app.homePage();
    QListWidget* pane = navigation(&app);
    ASSERT_TRUE(pane);
    auto* manage = qobject_cast<ManagePage*>(home->currentBody());
    ASSERT_TRUE(manage);
    EXPECT_TRUE(a11y::findRow(pane, "Loading remotes").isValid());
    EXPECT_EQ(manage->loadView()->state(), LoadView::State::Loading);
    MigratePage migrate(w.services.remotes, w.services.tasks);
    auto* tree = migrate.findChild<QTreeView*>();
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->model()->rowCount(), 1);
    EXPECT_EQ(tree->model()->index(0, 0).data().toString(), "Loading remotes…");
    saveScreenshot(&app, "home_remotes_loading");

    // An encrypted configuration without its password: the reason where the
    // remotes would be, never a blank pane.
    QFile::remove(w.env.configFile());
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRUNE_FIXTURES_DIR) + "/encrypted-rclone.conf",
                            w.env.configFile()));
    qunsetenv("RCLONE_CONFIG_PASS");
    w.reload();
    EXPECT_FALSE(w.controller->remotesLoading.value());
    // (Read from the items: the accessible cells of a view are cached by row
    // until a screen reader turns accessibility on.)
    const QList<QListWidgetItem*> rows = pane->findItems("Remotes unavailable", Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1);
    const QModelIndex unavailable = pane->model()->index(pane->row(rows[0]), 0);
    EXPECT_EQ(unavailable.data(Qt::AccessibleTextRole).toString(), "Remotes unavailable");
    EXPECT_TRUE(unavailable.data(Qt::AccessibleDescriptionRole).toString().contains("encrypted"));
    EXPECT_EQ(manage->loadView()->state(), LoadView::State::Failed);
    EXPECT_TRUE(manage->loadView()->text().contains("RCLONE_CONFIG_PASS"));
    ASSERT_EQ(tree->model()->rowCount(), 1);
    EXPECT_TRUE(
        tree->model()->index(0, 0).data().toString().startsWith("Your remotes could not be read"));
    QTest::qWait(20); // the pane lays its new rows out
    saveScreenshot(&app, "home_remotes_unavailable");
    app.resize(1400, 900);
    QTest::qWait(20);
    saveScreenshot(&app, "home_remotes_unavailable_1400");

    // The row opens the overview from the keyboard, where Retry is.
    clickEntry(&app, "Task");
    pane->setFocus();
    pane->setCurrentIndex(unavailable);
    QTest::keyClick(pane, Qt::Key_Return);
    EXPECT_EQ(bodyName(home), "remote list");

    // Mended, Retry reads the list and every stand-in row goes.
    QFile::remove(w.env.configFile());
    const QString dir = w.env.makeDir("data");
    rcloneOk({"config", "create", "photos-box", "alias", "remote", dir});
    QTest::mouseClick(manage->loadView()->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !w.controller->remotesLoading.value(); }));
    EXPECT_EQ(home->entryTitles(), kFixed + QStringList{"photos-box"});
    EXPECT_EQ(pane->count(), 8); // six entries, the separator, the remote
    EXPECT_EQ(manage->loadView()->state(), LoadView::State::Content);
    ASSERT_EQ(tree->model()->rowCount(), 1);
    EXPECT_EQ(tree->model()->index(0, 0).data().toString(), "photos-box");
}
