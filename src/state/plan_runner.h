#pragma once

#include "model/plan.h"
#include "statekit/result.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class GlobalStateController;
class SleepGuard;

// Runs plans, in the window and headless alike: waits for the network when
// the plan reaches a remote, keeps the machine awake, makes the plan's task
// (a backup or a transfer) and runs it through the controller as any other,
// clears a stale repository lock and tries once more, applies the
// repository's retention rules after a backup, guards a move or sync from
// an empty source and keeps what it deletes aside, and records the run with
// the plan.
class PlanRunner : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Started by the system's timer rather than from the window.
        bool scheduled = false;
        // How long a plan that needs the network waits for it.
        int networkLimitMs = 5 * 60 * 1000;
    };

    explicit PlanRunner(GlobalStateController& controller, QObject* parent = nullptr);
    ~PlanRunner() override;

    // Success when the run started, else why not in words (no such plan, it
    // runs already, it is incomplete).
    Result<void> start(const QString& planId, Options options);
    Result<void> start(const QString& planId) { return start(planId, Options{}); }
    // Records a run that could not start (its tools or repository are
    // missing) as the plan's failed last run, so that it shows on its row.
    void recordRefusal(const QString& planId, const QString& why, bool scheduled);
    // Stops the run of planId, which then ends cancelled; false when it is
    // not running.
    bool cancel(const QString& planId);
    bool isRunning(const QString& planId) const;
    QStringList running() const;
    // What the run of planId is doing now, in words ("" when it is not running).
    QString stateText(const QString& planId) const;

signals:
    void started(const QString& planId);
    void progress(const QString& planId, const QString& text);
    void ended(const QString& planId, const PlanRun& run);

private:
    struct Run;
    void step(const std::shared_ptr<Run>& run);
    void finish(const std::shared_ptr<Run>& run, TaskOutcome outcome, const QString& message);
    void say(const std::shared_ptr<Run>& run, const QString& text);
    void runBackup(const std::shared_ptr<Run>& run);
    // A move or sync first looks at its source, and is held back when it
    // holds no files while the target does.
    void runTransfer(const std::shared_ptr<Run>& run);
    void startTransfer(const std::shared_ptr<Run>& run);
    // Says what was kept aside, and removes what was kept too long ago.
    void afterTransfer(const std::shared_ptr<Run>& run);
    void afterBackup(const std::shared_ptr<Run>& run);
    void applyRetention(const std::shared_ptr<Run>& run);

    GlobalStateController& m_controller;
    QHash<QString, std::shared_ptr<Run>> m_runs;
};
