// The overlay of the real quillane program on a desktop that changes under
// it: a locker that tells nobody (an unmanaged full-screen window holding the
// keyboard, as slock makes, or one window per monitor, or windows inside the
// compositing manager's overlay window, as xsecurelock makes), screen savers
// that say so on the session bus or through the X server, and a locked login
// session hide it, a card due meanwhile is never drawn; the window takes the
// pointer only where it draws, so a click next to the pill reaches the window
// below; a panel that changes the work area moves it at once; and it is cut
// to its face, or whole again, as soon as compositing stops or starts. Under
// openbox without a compositing manager, under xfwm4 with xcompmgr
// (overlay_desktop_xfwm4_e2e_tests) and under xfwm4 compositing itself
// (overlay_compositor_xfwm4_e2e_tests); the input region, the window's shape
// and the stacking are read from the X server.

#include "DesktopDriver.h"
#include "Peers.h"
#include "QuillaneSession.h"

#include "support/QtPrinters.h"
#include "ui/overlay/OverlayControls.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegion>
#include <QScopeGuard>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace quillane::test {
namespace {

// Xlib's own window, for as long as this object lives.
class OwnWindow {
public:
    OwnWindow() = default;
    OwnWindow(const OwnWindow &) = delete;
    OwnWindow &operator=(const OwnWindow &) = delete;
    ~OwnWindow() { close(); }

    Display *display() const { return m_display; }
    Window window() const { return m_window; }

    void open(const QRect &frame, bool unmanaged)
    {
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = unmanaged ? True : False;
        // A lock screen black, a panel white.
        attributes.background_pixel = unmanaged ? BlackPixel(m_display, DefaultScreen(m_display))
                                                : WhitePixel(m_display, DefaultScreen(m_display));
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), frame.x(), frame.y(), frame.width(),
                                 frame.height(), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attributes);
    }

    void map()
    {
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
    }

    void close()
    {
        if (m_display) {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
            m_display = nullptr;
        }
    }

private:
    Display *m_display = nullptr;
    Window m_window = 0;
};

// A locker that tells nobody: unmanaged black windows over the given areas
// (the whole screen unless told), raised, the first holding the keyboard; at
// the root, or inside the compositing manager's overlay window, which it then
// holds as xsecurelock does. It keeps the keys it was sent.
class StandInLocker {
public:
    StandInLocker() = default;
    StandInLocker(const StandInLocker &) = delete;
    StandInLocker &operator=(const StandInLocker &) = delete;
    ~StandInLocker() { unlock(); }

    void lock(bool insideOverlay, const std::vector<QRect> &areas = {QRect(0, 0, 1280, 800)})
    {
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        Window parent = DefaultRootWindow(m_display);
        if (insideOverlay) {
            parent = XCompositeGetOverlayWindow(m_display, parent);
            ASSERT_NE(parent, Window(0)) << "no composite overlay window";
        }
        for (const QRect &area : areas) {
            XSetWindowAttributes attributes{};
            attributes.override_redirect = True;
            attributes.background_pixel = BlackPixel(m_display, DefaultScreen(m_display));
            attributes.event_mask = KeyPressMask;
            const Window window =
                XCreateWindow(m_display, parent, area.x(), area.y(), area.width(), area.height(), 0, CopyFromParent,
                              InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
            XMapRaised(m_display, window);
            m_windows.push_back(window);
        }
        XSync(m_display, False);
        const bool grabbed = waitUntil(
            [&] {
                return XGrabKeyboard(m_display, m_windows.front(), True, GrabModeAsync, GrabModeAsync, CurrentTime)
                    == GrabSuccess;
            },
            stepMs);
        ASSERT_TRUE(grabbed) << "the stand-in locker got no keyboard";
        XSync(m_display, False);
    }

    void unlock()
    {
        if (m_display) {
            XCloseDisplay(m_display);
            m_display = nullptr;
            m_windows.clear();
        }
    }

    quint32 window() const { return m_windows.empty() ? 0 : quint32(m_windows.front()); }

    // The keys pressed into the locker so far, by name (a paste is
    // Control_L v).
    QStringList keysReceived()
    {
        XSync(m_display, False);
        XEvent event;
        while (XCheckMaskEvent(m_display, KeyPressMask, &event)) {
            m_keys.append(QString::fromLatin1(XKeysymToString(XLookupKeysym(&event.xkey, 0))));
        }
        return m_keys;
    }

private:
    Display *m_display = nullptr;
    std::vector<Window> m_windows;
    QStringList m_keys;
};

// A screen-saver service on the session bus, as a desktop's locker offers it.
class StandInScreenSaver final : public QDBusVirtualObject {
public:
    StandInScreenSaver(QString service, QString path)
        : m_service(std::move(service))
        , m_path(std::move(path))
    {
    }
    ~StandInScreenSaver() override { stop(); }

