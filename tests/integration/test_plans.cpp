// Plans in the store and through the runner, in-process: what survives a
// restart, what a run cut short reads as, and a transfer plan's run.

#include "await.h"
#include "restic_repo.h"
#include "state/plan_runner.h"
#include "store_world.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Builds an unsaved plan with a fresh uuid on each call, so two plans from here never share a
// record. The paths are taken as given and need not exist, which lets the store tests pass "/a"
// and "/b" while the runner tests pass real folders.
Plan transferPlan(const QString& from, const QString& to) {
    Plan p;
    p.id = uuid();
    p.name = "Mirror";
    p.kind = Plan::Kind::Transfer;
    p.source = from;
    p.target = to;
    p.transferType = 0;
    p.filters = {"- *.tmp"};
    p.schedule.kind = PlanSchedule::Kind::Weekly;
    // Bit 0 is Monday: 0b0010101 sets bits 0, 2 and 4, which the timer test below reads back as
    // Mon,Wed,Fri. The mask stays set when the kind is changed to Daily, where it has no effect on
    // the timer.
    p.schedule.weekdays = 0b0010101;
    // Minutes counted from midnight: 21 * 60 + 30 = 1290, written in the timer as 21:30:00.
    p.schedule.minuteOfDay = 21 * 60 + 30;
    return p;
}

// Starts the plan and turns the event loop until its end is signalled or a minute has passed. On a
// refused start or a timeout the checks fail and a default PlanRun comes back, so the caller's own
// checks fail too.
PlanRun runToEnd(PlanRunner& runner, const QString& id) {
    PlanRun ended;
    bool over = false;
    // Connected before start(), so that an end signalled early is not missed. The id test keeps
    // the end of another plan from being taken for this one.
    QObject::connect(&runner, &PlanRunner::ended, &runner,
                     [&](const QString& endedId, const PlanRun& run) {
                         if (endedId == id) {
                             ended = run;
                             over = true;
                         }
                     });
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. An empty error means that the run was accepted.
    EXPECT_EQ(runner.start(id).error(), "");
    EXPECT_TRUE(spinUntil([&] { return over; }, 60000));
    return ended;
}

// A store with one real repository (its password in the credential store),
// and a backup plan of one folder into it that applies the repository's
// retention rules after the backup.
struct BackupPlanWorld {
    // Must stay declared before data, whose initializer calls w.env; members are initialized in
    // the order of their declaration.
    StoreWorld w;
    Repository repo;
    QString data = w.env.makeDir("data");
    Plan plan;

    // Order matters: the repository is added first because the plan needs its uid, and the plan is
    // saved last, once all its fields are set. The checks are EXPECT since ASSERT cannot be used
    // in a constructor.
    BackupPlanWorld() {
        const QString dir = w.env.makeDir("repo");
        EXPECT_TRUE(copyEmptyRepository(dir));
        awaitDone([&](auto done) {
            // The repository comes from the return value, while the callback reports that adding
            // it has finished. Waiting for the callback keeps a test from starting a backup before
            // then.
            repo = w.controller->addRepo("Vault", templatePassword(), dir, "local",
                                         [done](const Result<void>&) { done(); }).value();
        });
        TestEnv::writeFile(data + "/note.txt", "remember the milk");
        plan.id = uuid();
        plan.name = "Notes nightly";
        plan.kind = Plan::Kind::Backup;
        plan.repoUid = repo.uid;
        plan.paths = {data};
        plan.applyRetention = true;
        plan.schedule.kind = PlanSchedule::Kind::Daily;
        plan.schedule.minuteOfDay = 3 * 60;
        EXPECT_EQ(w.controller->savePlan(plan).error(), "");
    }
    // Reads the health record, changes the rules and writes it back, so its other fields are kept;
    // std::nullopt leaves the repository without rules. A failed ASSERT here leaves only this
    // method, not the test that called it.
    void setRules(const std::optional<RetentionRules>& rules) {
        RepositoryHealth health = w.controller->health(repo.uid);
        health.repoUid = repo.uid;
        health.retention = rules;
        ASSERT_TRUE(w.controller->saveHealth(health));
    }
    // Asks restic itself rather than the controller, so the tests compare what is really in the
    // repository. Output that is not a JSON array gives an empty list. Sorting makes the order
    // independent of restic's.
    QStringList snapshotIds() const {
        QStringList ids;
        for (const auto& s :
             QJsonDocument::fromJson(resticOk(repo, {"snapshots", "--json"}).toUtf8()).array())
            ids << s.toObject().value("id").toString();
        ids.sort();
        return ids;
    }
};

} // namespace

