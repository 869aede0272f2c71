#include "a11y.h"
#include "app/task_notifications.h"
#include "app_world.h"
#include "components/load_view.h"
#include "components/message_bar.h"
#include "components/theme.h"
#include "core/process.h"
#include "notification_sink.h"
#include "pages/tasks/task_list_page.h"
#include "rclone_server.h"
#include "records.h"
#include "restic_repo.h"
#include "test_env.h"
#include "tool_hold.h"
#include "utils/format.h"
#include "utils/path_utils.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

Stats statsOf(int64_t bytes, int64_t total) {
    Stats s;
    s.bytes = bytes;
    s.totalBytes = total;
    return s;
}

// The percentages the rings show, and the lines the cards print.
TEST(TaskCards, RingsAndLines) {
    struct {
        double percent;
        const char* text;
    } rings[] = {
        {transferPercent(statsOf(0, 0)), "0%"},
        {transferPercent(statsOf(379, 1000)), "37%"},
        {transferPercent(statsOf(29, 100)), "28%"}, // 0.29 × 100 is just below 29
        {transferPercent(statsOf(100, 100)), "100%"},
        {backupPercent([] {
             ResticProgress p;
             p.percentDone = 0.5;
             return p;
         }()),
         "50%"},
        {restorePercent([] {
             ResticProgress p;
             p.bytesRestored = 1;
             p.totalBytes = 4;
             return p;
         }()),
         "25%"},
        {restorePercent(ResticProgress{}), "0%"},
    };
    for (const auto& r : rings)
        EXPECT_EQ(ringText(r.percent), r.text) << r.percent;

    Stats s = statsOf(2048, 4096);
    s.speed = 5000;
    s.transfers = 1;
    s.totalTransfers = 2;
    s.checks = 3;
    EXPECT_EQ(transferStatsLine(s, true),
              "Size: " + formatBytes(2048) + " / " + formatBytes(4096) +
                  " | Transfers: 1 / 2 | Checks: 3 | Speed: " + formatSpeed(5000));
    EXPECT_FALSE(transferStatsLine(s, false).contains("Speed"))
        << "an ended transfer has no speed to show";

    ResticProgress p;
    p.filesDone = 3;
    p.totalFiles = 7;
    EXPECT_TRUE(backupStatsLine(p, "2024-03-05 09:07")
                    .contains("| Files: 3.0 / 7.0 | Created at: 2024-03-05 09:07"));
    // restic 0.18 restoring one file reports files_restored 6 (its folders
    // included) against total_files 1.
    ResticProgress one;
    one.filesRestored = 6;
    one.totalFiles = 1;
    EXPECT_TRUE(restoreStatsLine(one, "t").contains("| Files: 1.0 / 1.0 |"));

    const QStringList five{"/a", "/b", "/c", "/d", "/e"};
    const QStringList seven = five + QStringList{"/f", "/g"};
    EXPECT_EQ(firstFiles(seven), five);
    EXPECT_EQ(moreFilesLine(seven), "and 2 more...");
    EXPECT_EQ(moreFilesLine(five), "");

    SCOPED_TRACE("time line");
    s.elapsedTime = 65.4;
    s.eta = 130;
    EXPECT_EQ(transferTimeLine(s), "Elapsed: 1m 05s | Remaining: about 2m 10s");
    s.eta.reset();
    EXPECT_EQ(transferTimeLine(s), "Elapsed: 1m 05s");

    SCOPED_TRACE("run line");
    const int64_t start = QDateTime(QDate(2024, 3, 5), QTime(9, 7)).toMSecsSinceEpoch();
    RunTimes ran;
    ran.createdAt = start - 3600000;
    ran.startedAt = start;
    ran.endedAt = start + 65000;
    RunTimes made;
    made.createdAt = start;
    const struct {
        RunTimes times;
        QString createTime;
        bool running;
        std::optional<double> took;
        const char* line;
    } runs[] = {
        // the last run's start and length, not the creation
        {ran, "", false, 3.0, "Copy \u00B7 Started 2024-03-05 09:07 \u00B7 took 1m 05s"},
        // no run times: the creation, and the tool's own count of seconds
        {made, "", false, 12.0, "Copy \u00B7 Started 2024-03-05 09:07 \u00B7 took 12s"},
        {made, "", true, 12.0, "Copy \u00B7 Started 2024-03-05 09:07"},
        // a record from before the times: its create_time text, no length
        {RunTimes{}, "2023-01-02 03:04", false, std::nullopt,
         "Copy \u00B7 Started 2023-01-02 03:04"},
        {RunTimes{}, "", false, std::nullopt, "Copy"},
    };
    for (const auto& r : runs)
        EXPECT_EQ(runLine("Copy", r.times, r.createTime, r.running, r.took), QString(r.line));
}

// Every ended state has a mark of its own: a run that left something out
// never wears the check of a clean finish.
TEST(TaskCards, EachOutcomeHasItsOwnMark) {
    const CardState states[] = {CardState::Finished, CardState::FinishedWithWarnings,
                                CardState::Failed, CardState::Cancelled, CardState::Interrupted};
    QList<QImage> marks;
    for (CardState state : states) {
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        TaskCardDelegate::paintMark(&p, image.rect(), state, 28);
        p.end();
        for (qsizetype i = 0; i < marks.size(); ++i)
            EXPECT_NE(marks.at(i), image) << cardStateWord(state).toStdString() << " looks like "
                                          << cardStateWord(states[i]).toStdString();
        marks << image;
    }
    EXPECT_EQ(cardStateWord(CardState::FinishedWithWarnings), "Finished with warnings");
}

