#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Shortcuts are stored as macOS virtual key codes and Carbon modifier masks, so
// that synced settings mean the same key on every machine. This is the one
// place where those codes become X keysyms and X modifier masks.
//
// Kept free of Xlib headers: its macros (None, Bool, Status, KeyPress) clash
// with Qt and GoogleTest.
namespace quillane::x11 {

// Carbon modifier bits as stored in a shortcut.
inline constexpr std::uint32_t carbonCommand = 0x100;
inline constexpr std::uint32_t carbonShift = 0x200;
inline constexpr std::uint32_t carbonOption = 0x800;
inline constexpr std::uint32_t carbonControl = 0x1000;

// The core X modifier bits (X.h), repeated here for the reason above.
inline constexpr std::uint16_t xShiftMask = 1 << 0;
inline constexpr std::uint16_t xLockMask = 1 << 1;
inline constexpr std::uint16_t xControlMask = 1 << 2;
inline constexpr std::uint16_t xMod1Mask = 1 << 3;
inline constexpr std::uint16_t xMod2Mask = 1 << 4;
inline constexpr std::uint16_t xMod3Mask = 1 << 5;
inline constexpr std::uint16_t xMod4Mask = 1 << 6;
inline constexpr std::uint16_t xMod5Mask = 1 << 7;
inline constexpr std::uint16_t xAllModifiers = 0xff;

// Which ModN bit carries Alt, Super and NumLock on this server. The defaults
// are what nearly every X keymap uses; the real values come from the server's
// modifier mapping (X11Hotkeys reads it).
struct ModifierMasks {
    std::uint16_t alt = xMod1Mask;
    std::uint16_t super = xMod4Mask;
    std::uint16_t numLock = xMod2Mask;

    bool operator==(const ModifierMasks &) const = default;
};

// The keysym of a macOS key code (its unshifted symbol on a US layout), or
// nothing for a code without an equivalent.
std::optional<std::uint32_t> keysymForMacKeyCode(std::uint32_t macKeyCode);

// The reverse: the macOS key code of a keysym, for turning a pressed key back
// into a stored shortcut. Upper-case letters map like lower-case ones.
std::optional<std::uint32_t> macKeyCodeForKeysym(std::uint32_t keysym);

// Carbon mask to X modifiers the way Qt maps them on macOS: command is Ctrl,
// option is Alt, control is Super, shift is Shift. Other bits are ignored.
std::uint16_t xModifiersForCarbon(std::uint32_t carbonModifiers, const ModifierMasks &masks);

// The lock states a grab must cover so that the shortcut works whether
// CapsLock and NumLock are on or off: 0, Lock, NumLock, Lock|NumLock
// (without NumLock when the keymap has none).
std::vector<std::uint16_t> lockVariants(const ModifierMasks &masks);

// The modifiers of a key event that decide which shortcut it is: the event
// state without CapsLock, NumLock and the pointer-button bits.
std::uint16_t significantModifiers(std::uint16_t eventState, const ModifierMasks &masks);

} // namespace quillane::x11
