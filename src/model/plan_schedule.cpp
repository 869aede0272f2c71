#include "model/plan.h"

// Next-run arithmetic, kept apart from the record's JSON.

QDateTime nextRunAfter(const PlanSchedule& schedule, const QDateTime& after, const QTimeZone& zone) {
    Q_UNUSED(schedule);
    Q_UNUSED(after);
    Q_UNUSED(zone);
    return {};
}

QDateTime lastRunAtOrBefore(const PlanSchedule& schedule, const QDateTime& now,
                            const QDateTime& since, const QTimeZone& zone) {
    Q_UNUSED(schedule);
    Q_UNUSED(now);
    Q_UNUSED(since);
    Q_UNUSED(zone);
    return {};
}

bool missedRun(const Plan& plan, const QDateTime& now, int64_t graceMs, const QTimeZone& zone) {
    Q_UNUSED(plan);
    Q_UNUSED(now);
    Q_UNUSED(graceMs);
    Q_UNUSED(zone);
    return false;
}