    bool start(bool active)
    {
        m_active = active;
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.registerVirtualObject(m_path, this) && bus.registerService(m_service);
    }
    void stop()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(m_service);
        bus.unregisterObject(m_path);
    }
    void setActive(bool active)
    {
        m_active = active;
        QDBusMessage signal = QDBusMessage::createSignal(m_path, m_service, QStringLiteral("ActiveChanged"));
        signal << active;
        QDBusConnection::sessionBus().send(signal);
    }

    QString introspect(const QString &) const override
    {
        return QStringLiteral("<interface name=\"%1\"><method name=\"GetActive\"><arg type=\"b\" direction=\"out\"/>"
                              "</method><signal name=\"ActiveChanged\"><arg type=\"b\"/></signal></interface>")
            .arg(m_service);
    }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != m_service || message.member() != QStringLiteral("GetActive")) {
            return false;
        }
        connection.send(message.createReply(QVariant(m_active)));
        return true;
    }

private:
    QString m_service;
    QString m_path;
    bool m_active = false;
};

// logind on a bus of its own standing in for the system bus: this session,
// its LockedHint, and the change signal a locker's report causes.
class StandInLoginManager final : public QDBusVirtualObject {
public:
    ~StandInLoginManager() override
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            QDBusConnection::disconnectFromBus(busName());
            m_daemon.terminate();
            m_daemon.waitForFinished(stepMs);
        }
    }

    // The address the program is to take as its system bus.
    QString start()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted(stepMs)
            || !waitUntil([&] { return m_daemon.canReadLine() || m_daemon.waitForReadyRead(100); }, stepMs)) {
            return {};
        }
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QDBusConnection bus = QDBusConnection::connectToBus(address, busName());
        if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::SubPath)
            || !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
            return {};
        }
        return address;
    }

    void setLocked(bool locked)
    {
        m_locked = locked;
        QDBusMessage signal = QDBusMessage::createSignal(
            sessionPath(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.freedesktop.login1.Session")
               << QVariantMap{{QStringLiteral("LockedHint"), locked}} << QStringList();
        QDBusConnection(busName()).send(signal);
    }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QStringLiteral("GetSessionByPID")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(sessionPath()))));
            return true;
        }
        if (message.path() == sessionPath() && message.member() == QStringLiteral("Get")
            && message.arguments().value(1).toString() == QStringLiteral("LockedHint")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(m_locked))));
            return true;
        }
        return false;
    }

private:
    static QString busName() { return QStringLiteral("stand-in-system-bus"); }
    static QString sessionPath() { return QStringLiteral("/org/freedesktop/login1/session/c1"); }

    QProcess m_daemon;
    bool m_locked = false;
};

// A shape of a window as the X server has it (its input region, or its
// bounding region: the whole rectangle unless cut), in window pixels.
QRegion shapeOf(quint32 window, int kind)
{
    QRegion region;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return region;
    }
    int count = 0;
    int ordering = 0;
    if (XRectangle *rectangles = XShapeGetRectangles(display, window, kind, &count, &ordering)) {
        for (int index = 0; index < count; ++index) {
            region +=
                QRect(rectangles[index].x, rectangles[index].y, rectangles[index].width, rectangles[index].height);
        }
        XFree(rectangles);
    }
    XCloseDisplay(display);
    return region;
}

QRegion inputRegionOf(quint32 window)
{
    return shapeOf(window, ShapeInput);
}

