#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the event loop.
// The handler only writes a byte into a pipe; the event loop reads it and
// quits, so that the usual way out (record running tasks, end the tools)
// runs for a closed terminal or a `kill` as it does for the window's close.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // The signal that asked the program to quit, or 0.
    static int received();

signals:
    // A quit signal came; sent before the event loop is asked to quit, so
    // that a local loop (a wait before the window) can end too.
    void arrived(int signal);

private:
    QSocketNotifier* m_notifier = nullptr;
};
