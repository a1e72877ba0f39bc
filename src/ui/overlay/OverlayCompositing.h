#pragma once

// Whether the desktop blends translucent windows. An X11 session without a
// compositing manager shows the overlay's transparent corners as black, so the
// overlay then cuts its window to the shape it draws and paints that opaque.

#include <QObject>
#include <QPainterPath>
#include <QRegion>

#include <functional>
#include <optional>

namespace quillane::ui {

// True where windows are composited: on X11 when a compositing manager owns
// the _NET_WM_CM_S<screen> selection; always on other platforms (Wayland
// composites by design, offscreen rendering keeps the alpha channel).
bool desktopComposites();

// Tests pretend either answer; std::nullopt returns to the real check.
void setDesktopCompositesForTesting(std::optional<bool> composites);

// Calls `changed` (queued) whenever a compositing manager takes or gives up
// the _NET_WM_CM_S<screen> selection, for as long as `context` lives.
// Nothing off X11.
void watchDesktopCompositing(QObject *context, std::function<void()> changed);

// The X11 window that has the keyboard (_NET_ACTIVE_WINDOW), 0 when unknown
// or not on X11.
quint32 activeDesktopWindow();
// Asks the window manager to hand the keyboard to `window` (as a pager
// would, so it is not refused as focus stealing). Nothing off X11.
void activateDesktopWindow(quint32 window, quint32 requestedFrom);

// Marks `window` as the overlay for the desktop's pagers, taskbars and
// compositors: a notification (_NET_WM_WINDOW_TYPE) kept above the others, on
// every virtual desktop (_NET_WM_DESKTOP 0xFFFFFFFF), and in no taskbar or
// pager (_NET_WM_STATE ABOVE, STICKY, SKIP_TASKBAR and SKIP_PAGER, added to
// the states already there). Only for a window that is not mapped: a manager
// reads these when the window is mapped. Nothing off X11.
void describeOverlayWindow(quint32 window);

// Gives `window` an input region (X SHAPE, input kind): pointer events go
// to it only inside `region` (device pixels), everywhere else to whatever
// lies below. Nothing off X11.
void setWindowInputRegion(quint32 window, const QRegion &region);

// The whole pixels a shaped window keeps for a drawn outline.
QRegion regionOfShape(const QPainterPath &shape);

} // namespace quillane::ui
