/*
 * Drives the backup creation page and the snapshot details page as real widgets, through clicks
 * and keys, and checks both what they show and what reaches the task list. The creation tests
 * share a fixture that supplies the temporary data files, the scripted picker answers and the
 * page. A press on the backup button adds a task to the controller's list, and the tests then
 * follow that task separately from the page. The details test needs no fixture, since it builds
 * its snapshot from JSON. Timed steps spin the event loop until a condition holds or a limit
 * passes.
 */
#include "a11y.h"
#include "app_world.h"
#include "components/message_bar.h"
#include "components/navigation.h"
#include "components/theme.h"
#include "core/kestrune_core.h"
#include "pages/backup/backup_create_page.h"
#include "pages/backup/backup_details_page.h"
#include "records.h"
#include "restic_repo.h"
#include "scripted_pickers.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Goes with the paths that hold no repository; the run through restic takes templatePassword()
// instead, which must match the copied repository.
constexpr char kPassword[] = "correct horse";

// Returns the first visible match, or nullptr if there is none. A hidden dialog with the same
// title does not count.
QDialog* openDialogTitled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title)
            return d;
    return nullptr;
}

// Members are destroyed in reverse order of declaration, so the page and the picker registration
// go before the world whose task service the page was given. Keep world first.
class BackupCreatePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // applyLightTheme takes a QApplication, while instance() returns the base type. The cast
        // result is dereferenced unchecked, so the test program must have created a full
        // QApplication.
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        data = world.env.makeDir("data");
        TestEnv::writeFile(data + "/a.txt", "alpha");
        TestEnv::writeFile(data + "/b.txt", "beta");
        TestEnv::writeFile(data + "/docs/c.txt", "gamma");
    }
    void TearDown() override {
        // topLevelWidgets() returns a list of its own, so deleting a dialog does not disturb the
        // loop. A dialog that is a child of the page detaches itself when deleted, and
        // page.reset() then does not delete it again.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w))
                delete w;
        page.reset();
    }

    void openPage(const Repository& repo) {
        page = std::make_unique<BackupCreatePage>(world.services.tasks, repo);
        page->resize(800, 600);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    // Presses a picker button and waits until the page has taken its answer.
    void pickFolder(const QString& folder) {
        // The answer has to be queued before the click, because the click is what makes the page
        // ask for it.
        pickers->folders << folder;
        pick(page->selectFolderButton());
    }
    void pickFiles(const QStringList& files) {
        pickers->files << files;
        pick(page->selectFilesButton());
    }
    // The question must be asked during the click itself, but the answer may arrive later. With
    // two questions already asked, the click must bring asked to 3, and the spin then waits until
    // answered() is 3 as well. Without that wait a test could read the selection too early.
    void pick(QWidget* button) {
        const int before = pickers->asked;
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(pickers->asked, before + 1);
        ASSERT_TRUE(spinUntil([&] { return pickers->answered() == pickers->asked; }, 5000));
    }
    void pressBackup() { QTest::mouseClick(page->backupButton(), Qt::LeftButton); }
    // exitCode stays empty until the run ends. The result is false if two minutes pass first, so
    // callers have to check it. Only the task is consulted, which lets this work after the page is
    // gone.
    bool waitForEnd(const std::shared_ptr<CloudBackup>& task) {
        return spinUntil([&] { return task->exitCode.has_value(); }, 120000);
    }

    AppWorld world;
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    ScopedService<Pickers> pickersService{pickers};
    QString data;
    std::unique_ptr<BackupCreatePage> page;
};

