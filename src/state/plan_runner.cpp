#include "state/plan_runner.h"

#include "state/global_state.h"

struct PlanRunner::Run {};

PlanRunner::PlanRunner(GlobalStateController& controller, QObject* parent)
    : QObject(parent), m_controller(controller) {}

PlanRunner::~PlanRunner() = default;

QString PlanRunner::start(const QString&, Options) {
    return QStringLiteral("Plans cannot run yet.");
}

bool PlanRunner::isRunning(const QString& planId) const {
    return m_runs.contains(planId);
}

QStringList PlanRunner::running() const {
    return m_runs.keys();
}

QString PlanRunner::stateText(const QString&) const {
    return {};
}