TEST(PlanStore, PlansAndTheirHoldSurviveARestartAndARunCutShortReadsInterrupted) {
    StoreWorld w;
    Plan mirror = transferPlan("/a", "/b");
    Plan cut = transferPlan("/c", "/d");
    cut.name = "Cut short";
    PlanRun running;
    running.startedAt = 1'700'000'000'000;
    // Only startedAt is set, which is the state a killed process leaves in the store: a last run
    // with a start and no end.
    cut.lastRun = running; // started, never ended: its process was killed
    ASSERT_EQ(w.controller->savePlan(mirror).error(), "");
    ASSERT_EQ(w.controller->savePlan(cut).error(), "");
    // -1 is a pause without an end time: it must come back from the store as -1 and still block
    // the plan. pausePlans(0) further down lifts it.
    ASSERT_TRUE(w.controller->pausePlans(-1));

    w.restart();
    ASSERT_EQ(w.controller->plans.size(), 2);
    EXPECT_EQ(w.controller->plan(mirror.id)->source, mirror.source);
    EXPECT_EQ(w.controller->plan(mirror.id)->filters, mirror.filters);
    EXPECT_EQ(w.controller->plan(mirror.id)->schedule, mirror.schedule);
    EXPECT_EQ(w.controller->plansPausedUntil.value(), -1);
    EXPECT_FALSE(w.controller->planMayRun(mirror, 0));

    // Settling is a separate call after loading. It gives the open run an outcome and an end time,
    // and leaves failureSeen false so that the interruption still waits to be noticed.
    w.controller->settleStaleRuns();
    const Plan settled = *w.controller->plan(cut.id);
    EXPECT_EQ(settled.lastRun->outcome, TaskOutcome::Interrupted);
    EXPECT_GT(settled.lastRun->endedAt, 0);
    EXPECT_FALSE(settled.failureSeen);
    // A second restart proves that the settled outcome was written to the store and not just
    // changed in memory.
    w.restart();
    EXPECT_EQ(w.controller->plan(cut.id)->lastRun->outcome, TaskOutcome::Interrupted);

    ASSERT_EQ(w.controller->deletePlan(cut.id).error(), "");
    ASSERT_TRUE(w.controller->pausePlans(0));
    w.restart();
    EXPECT_FALSE(w.controller->plan(cut.id));
    EXPECT_TRUE(w.controller->planMayRun(mirror, 0));
}

TEST(PlanStore, ARecordOfAnotherShapeCostsOnlyItself) {
    StoreWorld w;
    const Plan kept = transferPlan("/a", "/b");
    ASSERT_EQ(w.controller->savePlan(kept).error(), "");
    // Written straight into the box, past savePlan, to get records that it would not produce: one
    // is an array instead of an object, the other an object without an id. Both are valid JSON, so
    // it is the reading of a plan that has to skip them, and the restart is what triggers that
    // reading.
    ASSERT_TRUE(w.controller->planBox->put("broken", Json::array({1, 2})));
    ASSERT_TRUE(w.controller->planBox->put("no-id", Json{{"name", "x"}}));
    w.restart();
    ASSERT_EQ(w.controller->plans.size(), 1);
    EXPECT_EQ(w.controller->plans.at(0).id, kept.id);
}

