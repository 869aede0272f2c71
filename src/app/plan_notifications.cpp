/*
 * Turns a planEnded signal into at most one desktop notice, with noteForPlanRun deciding from the
 * plan, the run and whether a window is active if there is anything to say.
 */
#include "app/plan_notifications.h"

#include "components/desktop_notifier.h"
#include "model/outcome_text.h"
#include "services/plan_service.h"

#include <QApplication>

PlanNotifications::PlanNotifications(PlanService* plans, QWidget* window)
    : QObject(window), m_plans(plans), m_window(window) {
    connect(plans, &PlanService::planEnded, this,
            [this](const QString& planId, const PlanRun& run) {
                const std::optional<Plan> plan = m_plans->plan(planId);
                if (!plan)
                    return;
                // Any active window of the program counts, not just m_window.
                const bool active = m_window && QApplication::activeWindow() != nullptr;
                if (const std::optional<TaskNote> note = noteForPlanRun(*plan, run, active))
                    desktopNotifier()->notify(note->title, note->body, note->urgent);
            });
}