// What an ended transfer did, where rclone's counts alone would mislead: a
// record from before folders moved whole were counted does not say that
// nothing moved; a move says what the target already had.
TEST(TaskCards, DoneLines) {
    Stats none;
    Stats some;
    some.transfers = 3;
    some.bytes = 6;
    some.deletes = 1;
    some.deletedDirs = 2;
    some.checks = 1;
    some.errors = 2;
    const QString six = " (" + formatBytes(6) + ")";
    const struct {
        int64_t type;
        Stats stats;
        TransferWork work;
        QString line;
    } cases[] = {
        {1, none, {}, "rclone counted no file (a folder moved whole on the server counts none)"},
        {1, none, TransferWork::forNewRun(), "Moved nothing"},
        {1, none, {0, 0, 2, true}, "Moved 2 folders whole on the server"},
        {1,
         some,
         {0, 1, 0, true},
         "Moved 3 files" + six +
             ", 1 of them renamed on the server \u00B7 Deleted 1 file from the source that the "
             "target already had \u00B7 Checked 1 file \u00B7 2 errors"},
        {0,
         some,
         {3, 0, 0, true},
         "Copied 3 files" + six +
             ", on the server \u00B7 Deleted 1 file and 2 folders in the target \u00B7 Checked 1 "
             "file \u00B7 2 errors"},
        {0, none, {}, "Copied nothing"},
        {2, none, {}, "Copied nothing \u00B7 Deleted nothing in the target"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transferDoneLine(c.type, c.stats, c.work).toStdString(), c.line.toStdString());
}

// What ran and where, in words; how it ended in a sentence, with a known
// failure said plainly; the tool's lines, cleaned, only behind "Details".
TEST(TaskCards, OutcomesInWords) {
    CloudTask sync("t", "photos:2024/", "vault:b", 2, 2, {}, Stats{});
    // The folder the files land in: the picked folder's name inside the target.
    EXPECT_EQ(runPhrase(sync), "the sync from photos \u203A 2024 to vault \u203A b \u203A 2024");
    Repository repo = testRepository("rclone:box:/vault/2024", "pw");
    CloudBackup backup("b", "t", {"/a"}, "", repo, ResticProgress{}, 2);
    EXPECT_EQ(runPhrase(backup), "the backup into test");
    backup.repo.name.clear();
    EXPECT_EQ(runPhrase(backup), "the backup into box \u203A vault \u203A 2024");
    CloudRetore restore("t", {"/a"}, "", "/tmp/out", "r", "8a97ce9b5f1e", ResticProgress{}, 2);
    EXPECT_EQ(runPhrase(restore), "the restore of snapshot 8a97ce9b");
    restore.repoName = "Vault";
    EXPECT_EQ(runPhrase(restore, true),
              "the restore of snapshot 8a97ce9b from Vault into /tmp/out");

    const QString copy = "the copy from photos \u203A a to /home/me/a";
    const struct {
        CardState state;
        const char* tool;
        const char* sentence;
        const char* details;
    } cases[] = {
        // restic's "Fatal:" tag goes from the details; its words stay.
        {CardState::Failed, "Fatal: unable to open repository",
         "The copy from photos \u203A a to /home/me/a failed.", "unable to open repository"},
        {CardState::Failed, "Fatal: wrong password or no key found",
         "… failed. The password is wrong.", "wrong password or no key found"},
        {CardState::Failed,
         "Fatal: unable to create lock in backend: repository is already locked by PID 7 on h by "
         "me (UID 1000, GID 1000)\nlock was created at 2024-03-05 09:07:00 (1m ago)",
         "… failed. The repository is in use by another run of restic.",
         "unable to create lock in backend: repository is already locked by PID 7 on h by "
         "me (UID 1000, GID 1000)\nlock was created at 2024-03-05 09:07:00 (1m ago)"},
        // The missing repository, not the "no such file" its message ends in.
        {CardState::Failed,
         "Fatal: repository does not exist: unable to open config file: stat /srv/r/config: no "
         "such file or directory\nIs there a repository at the following location?\n/srv/r",
         "… failed. There is no repository at its location.",
         "repository does not exist: unable to open config file: stat /srv/r/config: no "
         "such file or directory\nIs there a repository at the following location?\n/srv/r"},
        // rclone's text log: stamps and levels go, its notices too.
        {CardState::Failed,
         "2024/01/05 10:00:00 NOTICE: Config file \"/h/rclone.conf\" not found - using "
         "defaults\n2024/01/05 10:00:00 CRITICAL: Failed to create file system for \"nas:a\": "
         "didn't find section in config file (\"nas\")",
         "… failed. The remote is not set up in Kestrune.",
         "Failed to create file system for \"nas:a\": didn't find section in config file "
         "(\"nas\")"},
        {CardState::Failed, "directory not found", "… failed. The folder was not found.",
         "directory not found"},
        // A guard: a sync held back from an empty source, one stopped at its delete limit.
        {CardState::FinishedWithWarnings,
         "Not run: its source holds no files, while its target does, as when a drive is not "
         "plugged in.",
         "The copy from photos \u203A a to /home/me/a did not run: its source holds no files, "
         "while its target does, as when a drive is not plugged in.",
         "Not run: its source holds no files, while its target does, as when a drive is not "
         "plugged in."},
        {CardState::Failed,
         "failed to delete 2 files\nThe sync stopped before deleting more than 1 file in the "
         "target, its limit; the other files there were not deleted.",
         "… failed. It stopped at its limit of files to delete; the other files are still there.",
         "failed to delete 2 files\nThe sync stopped before deleting more than 1 file in the "
         "target, its limit; the other files there were not deleted."},
        {CardState::Failed, "open /srv/a.txt: permission denied",
         "… failed. Permission was denied.", "open /srv/a.txt: permission denied"},
        {CardState::Failed, "Failed to copy: dial tcp 127.0.0.1:9: connect: connection refused",
         "… failed. The server could not be reached.",
         "Failed to copy: dial tcp 127.0.0.1:9: connect: connection refused"},
        // Usage text is cut off.
        {CardState::Failed, "unknown flag: --bogus\nUsage:\n  restic backup [flags]\n",
         "The copy from photos \u203A a to /home/me/a failed.", "unknown flag: --bogus"},
        // A start that failed names the tool, not the file it could not find.
        {CardState::Failed, "Cannot start restic (/opt/restic): No such file or directory",
         "… failed. Kestrune could not start restic.",
         "Cannot start restic (/opt/restic): No such file or directory"},
        {CardState::Failed, "restic ended with code 3",
         "The copy from photos \u203A a to /home/me/a failed.", "restic ended with code 3"},
        {CardState::FinishedWithWarnings, "Not backed up: /a does not exist",
         "The copy from photos \u203A a to /home/me/a finished, but some files were not backed up.",
         "Not backed up: /a does not exist"},
        {CardState::FinishedWithWarnings, "1 of 2 chosen paths were not restored: /a",
         "… finished, but some files were not restored.",
         "1 of 2 chosen paths were not restored: /a"},
        {CardState::FinishedWithWarnings, "something odd",
         "The copy from photos \u203A a to /home/me/a finished with warnings.", "something odd"},
        {CardState::Cancelled, "", "The copy from photos \u203A a to /home/me/a was cancelled.",
         ""},
        {CardState::Interrupted, kInterruptedError,
         "The copy from photos \u203A a to /home/me/a was cut short when Kestrune closed.", ""},
        {CardState::Finished, "", "The copy from photos \u203A a to /home/me/a finished.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const QString sentence = outcomeSentence(copy, c.state, c.tool);
        // "…" stands for the phrase's start, which the first cases spell out.
        const QString expected = QString(c.sentence);
        if (expected.startsWith("\u2026"))
            EXPECT_TRUE(sentence.startsWith("The copy from ") && sentence.endsWith(expected.mid(1)))
                << sentence.toStdString();
        else
            EXPECT_EQ(sentence, expected);
        EXPECT_FALSE(sentence.contains("Fatal") || sentence.contains("2024/01/05"));
        const bool hasDetails =
            c.state == CardState::Failed || c.state == CardState::FinishedWithWarnings;
        EXPECT_EQ(hasDetails ? detailsText(c.tool) : QString(), QString(c.details));
    }
}

// Collects what a widget repaints.
struct PaintedRegion : QObject {
    explicit PaintedRegion(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
    QRegion region;
};

class TaskPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        applyLightTheme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        page = std::make_unique<TaskListPage>(world.services.tasks);
        page->resize(1000, 720);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void TearDown() override { page.reset(); }

    // A transfer record as the store would hand it over, not run.
    std::shared_ptr<CloudTask> transfer(const QString& src, const QString& dest, int64_t status,
                                        Stats stats, std::optional<int> exit = {},
                                        QString error = {}) {
        auto t = std::make_shared<CloudTask>(uuid(), src, dest, status, 0, QStringList{}, stats);
        t->exitCode = exit;
        t->lastError = error;
        world.controller->tasks.append(t);
        return t;
    }

    QModelIndex row(TaskCardList* list, int r) { return list->model()->index(r, 0); }

    // The page as it is, at the largest and the smallest window size.
    void saveAtBothSizes(const QString& name) {
        const QSize was = page->size();
        for (const QSize size : {QSize(1400, 900), QSize(1024, 768)}) {
            page->resize(size);
            QTest::qWait(50);
            saveScreenshot(page.get(), name + QString("_%1").arg(size.width()));
        }
        page->resize(was);
        QTest::qWait(50);
    }

    // Clicks the painted button of the card at row.
    void click(TaskCardList* list, int r, CardAction action) {
        for (const CardButton& b : list->cardDelegate()->buttonsAt(row(list, r)))
            if (b.action == action) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  b.rect.center());
                return;
            }
        ADD_FAILURE() << "card " << r << " has no such button";
    }

    QString expandArrow(TaskCardList* list, int r) {
        for (const CardButton& b : list->cardDelegate()->buttonsAt(row(list, r)))
            if (b.action == CardAction::Expand)
                return b.label;
        return {};
    }

    AppWorld world;
    std::unique_ptr<TaskListPage> page;
};

