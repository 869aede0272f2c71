#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <concepts>
#include <functional>
#include <memory>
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

// Latest request wins: a page that asks again (a listing started over, a size
// computed afresh) hears only the answer to its last question. Each request
// gets its own context object, a child of the owner: the tools started with
// it stop when a later request (or cancel, or the owner's end) drops it, and
// none of its callbacks runs after that.
//
//     LatestRequest::Ticket request = m_listing.next(this);
//     m_remotes->listFolder(path, request.context(),
//                           request.answer([this](const Result<...>& listed) { ... }));
//
// answer() wraps the last callback of a request (running it ends the request);
// progress() wraps one that may come many times before it (streamed rows).
class LatestRequest {
    struct State {
        quint64 serial = 0;
        QPointer<QObject> context;
    };

public:
    class Ticket {
    public:
        // The context to start the request with.
        QObject* context() const { return m_context; }

        // f, to run only while this is still the latest request; running it
        // ends the request (its context goes once f has returned to the loop).
        template <typename F> auto answer(F f) const {
            return [ state = m_state, serial = m_serial, context = m_context, f = std::move(f) ](
                auto&&... args) requires std::invocable<F&, decltype(args)...> {
                if (!current(state, serial, context))
                    return;
                if (const auto s = state.lock())
                    s->context = nullptr;
                context->deleteLater();
                f(std::forward<decltype(args)>(args)...);
            };
        }

        // f, to run only while this is still the latest request; the request
        // goes on (a batch of rows, a line of progress).
        template <typename F> auto progress(F f) const {
            return [ state = m_state, serial = m_serial, context = m_context, f = std::move(f) ](
                auto&&... args) requires std::invocable<F&, decltype(args)...> {
                if (current(state, serial, context))
                    f(std::forward<decltype(args)>(args)...);
            };
        }

    private:
        friend class LatestRequest;
        Ticket(std::weak_ptr<State> state, quint64 serial, QObject* context)
            : m_state(std::move(state)), m_serial(serial), m_context(context) {}

        static bool current(const std::weak_ptr<State>& state, quint64 serial,
                            const QPointer<QObject>& context) {
            const auto s = state.lock();
            return s && s->serial == serial && context && s->context == context;
        }

        std::weak_ptr<State> m_state;
        quint64 m_serial;
        QPointer<QObject> m_context;
    };

    LatestRequest() = default;
    ~LatestRequest() { cancel(); }
    LatestRequest(const LatestRequest&) = delete;
    LatestRequest& operator=(const LatestRequest&) = delete;

    // A new request whose context is a child of owner; the one before it is
    // dropped.
    Ticket next(QObject* owner) {
        cancel();
        m_state->context = new QObject(owner);
        return Ticket(m_state, m_state->serial, m_state->context);
    }

    // Drops the request still waiting for its answer, if any.
    void cancel() {
        ++m_state->serial;
        delete m_state->context.data();
        m_state->context = nullptr;
    }

    // A request was made and neither answered nor dropped.
    bool pending() const { return !m_state->context.isNull(); }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
