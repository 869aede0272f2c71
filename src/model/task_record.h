#pragma once

#include "model/json_read.h"
#include "statekit/observable.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

// How the last run of a task ended, as far as the program saw it.
// FinishedWithWarnings: the tool did its work but left something out (a
// source that was gone, a file it could not read, a chosen path it did not
// find); lastError names what.
enum class TaskOutcome { Unknown, Succeeded, FinishedWithWarnings, Failed, Cancelled, Interrupted };

// Where a task's runs are. Stored under "status" as these integers; a task
// record keeps them as int64_t, and this is what they mean.
enum class RunStatus : int64_t {
    NotRun = 0,  // made, no run yet
    Running = 1, // a run is going on
    Ended = 2,   // the last run is over; its outcome says how it went
};
inline constexpr int64_t statusCode(RunStatus status) {
    return static_cast<int64_t>(status);
}
// The one test of "a run is going on" for a stored or observed status.
inline constexpr bool isRunning(int64_t status) {
    return status == statusCode(RunStatus::Running);
}

// Exit code recorded for a run the user cancelled (SIGTERM).
inline constexpr int kCancelledExitCode = -15;
// Exit code recorded for a run that Kestrune's own end cut short (it quit,
// was killed, or crashed while the tool ran). No tool exits with it: exit
// codes are 0..255 and signals give -1..-64.
inline constexpr int kInterruptedExitCode = -256;
inline constexpr const char* kInterruptedError = "interrupted: Kestrune ended while this task ran";

// When a task was made and when its last run started and ended, in
// milliseconds since the epoch (UTC). Each is stored under its own optional
// key and only once known, so records written before these keys existed read
// as they did; such a record has no creation time and lists after the others.
struct RunTimes {
    std::optional<int64_t> createdAt;
    std::optional<int64_t> startedAt;
    std::optional<int64_t> endedAt;

    static RunTimes read(const Json& map);
    void write(Json& map) const;
    // Sets the creation time to now unless it is known.
    void stampCreated();
    bool operator==(const RunTimes&) const = default;
};
// An optional text key added after records were first stored: a value of
// another kind reads as "" rather than costing the record.
QString looseText(const Json& map, const char* key);
// The time in milliseconds since the epoch, as RunTimes keeps it.
int64_t nowMs();

// Oldest first by creation time, those without one before all others (so
// last in a newest-first list); records with equal times keep their order.
template <typename Ptr> void sortByCreation(QList<Ptr>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Ptr& a, const Ptr& b) {
        const auto ta = a->creationTime(), tb = b->creationTime();
        if (!tb)
            return false;
        return !ta || *ta < *tb;
    });
}

// Outcome from a recorded exit code and error text: the one rule every
// screen and note goes by. Exit code 0 with a text is a run that finished
// with warnings (the runners record a text at 0 only for what was left
// out); so is partialExitCode, the code by which a tool itself says that
// it finished with gaps (restic's backup: 3, snapshot made but some source
// data not read). Any other non-zero code is a failure.
TaskOutcome outcomeOf(const std::optional<int>& exitCode, const QString& lastError,
                      std::optional<int> partialExitCode = std::nullopt);
// Reads the two outcome keys; absent or null means unknown.
void readOutcome(const Json& map, std::optional<int>& exitCode, QString& lastError);
void writeOutcome(Json& map, const std::optional<int>& exitCode, const QString& lastError);
// What a restic run left out: "skipped" (the first paths) and
// "skipped_count", written only when there are any. A damaged list costs
// only itself, not the record.
void readSkipped(const Json& map, QStringList& paths, qsizetype& count);
void writeSkipped(Json& map, const QStringList& paths, qsizetype count);

// The kinds of task, one box each. A record's kind says which list, box,
// runner and card are its.
enum class TaskKind { Transfer, Backup, Restore, Maintenance };

// Each kind's box in the task store, in the order the store opens them, and
// what its records are called in a message to the user. A new kind adds its
// line here; the store opens every box this list names.
struct TaskBox {
    TaskKind kind;
    const char* name;
    const char* what;
};
inline constexpr TaskBox kTaskBoxes[] = {
    {TaskKind::Transfer, "cloudTaskBox", "transfer tasks"},
    {TaskKind::Backup, "backupTaskBox", "backup tasks"},
    {TaskKind::Restore, "restoreTaskBox", "restore tasks"},
    {TaskKind::Maintenance, "maintenanceTaskBox", "clean-up and check tasks"},
};
inline constexpr int kTaskBoxCount = static_cast<int>(std::size(kTaskBoxes));
// The name of kind's box (a record's kBoxName).
constexpr const char* taskBoxName(TaskKind kind) {
    for (const TaskBox& b : kTaskBoxes)
        if (b.kind == kind)
            return b.name;
    return nullptr;
}

// What every task record has, whatever its kind: the key it is stored under,
// the box that keeps it, where its runs are, how the last one ended and
// when, and its JSON. The kinds add what they run and what their runs
// report (their progress, rxStats). A runner writes into the record while
// it runs, so records are shared (std::shared_ptr) and never copied.
class TaskRecord {
public:
    explicit TaskRecord(int64_t status) : rxStatus(status) {}
    virtual ~TaskRecord() = default;
    TaskRecord(const TaskRecord&) = delete;
    TaskRecord& operator=(const TaskRecord&) = delete;

    virtual TaskKind taskKind() const = 0;
    // The key in its box: a transfer's uuid, a backup's "backup_id"...
    virtual QString taskId() const = 0;
    // The box's name in the task store.
    virtual const char* boxName() const = 0;
    virtual Json toJson() const = 0;
    // How the last run ended, by outcomeOf.
    virtual TaskOutcome outcome() const = 0;
    // When it was made; older records of some kinds keep it only as text.
    virtual std::optional<int64_t> creationTime() const { return times.createdAt; }
    // Where its runs are: observed in rxStatus, and stored where the kind
    // keeps it (a transfer keeps the status it was made with).
    virtual void setRunStatus(RunStatus status) = 0;
    // Whether its JSON keeps where its runs are; a transfer's keeps the status
    // it was made with, so no earlier run reads as still going.
    virtual bool storesRunStatus() const { return true; }
    // Says when the progress of the current or last run changed.
    virtual ObservableNotifier* progressNotifier() const = 0;

    bool running() const { return isRunning(rxStatus.value()); }

    Observable<int64_t> rxStatus;
    // The last run's exit code (absent until a run has ended) and the last
    // error the tool reported in it; stored after the kind's other keys.
    std::optional<int> exitCode;
    QString lastError;
    RunTimes times;
};
