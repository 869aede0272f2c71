#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Waits until the network is reachable, as QNetworkInformation reports it,
// up to a limit. Where no backend reports reachability it does not wait.
// done(reachable, waitedMs, why): reachable is false only when a backend
// said "not reachable" for the whole limit; why says so in words.
void waitForNetwork(int limitMs, QObject* context,
                    std::function<void(bool reachable, qint64 waitedMs, const QString& why)> done);

// The wait itself, whatever tells reachability: reachableNow() is asked at
// once and again on every recheck() (which the caller connects to its
// source's change signal). done runs exactly once, always from the event
// loop, and never once context is gone: the wait is context's child and
// deletes itself when done.
class NetworkWait : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool reachable, qint64 waitedMs, const QString& why)>;
    static NetworkWait* start(int limitMs, QObject* context, std::function<bool()> reachableNow,
                              Done done);

public slots:
    void recheck();

private:
    NetworkWait(int limitMs, QObject* context, std::function<bool()> reachableNow, Done done);
    void finish(bool reachable);

    int m_limitMs;
    std::function<bool()> m_reachableNow;
    Done m_done;
    QElapsedTimer m_clock;
    QTimer m_limit;
    bool m_finished = false;
};
