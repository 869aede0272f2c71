/*
 * Passes plan operations on to two partners: the controller, which holds and saves the plans, and
 * the runner, which starts them and knows which are running. Signals of both are re-emitted as the
 * service's own, so listeners need to connect only here. Changes to a stored plan work on a copy
 * that is then saved whole. What needs the user's attention is worked out on demand from the last
 * run, the schedule and two marks in the plan, which markSeen() sets.
 */
#include "services/plan_service.h"

#include "state/plan_runner.h"

#include <QUuid>

#include <algorithm>

// The runner is built from *m_controller, so m_controller must stay declared before m_runner:
// members are initialized in declaration order.
PlanService::PlanService(std::shared_ptr<GlobalStateController> controller)
    : m_controller(std::move(controller)), m_runner(new PlanRunner(*m_controller, this)) {
    connect(m_runner, &PlanRunner::started, this, &PlanService::planStarted);
    connect(m_runner, &PlanRunner::progress, this, &PlanService::planProgress);
    connect(m_runner, &PlanRunner::ended, this, &PlanService::planEnded);
    connect(m_controller.get(), &GlobalStateController::timerProblemsChanged, this,
            &PlanService::timerProblemsChanged);
}

PlanService::~PlanService() = default;

const ObservableList<Plan>& PlanService::plans() const {
    return m_controller->plans;
}

std::optional<Plan> PlanService::plan(const QString& planId) const {
    return m_controller->plan(planId);
}

const Observable<int64_t>& PlanService::pausedUntil() const {
    return m_controller->plansPausedUntil;
}

Result<void> PlanService::save(Plan plan) {
    if (plan.id.isEmpty())
        plan.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A plan with a problem is turned away before the controller is asked to save it. The id is
    // set first, so the check sees the plan as it would be stored.
    if (const QString problem = plan.problem(); !problem.isEmpty())
        return Result<void>::failure(problem);
    return m_controller->savePlan(std::move(plan));
}

Result<void> PlanService::remove(const QString& planId) {
    return m_controller->deletePlan(planId);
}

Result<void> PlanService::setPaused(const QString& planId, bool paused) {
    // This is a copy, so changing it has no effect until savePlan() takes it back. The problem()
    // check of save() is not made on this path.
    std::optional<Plan> p = m_controller->plan(planId);
    if (!p)
        return Result<void>::failure(QStringLiteral("The plan is no longer listed."));
    p->paused = paused;
    return m_controller->savePlan(*p);
}

Result<void> PlanService::pauseAll(int64_t untilMs) {
    if (!m_controller->pausePlans(untilMs))
        return Result<void>::failure(QStringLiteral("Could not pause the plans."));
    return Result<void>::success();
}

bool PlanService::mayRun(const Plan& plan, int64_t nowMs) const {
    return m_controller->planMayRun(plan, nowMs);
}

Result<void> PlanService::runNow(const QString& planId) {
    return m_runner->start(planId);
}

bool PlanService::isRunning(const QString& planId) const {
    return m_runner->isRunning(planId);
}

int PlanService::runningCount() const {
    return int(m_runner->running().size());
}

QString PlanService::stateText(const QString& planId) const {
    return m_runner->stateText(planId);
}

void PlanService::markSeen(const QString& planId) {
    std::optional<Plan> p = m_controller->plan(planId);
    if (!p)
        return;
    // Worked out before any mark is set, because missedSeenAt feeds into missed() and would change
    // the answer.
    const bool wasMissed = missed(*p);
    // With nothing new to mark, the plan is not saved again.
    if (p->failureSeen && !wasMissed)
        return;
    // Set for a missed run too; the time below is written only for a miss, so marking a failure
    // leaves missedSeenAt alone.
    p->failureSeen = true;
    if (wasMissed)
        p->missedSeenAt = QDateTime::currentMSecsSinceEpoch();
    m_controller->savePlan(*p);
}

QDateTime PlanService::nextRun(const Plan& p) const {
    // The schedule is checked before nextRunAfter() is called, so that function gets only
    // schedules without a problem.
    if (!m_controller->planMayRun(p, QDateTime::currentMSecsSinceEpoch()) ||
        !p.schedule.problem().isEmpty())
        return {};
    return nextRunAfter(p.schedule, QDateTime::currentDateTime());
}

bool PlanService::missed(const Plan& p) const {
    // A due time the user has already been shown as missed counts no more.
    Plan unseen = p;
    // The later of the two times stands in as the creation time, in the copy only. With createdAt
    // 1000 and missedSeenAt 5000, missedRun() sees a plan created at 5000; if missedSeenAt is the
    // earlier one, createdAt stays.
    unseen.createdAt = std::max(p.createdAt, p.missedSeenAt);
    return missedRun(unseen, QDateTime::currentDateTime());
}

bool PlanService::needsAttention(const Plan& p) const {
    // While a run is under way, neither the previous outcome nor a missed time is reported.
    if (isRunning(p.id))
        return false;
    const bool failed = p.lastRun && (p.lastRun->outcome == TaskOutcome::Failed ||
                                      p.lastRun->outcome == TaskOutcome::Interrupted);
    // Each half has its own mark: failureSeen silences the failure, while missedSeenAt works
    // inside missed(). A seen failure therefore does not hide a later miss.
    return (failed && !p.failureSeen) || missed(p);
}

QString PlanService::timerProblem(const QString& planId) const {
    return m_controller->timerProblem.value(planId);
}

PlanRunner& PlanService::runner() {
    return *m_runner;
}
