/*
 * Checks the two steps from microphone samples to a level display: the meter turns 16-bit samples
 * into an average power in decibels, and a static curve maps decibels to a level from 0 to 1. No
 * sound device is needed, because samples are handed straight to the meter.
 */
#include "services/audio/InputLevelMeter.h"
#include "services/audio/QtAudioCaptureService.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace quillane;

TEST(InputLevelMeterTest, LevelCurve)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float db;
        double level;
    } cases[] = {
        {-160.0f, 0}, {-45.0f, 0}, {-40.0f, 0.0332}, {-30.0f, 0.1822}, {-22.5f, 0.3415}, {-10.0f, 0.6774},
        {0.0f, 1},    {6.0f, 1},   {nan, 0},         {-inf, 0},        {inf, 0},
    };
    for (const auto &c : cases) {
        // The tolerance is half a unit in the table's fourth decimal. Non-finite input, even
        // positive infinity, must give 0, while 6 dB is capped at 1.
        EXPECT_NEAR(QtAudioCaptureService::normalizedLevel(c.db), c.level, 0.00005) << "dB " << c.db;
    }
}

TEST(InputLevelMeterTest, AveragePowerIsTheRmsSinceTheLastReadingInDbfs)
{
    InputLevelMeter meter;
    EXPECT_TRUE(std::isinf(meter.takeAveragePowerDb()));

    // A full-scale square wave is 0 dBFS; at half amplitude, -6.02 dB.
    std::vector<qint16> square(320);
    // The sign flips every 20 samples, giving eight whole periods in 320.
    for (std::size_t i = 0; i < square.size(); ++i) {
        square[i] = (i / 20) % 2 ? qint16(-32768) : qint16(32767);
    }
    meter.accumulate(square.data(), square.size());
    EXPECT_NEAR(meter.takeAveragePowerDb(), 0.0, 0.01);

    for (auto &s : square) {
        s = s > 0 ? 16384 : -16384;
    }
    meter.accumulate(square.data(), square.size());
    EXPECT_NEAR(meter.takeAveragePowerDb(), -6.02, 0.01);
    // Nothing new since: the same reading again, not silence.
    EXPECT_NEAR(meter.takeAveragePowerDb(), -6.02, 0.01);

    // An infinite reading here proves the earlier loud samples no longer count.
    std::vector<qint16> silence(160, 0);
    meter.accumulate(silence.data(), silence.size());
    EXPECT_TRUE(std::isinf(meter.takeAveragePowerDb()));
}