TEST_F(TaskPagesTest, OneCardOpenAtATimeByPosition) {
    Stats flying = statsOf(10, 100);
    flying.transferring = {Transferring{"", "big/one.bin", 4096, "", 10}};
    transfer("photos:/a", "/tmp/a", 1, flying);
    transfer("photos:/b", "/tmp/b", 1, flying);
    TransferTaskPage* transfers = page->transfers();
    TaskCardList* list = transfers->list();
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_TRUE(list->model()->index(0, 0).data().toString().startsWith("From photos \u203A b"))
        << "newest first";

    const int closedHeight = list->visualRect(row(list, 0)).height();
    click(list, 0, CardAction::Expand);
    EXPECT_EQ(transfers->expandedIndex.value(), 0);
    EXPECT_EQ(expandArrow(list, 0), "up");
    click(list, 1, CardAction::Expand);
    EXPECT_EQ(transfers->expandedIndex.value(), 1) << "opening one closes the other";
    EXPECT_EQ(expandArrow(list, 0), "down");
    click(list, 1, CardAction::Expand);
    EXPECT_EQ(transfers->expandedIndex.value(), -1);

    // From the keyboard: Enter on the current card.
    list->setFocus();
    list->setCurrentIndex(row(list, 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(transfers->expandedIndex.value(), 0);
    QTest::qWait(50);
    EXPECT_GT(list->visualRect(row(list, 0)).height(), closedHeight)
        << "an open card shows its files";

    // A new task on top takes the open position.
    transfer("photos:/c", "/tmp/c", 1, flying);
    QTest::qWait(50);
    EXPECT_EQ(transfers->expandedIndex.value(), 0);
    EXPECT_TRUE(list->model()->index(0, 0).data().toString().startsWith("From photos \u203A c"));
    EXPECT_EQ(expandArrow(list, 0), "up");
    EXPECT_EQ(expandArrow(list, 1), "down");
    EXPECT_GT(list->visualRect(row(list, 0)).height(), list->visualRect(row(list, 1)).height());
    saveScreenshot(page.get(), "tasks_transfer_expanded");

    // The last card, open, ends and so loses its time line: the strip it
    // leaves below it is painted over (else the old bottom stays on screen).
    auto last = world.controller->tasks.at(0);
    click(list, 2, CardAction::Expand);
    QTest::qWait(50);
    const QRect before = list->visualRect(row(list, 2));
    PaintedRegion painted(list->viewport());
    last->exitCode = 0;
    last->updateTaskStatus(2);
    QTest::qWait(100);
    const QRect after = list->visualRect(row(list, 2));
    ASSERT_LT(after.bottom(), before.bottom());
    const QRect vacated(before.left(), after.bottom() + 1, before.width(),
                        before.bottom() - after.bottom());
    EXPECT_TRUE(painted.region.contains(vacated))
        << "a shrunken card left its old bottom on the screen";
}

// Every outcome looks different, and each offers the buttons its state allows.
TEST_F(TaskPagesTest, OutcomesAndButtonsOnEachTab) {
    const QString home = world.env.makeDir("dest");
    Stats done = statsOf(4096, 4096);
    done.transfers = done.totalTransfers = 2;
    done.speed = 9999;
    transfer("photos:/2019", home, 0, done, -256, kInterruptedError);
    transfer("photos:/2020", home, 0, statsOf(1024, 4096), -15);
    transfer("photos:/2021", home, 0, statsOf(0, 0), 1, "directory not found");
    transfer("photos:/2022", home, 0, done, 0);
    Stats running = statsOf(379, 1000);
    running.elapsedTime = 12;
    running.eta = 20;
    transfer("photos:/2023", home, 1, running);

    TaskCardList* list = page->transfers()->list();
    auto* model = page->transfers()->model();
    const CardState states[] = {CardState::Running, CardState::Finished, CardState::Failed,
                                CardState::Cancelled, CardState::Interrupted};
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(model->stateAt(r), states[r]) << r;
    EXPECT_EQ(list->menuEntries(row(list, 0)), (QStringList{"Cancel", "Show files in flight"}));
    // Files in flight only while there can be any.
    EXPECT_EQ(list->menuEntries(row(list, 1)), (QStringList{"Retry", "Delete"}));
    EXPECT_EQ(list->menuEntries(row(list, 2)),
              (QStringList{"Details", "Retry", "Delete", "Copy details"}));
    // A finished run has no speed and no files in flight to speak of; the
    // card names the kind of run and its locations as the screens do.
    EXPECT_FALSE(model->describe(1).contains("Speed"));
    EXPECT_FALSE(model->describe(1).contains("in flight"));
    EXPECT_TRUE(model->describe(1).startsWith("From photos \u203A 2022 to " + home +
                                              "/2022. Finished. Copy"))
        << model->describe(1).toStdString();
    EXPECT_TRUE(model->data(row(list, 1), Qt::ToolTipRole).toString().contains("photos:/2022"));
    // Delete and Cancel are the family's destructive red, Retry its
    // secondary, Details its plain.
    for (int r : {0, 1, 2}) {
        for (const CardButton& b : list->cardDelegate()->buttonsAt(row(list, r))) {
            if (b.action != CardAction::Expand) {
                EXPECT_EQ(b.kind, b.action == CardAction::Retry     ? ButtonKind::Secondary
                                  : b.action == CardAction::Details ? ButtonKind::Plain
                                                                    : ButtonKind::Destructive);
            }
        }
    }
    EXPECT_TRUE(model->describe(0).contains("Running, 37%"));
    // How each ended, in words; the tool's words only behind Details.
    const QString to = " to " + home + "/";
    EXPECT_TRUE(model->describe(2).contains("The copy from photos \u203A 2021" + to + "2021" +
                                            " failed. The folder was not found."))
        << model->describe(2).toStdString();
    EXPECT_FALSE(model->describe(2).contains("directory not found"));
    EXPECT_EQ(model->card(2).details, "directory not found");
    EXPECT_TRUE(model->describe(3).contains("The copy from photos \u203A 2020" + to +
                                            "2020 was cancelled."));
    EXPECT_TRUE(model->describe(4).contains("The copy from photos \u203A 2019" + to + "2019" +
                                            " was cut short when Kestrune closed."));
    for (int r : {1, 3, 4})
        EXPECT_TRUE(model->card(r).details.isEmpty()) << r;
    saveAtBothSizes("tasks_transfers");

    // A sentence too long for one line wraps, and its card grows to hold it.
    const QString deep = "photos:/" + QString("a rather long folder name/").repeated(6);
    transfer(deep, home, 0, statsOf(0, 0), 1, "directory not found");
    QTest::qWait(50);
    EXPECT_GT(list->visualRect(row(list, 0)).height(), list->visualRect(row(list, 3)).height());
    saveAtBothSizes("tasks_transfer_long_failure");
    world.controller->tasks.removeWhere(
        [&](const std::shared_ptr<CloudTask>& t) { return t->src == deep; });

    // A sync a guard held back ran nothing: no counts of a run that never was.
    auto held = transfer("photos:/2018", home, 0, statsOf(0, 0), 0,
                         "Not run: its source holds no files, while its target does");
    held->type = 2;
    int at = -1;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->describe(r).contains("2018"))
            at = r;
    ASSERT_GE(at, 0);
    EXPECT_TRUE(model->card(at).stats.isEmpty()) << model->card(at).stats.toStdString();
    EXPECT_TRUE(model->describe(at).contains("did not run: its source holds no files"))
        << model->describe(at).toStdString();
    world.controller->tasks.removeWhere(
        [&](const std::shared_ptr<CloudTask>& t) { return t == held; });

    // Backups: the same outcomes; Cancel while running, Retry and Delete once ended.
    Repository repo = testRepository("/srv/repo", "secret");
    const QStringList seven{"/a", "/b", "/c", "/d", "/e", "/f", "/g"};
    auto backup = [&](int64_t status, double percent, std::optional<int> exit, QString error) {
        ResticProgress p;
        p.percentDone = percent;
        p.filesDone = 3;
        p.totalFiles = 7;
        auto b =
            std::make_shared<CloudBackup>(uuid(), "2024-03-05 09:07", seven, "", repo, p, status);
        b->exitCode = exit;
        b->lastError = error;
        world.controller->backups.append(b);
    };
    backup(2, 0.3, -15, "");
    backup(2, 0.1, 1, "Fatal: unable to open repository");
    backup(2, 1.0, 0, "");
    backup(1, 0.5, {}, "");
    page->tabs()->setCurrentIndex(1);
    TaskCardList* blist = page->backups()->list();
    EXPECT_EQ(blist->menuEntries(row(blist, 0)), QStringList{"Cancel"});
    EXPECT_EQ(blist->menuEntries(row(blist, 1)), (QStringList{"Retry", "Delete"}));
    EXPECT_EQ(page->backups()->model()->stateAt(2), CardState::Failed);
    EXPECT_TRUE(page->backups()->model()->describe(2).contains("The backup into test failed."));
    EXPECT_FALSE(page->backups()->model()->describe(2).contains("Fatal"));
    EXPECT_EQ(page->backups()->model()->stateAt(3), CardState::Cancelled);
    EXPECT_TRUE(page->backups()->model()->describe(0).contains("Running, 50%"));
    // Titled by the repository and the time, never by the task's id.
    const QString backupTitle = page->backups()->model()->card(1).spokenTitle();
    EXPECT_EQ(backupTitle, "test \u00B7 2024-03-05 09:07");
    // A repository on a remote reads as the screens show locations.
    Repository onRemote = testRepository("rclone:box:/vault/2024", "pw");
    onRemote.name = "Vault";
    world.controller->backups.append(std::make_shared<CloudBackup>(
        uuid(), "2024-03-05 09:07", seven, "", onRemote, ResticProgress{}, 2));
    EXPECT_EQ(page->backups()->model()->card(0).where, "Repo: box \u203A vault \u203A 2024");
    EXPECT_TRUE(page->backups()
                    ->model()
                    ->data(row(blist, 0), Qt::ToolTipRole)
                    .toString()
                    .contains("rclone:box:/vault/2024"));
    world.controller->backups.removeWhere(
        [&](const std::shared_ptr<CloudBackup>& b) { return b->repo.uid == onRemote.uid; });
    EXPECT_FALSE(
        page->backups()->model()->describe(1).contains(world.controller->backups.at(2)->backupId));
    saveAtBothSizes("tasks_backups");

    // Restores: Cancel while running; once ended Retry and Delete, Retry
    // only when the record names its repository (older ones do not).
    auto restore = [&](int64_t status, std::optional<int> exit, QString error, QString repoUid) {
        ResticProgress p;
        p.bytesRestored = 300;
        p.totalBytes = 1000;
        auto r = std::make_shared<CloudRetore>("2024-03-05 09:07", seven.mid(0, 5), "", home,
                                               uuid(), "a1b2c3d4", p, status);
        r->exitCode = exit;
        r->lastError = error;
        r->repoUid = repoUid;
        r->repoName = repoUid.isEmpty() ? "" : "Vault";
        world.controller->restores.append(r);
    };
    restore(2, 0, "", "");
    restore(2, 1, "Fatal: wrong password or no key found", repo.uid);
    restore(1, {}, "", repo.uid);
    page->tabs()->setCurrentIndex(2);
    TaskCardList* rlist = page->restores()->list();
    EXPECT_EQ(rlist->menuEntries(row(rlist, 0)), QStringList{"Cancel"});
    EXPECT_EQ(rlist->menuEntries(row(rlist, 1)),
              (QStringList{"Details", "Retry", "Delete", "Copy details"}));
    EXPECT_TRUE(page->restores()->model()->describe(1).contains(
        "The restore of snapshot a1b2c3d4 from Vault failed. The password is wrong."));
    EXPECT_EQ(rlist->menuEntries(row(rlist, 2)), QStringList{"Delete"});
    EXPECT_EQ(page->restores()->model()->card(1).spokenTitle(),
              "Vault \u00B7 snapshot a1b2c3d4 \u00B7 2024-03-05 09:07");
    EXPECT_EQ(page->restores()->model()->card(2).spokenTitle(),
              "Snapshot a1b2c3d4 \u00B7 2024-03-05 09:07");
    EXPECT_TRUE(page->restores()->model()->describe(0).contains("Running, 30%"));
    saveAtBothSizes("tasks_restores");

    // Delete from the keyboard removes the card and the record.
    rlist->setFocus();
    rlist->setCurrentIndex(row(rlist, 1));
    QTest::keyClick(rlist, Qt::Key_Delete);
    EXPECT_EQ(world.controller->restores.size(), 2);
    EXPECT_EQ(rlist->model()->rowCount(), 2);
    rlist->setCurrentIndex(row(rlist, 0));
    QTest::keyClick(rlist, Qt::Key_Delete);
    EXPECT_EQ(world.controller->restores.size(), 2) << "a running restore is not deleted";

    // Opening the page again starts on the transfers.
    page->hide();
    page->show();
    EXPECT_EQ(page->tabs()->currentIndex(), 0);
}

// A record the store holds without an outcome was cut short: after a
// restart it reads as cut short, never finished.
TEST_F(TaskPagesTest, RecordWithoutOutcomeIsInterruptedAfterRestart) {
    auto t = std::make_shared<CloudTask>(uuid(), "photos:/x", "/tmp/x", 0, 0, QStringList{},
                                         statsOf(5, 10));
    Json record = t->toJson();
    record.erase("exitCode");
    record.erase("lastError");
    ASSERT_TRUE(world.controller->taskBox->put(t->uuid, record));
    world.restart();
    page = std::make_unique<TaskListPage>(world.services.tasks);
    page->show();
    auto* model = page->transfers()->model();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->stateAt(0), CardState::Interrupted);
    EXPECT_TRUE(model->describe(0).contains(
        "The copy from photos \u203A x to /tmp/x/x was cut short when Kestrune closed."))
        << model->describe(0).toStdString();
    EXPECT_FALSE(model->describe(0).contains("finished"));
}

