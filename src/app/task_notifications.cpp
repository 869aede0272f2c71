#include "app/task_notifications.h"

#include "pages/tasks/task_list_model.h"
#include "platform/desktop_notifier.h"
#include "services/task_service.h"
#include "state/global_state.h"

#include <QApplication>

namespace {
std::optional<TaskNote> note(const QString& kind, TaskOutcome outcome, const QString& what,
                             const QString& error) {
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
    n.body = what;
    if (n.urgent && !error.trimmed().isEmpty())
        n.body += QLatin1Char('\n') + error.trimmed();
    return n;
}
} // namespace

std::optional<TaskNote> noteFor(const CloudTask& t) {
    return note(QStringLiteral("Transfer"), t.outcome(),
                QStringLiteral("From ") + t.src + QStringLiteral(" to ") + t.dest, t.lastError);
}

std::optional<TaskNote> noteFor(const CloudBackup& b) {
    QString what = QStringLiteral("Into ") + b.repo.name;
    if (const QString where = repositoryText(b.repo); !where.isEmpty())
        what += QStringLiteral(" (") + where + QLatin1Char(')');
    return note(QStringLiteral("Backup"), b.outcome(), what, b.lastError);
}

std::optional<TaskNote> noteFor(const CloudRetore& r) {
    return note(QStringLiteral("Restore"), r.outcome(),
                QStringLiteral("Snapshot ") + r.snapshotId + QStringLiteral(" into ") + r.path,
                r.lastError);
}

TaskNotifications::TaskNotifications(TaskService* tasks, QWidget* window)
    : QObject(window), m_window(window) {
    connect(tasks, &TaskService::transferEnded, this,
            [this](const std::shared_ptr<CloudTask>& t) { tell(noteFor(*t)); });
    connect(tasks, &TaskService::backupEnded, this,
            [this](const std::shared_ptr<CloudBackup>& b) { tell(noteFor(*b)); });
    connect(tasks, &TaskService::restoreEnded, this,
            [this](const std::shared_ptr<CloudRetore>& r) { tell(noteFor(*r)); });
}

void TaskNotifications::tell(const std::optional<TaskNote>& note) {
    if (!note)
        return;
    // Any Kestrune window in front (a dialog too) means the user is here.
    const bool watching = m_window && QApplication::activeWindow() != nullptr;
    if (note->urgent || !watching)
        desktopNotifier()->notify(note->title, note->body, note->urgent);
}
