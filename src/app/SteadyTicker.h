#pragma once

// A timer that keeps an exact average rate although Qt's timers count whole
// milliseconds: tick n is due at start + n * interval on a monotonic clock,
// and each wait runs to the next tick's moment, rounded up to the
// millisecond. At 60 Hz the waits alternate between 16 and 17 ms and the
// ticks never drift (a plain 17 ms timer gives 58.8 Hz). A tick that comes
// late (a busy event loop) is not made up in a burst: the next one waits
// for the next moment still ahead.

#include <QObject>
#include <QTimer>

#include <functional>

namespace quillane {

class SteadyTicker final : public QObject {
    Q_OBJECT

public:
    explicit SteadyTicker(double intervalSeconds, QObject *parent = nullptr);

    void start();
    void stop();
    bool isActive() const { return m_active; }
    // The wait the timer was last set to, in milliseconds.
    int pendingWaitMs() const { return m_pendingWaitMs; }
    // What the timer runs when its wait is over: one tick, then the next wait.
    // Tests call it themselves on their own clock.
    void fire();

    // The monotonic clock, in nanoseconds: tests put in one of their own,
    // and an empty one returns to the system's.
    static void setNowProviderForTesting(std::function<qint64()> nowProvider);

signals:
    void tick();

private:
    qint64 dueAt(qint64 tick) const;
    void waitFor(qint64 tick, qint64 now);

    double m_intervalNs;
    QTimer m_timer;
    bool m_active = false;
    qint64 m_startNs = 0;
    // The tick the timer waits for.
    qint64 m_nextTick = 0;
    int m_pendingWaitMs = 0;
};

} // namespace quillane
