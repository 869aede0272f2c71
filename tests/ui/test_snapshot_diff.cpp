// The page of changes between two snapshots, over real restic: its rows and
// totals, the search, the way from a path into the snapshot browser, the
// entry points on the repository page, and a diff of 200,000 changes that
// streams while the page keeps answering.

#include "a11y.h"
#include "app_world.h"
#include "components/load_view.h"
#include "components/page_stack.h"
#include "components/theme.h"
#include "core/kestrune_core.h"
#include "core/process.h"
#include "pages/backup/backup_page.h"
#include "pages/backup/repo_page.h"
#include "pages/backup/snapshot_browser_page.h"
#include "pages/backup/snapshot_diff_page.h"
#include "process_watch.h"
#include "records.h"
#include "restic_repo.h"
#include "utils/format.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Change = SnapshotDiff::Change;

// Calls check before every timer the event loop fires, for as long as it
// lives: between two pieces of the program's work, never inside one.
class EventWatch : public QObject {
public:
    explicit EventWatch(std::function<void()> check) : m_check(std::move(check)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EventWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer)
            m_check();
        return false;
    }

private:
    std::function<void()> m_check;
};

// A repository with three snapshots of one folder: the second and third
// with known changes each, and one of another folder between them.
class SnapshotDiffPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        data = world.env.makeDir("data");
        other = world.env.makeDir("other");
        TestEnv::writeFile(other + "/elsewhere.txt", "x");
        TestEnv::writeFile(data + "/keep.txt", "kept");
        TestEnv::writeFile(data + "/change.txt", "12345");
        TestEnv::writeFile(data + "/gone/old report.txt", "bye bye");
        repo = testRepository(world.env.makeDir("repo"), templatePassword());
        repo.name = "Diffs";
        ASSERT_TRUE(copyEmptyRepository(repo.path));
        resticOk(repo, {"backup", data});
        resticOk(repo, {"backup", other});
        ASSERT_TRUE(QDir(data + "/gone").removeRecursively());
        TestEnv::writeFile(data + "/change.txt", "new content, longer");
        TestEnv::writeFile(data + "/new report.txt", "new");
        TestEnv::writeFile(data + "/photos/beach.jpg", QByteArray(3000, 'b'));
        resticOk(repo, {"backup", data});
        snapshots = KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json"}));
        ASSERT_EQ(snapshots.size(), 3);
    }

    SnapshotDiffPage* open(const BackupSnapshot& from, const BackupSnapshot& to) {
        page = std::make_unique<SnapshotDiffPage>(world.services.repositories, repo, from, to);
        page->resize(1024 - 240, 768 - 60);
        page->show();
        EXPECT_TRUE(spinUntil([&] { return !page->isComparing(); }, 60000));
        QTest::qWait(150); // the last refresh
        return page.get();
    }

    // Path and change words of every row the list shows.
    QStringList rows() {
        QStringList out;
        QAbstractItemModel* m = page->list()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, SnapshotDiffModel::PathColumn).data().toString() + " | " +
                       m->index(r, SnapshotDiffModel::ChangeColumn).data().toString();
        return out;
    }

    int rowOf(const QString& path) {
        QAbstractItemModel* m = page->list()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data(Qt::ToolTipRole).toString() == path)
                return r;
        return -1;
    }

    AppWorld world;
    QString data, other;
    Repository repo;
    QList<BackupSnapshot> snapshots; // oldest first
    std::unique_ptr<SnapshotDiffPage> page;
};

