/*
 * Checks the translation between the shortcut model's Mac key codes and Carbon modifiers and their
 * X11 counterparts, keysyms and modifier masks. The key tests run a table of pairs through both
 * directions, then try codes that have no partner. The modifier tests pass in the masks of a
 * keymap, standard or rearranged, because the bits for Alt, Super and Num Lock are not fixed in
 * X11. The last test uses the hot key object itself without a display.
 */
#include "models/Shortcuts.h"
#include "platform/x11/X11Hotkeys.h"
#include "platform/x11/X11KeyTable.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::x11;
namespace K = quillane::AppleKeyboardConstants;

namespace {

// One physical key under both numberings; the table below is read in both directions, so neither a
// code nor a keysym may appear twice.
struct KeyCase {
    quint32 macKeyCode;
    std::uint32_t keysym;
};

// Every key the shortcut model names, against the X keysym of the same key.
const KeyCase namedKeys[] = {
    {K::keyA, XK_a},
    {K::keyB, XK_b},
    {K::keyC, XK_c},
    {K::keyD, XK_d},
    {K::keyE, XK_e},
    {K::keyF, XK_f},
    {K::keyG, XK_g},
    {K::keyH, XK_h},
    {K::keyI, XK_i},
    {K::keyJ, XK_j},
    {K::keyK, XK_k},
    {K::keyL, XK_l},
    {K::keyM, XK_m},
    {K::keyN, XK_n},
    {K::keyO, XK_o},
    {K::keyP, XK_p},
    {K::keyQ, XK_q},
    {K::keyR, XK_r},
    {K::keyS, XK_s},
    {K::keyT, XK_t},
    {K::keyU, XK_u},
    {K::keyV, XK_v},
    {K::keyW, XK_w},
    {K::keyX, XK_x},
    {K::keyY, XK_y},
    {K::keyZ, XK_z},
    {K::key0, XK_0},
    {K::key1, XK_1},
    {K::key2, XK_2},
    {K::key3, XK_3},
    {K::key4, XK_4},
    {K::key5, XK_5},
    {K::key6, XK_6},
    {K::key7, XK_7},
    {K::key8, XK_8},
    {K::key9, XK_9},
    {K::keySpace, XK_space},
    {K::keyReturn, XK_Return},
    {K::keyTab, XK_Tab},
    {K::keyDelete, XK_BackSpace},
    {K::keyEscape, XK_Escape},
    {K::keyForwardDelete, XK_Delete},
    {K::keyLeftArrow, XK_Left},
    {K::keyRightArrow, XK_Right},
    {K::keyDownArrow, XK_Down},
    {K::keyUpArrow, XK_Up},
};

} // namespace

TEST(X11KeyTable, EveryNamedKeyMapsToItsKeysymAndBack)
{
    for (const KeyCase &key : namedKeys) {
        // Names the key in a failure message, since the loop would otherwise report bare numbers.
        SCOPED_TRACE(HotkeyShortcut::keyDisplayName(key.macKeyCode).toStdString());
        EXPECT_EQ(keysymForMacKeyCode(key.macKeyCode), key.keysym);
        EXPECT_EQ(macKeyCodeForKeysym(key.keysym), key.macKeyCode);
    }
    // X has separate keysyms for "q" and "Q". Both must lead to the same key code, though the way
    // back gives the lower-case one.
    EXPECT_EQ(macKeyCodeForKeysym(XK_Q), K::keyQ) << "a shifted letter is the same key";
}

TEST(X11KeyTable, CodesWithoutAKeyGiveNothing)
{
    EXPECT_EQ(keysymForMacKeyCode(10), std::nullopt); // ISO section key
    EXPECT_EQ(keysymForMacKeyCode(200), std::nullopt);
    EXPECT_EQ(macKeyCodeForKeysym(XK_Shift_L), std::nullopt);
    // Punctuation keeps its ANSI position.
    EXPECT_EQ(keysymForMacKeyCode(24), XK_equal);
    EXPECT_EQ(keysymForMacKeyCode(50), XK_grave);
}

TEST(X11KeyTable, CarbonModifiersBecomeCtrlShiftAltSuper)
{
    // The default masks put Alt on Mod1, Super on Mod4 and Num Lock on Mod2, as the expectations
    // here and in the lock test show.
    const ModifierMasks standard;
    EXPECT_EQ(xModifiersForCarbon(0, standard), 0);
    EXPECT_EQ(xModifiersForCarbon(carbonCommand, standard), xControlMask);
    EXPECT_EQ(xModifiersForCarbon(carbonShift, standard), xShiftMask);
    EXPECT_EQ(xModifiersForCarbon(carbonOption, standard), xMod1Mask);
    EXPECT_EQ(xModifiersForCarbon(carbonControl, standard), xMod4Mask);
    EXPECT_EQ(xModifiersForCarbon(HotkeyShortcut::commandShiftSpace.modifiers, standard), xControlMask | xShiftMask);
    // Caps lock (0x400) and AppKit flags are not modifiers of a hot key.
    EXPECT_EQ(xModifiersForCarbon(0x400 | 0x100000, standard), 0);

    // A keymap that puts Alt and Super on other bits is followed.
    const ModifierMasks unusual{xMod3Mask, xMod5Mask, xMod4Mask};
    // Mod4 is the Num Lock bit in this keymap, so a translation that kept Mod4 for Super would be
    // caught.
    EXPECT_EQ(xModifiersForCarbon(carbonOption | carbonControl, unusual), xMod3Mask | xMod5Mask);
}

TEST(X11KeyTable, GrabsCoverEveryLockStateAndEventsIgnoreThem)
{
    const ModifierMasks standard;
    // A passive X grab matches the exact modifier state, so a hot key needs one grab for each
    // combination of Caps Lock and Num Lock: neither, either one, or both.
    EXPECT_EQ(lockVariants(standard),
              (std::vector<std::uint16_t>{0, xLockMask, xMod2Mask, static_cast<std::uint16_t>(xLockMask | xMod2Mask)}));
    // A Num Lock mask of 0 means that the keymap has none. Just two variants remain, without
    // duplicates that would grab the same state twice.
    EXPECT_EQ(lockVariants(ModifierMasks{xMod1Mask, xMod4Mask, 0}), (std::vector<std::uint16_t>{0, xLockMask}));

    // The state of an X event also carries the pressed mouse buttons, from bit 8 up. They have to
    // be dropped along with the locks, or a held button would keep the shortcut from matching.
    const std::uint16_t button1 = 1 << 8;
    EXPECT_EQ(significantModifiers(xControlMask | xShiftMask | xLockMask | xMod2Mask | button1, standard),
              xControlMask | xShiftMask);
    EXPECT_EQ(significantModifiers(xMod1Mask | xMod4Mask, standard), xMod1Mask | xMod4Mask);
}

TEST(X11Hotkeys, WithoutAnX11DisplayNothingCanBeInstalledOrGrabbed)
{
    X11Hotkeys hotkeys;
    EXPECT_EQ(hotkeys.installHandler([](const HotkeyID &) { return HotkeyStatus::ok; }), HotkeyStatus::noDisplay);
    EXPECT_FALSE(hotkeys.isHandlerInstalled());
    X11Hotkeys::HotkeyRef ref = 0;
    // Registration must name the missing display as its reason even though no handler was
    // installed before it.
    EXPECT_EQ(hotkeys.registerHotkey(K::keySpace, 0x300, HotkeyID{1, 1}, &ref), HotkeyStatus::noDisplay);
}