TEST_F(BackupCreatePageTest, NothingSelectedShowsTheErrorAndMakesNoTask) {
    openPage(testRepository(world.env.makeDir("nowhere"), kPassword));
    EXPECT_TRUE(a11y::findByName<QLabel>(page.get(), "No items selected."));
    EXPECT_EQ(a11y::unnamedControls(page.get()), QStringList());
    pressBackup();
    EXPECT_EQ(openDialogTitled("Error"), nullptr) << "said on the page, not in a modal";
    EXPECT_EQ(page->messages()->title(), "Please select files or folders to back up.");
    EXPECT_EQ(page->messages()->kind(), MessageBar::Kind::Error);
    EXPECT_TRUE(world.controller->backups.isEmpty());
    EXPECT_FALSE(world.controller->hasNewTask.value());
    // A cancelled picker changes nothing either.
    pickFolder("");
    pickFiles({});
    EXPECT_EQ(page->selectedPaths(), QStringList());
    EXPECT_EQ(page->messages()->title(), "Please select files or folders to back up.");
    // A folder picked: the request no longer holds, and goes.
    pickFolder(data);
    EXPECT_EQ(page->selectedPaths(), QStringList{data});
    EXPECT_EQ(page->messages()->title(), "");
    EXPECT_TRUE(world.controller->backups.isEmpty());
}

