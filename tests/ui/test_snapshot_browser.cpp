/*
 * Drives the snapshot browser page against a real restic repository, and checks what the page
 * shows and restores against restic's own output and the files on disk. The fixture makes a small
 * tree and backs it up before each test; a test then opens the page on the current snapshot, waits
 * for the listing, and acts through clicks, keys or the tree model. A test that wants another
 * snapshot must back up and replace the shared one before it makes the page. Folder choices come
 * from a scripted picker, so they have to be queued before the restore button is clicked.
 */
#include "a11y.h"
#include "app_world.h"
#include "components/error_label.h"
#include "components/message_bar.h"
#include "components/theme.h"
#include "core/kestrune_core.h"
#include "core/process.h"
#include "pages/backup/snapshot_browser_page.h"
#include "records.h"
#include "restic_repo.h"
#include "scripted_pickers.h"

#include <QApplication>
#include <QHeaderView>
#include <QDirIterator>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// A real repository with one snapshot of a small tree: nested folders, a
// name with spaces, one with non-ASCII letters and an empty folder.
class SnapshotBrowserTest : public ::testing::Test {
protected:
    // The tree has to be complete before the backup runs, since the tests compare with what restic
    // stored at that moment. A failed assertion here keeps the test body from running.
    void SetUp() override {
        // The cast result is dereferenced at once, so a QApplication must exist before any of
        // these tests starts.
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        data = world.env.makeDir("data");
        QDir().mkpath(data + "/docs/deep/deeper");
        QDir().mkpath(data + "/empty");
        QDir().mkpath(data + "/photos");
        TestEnv::writeFile(data + "/docs/deep/deeper/quarterly report.txt", "numbers");
        TestEnv::writeFile(data + "/docs/readme.md", "hello");
        TestEnv::writeFile(data + "/photos/Ålesund fjord.jpg", "jpeg");
        TestEnv::writeFile(data + "/photos/beach.jpg", "sand");
        TestEnv::writeFile(data + "/top.txt", "top");
        // The password has to be the one the copied template was made with; the copy in the next
        // step brings its own key.
        repo = testRepository(world.env.makeDir("repo"), templatePassword());
        ASSERT_TRUE(copyEmptyRepository(repo.path));
        resticOk(repo, {"backup", data});
        const QList<BackupSnapshot> list =
            KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json"}));
        // The template holds no snapshots, so the backup just made is the only one and the first
        // entry is sure to be it.
        ASSERT_EQ(list.size(), 1);
        snapshot = list.first();
    }

    // Builds the page on the fixture's current snapshot and returns once the listing is over,
    // whether it succeeded or failed; the caller checks which. The repository is a parameter so
    // that a test can pass one with other credentials. The wait uses EXPECT because ASSERT can't
    // be used in a function that returns a value.
    SnapshotBrowserPage* open(const Repository& r) {
        page = std::make_unique<SnapshotBrowserPage>(world.services.repositories,
                                                     world.services.tasks, r, snapshot);
        page->resize(900, 700);
        page->show();
        EXPECT_TRUE(spinUntil([&] { return !page->isListing(); }, 60000));
        return page.get();
    }

    // Every path the tree shows, walked through the model as a view does.
    QStringList treePaths() {
        QStringList out;
        SnapshotTreeModel* m = page->model();
        // A std::function, because the lambda calls itself and so needs a name it can capture.
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int r = 0; r < m->rowCount(parent); ++r) {
                const QModelIndex i = m->index(r, 0, parent);
                // The tooltip carries the full path where the display text is just the name, so
                // the result can be compared with restic's paths directly.
                out << i.data(Qt::ToolTipRole).toString();
                walk(i);
            }
        };
        walk({});
        // Sorted by text, as the tree's own order puts folders first and would not match a plain
        // list of paths.
        out.sort();
        return out;
    }

    // Members are destroyed from the last to the first: the page goes before the pickers, and both
    // go before the world whose services the page was given.
    AppWorld world;
    ScopedService<Pickers> pickers{std::make_shared<ScriptedPickers>()};
    // The cast is unchecked and holds because the scoped service above puts a ScriptedPickers in
    // place for the fixture's whole life.
    ScriptedPickers& scripted() { return static_cast<ScriptedPickers&>(*::find<Pickers>()); }
    QString data;
    Repository repo;
    BackupSnapshot snapshot;
    std::unique_ptr<SnapshotBrowserPage> page;
};

