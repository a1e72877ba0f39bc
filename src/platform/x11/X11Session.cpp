/*
 * Borrows Qt's own X connection and answers two questions about the server behind it: whether
 * XTest is offered, and which symbol a key code has in the active layout.
 */
#include "platform/x11/X11Session.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quillane::x11 {
namespace {

QNativeInterface::QX11Application *x11Application()
{
    // The cast gives null without a QGuiApplication, and the native interface is null off the xcb
    // platform; both getters below pass that null on.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

bool queryXTest(Display *display)
{
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) != 0;
}

} // namespace

Display *qtDisplay()
{
    auto *native = x11Application();
    return native ? native->display() : nullptr;
}

xcb_connection_t *qtConnection()
{
    auto *native = x11Application();
    return native ? native->connection() : nullptr;
}

bool hasXTest()
{
    if (Display *display = qtDisplay()) {
        return queryXTest(display);
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return false;
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    // This connection was opened for the check alone, so it is closed here; Qt's stays open
    // because Qt owns it.
    const bool present = queryXTest(display);
    XCloseDisplay(display);
    return present;
}

std::optional<std::uint32_t> levelOneKeysym(std::uint32_t keycode)
{
    Display *display = qtDisplay();
    // Checked before the cast to the 8-bit KeyCode, where 266 would wrap to 10 and name another
    // key.
    if (display == nullptr || keycode < 8 || keycode > 255) {
        return std::nullopt;
    }
    // The group (layout) active now, asked of the server each time: the user
    // may switch layouts while the recorder is open.
    XkbStateRec state{};
    // When the state cannot be read, the first layout answers.
    const unsigned int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), static_cast<int>(group), 0);
    if (keysym == NoSymbol) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(keysym);
}

} // namespace quillane::x11