TEST(PlanRunnerRuns, ATransferPlanRunsAsATaskAndItsRunIsRecorded) {
    StoreWorld w;
    const QString from = w.env.makeDir("from");
    const QString to = w.env.makeDir("to");
    TestEnv::writeFile(from + "/keep.txt", "kept");
    TestEnv::writeFile(from + "/skip.tmp", "filtered out");
    const Plan plan = transferPlan(from, to);
    ASSERT_EQ(w.controller->savePlan(plan).error(), "");

    PlanRunner runner(*w.controller);
    const PlanRun run = runToEnd(runner, plan.id);
    EXPECT_EQ(run.outcome, TaskOutcome::Succeeded) << run.message.toStdString();
    EXPECT_TRUE(QFile::exists(to + "/keep.txt"));
    EXPECT_FALSE(QFile::exists(to + "/skip.tmp"));
    ASSERT_EQ(w.controller->tasks.size(), 1);
    // The run points to its task by uuid; this link is how a plan's last run leads to the details
    // of the copy.
    EXPECT_EQ(w.controller->tasks.at(0)->uuid, run.taskId);
    EXPECT_EQ(w.controller->tasks.at(0)->filters, plan.filters);
    // start() was called without options, so the run counts as started by hand.
    EXPECT_FALSE(run.scheduled);
    // After a success there is nothing to notice, so the flag is true. The failed run below turns
    // it back to false.
    EXPECT_TRUE(w.controller->plan(plan.id)->failureSeen);

    // A source that is gone fails the run, and the failure waits to be seen.
    QDir(from).removeRecursively();
    const PlanRun failed = runToEnd(runner, plan.id);
    EXPECT_EQ(failed.outcome, TaskOutcome::Failed);
    EXPECT_TRUE(failed.message.startsWith("The copy from")) << failed.message.toStdString();
    EXPECT_FALSE(w.controller->plan(plan.id)->failureSeen);
}

TEST(PlanRunnerRuns, APlanThatCannotRunSaysWhyAndStartsNothing) {
    StoreWorld w;
    Plan orphan;
    orphan.id = uuid();
    orphan.name = "Orphan";
    orphan.repoUid = uuid(); // a repository that is not listed
    orphan.paths = {"/etc/hostname"};
    ASSERT_EQ(w.controller->savePlan(orphan).error(), "");
    // savePlan accepts a plan with an empty source; the check for completeness comes when it is
    // started.
    Plan incomplete = transferPlan("", "/b");
    ASSERT_EQ(w.controller->savePlan(incomplete).error(), "");

    PlanRunner runner(*w.controller);
    // Three ways to be refused: a repository uid that is not listed, a missing source, and an id
    // with no plan behind it. Each must be told apart by its words, as start() reports only text.
    const struct {
        QString id;
        const char* says;
    } cases[] = {
        {orphan.id, "no longer listed"},
        {incomplete.id, "Choose both a source and a target"},
        {uuid(), "There is no plan"},
    };
    for (const auto& c : cases) {
        const QString why = runner.start(c.id).error();
        EXPECT_TRUE(why.contains(c.says)) << why.toStdString();
        EXPECT_FALSE(runner.isRunning(c.id));
    }
    // A refusal can still be put on the plan as a failed, unseen run, so that a scheduled start
    // that came to nothing leaves a trace. It creates neither a backup nor a task, as the last two
    // checks show.
    runner.recordRefusal(orphan.id, "restic is missing", true);
    const Plan recorded = *w.controller->plan(orphan.id);
    EXPECT_EQ(recorded.lastRun->outcome, TaskOutcome::Failed);
    EXPECT_EQ(recorded.lastRun->message, "restic is missing");
    EXPECT_FALSE(recorded.failureSeen);
    EXPECT_TRUE(w.controller->backups.isEmpty());
    EXPECT_TRUE(w.controller->tasks.isEmpty());
}

