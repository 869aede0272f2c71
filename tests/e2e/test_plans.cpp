// Plans run as the system's timer runs them: `kestrune --run-plan <id>` with
// no display, against real repositories, alone or while a window holds the
// store.

#include "await.h"
#include "plan_world.h"
#include "program_run.h"
#include "restic_repo.h"
#include "store_world.h"
#include "system/plan_timers.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The program with the test's HOME: a window offscreen, or a plan run with
// no display at all.
struct Kestrune : ProgramRun {
    Kestrune(const QString& home, const QStringList& args, bool window)
        : ProgramRun(KESTRUNE_EXECUTABLE, home, args, window ? Display::Offscreen : Display::None) {
    }
};

using PlanWorld = BackupPlanWorld;

// The bytes of every file below dir.
qint64 bytesBelow(const QString& dir) {
    qint64 total = 0;
    for (const QByteArray& bytes : TestEnv::filesBelow(dir))
        total += bytes.size();
    return total;
}

} // namespace

TEST(PlanRuns, HeadlessBackupMakesItsSnapshotRecordsItAndAppliesTheRetentionRules) {
    PlanWorld w;
    // Three older snapshots of the same folder; the rules keep two.
    for (int i = 0; i < 3; ++i)
        resticOk(w.repo, {"backup", "-q", w.data});
    RepositoryHealth health;
    health.repoUid = w.repo.uid;
    RetentionRules rules;
    rules.keepLast = 2;
    health.retention = rules;
    ASSERT_TRUE(w.store->controller->saveHealth(health));
    w.plan.applyRetention = true;
    ASSERT_EQ(w.store->controller->savePlan(w.plan).error(), "");
    w.release();

    Kestrune run(w.home(), {"--run-plan", w.plan.id}, false);
    EXPECT_EQ(run.finish(120000), 0) << run.output.toStdString();

    w.reopen();
    const std::optional<Plan> plan = w.stored();
    ASSERT_TRUE(plan && plan->lastRun);
    EXPECT_EQ(plan->lastRun->outcome, TaskOutcome::Succeeded)
        << plan->lastRun->message.toStdString();
    EXPECT_TRUE(plan->lastRun->scheduled);
    EXPECT_GT(plan->lastRun->endedAt, 0);
    EXPECT_TRUE(plan->lastRun->message.contains("2 old snapshots removed"))
        << plan->lastRun->message.toStdString();
    // The task is in the store with its outcome, and its snapshot is in the
    // repository, which now holds what the rules keep.
    const auto backups = w.store->controller->backups.items();
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(backups.first()->backupId, plan->lastRun->taskId);
    EXPECT_EQ(backups.first()->outcome(), TaskOutcome::Succeeded);
    const QStringList ids = w.snapshotIds();
    EXPECT_EQ(ids.size(), 2);
    EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [&](const QString& id) {
        return id.startsWith(backups.first()->snapshotId.left(8));
    }));
    EXPECT_EQ(w.store->controller->maintenance.size(), 1);
}

TEST(PlanRuns, AnOpenWindowTakesThePlanAndRunsItOnItsTaskPage) {
    PlanWorld w;
    w.release();
    Kestrune window(w.home(), {}, true);
    ASSERT_TRUE(window.waitForText("config dump")) << window.output.toStdString();

    Kestrune run(w.home(), {"--run-plan", w.plan.id}, false);
    EXPECT_EQ(run.finish(120000), 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("runs in the open Kestrune window"))
        << run.output.toStdString();
    window.terminate();
    EXPECT_TRUE(window.output.contains("handed over")) << window.output.toStdString();
    w.reopen();
    const std::optional<Plan> plan = w.stored();
    ASSERT_TRUE(plan && plan->lastRun);
    EXPECT_EQ(plan->lastRun->outcome, TaskOutcome::Succeeded);
    ASSERT_EQ(w.store->controller->backups.size(), 1);
    EXPECT_EQ(w.store->controller->backups.at(0)->outcome(), TaskOutcome::Succeeded);
    EXPECT_EQ(w.snapshotIds().size(), 1);
}

