#include "platform/x11/X11Hotkeys.h"

#include "platform/x11/X11Session.h"

#include <QCoreApplication>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <set>
#include <utility>
#include <vector>

namespace quillane::x11 {
namespace {

// Xlib's default error handler ends the process, and Qt's swallows errors
// silently. While we grab, errors on our display are caught here instead, so
// that a combination held by another client becomes a status.
struct ErrorTrap {
    Display *display = nullptr;
    int error = 0;
    XErrorHandler previous = nullptr;
};

ErrorTrap *activeTrap = nullptr;

int trapErrors(Display *display, XErrorEvent *event)
{
    if (activeTrap == nullptr) {
        return 0;
    }
    if (display == activeTrap->display) {
        if (activeTrap->error == 0) {
            activeTrap->error = event->error_code;
        }
        return 0;
    }
    return activeTrap->previous ? activeTrap->previous(display, event) : 0;
}

class ScopedErrorTrap {
public:
    explicit ScopedErrorTrap(Display *display)
    {
        // Errors of requests sent before this point belong to whoever sent them.
        XSync(display, False);
        m_trap.display = display;
        m_trap.previous = XSetErrorHandler(trapErrors);
        if (m_trap.previous == trapErrors) {
            m_trap.previous = nullptr;
        }
        activeTrap = &m_trap;
    }
    ~ScopedErrorTrap()
    {
        XSync(m_trap.display, False);
        XSetErrorHandler(m_trap.previous);
        activeTrap = nullptr;
    }
    ScopedErrorTrap(const ScopedErrorTrap &) = delete;
    ScopedErrorTrap &operator=(const ScopedErrorTrap &) = delete;

    // Waits until the server has answered everything sent so far and returns
    // the first error among the answers (0 for none).
    int sync()
    {
        XSync(m_trap.display, False);
        const int error = m_trap.error;
        m_trap.error = 0;
        return error;
    }

private:
    ErrorTrap m_trap;
};

// X does not refuse a combination that the same client grabs twice, so the
// combinations this process holds are tracked here: a second binding on the
// same keys would otherwise never fire.
std::set<std::pair<std::uint8_t, std::uint16_t>> &heldCombinations()
{
    static std::set<std::pair<std::uint8_t, std::uint16_t>> held;
    return held;
}

// The server's present keymap. Asked afresh each time: Xlib's own cached copy
// never learns of layout changes, because Qt's xcb connection, not Xlib,
// receives the MappingNotify events.
class KeyboardMap {
public:
    explicit KeyboardMap(Display *display)
    {
        XDisplayKeycodes(display, &m_min, &m_max);
        m_map = XGetKeyboardMapping(display, static_cast<KeyCode>(m_min), m_max - m_min + 1, &m_perKeycode);
    }
    ~KeyboardMap()
    {
        if (m_map != nullptr) {
            XFree(m_map);
        }
    }
    KeyboardMap(const KeyboardMap &) = delete;
    KeyboardMap &operator=(const KeyboardMap &) = delete;

    KeySym keysym(int keycode, int column) const
    {
        if (m_map == nullptr || keycode < m_min || keycode > m_max || column >= m_perKeycode) {
            return NoSymbol;
        }
        return m_map[(keycode - m_min) * m_perKeycode + column];
    }

