#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class InstanceServer;
class PlanService;
class QuitSignals;

// How a window that finds the task store held settles it, before it has a
// window of its own.
enum class StoreHolder {
    Nobody,  // no one answered on the socket
    Window,  // another window: it was asked to come to the front
    PlanRun, // a headless plan run: we waited for it to end
    Quit,    // the user chose to quit while waiting for a plan run
};

// Asks who holds the store. A window is brought to the front. A headless
// plan run is waited for, with a small window that names the plan and shows
// its progress, until it ends (or the user quits, or a quit signal comes:
// the plan goes on). The small window can also stop the plan, which then
// ends cancelled, and is waited for as before.
StoreHolder settleHeldStore(const QString& socketPath, QuitSignals* quitSignals = nullptr);

// The open window's side: listens on the socket, comes to the front when a
// second window is started, and runs the plans the system's timer hands
// over, answering with their outcome.
class WindowLink : public QObject {
    Q_OBJECT
public:
    WindowLink(const QString& socketPath, PlanService& plans, QWidget* window,
               QObject* parent = nullptr);

private:
    void bringToFront();
    PlanService& m_plans;
    QPointer<QWidget> m_window;
    InstanceServer* m_server;
};
