// Where the overlay goes: each mode's frame on a work area, and the screen
// choice over fake monitors.

#include "ui/overlay/OverlayControls.h"
#include "ui/overlay/OverlayPlacement.h"

#include <gtest/gtest.h>

namespace quillane::ui {
namespace {

// A 1920 x 1080 monitor with a 32-pixel panel at the bottom.
const QRect workArea(0, 0, 1920, 1048);

int gapAboveBottom(const QRect &frame, const QRect &area)
{
    return (area.y() + area.height()) - (frame.y() + frame.height());
}

TEST(OverlayPlacementTest, EachModeHasItsSizeAndBottomGap)
{
    struct Case {
        OverlayMode mode;
        QSize size;
        int gap;
    };
    for (const Case &c :
         {Case{OverlayMode::minimized, {idlePillWidth(HotkeyShortcut::commandShiftSpace), 62}, 10},
          Case{OverlayMode::expanded, {idlePillWidth(HotkeyShortcut::commandShiftSpace), 62}, 18},
          Case{OverlayMode::recording, {214, 56}, 18}, Case{OverlayMode::processing, {214, 56}, 18},
          Case{OverlayMode::grammarSuggestion, {720, 364}, 96}, Case{OverlayMode::unknownWordPrompt, {640, 300}, 96}}) {
        const QRect frame = overlayFrame(c.mode, workArea, idlePillWidth(HotkeyShortcut::commandShiftSpace));
        EXPECT_EQ(frame.size(), c.size) << int(c.mode);
        EXPECT_EQ(gapAboveBottom(frame, workArea), c.gap) << int(c.mode);
        EXPECT_EQ(frame.center().x(), workArea.center().x()) << int(c.mode);
    }
}

TEST(OverlayPlacementTest, AShortWorkAreaKeepsTheBottomMargin)
{
    // 364 + 8 + 16 does not fit in 380: the card sits 8 above the bottom.
    const QRect shortArea(100, 50, 1000, 380);
    const QRect frame = overlayFrame(OverlayMode::grammarSuggestion, shortArea, 248);
    EXPECT_EQ(gapAboveBottom(frame, shortArea), 8);
    // Taller than the area itself: still 8 above the bottom.
    const QRect tiny(0, 0, 800, 200);
    EXPECT_EQ(gapAboveBottom(overlayFrame(OverlayMode::grammarSuggestion, tiny, 248), tiny), 8);
    // Just enough room for the top margin: the gap shrinks to keep 16 above.
    const QRect fitting(0, 0, 800, 364 + 16 + 40);
    const QRect card = overlayFrame(OverlayMode::grammarSuggestion, fitting, 248);
    EXPECT_EQ(card.y(), 16);
    EXPECT_EQ(gapAboveBottom(card, fitting), 40);
}

TEST(OverlayPlacementTest, TheScreenIsThePrimaryFirstThenTheOneHoldingThePanel)
{
    const std::vector<OverlayScreen> two{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1048)},
                                         {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)}};
    const QPoint onSecond(2500, 500);
    // A new panel goes on the primary screen wherever the pointer is.
    EXPECT_EQ(overlayTargetScreen(two, std::nullopt, onSecond, 0), 0);
    EXPECT_EQ(overlayTargetScreen(two, std::nullopt, QPoint(10, 10), 1), 1);
    // A placed panel stays where its centre is.
    EXPECT_EQ(overlayTargetScreen(two, QRect(2400, 900, 214, 56), QPoint(10, 10), 0), 1);
    // Its screen is gone: the pointer's screen, else the primary.
    const std::vector<OverlayScreen> one{two[0]};
    EXPECT_EQ(overlayTargetScreen(one, QRect(2400, 900, 214, 56), QPoint(10, 10), 0), 0);
    EXPECT_EQ(overlayTargetScreen(two, QRect(5000, 900, 214, 56), onSecond, 0), 1);
    EXPECT_EQ(overlayTargetScreen(two, QRect(5000, 900, 214, 56), QPoint(-50, -50), 0), 0);
    EXPECT_EQ(overlayTargetScreen(two, QRect(5000, 900, 214, 56), QPoint(-50, -50), std::nullopt), 0);
    EXPECT_EQ(overlayTargetScreen({}, std::nullopt, QPoint(), 0), std::nullopt);
}

} // namespace
} // namespace quillane::ui
