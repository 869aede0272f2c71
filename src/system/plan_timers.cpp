#include "system/plan_timers.h"

// Filled in with the systemd and launchd writers.
std::unique_ptr<PlanTimers> systemPlanTimers(const QString&) {
    return nullptr;
}
