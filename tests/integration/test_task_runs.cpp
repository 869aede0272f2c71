// The owner of task runs, with a shell script as the tool: which signal a
// cancel sends, what a second or a late cancel does, and that nothing stays
// listed once a run is over. The outcomes of real rclone and restic runs are
// proved by the transfer, backup and restore suites.

#include "await.h"
#include "core/task_runs.h"
#include "model/cloud_task.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

struct Task {
    std::optional<int> exitCode = 42; // a previous run's outcome
    QString lastError = "previous run";
};

// Says which signal reached it, then exits with code.
QString answering(const QString& signal, int code) {
    return QString("trap 'echo got %1; exit %2' %1; echo ready; sleep 60 & wait")
        .arg(signal)
        .arg(code);
}

struct Started {
    std::shared_ptr<Task> task = std::make_shared<Task>();
    QString output;
    int ends = 0;
};

void start(TaskRuns& runs, Started& s, const QString& id, const QString& script,
           std::optional<int> interruptGraceMs = {}, QObject* context = nullptr) {
    TaskRuns::Plug plug;
    plug.tool = "sh";
    plug.interruptGraceMs = interruptGraceMs;
    plug.output = [&s](const QString& piece) { s.output += piece; };
    runs.start(id, TaskRuns::Record::of(s.task), ToolCommand("/bin/sh", {"-c", script}), context,
               plug, [&s] { ++s.ends; });
}

} // namespace

// A cancel sends SIGTERM, or SIGINT where the kind asks for it; the run is
// recorded as cancelled, a second cancel finds nothing to stop, and once the
// run is over nothing is listed.
TEST(TaskRuns, ACancelStopsTheRunOnceTheWayItsKindAsks) {
    struct Case {
        const char* what;
        QString signal;
        std::optional<int> graceMs;
    };
    const Case cases[] = {{"terminate", "TERM", {}}, {"interrupt", "INT", 10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskRuns runs;
        Started s;
        start(runs, s, "a", answering(c.signal, 1), c.graceMs);
        EXPECT_FALSE(s.task->exitCode.has_value()) << "the previous outcome is cleared";
        EXPECT_EQ(s.task->lastError, "");
        ASSERT_TRUE(spinUntil([&] { return s.output.contains("ready"); }, 10000));
        EXPECT_FALSE(runs.cancel("unknown")) << "an id that is not running";
        EXPECT_TRUE(runs.contains("a"));

        EXPECT_TRUE(runs.cancel("a"));
        EXPECT_FALSE(runs.contains("a"));
        EXPECT_FALSE(runs.cancel("a")) << "asked to stop already";
        ASSERT_TRUE(spinUntil([&] { return s.ends > 0; }, 10000));
        EXPECT_TRUE(s.output.contains("got " + c.signal)) << s.output.toStdString();
        EXPECT_EQ(s.task->exitCode, kCancelledExitCode);
        EXPECT_EQ(s.task->lastError, "");
        EXPECT_TRUE(runs.isEmpty());
        EXPECT_FALSE(runs.cancel("a"));
        EXPECT_EQ(s.ends, 1);
    }
}

// A run that finished its work as the stop reached it is recorded as it
// ended, not as cancelled.
TEST(TaskRuns, AStopThatCameTooLateLeavesTheRunsOwnEnd) {
    TaskRuns runs;
    Started s;
    start(runs, s, "late", answering("TERM", 0));
    ASSERT_TRUE(spinUntil([&] { return s.output.contains("ready"); }, 10000));
    EXPECT_TRUE(runs.cancel("late"));
    ASSERT_TRUE(spinUntil([&] { return s.ends > 0; }, 10000));
    EXPECT_EQ(s.task->exitCode, 0);
    EXPECT_EQ(s.task->lastError, "");
}

// The same id run again while an earlier run of it is still stopping: the
// earlier run's end neither takes the new run off the list nor marks it.
TEST(TaskRuns, ARunStartedAgainIsNotTakenForTheOneBeforeIt) {
    TaskRuns runs;
    Started first;
    start(runs, first, "id", "trap 'sleep 1; exit 1' TERM; echo ready; sleep 60 & wait");
    ASSERT_TRUE(spinUntil([&] { return first.output.contains("ready"); }, 10000));
    EXPECT_TRUE(runs.cancel("id"));
    Started second;
    start(runs, second, "id", answering("TERM", 1));
    ASSERT_TRUE(spinUntil([&] { return first.ends > 0; }, 10000));
    EXPECT_EQ(first.task->exitCode, kCancelledExitCode);
    EXPECT_TRUE(runs.contains("id"));
    ASSERT_TRUE(spinUntil([&] { return second.output.contains("ready"); }, 10000));
    EXPECT_TRUE(runs.cancel("id"));
    ASSERT_TRUE(spinUntil([&] { return second.ends > 0; }, 10000));
    EXPECT_EQ(second.task->exitCode, kCancelledExitCode);
    EXPECT_TRUE(runs.isEmpty());
}

// A tool that could not start, and a run whose context went first: neither
// stays listed, and a cancel of either finds nothing.
TEST(TaskRuns, NothingStaysListedAfterAnEnd) {
    TaskRuns runs;
    Started unstartable;
    TaskRuns::Plug plug;
    plug.tool = "nothing";
    runs.start("gone", TaskRuns::Record::of(unstartable.task),
               ToolCommand("/nonexistent/tool", {}), nullptr, plug, [&] { ++unstartable.ends; });
    ASSERT_TRUE(spinUntil([&] { return unstartable.ends > 0; }, 10000));
    EXPECT_FALSE(unstartable.task->exitCode.has_value());
    EXPECT_TRUE(unstartable.task->lastError.contains("/nonexistent/tool"))
        << unstartable.task->lastError.toStdString();
    EXPECT_FALSE(runs.cancel("gone"));

    Started orphan;
    auto context = std::make_unique<QObject>();
    start(runs, orphan, "orphan", answering("TERM", 1), {}, context.get());
    ASSERT_TRUE(spinUntil([&] { return orphan.output.contains("ready"); }, 10000));
    QPointer<ToolRun> tool = runs.value("orphan");
    context.reset();
    ASSERT_TRUE(spinUntil([&] { return tool.isNull(); }, 10000));
    EXPECT_TRUE(runs.isEmpty());
    EXPECT_FALSE(runs.cancel("orphan"));
    EXPECT_EQ(orphan.ends, 0) << "nobody is left to hear the end";
}
