#pragma once

#include "model/cloud_task.h"
#include "model/json_read.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <cstdint>
#include <optional>

// When a plan runs. Times are wall-clock times in the machine's own time
// zone, as the system's timer reads them.
struct PlanSchedule {
    enum class Kind { EveryHours = 0, Daily = 1, Weekly = 2 };
    Kind kind = Kind::Daily;
    // EveryHours: a divisor of 24 (1, 2, 3, 4, 6, 8, 12), so that the runs
    // fall at the same hours every day (00:MM, N:MM, 2N:MM...).
    int everyHours = 6;
    // Daily and Weekly: the time of day, hour * 60 + minute. EveryHours:
    // the minute past the hour (0..59).
    int minuteOfDay = 2 * 60;
    // Weekly: the days, bit 0 = Monday ... bit 6 = Sunday (Qt::DayOfWeek - 1).
    int weekdays = 0;

    static constexpr int kHourDivisors[] = {1, 2, 3, 4, 6, 8, 12};

    // "" when the schedule can run, else why not in words.
    QString problem() const;
    // In words: "Every 6 hours", "Daily at 02:00", "Mondays and Thursdays at 21:30".
    QString describe() const;

    static PlanSchedule fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const PlanSchedule&) const = default;
};

// The first run time strictly after `after`, in `zone`. As systemd's
// calendar does: a time of day that does not exist on a day (it falls in a
// daylight-saving gap) does not run that day; a time that occurs twice runs
// once, at its first occurrence.
QDateTime nextRunAfter(const PlanSchedule& schedule, const QDateTime& after,
                       const QTimeZone& zone = QTimeZone::systemTimeZone());
// The last run time at or before `now` (invalid when there is none after
// `since`).
QDateTime lastRunAtOrBefore(const PlanSchedule& schedule, const QDateTime& now,
                            const QDateTime& since,
                            const QTimeZone& zone = QTimeZone::systemTimeZone());

// How one run of a plan went.
struct PlanRun {
    int64_t startedAt = 0; // ms since the epoch
    int64_t endedAt = 0;   // 0 while it runs
    TaskOutcome outcome = TaskOutcome::Unknown;
    // In words: what happened ("Backed up into “Photos”; 3 old snapshots removed.",
    // "The repository is locked by …", "Skipped: no network after 5 minutes.").
    QString message;
    // The task it made (a transfer, backup id); "" when it made none.
    QString taskId;
    // Started by the system's timer (not from the window).
    bool scheduled = false;

    static PlanRun fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const PlanRun&) const = default;
};

// A saved job plus its schedule.
struct Plan {
    enum class Kind { Backup = 0, Transfer = 1 };

    QString id; // a UUID without braces: also the name of its timer files
    QString name;
    Kind kind = Kind::Backup;
    PlanSchedule schedule;
    bool paused = false;
    // A desktop notice on success too (failures always give one).
    bool notifyOnSuccess = false;
    int64_t createdAt = 0;

    // Backup: the repository (by uid) and the paths, in the order chosen;
    // applyRetention runs a clean-up by the repository's saved rules after
    // each backup that made its snapshot.
    QString repoUid;
    QStringList paths;
    bool applyRetention = false;

    // Transfer: exactly as the migrate page builds a task: rclone's source
    // and target, the verb as CloudTask::type, and the filter rules.
    QString source;
    QString target;
    int64_t transferType = 0;
    QStringList filters;
    // The guards of its unattended runs, each under an optional key that a
    // record from before it lacks; unset reads as the default below. A
    // sync deletes at most maxDelete files (-1: no limit); deleted and
    // overwritten files are kept aside (on by default for a sync) for
    // keepAsideDays days (0: until removed by hand).
    std::optional<int64_t> maxDelete;
    std::optional<bool> keepAside;
    std::optional<int> keepAsideDays;
    static constexpr int64_t kDefaultMaxDelete = 100;
    static constexpr int kDefaultKeepAsideDays = 30;
    int64_t deleteLimit() const { return maxDelete.value_or(kDefaultMaxDelete); }
    bool keepsAside() const { return keepAside.value_or(transferType == 2); }
    int keptAsideDays() const { return keepAsideDays.value_or(kDefaultKeepAsideDays); }

    std::optional<PlanRun> lastRun;
    // The user has seen the last failed or missed run (the row and the tray
    // stop calling for attention).
    bool failureSeen = true;
    // When the user saw that a scheduled run was missed (ms since the epoch,
    // 0 never): a due time before it no longer calls for attention.
    int64_t missedSeenAt = 0;

    // "" when the plan is complete enough to run, else why not in words.
    QString problem() const;
    // Whether it reaches a remote (a repository or side on a remote), so
    // that a run waits for the network first. repositoryPath is the path of
    // the backup's repository ("" when unknown).
    bool needsNetwork(const QString& repositoryPath) const;

    static Plan fromJson(const Json& map);
    Json toJson() const;
    bool operator==(const Plan&) const = default;
};

// Whether the last scheduled time before now passed without a run: the plan
// was due (after it was made, and after its last run started and, once that
// is over, ended: the timer starts no second run while one goes on), now is
// more than `grace` past that time, and the plan is not paused.
bool missedRun(const Plan& plan, const QDateTime& now, int64_t graceMs = 15 * 60 * 1000,
               const QTimeZone& zone = QTimeZone::systemTimeZone());