quint32 activeWindow()
{
    return outputOf(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed().toUInt();
}

class OverlayOnTheDesktop : public QuillaneSession {
protected:
    void SetUp() override
    {
        requireSession();
        QuillaneSession::SetUp();
        settings.showsDesktopStatusPill = true;
        manager = windowManagerName();
        // Xfce's manager compositing itself (its default), or with xcompmgr
        // blending the windows; openbox without a compositing manager.
        managerComposites = qEnvironmentVariable("QUILLANE_COMPOSITOR") == QStringLiteral("on");
        if (managerComposites) {
            ASSERT_TRUE(waitUntil([] { return compositingManagerRuns(); }, stepMs)) << "xfwm4 does not composite";
        } else if (manager.contains(QStringLiteral("Xfwm4"), Qt::CaseInsensitive)) {
            compositor.start(QStringLiteral("xcompmgr"), QStringList());
            ASSERT_TRUE(compositor.waitForStarted(stepMs)) << "xcompmgr is installed";
            ASSERT_TRUE(waitUntil(
                [] {
                    return !outputOf(QStringLiteral("xdotool"),
                                     {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^xcompmgr$")})
                                .isEmpty();
                },
                stepMs))
                << "xcompmgr took no selection";
        }
    }
    void TearDown() override
    {
        QuillaneSession::TearDown();
        if (compositor.state() != QProcess::NotRunning) {
            compositor.terminate();
            compositor.waitForFinished(stepMs);
        }
    }

    QString pictureName(const QString &state) const
    {
        return QStringLiteral("overlay-desktop-%1-%2%3")
            .arg(state, manager.toLower(), managerComposites ? QStringLiteral("-compositing") : QString());
    }

    static bool compositingManagerRuns() { return selectionIsOwned("_NET_WM_CM_S0"); }

    // Xfce's own compositor through its settings, as Xfce's dialog does; else
    // xcompmgr started or ended.
    void setCompositing(bool on)
    {
        if (managerComposites) {
            ASSERT_EQ(run(QStringLiteral("xfconf-query"),
                          {QStringLiteral("-c"), QStringLiteral("xfwm4"), QStringLiteral("-p"),
                           QStringLiteral("/general/use_compositing"), QStringLiteral("-s"),
                           on ? QStringLiteral("true") : QStringLiteral("false")}),
                      0);
        } else if (on) {
            compositor.start(QStringLiteral("xcompmgr"), QStringList());
            ASSERT_TRUE(compositor.waitForStarted(stepMs)) << "xcompmgr is installed";
        } else {
            compositor.terminate();
            ASSERT_TRUE(compositor.waitForFinished(stepMs));
        }
        ASSERT_TRUE(waitUntil([&] { return compositingManagerRuns() == on; }, stepMs))
            << "compositing did not " << (on ? "start" : "stop");
    }

    // The overlay window while it is mapped, by X window id, with its frame.
    std::optional<std::pair<quint32, QRect>> overlay() const
    {
        const auto windows = visibleWindowsOf(quillane->processId(), QStringLiteral("^Quillane Overlay$"));
        if (windows.empty()) {
            return std::nullopt;
        }
        return std::make_pair(windows.begin()->first.toUInt(), windows.begin()->second);
    }

    bool overlayHasSize(QSize size) const
    {
        return waitUntil(
            [&] {
                const auto shown = overlay();
                return shown && shown->second.size() == size;
            },
            stepMs);
    }

    bool overlayIsGone() const
    {
        return waitUntil([&] { return !overlay().has_value(); }, stepMs);
    }

    void startBehind(TextPeer &editor)
    {
        trayHost.start();
        ASSERT_TRUE(editor.start());
        ASSERT_TRUE(editor.activate());
        startQuillane();
        ASSERT_TRUE(overlayHasSize(idleSize)) << "no idle overlay";
    }

    const QSize idleSize{ui::idlePillWidth(HotkeyShortcut::commandShiftSpace), 62};
    QString manager;
    bool managerComposites = false;
    QProcess compositor;
    TrayHost trayHost;
};

// Seen with slock, and with xsecurelock under xfwm4 compositing: dictate,
// stop, lock; the words were pasted into the locker, the unknown-word card
// came up above the lock screen, then the idle pill. The overlay goes when
// the locker's window comes and is never mapped while it is there; the
// finished dictation types nothing (its words wait on the clipboard), so no
// card about them is offered either; the pill comes back after unlocking.
// Where xfwm4 composites, the locker maps inside its overlay window.
TEST_F(OverlayOnTheDesktop, NothingShowsOrIsTypedUnderALockerThatTellsNobody)
{
    SCOPED_TRACE(manager.toStdString());
    // "kwilane" is in no dictionary: the card would ask about it.
    environment.insert(QStringLiteral("FAKE_WHISPER_TEXT"), QStringLiteral("hello comma please ask kwilane"));
    environment.insert(QStringLiteral("FAKE_WHISPER_DELAY"), QStringLiteral("3"));
    TextPeer editor(QStringLiteral("quillane-e2e-locked"));
    startBehind(editor);

    QFile::remove(xdg.root() + QStringLiteral("/engine.pid"));
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return !recordings().isEmpty(); }, stepMs)) << "no recording started";
    speak();
    spin(300);
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(xdg.root() + QStringLiteral("/engine.pid")); }, stepMs));

    StandInLocker locker;
    locker.lock(managerComposites);
    EXPECT_TRUE(overlayIsGone()) << "the overlay stayed mapped under the locker";
    // Until the dictation is through and a while after: nothing maps.
    bool seen = false;
    const auto watchUntil = [&](const std::function<bool()> &done) {
        return waitUntil(
            [&] {
                seen = seen || overlay().has_value();
                return done();
            },
            stepMs);
    };
    EXPECT_TRUE(watchUntil([&] {
        return quillaneOutput.indexOf("[text_insertion_refused_screen_locked]", outputOfThisStart) >= 0;
    })) << "the finished dictation was not held back from the locker";
    EXPECT_EQ(quillaneOutput.indexOf("[unknown_word_prompt]", outputOfThisStart), -1)
        << "a card was offered about words that were never typed";
    int rounds = 0;
    watchUntil([&] { return ++rounds > 40; });
    captureScreen(pictureName(QStringLiteral("locked")));
    EXPECT_FALSE(seen) << "the overlay was mapped while the screen was locked";
    EXPECT_EQ(locker.keysReceived().join(u' '), QString()) << "keys were pressed into the locker";
    EXPECT_EQ(editor.text(), QString()) << "the editor behind the locker was typed into";
    // None of Quillane's own windows (the overlay, a popup) stands above the
    // locker. The window manager may restack its own frames on an error or a
    // focus change, which is not ours to answer for. (Nothing stands above
    // the compositing manager's overlay window.)
    if (!managerComposites) {
        const std::vector<quint32> order = stackingOrder();
        const auto lockerAt = std::find(order.begin(), order.end(), locker.window());
        ASSERT_NE(lockerAt, order.end()) << "the locker is not in the stacking order";
        for (const auto &[id, frame] : visibleWindowsOf(quillane->processId(), QStringLiteral(".*"))) {
            EXPECT_EQ(std::find(lockerAt, order.end(), id.toUInt()), order.end())
                << "Quillane's window " << id.toStdString() << " was raised above the locker";
        }
    }

    locker.unlock();
    ASSERT_TRUE(overlayHasSize(idleSize)) << "the overlay did not come back";
    spin(1000);
    EXPECT_EQ(overlay() ? overlay()->second.size() : QSize(), idleSize) << "the card came back after unlocking";
    captureScreen(pictureName(QStringLiteral("unlocked")));
}

