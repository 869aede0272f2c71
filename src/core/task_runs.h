#pragma once

#include "core/process.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The runs of tasks (transfers, backups, restores, clean-ups and checks) that
// are going on, by task id: each run's start, its stop when the user cancels
// it, and its outcome written on the task. A kind of task plugs in only how
// its tool's output is read.
//
// Outcome rules, the same for every kind:
// - a tool that could not start: the start error, exit code unknown;
// - a cancelled run that did not finish first: kCancelledExitCode, no error;
// - a run that did its work (exit 0, or the kind's partial exit code): what
//   the reader says was left out, or nothing at 0;
// - any other end: the reader's error, else how the tool ended.
class TaskRuns {
public:
    // What a kind of task plugs into its runs.
    struct Plug {
        // Named in the text of an end the tool did not explain ("restic
        // ended with code 1").
        QString tool;
        // Unset: a cancel sends SIGTERM. Set: it sends SIGINT, as Ctrl+C
        // does (restic then removes its lock), and SIGTERM this much later.
        // SIGKILL follows either after ToolRun::kKillAfterMs.
        std::optional<int> interruptGraceMs;
        // The code by which the tool says it did its work with gaps.
        std::optional<int> partialExitCode;
        // Pieces of standard output and error as they come.
        std::function<void(const QString& piece)> output;
        std::function<void(const QString& piece)> error;
        // Once the tool has exited: for a last line without its newline.
        std::function<void()> finish;
        // What a run that did its work left out, in words; "" for nothing.
        std::function<QString()> warnings;
        // After the outcome is written, before the caller hears of the end.
        std::function<void(const ProcessResult& run)> ended;
    };

    // Where a run writes its outcome: the task's exitCode and lastError.
    struct Record {
        template <typename Task> static Record of(const std::shared_ptr<Task>& task) {
            return {task, &task->exitCode, &task->lastError};
        }
        std::shared_ptr<void> task; // keeps the record while the run writes to it
        std::optional<int>* exitCode = nullptr;
        QString* lastError = nullptr;
    };

    // The runs of the program's tasks.
    static TaskRuns& shared();

    // Starts command as the run of task id, with its outcome cleared; done
    // runs once the tool has exited (or could not start), after the outcome
    // is written. Handlers, done included, run only while context lives.
    void start(const QString& id, Record record, const ToolCommand& command, QObject* context,
               Plug plug, std::function<void()> done);

    // Asks the run of id to stop; its end is then recorded as cancelled,
    // unless it finished first. The run is no longer listed from here on,
    // so a second cancel finds nothing. False when no run of id is going on.
    bool cancel(const QString& id);

    bool contains(const QString& id) const;
    // The tool running for id; null when none is.
    QPointer<ToolRun> value(const QString& id) const;
    bool isEmpty() const;

private:
    struct Run {
        QPointer<ToolRun> tool;
        std::optional<int> interruptGraceMs;
        std::shared_ptr<bool> cancelled;
    };
    std::shared_ptr<QHash<QString, Run>> m_runs = std::make_shared<QHash<QString, Run>>();
};
