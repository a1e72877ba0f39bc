#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <utility>

namespace quillane {

// Wakes one waiting coroutine once, from the event loop, however many times
// it is triggered. Awaiting a signal with QCoro instead is unsafe here: every
// emission queues its own resumption, and a second one arriving after the
// coroutine moved on resumes it at the wrong place. Lives in the waiting
// coroutine's frame, so a queued wake-up never outlives its target.
class WakeUp : public QObject {
public:
    WakeUp()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { trigger(); });
    }

    void trigger()
    {
        if (m_triggered) {
            return;
        }
        m_triggered = true;
        m_timer.stop();
        if (std::coroutine_handle<> waiter = std::exchange(m_waiter, {})) {
            QMetaObject::invokeMethod(
                this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    bool isTriggered() const { return m_triggered; }

    // Suspends until trigger() or until `timeout` passes.
    auto wait(std::chrono::milliseconds timeout)
    {
        struct Awaiter {
            WakeUp *wake;
            std::chrono::milliseconds timeout;
            bool await_ready() const noexcept { return wake->m_triggered; }
            void await_suspend(std::coroutine_handle<> handle)
            {
                wake->m_waiter = handle;
                wake->m_timer.start(timeout);
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{this, timeout};
    }

private:
    QTimer m_timer;
    std::coroutine_handle<> m_waiter;
    bool m_triggered = false;
};

} // namespace quillane