// A locker of one window per monitor, on monitors of different sizes, leaves
// part of the X screen bare, yet hides every monitor: that counts as locked;
// a window over one monitor alone does not.
TEST_F(OverlayOnTheDesktop, ALockerWithAWindowPerMonitorHidesTheOverlay)
{
    SCOPED_TRACE(manager.toStdString());
    TextPeer editor(QStringLiteral("quillane-e2e-monitors"));
    startBehind(editor);
    const QRect left(0, 0, 640, 800);
    const QRect right(640, 0, 640, 600);
    ASSERT_EQ(run(QStringLiteral("xrandr"),
                  {QStringLiteral("--setmonitor"), QStringLiteral("left"), QStringLiteral("640/169x800/212+0+0"),
                   QStringLiteral("screen")}),
              0);
    ASSERT_EQ(run(QStringLiteral("xrandr"),
                  {QStringLiteral("--setmonitor"), QStringLiteral("right"), QStringLiteral("640/169x600/159+640+0"),
                   QStringLiteral("none")}),
              0);
    const auto restoreMonitors = qScopeGuard([] {
        run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("right")});
        run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("left")});
    });
    ASSERT_TRUE(waitUntil([&] { return overlay().has_value(); }, stepMs)) << "no overlay on the new monitors";

    {
        SCOPED_TRACE("the left monitor alone");
        StandInLocker cover;
        cover.lock(managerComposites, {left});
        spin(1000);
        EXPECT_TRUE(overlay().has_value()) << "a window over one monitor was taken for a locker";
    }
    {
        SCOPED_TRACE("a window per monitor");
        StandInLocker locker;
        locker.lock(managerComposites, {left, right});
        EXPECT_TRUE(overlayIsGone()) << "the overlay stayed mapped under a locker covering every monitor";
        captureScreen(pictureName(QStringLiteral("locked-per-monitor")));
        locker.unlock();
        EXPECT_TRUE(waitUntil([&] { return overlay().has_value(); }, stepMs)) << "the overlay did not come back";
    }
}