TEST_F(SnapshotDiffPageTest, RowsTotalsAndSizesOfTheChanges) {
    open(snapshots[0], snapshots[2]);
    ASSERT_EQ(page->loadView()->state(), LoadView::State::Content)
        << page->loadView()->text().toStdString();
    EXPECT_EQ(page->title(),
              QString("Changes from %1 to %2").arg(snapshots[0].shortId, snapshots[2].shortId));
    QStringList expected{
        data + "/change.txt | ~ Changed",
        data + "/gone/ | \u2212 Removed",
        data + "/gone/old report.txt | \u2212 Removed",
        data + "/new report.txt | + Added",
        data + "/photos/ | + Added",
        data + "/photos/beach.jpg | + Added",
    };
    QStringList shown = rows();
    shown.sort();
    expected.sort();
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(page->countLabel()->text(), "6 changes");
    // restic's totals, once its closing line is in.
    EXPECT_TRUE(page->addedLabel()->text().startsWith("+ Added: 2 files, 1 folder \u00B7 "))
        << page->addedLabel()->text().toStdString();
    EXPECT_TRUE(page->removedLabel()->text().startsWith("\u2212 Removed: 1 file, 1 folder \u00B7 "))
        << page->removedLabel()->text().toStdString();
    EXPECT_EQ(page->changedLabel()->text(), "~ Changed: 1 file");

    // Sizes of the rows in view are looked up once the list is complete: a
    // changed file shows both, a folder none.
    const int changed = rowOf(data + "/change.txt");
    const int beach = rowOf(data + "/photos/beach.jpg");
    const int removed = rowOf(data + "/gone/old report.txt");
    ASSERT_GE(changed, 0);
    QAbstractItemModel* m = page->list()->model();
    auto size = [&](int row) {
        return m->index(row, SnapshotDiffModel::SizeColumn).data().toString();
    };
    // The sizes come in two lookups, one per snapshot. Whenever the event
    // loop is between two pieces of work, a page that has begun looking up
    // and says it is done shows every size in view: never done in between.
    auto allShown = [&] {
        for (const int row : {changed, beach, removed}) {
            const QString s = size(row);
            if (s.isEmpty() || s == "\u2026")
                return false;
        }
        return size(changed).contains("\u2192");
    };
    // Begun: restic is at it, or a row shows a size or the mark of one coming.
    bool begun = false;
    QStringList doneTooSoon;
    EventWatch watch([&] {
        begun = begun || page->isLookingUpSizes() ||
                std::ranges::any_of(std::initializer_list<int>{changed, beach, removed},
                                    [&](int row) { return !size(row).isEmpty(); });
        if (begun && !page->isLookingUpSizes() && !allShown() && doneTooSoon.size() < 3)
            doneTooSoon << size(changed) + " | " + size(beach) + " | " + size(removed);
    });
    ASSERT_TRUE(spinUntil([&] { return begun && !page->isLookingUpSizes(); }, 30000));
    EXPECT_EQ(doneTooSoon.join('\n').toStdString(), "");
    EXPECT_EQ(size(changed), formatBytes(5) + " \u2192 " + formatBytes(19));
    EXPECT_EQ(size(beach), formatBytes(3000));
    EXPECT_EQ(size(removed), formatBytes(7));
    EXPECT_EQ(size(rowOf(data + "/photos")), "");
    EXPECT_EQ(a11y::rowName(page->list(), beach),
              data + "/photos/beach.jpg, added, " + formatBytes(3000));
    EXPECT_EQ(a11y::unnamedControls(page.get()).join('\n').toStdString(), "");
    EXPECT_TRUE(ToolRun::livingProcessIds().isEmpty());

    for (const QSize window : {QSize(1024, 768), QSize(1400, 900)}) {
        page->resize(window.width() - 240, window.height() - 60);
        QApplication::processEvents();
        EXPECT_EQ(page->list()->visualRect(m->index(0, 0)).height(), 36);
        saveScreenshot(page.get(), QString("snapshot_diff_%1").arg(window.width()));
    }
}