// A folder is listed once, a file as often as it is picked; the task takes a
// copy, and the keyboard stays in the list as rows go.
TEST_F(BackupCreatePageTest, SelectionRulesAndATaskKeepsItsOwnCopy) {
    // A repository that does not exist: the page reports nothing of the run.
    openPage(testRepository(world.env.makeDir("missing") + "/repo", kPassword));
    const QString a = data + "/a.txt";
    const QString b = data + "/b.txt";
    const QString docs = data + "/docs";
    pickFolder(docs);
    pickFiles({a, b});
    pickFolder(docs);
    pickFiles({a});
    // Five paths were picked, but the second docs adds no row while the second a.txt does, leaving
    // four entries in the order of picking.
    const QStringList expected{docs, a, b, a};
    EXPECT_EQ(page->selectedPaths(), expected);
    EXPECT_FALSE(a11y::findByName<QLabel>(page.get(), "No items selected."));
    EXPECT_EQ(a11y::unnamedControls(page.get()), QStringList());

    pressBackup();
    ASSERT_EQ(world.controller->backups.size(), 1);
    const auto task = world.controller->backups.at(0);
    EXPECT_EQ(task->files, expected);

    // The second "a.txt" row, removed from the keyboard.
    QList<QToolButton*> removeA;
    // Both a.txt rows give their button the same accessible name, so a lookup by name could not
    // tell them apart. Collecting the visible matches gives access to the last one.
    for (auto* button : page->findChildren<QToolButton*>())
        if (button->isVisible() && a11y::nameOf(button) == "Remove a.txt")
            removeA << button;
    ASSERT_EQ(removeA.size(), 2);
    removeA.last()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(removeA.last(), Qt::Key_Space);
    // Lets the event loop run so that work queued by the key press is done before the list and the
    // focus are read.
    QTest::qWait(20);
    // The order shows which row went: removing the first a.txt would have left docs, b, a. The
    // removed row was the last one, so focus is expected on the row before it, b.txt.
    EXPECT_EQ(page->selectedPaths(), (QStringList{docs, a, b}));
    EXPECT_EQ(a11y::nameOf(QApplication::focusWidget()), "Remove b.txt");
    QTest::mouseClick(a11y::findByName<QToolButton>(page.get(), "Remove docs"), Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_EQ(page->selectedPaths(), (QStringList{a, b}));
    EXPECT_EQ(task->files, expected);

    // Leaving the page while its bar is up leaves nothing behind: the bar's
    // timer goes with the page (one that fired on the gone page would touch
    // freed memory), and the task runs to its end without the page.
    QPointer<QWidget> bar = page->messages();
    // The bar must still be up here, or destroying the page would prove nothing about a running
    // timer. The QPointer turns null by itself once the bar is destroyed.
    ASSERT_TRUE(bar->isVisible());
    page.reset();
    EXPECT_TRUE(bar.isNull());
    QElapsedTimer since;
    since.start();
    EXPECT_TRUE(waitForEnd(task));
    // An empty optional also compares unequal to 0, so this check means something only because the
    // wait above has succeeded.
    EXPECT_NE(task->exitCode, 0);
    // The string is the bar's title and text joined by a space. It has to change along with those
    // messages, or the wait below may end before the bar's time is over.
    const int barMs =
        MessageBar::readingMs("Backup Created Your backup task has been successfully created.");
    // Only the rest of the time is waited out. If barMs were 5000 and the task had taken 1200 ms,
    // this would wait 4100 ms; a task slower than the bar gives 0.
    QTest::qWait(qMax<qint64>(0, barMs + 300 - since.elapsed())); // past the bar's time
    EXPECT_EQ(world.controller->backups.size(), 1);
    EXPECT_EQ(world.controller->backups.at(0), task);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << "left showing: " << a11y::nameOf(w).toStdString();
}

// Through the real restic: the task in the controller's list, and the bar
// that goes by itself.
TEST_F(BackupCreatePageTest, BackupRunsAndTheBarGoesByItself) {
    const QString repoDir = world.env.makeDir("repo");
    ASSERT_TRUE(copyEmptyRepository(repoDir));
    openPage(testRepository(repoDir, templatePassword()));
    pickFolder(data + "/docs");
    // Picked with b before a, so a list that sorted its entries would fail the comparison below.
    pickFiles({data + "/b.txt", data + "/a.txt"});
    const QStringList expected{data + "/docs", data + "/b.txt", data + "/a.txt"};

    pressBackup();
    ASSERT_EQ(world.controller->backups.size(), 1);
    const auto first = world.controller->backups.at(0);
    EXPECT_EQ(first->files, expected);
    // fromString() gives a null QUuid for text that is not a UUID, so this checks the form of the
    // id and not just that one is set.
    EXPECT_FALSE(QUuid::fromString(first->backupId).isNull());
    EXPECT_EQ(first->repo.path, repoDir);
    EXPECT_EQ(first->finishTime, "");
    EXPECT_TRUE(world.controller->hasNewTask.value());
    EXPECT_EQ(page->messages()->title(), "Backup Created");
    EXPECT_EQ(page->messages()->text(), "Your backup task has been successfully created.");
    // The selection survives the press, which is why the later presses need no new picks to create
    // tasks with the same files.
    EXPECT_EQ(page->selectedPaths(), expected);
    saveScreenshot(page.get(), "backup_create");

    // A second press while the bar is up keeps it up.
    pressBackup();
    EXPECT_TRUE(page->messages()->isVisible());
    ASSERT_EQ(world.controller->backups.size(), 2);
    const auto second = world.controller->backups.at(1);
    EXPECT_NE(second->backupId, first->backupId);
    EXPECT_EQ(second->files, expected);

    // The bar goes by itself (timings are not asserted: a loaded machine
    // would make them flaky).
    ASSERT_TRUE(spinUntil([&] { return !page->messages()->isVisible(); }, 30000));

    // The close button hides it at once.
    pressBackup();
    EXPECT_TRUE(page->messages()->isVisible());
    QTest::mouseClick(a11y::findByName<QToolButton>(page.get(), "Dismiss"), Qt::LeftButton);
    EXPECT_FALSE(page->messages()->isVisible());

    // "Show in Tasks" asks for the task page and has done its work.
    pressBackup();
    QList<Destination> asked;
    // With the page as context object, the connection ends when the page is destroyed and does not
    // stay on the Navigator for later tests.
    QObject::connect(&Navigator::instance(), &Navigator::requested, page.get(),
                     [&](Destination d) { asked << d; });
    QPushButton* show = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            // The assignment inside the condition keeps the button that ended the spin, ready for
            // the click below.
            return (show = a11y::findByName<QPushButton>(page->messages(), "Show in Tasks")) !=
                   nullptr;
        },
        5000));
    // click() emits in this same call, so the recorded destination and the hidden bar can be
    // checked at once.
    show->click();
    EXPECT_EQ(asked, QList<Destination>{Destination::Tasks});
    EXPECT_FALSE(page->messages()->isVisible());

    // One task for each of the four presses, including those made while a bar was showing or after
    // it had been dismissed.
    ASSERT_EQ(world.controller->backups.size(), 4);
    for (const auto& task : world.controller->backups) {
        ASSERT_TRUE(waitForEnd(task));
        EXPECT_EQ(task->exitCode, 0) << task->lastError.toStdString();
    }
}

// ---- the snapshot details page ----

