#pragma once

// Whether the desktop blends translucent windows. An X11 session without a
// compositing manager shows the overlay's transparent corners as black, so the
// overlay then cuts its window to the shape it draws and paints that opaque.

#include <QPainterPath>
#include <QRegion>

#include <optional>

namespace quillane::ui {

// True where windows are composited: on X11 when a compositing manager owns
// the _NET_WM_CM_S<screen> selection; always on other platforms (Wayland
// composites by design, offscreen rendering keeps the alpha channel).
bool desktopComposites();

// Tests pretend either answer; std::nullopt returns to the real check.
void setDesktopCompositesForTesting(std::optional<bool> composites);

// The X11 window that has the keyboard (_NET_ACTIVE_WINDOW), 0 when unknown
// or not on X11.
quint32 activeDesktopWindow();
// Asks the window manager to hand the keyboard to `window` (as a pager
// would, so it is not refused as focus stealing). Nothing off X11.
void activateDesktopWindow(quint32 window, quint32 requestedFrom);

// Asks the window manager to show `window` on every virtual desktop
// (_NET_WM_DESKTOP 0xFFFFFFFF and _NET_WM_STATE_STICKY). Only for a window
// that is not mapped: the manager reads both when it maps the window, and
// drops them again when it is withdrawn. Nothing off X11.
void joinAllDesktops(quint32 window);

// The whole pixels a shaped window keeps for a drawn outline.
QRegion regionOfShape(const QPainterPath &shape);

} // namespace quillane::ui