// The search keeps the rows whose name holds the text, as the snapshot
// browser's does; Enter on a removed path opens the browser on the older
// snapshot with that path selected, and on an added one on the newer.
TEST_F(SnapshotDiffPageTest, SearchNarrowsAndAPathOpensInTheBrowser) {
    BackupPage backups(world.services);
    backups.resize(1024 - 240, 768 - 60);
    backups.show();
    backups.openComparison(repo, snapshots[0], snapshots[2]);
    auto* diff = qobject_cast<SnapshotDiffPage*>(backups.stack()->current());
    ASSERT_TRUE(diff);
    EXPECT_EQ(backups.stack()->title(), diff->title());
    ASSERT_TRUE(spinUntil([&] { return !diff->isComparing(); }, 60000));

    QTest::keyClicks(diff->searchField(), "REPORT");
    ASSERT_TRUE(spinUntil([&] { return diff->list()->model()->rowCount() == 2; }, 5000));
    QAbstractItemModel* m = diff->list()->model();
    QStringList names{m->index(0, 0).data(Qt::ToolTipRole).toString(),
                      m->index(1, 0).data(Qt::ToolTipRole).toString()};
    names.sort();
    EXPECT_EQ(names, (QStringList{data + "/gone/old report.txt", data + "/new report.txt"}));
    EXPECT_EQ(diff->countLabel()->text(), "6 changes, 2 shown");
    saveScreenshot(diff, "snapshot_diff_search");

    // A name nowhere says so; clearing the search brings every row back.
    diff->searchField()->setText("zzz");
    ASSERT_TRUE(spinUntil([&] { return diff->noMatchLabel()->isVisible(); }, 5000));
    EXPECT_EQ(diff->noMatchLabel()->text(), "No name contains \"zzz\".");
    EXPECT_EQ(m->rowCount(), 0);
    diff->searchField()->setText("old");
    ASSERT_TRUE(
        spinUntil([&] { return m->rowCount() == 1 && !diff->noMatchLabel()->isVisible(); }, 5000));

    diff->list()->setFocus();
    diff->list()->setCurrentIndex(m->index(0, 0));
    QTest::keyClick(diff->list(), Qt::Key_Return);
    auto* browser = qobject_cast<SnapshotBrowserPage*>(backups.stack()->current());
    ASSERT_TRUE(browser) << "Enter opens the browser";
    ASSERT_TRUE(spinUntil([&] { return !browser->isListing(); }, 60000));
    EXPECT_EQ(browser->model()->snapshot().snapshotId(), snapshots[0].id) << "the older snapshot";
    const QModelIndex current = browser->tree()->currentIndex();
    EXPECT_EQ(current.data(Qt::ToolTipRole).toString(), data + "/gone/old report.txt");
    EXPECT_TRUE(browser->tree()->selectionModel()->isSelected(current));
    saveScreenshot(browser, "snapshot_diff_opened_in_browser");

    // Back, and an added path by double-click: the newer snapshot.
    backups.stack()->pop();
    ASSERT_EQ(backups.stack()->current(), diff);
    diff->searchField()->clear();
    ASSERT_TRUE(spinUntil([&] { return m->rowCount() == 6; }, 5000));
    int added = -1;
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data(Qt::ToolTipRole).toString() == data + "/photos/beach.jpg")
            added = r;
    ASSERT_GE(added, 0);
    const QRect rect = diff->list()->visualRect(m->index(added, 0));
    // A double click is a click and a second press soon after.
    QTest::mouseClick(diff->list()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(diff->list()->viewport(), Qt::LeftButton, {}, rect.center());
    browser = qobject_cast<SnapshotBrowserPage*>(backups.stack()->current());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(spinUntil([&] { return !browser->isListing(); }, 60000));
    EXPECT_EQ(browser->model()->snapshot().snapshotId(), snapshots[2].id);
    EXPECT_EQ(browser->tree()->currentIndex().data(Qt::ToolTipRole).toString(),
              data + "/photos/beach.jpg");
}