// Lockers and screen savers that tell: over the session bus (the freedesktop
// and the GNOME service; one already active when it appears, one that turns
// active later) and through the X server's screen-saver extension.
TEST_F(OverlayOnTheDesktop, TheOverlayHidesWhileAScreenSaverSaysItRuns)
{
    SCOPED_TRACE(manager.toStdString());
    TextPeer editor(QStringLiteral("quillane-e2e-screensaver"));
    startBehind(editor);

    {
        SCOPED_TRACE("org.freedesktop.ScreenSaver, active when it appears");
        StandInScreenSaver saver(QStringLiteral("org.freedesktop.ScreenSaver"),
                                 QStringLiteral("/org/freedesktop/ScreenSaver"));
        ASSERT_TRUE(saver.start(true));
        EXPECT_TRUE(overlayIsGone());
        saver.setActive(false);
        EXPECT_TRUE(overlayHasSize(idleSize));
    }
    {
        SCOPED_TRACE("org.gnome.ScreenSaver, turning active");
        StandInScreenSaver saver(QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"));
        ASSERT_TRUE(saver.start(false));
        spin(500);
        EXPECT_TRUE(overlay().has_value());
        saver.setActive(true);
        EXPECT_TRUE(overlayIsGone());
        saver.setActive(false);
        EXPECT_TRUE(overlayHasSize(idleSize));
    }
    {
        SCOPED_TRACE("the X screen saver");
        ASSERT_EQ(run(QStringLiteral("xset"), {QStringLiteral("s"), QStringLiteral("activate")}), 0);
        EXPECT_TRUE(overlayIsGone());
        ASSERT_EQ(run(QStringLiteral("xset"), {QStringLiteral("s"), QStringLiteral("reset")}), 0);
        EXPECT_TRUE(overlayHasSize(idleSize));
    }
}

// A locker that reports to the login manager (as desktops' lockers do
// through logind): the session's LockedHint hides the overlay.
TEST_F(OverlayOnTheDesktop, TheOverlayHidesWhileTheLoginSessionIsLocked)
{
    SCOPED_TRACE(manager.toStdString());
    StandInLoginManager login;
    const QString systemBus = login.start();
    ASSERT_FALSE(systemBus.isEmpty()) << "no stand-in system bus";
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus);
    TextPeer editor(QStringLiteral("quillane-e2e-login-lock"));
    startBehind(editor);

    login.setLocked(true);
    EXPECT_TRUE(overlayIsGone());
    login.setLocked(false);
    EXPECT_TRUE(overlayHasSize(idleSize));
}

