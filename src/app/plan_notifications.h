#pragma once

#include "app/task_notifications.h"
#include "model/plan.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class PlanService;

// The note for a plan's ended run, where the task's own note does not say
// it: a failure that made no task (the network never came, the repository
// is gone), and a success the user asked to hear of. windowActive: whether
// a Kestrune window is in front; away from it, a success that made a task
// is told by the task's own note already.
std::optional<TaskNote> noteForPlanRun(const Plan& plan, const PlanRun& run, bool windowActive);

// Tells the desktop when a plan run ends, by noteForPlanRun.
class PlanNotifications : public QObject {
    Q_OBJECT
public:
    PlanNotifications(PlanService* plans, QWidget* window);

private:
    PlanService* m_plans;
    QPointer<QWidget> m_window;
};
