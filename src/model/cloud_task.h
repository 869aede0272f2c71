#pragma once

#include "model/json_read.h"
#include "model/transfer_guards.h"
#include "statekit/observable.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

// One file in flight, as a statistics line of the sync tool lists it.
struct Transferring {
    QString dstFs;
    QString name;
    int64_t size = 0;
    QString srcFs;
    int64_t percentage = 0;

    static Transferring fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const Transferring&) const = default;
};

// The statistics block of a sync-tool log line.
struct Stats {
    int64_t bytes = 0;
    int64_t checks = 0;
    int64_t deletedDirs = 0;
    int64_t deletes = 0;
    double elapsedTime = 0.0;
    int64_t errors = 0;
    std::optional<int64_t> eta;
    bool fatalError = false;
    int64_t renames = 0;
    bool retryError = false;
    int64_t speed = 0;
    int64_t totalBytes = 0;
    int64_t totalChecks = 0;
    int64_t totalTransfers = 0;
    double transferTime = 0.0;
    QList<Transferring> transferring;
    int64_t transfers = 0;

    static Stats fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const Stats&) const = default;
};

// One JSON log line of the sync tool.
struct CloudLog {
    QString level;
    QString msg;
    QString source;
    std::optional<Stats> stats;
    QString time;

    static CloudLog fromJson(const Json& map);
    Json toJson() const;
};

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

// What a transfer's last run did that rclone's statistics block above does
// not tell: how many of its transfers rclone did on the server (copies, and
// moves that are renames there), and how many folders it moved whole on the
// server in one step, which its statistics count as nothing at all. Stored
// under "done" once a run has been read for it; a record from before reads
// as not counted, and its zeros say nothing.
struct TransferWork {
    int64_t serverSideCopies = 0;
    int64_t serverSideMoves = 0;
    int64_t folderMoves = 0;
    bool counted = false; // the last run was read for these

    // Nothing counted yet, for a run about to start.
    static TransferWork forNewRun() {
        TransferWork w;
        w.counted = true;
        return w;
    }
    static TransferWork read(const Json& map);
    void write(Json& map) const;
    bool operator==(const TransferWork&) const = default;
};

// Where a transfer from src into the folder dest writes: a file goes into
// dest as it is, a folder of a remote into a folder of its own name inside
// dest (so that a sync mirrors it there and leaves dest's other files
// alone), a remote's root and a local folder pour their contents into dest.
// The one rule the runner, the confirmation, the preview, the card and the
// notice go by.
QString transferDestination(const QString& src, const QString& dest);

// One transfer task: what goes where with which verb and filter rules, with
// its live status and latest statistics.
class CloudTask {
public:
    CloudTask(QString uuid, QString src, QString dest, int64_t status, int64_t type,
              QStringList filters, Stats stats);

    static std::shared_ptr<CloudTask> fromJson(const Json& map);
    Json toJson() const;
    void updateTaskStatus(int64_t status) { rxStatus.set(status); }

    // Replaces the statistics: the stored copy first, then the observed one.
    void setStats(const Stats& s) {
        stats = s;
        rxStats.replace(s);
    }

    TaskOutcome outcome() const;
    std::optional<int64_t> creationTime() const { return times.createdAt; }
    // The folder the files really land in: transferDestination(src, dest).
    QString destination() const { return transferDestination(src, dest); }

    QString uuid;
    QString src;
    QString dest;
    int64_t status = 0;
    int64_t type = 0;
    QStringList filters;
    Observable<int64_t> rxStatus;
    Stats stats;
    Observable<Stats> rxStats;

    // The last run's exit code (absent until a run has ended) and the last
    // error the tool reported in it; stored after the other keys.
    std::optional<int> exitCode;
    QString lastError;
    RunTimes times;
    // The last run's server-side work, beside its statistics.
    TransferWork work;
    TransferGuards guards;
};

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