    // The keycode carrying `keysym`, searched the way XKeysymToKeycode does
    // (first column first); 0 when no key has it.
    KeyCode keycode(KeySym keysym) const
    {
        for (int column = 0; column < m_perKeycode; ++column) {
            for (int code = m_min; code <= m_max; ++code) {
                if (this->keysym(code, column) == keysym) {
                    return static_cast<KeyCode>(code);
                }
            }
        }
        return 0;
    }

private:
    int m_min = 0;
    int m_max = 0;
    int m_perKeycode = 0;
    KeySym *m_map = nullptr;
};

} // namespace

X11Hotkeys::X11Hotkeys()
    : m_display(qtDisplay())
{
    if (m_display != nullptr) {
        m_root = DefaultRootWindow(m_display);
    }
}

X11Hotkeys::~X11Hotkeys()
{
    for (const Grab &grab : std::as_const(m_grabs)) {
        releaseGrab(grab);
    }
    m_grabs.clear();
    if (m_filterInstalled && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

std::int32_t X11Hotkeys::installHandler(Handler handler)
{
    if (m_display == nullptr) {
        return HotkeyStatus::noDisplay;
    }
    if (!m_filterInstalled) {
        // Stays installed for the life of the object, so that the release of
        // a key held across a re-registration is still seen.
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
    m_handler = std::move(handler);
    return HotkeyStatus::ok;
}

void X11Hotkeys::removeHandler()
{
    m_handler = nullptr;
}

ModifierMasks X11Hotkeys::readModifierMasks(Display *display) const
{
    ModifierMasks masks{0, 0, 0};
    const KeyboardMap keyboard(display);
    XModifierKeymap *map = XGetModifierMapping(display);
    if (map != nullptr) {
        for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
            const auto bit = static_cast<std::uint16_t>(1 << modifier);
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
                if (keycode == 0) {
                    continue;
                }
                const KeySym keysym = keyboard.keysym(keycode, 0);
                if (keysym == XK_Num_Lock && masks.numLock == 0) {
                    masks.numLock = bit;
                } else if ((keysym == XK_Alt_L || keysym == XK_Alt_R) && masks.alt == 0) {
                    masks.alt = bit;
                } else if ((keysym == XK_Super_L || keysym == XK_Super_R) && masks.super == 0) {
                    masks.super = bit;
                }
            }
        }
        XFreeModifiermap(map);
    }
    if (masks.alt == 0) {
        masks.alt = xMod1Mask;
    }
    if (masks.super == 0) {
        masks.super = xMod4Mask;
    }
    return masks;
}

std::int32_t X11Hotkeys::registerHotkey(std::uint32_t macKeyCode, std::uint32_t carbonModifiers, const HotkeyID &id,
                                        HotkeyRef *ref)
{
    if (m_display == nullptr) {
        return HotkeyStatus::noDisplay;
    }
    const std::optional<std::uint32_t> keysym = keysymForMacKeyCode(macKeyCode);
    if (!keysym) {
        return HotkeyStatus::noSuchKey;
    }
    const KeyCode keycode = KeyboardMap(m_display).keycode(*keysym);
    if (keycode == 0) {
        return HotkeyStatus::noSuchKey;
    }
    m_masks = readModifierMasks(m_display);
    const std::uint16_t modifiers = xModifiersForCarbon(carbonModifiers, m_masks);
    if (heldCombinations().count({keycode, modifiers}) != 0) {
        return HotkeyStatus::badAccess;
    }

    ScopedErrorTrap trap(m_display);
    std::vector<std::uint16_t> grabbed;
    for (const std::uint16_t variant : lockVariants(m_masks)) {
        XGrabKey(m_display, keycode, modifiers | variant, m_root, False, GrabModeAsync, GrabModeAsync);
        // A failed grab is not applied, so only the earlier variants need undoing.
        if (const int error = trap.sync(); error != 0) {
            for (const std::uint16_t done : grabbed) {
                XUngrabKey(m_display, keycode, modifiers | done, m_root);
            }
            return error;
        }
        grabbed.push_back(variant);
    }

    const HotkeyRef newRef = m_nextRef++;
    m_grabs.insert(newRef, Grab{keycode, modifiers, id, grabbed});
    heldCombinations().insert({keycode, modifiers});
    if (ref != nullptr) {
        *ref = newRef;
    }
    return HotkeyStatus::ok;
}

void X11Hotkeys::releaseGrab(const Grab &grab)
{
    heldCombinations().erase({grab.keycode, grab.modifiers});
    // Once the application (and with it Qt's connection) is gone, so are the
    // grabs: the server drops them with the connection.
    if (m_display == nullptr || qtDisplay() != m_display) {
        return;
    }
    {
        ScopedErrorTrap trap(m_display);
        for (const std::uint16_t variant : grab.variants) {
            XUngrabKey(m_display, grab.keycode, grab.modifiers | variant, m_root);
        }
        trap.sync();
    }
}

void X11Hotkeys::unregisterHotkey(HotkeyRef ref)
{
    const auto it = m_grabs.constFind(ref);
    if (it == m_grabs.constEnd()) {
        return;
    }
    const Grab grab = *it;
    m_grabs.erase(it);
    releaseGrab(grab);
}

bool X11Hotkeys::isFreshPress(std::uint8_t keycode, std::uint32_t time)
{
    const bool held = m_down.value(keycode, false);
    const auto released = m_lastRelease.constFind(keycode);
    const bool pairedWithRelease = released != m_lastRelease.constEnd() && *released == time;
    m_down.insert(keycode, true);
    return !held && !pairedWithRelease;
}

void X11Hotkeys::noteRelease(std::uint8_t keycode, std::uint32_t time)
{
    m_down.insert(keycode, false);
    m_lastRelease.insert(keycode, time);
}

bool X11Hotkeys::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result);
    if (eventType != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const std::uint8_t type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
        return false;
    }
    // Key press and release events share one layout.
    const auto *key = static_cast<const xcb_key_press_event_t *>(message);
    const std::uint16_t modifiers = significantModifiers(key->state, m_masks);
    std::optional<HotkeyID> id;
    bool grabbedKey = false;
    for (const Grab &grab : std::as_const(m_grabs)) {
        grabbedKey = grabbedKey || grab.keycode == key->detail;
        if (grab.keycode == key->detail && grab.modifiers == modifiers) {
            id = grab.id;
        }
    }
    // Our grabs report on the root window. A combination of ours that
    // reaches one of our own windows instead was held back by a keyboard grab
    // of this process (an open popup such as the tray popover): it is still
    // the shortcut, not a key for that window, whose focused button would
    // take the Space of Ctrl+Shift+Space for a click.
    if (key->event != m_root && !grabbedKey) {
        return false;
    }
    if (type == XCB_KEY_RELEASE) {
        noteRelease(key->detail, key->time);
        return key->event != m_root && id.has_value();
    }

    if (key->event != m_root && !id) {
        return false;
    }
    const bool fresh = isFreshPress(key->detail, key->time);
    if (!id) {
        return false;
    }
    if (!fresh) {
        return true;
    }
    if (!m_handler) {
        return false;
    }
    // The handler may re-register or remove hot keys: call a copy.
    const Handler handler = m_handler;
    return handler(*id) == HotkeyStatus::ok;
}

} // namespace quillane::x11
