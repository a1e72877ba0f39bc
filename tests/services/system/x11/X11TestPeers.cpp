/*
 * Gives the X11 tests a second connection to the server, and key presses sent by another process.
 * Xlib reports request errors later and through one handler for the whole process, so grab()
 * installs its own handler for a moment and waits for the server's answer. The requests need an
 * open display, which isOpen() tells.
 */
#include "X11TestPeers.h"

#include "support/TestSupport.h"

#include <QProcess>

#include <X11/Xlib.h>

namespace quillane::test {
namespace {

// An Xlib error handler gets no user data, so the code travels from recordError() to grab()
// through this variable.
int lastError = 0;

int recordError(Display *, XErrorEvent *event)
{
    lastError = event->error_code;
    return 0;
}

} // namespace

OtherX11Client::OtherX11Client()
    : m_display(XOpenDisplay(nullptr))
{
}

OtherX11Client::~OtherX11Client()
{
    if (m_display != nullptr) {
        XCloseDisplay(m_display);
    }
}

int OtherX11Client::grab(const char *keysymName, unsigned modifiers)
{
    const KeyCode keycode = XKeysymToKeycode(m_display, XStringToKeysym(keysymName));
    // Lets errors of earlier requests reach the previous handler, so that only the grab's own
    // error is recorded.
    XSync(m_display, False);
    lastError = 0;
    const XErrorHandler previous = XSetErrorHandler(recordError);
    XGrabKey(m_display, keycode, modifiers, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
    // Requests are buffered; this round trip brings a refusal back while recordError() is still
    // installed.
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return lastError;
}

void OtherX11Client::ungrabAll()
{
    XUngrabKey(m_display, AnyKey, AnyModifier, DefaultRootWindow(m_display));
    XSync(m_display, False);
}

bool OtherX11Client::autoRepeatIsOn()
{
    XKeyboardState state{};
    XGetKeyboardControl(m_display, &state);
    return state.global_auto_repeat == AutoRepeatModeOn;
}

void OtherX11Client::swapKeys(const char *firstKeysymName, const char *secondKeysymName)
{
    // Xlib's cached keymap would be stale after the first swap: read afresh.
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(m_display, &minKeycode, &maxKeycode);
    int perKeycode = 0;
    // The table has perKeycode symbols for each key code. With a lowest code of 8 and 7 symbols
    // each, code 38 starts at (38 - 8) * 7 = 210.
    KeySym *map =
        XGetKeyboardMapping(m_display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
    // Looks only at the first symbol of each key, the one without modifiers. 0 means not found, as
    // X key codes start at 8.
    const auto keycodeOf = [&](const char *name) {
        const KeySym keysym = XStringToKeysym(name);
        for (int code = minKeycode; code <= maxKeycode; ++code) {
            if (map[(code - minKeycode) * perKeycode] == keysym) {
                return code;
            }
        }
        return 0;
    };
    const int first = keycodeOf(firstKeysymName);
    const int second = keycodeOf(secondKeysymName);
    if (first != 0 && second != 0) {
        KeySym *firstSymbols = map + (first - minKeycode) * perKeycode;
        KeySym *secondSymbols = map + (second - minKeycode) * perKeycode;
        // The table is a local copy, so both rows still hold the old symbols after the first
        // change.
        XChangeKeyboardMapping(m_display, first, perKeycode, secondSymbols, 1);
        XChangeKeyboardMapping(m_display, second, perKeycode, firstSymbols, 1);
        XSync(m_display, False);
    }
    XFree(map);
}

bool runXdotool(const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // Events are handled while waiting, so hot keys can fire while xdotool is still typing.
    if (!waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 30000)) {
        xdotool.kill();
        xdotool.waitForFinished();
        return false;
    }
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

} // namespace quillane::test
