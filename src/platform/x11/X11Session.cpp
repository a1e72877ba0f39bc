#include "platform/x11/X11Session.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quillane::x11 {
namespace {

QNativeInterface::QX11Application *x11Application()
{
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
    const bool present = queryXTest(display);
    XCloseDisplay(display);
    return present;
}

} // namespace quillane::x11
