#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <stdexcept>

// Runs the event loop until the callback handed to start has been called, or
// fails the wait after timeoutMs.
inline bool awaitDone(const std::function<void(std::function<void()>)>& start,
                      int timeoutMs = 60000) {
    QEventLoop loop;
    bool finished = false;
    start([&] {
        finished = true;
        loop.quit();
    });
    if (!finished) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return finished;
}

// Runs the event loop until pred() holds, or timeoutMs has passed.
template <typename Pred> bool spinUntil(Pred pred, int timeoutMs = 60000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(10);
    if (!pred())
        loop.exec();
    return pred();
}
