#pragma once

#include "model/plan.h"
#include "state/global_state.h"
#include "statekit/observable.h"
#include "statekit/result.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

class PlanRunner;

// The pages' one way to plans: the list, saving, deleting, pausing, running
// one now in this window, and what each plan's next and last runs are.
class PlanService : public QObject {
    Q_OBJECT
public:
    explicit PlanService(std::shared_ptr<GlobalStateController> controller);
    ~PlanService() override;

    const ObservableList<Plan>& plans() const;
    std::optional<Plan> plan(const QString& planId) const;
    // Every plan held until then: 0 none, -1 until resumed, else ms since the epoch.
    const Observable<int64_t>& pausedUntil() const;

    // Adds or replaces (by id; a new plan gets an id and creation time when
    // it has none). The system's timer follows; a timer the system refused
    // leaves the plan saved and shows in timerProblem.
    virtual Result<void> save(Plan plan);
    virtual Result<void> remove(const QString& planId);
    virtual Result<void> setPaused(const QString& planId, bool paused);
    // untilMs: -1 until resumed, 0 resumes them now.
    virtual Result<void> pauseAll(int64_t untilMs);
    // Runs the plan now in this window; its task shows on the Task page.
    virtual Result<void> runNow(const QString& planId);
    bool isRunning(const QString& planId) const;
    int runningCount() const;
    QString stateText(const QString& planId) const;
    // The user has seen its last failed or missed run.
    void markSeen(const QString& planId);

    // When it runs next (invalid when paused, held, or its schedule is incomplete).
    QDateTime nextRun(const Plan& plan) const;
    // Its last scheduled time passed without a run.
    bool missed(const Plan& plan) const;
    // Whether the plan's last run failed or was missed, and the user has not yet seen it.
    bool needsAttention(const Plan& plan) const;
    // Why the system's scheduler has no timer for the plan: what it said
    // when the plan was last saved, or what the start-up sync found since
    // ("" for nothing).
    QString timerProblem(const QString& planId) const;

    // Why plans started by the system's timer cannot reach this window
    // (its socket folder was refused), "" when they can.
    const Observable<QString>& handOverProblem() const { return m_handOverProblem; }
    void setHandOverProblem(const QString& problem) { m_handOverProblem.set(problem); }

    PlanRunner& runner();
    // Whether the plan may start now: not paused, and no pause holds every plan.
    bool mayRun(const Plan& plan, int64_t nowMs) const;

signals:
    void planStarted(const QString& planId);
    void planProgress(const QString& planId, const QString& text);
    void planEnded(const QString& planId, const PlanRun& run);
    // The start-up sync's answer is in timerProblem.
    void timerProblemsChanged();

private:
    std::shared_ptr<GlobalStateController> m_controller;
    PlanRunner* m_runner;
    Observable<QString> m_handOverProblem;
};
