/*
 * Turns each ended task that the task service reports into a desktop note worded by noteFor(), and
 * holds a note that is not urgent back while a Kestrune window is active.
 */
#include "app/task_notifications.h"

#include "components/desktop_notifier.h"
#include "services/task_service.h"

#include <QApplication>

TaskNotifications::TaskNotifications(TaskService* tasks, QWidget* window)
    : QObject(window), m_window(window) {
    connect(tasks, &TaskService::taskEnded, this,
            [this](const std::shared_ptr<TaskRecord>& task) { tell(noteFor(*task)); });
}

void TaskNotifications::tell(const std::optional<TaskNote>& note) {
    // noteFor() may have nothing to say.
    if (!note)
        return;
    // Any Kestrune window in front (a dialog too) means the user is here.
    const bool watching = m_window && QApplication::activeWindow() != nullptr;
    if (note->urgent || !watching)
        desktopNotifier()->notify(note->title, note->body, note->urgent);
}
