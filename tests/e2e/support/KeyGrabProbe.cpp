#include "KeyGrabProbe.h"

// Xlib's macros (None, Bool, Status, ...) stay in this file.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quillane::test {

namespace {

bool grabRefused = false;

int recordGrabError(Display *, XErrorEvent *error)
{
    grabRefused = grabRefused || error->error_code == BadAccess;
    return 0;
}

} // namespace

bool mainShortcutIsGrabbedElsewhere()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    grabRefused = false;
    auto previous = XSetErrorHandler(recordGrabError);
    const Window root = DefaultRootWindow(display);
    const KeyCode code = XKeysymToKeycode(display, XK_space);
    const unsigned int modifiers = ControlMask | ShiftMask;
    XGrabKey(display, code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    const bool held = grabRefused;
    if (!held) {
        XUngrabKey(display, code, modifiers, root);
        XSync(display, False);
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return held;
}

} // namespace quillane::test