// The repository page: "Compare with previous" on every card but the
// oldest, comparing with the last snapshot of the same folder; "Compare…"
// asks for two snapshots and will not take one twice.
TEST_F(SnapshotDiffPageTest, TheRepositoryPageOffersBothWaysToCompare) {
    RepoPage repoPage(world.services.repositories, world.services.tasks, repo);
    QPushButton* compare = repoPage.compareAction();
    ASSERT_TRUE(compare);
    EXPECT_FALSE(compare->isEnabled()) << "not before two snapshots are listed";
    repoPage.resize(900, 700);
    repoPage.show();
    ASSERT_TRUE(spinUntil([&] { return repoPage.body() != RepoPage::Body::Loading; }, 60000));
    ASSERT_EQ(repoPage.body(), RepoPage::Body::List);
    EXPECT_TRUE(compare->isEnabled());
    EXPECT_EQ(a11y::nameOf(compare), "Compare two snapshots");

    std::vector<std::pair<QString, QString>> asked;
    QObject::connect(&repoPage, &RepoPage::compareRequested,
                     [&](const BackupSnapshot& from, const BackupSnapshot& to) {
                         asked.emplace_back(from.shortId, to.shortId);
                     });
    // Newest first: the third skips the other folder's snapshot, the
    // second has none of its own folder before it and takes the next
    // older, the oldest has no button at all.
    const struct {
        int snapshot;
        const char* previous; // "" for none
    } cards[] = {{2, "0"}, {1, "0"}, {0, ""}};
    for (const auto& c : cards) {
        const BackupSnapshot& s = snapshots[c.snapshot];
        SCOPED_TRACE(s.shortId.toStdString());
        const QString previous =
            *c.previous ? snapshots[QString(c.previous).toInt()].shortId : QString();
        auto* button = a11y::findByName<QPushButton>(
            &repoPage,
            QString("Compare with previous: snapshot %1 with %2").arg(s.shortId, previous));
        if (previous.isEmpty()) {
            for (QPushButton* b : repoPage.findChildren<QPushButton*>())
                EXPECT_FALSE(
                    b->text() == "Compare with previous" &&
                    b->accessibleName().startsWith("Compare with previous: snapshot " + s.shortId));
            continue;
        }
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), "Compare with previous");
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), std::make_pair(previous, s.shortId));
    }
    saveScreenshot(&repoPage, "snapshot_diff_repo_page");

    asked.clear();
    QDialog* dialog = repoPage.openCompareDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto* from = dialog->findChild<QComboBox*>("compareFrom");
    auto* to = dialog->findChild<QComboBox*>("compareTo");
    ASSERT_TRUE(from && to);
    EXPECT_EQ(from->accessibleName(), "Compare from snapshot");
    EXPECT_EQ(to->accessibleName(), "Compare to snapshot");
    EXPECT_EQ(from->currentIndex(), 1);
    EXPECT_EQ(to->currentIndex(), 0);
    EXPECT_EQ(a11y::unnamedControls(dialog).join('\n').toStdString(), "");
    saveScreenshot(dialog, "snapshot_diff_compare_dialog");
    // From the keyboard: the same snapshot on both sides is refused.
    from->setFocus();
    QTest::keyClick(from, Qt::Key_Up);
    EXPECT_EQ(from->currentIndex(), 0);
    auto* go = a11y::findByName<QPushButton>(dialog, "Compare");
    ASSERT_TRUE(go);
    QTest::mouseClick(go, Qt::LeftButton);
    auto* problem = dialog->findChild<QLabel*>("compareProblem");
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->text(), "Choose two different snapshots.");
    EXPECT_TRUE(asked.empty());
    QTest::keyClick(from, Qt::Key_End);
    QTest::mouseClick(go, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back(), std::make_pair(snapshots[0].shortId, snapshots[2].shortId));
}

// A wrong password: the failed state with restic's words behind Details, and
// Retry runs restic again.
TEST_F(SnapshotDiffPageTest, AFailureIsSaidInResticsWordsWithRetry) {
    repo.password = "not it";
    open(snapshots[0], snapshots[2]);
    ASSERT_EQ(page->loadView()->state(), LoadView::State::Failed);
    EXPECT_TRUE(page->loadView()->text().contains("restic could not compare snapshot " +
                                                  snapshots[0].shortId))
        << page->loadView()->text().toStdString();
    EXPECT_TRUE(page->loadView()->details().contains("wrong password"))
        << page->loadView()->details().toStdString();
    EXPECT_FALSE(page->searchField()->isVisible());
    saveScreenshot(page.get(), "snapshot_diff_failed");
    QTest::mouseClick(page->loadView()->retryButton(), Qt::LeftButton);
    EXPECT_TRUE(page->isComparing() || page->loadView()->state() == LoadView::State::Loading);
    ASSERT_TRUE(spinUntil([&] { return !page->isComparing(); }, 60000));
    EXPECT_EQ(page->loadView()->state(), LoadView::State::Failed);
}

// Two snapshots of the same folder: nothing changed, said in words.
TEST_F(SnapshotDiffPageTest, NoChangesIsSaidAsSuch) {
    resticOk(repo, {"backup", data});
    const QList<BackupSnapshot> all =
        KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json"}));
    open(all[2], all[3]);
    EXPECT_EQ(page->loadView()->state(), LoadView::State::Empty);
    EXPECT_EQ(page->loadView()->text(),
              "Nothing changed: the two snapshots hold the same files and folders.");
    EXPECT_EQ(page->addedLabel()->text(), "+ Added: 0 files, 0 folders");
    EXPECT_EQ(page->removedLabel()->text(), "\u2212 Removed: 0 files, 0 folders");
    saveScreenshot(page.get(), "snapshot_diff_empty");
}