TEST(PlanStore, TheSystemsTimerFollowsThePlanAndADeletedPlanLeavesNone) {
    StoreWorld w;
    // Set before the plan is saved, because saving is what writes the timer and service files.
    w.controller->setPlanTimers(systemPlanTimers(QStringLiteral(KESTRUNE_EXECUTABLE)));
    const QString dir = w.controller->planTimers()->directory();
    Plan plan = transferPlan("/a", "/b");
    ASSERT_EQ(w.controller->savePlan(plan).error(), "");
    const QString timer = dir + "/" + systemd_units::timerName(plan.id);
    const QString service = dir + "/" + systemd_units::serviceName(plan.id);
    ASSERT_TRUE(QFile::exists(timer));
    EXPECT_TRUE(TestEnv::readFile(timer).contains("OnCalendar=Mon,Wed,Fri *-*-* 21:30:00"))
        << TestEnv::readFile(timer).toStdString();
    // The service names the plan by its id, in quotes, so renaming the plan would not change this
    // argument.
    EXPECT_TRUE(TestEnv::readFile(service).contains("--run-plan \"" + plan.id.toUtf8() + "\""))
        << TestEnv::readFile(service).toStdString();

    // A new schedule rewrites the timer; a restart finds what was saved.
    plan.schedule.kind = PlanSchedule::Kind::Daily;
    ASSERT_EQ(w.controller->savePlan(plan).error(), "");
    EXPECT_TRUE(TestEnv::readFile(timer).contains("OnCalendar=*-*-* 21:30:00"));
    w.restart();
    // The timers are handed to the controller again after the restart, before planTimers() is
    // used.
    w.controller->setPlanTimers(systemPlanTimers(QStringLiteral(KESTRUNE_EXECUTABLE)));
    // Removed behind the controller's back; sync() has to rebuild it from the list of stored plans
    // alone.
    QFile::remove(timer);
    w.controller->planTimers()->sync(w.controller->plans.items());
    // What start-up calls (the window's own start-up is run in e2e/test_plans).
    EXPECT_TRUE(QFile::exists(timer)) << "sync makes a missing timer again";

    ASSERT_EQ(w.controller->deletePlan(plan.id).error(), "");
    EXPECT_FALSE(QFile::exists(timer));
    EXPECT_FALSE(QFile::exists(service));
    // The pattern also catches a file left under a name other than the two checked above.
    EXPECT_TRUE(QDir(dir).entryList({"kestrune-plan-*"}, QDir::Files).isEmpty());
}

// A sync plan keeps what it deletes or overwrites in the target, in a dated
// folder there that the sync itself leaves alone; folders kept longer than
// the plan says go, and only those. Its delete limit stops a sync that would
// delete more, and the run says so.
TEST(PlanRunnerRuns, ASyncKeepsWhatItReplacesAsideAndStopsAtItsDeleteLimit) {
    StoreWorld w;
    const QString from = w.env.makeDir("from");
    const QString to = w.env.makeDir("to");
    // The two a.txt files differ in length, so the change shows by size even if both get the same
    // modification time.
    TestEnv::writeFile(from + "/a.txt", "the new, longer text");
    TestEnv::writeFile(to + "/a.txt", "old text");
    TestEnv::writeFile(to + "/gone.txt", "only in the target");
    const QString kept = to + "/.kestrune-deleted";
    // A folder name in the dated form, old enough to be cleared by the run. "mine" beside it is
    // not a date and must survive, whatever its age.
    TestEnv::writeFile(kept + "/2020-01-01-000000-000/old.txt", "kept long ago");
    TestEnv::writeFile(kept + "/mine/note.txt", "not a run's folder");
    Plan plan = transferPlan(from, to);
    // With this type, files that exist only in the target are deleted, which the copy with type 0
    // is not asked to show.
    plan.transferType = 2;
    plan.filters.clear();
    ASSERT_EQ(w.controller->savePlan(plan).error(), "");

    PlanRunner runner(*w.controller);
    const PlanRun run = runToEnd(runner, plan.id);
    EXPECT_EQ(run.outcome, TaskOutcome::Succeeded) << run.message.toStdString();
    EXPECT_EQ(TestEnv::readFile(to + "/a.txt"), "the new, longer text");
    EXPECT_FALSE(QFile::exists(to + "/gone.txt"));
    const auto task = w.controller->tasks.at(0);
    const QString folder = task->guards.keptAsideIn;
    EXPECT_TRUE(folder.startsWith(kept + "/")) << folder.toStdString();
    EXPECT_EQ(TestEnv::readFile(folder + "/a.txt"), "old text");
    EXPECT_EQ(TestEnv::readFile(folder + "/gone.txt"), "only in the target");
    // Two files: a.txt was overwritten and gone.txt deleted. The old folders under the same parent
    // are not counted.
    EXPECT_EQ(task->guards.keptAside, 2);
    EXPECT_TRUE(
        run.message.contains("2 files deleted or overwritten in the target are kept in " + folder))
        << run.message.toStdString();
    EXPECT_FALSE(QFile::exists(kept + "/2020-01-01-000000-000"));
    EXPECT_TRUE(QFile::exists(kept + "/mine/note.txt"));
    // The record keeps where and how many, for the card after a restart.
    w.restart();
    EXPECT_EQ(w.controller->tasks.at(0)->guards.keptAside, 2);
    EXPECT_EQ(w.controller->tasks.at(0)->guards.keptAsideIn, folder);

    // Three files more in the target than in the source, and a limit of one.
    for (const char* name : {"d1.txt", "d2.txt", "d3.txt"})
        TestEnv::writeFile(to + "/" + name, name);
    plan.maxDelete = 1;
    ASSERT_EQ(w.controller->savePlan(plan).error(), "");
    // A new runner, bound to the controller as it is after the restart.
    PlanRunner again(*w.controller);
    const PlanRun stopped = runToEnd(again, plan.id);
    EXPECT_EQ(stopped.outcome, TaskOutcome::Failed) << stopped.message.toStdString();
    EXPECT_TRUE(stopped.message.contains("stopped before deleting more than 1 file"))
        << stopped.message.toStdString();
    // The pattern matches d1.txt to d3.txt but not a.txt. With a limit of one, one of the three is
    // deleted before the sync stops, so 3 - 1 = 2 remain; which two is left open.
    const QStringList left = QDir(to).entryList({"d?.txt"}, QDir::Files, QDir::Name);
    EXPECT_EQ(left.size(), 2) << left.join(" ").toStdString()
                              << QDir(to).entryList().join(" ").toStdString();
    const auto second = w.controller->tasks.at(1);
    // The file deleted before the stop was kept aside as well, so a failed sync also records its
    // count.
    EXPECT_EQ(second->guards.keptAside, 1);
}

