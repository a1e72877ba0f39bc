/*
 * Computes where the overlay goes: which screen it belongs on, and its frame within a work area
 * for a given mode. It works on plain rectangles and indexes passed in, asks the desktop nothing
 * and keeps no state. The frame is centred horizontally and measured up from the bottom edge.
 */
#include "ui/overlay/OverlayPlacement.h"

#include <algorithm>

namespace quillane::ui {

OverlayModeGeometry overlayModeGeometry(OverlayMode mode, int idleWidth)
{
    switch (mode) {
    case OverlayMode::minimized:
        return {QSize(idleWidth, 62), 18, 8};
    case OverlayMode::expanded:
        return {QSize(idleWidth, 62), 18, 0};
    case OverlayMode::recording:
    case OverlayMode::processing:
        return {QSize(214, 56), 18, 0};
    case OverlayMode::grammarSuggestion:
        return {QSize(720, 364), 96, 0};
    case OverlayMode::unknownWordPrompt:
        return {QSize(640, 300), 96, 0};
    }
    // Reached only by a value outside the cases above.
    return {QSize(idleWidth, 62), 18, 0};
}

QRect overlayFrame(OverlayMode mode, const QRect &area, int idleWidth)
{
    const OverlayModeGeometry geometry = overlayModeGeometry(mode, idleWidth);
    const int w = geometry.size.width();
    const int h = geometry.size.height();
    // Work in distances above the work area's bottom edge.
    const int wantedGap = geometry.bottomOffset - geometry.extraDrop;
    const int lowestGap = 8;
    const int highestGap = std::max(lowestGap, area.height() - h - 16);
    // The upper limit leaves 16 free above the frame, but the lowest gap wins when both cannot
    // hold. A frame 364 high that wants a gap of 96 gets 20 in an area 400 high, and 8 in one of
    // 380.
    const int gap = std::min(std::max(wantedGap, lowestGap), highestGap);
    const int x = area.x() + (area.width() - w) / 2;
    const int bottom = area.y() + area.height(); // exclusive bottom
    return QRect(x, bottom - gap - h, w, h);
}

namespace {

std::optional<int> screenContaining(const std::vector<OverlayScreen> &screens, QPoint point)
{
    for (size_t index = 0; index < screens.size(); ++index) {
        if (screens[index].geometry.contains(point)) {
            return int(index);
        }
    }
    // A point can lie on no screen, and index 0 is a real answer.
    return std::nullopt;
}

} // namespace

std::optional<int> overlayTargetScreen(const std::vector<OverlayScreen> &screens, std::optional<QRect> panelFrame,
                                       QPoint pointer, std::optional<int> primaryScreen)
{
    if (screens.empty()) {
        return std::nullopt;
    }
    // An index outside the list counts as no primary screen, and the first screen is used instead.
    const bool primaryValid = primaryScreen && *primaryScreen >= 0 && *primaryScreen < int(screens.size());
    if (!panelFrame) {
        return primaryValid ? *primaryScreen : 0;
    }
    // A panel lying across two screens belongs to the one that holds its centre.
    if (const auto holding = screenContaining(screens, panelFrame->center())) {
        return holding;
    }
    if (const auto underPointer = screenContaining(screens, pointer)) {
        return underPointer;
    }
    return primaryValid ? *primaryScreen : 0;
}

} // namespace quillane::ui