// The system's timer of a plan was removed while the program was closed
// (by hand, or by a cleaner): the window's start-up makes it again, with the
// plan's schedule and this program's path.
TEST(PlanRuns, AMissingTimerIsMadeAgainWhenTheWindowStarts) {
    PlanWorld w;
    const QString dir = systemd_units::userUnitDirectory();
    const QString timer = dir + "/" + systemd_units::timerName(w.plan.id);
    const QString service = dir + "/" + systemd_units::serviceName(w.plan.id);
    QFile::remove(timer);
    QFile::remove(service);
    ASSERT_FALSE(QFile::exists(timer));
    w.release();

    Kestrune window(w.home(), {}, true);
    ASSERT_TRUE(window.waitForText("window shown")) << window.output.toStdString();
    EXPECT_TRUE(spinUntil([&] { return QFile::exists(timer) && QFile::exists(service); }, 30000))
        << window.output.toStdString();
    EXPECT_TRUE(TestEnv::readFile(timer).contains("OnCalendar=*-*-* 03:00:00"))
        << TestEnv::readFile(timer).toStdString();
    EXPECT_TRUE(TestEnv::readFile(service).contains("--run-plan \"" + w.plan.id.toUtf8() + "\""))
        << TestEnv::readFile(service).toStdString();
    EXPECT_EQ(window.process.state(), QProcess::Running) << window.output.toStdString();
    window.terminate();
}

TEST(PlanRuns, AWindowOpenedDuringAHeadlessRunWaitsForItThenOpens) {
    // The repository sits behind an rclone alias slowed to a crawl, so the
    // run is still going when the window starts: a MiB that does not
    // compress takes some 3 s at 300 KiB/s.
    PlanWorld w;
    rcloneOk({"config", "create", "slow", "alias", "remote=" + w.repoDir});
    {
        Repository slow = w.repo;
        slow.path = "rclone:slow:";
        ASSERT_TRUE(w.store->controller->registoryBox->put(slow.uid, slow.toJson()));
    }
    TestEnv::writeFile(w.data + "/big.bin", randomBytes(1 << 20));
    w.release();

    qputenv("RCLONE_BWLIMIT", "300k");
    Kestrune run(w.home(), {"--run-plan", w.plan.id}, false);
    qunsetenv("RCLONE_BWLIMIT");
    ASSERT_TRUE(run.waitForText("Backing up")) << run.output.toStdString();
    Kestrune window(w.home(), {}, true);
    EXPECT_TRUE(window.waitForText("Waiting for the plan \u201CNotes nightly\u201D"))
        << window.output.toStdString();
    EXPECT_EQ(run.finish(120000), 0) << run.output.toStdString();
    // The whole MiB went through the slowed remote: its data did not shrink.
    EXPECT_GE(bytesBelow(w.repoDir + "/data"), 1 << 20);
    // Then the window takes the store and opens as usual.
    EXPECT_TRUE(window.waitForText("config dump")) << window.output.toStdString();
    EXPECT_EQ(window.process.state(), QProcess::Running);
    window.terminate();
}

