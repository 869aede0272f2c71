#pragma once

#include "app/task_notifications.h"
#include "model/outcome_text.h"
#include "model/plan.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class PlanService;

// Tells the desktop when a plan run ends, by noteForPlanRun (model/outcome_text.h).
class PlanNotifications : public QObject {
    Q_OBJECT
public:
    PlanNotifications(PlanService* plans, QWidget* window);

private:
    PlanService* m_plans;
    QPointer<QWidget> m_window;
};
