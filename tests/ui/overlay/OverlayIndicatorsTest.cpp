// The level and activity bars: heights, colours along the ramp, bad levels.

#include "ui/overlay/OverlayIndicators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillane::ui {
namespace {

using Level = CompactRecordingLevelIndicator;
using Activity = CompactProcessingActivityIndicator;

// Checks the functions behind the two bar indicators at fixed inputs. Heights and colours come
// from static functions that take the bar, level and time as arguments, so they are tested without
// a running clock; two tests build a level widget, to check its setter and when it ticks. sameRgb
// allows 0.01 per channel, a little over two steps of an 8-bit colour (1/255 is about 0.004), and
// leaves out alpha, which has its own checks.
bool sameRgb(const QColor &a, const QColor &b)
{
    return std::abs(a.redF() - b.redF()) < 0.01 && std::abs(a.greenF() - b.greenF()) < 0.01
        && std::abs(a.blueF() - b.blueF()) < 0.01;
}

TEST(OverlayIndicatorsTest, BadLevelsAreHeldWithinZeroAndOne)
{
    // NaN fails every ordered comparison, so a plain min/max clamp could let it through; it has to
    // come out as silence, 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto &[input, expected] : std::vector<std::pair<double, double>>{
             {nan, 0}, {-0.5, 0}, {0.4, 0.4}, {1.7, 1}, {std::numeric_limits<double>::infinity(), 1}}) {
        EXPECT_EQ(Level::clampedLevel(input), expected) << input;
    }
    // The stored level must be clamped too, not just the result of the static function.
    Level indicator;
    indicator.setLevel(nan);
    EXPECT_EQ(indicator.level(), 0);
}

TEST(OverlayIndicatorsTest, LevelBarsRippleWithinTheirBounds)
{
    for (double t : {0.0, 1.3, 17.9}) {
        for (int bar = 0; bar < Level::barCount; ++bar) {
            // At level 0 the time has no effect: each bar rests at its 2-pixel minimum.
            EXPECT_DOUBLE_EQ(Level::barHeight(bar, 0, t), 2);
            const double loud = Level::barHeight(bar, 1, t);
            // The loudest level adds between 35% and 100% of a 16-pixel travel, so a bar stays
            // within 2 + 5.6 = 7.6 and 18; 1e-9 absorbs rounding.
            EXPECT_GE(loud, 2 + 16 * 0.35 - 1e-9);
            EXPECT_LE(loud, 18 + 1e-9);
            EXPECT_DOUBLE_EQ(Level::barHeight(bar, 5, t), loud); // above 1 counts as 1
        }
        // Neighbouring bars differ: each has its own phase.
        EXPECT_NE(Level::barHeight(0, 1, t), Level::barHeight(1, 1, t));
    }
}

TEST(OverlayIndicatorsTest, BarColoursFollowTheRamp)
{
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        // Silence is neutral whatever the bar; the ramp shows once there is a level.
        EXPECT_TRUE(sameRgb(Level::color(0, 0, scheme), QuillaneUI::neutral().resolve(scheme)));
        EXPECT_TRUE(sameRgb(Level::color(13, 1, scheme), QuillaneUI::accent().resolve(scheme)));
        // Bar 5 is 2/13 of the way from secondary to tertiary.
        EXPECT_TRUE(sameRgb(
            Level::color(5, 0.5, scheme),
            mixColors(QuillaneUI::secondary().resolve(scheme), QuillaneUI::tertiary().resolve(scheme), 2.0 / 13)));
        // Opacity rises with the level, from 0.55 at silence to 0.95 at full.
        EXPECT_NEAR(Level::color(3, 0, scheme).alphaF(), 0.55, 0.01);
        EXPECT_NEAR(Level::color(3, 1, scheme).alphaF(), 0.95, 0.01);
        // Activity bars 0, 2, 4, 6 are the ramp's four colours; odd bars halfway.
        EXPECT_TRUE(sameRgb(Activity::color(2, 0, scheme), QuillaneUI::secondary().resolve(scheme)));
        EXPECT_TRUE(sameRgb(Activity::color(6, 0, scheme), QuillaneUI::accent().resolve(scheme)));
        EXPECT_TRUE(
            sameRgb(Activity::color(3, 0, scheme),
                    mixColors(QuillaneUI::secondary().resolve(scheme), QuillaneUI::tertiary().resolve(scheme), 0.5)));
    }
    for (double t : {0.0, 0.7, 3.1}) {
        for (int bar = 0; bar < Activity::barCount; ++bar) {
            EXPECT_GE(Activity::barHeight(bar, t), 4 - 1e-9);
            EXPECT_LE(Activity::barHeight(bar, t), 13 + 1e-9);
            const double alpha = Activity::color(bar, t, ColorScheme::light).alphaF();
            EXPECT_GE(alpha, 0.44);
            EXPECT_LE(alpha, 0.81);
        }
    }
    // A NaN share falls back to the first colour.
    EXPECT_TRUE(sameRgb(mixColors(Qt::black, Qt::white, std::numeric_limits<double>::quiet_NaN()), Qt::black));
}

TEST(OverlayIndicatorsTest, IndicatorsTickOnlyWhileShown)
{
    // The widget must not tick before its first show or after being hidden.
    Level indicator;
    EXPECT_FALSE(indicator.isAnimating());
    indicator.show();
    EXPECT_TRUE(indicator.isAnimating());
    indicator.hide();
    EXPECT_FALSE(indicator.isAnimating());
}

} // namespace
} // namespace quillane::ui
