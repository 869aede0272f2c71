#include "app/task_notifications.h"

#include "components/desktop_notifier.h"
#include "pages/tasks/task_list_model.h"
#include "services/task_service.h"
#include "state/global_state.h"

#include <QApplication>

namespace {
// The title names the kind of task; the body says what ran and where, and
// for a failure why when the tool's words are known, as the task card does.
// The tool's own lines stay on the card, behind "Details".
std::optional<TaskNote> note(const QString& kind, TaskOutcome outcome, const QString& phrase,
                             const QString& error, const QString& skipped = {}) {
    TaskNote n;
    switch (outcome) {
    case TaskOutcome::Succeeded:
        n.title = kind + QStringLiteral(" finished");
        break;
    case TaskOutcome::FinishedWithWarnings:
        // Something the user chose is not where they expect it: told like a failure.
        n.title = kind + QStringLiteral(" finished with warnings");
        n.urgent = true;
        break;
    case TaskOutcome::Cancelled:
        n.title = kind + QStringLiteral(" cancelled");
        break;
    case TaskOutcome::Failed:
        n.title = kind + QStringLiteral(" failed");
        n.urgent = true;
        break;
    case TaskOutcome::Interrupted:
    case TaskOutcome::Unknown:
        return std::nullopt;
    }
    n.body = outcomeSentence(phrase, endedState(outcome), error, skipped);
    return n;
}
} // namespace

std::optional<TaskNote> noteFor(const CloudTask& t) {
    return note(QStringLiteral("Transfer"), t.outcome(), runPhrase(t), t.lastError);
}

std::optional<TaskNote> noteFor(const CloudBackup& b) {
    return note(QStringLiteral("Backup"), b.outcome(), runPhrase(b), b.lastError,
                skippedText(b.skipped, b.skippedCount));
}

std::optional<TaskNote> noteFor(const CloudRetore& r) {
    // Away from the window the target says where to look.
    return note(QStringLiteral("Restore"), r.outcome(), runPhrase(r, true), r.lastError,
                skippedText(r.skipped, r.skippedCount));
}

std::optional<TaskNote> noteFor(const MaintenanceTask& m) {
    const bool check = m.kind == MaintenanceTask::Kind::Check;
    std::optional<TaskNote> n = note(check ? QStringLiteral("Check") : QStringLiteral("Clean-up"),
                                     m.outcome(), runPhrase(m), m.lastError);
    // Damage found is what the check is for: say so, not that it "failed".
    if (n && check && m.checkErrors > 0) {
        n->title = QStringLiteral("Check found errors");
        QString body = runPhrase(m);
        body[0] = body.at(0).toUpper();
        n->body = body + QStringLiteral(" found ") +
                  (m.checkErrors == 1 ? QStringLiteral("1 error.")
                                      : QStringLiteral("%1 errors.").arg(m.checkErrors));
    }
    return n;
}

TaskNotifications::TaskNotifications(TaskService* tasks, QWidget* window)
    : QObject(window), m_window(window) {
    connect(tasks, &TaskService::transferEnded, this,
            [this](const std::shared_ptr<CloudTask>& t) { tell(noteFor(*t)); });
    connect(tasks, &TaskService::backupEnded, this,
            [this](const std::shared_ptr<CloudBackup>& b) { tell(noteFor(*b)); });
    connect(tasks, &TaskService::restoreEnded, this,
            [this](const std::shared_ptr<CloudRetore>& r) { tell(noteFor(*r)); });
    connect(tasks, &TaskService::maintenanceEnded, this,
            [this](const std::shared_ptr<MaintenanceTask>& m) { tell(noteFor(*m)); });
}

void TaskNotifications::tell(const std::optional<TaskNote>& note) {
    if (!note)
        return;
    // Any Kestrune window in front (a dialog too) means the user is here.
    const bool watching = m_window && QApplication::activeWindow() != nullptr;
    if (note->urgent || !watching)
        desktopNotifier()->notify(note->title, note->body, note->urgent);
}
