/*
 * Drives and inspects an X11 desktop for the tests, partly through short-lived helper programs and
 * partly through Xlib. The free functions keep no state between calls: each one asks afresh, and
 * the Xlib queries open a connection of their own for it. Queries report failure as an empty
 * value, zero or false, so callers can ask again until the desktop has settled. The two classes
 * hold something for their lifetime, a panel process or a listening connection. A panel has to be
 * started before its colours are published, and a request watcher has to exist before the requests
 * it should record.
 */
#include "DesktopDriver.h"

#include "QuillaneSession.h"

#include <QImage>
#include <QMap>
#include <QRegularExpression>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quillane::test {

QString outputOf(const QString &program, const QStringList &arguments)
{
    // The helper's error output goes on to the test's own, so only standard output is captured and
    // parsed.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    // A helper that outlives the step limit, crashes or exits with a code other than 0 counts as
    // failed. On a timeout the QProcess is destroyed while its program still runs, which kills it.
    if (!process.waitForFinished(stepMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

void xdotool(const QStringList &arguments)
{
    // A fatal assertion leaves only this function. The calling test runs on unless it checks for
    // the failure itself.
    ASSERT_EQ(run(QStringLiteral("xdotool"), arguments), 0) << arguments.join(u' ').toStdString();
}

void click(const QPoint &point)
{
    // Move and click go to one xdotool run, which carries them out in order, so no second process
    // has to start between them.
    xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

bool selectionIsOwned(const char *selection)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    // With False, XInternAtom creates a name the server does not know yet. A selection nobody ever
    // used thus reads as unowned instead of passing an invalid atom on.
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, selection, False)) != None;
    XCloseDisplay(display);
    return owned;
}

bool trayIsOwned()
{
    return selectionIsOwned("_NET_SYSTEM_TRAY_S0");
}

namespace {

// One connection for one question; closed again when it goes.
struct XConnection {
    Display *display = XOpenDisplay(nullptr);
    ~XConnection()
    {
        // The display is null when the connection could not be opened, and XCloseDisplay must not
        // be given that. Users of the struct test it before asking anything.
        if (display) {
            XCloseDisplay(display);
        }
    }
};

// Reads a property of 32-bit items, at most 4096 of them. A missing property, or one of another
// type than asked for, gives an empty list.
std::vector<unsigned long> longsOf(Display *display, Window window, const char *property, Atom type)
{
    std::vector<unsigned long> values;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 4096, False, type, &actualType,
                           &format, &count, &remaining, &data)
            == Success
        && data && format == 32) {
        // Xlib hands out items of format 32 as C longs, which take 8 bytes on 64-bit Linux, so
        // reading them as 32-bit integers would split each value in two.
        const auto *items = reinterpret_cast<const unsigned long *>(data);
        values.assign(items, items + count);
    }
    // Xlib can return a buffer even when the type or format did not fit, so freeing it does not
    // depend on the check above.
    if (data) {
        XFree(data);
    }
    return values;
}

} // namespace

std::vector<quint32> stackingOrder()
{
    XConnection x;
    std::vector<quint32> order;
    if (!x.display) {
        return order;
    }
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists children from the bottom of the stack to the top, so the order is kept as
    // it comes.
    if (XQueryTree(x.display, DefaultRootWindow(x.display), &root, &parent, &children, &count)) {
        order.assign(children, children + count);
        XFree(children);
    }
    return order;
}

quint32 topLevelOf(quint32 window)
{
    XConnection x;
    if (!x.display) {
        return 0;
    }
    Window current = window;
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x.display, current, &root, &parent, &children, &count)) {
            return 0;
        }
        if (children) {
            XFree(children);
        }
        // For a client inside a frame the first round moves up to the frame, and the second finds
        // the root as its parent and returns the frame. A parent of 0 means the search began at
        // the root itself, which is then the answer.
        if (parent == root || parent == 0) {
            return quint32(current);
        }
        current = parent;
    }
}

QStringList atomNames(quint32 window, const char *property)
{
    XConnection x;
    QStringList names;
    if (!x.display) {
        return names;
    }
    for (const unsigned long atom : longsOf(x.display, window, property, XA_ATOM)) {
        // Xlib allocates the name, so it is copied into a QString before it is freed.
        if (char *name = XGetAtomName(x.display, atom)) {
            names << QString::fromLatin1(name);
            XFree(name);
        }
    }
    return names;
}

std::vector<quint32> rootWindowList(const char *property)
{
    XConnection x;
    std::vector<quint32> windows;
    if (x.display) {
        for (const unsigned long window : longsOf(x.display, DefaultRootWindow(x.display), property, XA_WINDOW)) {
            windows.push_back(quint32(window));
        }
    }
    return windows;
}