// The window takes the pointer only where it draws: bar, pill, capsule and
// card, with and without a compositing manager. A click in the overlay's
// rectangle next to the bar focuses the window below; the card's field
// still takes a click and the keyboard.
TEST_F(OverlayOnTheDesktop, ClicksNextToWhatIsDrawnReachTheWindowBelow)
{
    SCOPED_TRACE(manager.toStdString());
    environment.insert(QStringLiteral("FAKE_WHISPER_TEXT"), QStringLiteral("hello comma please ask kwilane"));
    TextPeer below(QStringLiteral("quillane-e2e-below"));
    TextPeer editor(QStringLiteral("quillane-e2e-input-region"));
    ASSERT_TRUE(below.start());
    // The window below fills the bottom of the screen, under the overlay.
    xdotool(
        {QStringLiteral("windowsize"), QString::number(below.window()), QStringLiteral("1280"), QStringLiteral("400")});
    xdotool(
        {QStringLiteral("windowmove"), QString::number(below.window()), QStringLiteral("0"), QStringLiteral("380")});
    startBehind(editor);
    // The editor out of the overlay's way, at the top.
    xdotool({QStringLiteral("windowmove"), QString::number(editor.window()), QStringLiteral("0"), QStringLiteral("0")});
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == editor.window(); }, stepMs));

    const auto [window, idle] = *overlay();
    const QRect drawnIdle = inputRegionOf(window).boundingRect();
    EXPECT_EQ(drawnIdle, QRect((idle.width() - 36) / 2, idle.height() - 8, 36, 8)) << "the idle bar";
    captureScreen(pictureName(QStringLiteral("idle")));

    // Next to the bar, inside the overlay's window: the window below gets the click.
    click(QPoint(idle.x() + 20, idle.y() + idle.height() / 2));
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == below.window(); }, stepMs))
        << "the click next to the pill did not reach the window below";
    ASSERT_TRUE(editor.activate());

    // On the bar: the pill grows, and takes the pointer where it is drawn now.
    xdotool({QStringLiteral("mousemove"), QString::number(idle.center().x()), QString::number(idle.bottom() - 3)});
    EXPECT_TRUE(waitUntil([&] { return inputRegionOf(window).boundingRect().size() == idleSize; }, stepMs))
        << "the pill";
    captureScreen(pictureName(QStringLiteral("pill")));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("40"), QStringLiteral("40")});
    EXPECT_TRUE(waitUntil([&] { return inputRegionOf(window).boundingRect() == drawnIdle; }, stepMs));

    // Recording: the capsule only, not its window's corners.
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(overlayHasSize(QSize(214, 56))) << "no recording capsule";
    ASSERT_TRUE(waitUntil(
        [&] {
            const QRect capsule = inputRegionOf(window).boundingRect();
            return !capsule.isEmpty() && capsule.width() < 214 && capsule.height() < 56;
        },
        stepMs))
        << "the capsule";
    const QRect capsule = inputRegionOf(window).boundingRect();
    EXPECT_FALSE(inputRegionOf(window).contains(QPoint(2, 2)));
    EXPECT_TRUE(inputRegionOf(window).contains(capsule.center()));
    speak();
    spin(300);
    press(QStringLiteral("ctrl+shift+space"));

    // The card: its rounded outline; its field takes a click and the keyboard.
    ASSERT_TRUE(overlayHasSize(QSize(640, 300))) << "no unknown-word card";
    spin(500);
    const QRect card = overlay()->second;
    const QRegion cardRegion = inputRegionOf(window);
    EXPECT_FALSE(cardRegion.contains(QPoint(0, 0))) << "the card's corner";
    EXPECT_TRUE(cardRegion.contains(QPoint(card.width() / 2, card.height() - 80))) << "the card's field";
    captureScreen(pictureName(QStringLiteral("card")));
    click(QPoint(card.center().x(), card.bottom() - 80));
    spin(500);
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("Quillane")});
    spin(500);
    captureScreen(pictureName(QStringLiteral("card-typed")));
    EXPECT_EQ(editor.text(), QStringLiteral("hello, please ask kwilane")) << "the card's typing reached the editor";
}

