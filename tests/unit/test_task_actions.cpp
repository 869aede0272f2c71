#include "await.h"
#include "model/cloud_backup_task.h"
#include "model/cloud_task.h"
#include "state/task_actions.h"
#include "store/task_store_manager.h"
#include "store_box.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The task actions over a kind plugged in with a runner of the test's own:
// the run is one the test ends when it chooses, so every step between the
// start and the end can be looked at. The record, the box and the list are
// the program's own.
namespace {

struct PluggedKind {
    QTemporaryDir dir;
    std::unique_ptr<Box> box = openBox(dir.path(), CloudBackup::kBoxName);
    ObservableList<std::shared_ptr<CloudBackup>> list;
    TaskActions actions;
    QSignalSpy ended{&actions, &TaskActions::taskEnded};
    QSignalSpy refused{&actions, &TaskActions::storeFailed};
    TaskRunner::Done endRun; // the running run's end, once started
    QString refusal;         // what prepare says, "" to run
    int cancels = 0;

    explicit PluggedKind(Box* into = nullptr, bool useBox = true) {
        TaskRunner runner;
        runner.prepare = [this](const std::shared_ptr<TaskRecord>&) {
            if (!refusal.isEmpty())
                return Result<TaskRunner::Run>::failure(refusal);
            return Result<TaskRunner::Run>::success(
                [this](TaskRunner::Done done) { endRun = std::move(done); });
        };
        runner.cancel = [this](const TaskRecord&) {
            ++cancels;
            return static_cast<bool>(endRun);
        };
        runner.freshProgress = [](TaskRecord& r) -> std::function<void()> {
            auto& b = static_cast<CloudBackup&>(r);
            const ResticProgress last = b.stats;
            b.setStats(ResticProgress{});
            return [&b, last] { b.setStats(last); };
        };
        actions.addKind(list, useBox ? box.get() : into, std::move(runner));
    }

    static std::shared_ptr<CloudBackup> backup(const QString& id) {
        ResticProgress p;
        p.bytesDone = 10;
        return std::make_shared<CloudBackup>(id, "2024-03-05 11:00", QStringList{"/data"}, "",
                                             Repository{}, p, 0);
    }
    const Json* stored(const QString& id) const { return box->get(id); }
};

} // namespace

// A start records the task as cut short (so that a crash leaves an honest
// record), lists it, runs it; its end is recorded and told once. A retry
// counts its progress from nothing; a cancel goes to the kind's runner.
TEST(TaskActions, AnyKindRunsThroughTheRunnerItPlugsIn) {
    PluggedKind k;
    auto b = PluggedKind::backup("b1");
    bool done = false;
    ASSERT_TRUE(k.actions.start(b, [&] { done = true; }));
    ASSERT_EQ(k.list.size(), 1);
    EXPECT_TRUE(b->running());
    ASSERT_TRUE(k.stored("b1"));
    EXPECT_EQ((*k.stored("b1"))["status"], 2);
    EXPECT_EQ((*k.stored("b1"))["exitCode"], kInterruptedExitCode);
    EXPECT_TRUE(k.actions.isListed(*b));
    EXPECT_EQ(k.actions.listOf<CloudBackup>(), &k.list);
    EXPECT_EQ(k.actions.listOf<CloudTask>(), nullptr) << "a kind never added";
    EXPECT_TRUE(k.actions.cancel(b));
    EXPECT_EQ(k.cancels, 1);

    b->exitCode = 0;
    ASSERT_TRUE(k.endRun);
    std::exchange(k.endRun, {})();
    EXPECT_TRUE(done);
    EXPECT_FALSE(b->running());
    EXPECT_EQ(k.ended.count(), 1);
    EXPECT_EQ((*k.stored("b1"))["exitCode"], 0);
    EXPECT_EQ(b->outcome(), TaskOutcome::Succeeded);

    // A second run starts from no progress; the stored record says it runs.
    ASSERT_TRUE(k.actions.retry(b));
    EXPECT_EQ(b->stats.bytesDone, 0);
    EXPECT_TRUE(b->running());
    std::exchange(k.endRun, {})();
    EXPECT_EQ(k.ended.count(), 2);
    EXPECT_EQ(k.refused.count(), 0);
}

