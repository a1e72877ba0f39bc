#pragma once

// Which size each overlay mode has, which screen the overlay goes on and where
// on it: pure functions over plain screen rectangles, so the rules can be
// checked without real monitors. Coordinates are Qt's (y grows downwards).

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace quillane::ui {

enum class OverlayMode { minimized, expanded, recording, processing, grammarSuggestion, unknownWordPrompt };

struct OverlayModeGeometry {
    QSize size;
    // Gap wanted between the panel's bottom edge and the work area's bottom.
    int bottomOffset = 0;
    // Moves the collapsed pill down so the pointer that expanded it stays on it.
    int extraDrop = 0;
};
// `idleWidth`: the idle pill's width for the shortcut set (idlePillWidth()).
OverlayModeGeometry overlayModeGeometry(OverlayMode mode, int idleWidth);

struct OverlayScreen {
    // The whole monitor and the part without panels and docks.
    QRect geometry;
    QRect availableGeometry;
};

// Horizontally centred on the work area, its bottom `bottomOffset - extraDrop`
// above the work area's bottom; kept at least 8 above that bottom and, when
// there is room, 16 below the top (the bottom margin wins on a short screen).
QRect overlayFrame(OverlayMode mode, const QRect &availableGeometry, int idleWidth);

// The screen the overlay goes on. A panel with no frame yet goes on the
// primary screen; a placed one stays on the screen holding its centre; a panel
// whose screen has gone follows the pointer, else the primary screen, else the
// first. None without screens.
std::optional<int> overlayTargetScreen(const std::vector<OverlayScreen> &screens, std::optional<QRect> panelFrame,
                                       QPoint pointer, std::optional<int> primaryScreen);

} // namespace quillane::ui
