#pragma once

#include "core/process.h"
#include "statekit/observable.h"

#include <QObject>

#include <csignal>
#include <functional>
#include <sys/types.h>

// Holds the one running tool still (SIGSTOP) from inside the handler of the
// report it waits for, before the event loop reads on. What the test does
// next, such as a cancel, then reaches a tool that is surely still at work,
// however fast the machine. The tool goes on (SIGCONT) at release(), or when
// the hold goes.
class ToolHold {
public:
    // reported: whether the report that just came is the one to hold at.
    ToolHold(ObservableNotifier* notifier, std::function<bool()> reported) {
        QObject::connect(notifier, &ObservableNotifier::changed, &m_context,
                         [this, reported = std::move(reported)] {
                             if (m_pid > 0 || m_released || !reported())
                                 return;
                             const QList<qint64> pids = ToolRun::livingProcessIds();
                             if (pids.size() == 1 && ::kill(pid_t(pids.at(0)), SIGSTOP) == 0)
                                 m_pid = pids.at(0);
                         });
    }
    ~ToolHold() { release(); }
    ToolHold(const ToolHold&) = delete;
    ToolHold& operator=(const ToolHold&) = delete;

    bool held() const { return m_pid > 0 && !m_released; }
    void release() {
        if (held())
            ::kill(pid_t(m_pid), SIGCONT);
        m_released = true;
    }

private:
    QObject m_context;
    qint64 m_pid = -1;
    bool m_released = false;
};
