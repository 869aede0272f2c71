#pragma once

#include "model/cloud_task.h"
#include "model/repository_health.h"
#include "statekit/observable.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

// Where a clean-up or check run is, for its card: which step and how far.
struct MaintenanceProgress {
    QString step;        // "forget", "prune", "check", or "" before the first
    double percent = -1; // 0..1 where restic says, -1 where it does not
    QString message;     // restic's latest line for the step, in its words

    bool operator==(const MaintenanceProgress&) const = default;
};

// Upkeep of one repository run as a task: a clean-up (forget by the
// retention rules, then prune) or a check.
class MaintenanceTask : public TaskRecord {
public:
    static constexpr TaskKind kKind = TaskKind::Maintenance;
    static constexpr const char* kBoxName = taskBoxName(kKind);
    enum class Kind { CleanUp, Check };

    MaintenanceTask(QString id, Kind kind, QString repoUid, QString repoName);

    static std::shared_ptr<MaintenanceTask> fromJson(const Json& map);
    Json toJson() const override;
    void updateStatus(int64_t s) {
        status = s;
        rxStatus.set(s);
    }
    void setProgress(const MaintenanceProgress& p) {
        progress = p;
        rxStats.set(p);
    }
    TaskKind taskKind() const override { return kKind; }
    QString taskId() const override { return maintenanceId; }
    const char* boxName() const override { return kBoxName; }
    TaskOutcome outcome() const override { return outcomeOf(exitCode, lastError); }
    void setRunStatus(RunStatus s) override { updateStatus(statusCode(s)); }
    ObservableNotifier* progressNotifier() const override { return rxStats.notifier(); }

    QString maintenanceId;
    Kind kind = Kind::CleanUp;
    QString repoUid;
    QString repoName;
    // A clean-up: the rules, and the snapshots (full ids) the preview the
    // user confirmed would remove. The run refuses to forget anything when
    // restic's answer has changed since.
    RetentionRules rules;
    QStringList expectedRemovals;
    // A check: the share of the data read back ("" for the structure only).
    QString readDataSubset;

    int64_t status = 0;
    MaintenanceProgress progress;
    // Named as every task kind names its live progress, for the task lists.
    Observable<MaintenanceProgress> rxStats;
    // A check: how many errors restic counted (-1 when it did not say).
    int checkErrors = -1;
    // What the last run did, in words ("Removed 3 snapshots. Freed 12.0 MiB.").
    QString result;
};
