#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace media::lk {

// A result that arrives later on the UI thread (an answer from the server, a
// state change of webrtcbin), awaited by one coroutine. The waiter is always
// resumed from the event loop, never from inside the code that settles it,
// so a resumed coroutine may freely tear down whatever delivered the result.
// Copies share one state.
template<typename T = std::monostate>
class Pending {
    struct State {
        std::optional<T> value;
        std::exception_ptr failure;
        std::coroutine_handle<> waiter;
        std::unique_ptr<QTimer> timer;
        bool done() const { return value.has_value() || failure; }
    };

public:
    Pending() : m_state(std::make_shared<State>()) {}

    bool isSettled() const { return m_state->done(); }

    void resolve(T value = T{}) const
    {
        if (m_state->done())
            return;
        m_state->value = std::move(value);
        wake();
    }

    template<typename E>
    void fail(E failure) const
    {
        if (m_state->done())
            return;
        m_state->failure = std::make_exception_ptr(std::move(failure));
        wake();
    }

    // Fails with `onTimeout()` unless settled within `limit`.
    template<typename F>
    Pending &timeoutAfter(std::chrono::milliseconds limit, F onTimeout)
    {
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        std::weak_ptr<State> weak = m_state;
        QObject::connect(timer.get(), &QTimer::timeout, [weak, onTimeout]() {
            if (auto state = weak.lock()) {
                Pending p(state);
                p.fail(onTimeout());
            }
        });
        timer->start(limit);
        m_state->timer = std::move(timer);
        return *this;
    }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done(); }
            void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
            T await_resume()
            {
                state->timer.reset();
                if (state->failure)
                    std::rethrow_exception(state->failure);
                return std::move(*state->value);
            }
        };
        return Awaiter{m_state};
    }

private:
    explicit Pending(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void wake() const
    {
        if (m_state->timer)
            m_state->timer->stop();
        if (auto handle = std::exchange(m_state->waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle]() { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace media::lk
