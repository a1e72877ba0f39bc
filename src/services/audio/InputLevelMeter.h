#pragma once

#include <QtGlobal>

#include <cstddef>
#include <limits>

namespace quillane {

// The input level for the on-screen meter: the RMS of the samples that arrived
// since the last reading, in dBFS, mapped onto a 0…1 curve that spreads the
// range of speech over the meter.
class InputLevelMeter {
public:
    // Adds 16-bit samples; cheap enough to run on every audio buffer.
    void accumulate(const qint16 *samples, std::size_t count);

    // The average power, in dBFS, of the samples since the last call; when
    // none arrived in between, the previous reading again (audio comes in
    // buffers coarser than the meter's refresh). Silence reads as -infinity.
    float takeAveragePowerDb();

    void reset();

    // -45 dB and below (or not a number) → 0; 0 dB and above → 1; in between
    // ((dB + 45) / 45) ^ 1.55.
    static double normalizedLevel(float decibels);

private:
    double m_sumOfSquares = 0;
    std::size_t m_count = 0;
    float m_lastPowerDb = -std::numeric_limits<float>::infinity();
};

} // namespace quillane
