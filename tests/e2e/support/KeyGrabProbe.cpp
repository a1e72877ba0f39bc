#include "KeyGrabProbe.h"

// Xlib's macros (None, Bool, Status, ...) stay in this file.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace quillane::test {

namespace {

bool grabRefused = false;

std::vector<std::string> split(const char *keys)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char *at = keys; *at; ++at) {
        if (*at == '+') {
            parts.push_back(part);
            part.clear();
        } else {
            part += *at;
        }
    }
    parts.push_back(part);
    return parts;
}

int recordGrabError(Display *, XErrorEvent *error)
{
    grabRefused = grabRefused || error->error_code == BadAccess;
    return 0;
}

// The modifier mask and key symbol of a combination in xdotool's spelling.
void parse(const char *keys, unsigned int &modifiers, KeySym &keysym)
{
    modifiers = 0;
    keysym = NoSymbol;
    for (const std::string &part : split(keys)) {
        if (part == "ctrl") {
            modifiers |= ControlMask;
        } else if (part == "shift") {
            modifiers |= ShiftMask;
        } else if (part == "alt") {
            modifiers |= Mod1Mask;
        } else if (part == "super") {
            modifiers |= Mod4Mask;
        } else {
            keysym = XStringToKeysym(part.c_str());
        }
    }
}

} // namespace

bool shortcutIsGrabbedElsewhere(const char *keys)
{
    unsigned int modifiers = 0;
    KeySym keysym = NoSymbol;
    parse(keys, modifiers, keysym);
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (code == 0) {
        XCloseDisplay(display);
        return false;
    }
    grabRefused = false;
    auto previous = XSetErrorHandler(recordGrabError);
    const Window root = DefaultRootWindow(display);
    // The probe's own grab lives only between these lines, but a program
    // asking for the same key in that moment would be refused because of it
    // (on a loaded machine the moment is long enough to hit). With the server
    // grabbed every other client's request waits until the probe is done.
    XGrabServer(display);
    XGrabKey(display, code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    const bool held = grabRefused;
    if (!held) {
        XUngrabKey(display, code, modifiers, root);
    }
    XUngrabServer(display);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return held;
}

bool mainShortcutIsGrabbedElsewhere()
{
    return shortcutIsGrabbedElsewhere("ctrl+shift+space");
}

ShortcutHolder::ShortcutHolder(const char *keys)
{
    unsigned int modifiers = 0;
    KeySym keysym = NoSymbol;
    parse(keys, modifiers, keysym);
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return;
    }
    m_display = display;
    const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (code == 0) {
        return;
    }
    grabRefused = false;
    auto previous = XSetErrorHandler(recordGrabError);
    XGrabKey(display, code, modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    m_holds = !grabRefused;
    XSetErrorHandler(previous);
}

ShortcutHolder::~ShortcutHolder()
{
    // Closing the connection gives the grab back.
    if (m_display) {
        XCloseDisplay(static_cast<Display *>(m_display));
    }
}

} // namespace quillane::test