QString windowManagerName()
{
    const std::vector<quint32> check = rootWindowList("_NET_SUPPORTING_WM_CHECK");
    if (check.empty()) {
        return {};
    }
    // xprop prints a line such as _NET_WM_NAME = "Some Name". Cut at the quotation marks, section
    // 1 is the text between the first two, here Some Name.
    return outputOf(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), QString::number(check.front()), QStringLiteral("-notype"),
                     QStringLiteral("_NET_WM_NAME")})
        .section(QLatin1Char('"'), 1, 1);
}

bool windowManagerCaughtUp()
{
    XConnection x;
    if (!x.display) {
        return false;
    }
    Display *display = x.display;
    const Window root = DefaultRootWindow(display);
    // A window of our own, never mapped: the question is about it alone.
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    // Property changes are selected before the question is sent, otherwise a quick answer could
    // arrive unnoticed.
    XSelectInput(display, probe, PropertyChangeMask);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    // The window manager is the client that selects substructure redirection on the root, so a
    // message sent there with this mask reaches it. It answers by setting the frame extents
    // property on the probe window.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display);
    const bool answered = waitUntil(
        [&] {
            // XNextEvent blocks on an empty queue, so it is called only while events are pending.
            // Other events are dropped on the way.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == PropertyNotify && event.xproperty.atom == extents) {
                    return true;
                }
            }
            return false;
        },
        stepMs);
    XDestroyWindow(display, probe);
    return answered;
}

bool activateForKeys(const QString &window)
{
    // Window ids are compared as decimal text, the form xdotool prints: 0x600006 is "6291462".
    const auto active = [&] {
        const std::vector<quint32> windows = rootWindowList("_NET_ACTIVE_WINDOW");
        return !windows.empty() && QString::number(windows.front()) == window;
    };
    return waitUntil(
        [&] {
            // The order matters: activate, let the window manager work off its queue, and only
            // then look at which window is active. Looking earlier could miss an older activation
            // that still takes the focus away. If one step fails, the next round begins with a new
            // activation.
            return run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window})
                == 0
                && windowManagerCaughtUp() && active();
        },
        stepMs);
}

ActivationRequests::ActivationRequests()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return;
    }
    // A message to the root goes to every client that selected one of the
    // masks it is sent with: substructure redirection, which only the window
    // manager may select, with structure (Qt) or substructure (xdotool) notification.
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask | SubstructureNotifyMask);
    // The round trip makes sure the server has taken in the event mask before the constructor
    // returns, so a request sent right afterwards is recorded.
    XSync(display, False);
    m_display = display;
}

ActivationRequests::~ActivationRequests()
{
    if (m_display) {
        XCloseDisplay(static_cast<Display *>(m_display));
    }
}

std::vector<ActivationRequests::Request> ActivationRequests::received()
{
    auto *display = static_cast<Display *>(m_display);
    if (!display) {
        return m_received;
    }
    // Brings in the events the server has produced so far. False keeps them in the queue instead
    // of discarding them.
    XSync(display, False);
    const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == activeWindow) {
            // Requests pile up in the member, so a later call returns the earlier ones again,
            // followed by the new ones.
            m_received.push_back({quint32(event.xclient.window), event.xclient.data.l[0]});
        }
    }
    return m_received;
}

TrayHost::~TrayHost()
{
    if (m_process) {
        // The panel is first asked to quit and is killed only if it ignores that for the step
        // limit. The last wait collects the killed process.
        m_process->terminate();
        if (!m_process->waitForFinished(stepMs)) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }
}

void TrayHost::start(std::optional<QColor> panel)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments{QStringLiteral("--edge"),   QStringLiteral("top"),          QStringLiteral("--align"),
                          QStringLiteral("right"),    QStringLiteral("--width"),      QStringLiteral("10"),
                          QStringLiteral("--height"), QStringLiteral("24"),           QStringLiteral("--SetDockType"),
                          QStringLiteral("true"),     QStringLiteral("--transparent")};
    if (panel) {
        // Its "transparency" is a tint over the root window; fully opaque, the tint alone.
        arguments << QStringLiteral("true") << QStringLiteral("--alpha") << QStringLiteral("0")
                  << QStringLiteral("--tint") << QStringLiteral("0x") + panel->name().mid(1);
    } else {
        arguments << QStringLiteral("false");
    }
    m_process->start(QStringLiteral("trayer"), arguments);
    ASSERT_TRUE(m_process->waitForStarted(stepMs));
    // A started process does not own the selection yet, so this second wait is what lets a tray
    // icon find its host.
    ASSERT_TRUE(waitUntil(trayIsOwned, stepMs)) << "trayer never took the tray selection";
}

void TrayHost::publishForeground(const QColor &foreground)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False));
    ASSERT_NE(owner, Window(None));
    // Foreground, error, warning and success, each red, green and blue in 0 to 65535.
    std::vector<long> colors(12, 0);
    // The factor 257 stretches 8 bits to 16 exactly: 0 stays 0, 128 becomes 32896 and 255 becomes
    // 65535. The other nine entries stay 0.
    colors[0] = foreground.red() * 257;
    colors[1] = foreground.green() * 257;
    colors[2] = foreground.blue() * 257;
    XChangeProperty(display, owner, XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(colors.data()), int(colors.size()));
    XSync(display, False);
    XCloseDisplay(display);
}