// The clean-up after a plan's backup, where it cannot go as the rules say:
// the backup stands, no snapshot is removed, and the run ends with warnings
// that say why. Unattended, the rules never remove every snapshot of a host
// or folder: that asks a person first.
TEST(PlanRunnerRuns, ACleanUpThatCannotRunRemovesNothingAndTheRunSaysWhy) {
    auto keepLast = [](int n, RetentionGrouping grouping) {
        RetentionRules r;
        r.keepLast = n;
        r.groupBy = grouping;
        return r;
    };
    // "1x" is not a duration restic knows, so the rules are refused by restic itself when they are
    // applied.
    RetentionRules badDuration;
    badDuration.keepWithin = "1x";
    // Each row blocks the clean-up in its own way. Grouped by paths, the three snapshots of the
    // folder form one group, and keeping the last 1 would take the only snapshot of "elsewhere",
    // so the run declines. Grouped by host and paths, "elsewhere" is a group of its own and keeps
    // its snapshot; just the older local one would go, which is allowed, so there the lock is what
    // stops it.
    const struct {
        const char* name;
        std::optional<RetentionRules> rules;
        bool lockHeld;
        const char* says;
    } cases[] = {
        {"no rules", std::nullopt, false, "the repository has no retention rules"},
        {"every snapshot of another host would go", keepLast(1, RetentionGrouping::Paths), false,
         "every snapshot of a host or folder"},
        {"restic refuses the rules", badDuration, false,
         "The retention rules could not be applied"},
        {"a lock is held through the run", keepLast(1, RetentionGrouping::HostAndPaths), true,
         "The clean-up after the backup did not finish: unable to create lock in backend: "
         "repository is already locked by PID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case, so snapshots and stored runs do not carry over and the counts
        // below hold.
        BackupPlanWorld b;
        b.setRules(c.rules);
        // Older snapshots the rules would remove: one of the same folder,
        // and one of it from another host.
        resticOk(b.repo, {"backup", "-q", "--time", "2026-01-01 10:00:00", b.data});
        resticOk(b.repo,
                 {"backup", "-q", "--host", "elsewhere", "--time", "2026-01-02 10:00:00", b.data});
        const QStringList before = b.snapshotIds();
        std::optional<ResticLockHolder> lock;
        if (c.lockHeld) {
            // The lock lets the plan's backup through but not the clean-up: restic's backup takes
            // a shared lock, while removing snapshots needs an exclusive one.
            lock.emplace(b.repo);
            ASSERT_GT(lock->pid(), 0);
        }

        PlanRunner runner(*b.w.controller);
        const PlanRun run = runToEnd(runner, b.plan.id);
        // Released before the snapshots are listed, since the holder's own snapshot is part of the
        // count below. In the cases without a lock this does nothing.
        lock.reset();
        EXPECT_EQ(run.outcome, TaskOutcome::FinishedWithWarnings) << run.message.toStdString();
        EXPECT_TRUE(run.message.startsWith("The backup into \u201CVault\u201D finished"))
            << run.message.toStdString();
        EXPECT_TRUE(run.message.contains(c.says)) << run.message.toStdString();
        ASSERT_EQ(b.w.controller->backups.size(), 1);
        // The backup's record and the plan's run are judged apart: the backup succeeded, and the
        // warning belongs to the run that includes the clean-up.
        EXPECT_EQ(b.w.controller->backups.at(0)->outcome(), TaskOutcome::Succeeded);
        // The backup's snapshot is there, and every older one still is (the
        // lock's holder saves one of its own as it lets go).
        const QStringList after = b.snapshotIds();
        // Two snapshots existed before, so 2 + 1 = 3 are expected, or 2 + 2 = 4 with the lock's
        // holder.
        EXPECT_EQ(after.size(), before.size() + (c.lockHeld ? 2 : 1));
        for (const QString& id : before)
            EXPECT_TRUE(after.contains(id)) << id.toStdString() << " was removed";
        const std::optional<Plan> stored = b.w.controller->plan(b.plan.id);
        ASSERT_TRUE(stored && stored->lastRun);
        EXPECT_EQ(stored->lastRun->outcome, TaskOutcome::FinishedWithWarnings);
        EXPECT_EQ(stored->lastRun->message, run.message);
        EXPECT_FALSE(runner.isRunning(b.plan.id));
    }
}

// A second start of a plan that runs is refused in words and changes
// nothing: one run, one task, and the run's own outcome on the plan.
TEST(PlanRunnerRuns, ASecondStartOfARunningPlanIsRefusedAndTheFirstRunStands) {
    BackupPlanWorld b;
    b.setRules(std::nullopt);
    // With retention on and no rules, the run would end with warnings, as in the test above.
    // Switching it off lets a plain success show that the refusals left no mark.
    b.plan.applyRetention = false;
    ASSERT_EQ(b.w.controller->savePlan(b.plan).error(), "");
    PlanRunner runner(*b.w.controller);
    PlanRun ended;
    int ends = 0;
    // Counts ends without looking at the id, so that an extra end from a refused start would show
    // up as well.
    QObject::connect(&runner, &PlanRunner::ended, &runner, [&](const QString&, const PlanRun& r) {
        ended = r;
        ++ends;
    });
    ASSERT_EQ(runner.start(b.plan.id).error(), "");
    ASSERT_TRUE(runner.isRunning(b.plan.id));
    for (const bool scheduled : {false, true}) {
        PlanRunner::Options options;
        options.scheduled = scheduled;
        EXPECT_EQ(runner.start(b.plan.id, options).error().toStdString(),
                  "The plan \u201CNotes nightly\u201D is running already.");
        // On an idle plan this call replaces the last run with a failure. While a run is going it
        // must not, which the stored outcome and message at the end confirm.
        runner.recordRefusal(b.plan.id, "running already", scheduled);
    }
    ASSERT_TRUE(spinUntil([&] { return ends > 0; }, 60000));
    // One more turn of the event loop gives a second, queued end the chance to arrive before the
    // count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(ended.outcome, TaskOutcome::Succeeded) << ended.message.toStdString();
    EXPECT_EQ(b.w.controller->backups.size(), 1);
    EXPECT_EQ(b.snapshotIds().size(), 1);
    const std::optional<Plan> stored = b.w.controller->plan(b.plan.id);
    ASSERT_TRUE(stored && stored->lastRun);
    EXPECT_EQ(stored->lastRun->outcome, TaskOutcome::Succeeded);
    EXPECT_EQ(stored->lastRun->message, ended.message);
}
