/*
 * Re-arms one single-shot timer for each tick, measuring every due moment from the start, so
 * rounding never adds up. start() fixes that moment and waits for tick 1; each timeout runs
 * fire(), which sets the next wait and then emits.
 */
#include "app/SteadyTicker.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace quillane {

namespace {

std::function<qint64()> testNowProvider;

qint64 now()
{
    if (testNowProvider) {
        return testNowProvider();
    }
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.nsecsElapsed();
}

} // namespace

SteadyTicker::SteadyTicker(double intervalSeconds, QObject *parent)
    : QObject(parent)
    , m_intervalNs(std::max(1e6, intervalSeconds * 1e9))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SteadyTicker::fire);
}

void SteadyTicker::setNowProviderForTesting(std::function<qint64()> nowProvider)
{
    testNowProvider = std::move(nowProvider);
}

void SteadyTicker::start()
{
    if (m_active) {
        return;
    }
    m_active = true;
    m_startNs = now();
    waitFor(1, m_startNs);
}

void SteadyTicker::stop()
{
    m_active = false;
    m_timer.stop();
}

void SteadyTicker::fire()
{
    if (!m_active) {
        return;
    }
    const qint64 firedAt = now();
    // The next tick ahead of now; after a long stall the missed ones are skipped.
    const auto passed = qint64(std::floor(double(firedAt - m_startNs) / m_intervalNs));
    // At 60 Hz, firing 90 ms after the start gives 5 passed, so tick 6 is awaited, due at 100 ms.
    // Setting the wait before emitting lets a slot call stop() and have it hold.
    waitFor(std::max(m_nextTick + 1, passed + 1), firedAt);
    emit tick();
}

qint64 SteadyTicker::dueAt(qint64 tick) const
{
    return m_startNs + std::llround(double(tick) * m_intervalNs);
}

void SteadyTicker::waitFor(qint64 tick, qint64 from)
{
    m_nextTick = tick;
    const double remainingMs = double(dueAt(tick) - from) / 1e6;
    // The tiny subtraction keeps floating-point error from rounding a whole millisecond up to the
    // next; a moment already due still waits 1 ms.
    m_pendingWaitMs = std::max(1, int(std::ceil(remainingMs - 1e-9)));
    m_timer.start(m_pendingWaitMs);
}

} // namespace quillane
