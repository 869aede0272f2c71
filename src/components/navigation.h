#pragma once

#include <QObject>

#include <utility>

// The window's top-level pages, in the navigation pane's order.
enum class Destination { Remotes = 0, AddCloud = 1, Migrate = 2, Backup = 3, Tasks = 4, Plans = 5 };
// The task page's lists, in its tab order.
enum class TaskList { Transfers = 0, Backups = 1, Restores = 2, Maintenance = 3 };

// Asks the window to show one of its top-level pages, from anywhere below it
// (a message's "Show in Tasks", a menu entry, an empty list's next step). The
// home page answers; with no window nothing happens.
class Navigator : public QObject {
    Q_OBJECT
public:
    static Navigator& instance();
    void go(Destination destination) { emit requested(destination); }
    // The task page opened on one of its lists, where the task just made is.
    void showTasks(TaskList list) {
        m_taskList = static_cast<int>(list);
        go(Destination::Tasks);
    }
    // The list a showTasks asked for, once; -1 when none was asked for.
    int takeTaskList() { return std::exchange(m_taskList, -1); }

signals:
    void requested(Destination destination);

private:
    int m_taskList = -1;
};