// The real rclone, each verb: an ended card says what the run did in
// rclone's own counts, also what its statistics leave out (a folder moved
// whole on the server counts no file), and says it again after a restart.
TEST_F(TaskPagesTest, EndedTransfersSayWhatRcloneDid) {
    const QString root = world.env.makeDir("here");
    rcloneOk({"config", "create", "here", "alias", "remote", root});
    for (const char* name : {"a", "b", "c", "d", "e"})
        TestEnv::writeFile(root + "/mirror/" + name + ".txt", name);
    TestEnv::writeFile(root + "/copy/mirror/a.txt", "a"); // already there: checked, not copied
    for (const char* name : {"old-1", "old-2", "old-3"})
        TestEnv::writeFile(root + "/copy/mirror/" + QString(name) + ".txt", "gone soon");
    for (const char* name : {"m1", "m2", "m3"}) {
        TestEnv::writeFile(root + "/whole/" + name, name);
        TestEnv::writeFile(root + "/files/" + name, name);
    }
    TestEnv::writeFile(root + "/out/files/kept", "kept");
    struct Case {
        const char* src;
        int64_t type;
        QString says; // in the card's words
        const char* landed;
    } cases[] = {
        {"here:mirror/", 2,
         "Copied 4 files (" + formatBytes(4) + ") \u00B7 Deleted 3 files in the target",
         "copy/mirror/e.txt"},
        {"here:whole/", 1, "Moved the whole folder on the server in one step", "out/whole/m3"},
        {"here:files/", 1, "Moved 3 files (" + formatBytes(6) + "), renamed on the server",
         "out/files/m3"},
        {"here:mirror/", 0, "Copied nothing \u00B7 Checked 5 files", "out/mirror/a.txt"},
    };
    auto* model = page->transfers()->model();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        const QString dest = c.type == 2 ? "here:copy" : "here:out";
        if (c.type == 0) // the same files a second time: nothing to copy
            rcloneOk({"copy", root + "/mirror", root + "/out/mirror"});
        auto task =
            std::make_shared<CloudTask>(uuid(), c.src, dest, 0, c.type, QStringList{}, Stats{});
        bool ended = false;
        world.controller->addAndRunCloudTask(task, [&] { ended = true; });
        ASSERT_TRUE(spinUntil([&] { return ended; }, 60000));
        ASSERT_EQ(task->outcome(), TaskOutcome::Succeeded) << task->lastError.toStdString();
        EXPECT_TRUE(QFile::exists(root + "/" + c.landed));
        EXPECT_TRUE(model->card(0).stats.startsWith(c.says)) << model->card(0).stats.toStdString();
        EXPECT_TRUE(model->describe(0).contains(c.says)) << model->describe(0).toStdString();
        // The title and the notice name the folder the files landed in.
        const QString into = QString(c.landed).section('/', 0, -2).replace("/", " \u203A ");
        EXPECT_TRUE(model->card(0).spokenTitle().endsWith(" to here \u203A " + into))
            << model->card(0).spokenTitle().toStdString();
        const std::optional<TaskNote> note = noteFor(*task);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->body, QString("The %1 from here \u203A %2 to here \u203A %3 finished.")
                                  .arg(transferKind(c.type).toLower(),
                                       QString(c.src).section(':', 1).chopped(1), into));
    }
    EXPECT_FALSE(QFile::exists(root + "/copy/mirror/old-1.txt"));
    EXPECT_TRUE(model->card(3).stats.contains("Checked")) << "a sync compares too";
    saveAtBothSizes("tasks_transfers_done");

    // The server's work is kept with the record.
    const QStringList before{model->card(0).stats, model->card(1).stats, model->card(2).stats,
                             model->card(3).stats};
    world.restart();
    page = std::make_unique<TaskListPage>(world.services.tasks);
    model = page->transfers()->model();
    ASSERT_EQ(model->rowCount(), 4);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(model->card(r).stats, before[r]) << r;
}

// The real rclone, failing: the card shows the error mark and says what
// failed in words; rclone's words are behind Details, and copy to the clipboard.
TEST_F(TaskPagesTest, FailedTransferShowsTheErrorText) {
    const QString missing = world.env.makeDir("gone") + "/missing";
    auto task = std::make_shared<CloudTask>(uuid(), missing, world.env.makeDir("dest"), 0, 0,
                                            QStringList{}, Stats{});
    bool ended = false;
    world.controller->addAndRunCloudTask(task, [&] { ended = true; });
    ASSERT_TRUE(spinUntil([&] { return ended; }, 60000));
    TaskCardList* list = page->transfers()->list();
    auto* model = page->transfers()->model();
    ASSERT_EQ(model->stateAt(0), CardState::Failed);
    const QString error = model->errorAt(0);
    EXPECT_TRUE(error.contains("directory not found")) << error.toStdString();
    EXPECT_TRUE(model->describe(0).contains("The copy from " + missing + " to " + task->dest +
                                            " failed. The folder was not found."))
        << model->describe(0).toStdString();
    EXPECT_FALSE(model->describe(0).contains(error));
    list->triggerMenuEntry(row(list, 0), "Copy details");
    EXPECT_EQ(QApplication::clipboard()->text(), error);
    click(list, 0, CardAction::Details);
    ASSERT_TRUE(list->detailsDialog());
    auto* lines = list->detailsDialog()->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->toPlainText(), error);
    list->detailsDialog()->close();
    EXPECT_TRUE(list->menuEntries(row(list, 0)).contains("Retry"));
    const QString tip = list->model()->index(0, 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.startsWith("From " + missing) && tip.endsWith(error)) << tip.toStdString();
    // The controller dates the task and its run; the card shows how long it took.
    ASSERT_TRUE(task->times.createdAt && task->times.startedAt && task->times.endedAt);
    EXPECT_LE(*task->times.createdAt, *task->times.startedAt);
    EXPECT_LE(*task->times.startedAt, *task->times.endedAt);
    EXPECT_TRUE(model->card(0).run.startsWith("Copy \u00B7 Started "))
        << model->card(0).run.toStdString();
    EXPECT_TRUE(model->card(0).run.contains(" \u00B7 took ")) << model->card(0).run.toStdString();
    saveScreenshot(page.get(), "tasks_transfer_failed");

    // Retry on the card runs it again.
    int ends = 0;
    QObject::connect(world.controller.get(), &GlobalStateController::transferEnded, page.get(),
                     [&] { ++ends; });
    click(list, 0, CardAction::Retry);
    ASSERT_TRUE(spinUntil([&] { return ends == 1; }, 60000));
    EXPECT_EQ(model->stateAt(0), CardState::Failed);

    // A double click on Delete deletes that card only, not the one that
    // slides into its place.
    transfer("photos:/other", "/tmp/other", 0, Stats{}, 0);
    ASSERT_EQ(model->rowCount(), 2);
    for (const CardButton& b : list->cardDelegate()->buttonsAt(row(list, 0)))
        if (b.action == CardAction::Delete) {
            // Two clicks in quick succession, as the window system delivers a
            // double click's halves.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, b.rect.center());
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, b.rect.center());
        }
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->taskAt(0), task);
}