// The timer starts a plan that the open window already runs (handed over a
// moment before): the second is refused in words as not run, and the first
// goes on to its end, its outcome the plan's.
TEST(PlanRuns, ASecondStartOfAPlanTheWindowRunsIsNotRunAndTheFirstStands) {
    PlanWorld w;
    rcloneOk({"config", "create", "slow", "alias", "remote=" + w.repoDir});
    Repository slow = w.repo;
    slow.path = "rclone:slow:";
    ASSERT_TRUE(w.store->controller->registoryBox->put(slow.uid, slow.toJson()));
    // Some 3 s through the slowed remote: the window still runs it when the
    // second start comes.
    TestEnv::writeFile(w.data + "/big.bin", randomBytes(1 << 20));
    w.release();

    qputenv("RCLONE_BWLIMIT", "300k");
    Kestrune window(w.home(), {}, true);
    qunsetenv("RCLONE_BWLIMIT");
    ASSERT_TRUE(window.waitForText("config dump")) << window.output.toStdString();
    Kestrune first(w.home(), {"--run-plan", w.plan.id}, false);
    ASSERT_TRUE(first.waitForText("runs in the open Kestrune window"))
        << first.output.toStdString();
    ASSERT_TRUE(window.waitForText("handed over")) << window.output.toStdString();

    Kestrune second(w.home(), {"--run-plan", w.plan.id}, false);
    EXPECT_EQ(second.finish(60000), 3) << second.output.toStdString();
    EXPECT_TRUE(second.output.contains("is running already")) << second.output.toStdString();
    window.output += QString::fromUtf8(window.process.readAll());
    EXPECT_FALSE(window.output.contains("Plan " + w.plan.id + " ended"))
        << "the first run ended before the second start came";
    EXPECT_EQ(first.finish(120000), 0) << first.output.toStdString();
    window.terminate();

    w.reopen();
    const std::optional<Plan> plan = w.stored();
    ASSERT_TRUE(plan && plan->lastRun);
    EXPECT_EQ(plan->lastRun->outcome, TaskOutcome::Succeeded)
        << plan->lastRun->message.toStdString();
    EXPECT_EQ(w.store->controller->backups.size(), 1);
    EXPECT_EQ(w.snapshotIds().size(), 1);
}

TEST(PlanRuns, AHeadlessRunEndedMidwayIsRecordedCutShort) {
    PlanWorld w;
    rcloneOk({"config", "create", "slow", "alias", "remote=" + w.repoDir});
    Repository slow = w.repo;
    slow.path = "rclone:slow:";
    ASSERT_TRUE(w.store->controller->registoryBox->put(slow.uid, slow.toJson()));
    TestEnv::writeFile(w.data + "/big.bin", randomBytes(1 << 19));
    w.release();

    qputenv("RCLONE_BWLIMIT", "100k");
    Kestrune run(w.home(), {"--run-plan", w.plan.id}, false);
    qunsetenv("RCLONE_BWLIMIT");
    ASSERT_TRUE(run.waitForText("Backing up")) << run.output.toStdString();
    QTest::qWait(500);
    // What systemd does to stop a service.
    EXPECT_EQ(run.terminate(), 5) << run.output.toStdString();

    w.reopen();
    const Plan plan = *w.stored();
    EXPECT_EQ(plan.lastRun->outcome, TaskOutcome::Interrupted);
    EXPECT_FALSE(plan.failureSeen);
    ASSERT_EQ(w.store->controller->backups.size(), 1);
    EXPECT_EQ(w.store->controller->backups.at(0)->outcome(), TaskOutcome::Interrupted);
}

TEST(PlanRuns, AStaleLockIsClearedAndTheRunSucceedsALivingLockNamesItsHolder) {
    PlanWorld w;
    {
        // A restic killed outright leaves its exclusive lock behind, which
        // every backup after it runs into.
        ResticLockHolder dead(w.repo, ResticLockHolder::Kind::Exclusive);
        ASSERT_NE(dead.pid(), 0);
        dead.kill();
    }
    ASSERT_FALSE(QDir(w.repoDir + "/locks").isEmpty());
    w.release();
    {
        Kestrune run(w.home(), {"--run-plan", w.plan.id}, false);
        EXPECT_EQ(run.finish(120000), 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("stale lock")) << run.output.toStdString();
    }
    w.reopen();
    EXPECT_EQ(w.stored()->lastRun->outcome, TaskOutcome::Succeeded);
    EXPECT_EQ(w.snapshotIds().size(), 1);

    ResticLockHolder living(w.repo, ResticLockHolder::Kind::Exclusive);
    ASSERT_NE(living.pid(), 0);
    w.release();
    Kestrune run(w.home(), {"--run-plan", w.plan.id}, false);
    EXPECT_EQ(run.finish(120000), 1) << run.output.toStdString();
    w.reopen();
    const PlanRun last = *w.stored()->lastRun;
    EXPECT_EQ(last.outcome, TaskOutcome::Failed);
    EXPECT_TRUE(last.message.contains(QStringLiteral("process %1").arg(living.pid())))
        << last.message.toStdString();
    EXPECT_TRUE(last.message.contains("Locked by")) << last.message.toStdString();
    EXPECT_FALSE(w.stored()->failureSeen);
}

