#include "app/plan_notifications.h"

#include "components/desktop_notifier.h"
#include "pages/plans/plan_text.h"
#include "services/plan_service.h"

#include <QApplication>

std::optional<TaskNote> noteForPlanRun(const Plan& plan, const PlanRun& run, bool windowActive) {
    const QString name = QStringLiteral("\u201c%1\u201d").arg(plan.name);
    switch (run.outcome) {
    case TaskOutcome::Failed:
    case TaskOutcome::FinishedWithWarnings: {
        if (!run.taskId.isEmpty())
            return std::nullopt; // the task's own note says it, with the tool's words
        TaskNote n;
        n.title = QStringLiteral("Plan failed");
        n.body = QStringLiteral("The plan %1 did not run.").arg(name);
        if (!run.message.isEmpty())
            n.body += QLatin1Char(' ') + run.message;
        n.urgent = true;
        return n;
    }
    case TaskOutcome::Succeeded: {
        if (!plan.notifyOnSuccess || (!run.taskId.isEmpty() && !windowActive))
            return std::nullopt;
        TaskNote n;
        n.title = QStringLiteral("Plan finished");
        n.body = run.message.isEmpty() ? QStringLiteral("The plan %1 ran.").arg(name)
                                       : QStringLiteral("%1: %2").arg(plan.name, run.message);
        return n;
    }
    case TaskOutcome::Cancelled:
    case TaskOutcome::Interrupted: // cut short by Kestrune's own end
    case TaskOutcome::Unknown:
        break;
    }
    return std::nullopt;
}

PlanNotifications::PlanNotifications(PlanService* plans, QWidget* window)
    : QObject(window), m_plans(plans), m_window(window) {
    connect(plans, &PlanService::planEnded, this, [this](const QString& planId, const PlanRun& run) {
        const std::optional<Plan> plan = m_plans->plan(planId);
        if (!plan)
            return;
        const bool active = m_window && QApplication::activeWindow() != nullptr;
        if (const std::optional<TaskNote> note = noteForPlanRun(*plan, run, active))
            desktopNotifier()->notify(note->title, note->body, note->urgent);
    });
}