TEST_F(SnapshotBrowserTest, TreeMatchesResticAndSearchOpensTheFolder) {
    open(repo);
    ASSERT_TRUE(page->problem()->shown().isEmpty()) << page->problem()->shown().toStdString();
    QStringList expected;
    for (const QString& line :
         resticOk(repo, {"ls", "--json", snapshot.id}).split('\n', Qt::SkipEmptyParts)) {
        // restic prints one JSON object per line. With exceptions off, a line that does not parse
        // becomes a discarded value, which is no object and so is skipped. The leading line
        // describes the snapshot itself, and the "node" test leaves it out.
        const Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.contains("path") && j.value("struct_type", "") == "node")
            expected << QString::fromStdString(j["path"].get<std::string>());
    }
    expected.sort();
    // Without this, an empty listing on both sides would count as a match.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(treePaths(), expected);
    EXPECT_EQ(page->countLabel()->text(), QString("%1 items").arg(expected.size()));
    EXPECT_EQ(a11y::unnamedControls(page.get()).join('\n').toStdString(), "");

    // Folders first, by name, at each level.
    const QModelIndex dataFolder =
        page->model()->indexOfNode(page->model()->snapshot().findPath(data));
    ASSERT_TRUE(dataFolder.isValid());
    QStringList names;
    for (int r = 0; r < page->model()->rowCount(dataFolder); ++r)
        names << page->model()->index(r, 0, dataFolder).data().toString();
    EXPECT_EQ(names, (QStringList{"docs", "empty", "photos", "top.txt"}));

    // A name three levels down, by part of it and in another case.
    QTest::keyClicks(page->searchField(), "QUARTER");
    ASSERT_TRUE(
        spinUntil([&] { return page->hits()->isVisible() && page->hits()->count() == 1; }, 5000));
    // A hit shows the whole path, so files of the same name in different folders can be told
    // apart.
    EXPECT_EQ(page->hits()->item(0)->text(), data + "/docs/deep/deeper/quarterly report.txt");
    // The field's clear button shows now, and says what it does.
    EXPECT_EQ(a11y::unnamedControls(page.get()).join('\n').toStdString(), "");
    auto* clear = a11y::findByName<QToolButton>(page->searchField(), "Clear search");
    ASSERT_TRUE(clear);
    saveScreenshot(page.get(), "snapshot_browser_search");
    // Item views take mouse events on their viewport, and visualItemRect answers in the viewport's
    // coordinates, so the two fit without mapping.
    QTest::mouseClick(page->hits()->viewport(), Qt::LeftButton, {},
                      page->hits()->visualItemRect(page->hits()->item(0)).center());
    // Clicking the hit has moved the tree's current row to that file, which needs its parent
    // folders opened on the way.
    const QModelIndex current = page->tree()->currentIndex();
    EXPECT_EQ(current.data().toString(), "quarterly report.txt");
    EXPECT_TRUE(page->tree()->isExpanded(current.parent())) << "its folder is open";
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(page->searchField()->text(), "");

    // The keyboard goes down the page: from the tree to the restore button.
    page->activateWindow();
    // A widget reports focus only in the active window, so the Tab checks below would fail without
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    page->tree()->setFocus();
    QTest::keyClick(page->tree(), Qt::Key_Tab);
    EXPECT_TRUE(page->restoreButton()->hasFocus());
    page->searchField()->setFocus();
    QTest::keyClick(page->searchField(), Qt::Key_Tab);
    EXPECT_TRUE(page->hits()->hasFocus()) << "the hits follow the search field";
}

