#pragma once

#include "model/plan.h"
#include "statekit/observable.h"
#include "statekit/result.h"
#include "store/box.h"
#include "system/plan_timers.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The saved plans, the box that keeps them (planBox, by id) and the
// system's timers that run them. Part of the GlobalStateController, which
// names its operations.
class PlanList : public QObject {
    Q_OBJECT
public:
    // Reads the plans from their box, which must already be open.
    PlanList();

    // Saved jobs with their schedules, oldest first.
    ObservableList<Plan> plans;
    // Every plan is held back until then (ms since the epoch); -1 until the
    // user resumes them, 0 when none is held.
    Observable<int64_t> plansPausedUntil{0};
    Box* planBox = nullptr;
    // Why the scheduler has no timer for a plan, by id ("" or missing for
    // none): from the plan's last change, or from the start-up sync since.
    QHash<QString, QString> timerProblem;

    // Adds the plan, or replaces the one with its id; then tells the
    // scheduler (when one is set). A failure says why it was not saved; a
    // scheduler that refused leaves the plan saved and says so in timerProblem.
    Result<void> savePlan(Plan plan);
    // Removes the plan's record and its timer.
    Result<void> deletePlan(const QString& planId);
    std::optional<Plan> plan(const QString& planId) const;
    // Holds every plan back until untilMs (-1: until resumed, 0: resume now).
    Result<void> pausePlans(int64_t untilMs);
    // Whether a plan may start now (not paused, nothing holds them all).
    bool planMayRun(const Plan& plan, int64_t nowMs) const;
    void setPlanTimers(std::shared_ptr<PlanTimers> timers);
    PlanTimers* planTimers() const { return m_planTimers.get(); }
    // The scheduler's timers follow the plans; what it lacks of each plan's
    // goes to timerProblem, the rest to the console. Then timerProblemsChanged.
    void syncPlanTimers();
    // Plans whose last run never recorded its end: recorded as interrupted.
    void settlePlanRuns();

signals:
    void storeFailed(const QString& message);
    void timerProblemsChanged();

private:
    std::shared_ptr<PlanTimers> m_planTimers;
};
