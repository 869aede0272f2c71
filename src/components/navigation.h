#pragma once

#include <QObject>

// The window's top-level pages, in the navigation pane's order.
enum class Destination { Remotes = 0, AddCloud = 1, Migrate = 2, Backup = 3, Tasks = 4 };

// Asks the window to show one of its top-level pages, from anywhere below it
// (a message's "Show in Tasks", a menu entry, an empty list's next step). The
// home page answers; with no window nothing happens.
class Navigator : public QObject {
    Q_OBJECT
public:
    static Navigator& instance();
    void go(Destination destination) { emit requested(destination); }

signals:
    void requested(Destination destination);
};