// In a window of 1024 × 768 and of 1400 × 900 (less the navigation pane),
// rows are as tall as the folder page's, and no column runs into the next:
// the size and time columns hold their widest text, and a name too long for
// its column is cut in the middle with its path in the tooltip.
TEST_F(SnapshotBrowserTest, RowsMatchTheOtherListsAndColumnsNeverOverlap) {
    TestEnv::writeFile(data + "/a very long name of a file that no column at this width could "
                              "ever hold in one line, really.txt",
                       "long");
    resticOk(repo, {"backup", data});
    // Two snapshots exist now, and only the later one holds the long name.
    snapshot = KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json"})).last();
    open(repo);
    QTreeView* tree = page->tree();
    QHeaderView* header = tree->header();
    const QFontMetrics fm = tree->fontMetrics();
    for (const QSize window : {QSize(1024, 768), QSize(1400, 900)}) {
        SCOPED_TRACE(window.width());
        // Leaves 784 × 708 for the smaller window and 1160 × 840 for the larger.
        page->resize(window.width() - 240, window.height() - 60);
        // Lets the resize and the layout it causes take effect before anything is measured.
        QApplication::processEvents();
        const QModelIndex first = page->model()->index(0, 0);
        EXPECT_EQ(tree->visualRect(first).height(), 36);
        // The right edge of the column before. Each column must start at or after it; after the
        // loop it is the end of the last column, which must still fit in the viewport.
        int right = 0;
        for (int c = 0; c < header->count(); ++c) {
            EXPECT_GE(header->sectionViewportPosition(c), right) << "column " << c;
            right = header->sectionViewportPosition(c) + header->sectionSize(c);
        }
        EXPECT_LE(right, tree->viewport()->width()) << "no sideways scrolling";
        EXPECT_GE(header->sectionSize(SnapshotTreeModel::NameColumn), 200);
        EXPECT_GT(header->sectionSize(SnapshotTreeModel::SizeColumn),
                  fm.horizontalAdvance("1023.99 MB"));
        EXPECT_GT(header->sectionSize(SnapshotTreeModel::ModifiedColumn),
                  fm.horizontalAdvance("2024-12-31 23:59"));
        EXPECT_EQ(tree->textElideMode(), Qt::ElideMiddle);
        saveScreenshot(page.get(), QString("snapshot_browser_%1").arg(window.width()));
    }
}

