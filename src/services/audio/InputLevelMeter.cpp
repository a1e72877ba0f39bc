/*
 * Sums squared samples between readings, turns their mean into decibels and maps those onto the
 * meter.
 */
#include "services/audio/InputLevelMeter.h"

#include <algorithm>
#include <cmath>

namespace quillane {

void InputLevelMeter::accumulate(const qint16 *samples, std::size_t count)
{
    // Integer squares summed in 64 bits per buffer: exact and vectorisable.
    qint64 sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const qint32 s = samples[i];
        // The largest square, of -32768, is 2^30 and still fits 32 bits.
        sum += s * s;
    }
    m_sumOfSquares += double(sum);
    m_count += count;
}

float InputLevelMeter::takeAveragePowerDb()
{
    if (m_count == 0) {
        return m_lastPowerDb;
    }
    constexpr double fullScale = 32768.0;
    // Relative to full scale: a constant 16384 gives 0.25, about -6 dB.
    const double meanSquare = m_sumOfSquares / double(m_count) / (fullScale * fullScale);
    // Zero is handled apart, so silence is stored explicitly as -infinity.
    m_lastPowerDb = meanSquare > 0 ? float(10.0 * std::log10(meanSquare)) : -std::numeric_limits<float>::infinity();
    m_sumOfSquares = 0;
    m_count = 0;
    return m_lastPowerDb;
}

void InputLevelMeter::reset()
{
    m_sumOfSquares = 0;
    m_count = 0;
    m_lastPowerDb = -std::numeric_limits<float>::infinity();
}

double InputLevelMeter::normalizedLevel(float decibels)
{
    if (!std::isfinite(decibels) || !(decibels > -45.0f)) {
        return 0;
    }
    const float x = std::clamp((decibels + 45.0f) / 45.0f, 0.0f, 1.0f);
    // The exponent lowers the middle: -22.5 dB gives x = 0.5 and a level of about 0.34.
    return std::clamp(std::pow(double(x), 1.55), 0.0, 1.0);
}

} // namespace quillane
