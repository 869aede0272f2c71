#pragma once

#include "model/json_read.h"
#include "model/task_record.h"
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
class CloudTask : public TaskRecord {
public:
    static constexpr TaskKind kKind = TaskKind::Transfer;
    static constexpr const char* kBoxName = taskBoxName(kKind);

    CloudTask(QString uuid, QString src, QString dest, int64_t status, int64_t type,
              QStringList filters, Stats stats);

    static std::shared_ptr<CloudTask> fromJson(const Json& map);
    Json toJson() const override;
    void updateTaskStatus(int64_t status) { rxStatus.set(status); }

    // Replaces the statistics: the stored copy first, then the observed one.
    void setStats(const Stats& s) {
        stats = s;
        rxStats.replace(s);
    }

    TaskKind taskKind() const override { return kKind; }
    QString taskId() const override { return uuid; }
    const char* boxName() const override { return kBoxName; }
    TaskOutcome outcome() const override;
    // Only observed: the stored "status" stays the one the task was made with.
    void setRunStatus(RunStatus s) override { updateTaskStatus(statusCode(s)); }
    bool storesRunStatus() const override { return false; }
    ObservableNotifier* progressNotifier() const override { return rxStats.notifier(); }
    // The folder the files really land in: transferDestination(src, dest).
    QString destination() const { return transferDestination(src, dest); }

    QString uuid;
    QString src;
    QString dest;
    int64_t status = 0;
    int64_t type = 0;
    QStringList filters;
    Stats stats;
    Observable<Stats> rxStats;

    // The last run's server-side work, beside its statistics.
    TransferWork work;
    TransferGuards guards;
};