// What cannot run says why and changes nothing: the kind's refusal, a run
// going on already, a box that will not take the record. done still comes.
TEST(TaskActions, RefusalsChangeNothingAndSayWhy) {
    {
        PluggedKind k;
        auto b = PluggedKind::backup("b2");
        ASSERT_TRUE(k.actions.start(b));
        ResticProgress last;
        last.bytesDone = 10;
        b->setStats(last); // what the first run reported
        std::exchange(k.endRun, {})();
        k.refusal = "The repository Vault is no longer in the list.";
        bool done = false;
        const Result<void> again = k.actions.retry(b, [&] { done = true; });
        EXPECT_FALSE(again);
        EXPECT_EQ(again.error(), k.refusal);
        EXPECT_FALSE(b->running());
        EXPECT_EQ(b->stats.bytesDone, 10) << "a refused run lost the last run's figures";
        EXPECT_TRUE(spinUntil([&] { return done; }, 5000));

        k.refusal.clear();
        ASSERT_TRUE(k.actions.retry(b));
        const Result<void> twice = k.actions.retry(b);
        EXPECT_FALSE(twice);
        EXPECT_EQ(twice.error(), "The backup task is running already.");
        std::exchange(k.endRun, {})();
        EXPECT_EQ(k.ended.count(), 2);
    }
    {
        PluggedKind k(nullptr, false); // no box to write to
        auto b = PluggedKind::backup("b3");
        bool done = false;
        const Result<void> started = k.actions.start(b, [&] { done = true; });
        EXPECT_FALSE(started);
        EXPECT_EQ(started.error(),
                  "Could not save the backup task, so it was not started: the store is not open");
        ASSERT_EQ(k.refused.count(), 1);
        EXPECT_EQ(k.refused.at(0).at(0).toString(), started.error());
        EXPECT_TRUE(k.list.isEmpty());
        EXPECT_FALSE(b->running());
        EXPECT_FALSE(done) << "done came inside the call";
        EXPECT_TRUE(spinUntil([&] { return done; }, 5000));
    }
}

// A delete forgets the record; its undo lists it again at its place by
// creation time, once.
TEST(TaskActions, RemoveAndReinstateKeepTheOrderOfCreation) {
    PluggedKind k;
    auto first = PluggedKind::backup("first");
    auto second = PluggedKind::backup("second");
    first->times.createdAt = 1000;
    second->times.createdAt = 2000;
    for (const auto& b : {first, second}) {
        ASSERT_TRUE(k.actions.start(b));
        std::exchange(k.endRun, {})();
    }
    ASSERT_TRUE(k.actions.remove(first));
    EXPECT_FALSE(k.stored("first"));
    EXPECT_EQ(k.list.size(), 1);
    ASSERT_TRUE(k.actions.reinstate(first));
    ASSERT_EQ(k.list.size(), 2);
    EXPECT_EQ(k.list.at(0), first);
    EXPECT_TRUE(k.stored("first"));
    EXPECT_FALSE(k.actions.reinstate(first)) << "listed twice";
    EXPECT_EQ(k.list.size(), 2);
}

// A kind the task actions keep themselves reads its records from the box
// its record names, oldest first, and skips one it cannot read.
TEST(TaskActions, AKindOfTheirOwnIsReadFromItsBox) {
    QTemporaryDir dir;
    TaskStoreManager& store = TaskStoreManager::instance();
    ASSERT_EQ(store.init(dir.path()).error(), "");
    {
        Box* box = store.boxNamed(CloudBackup::kBoxName);
        auto older = PluggedKind::backup("older");
        auto newer = PluggedKind::backup("newer");
        older->times.createdAt = 1000;
        newer->times.createdAt = 2000;
        ASSERT_TRUE(box->put("newer", newer->toJson()));
        ASSERT_TRUE(box->put("older", older->toJson()));
        ASSERT_TRUE(box->put("broken", Json("not a record")));
        TaskActions actions;
        TaskRunner runner;
        runner.prepare = [](const std::shared_ptr<TaskRecord>&) {
            return Result<TaskRunner::Run>::failure("not in this test");
        };
        const auto& list = actions.addOwnKind<CloudBackup>(runner);
        ASSERT_EQ(list.size(), 2);
        EXPECT_EQ(list.at(0)->backupId, "older");
        EXPECT_EQ(list.at(1)->backupId, "newer");
        EXPECT_EQ(actions.listOf<CloudBackup>(), &list);
        ASSERT_TRUE(actions.remove(list.at(0)));
        EXPECT_FALSE(box->contains("older"));
    }
    store.close();
}