// A screen reader finds each card as a list item with its painted buttons as
// buttons under it, named by their word and the task; pressing one does what
// a click does: Retry runs the failed copy again with the real rclone, the
// chevron opens the files in flight, Delete deletes.
TEST_F(TaskPagesTest, CardButtonsArePressableFromTheAccessibilityTree) {
    const QString source = world.env.makeDir("gone") + "/photos";
    const QString dest = world.env.makeDir("dest");
    auto task = std::make_shared<CloudTask>(uuid(), source, dest, 0, 0, QStringList{}, Stats{});
    bool ended = false;
    world.controller->addAndRunCloudTask(task, [&] { ended = true; });
    ASSERT_TRUE(spinUntil([&] { return ended; }, 60000));
    Stats flying = statsOf(10, 100);
    flying.transferring = {Transferring{"", "big/one.bin", 4096, "", 10}};
    transfer("photos:/a", "/tmp/a", 1, flying);
    TransferTaskPage* transfers = page->transfers();
    TaskCardList* list = transfers->list();
    auto* model = transfers->model();
    ASSERT_EQ(model->rowCount(), 2);
    ASSERT_EQ(model->stateAt(1), CardState::Failed);

    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->role(), QAccessible::List);
    ASSERT_EQ(view->childCount(), 2);
    // The button of card row named name, found as a screen reader walks the tree.
    auto button = [&](int row, const QString& name) -> QAccessibleInterface* {
        QAccessibleInterface* card = view->child(row);
        if (!card || card->role() != QAccessible::ListItem)
            return nullptr;
        for (int i = 0; i < card->childCount(); ++i) {
            QAccessibleInterface* b = card->child(i);
            if (b && b->role() == QAccessible::Button && b->text(QAccessible::Name) == name) {
                EXPECT_EQ(b->parent(), card);
                EXPECT_EQ(card->indexOfChild(b), i);
                return b;
            }
        }
        return nullptr;
    };
    auto names = [&](int row) {
        QStringList out;
        QAccessibleInterface* card = view->child(row);
        for (int i = 0; card && i < card->childCount(); ++i)
            out << card->child(i)->text(QAccessible::Name);
        return out;
    };
    const QString failed = model->card(1).spokenTitle();
    const QString running = model->card(0).spokenTitle();
    EXPECT_EQ(view->child(1)->text(QAccessible::Name), model->describe(1));
    EXPECT_EQ(names(1),
              (QStringList{"Details: " + failed, "Retry: " + failed, "Delete: " + failed}));
    EXPECT_EQ(names(0), (QStringList{"Cancel: " + running, "Show files in flight: " + running}));
    EXPECT_EQ(a11y::rowName(list, 1), model->describe(1)) << "the rows keep their names";

    // Retry, once the source is there: the copy runs again and brings the file.
    QDir().mkpath(source);
    TestEnv::writeFile(source + "/one.txt", "one");
    int ends = 0;
    QObject::connect(world.controller.get(), &GlobalStateController::transferEnded, page.get(),
                     [&] { ++ends; });
    QAccessibleInterface* retry = button(1, "Retry: " + failed);
    ASSERT_TRUE(retry);
    ASSERT_TRUE(retry->actionInterface());
    EXPECT_EQ(retry->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
    EXPECT_TRUE(list->viewport()->rect().intersects(
        QRect(list->viewport()->mapFromGlobal(retry->rect().topLeft()), retry->rect().size())));
    retry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(spinUntil([&] { return ends == 1; }, 60000));
    EXPECT_EQ(model->stateAt(1), CardState::Finished) << task->lastError.toStdString();
    EXPECT_TRUE(QFile::exists(dest + "/one.txt"));

    // The chevron opens the running transfer's files, and its name follows.
    QAccessibleInterface* expand = button(0, "Show files in flight: " + running);
    ASSERT_TRUE(expand);
    expand->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(transfers->expandedIndex.value(), 0);
    EXPECT_TRUE(button(0, "Hide files in flight: " + running));

    // Delete takes the card away, and the tree follows.
    QAccessibleInterface* remove = button(1, "Delete: " + model->card(1).spokenTitle());
    ASSERT_TRUE(remove);
    remove->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(view->childCount(), 1);
    EXPECT_EQ(names(0), (QStringList{"Cancel: " + running, "Hide files in flight: " + running}));
}

// A right click on a card opens the menu the Menu key opens, for the card
// under the pointer, and its entries act on that card.
TEST_F(TaskPagesTest, RightClickOpensTheCardsMenu) {
    auto older = transfer("photos:/a", "/tmp/a", 2, Stats{}, 0);
    auto newer = transfer("photos:/b", "/tmp/b", 2, Stats{}, 0);
    TaskCardList* list = page->transfers()->list();
    auto* model = page->transfers()->model();
    ASSERT_EQ(model->rowCount(), 2);
    ASSERT_EQ(model->taskAt(1), older);
    const QStringList entries = list->menuEntries(row(list, 1));
    ASSERT_TRUE(entries.contains("Delete"));
    EXPECT_EQ(
        a11y::rightClickMenu(list->viewport(), list->visualRect(row(list, 1)).center(), "Delete"),
        entries);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->taskAt(0), newer) << "the card under the pointer went";
}

// Each tab lists the newest task first after a restart too, whatever order
// the store's keys fall in. A record from before creation times still reads
// and comes last; a backup or restore of that age is placed by its
// create_time text when that reads as a time.
TEST_F(TaskPagesTest, NewestFirstAfterARestart) {
    // Keys in the opposite order of creation, so that key order would be wrong.
    auto key = [](char c) { return QString(36, QLatin1Char(c)); };
    const int64_t t0 = QDateTime(QDate(2024, 3, 5), QTime(9, 0)).toMSecsSinceEpoch();
    auto putTransfer = [&](const QString& k, std::optional<int64_t> created) {
        CloudTask t(k, "photos:/" + k.left(1), "/tmp/x", 2, 0, {}, Stats{});
        t.times.createdAt = created;
        t.exitCode = 0;
        ASSERT_TRUE(world.controller->taskBox->put(k, t.toJson()));
    };
    putTransfer(key('0'), std::nullopt); // written before creation times
    putTransfer(key('1'), t0 + 2000);
    putTransfer(key('2'), t0 + 1000);
    putTransfer(key('3'), t0);
    Repository repo = testRepository("/srv/repo", "pw");
    auto putBackup = [&](const QString& k, std::optional<int64_t> created, QString createTime) {
        CloudBackup b(k, createTime, {"/a"}, "", repo, ResticProgress{}, 2);
        b.times.createdAt = created;
        ASSERT_TRUE(world.controller->backupBox->put(k, b.toJson()));
    };
    putBackup(key('0'), std::nullopt, "not a time");
    putBackup(key('1'), t0 + 1000, "2024-03-05 09:00");
    putBackup(key('2'), std::nullopt, "2024-03-04 09:00"); // older, by its text
    putBackup(key('3'), t0 + 2000, "2024-03-05 09:00");
    auto putRestore = [&](const QString& k, std::optional<int64_t> created) {
        CloudRetore r("", {"/a"}, "", "/tmp/r", k, "a1b2c3d4", ResticProgress{}, 2);
        r.times.createdAt = created;
        ASSERT_TRUE(world.controller->restoreBox->put(k, r.toJson()));
    };
    putRestore(key('0'), std::nullopt);
    putRestore(key('1'), t0 + 1000);
    putRestore(key('2'), t0);

    world.restart();
    page = std::make_unique<TaskListPage>(world.services.tasks);
    page->show();
    auto order = [](auto* model) {
        QStringList keys;
        for (int r = 0; r < model->rowCount(); ++r) {
            const auto t = model->taskAt(r);
            if constexpr (requires { t->uuid; })
                keys << t->uuid.left(1);
            else if constexpr (requires { t->backupId; })
                keys << t->backupId.left(1);
            else
                keys << t->restoreId.left(1);
        }
        return keys;
    };
    EXPECT_EQ(order(page->transfers()->model()), (QStringList{"1", "2", "3", "0"}));
    EXPECT_EQ(order(page->backups()->model()), (QStringList{"3", "1", "2", "0"}));
    EXPECT_EQ(order(page->restores()->model()), (QStringList{"1", "2", "0"}));

    // A new task goes on top of them, and stays there after the next restart.
    const QString source = world.env.makeDir("source");
    TestEnv::writeFile(source + "/a.txt", "a");
    auto fresh = std::make_shared<CloudTask>(key('9'), source, world.env.makeDir("dest"), 0, 0,
                                             QStringList{}, Stats{});
    bool ended = false;
    world.controller->addAndRunCloudTask(fresh, [&] { ended = true; });
    ASSERT_TRUE(spinUntil([&] { return ended; }, 60000));
    EXPECT_EQ(order(page->transfers()->model()), (QStringList{"9", "1", "2", "3", "0"}));
    page.reset();
    world.restart();
    page = std::make_unique<TaskListPage>(world.services.tasks);
    EXPECT_EQ(order(page->transfers()->model()), (QStringList{"9", "1", "2", "3", "0"}));
}