// 200,000 changes (two snapshots of 100,000 files, every one renamed): the
// rows stream in while a 1 ms timer keeps firing and typed keys land; the
// count is restic's; Stop on a second run ends restic at once.
TEST(SnapshotDiffStreaming, TwoHundredThousandChangesWithoutFreezingThePage) {
    applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    AppWorld world;
    Repository repo = testRepository(world.env.makeDir("big"), templatePassword(kTwoBigSnapshots));
    QString error;
    ASSERT_TRUE(copyTwoBigSnapshots(repo.path, &error)) << error.toStdString();
    const QList<BackupSnapshot> snapshots =
        KestruneCore::parseSnapshots(resticOk(repo, {"snapshots", "--json"}));
    ASSERT_EQ(snapshots.size(), 2);
    resticOk(repo, {"cat", "config"}); // restic's cache for this copy, outside the timing

    SnapshotDiffPage page(world.services.repositories, repo, snapshots[0], snapshots[1]);
    page.resize(1024 - 240, 768 - 60);
    page.show();
    QElapsedTimer clock;
    clock.start();
    std::vector<double> lateMs;
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateMs.push_back(std::max(0.0, (now - last) / 1e6 - 1.0));
        last = now;
    });
    tick.start(1);
    // Typed once rows are streaming: the field takes the keys at once.
    bool typedWhileStreaming = false;
    ASSERT_TRUE(
        spinUntil([&] { return page.model()->diff().count() > 0 || !page.isComparing(); }, 60000));
    if (page.isComparing()) {
        QTest::keyClicks(page.searchField(), "g0999");
        typedWhileStreaming = page.isComparing() && page.searchField()->text() == "g0999";
    }
    ASSERT_TRUE(spinUntil([&] { return !page.isComparing(); }, 120000));
    tick.stop();
    // The search goes through every row and finds the one file per folder.
    ASSERT_TRUE(spinUntil([&] { return page.list()->model()->rowCount() == kBigFolders; }, 10000))
        << page.list()->model()->rowCount();
    std::sort(lateMs.begin(), lateMs.end());
    const double p99 = lateMs.empty() ? 0 : lateMs[lateMs.size() * 99 / 100];
    const double worst = lateMs.empty() ? 0 : lateMs.back();
    std::printf("[diff] %d changes in %.1f s; event loop lateness p99 %.1f ms, worst %.1f ms "
                "(%zu ticks); store %.1f bytes per change\n",
                page.model()->diff().count(), clock.elapsed() / 1000.0, p99, worst, lateMs.size(),
                double(page.model()->memoryBytes()) / std::max(1, page.model()->diff().count()));
    EXPECT_TRUE(typedWhileStreaming) << "the rows came in one piece, or the keys waited";
    const int all = 2 * kBigFolders * kBigFilesPerFolder;
    EXPECT_EQ(page.model()->diff().count(), all);
    EXPECT_EQ(page.model()->diff().counted(Change::Added), all / 2);
    EXPECT_EQ(page.model()->diff().counted(Change::Removed), all / 2);
    ASSERT_TRUE(page.model()->diff().statistics().has_value());
    EXPECT_EQ(page.model()->diff().statistics()->added.files, all / 2);
    EXPECT_EQ(page.countLabel()->text(), "200,000 changes, 100 shown");
    // Never stuck for as long as a person would take for a hang; the figures
    // themselves are the benchmark's.
    EXPECT_LT(worst, 1000.0);
    EXPECT_LT(page.model()->memoryBytes(), std::size_t(all) * 100);
    saveScreenshot(&page, "snapshot_diff_200k");

    // Stop while it streams: restic ends, the rows read stay, and it can be run again.
    page.searchField()->clear();
    page.load();
    ASSERT_TRUE(
        spinUntil([&] { return page.model()->diff().count() > 0 || !page.isComparing(); }, 60000));
    ASSERT_TRUE(page.isComparing()) << "ended before it could be stopped";
    // The processes as the system sees them, not as the program lists them.
    const QList<qint64> streaming = descendantsOf(::getpid());
    ASSERT_FALSE(streaming.isEmpty());
    QTest::mouseClick(page.stopButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !page.isComparing(); }, 15000));
    // The restic that streamed has really ended, not only left the list.
    for (const qint64 pid : streaming)
        EXPECT_TRUE(processGone(pid)) << pid << " " << processName(pid).toStdString();
    EXPECT_EQ(descendantsOf(::getpid()), QList<qint64>());
    EXPECT_TRUE(ToolRun::livingProcessIds().isEmpty());
    EXPECT_NE(page.loadView()->state(), LoadView::State::Failed) << "a stop is not a failure";
    EXPECT_TRUE(page.countLabel()->text().startsWith("Stopped after "))
        << page.countLabel()->text().toStdString();
    EXPECT_TRUE(page.againButton()->isVisible());
    EXPECT_LT(page.model()->diff().count(), all);
}

} // namespace
