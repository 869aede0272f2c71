/*
 * Keeps the list of plans in memory in step with their box on disk and with the system's timers.
 * The constructor fills the list from the store; after that a change goes to the box first, and
 * the list follows once the box has taken it, so a refused write leaves what watchers see
 * unchanged. Timers come last in weight: when they fail, the change stands and the problem is
 * noted or logged.
 */
#include "state/plan_list.h"

#include "state/store_write.h"
#include "store/task_store_manager.h"
#include "utils/console.h"

PlanList::PlanList() {
    TaskStoreManager& store = TaskStoreManager::instance();
    planBox = store.boxNamed(QStringLiteral("planBox"));
    plans.assign(store.getPlanList());
    plansPausedUntil.set(store.plansPausedUntil());
}

Result<void> PlanList::savePlan(Plan plan) {
    if (plan.id.isEmpty())
        return Result<void>::failure(QStringLiteral("The plan has no id."));
    // Zero stands for a plan that has no creation time yet; a plan saved again keeps the one it
    // has.
    if (plan.createdAt == 0)
        plan.createdAt = nowMs();
    QString error;
    if (!planBox)
        error = QStringLiteral("the store is not open");
    else if (const Result<void> put = planBox->put(plan.id, plan.toJson()); !put)
        error = put.error().isEmpty() ? QStringLiteral("the store refused it") : put.error();
    if (!error.isEmpty()) {
        consoleLine(QStringLiteral("Could not save plan %1: %2").arg(plan.id, error));
        return Result<void>::failure(QStringLiteral("Could not save the plan: ") + error);
    }
    QList<Plan> items = plans.items();
    const auto at =
        std::find_if(items.begin(), items.end(), [&](const Plan& p) { return p.id == plan.id; });
    // Worked out before the old entry is overwritten below, since it compares the two. A save that
    // alters just lastRun or failureSeen, as at the start and end of a run, therefore leaves the
    // scheduler alone.
    const bool scheduleChanged = at == items.end() || at->schedule != plan.schedule ||
                                 at->paused != plan.paused || at->name != plan.name;
    if (at != items.end())
        *at = plan;
    else
        items.append(plan);
    // What the scheduler said is known before the list tells its watchers.
    if (m_planTimers && scheduleChanged)
        timerProblem.insert(plan.id, m_planTimers->install(plan).error());
    plans.assign(std::move(items));
    return Result<void>::success();
}

Result<void> PlanList::deletePlan(const QString& planId) {
    QString error;
    if (!planBox)
        error = QStringLiteral("the store is not open");
    else if (const Result<void> removed = planBox->remove(planId); !removed)
        error =
            removed.error().isEmpty() ? QStringLiteral("the store refused it") : removed.error();
    if (!error.isEmpty())
        return Result<void>::failure(QStringLiteral("Could not delete the plan: ") + error);
    // Reached only once the record is gone from the box. A timer that cannot be removed is logged,
    // and the deletion still counts as a success.
    plans.removeWhere([&](const Plan& p) { return p.id == planId; });
    timerProblem.remove(planId);
    if (m_planTimers)
        if (const Result<void> removed = m_planTimers->remove(planId); !removed)
            consoleLine(removed.error());
    return Result<void>::success();
}

std::optional<Plan> PlanList::plan(const QString& planId) const {
    for (const Plan& p : plans)
        if (p.id == planId)
            return p;
    return std::nullopt;
}

Result<void> PlanList::pausePlans(int64_t untilMs) {
    // The pause is kept in the same box as the plans, under a key of its own.
    const Result<void> written =
        recordIn(planBox, QString::fromLatin1(TaskStoreManager::kPlansPausedKey), Json(untilMs),
                 QStringLiteral("Could not pause the plans"));
    if (!written)
        emit storeFailed(written.error());
    if (written)
        plansPausedUntil.set(untilMs);
    return written;
}

bool PlanList::planMayRun(const Plan& p, int64_t now) const {
    if (p.paused)
        return false;
    const int64_t until = plansPausedUntil.value();
    // With until at 5000, a plan is held at 4999 and may run at 5000; 0 holds nothing, as it is
    // never later than the present.
    return !(until == -1 || until > now);
}

void PlanList::setPlanTimers(std::shared_ptr<PlanTimers> timers) {
    m_planTimers = std::move(timers);
}

void PlanList::syncPlanTimers() {
    if (!m_planTimers)
        return;
    const PlanTimersSync found = m_planTimers->sync(plans.items());
    for (const QString& problem : found.problems)
        consoleLine(problem);
    // The scheduler was asked while events ran: only plans still listed.
    for (const Plan& p : plans) {
        const QString problem = found.planProblems.value(p.id);
        if (problem.isEmpty()) {
            timerProblem.remove(p.id);
            continue;
        }
        timerProblem.insert(p.id, problem);
        consoleLine(QStringLiteral("The timer of plan “%1” is not set: %2").arg(p.name, problem));
    }
    emit timerProblemsChanged();
}

// A run in progress has no end time either, so this has to come before plans are started, or live
// runs would be recorded as interrupted.
void PlanList::settlePlanRuns() {
    // A plan's run that never recorded its end was cut short with the
    // process that ran it; it must not read as running, nor as fine.
    for (Plan p : plans.items()) {
        if (!p.lastRun || p.lastRun->endedAt != 0)
            continue;
        p.lastRun->endedAt = nowMs();
        p.lastRun->outcome = TaskOutcome::Interrupted;
        p.lastRun->message = QStringLiteral("Cut short: Kestrune ended while this plan ran.");
        // Marks the interruption as a failure nobody has looked at yet.
        p.failureSeen = false;
        savePlan(p);
    }
}