// Seen with xfwm4: compositing stopped (Xfce's setting, or xcompmgr quit)
// and the idle overlay stood as a black 248 x 62 box over the window below
// until the next dictation. Stopped, the window is cut at once to the bar it
// draws, with the window below showing around it; started, it is whole again
// and blended.
TEST_F(OverlayOnTheDesktop, TheOverlayFollowsCompositingStoppingAndStarting)
{
    SCOPED_TRACE(manager.toStdString());
    // Something light under the overlay, where a transparent pixel left
    // unblended shows black. Not the whole screen: that would be a locker,
    // and xfwm4 would draw it past its compositor.
    OwnWindow backdrop;
    backdrop.open(QRect(0, 400, 1280, 400), false);
    XSetWindowAttributes white{};
    white.override_redirect = True;
    XChangeWindowAttributes(backdrop.display(), backdrop.window(), CWOverrideRedirect, &white);
    XMapWindow(backdrop.display(), backdrop.window());
    XLowerWindow(backdrop.display(), backdrop.window());
    XSync(backdrop.display(), False);
    TextPeer editor(QStringLiteral("quillane-e2e-compositing"));
    startBehind(editor);
    xdotool(
        {QStringLiteral("windowsize"), QString::number(editor.window()), QStringLiteral("400"), QStringLiteral("300")});
    xdotool({QStringLiteral("windowmove"), QString::number(editor.window()), QStringLiteral("0"), QStringLiteral("0")});
    const auto [window, frame] = *overlay();
    const QRect bar((frame.width() - 36) / 2, frame.height() - 8, 36, 8);
    // A pixel of the window's rectangle away from the bar, on the screen.
    const QPoint corner = frame.topLeft() + QPoint(4, 4);
    const auto cornerIsWhite = [&] {
        const QImage pixels = screenPixels(QRect(corner, QSize(1, 1)));
        return !pixels.isNull() && pixels.pixelColor(0, 0) == QColor(Qt::white);
    };
    // Cut to the bar's rounded outline, or not cut at all.
    const auto cutToTheBar = [&] { return shapeOf(window, ShapeBounding).boundingRect() == bar; };
    const auto whole = [&] { return shapeOf(window, ShapeBounding) == QRegion(QRect(QPoint(0, 0), frame.size())); };

    const bool startedComposited = compositingManagerRuns();
    for (const bool composited : {!startedComposited, startedComposited}) {
        SCOPED_TRACE(composited ? "compositing started" : "compositing stopped");
        setCompositing(composited);
        if (composited) {
            EXPECT_TRUE(waitUntil(whole, stepMs)) << "the window stayed cut";
        } else {
            EXPECT_TRUE(waitUntil(cutToTheBar, stepMs)) << "the window was not cut to the bar";
        }
        EXPECT_TRUE(waitUntil(cornerIsWhite, stepMs)) << "the overlay's corner is not the window below";
        captureScreen(
            pictureName(composited ? QStringLiteral("compositing-started") : QStringLiteral("compositing-stopped")));
    }
}

// A panel that takes the bottom 100 pixels (a dock with a strut, as Xfce's
// and LXDE's panels are) changes the work area: the overlay moves above it
// at once, and back down when it goes.
TEST_F(OverlayOnTheDesktop, APanelChangingTheWorkAreaMovesTheOverlayAtOnce)
{
    SCOPED_TRACE(manager.toStdString());
    TextPeer editor(QStringLiteral("quillane-e2e-work-area"));
    startBehind(editor);
    const QRect before = overlay()->second;

    OwnWindow panel;
    panel.open(QRect(0, 700, 1280, 100), false);
    Display *display = panel.display();
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(display, panel.window(), type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&dock), 1);
    const long strut[12] = {0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 1279};
    XChangeProperty(display, panel.window(), XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(strut), 12);
    XChangeProperty(display, panel.window(), XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(strut), 4);
    panel.map();

    EXPECT_TRUE(waitUntil([&] { return overlay() && overlay()->second == before.translated(0, -100); }, stepMs))
        << "the overlay stayed under the panel";
    captureScreen(pictureName(QStringLiteral("work-area")));
    panel.close();
    EXPECT_TRUE(waitUntil([&] { return overlay() && overlay()->second == before; }, stepMs))
        << "the overlay did not come back down";
}

} // namespace
} // namespace quillane::test