// Delete takes the card away at once and offers Undo while the message
// shows. Undo puts the task back at its place and keeps it across a
// restart; a delete left alone is final, also when Kestrune quits first.
TEST_F(TaskPagesTest, DeleteOffersUndoWhileTheMessageShows) {
    const int64_t t0 = QDateTime::currentMSecsSinceEpoch() - 60000;
    QStringList keys;
    for (int i = 0; i < 3; ++i) {
        CloudTask t(uuid(), "photos:/" + QString::number(i), "/tmp/x", 2, 0, {}, Stats{});
        t.times.createdAt = t0 + i;
        t.exitCode = 0;
        ASSERT_TRUE(world.controller->taskBox->put(t.uuid, t.toJson()));
        keys.prepend(t.uuid); // newest first
    }
    world.restart();
    page = std::make_unique<TaskListPage>(world.services.tasks);
    page->resize(1000, 720);
    page->show();
    TaskCardList* list = page->transfers()->list();
    auto* model = page->transfers()->model();
    MessageBar* bar = page->messages();
    // The window finds the page's bar the way it finds every page's.
    EXPECT_EQ(static_cast<Page*>(page.get())->messageBar(), bar);
    auto listed = [&] {
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->taskAt(r)->uuid;
        return out;
    };
    ASSERT_EQ(listed(), keys);

    click(list, 1, CardAction::Delete);
    EXPECT_EQ(listed(), (QStringList{keys[0], keys[2]}));
    EXPECT_FALSE(world.controller->taskBox->contains(keys[1]));
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->title(), "Task deleted");
    EXPECT_EQ(bar->text(), QString("From photos \u203A 1 to /tmp/x/1"));
    QTest::qWait(50);
    saveScreenshot(page.get(), "tasks_deleted_undo");
    QPushButton* undo = nullptr;
    for (auto* b : bar->findChildren<QPushButton*>())
        if (b->accessibleName() == "Undo")
            undo = b;
    ASSERT_TRUE(undo);
    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(listed(), keys) << "back at its place";
    EXPECT_TRUE(world.controller->taskBox->contains(keys[1]));

    // Deleted again and left alone: the message leaves and the task stays gone.
    click(list, 0, CardAction::Delete);
    EXPECT_EQ(bar->title(), "Task deleted");
    bar->dismiss();
    EXPECT_EQ(listed(), (QStringList{keys[1], keys[2]}));
    // Deleted while the Undo is offered, then Kestrune ends: final too.
    list->setFocus();
    list->setCurrentIndex(row(list, 1));
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_TRUE(bar->isVisible());
    page.reset();
    world.restart();
    page = std::make_unique<TaskListPage>(world.services.tasks);
    ASSERT_EQ(page->transfers()->model()->rowCount(), 1);
    EXPECT_EQ(page->transfers()->model()->taskAt(0)->uuid, keys[1])
        << "the undone delete stayed undone";

    // With nothing left the tab says how tasks come to be there.
    page->show();
    page->transfers()->list()->setCurrentIndex(row(page->transfers()->list(), 0));
    click(page->transfers()->list(), 0, CardAction::Delete);
    EXPECT_EQ(page->transfers()->body()->state(), LoadView::State::Empty);
    EXPECT_EQ(page->transfers()->body()->text(),
              "Transfers you start on the Migrate page appear here.");
    EXPECT_EQ(page->restores()->body()->state(), LoadView::State::Empty);
    page->messages()->dismiss();
    page->resize(1400, 900);
    QTest::qWait(50);
    saveScreenshot(page.get(), "tasks_empty");
    page->resize(1024, 768);
    QTest::qWait(50);
    saveScreenshot(page.get(), "tasks_empty_1024");
}

// A restore runs again from the repository it names, with the real restic:
// the restored file comes back after it was removed.
TEST_F(TaskPagesTest, RetryOnARestoreCardRestoresAgain) {
    const QString repoDir = world.env.makeDir("repo");
    ASSERT_TRUE(copyEmptyRepository(repoDir));
    Repository repo = testRepository(repoDir, templatePassword());
    world.controller->repositories.append(repo);
    const QString data = world.env.makeDir("data");
    TestEnv::writeFile(data + "/notes.txt", "notes");
    auto backup = std::make_shared<CloudBackup>(uuid(), timeNow(), QStringList{data}, "", repo,
                                                ResticProgress{}, 0);
    bool ended = false;
    world.controller->addAndRunCloudBackup(backup, [&] { ended = true; });
    ASSERT_TRUE(spinUntil([&] { return ended; }, 120000));
    ASSERT_FALSE(backup->snapshotId.isEmpty()) << backup->lastError.toStdString();

    const QString target = world.env.makeDir("target");
    auto restore = std::make_shared<CloudRetore>(timeNow(), QStringList{data}, "", target, uuid(),
                                                 backup->snapshotId.left(8), ResticProgress{}, 0);
    int ends = 0;
    QObject::connect(world.controller.get(), &GlobalStateController::restoreEnded, page.get(),
                     [&] { ++ends; });
    ASSERT_TRUE(world.services.tasks->startRestore(restore, repo).ok());
    ASSERT_TRUE(spinUntil([&] { return ends == 1; }, 120000));
    const QString restored = target + data + "/notes.txt";
    ASSERT_TRUE(QFile::exists(restored)) << restore->lastError.toStdString();
    ASSERT_TRUE(QFile::remove(restored));

    page->tabs()->setCurrentIndex(2);
    TaskCardList* list = page->restores()->list();
    EXPECT_TRUE(page->restores()->model()->card(0).spokenTitle().startsWith(
        "test \u00B7 snapshot " + backup->snapshotId.left(8)));
    saveScreenshot(page.get(), "tasks_restores_done");
    click(list, 0, CardAction::Retry);
    ASSERT_TRUE(spinUntil([&] { return ends == 2; }, 120000));
    EXPECT_EQ(page->restores()->model()->stateAt(0), CardState::Finished)
        << restore->lastError.toStdString();
    EXPECT_TRUE(QFile::exists(restored));

    // Without its repository in the list it cannot run again, and says so.
    world.controller->repositories.removeWhere([](const Repository&) { return true; });
    click(list, 0, CardAction::Retry);
    EXPECT_EQ(page->messages()->kind(), MessageBar::Kind::Error);
    EXPECT_EQ(page->messages()->text(), "The repository test is no longer in the list.");
}

// A restore of two chosen paths, one of which the snapshot does not hold, with
// the real restic: the card names the one left out, and lists only the one
// restored under its heading.
TEST_F(TaskPagesTest, RestoreThatMissedAChosenPathNamesIt) {
    const QString repoDir = world.env.makeDir("repo");
    ASSERT_TRUE(copyEmptyRepository(repoDir));
    Repository repo = testRepository(repoDir, templatePassword());
    world.controller->repositories.append(repo);
    const QString data = world.env.makeDir("data");
    TestEnv::writeFile(data + "/notes.txt", "notes");
    auto backup = std::make_shared<CloudBackup>(uuid(), timeNow(), QStringList{data}, "", repo,
                                                ResticProgress{}, 0);
    bool ended = false;
    world.controller->addAndRunCloudBackup(backup, [&] { ended = true; });
    ASSERT_TRUE(spinUntil([&] { return ended; }, 120000));
    ASSERT_FALSE(backup->snapshotId.isEmpty()) << backup->lastError.toStdString();

    const QString kept = data + "/notes.txt";
    const QString nowhere = data + "/never there.txt";
    const QString target = world.env.makeDir("target");
    auto restore =
        std::make_shared<CloudRetore>(timeNow(), QStringList{kept, nowhere}, "", target, uuid(),
                                      backup->snapshotId.left(8), ResticProgress{}, 0);
    restore->includes = {kept, nowhere};
    int ends = 0;
    QObject::connect(world.controller.get(), &GlobalStateController::restoreEnded, page.get(),
                     [&] { ++ends; });
    ASSERT_TRUE(world.services.tasks->startRestore(restore, repo).ok());
    ASSERT_TRUE(spinUntil([&] { return ends == 1; }, 120000));
    ASSERT_TRUE(QFile::exists(target + kept)) << restore->lastError.toStdString();

    page->tabs()->setCurrentIndex(2);
    auto* model = page->restores()->model();
    ASSERT_EQ(model->stateAt(0), CardState::FinishedWithWarnings)
        << restore->lastError.toStdString();
    const CardText card = model->card(0);
    EXPECT_TRUE(card.note.endsWith(" finished, but did not restore " + nowhere + "."))
        << card.note.toStdString();
    EXPECT_EQ(card.files, QStringList{kept});
    EXPECT_TRUE(model->describe(0).contains(nowhere + ". Restore"))
        << model->describe(0).toStdString();
    EXPECT_EQ(restoredFiles(*CloudRetore::fromJson(restore->toJson())), QStringList{kept});
    saveScreenshot(page.get(), "tasks_restore_warnings");
}