QImage screenPixels(const QRect &area)
{
    QProcess import;
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                  QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y()),
                  QStringLiteral("png:-")});
    if (!import.waitForFinished(stepMs) || import.exitCode() != 0) {
        return {};
    }
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

namespace {

// Where the icon is now, if it is mapped.
std::optional<QRect> trayIconPlace()
{
    // 0x600006 "Quillane": ("quillane" "Quillane")  22x22+0+0  +1257+1
    static const QRegularExpression icon(QStringLiteral(
        R"re((0x[0-9a-f]+) "Quillane": \("quillane" "Quillane"\)\s+(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+))re"));
    for (const QString &panel :
         outputOf(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("^trayer$")})
             .split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = icon.match(
            outputOf(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), panel.trimmed()}));
        // The tree lists the icon as soon as the tray has taken it in, mapped
        // or not: a click before the tray maps it goes to the tray itself.
        if (match.hasMatch()
            && outputOf(QStringLiteral("xwininfo"), {QStringLiteral("-id"), match.captured(1)})
                   .contains(QStringLiteral("Map State: IsViewable"))) {
            // The sample line above gives a 22 by 22 rectangle at 1257, 1. The last pair of
            // numbers is used because it is the place on the screen, while the pair after the size
            // is relative to the parent window.
            return QRect(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(2).toInt(),
                         match.captured(3).toInt());
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QRect> trayIconGeometry()
{
    // trayer maps a new icon at a place of its own first and moves it into
    // its row a moment later: a click at the first place seen opened
    // nothing. A place counts once a second look, a while later, finds the
    // icon still there.
    const std::optional<QRect> first = trayIconPlace();
    if (!first) {
        return std::nullopt;
    }
    spin(300);
    const std::optional<QRect> second = trayIconPlace();
    // The comparison covers size as well as place. An icon gone by the second look gives none too,
    // since an empty optional differs from a filled one.
    return second == first ? second : std::nullopt;
}

std::map<QString, QRect> visibleWindowsOf(qint64 pid, const QString &name)
{
    // With --all a window has to meet every condition given. Without it xdotool accepts a window
    // that meets any one of them.
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--pid"), QString::number(pid)};
    if (!name.isEmpty()) {
        arguments << QStringLiteral("--name") << name;
    }
    std::map<QString, QRect> windows;
    for (const QString &id : outputOf(QStringLiteral("xdotool"), arguments).split(u'\n', Qt::SkipEmptyParts)) {
        QMap<QString, int> values;
        for (const QString &line :
             outputOf(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
                 .split(u'\n', Qt::SkipEmptyParts)) {
            // Each line reads like X=1257. Lines without an equals sign, or with nothing before
            // it, are skipped.
            const qsizetype equals = line.indexOf(u'=');
            if (equals > 0) {
                values.insert(line.left(equals), line.mid(equals + 1).toInt());
            }
        }
        // Values that were not reported count as 0, so a window that closed after the search stays
        // in the map with an empty rectangle.
        windows[id.trimmed()] = QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                                      values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    }
    return windows;
}

std::optional<QRect> popoverGeometry(qint64 pid)
{
    for (const auto &[id, window] : visibleWindowsOf(pid)) {
        if (window.width() == 388) {
            return window;
        }
    }
    return std::nullopt;
}

QPoint recordButtonCenter(const QRect &popover)
{
    // For a popover 388 by 500 at 1000, 30 this is 1356, 427. The 18 is half the button. Adding x
    // and width gives the true edge, whereas QRect::right() lies one pixel short of it.
    return {popover.x() + popover.width() - 14 - 18, popover.y() + popover.height() - 14 - 42 - 14 - 1 - 14 - 18};
}

QPoint dashboardButtonCenter(const QRect &popover)
{
    // In the same example this is 1052, 495. The 21 is half the footer's height, shared by the
    // three footer buttons.
    return {popover.x() + 14 + 8 + 30, popover.y() + popover.height() - 14 - 21};
}

QPoint settingsButtonCenter(const QRect &popover)
{
    // Counted from the right: padding 14, margin 8, the 30 pixel quit button, spacing 8 and half a
    // button, 75 in all, so 1313 in the example.
    return {popover.x() + popover.width() - 14 - 8 - 30 - 8 - 15, popover.y() + popover.height() - 14 - 21};
}

QPoint quitButtonCenter(const QRect &popover)
{
    // This is 1351 in the example, 38 to the right of the settings button: one button and one
    // spacing.
    return {popover.x() + popover.width() - 14 - 8 - 15, popover.y() + popover.height() - 14 - 21};
}

} // namespace quillane::test
