#include "core/task_runs.h"

#include "model/cloud_task.h"
#include "utils/console.h"

TaskRuns& TaskRuns::shared() {
    static TaskRuns runs;
    return runs;
}

void TaskRuns::start(const QString& id, Record record, const ToolCommand& command,
                     QObject* context, Plug plug, std::function<void()> done) {
    record.exitCode->reset();
    record.lastError->clear();

    auto cancelled = std::make_shared<bool>(false);
    ToolHandlers handlers;
    handlers.output = plug.output;
    handlers.error = plug.error;
    // The table is held by the handler, not this object: a run can end after
    // whoever started it is gone.
    handlers.ended = [runs = m_runs, id, record, cancelled, plug,
                      done = std::move(done)](const ProcessResult& r) {
        if (auto it = runs->find(id); it != runs->end() && it->cancelled == cancelled)
            runs->erase(it);
        std::optional<int>& exitCode = *record.exitCode;
        QString& lastError = *record.lastError;
        if (!r.started()) {
            consoleLine(r.startError);
            lastError = r.startError;
        } else {
            if (plug.finish)
                plug.finish();
            consoleLine(QStringLiteral("Process exited with code ") + QString::number(r.exitCode));
            exitCode = r.exitCode;
            // A run that did its work before the stop reached it is not
            // reported as cancelled: its files are there, its snapshot written.
            const bool didItsWork = r.exitCode == 0 || r.exitCode == plug.partialExitCode;
            if (*cancelled && r.exitCode != 0) {
                exitCode = kCancelledExitCode;
                lastError.clear();
            } else if (didItsWork) {
                // Only what was left out is kept: at 0 any other error the
                // tool logged was retried away or no warning, and at a partial
                // code the list says more than the tool's closing line.
                const QString warnings = plug.warnings ? plug.warnings() : QString();
                if (r.exitCode == 0 || !warnings.isEmpty())
                    lastError = warnings;
            } else {
                lastError = failureText(r, plug.tool, [&](const QString&) { return lastError; });
            }
        }
        if (plug.ended)
            plug.ended(r);
        if (done)
            done();
    };
    QPointer<ToolRun> tool = ToolRun::start(command, context, std::move(handlers));
    m_runs->insert(id, Run{tool, plug.interruptGraceMs, cancelled});
}

bool TaskRuns::cancel(const QString& id) {
    auto it = m_runs->find(id);
    if (it == m_runs->end() || it->tool.isNull()) {
        // A run whose context went before it ended left its entry behind.
        if (it != m_runs->end())
            m_runs->erase(it);
        consoleLine(QStringLiteral("No active process found for task ") + id + QLatin1Char('.'));
        return false;
    }
    *it->cancelled = true;
    if (it->interruptGraceMs)
        it->tool->interrupt(*it->interruptGraceMs);
    else
        it->tool->terminate();
    m_runs->erase(it);
    consoleLine(QStringLiteral("Task ") + id + QStringLiteral(" has been canceled."));
    return true;
}

bool TaskRuns::contains(const QString& id) const {
    return !value(id).isNull();
}

QPointer<ToolRun> TaskRuns::value(const QString& id) const {
    return m_runs->value(id).tool;
}

bool TaskRuns::isEmpty() const {
    for (const Run& run : std::as_const(*m_runs)) {
        if (run.tool)
            return false;
    }
    return true;
}
