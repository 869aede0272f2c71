#pragma once

#include "model/plan.h"
#include "statekit/result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// What a start-up sync found. problems: what belongs to no one plan (an
// orphan's files that stay, a reload refused). planProblems: by plan id, why
// that plan's timer is not set where it should be, in words; a plan not in
// it has its timer in place (or, paused, rightly none running).
struct PlanTimersSync {
    QStringList problems;
    QHash<QString, QString> planProblems;
};

// What the system's own scheduler is told about plans. Nothing of ours stays
// resident between runs: the system starts `kestrune --run-plan <id>` when a
// plan is due, and runs a time missed while the machine slept or was off once
// at the next wake.
class PlanTimers {
public:
    virtual ~PlanTimers() = default;
    // Writes (or rewrites) the plan's files and tells the scheduler; a
    // paused plan is written but not enabled. A failure says why in words.
    virtual Result<void> install(const Plan& plan) = 0;
    // Stops and removes the plan's files. Removing a plan that has none is
    // no error.
    virtual Result<void> remove(const QString& planId) = 0;
    // At start-up: writes the files of each plan that are missing or differ,
    // removes ours that belong to no plan, and finds out from the scheduler
    // whether it has each plan's timer (files in place say nothing of a
    // scheduler that never took them).
    virtual PlanTimersSync sync(const QList<Plan>& plans) = 0;
    // Where the files go (for messages and tests).
    virtual QString directory() const = 0;
};

// The platform's scheduler: systemd user timers on Linux, launchd agents on
// macOS. programPath is the absolute path of the kestrune executable the
// timer starts.
std::unique_ptr<PlanTimers> systemPlanTimers(const QString& programPath);

// systemd user timers: a kestrune-plan-<id>.timer and .service pair per plan
// in `directory`, told to the user's manager through `systemctl --user`.
// Where systemctl fails (no user manager), the files stay written and the
// problem says so.
class SystemdTimers : public PlanTimers {
public:
    SystemdTimers(QString programPath, QString directory);
    Result<void> install(const Plan& plan) override;
    Result<void> remove(const QString& planId) override;
    PlanTimersSync sync(const QList<Plan>& plans) override;
    QString directory() const override { return m_directory; }

private:
    QString writeUnits(const Plan& plan, bool* changed);
    QString tellManager(const Plan& plan);
    bool isEnabled(const QString& planId) const;
    void askWhichRun(const QList<Plan>& plans, QList<Plan>* toTell, PlanTimersSync* found);
    void removeFiles(const QString& planId, QStringList* fileProblems, QString* managerProblem);

    QString m_program;
    QString m_directory;
};

// launchd agents: an org.kestrune.plan.<id>.plist per plan in `directory`,
// loaded with `launchctl bootstrap` and unloaded with `bootout`. The files
// are written on every platform; launchctl is called only on macOS.
class LaunchdAgents : public PlanTimers {
public:
    LaunchdAgents(QString programPath, QString directory);
    Result<void> install(const Plan& plan) override;
    Result<void> remove(const QString& planId) override;
    PlanTimersSync sync(const QList<Plan>& plans) override;
    QString directory() const override { return m_directory; }

private:
    QString writeAgent(const Plan& plan, bool* changed);
    QString plistPath(const QString& planId) const;

    QString m_program;
    QString m_directory;
};

// The text of the files, apart from writing them, so that they can be
// checked as generated.
// Whether id can name a plan's files: letters, digits and dashes only, as a
// UUID is, so that no stored id can reach outside the folder or into a line.
bool isPlanFileId(const QString& id);

namespace systemd_units {
// "kestrune-plan-<id>.timer" / ".service".
QString timerName(const QString& planId);
QString serviceName(const QString& planId);
// systemd's OnCalendar= value(s) for the schedule, one per line when it needs several.
QStringList onCalendar(const PlanSchedule& schedule);
QString timerText(const Plan& plan);
QString serviceText(const Plan& plan, const QString& programPath);
// ~/.config/systemd/user (XDG_CONFIG_HOME when set).
QString userUnitDirectory();
} // namespace systemd_units

namespace launchd_agent {
// "org.kestrune.plan.<id>".
QString label(const QString& planId);
QString plistText(const Plan& plan, const QString& programPath);
// ~/Library/LaunchAgents.
QString agentDirectory();
} // namespace launchd_agent
