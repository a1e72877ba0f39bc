#pragma once

// The desktop around the program under test, as the desktop tests see and
// drive it: helper programs' output, mouse clicks, the tray panel (trayer)
// with quillane's icon in it, the program's windows and the tray popover.

#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quillane::test {

// Standard output of a short helper program; empty when it failed.
QString outputOf(const QString &program, const QStringList &arguments);

// xdotool with these arguments; a test failure when it fails.
void xdotool(const QStringList &arguments);
// A left click at a point of the screen.
void click(const QPoint &point);

// Whether some client holds the X selection of that name.
bool selectionIsOwned(const char *selection);
// Whether some client holds the tray selection of screen 0 (what Qt asks
// before it shows a tray icon).
bool trayIsOwned();

// A panel at the top right of the screen, as a desktop would have it, for
// as long as this object lives.
class TrayHost {
public:
    TrayHost() = default;
    TrayHost(const TrayHost &) = delete;
    TrayHost &operator=(const TrayHost &) = delete;
    ~TrayHost();

    // Starts trayer and waits until it owns the tray selection; with a
    // `panel` colour the panel is drawn in it (as tint2's black one), else
    // in the GTK theme's background.
    void start(std::optional<QColor> panel = std::nullopt);
    // Publishes `foreground` as the colour the host asks its icons to be
    // drawn in (_NET_SYSTEM_TRAY_COLORS on the selection owner), as the
    // Xfce, MATE and GNOME Flashback panels do.
    void publishForeground(const QColor &foreground);

private:
    std::unique_ptr<QProcess> m_process;
};

// Where quillane's icon window sits inside trayer's windows, in screen
// pixels, once it has settled there; none while it is not mapped or still moves.
std::optional<QRect> trayIconGeometry();
// The screen's pixels in `area` (a null image when they cannot be read).
QImage screenPixels(const QRect &area);

// The viewable windows of a process (optionally those whose title matches
// the pattern `name`), by X window id, with their geometry on the screen.
std::map<QString, QRect> visibleWindowsOf(qint64 pid, const QString &name = {});

// The screen's top-level windows in X stacking order, bottom first (the
// root's children: a managed window's frame, or the unmanaged window itself).
std::vector<quint32> stackingOrder();
// The top-level window that holds `window` (its frame when it is managed).
quint32 topLevelOf(quint32 window);
// The names of the atoms in a window's property (_NET_WM_STATE, ...).
QStringList atomNames(quint32 window, const char *property);
// The windows listed in a property of the root (_NET_CLIENT_LIST: the
// windows taskbars and pagers show; _NET_CLIENT_LIST_STACKING: the same,
// bottom first).
std::vector<quint32> rootWindowList(const char *property);
// The name of the running window manager (_NET_WM_NAME of its check window).
QString windowManagerName();

// Whether the window manager has handled everything asked of it before the
// call: it answers a question of ours (the frame it would draw around a
// window) only once it has handled, in turn, what came before.
bool windowManagerCaughtUp();
// Activates the window (by X window id) and returns once the window manager
// has handled every activation asked for before and the window is still the
// active one, so keys pressed next go to it (an activation still queued would
// take them elsewhere); false when it never was.
bool activateForKeys(const QString &window);

// The focus requests made to the window manager (_NET_ACTIVE_WINDOW messages
// to the root window) from this object's creation on, whoever sends them:
// the window each asks the focus for and the sender's kind (1: an
// application asking for itself; 2: a taskbar or pager, as xdotool is).
class ActivationRequests {
public:
    struct Request {
        quint32 window = 0;
        long source = 0;
    };

    ActivationRequests();
    ~ActivationRequests();
    ActivationRequests(const ActivationRequests &) = delete;
    ActivationRequests &operator=(const ActivationRequests &) = delete;

    bool isWatching() const { return m_display != nullptr; }
    // Every request seen so far, oldest first.
    std::vector<Request> received();

private:
    void *m_display = nullptr;
    std::vector<Request> m_received;
};

// The tray popover: the one window of the program that is 388 pixels wide.
std::optional<QRect> popoverGeometry(qint64 pid);

// Where the popover's buttons are, from its corners: the accessibility bus
// does not list a popup's contents, so the tests go by the popover's layout.
// Padding 14; the footer is 42 high, its 30 pixel buttons inside a margin of 8
// (spacing 8); above it spacing 14, a divider of 1, spacing 14 and the record
// button of 36 at the right.
QPoint recordButtonCenter(const QRect &popover);    // while no transcript or error card lies below it
QPoint dashboardButtonCenter(const QRect &popover); // first in the footer, aimed 30 pixels into it
QPoint settingsButtonCenter(const QRect &popover);  // the gear, middle of the three at the right
QPoint quitButtonCenter(const QRect &popover);      // last in the footer

} // namespace quillane::test