BackupSnapshot snapshotWith(const QStringList& paths) {
    // The paths start empty and are filled in below. The total of 5000000000 bytes is above the
    // unsigned 32-bit limit of 4294967295, so a narrower field on the way to the page would show
    // up as a wrong size.
    Json map = Json::parse(
        R"({"time":"2026-12-15T03:39:53.63971171Z","tree":"1fed43b6","paths":[],"hostname":"vm",
            "username":"ann","uid":1000,"gid":1000,"program_version":"restic 0.18.0",
            "summary":{"backup_start":"2026-12-15T03:39:53Z","backup_end":"2026-12-15T03:39:55Z",
            "files_new":3,"files_changed":1,"files_unmodified":7,"dirs_new":2,"dirs_changed":0,
            "dirs_unmodified":5,"data_blobs":4,"tree_blobs":2,"data_added":1048576,
            "data_added_packed":900000,"total_files_processed":11,"total_bytes_processed":5000000000},
            "id":"f0b7a04edccb9043a4ca767551623d3c528dc43e1271ce0b5c0d88ca2bf103ec",
            "short_id":"f0b7a04e"})");
    for (const QString& p : paths)
        map["paths"].push_back(p.toStdString());
    return BackupSnapshot::fromJson(map);
}

QStringList texts(const QList<QLabel*>& labels) {
    QStringList out;
    for (QLabel* l : labels)
        out << l->text();
    return out;
}

TEST(BackupDetailsPage, ShowsTimeSummaryAndEveryPath) {
    struct Case {
        const char* name;
        int pathCount;
    };
    for (const Case& c : {Case{"no paths", 0}, Case{"forty paths", 40}}) {
        SCOPED_TRACE(c.name);
        QStringList paths;
        // The numbers run downwards, from folder-39 to folder-00, padded to two digits. A page
        // that sorted the paths would therefore fail the comparison further down.
        for (int i = 0; i < c.pathCount; ++i)
            paths << QString("/home/ann/data/folder-%1").arg(39 - i, 2, 10, QChar('0'));
        const BackupSnapshot snapshot = snapshotWith(paths);
        BackupDetailsPage page(snapshot);
        page.resize(700, 600);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

        EXPECT_TRUE(a11y::findByName<QLabel>(&page, "Snapshot Details"));
        EXPECT_TRUE(a11y::findByName<QLabel>(&page, "Backup Time: " + snapshot.time));
        QStringList lines;
        // Summary lines are recognised by a colon followed by a space. The generated paths contain
        // none, so they stay out of the list.
        for (QLabel* l : page.findChildren<QLabel*>())
            if (a11y::nameOf(l).contains(": ") && !a11y::nameOf(l).startsWith("Backup Time"))
                lines << a11y::nameOf(l);
        // Sizes are in steps of 1024: 5000000000 / 1073741824 is about 4.657, shown as 4.66 GB.
        // Comparing the whole list also catches an extra, missing or reordered line.
        EXPECT_EQ(lines,
                  (QStringList{"Files New: 3", "Files Changed: 1", "Files Unmodified: 7",
                               "Dirs New: 2", "Dirs Changed: 0", "Dirs Unmodified: 5",
                               "Data Added: 1.00 MB (1048576 bytes)", "Total Files Processed: 11",
                               "Total Bytes Processed: 4.66 GB (5000000000 bytes)"}));
        // The exact byte count is also what the pointer shows over the size.
        for (QLabel* l : page.findChildren<QLabel*>()) {
            if (a11y::nameOf(l).startsWith("Data Added")) {
                EXPECT_EQ(l->toolTip(), "1048576 bytes");
            }
        }
        EXPECT_EQ(texts(page.fileLabels()),
                  c.pathCount == 0 ? QStringList{"No files found."} : paths);
        EXPECT_EQ(a11y::unnamedControls(&page), QStringList());
        if (c.pathCount == 40) {
            // A maximum above 0 means the content is taller than the viewport, so forty rows have
            // to scroll at the 600 pixel height set above.
            EXPECT_GT(page.scrollArea()->verticalScrollBar()->maximum(), 0);
            saveScreenshot(&page, "backup_details");
        } else {
            saveScreenshot(&page, "backup_details_empty");
        }
    }
}

} // namespace
