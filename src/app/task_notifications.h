#pragma once

#include "model/cloud_backup_task.h"
#include "model/cloud_restore_task.h"
#include "model/cloud_task.h"
#include "model/maintenance_task.h"
#include "model/outcome_text.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class TaskService;

// The notes themselves (TaskNote, noteFor) are worded in model/outcome_text.h.

// Tells the desktop when a task ends: always for a failure, and for any other
// ending while the window is not the active one (the user is elsewhere).
class TaskNotifications : public QObject {
    Q_OBJECT
public:
    TaskNotifications(TaskService* tasks, QWidget* window);

private:
    void tell(const std::optional<TaskNote>& note);
    QPointer<QWidget> m_window;
};