TEST(PlanRuns, WhatStopsARunIsSaidAndTheExitStatusTellsIt) {
    PlanWorld w;
    Plan paused = w.plan;
    paused.id = uuid();
    paused.paused = true;
    ASSERT_EQ(w.store->controller->savePlan(paused).error(), "");
    w.release();
    const struct {
        QStringList args;
        int status;
        const char* says;
    } cases[] = {
        {{"--run-plan", paused.id}, 3, "paused"},
        {{"--run-plan", uuid()}, 2, "no plan with the id"},
        {{"--run-plan"}, 2, "needs the id"},
    };
    for (const auto& c : cases) {
        Kestrune run(w.home(), c.args, false);
        EXPECT_EQ(run.finish(120000), c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.output.contains(c.says)) << run.output.toStdString();
    }
    // Nothing ran.
    w.reopen();
    EXPECT_TRUE(w.store->controller->backups.isEmpty());
    EXPECT_FALSE(w.stored()->lastRun);
}

namespace {

// A sync plan from a folder into a folder that holds files, in a store
// where the program looks for it under this HOME.
struct SyncWorld {
    std::optional<StoreWorld> store{std::in_place};
    QString source;
    QString target;
    Plan plan;

    SyncWorld() {
        store->storeDir = store->env.home() + "/Documents/Kestrune";
        QDir().mkpath(store->storeDir);
        store->restart();
        source = store->env.makeDir("usb");
        target = store->env.makeDir("mirror");
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            TestEnv::writeFile(target + "/" + name, name);
        plan.id = uuid();
        plan.name = "USB mirror";
        plan.kind = Plan::Kind::Transfer;
        plan.source = source;
        plan.target = target;
        plan.transferType = 2;
        plan.schedule.kind = PlanSchedule::Kind::Daily;
        EXPECT_EQ(store->controller->savePlan(plan).error(), "");
        TaskStoreManager::instance().close();
    }
    QStringList targetFiles() const {
        return QDir(target).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace

// An unplugged drive leaves an empty folder where it was mounted, or none at
// all: the timer's sync from it deletes nothing, ends with warnings and says
// why, in the journal, on the plan and on the task's card.
TEST(PlanRuns, ASyncFromAnEmptyOrMissingSourceDeletesNothingAndSaysWhy) {
    for (const bool missing : {false, true}) {
        SyncWorld w;
        if (missing) {
            ASSERT_TRUE(QDir(w.source).removeRecursively());
        }
        Kestrune run(w.store->env.home(), {"--run-plan", w.plan.id}, false);
        EXPECT_EQ(run.finish(120000), 4) << run.output.toStdString();
        std::printf("%s", run.output.toUtf8().constData());
        const char* why = missing ? "was not found" : "holds no files";
        EXPECT_TRUE(run.output.contains("did not run")) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(why)) << run.output.toStdString();
        EXPECT_EQ(w.targetFiles(), (QStringList{"a.txt", "b.txt", "c.txt"}));
        // Nobody watched the run, so it is told on the desktop; the test
        // session has no notification server, which the program says.
        EXPECT_TRUE(run.output.contains("No desktop notice")) << run.output.toStdString();

        w.store->restart();
        const PlanRun last = *w.store->controller->plan(w.plan.id)->lastRun;
        EXPECT_EQ(last.outcome, TaskOutcome::FinishedWithWarnings);
        EXPECT_TRUE(last.message.contains(why)) << last.message.toStdString();
        ASSERT_EQ(w.store->controller->tasks.size(), 1);
        const auto task = w.store->controller->tasks.at(0);
        EXPECT_EQ(task->uuid, last.taskId);
        EXPECT_EQ(task->outcome(), TaskOutcome::FinishedWithWarnings);
        EXPECT_TRUE(task->lastError.contains(why)) << task->lastError.toStdString();
    }
}
