#pragma once

#include "model/cloud_backup_task.h"
#include "model/cloud_restore_task.h"
#include "model/cloud_task.h"
#include "model/maintenance_task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class TaskService;

// What the desktop is told when a run ends.
struct TaskNote {
    QString title; // "Transfer failed"
    QString body;  // what ran and how it ended, in words: "The backup into Vault failed."
    bool urgent = false;
};

// The note for an ended run; none for a run cut short by Kestrune's own end.
std::optional<TaskNote> noteFor(const CloudTask& task);
std::optional<TaskNote> noteFor(const CloudBackup& backup);
std::optional<TaskNote> noteFor(const CloudRetore& restore);
std::optional<TaskNote> noteFor(const MaintenanceTask& task);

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