TEST_F(SnapshotBrowserTest, RestoresExactlyTheCheckedItems) {
    open(repo);
    SnapshotTreeModel* m = page->model();
    // A failed ASSERT in here leaves only the lambda, not the test, so a path that was not checked
    // shows up again in the later comparisons.
    auto check = [&](const QString& path) {
        const QModelIndex i = m->indexOfNode(m->snapshot().findPath(path));
        ASSERT_TRUE(i.isValid()) << path.toStdString();
        ASSERT_TRUE(m->setData(i, Qt::Checked, Qt::CheckStateRole));
    };
    check(data + "/top.txt");
    check(data + "/photos/Ålesund fjord.jpg");
    check(data + "/docs");
    // Inside a checked folder nothing more can be checked: it goes already.
    const QModelIndex inside = m->indexOfNode(m->snapshot().findPath(data + "/docs/readme.md"));
    // The folder's check is shown on its children, but they can't be changed on their own, so the
    // selection stays at three entries.
    EXPECT_FALSE(m->flags(inside) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(inside.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    page->tree()->expandAll();
    saveScreenshot(page.get(), "snapshot_browser_selection");

    const QString target = world.env.makeDir("target");
    // The picker takes its answer from this queue, so the folder must be in it before the click.
    scripted().folders << target;
    bool ended = false;
    // Connected before the click, so that even a very quick restore can't end unnoticed.
    QObject::connect(world.controller.get(), &GlobalStateController::restoreEnded, page.get(),
                     [&] { ended = true; });
    QTest::mouseClick(page->restoreButton(), Qt::LeftButton);
    // Said on the page, with the way to the task it made.
    ASSERT_TRUE(spinUntil([&] { return page->messages()->title() == "Restore started"; }, 10000));
    // Counts the checked entries, not the files: the folder "docs" is one item although it brings
    // two files.
    EXPECT_TRUE(page->messages()->text().contains("3 items")) << page->messages()->text().toStdString();
    EXPECT_TRUE(page->messages()->text().contains(target)) << page->messages()->text().toStdString();
    EXPECT_EQ(page->messages()->kind(), MessageBar::Kind::Success);
    EXPECT_NE(a11y::findByName<QPushButton>(page->messages(), "Show in Tasks"), nullptr);
    EXPECT_EQ(page->restoreProblem()->shown(), "");
    saveScreenshot(page.get(), "snapshot_browser_restore_started");
    // The message only tells of the start; the exit code and the files mean something once the
    // task has ended.
    ASSERT_TRUE(spinUntil([&] { return ended; }, 60000));
    ASSERT_EQ(world.controller->restores.size(), 1);
    const auto task = world.controller->restores.at(0);
    EXPECT_EQ(task->exitCode, 0) << task->lastError.toStdString();
    EXPECT_EQ(task->path, target);
    EXPECT_TRUE(world.controller->hasNewTask.value());

    QStringList arrived;
    QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
    // restic rebuilds the full original path below the target, so cutting off the target's length
    // leaves the source path: target + "/x/top.txt" becomes "/x/top.txt".
    while (it.hasNext())
        arrived << it.next().mid(target.size());
    arrived.sort();
    // Three checked entries give four files, listed in sorted order to match the sorted result.
    // "beach.jpg" was not checked and must not arrive.
    const QStringList wanted{data + "/docs/deep/deeper/quarterly report.txt",
                             data + "/docs/readme.md", data + "/photos/Ålesund fjord.jpg",
                             data + "/top.txt"};
    EXPECT_EQ(arrived, wanted);
    for (const QString& path : wanted) {
        QFile restored(target + path), original(path);
        ASSERT_TRUE(restored.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        EXPECT_EQ(restored.readAll(), original.readAll()) << path.toStdString();
    }
}

// Space checks the current row whichever of its cells a click made current,
// and again unchecks it.
TEST_F(SnapshotBrowserTest, SpaceChecksTheRowFromAnyColumn) {
    open(repo);
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    SnapshotTreeModel* m = page->model();
    const QModelIndex top = m->indexOfNode(m->snapshot().findPath(data + "/top.txt"));
    ASSERT_TRUE(top.isValid());
    // Opens the folders above the file; a row inside a closed folder has an empty rectangle and
    // could not be clicked.
    page->reveal(m->snapshot().findPath(data + "/top.txt"));
    QTreeView* tree = page->tree();
    for (int column : {SnapshotTreeModel::NameColumn, SnapshotTreeModel::SizeColumn,
                       SnapshotTreeModel::ModifiedColumn}) {
        SCOPED_TRACE(column);
        const QModelIndex cell = top.siblingAtColumn(column);
        QRect rect = tree->visualRect(cell);
        // Off the name's check box: the click only makes the cell current.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center() + QPoint(20, 0));
        ASSERT_EQ(tree->currentIndex(), cell);
        // Proves that the click alone did not check the row, so the change after Space is the
        // key's doing. Each round ends unchecked, which gives the next column the same start.
        ASSERT_EQ(top.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        QTest::keyClick(tree, Qt::Key_Space);
        EXPECT_EQ(top.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
        // Whichever cell is current, the check belongs to the row and yields its path once.
        EXPECT_EQ(m->checkedPaths(), QStringList{data + "/top.txt"});
        QTest::keyClick(tree, Qt::Key_Space);
        EXPECT_EQ(top.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    }
}

// "/" and a link to it would restore over the original files: refused, and
// no task is made; a folder is taken.
TEST_F(SnapshotBrowserTest, RestoreRefusesTheRootEvenThroughALink) {
    open(repo);
    SnapshotTreeModel* m = page->model();
    // Nothing checked: said beside the button, no folder asked for; a check
    // answers it.
    QTest::mouseClick(page->restoreButton(), Qt::LeftButton);
    EXPECT_EQ(page->restoreProblem()->shown(), "Check the files and folders to restore first.");
    ASSERT_TRUE(m->setData(m->indexOfNode(m->snapshot().findPath(data + "/top.txt")), Qt::Checked,
                           Qt::CheckStateRole));
    EXPECT_EQ(page->restoreProblem()->shown(), "");
    const QString link = world.env.makeDir("links") + "/to-root";
    ASSERT_TRUE(QFile::link("/", link));
    const QString folder = world.env.makeDir("restore here");
    // The link is tried with and without a trailing slash, since the slash makes the path name the
    // directory behind the link rather than the link itself.
    for (const QString& refused : {QString("/"), link, link + "/"}) {
        SCOPED_TRACE(refused.toStdString());
        scripted().folders << refused;
        QTest::mouseClick(page->restoreButton(), Qt::LeftButton);
        // An empty queue shows that the picker was really asked and gave the refused folder.
        ASSERT_TRUE(spinUntil([&] { return scripted().folders.isEmpty(); }, 5000));
        // Beside the button that was given it, and read out as it appears.
        ASSERT_TRUE(spinUntil([&] { return !page->restoreProblem()->shown().isEmpty(); }, 5000));
        EXPECT_EQ(page->restoreProblem()->shown(),
                  "Restoring over the original files is not offered. Choose another folder.");
        EXPECT_EQ(a11y::nameOf(page->restoreProblem()), page->restoreProblem()->shown());
        saveScreenshot(page.get(), "snapshot_browser_restore_refused");
        EXPECT_TRUE(page->messages()->title().isEmpty() || page->messages()->isHidden());
        EXPECT_EQ(world.controller->restores.size(), 0);
    }
    // The refusals left "top.txt" checked, so an acceptable folder is all this click needs.
    scripted().folders << folder;
    bool ended = false;
    QObject::connect(world.controller.get(), &GlobalStateController::restoreEnded, page.get(),
                     [&] { ended = true; });
    QTest::mouseClick(page->restoreButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return ended; }, 60000));
    ASSERT_EQ(world.controller->restores.size(), 1);
    EXPECT_EQ(world.controller->restores.at(0)->exitCode, 0);
    EXPECT_EQ(TestEnv::readFile(folder + data + "/top.txt"), "top");
}

// A wrong password says so in the page, with a retry; nothing is half-read
// without a word.
TEST_F(SnapshotBrowserTest, WrongPasswordIsSaidWithARetry) {
    // A copy, so the fixture's repository keeps its working password.
    Repository wrong = repo;
    wrong.password = "not it";
    open(wrong);
    EXPECT_TRUE(page->problem()->shown().startsWith("Could not list this snapshot: "))
        << page->problem()->shown().toStdString();
    EXPECT_TRUE(page->retryButton()->isVisibleTo(page.get()));
    // The failed listing leaves no entries in the model, and restic has exited as well.
    EXPECT_EQ(page->model()->snapshot().count(), 0);
    EXPECT_TRUE(ToolRun::livingProcessIds().isEmpty());
}

// A long listing shows its rows while it streams, and Stop ends restic at
// once: no process is left, the count says where it stopped, and what was
// read stays browsable.
TEST_F(SnapshotBrowserTest, StopEndsALongListingAndKeepsWhatWasRead) {
    const QString many = world.env.makeDir("many");
    // 60 folders of 500 empty files make 30,060 entries, enough for the listing to be still
    // running when Stop is clicked. Only the names matter here, so nothing is written into the
    // files.
    for (int folder = 0; folder < 60; ++folder) {
        // Pads the number to two digits: folder 7 becomes "folder-07".
        const QString dir = many + QStringLiteral("/folder-%1").arg(folder, 2, 10, QChar('0'));
        QDir().mkpath(dir);
        for (int i = 0; i < 500; ++i) {
            QFile f(dir + QStringLiteral("/file-%1.txt").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    resticOk(repo, {"backup", many});
    // restic applies --latest to each host and set of paths, so the small tree's snapshot can be
    // listed too; the last entry is taken for that reason.
    const QList<BackupSnapshot> list =
        KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json", "--latest", "1"}));
    ASSERT_FALSE(list.isEmpty());
    snapshot = list.last();

    // Made here rather than through open(), which would wait until the listing had ended and leave
    // nothing to stop.
    page = std::make_unique<SnapshotBrowserPage>(world.services.repositories, world.services.tasks,
                                                 repo, snapshot);
    page->resize(900, 700);
    page->show();
    // Rows are shown once the page has told the view of them.
    ASSERT_TRUE(spinUntil(
        [&] {
            // The wait also ends when the listing does, so a listing that fails or finishes early
            // is reported by the next assertion instead of using up the whole minute.
            return (page->countLabel()->text() != "0 items" && page->tree()->model()->rowCount() > 0) ||
                   !page->isListing();
        },
        60000));
    ASSERT_TRUE(page->isListing()) << "the listing ended before it could be stopped";
    EXPECT_TRUE(page->stopButton()->isVisible());
    EXPECT_TRUE(page->tree()->isExpanded(page->model()->index(0, 0)))
        << "a chain of single folders opens by itself";
    saveScreenshot(page.get(), "snapshot_browser_streaming");

    QTest::mouseClick(page->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !page->isListing(); }, 15000));
    EXPECT_TRUE(ToolRun::livingProcessIds().isEmpty());
    EXPECT_TRUE(page->problem()->shown().isEmpty()) << "a stop is not a failure";
    EXPECT_FALSE(page->stopButton()->isVisible());
    // Read after the listing has ended, so the number no longer moves and can be compared with the
    // label.
    const int read = page->model()->snapshot().count();
    EXPECT_GT(read, 0);
    // 60 × 501 counts each folder with its 500 files. The full listing also has the folders above
    // them, so a smaller number means that the listing was cut short.
    EXPECT_LT(read, 60 * 501);
    // The label groups digits the English way, so 12345 items would read "12,345".
    EXPECT_EQ(page->countLabel()->text(),
              QStringLiteral("Stopped after %1 items").arg(QLocale(QLocale::English).toString(read)));
    EXPECT_TRUE(page->retryButton()->isVisibleTo(page.get())) << "the rest can still be read";

    // restic's lock went with it: the repository answers at once.
    resticOk(repo, {"snapshots", "--json"});
}

} // namespace
