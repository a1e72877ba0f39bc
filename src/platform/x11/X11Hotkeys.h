#pragma once

#include "platform/x11/X11KeyTable.h"

#include <QAbstractNativeEventFilter>
#include <QHash>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;

namespace quillane::x11 {

// The identity a hot key is registered with: a four-character signature and a
// number chosen by the caller.
struct HotkeyID {
    std::uint32_t signature = 0;
    std::uint32_t number = 0;

    bool operator==(const HotkeyID &) const = default;
};

// Outcome codes, in the style of the system hot-key services: 0 is success,
// a positive value is the X protocol error the server answered (BadAccess 10:
// another client already holds the combination), negative values are ours.
namespace HotkeyStatus {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t badAccess = 10;
// The application has no X11 connection (Wayland without XWayland, offscreen).
inline constexpr std::int32_t noDisplay = -1;
// The key code has no equivalent key on this keyboard.
inline constexpr std::int32_t noSuchKey = -2;
// Answered by a handler that leaves the event to others.
inline constexpr std::int32_t eventNotHandled = -9874;
} // namespace HotkeyStatus

// System-wide hot keys on X11: passive key grabs on the root window through
// Qt's own X connection, delivered by a native event filter on the main
// thread. Each combination is grabbed once for every CapsLock/NumLock state so
// that it works whichever lock is on. Key auto-repeat never reaches the
// handler: one physical press is one call.
//
// Main thread only. Construct after the QGuiApplication.
class X11Hotkeys : public QAbstractNativeEventFilter {
public:
    // Answers a status: ok when the press was handled (the event is then
    // consumed), anything else leaves it to others.
    using Handler = std::function<std::int32_t(const HotkeyID &id)>;
    using HotkeyRef = std::uint64_t;

    X11Hotkeys();
    ~X11Hotkeys() override;
    X11Hotkeys(const X11Hotkeys &) = delete;
    X11Hotkeys &operator=(const X11Hotkeys &) = delete;

    // Starts delivering presses of registered keys to `handler`.
    // Fails with noDisplay when the application does not run on X11.
    std::int32_t installHandler(Handler handler);
    void removeHandler();
    bool isHandlerInstalled() const { return static_cast<bool>(m_handler); }

    // Grabs the key (a macOS key code with a Carbon modifier mask). On success
    // `ref` identifies the grab for unregisterHotkey(). A combination that this
    // or another client already holds fails with badAccess; nothing stays
    // grabbed after a failure.
    std::int32_t registerHotkey(std::uint32_t macKeyCode, std::uint32_t carbonModifiers, const HotkeyID &id,
                                HotkeyRef *ref);
    void unregisterHotkey(HotkeyRef ref);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct Grab {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
        HotkeyID id;
        // The lock states grabbed alongside.
        std::vector<std::uint16_t> variants;
    };

    ModifierMasks readModifierMasks(Display *display) const;
    void releaseGrab(const Grab &grab);
    // True when the press is the first of a physical key press, false for
    // the presses X repeats while the key is held.
    bool isFreshPress(std::uint8_t keycode, std::uint32_t time);
    void noteRelease(std::uint8_t keycode, std::uint32_t time);

    Display *m_display = nullptr;
    unsigned long m_root = 0;
    ModifierMasks m_masks;
    Handler m_handler;
    bool m_filterInstalled = false;
    QHash<HotkeyRef, Grab> m_grabs;
    HotkeyRef m_nextRef = 1;
    // Keys currently held, and when each was last released: X repeats a held
    // key either as extra presses or as release/press pairs that share one
    // timestamp, depending on the client's auto-repeat mode.
    QHash<std::uint8_t, bool> m_down;
    QHash<std::uint8_t, std::uint32_t> m_lastRelease;
};

} // namespace quillane::x11