// Cancel on a running card stops the real rclone; the card then says so.
TEST_F(TaskPagesTest, CancelOnTheCardStopsTheTransfer) {
    const QString served = world.env.makeDir("served");
    TestEnv::writeFile(served + "/a.txt", "a");
    RcloneServer server("webdav", served, "ann", "pw");
    ASSERT_TRUE(server.isReady()) << server.log().toStdString();
    // key=value: an obscured password may begin with "-", which rclone would
    // take for a flag.
    rcloneOk({"config", "create", "dav", "webdav",
              QString("url=http://127.0.0.1:%1/").arg(server.port()), "user=ann",
              "pass=" + rcloneOk({"obscure", "pw"}).trimmed()});
    server.pause(); // rclone waits on it for as long as it is paused
    auto task = std::make_shared<CloudTask>(uuid(), "dav:/", world.env.makeDir("dest"), 0, 0,
                                            QStringList{}, Stats{});
    bool ended = false;
    world.controller->addAndRunCloudTask(task, [&] { ended = true; });
    ASSERT_TRUE(spinUntil([] { return !ToolRun::livingProcessIds().isEmpty(); }, 10000));
    TaskCardList* list = page->transfers()->list();
    EXPECT_EQ(page->transfers()->model()->stateAt(0), CardState::Running);
    click(list, 0, CardAction::Cancel);
    ASSERT_TRUE(spinUntil([&] { return ended; }, 30000));
    server.resume();
    EXPECT_EQ(page->transfers()->model()->stateAt(0), CardState::Cancelled)
        << task->lastError.toStdString();
    EXPECT_TRUE(ToolRun::livingProcessIds().isEmpty());
    EXPECT_EQ(list->menuEntries(row(list, 0)), (QStringList{"Retry", "Delete"}));
    saveScreenshot(page.get(), "tasks_transfer_cancelled");
}

// Cancel on a running backup card stops restic half-way; the repository
// still lists.
TEST_F(TaskPagesTest, CancelOnTheCardStopsTheBackup) {
    const QString repoDir = world.env.makeDir("repo");
    const QString password = templatePassword();
    ASSERT_TRUE(copyEmptyRepository(repoDir));
    Repository repo = testRepository(repoDir, password);
    const QString data = world.env.makeDir("data");
    writeRandomFiles(data, 48);
    auto backup = std::make_shared<CloudBackup>(uuid(), "2024-03-05 09:07", QStringList{data}, "",
                                                repo, ResticProgress{}, 0);
    bool ended = false;
    ToolHold hold(backup->rxStats.notifier(), [&] { return backup->stats.percentDone > 0; });
    world.controller->addAndRunCloudBackup(backup, [&] { ended = true; });
    page->tabs()->setCurrentIndex(1);
    TaskCardList* list = page->backups()->list();
    ASSERT_TRUE(spinUntil([&] { return hold.held() || ended; }, 60000));
    ASSERT_FALSE(ended) << "the backup finished before it could be stopped";
    saveScreenshot(page.get(), "tasks_backup_running");
    click(list, 0, CardAction::Cancel);
    hold.release();
    ASSERT_TRUE(spinUntil([&] { return ended; }, 30000));
    EXPECT_EQ(page->backups()->model()->stateAt(0), CardState::Cancelled)
        << backup->lastError.toStdString();
    EXPECT_TRUE(ToolRun::livingProcessIds().isEmpty());
    EXPECT_EQ(list->menuEntries(row(list, 0)), (QStringList{"Retry", "Delete"}));
    ProcessResult listed;
    ASSERT_TRUE(awaitDone([&](auto done) {
        KestruneCore::listRepo(
            repo, nullptr, [](const QString&) {}, [](const QString&) {},
            [&, done](const ProcessResult& r) {
                listed = r;
                done();
            });
    }));
    EXPECT_EQ(listed.exitCode, 0) << listed.stderrText.toStdString();
}

// Picked folders, one deleted before the run, and a file restic cannot read,
// with the real restic (exit 3): the card wears the warning mark and names
// what was left out, which is not listed among what was backed up; the error
// text copies, and the desktop is told at once, as of a failure.
TEST_F(TaskPagesTest, BackupThatMissedAFolderFinishesWithWarnings) {
    NotificationSink sink;
    ASSERT_TRUE(sink.registered());
    new TaskNotifications(world.services.tasks.get(), page.get());
    const QString repoDir = world.env.makeDir("repo");
    const QString password = templatePassword();
    ASSERT_TRUE(copyEmptyRepository(repoDir));
    Repository repo = testRepository(repoDir, password);
    const QString kept = world.env.makeDir("Documents");
    TestEnv::writeFile(kept + "/notes.txt", "notes");
    const QString gone = world.env.makeDir("Pictures");
    // Unreadable for root too: this process's memory file reads with EIO.
    const QString unreadable = QStringLiteral("/proc/%1/mem").arg(::getpid());
    auto backup = std::make_shared<CloudBackup>(uuid(), "2024-03-05 09:07",
                                                QStringList{kept, gone, unreadable}, "", repo,
                                                ResticProgress{}, 0);
    ASSERT_TRUE(QDir(gone).removeRecursively());
    bool ended = false;
    world.controller->addAndRunCloudBackup(backup, [&] { ended = true; });
    ASSERT_TRUE(spinUntil([&] { return ended; }, 120000));
    page->tabs()->setCurrentIndex(1);
    TaskCardList* list = page->backups()->list();
    auto* model = page->backups()->model();
    EXPECT_EQ(backup->exitCode, 3) << backup->lastError.toStdString();
    EXPECT_EQ(model->stateAt(0), CardState::FinishedWithWarnings)
        << backup->lastError.toStdString();
    const QString words = model->describe(0);
    const QString sentence =
        "The backup into test finished, but did not back up " + gone + "; " + unreadable + ".";
    EXPECT_EQ(model->card(0).note, sentence);
    EXPECT_TRUE(words.contains(sentence + " Backup")) << words.toStdString();
    EXPECT_FALSE(words.contains("..")) << words.toStdString();
    // Only what restic did back up is listed under the heading.
    EXPECT_EQ(model->card(0).files, QStringList{kept});
    EXPECT_TRUE(words.endsWith("Backup Files: " + kept)) << words.toStdString();
    EXPECT_TRUE(model->card(0).details.contains("Not backed up: " + gone + " does not exist"))
        << model->card(0).details.toStdString();
    EXPECT_EQ(list->menuEntries(row(list, 0)),
              (QStringList{"Details", "Retry", "Delete", "Copy details"}));
    EXPECT_TRUE(model->data(row(list, 0), Qt::ToolTipRole).toString().endsWith(backup->lastError));
    // The card is titled by the repository and the snapshot the run made.
    ASSERT_FALSE(backup->snapshotId.isEmpty());
    EXPECT_TRUE(model->card(0).spokenTitle().startsWith("test \u00B7 snapshot " +
                                                        backup->snapshotId.left(8) + " \u00B7 "))
        << model->card(0).spokenTitle().toStdString();
    EXPECT_FALSE(words.contains(backup->backupId));
    saveScreenshot(page.get(), "tasks_backup_warnings");
    // The stored record says the same after a restart.
    const auto stored = CloudBackup::fromJson(backup->toJson());
    EXPECT_EQ(stored->skipped, (QStringList{gone, unreadable}));
    EXPECT_EQ(backedUpFiles(*stored), QStringList{kept});

    ASSERT_TRUE(sink.waitFor(1, 10000));
    EXPECT_EQ(sink.received().at(0).summary, "Backup finished with warnings");
    EXPECT_EQ(sink.received().at(0).body, sentence);
    EXPECT_EQ(sink.received().at(0).urgency.toUInt(), 2u);
}

// More left out than a card names: the first three, then how many more.
TEST(BackupCardText, ManySkippedPathsEndInHowManyMore) {
    EXPECT_EQ(skippedText({}, 0), "");
    EXPECT_EQ(skippedText({"/a"}, 1), "/a");
    EXPECT_EQ(skippedText({"/a", "/b", "/c"}, 3), "/a; /b; /c");
    EXPECT_EQ(skippedText({"/a", "/b", "/c", "/d"}, 4), "/a; /b; /c and 1 more");
    // restic named 40, the record kept the first ten.
    EXPECT_EQ(skippedText({"/a", "/b", "/c", "/d", "/e", "/f", "/g", "/h", "/i", "/j"}, 40),
              "/a; /b; /c and 37 more");
}

