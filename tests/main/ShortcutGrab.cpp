/*
 * Probes whether Ctrl+Shift+Space is free by grabbing it on the root window over a fresh display
 * connection and reporting the X error code.
 */
#include "ShortcutGrab.h"

#include <X11/Xlib.h>

namespace {

int lastXError = 0;

int recordXError(Display *, XErrorEvent *event)
{
    lastXError = event->error_code;
    return 0;
}

} // namespace

int grabCtrlShiftSpace()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return -1;
    }
    const KeyCode space = XKeysymToKeycode(display, XStringToKeysym("space"));
    XSync(display, False);
    lastXError = 0;
    const XErrorHandler previous = XSetErrorHandler(recordXError);
    XGrabKey(display, space, ControlMask | ShiftMask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    // XGrabKey has no reply, so a refusal reaches the handler only during this round trip; reading
    // lastXError before it could miss the error.
    XSync(display, False);
    const int result = lastXError;
    if (result == 0) {
        XUngrabKey(display, space, ControlMask | ShiftMask, DefaultRootWindow(display));
        XSync(display, False);
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return result;
}
