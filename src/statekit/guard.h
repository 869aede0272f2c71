#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <utility>

// The one guard for callbacks whose caller may be gone: the returned function
// calls f only while context lives (always, for a null context). A page that
// asked for something and was closed before the answer came never hears it.
template <typename... Args>
std::function<void(Args...)> whileAlive(QObject* context, std::function<void(Args...)> f) {
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    return [guard, hasContext, f = std::move(f)](Args... args) {
        if ((!hasContext || guard) && f)
            f(std::forward<Args>(args)...);
    };
}

// Runs f from the event loop, under the same guard: an answer that is ready
// at once still reaches its caller after the call has returned.
inline void later(QObject* context, std::function<void()> f) {
    QTimer::singleShot(0, whileAlive(context, std::move(f)));
}