// The real restic, refused by a wrong password: the card says what failed
// and why in words; Details, reached from the keyboard, holds restic's own
// words, selectable, without time stamps, in a dialog whose controls are named.
TEST_F(TaskPagesTest, FailedBackupSaysWhyAndShowsResticsWords) {
    const QString repoDir = world.env.makeDir("repo");
    ASSERT_TRUE(copyEmptyRepository(repoDir));
    Repository repo = testRepository(repoDir, "not the password");
    const QString data = world.env.makeDir("data");
    TestEnv::writeFile(data + "/notes.txt", "notes");
    auto backup = std::make_shared<CloudBackup>(uuid(), timeNow(), QStringList{data}, "", repo,
                                                ResticProgress{}, 0);
    bool ended = false;
    world.controller->addAndRunCloudBackup(backup, [&] { ended = true; });
    ASSERT_TRUE(spinUntil([&] { return ended; }, 120000));
    page->tabs()->setCurrentIndex(1);
    TaskCardList* list = page->backups()->list();
    auto* model = page->backups()->model();
    ASSERT_EQ(model->stateAt(0), CardState::Failed) << backup->lastError.toStdString();
    const QString words = model->describe(0);
    EXPECT_TRUE(words.contains("The backup into test failed. The password is wrong."))
        << words.toStdString() << "\n"
        << backup->lastError.toStdString();
    EXPECT_FALSE(words.contains(backup->lastError));
    saveAtBothSizes("tasks_backup_failed");

    list->setFocus();
    list->setCurrentIndex(row(list, 0));
    QTest::keyClick(list, Qt::Key_Return);
    QDialog* dialog = list->detailsDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto* lines = a11y::findByName<QPlainTextEdit>(dialog, "What the tool said");
    ASSERT_TRUE(lines);
    const QString details = lines->toPlainText();
    EXPECT_TRUE(details.contains("wrong password")) << details.toStdString();
    EXPECT_FALSE(details.contains(QRegularExpression(R"(\d{4}/\d\d/\d\d \d\d:\d\d)")));
    EXPECT_FALSE(details.contains("message_type")) << "restic's words, not its JSON";
    EXPECT_TRUE(lines->isReadOnly());
    EXPECT_TRUE(lines->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_TRUE(a11y::unnamedControls(dialog).isEmpty())
        << a11y::unnamedControls(dialog).join("; ").toStdString();
    saveScreenshot(dialog, "tasks_backup_failed_details");
    auto* copy = a11y::findByName<QPushButton>(dialog, "Copy what the tool said");
    ASSERT_TRUE(copy);
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), details);
    // Escape closes it, as Close does.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil(
        [&] { return !list->detailsDialog() || !list->detailsDialog()->isVisible(); }, 5000));
}

// What the desktop hears of an ending, in the cards' words: a failure at
// once, why when the tool's words are known; a success only while the user
// is not looking at the window.
TEST_F(TaskPagesTest, EndsAreToldToTheDesktop) {
    NotificationSink sink;
    ASSERT_TRUE(sink.registered());
    // The user is elsewhere: no Kestrune window is active.
    page->hide();
    auto* window = new QWidget;
    std::unique_ptr<QWidget> owner(window);
    ASSERT_TRUE(spinUntil([] { return QApplication::activeWindow() == nullptr; }, 5000));
    new TaskNotifications(world.services.tasks.get(), window);

    const QString missing = world.env.makeDir("gone") + "/missing";
    auto failing = std::make_shared<CloudTask>(uuid(), missing, world.env.makeDir("d1"), 0, 0,
                                               QStringList{}, Stats{});
    world.controller->addAndRunCloudTask(failing);
    ASSERT_TRUE(sink.waitFor(1, 60000));
    EXPECT_EQ(sink.received().at(0).summary, "Transfer failed");
    EXPECT_EQ(sink.received().at(0).body, "The copy from " + missing + " to " + failing->dest +
                                              " failed. The folder was not found.");
    EXPECT_EQ(sink.received().at(0).urgency.toUInt(), 2u);

    const QString source = world.env.makeDir("source");
    TestEnv::writeFile(source + "/a.txt", "a");
    auto fine = std::make_shared<CloudTask>(uuid(), source, world.env.makeDir("d2"), 0, 0,
                                            QStringList{}, Stats{});
    world.controller->addAndRunCloudTask(fine);
    ASSERT_TRUE(sink.waitFor(2, 60000));
    EXPECT_EQ(sink.received().at(1).summary, "Transfer finished");
    EXPECT_EQ(sink.received().at(1).body,
              "The copy from " + source + " to " + fine->dest + " finished.");
    EXPECT_EQ(sink.received().at(1).urgency.toUInt(), 1u);

    // The other kinds' notes, and none for a run cut short by Kestrune's end.
    Repository repo = testRepository("rclone:box:/vault", "pw");
    repo.name = "Vault";
    CloudBackup backup(uuid(), "2024-03-05 09:07", {"/a"}, "", repo, ResticProgress{}, 2);
    backup.exitCode = 1;
    backup.lastError = "Fatal: repository is already locked";
    const auto b = noteFor(backup);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->title, "Backup failed");
    EXPECT_EQ(b->body, "The backup into Vault failed. The repository is in use by another run of "
                       "restic.");
    CloudRetore restore("2024-03-05 09:07", {"/a"}, "", "/tmp/out", uuid(), "a1b2c3d4",
                        ResticProgress{}, 2);
    restore.exitCode = kCancelledExitCode;
    EXPECT_EQ(noteFor(restore)->title, "Restore cancelled");
    EXPECT_EQ(noteFor(restore)->body,
              "The restore of snapshot a1b2c3d4 into /tmp/out was cancelled.");
    restore.exitCode = kInterruptedExitCode;
    restore.lastError = kInterruptedError;
    EXPECT_FALSE(noteFor(restore));
}

} // namespace

// Retry of a finished sync asks as its first run did, and deletes nothing
// until a person goes ahead; the card says how many files the run kept
// aside and where.
TEST_F(TaskPagesTest, RetryOfASyncAsksFirstAndTheCardSaysWhatWasKeptAside) {
    const QString from = world.env.makeDir("from");
    const QString to = world.env.makeDir("to");
    TestEnv::writeFile(from + "/a.txt", "the new, longer text");
    TestEnv::writeFile(to + "/a.txt", "old text");
    TestEnv::writeFile(to + "/gone.txt", "only in the target");
    auto task = std::make_shared<CloudTask>(uuid(), from, to, 0, 2, QStringList{}, Stats{});
    task->guards.keepAside = true;
    int ends = 0;
    QObject::connect(world.controller.get(), &GlobalStateController::transferEnded, page.get(),
                     [&] { ++ends; });
    ASSERT_TRUE(world.controller->addAndRunCloudTask(task));
    ASSERT_TRUE(spinUntil([&] { return ends == 1; }, 60000));
    auto* model = page->transfers()->model();
    ASSERT_EQ(model->stateAt(0), CardState::Finished) << task->lastError.toStdString();
    const QString first = task->guards.keptAsideIn;
    EXPECT_EQ(TestEnv::readFile(first + "/a.txt"), "old text");
    EXPECT_EQ(TestEnv::readFile(first + "/gone.txt"), "only in the target");
    const QString kept = "Kept aside: 2 files deleted or overwritten, in " + displayLocation(first);
    EXPECT_EQ(model->card(0).where, kept);
    EXPECT_TRUE(model->describe(0).contains(kept)) << model->describe(0).toStdString();
    saveScreenshot(page.get(), "tasks_transfer_kept_aside");

    // A file added to the target since; Retry asks, Cancel first.
    TestEnv::writeFile(to + "/added.txt", "added since");
    TaskCardList* list = page->transfers()->list();
    auto question = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w);
                d && d->isVisible() && d->objectName() == "transferConfirmation")
                return d;
        return static_cast<QDialog*>(nullptr);
    };
    click(list, 0, CardAction::Retry);
    QDialog* asked = question();
    ASSERT_TRUE(asked);
    EXPECT_FALSE(isRunning(task->rxStatus.value()));
    // The keyboard starts on Cancel, as on the first run.
    EXPECT_EQ(asked->focusWidget(), a11y::findByName<QPushButton>(asked, "Cancel"));
    EXPECT_TRUE(a11y::findByName<QPushButton>(asked, "Preview"));
    QTest::mouseClick(a11y::findByName<QPushButton>(asked, "Cancel"), Qt::LeftButton);
    EXPECT_FALSE(question());
    EXPECT_FALSE(isRunning(task->rxStatus.value()));
    EXPECT_TRUE(QFile::exists(to + "/added.txt"));

    // The keyboard's Ctrl+R asks too; going ahead syncs, and keeps the
    // deleted file aside in a folder of this run.
    list->setCurrentIndex(row(list, 0));
    QTest::keyClick(list, Qt::Key_R, Qt::ControlModifier);
    asked = question();
    ASSERT_TRUE(asked);
    QTest::mouseClick(a11y::findByName<QPushButton>(asked, "Sync now"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return ends == 2; }, 60000));
    EXPECT_FALSE(QFile::exists(to + "/added.txt"));
    EXPECT_NE(task->guards.keptAsideIn, first);
    EXPECT_EQ(TestEnv::readFile(task->guards.keptAsideIn + "/added.txt"), "added since");
    EXPECT_EQ(model->card(0).where, "Kept aside: 1 file deleted or overwritten, in " +
                                        displayLocation(task->guards.keptAsideIn));
}
