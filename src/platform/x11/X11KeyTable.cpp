/*
 * Translates between macOS-style shortcuts and X11 ones. A fixed table pairs key codes with
 * keysyms and is scanned in either direction, while modifier masks are converted using the Alt,
 * Super and Num Lock bits the caller read from the server. X11Hotkeys builds its grabs from these
 * results and reduces incoming event states to the same form, so the two can be compared for
 * equality.
 */
#include "platform/x11/X11KeyTable.h"

#include <X11/keysym.h>

#include <utility>

namespace quillane::x11 {
namespace {

// macOS virtual key codes (ANSI positions) and the keysym of the same key.
constexpr std::pair<std::uint32_t, std::uint32_t> keyTable[] = {
    // letters
    {0, XK_a},
    {11, XK_b},
    {8, XK_c},
    {2, XK_d},
    {14, XK_e},
    {3, XK_f},
    {5, XK_g},
    {4, XK_h},
    {34, XK_i},
    {38, XK_j},
    {40, XK_k},
    {37, XK_l},
    {46, XK_m},
    {45, XK_n},
    {31, XK_o},
    {35, XK_p},
    {12, XK_q},
    {15, XK_r},
    {1, XK_s},
    {17, XK_t},
    {32, XK_u},
    {9, XK_v},
    {13, XK_w},
    {7, XK_x},
    {16, XK_y},
    {6, XK_z},
    // digits of the main row
    {29, XK_0},
    {18, XK_1},
    {19, XK_2},
    {20, XK_3},
    {21, XK_4},
    {23, XK_5},
    {22, XK_6},
    {26, XK_7},
    {28, XK_8},
    {25, XK_9},
    // named keys; macOS "Delete" is the backspace key, "forward delete" is Delete
    {49, XK_space},
    {36, XK_Return},
    {48, XK_Tab},
    {51, XK_BackSpace},
    {53, XK_Escape},
    {117, XK_Delete},
    {123, XK_Left},
    {124, XK_Right},
    {125, XK_Down},
    {126, XK_Up},
    // punctuation of the ANSI layout
    {24, XK_equal},
    {27, XK_minus},
    {30, XK_bracketright},
    {33, XK_bracketleft},
    {39, XK_apostrophe},
    {41, XK_semicolon},
    {42, XK_backslash},
    {43, XK_comma},
    {44, XK_slash},
    {47, XK_period},
    {50, XK_grave},
    // function and navigation keys
    {122, XK_F1},
    {120, XK_F2},
    {99, XK_F3},
    {118, XK_F4},
    {96, XK_F5},
    {97, XK_F6},
    {98, XK_F7},
    {100, XK_F8},
    {101, XK_F9},
    {109, XK_F10},
    {103, XK_F11},
    {111, XK_F12},
    {115, XK_Home},
    {119, XK_End},
    {116, XK_Prior},
    {121, XK_Next},
};

} // namespace

std::optional<std::uint32_t> keysymForMacKeyCode(std::uint32_t macKeyCode)
{
    for (const auto &[code, keysym] : keyTable) {
        if (code == macKeyCode) {
            return keysym;
        }
    }
    return std::nullopt;
}

// Code 0 is a real key (A), so a missing keysym is reported as nullopt and callers must not test
// the value for zero.
std::optional<std::uint32_t> macKeyCodeForKeysym(std::uint32_t keysym)
{
    // The table holds only lowercase letters, so capitals are shifted first: XK_Q (0x51) becomes
    // XK_q (0x71) and yields 12.
    if (keysym >= XK_A && keysym <= XK_Z) {
        keysym += XK_a - XK_A;
    }
    for (const auto &[code, sym] : keyTable) {
        if (sym == keysym) {
            return code;
        }
    }
    return std::nullopt;
}

std::uint16_t xModifiersForCarbon(std::uint32_t carbonModifiers, const ModifierMasks &masks)
{
    std::uint16_t result = 0;
    // Command becomes Ctrl, which leaves Carbon's Control to map to Super below; Command+Shift
    // therefore grabs Ctrl+Shift. Bits other than these four are dropped.
    if (carbonModifiers & carbonCommand) {
        result |= xControlMask;
    }
    if (carbonModifiers & carbonShift) {
        result |= xShiftMask;
    }
    if (carbonModifiers & carbonOption) {
        result |= masks.alt;
    }
    if (carbonModifiers & carbonControl) {
        result |= masks.super;
    }
    return result;
}

// A passive grab matches the modifier state exactly, so each lock combination needs its own grab.
std::vector<std::uint16_t> lockVariants(const ModifierMasks &masks)
{
    // Without a Num Lock bit, the longer list would repeat the same two masks.
    if (masks.numLock == 0) {
        return {0, xLockMask};
    }
    return {0, xLockMask, masks.numLock, static_cast<std::uint16_t>(xLockMask | masks.numLock)};
}

std::uint16_t significantModifiers(std::uint16_t eventState, const ModifierMasks &masks)
{
    // Must strip the very lock bits that lockVariants adds, or a press with CapsLock on would not
    // equal the stored modifiers.
    return eventState & xAllModifiers & ~(xLockMask | masks.numLock);
}

} // namespace quillane::x11
