/*
 * Pins down how hotkeys are shown, normalised and stored, and how hotbar slots and the short list
 * of shortcut keys behave. Shortcuts are plain pairs of key code and modifier mask, and the mask
 * may arrive in either Carbon or AppKit bits. Display and normalisation reduce both forms to the
 * same Carbon bits, while JSON and equality keep the mask as it was given. Parsing is strict:
 * malformed input throws JsonError rather than yielding a default.
 */
#include "models/Shortcuts.h"

#include "models/JsonCoding.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

using namespace quillane;
namespace K = AppleKeyboardConstants;

TEST(ShortcutsTest, DisplayTextNamesKeysTheLinuxWay)
{
    struct Case {
        quint32 keyCode;
        quint32 modifiers;
        const char *text;
    };
    // Carbon bits read as Ctrl for 0x100, Shift for 0x200, Alt for 0x800 and Super for 0x1000, so
    // 0x900 gives "Ctrl+Alt". The AppKit mask 0x120000 is 0x100000 for command plus 0x20000 for
    // shift, and must print the same as 0x300. Codes without a known name fall back to "Key" and
    // the number.
    const Case cases[] = {
        {49, 0x300, "Ctrl+Shift+Space"},
        {37, 0x900, "Ctrl+Alt+L"},
        {49, 0x120000, "Ctrl+Shift+Space"},                // AppKit command + shift
        {0, 0x1B00, "Ctrl+Shift+Alt+Super+A"},             // all four, fixed order
        {0, 0x1C0000 | 0x20000, "Ctrl+Shift+Alt+Super+A"}, // the same in AppKit flags
        {24, 0x1000, "Super+="},
        {53, 0, "Esc"},
        {53, 0x400, "Esc"}, // caps lock is dropped
        {117, 0x200, "Shift+Delete"},
        {51, 0x1B00, "Ctrl+Shift+Alt+Super+Backspace"},
        {96, 0x100, "Ctrl+F5"},
        {116, 0x800, "Alt+Page Up"},
        {42, 0x100, "Ctrl+\\"},
        {200, 0, "Key 200"},
        {10, 0, "Key 10"},
        {29, 0x800, "Alt+0"},
        {23, 0x900, "Ctrl+Alt+5"},
        {36, 0x900, "Ctrl+Alt+Enter"}, // as the key is labelled, not as macOS names it
        {126, 0, "Up"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HotkeyShortcut({c.keyCode, c.modifiers}).displayText(), QString::fromUtf8(c.text))
            << c.keyCode << "/" << c.modifiers;
    }
}

TEST(ShortcutsTest, KeyNamesOfEveryLetterAndDigit)
{
    // The array position carries the expected letter, so the entries must stay in alphabetical
    // order: index 11 is keyL and must yield 'A' + 11, "L". The key codes themselves do not follow
    // the alphabet.
    const quint32 letters[] = {K::keyA, K::keyB, K::keyC, K::keyD, K::keyE, K::keyF, K::keyG, K::keyH, K::keyI,
                               K::keyJ, K::keyK, K::keyL, K::keyM, K::keyN, K::keyO, K::keyP, K::keyQ, K::keyR,
                               K::keyS, K::keyT, K::keyU, K::keyV, K::keyW, K::keyX, K::keyY, K::keyZ};
    for (int i = 0; i < 26; ++i) {
        EXPECT_EQ(HotkeyShortcut::keyDisplayName(letters[i]), QString(QChar(u'A' + i)));
    }
    const quint32 digits[] = {K::key0, K::key1, K::key2, K::key3, K::key4, K::key5, K::key6, K::key7, K::key8, K::key9};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(HotkeyShortcut::keyDisplayName(digits[i]), QString::number(i));
    }
    // Punctuation by what its key prints on a US keyboard.
    const std::pair<quint32, const char *> punctuation[] = {{24, "="}, {27, "-"}, {30, "]"},  {33, "["},
                                                            {39, "'"}, {41, ";"}, {42, "\\"}, {43, ","},
                                                            {44, "/"}, {47, "."}, {50, "`"}};
    for (const auto &[code, name] : punctuation) {
        EXPECT_EQ(HotkeyShortcut::keyDisplayName(code), QString::fromUtf8(name)) << code;
    }
}

TEST(ShortcutsTest, Normalisation)
{
    const HotkeyShortcut appKit{49, 0x120000};
    EXPECT_EQ(appKit.carbonModifiers(), 0x300u);
    EXPECT_EQ(appKit.normalized(), HotkeyShortcut::commandShiftSpace);
    // Equality compares the raw mask, so 0x120000 and 0x300 differ even though they mean the same
    // keys. Callers that want to compare meaning have to normalise first.
    EXPECT_NE(appKit, HotkeyShortcut::commandShiftSpace);

    // Caps lock alone leaves an empty mask, so a shortcut recorded with it on equals the bare key
    // once normalised.
    const HotkeyShortcut capsLock{49, 0x400};
    EXPECT_EQ(capsLock.carbonModifiers(), 0u);
    EXPECT_EQ(capsLock.normalized().modifiers, 0u);
    // Numeric pad, help and function flags vanish too.
    EXPECT_EQ((HotkeyShortcut{1, 0x200000 | 0x400000 | 0x800000 | 0x10000 | 0x100}).carbonModifiers(), 0x100u);
}

TEST(ShortcutsTest, HotbarDefaults)
{
    // Indexed by slot minus one. The codes are not consecutive: slot 5 is 23 and slot 6 is 22, so
    // they cannot be computed from the slot number.
    const quint32 expected[] = {18, 19, 20, 21, 23, 22, 26, 28, 25};
    for (int slot = 1; slot <= 9; ++slot) {
        EXPECT_EQ(HotkeyShortcut::keyCodeForHotbarSlot(slot), expected[slot - 1]);
        const auto shortcut = HotkeyShortcut::defaultHotbarNumber(slot);
        ASSERT_TRUE(shortcut);
        EXPECT_EQ(shortcut->modifiers, 0x900u);
        EXPECT_EQ(shortcut->displayText(), QStringLiteral("Ctrl+Alt+%1").arg(slot));
    }
    // Slots run from 1 to 9. The neighbours on both sides and a negative number give no shortcut
    // and no key code.
    for (const int slot : {0, 10, -1}) {
        EXPECT_FALSE(HotkeyShortcut::defaultHotbarNumber(slot));
        EXPECT_FALSE(HotkeyShortcut::keyCodeForHotbarSlot(slot));
    }
}

TEST(ShortcutsTest, ShortcutJson)
{
    EXPECT_EQ(json::compact(HotkeyShortcut::commandShiftSpace.toJson()),
              QByteArray(R"({"keyCode":49,"modifiers":768})"));
    // Stored exactly as given, AppKit flags included.
    const HotkeyShortcut appKit{4294967295u, 0x120000};
    EXPECT_EQ(json::compact(appKit.toJson()), QByteArray(R"({"keyCode":4294967295,"modifiers":1179648})"));
    EXPECT_EQ(HotkeyShortcut::fromJson(appKit.toJson()), appKit);

    // Both fields are required and must be whole numbers that fit in 32 unsigned bits: 4294967295
    // is accepted above, while 4294967296 and -1 throw. Numeric strings, null and a value that is
    // not an object throw as well.
    for (const char *bad : {R"({"keyCode":49})", R"({"modifiers":0})", R"({"keyCode":-1,"modifiers":0})",
                            R"({"keyCode":4294967296,"modifiers":0})", R"({"keyCode":1.5,"modifiers":0})",
                            R"({"keyCode":"49","modifiers":0})", R"({"keyCode":49,"modifiers":null})", "49"}) {
        EXPECT_THROW(HotkeyShortcut::fromJson(json::parse(bad)), JsonError) << bad;
    }
}

TEST(ShortcutsTest, SlotAssignment)
{
    struct Case {
        std::optional<QString> bundle;
        std::optional<QString> name;
        const char *display;
        bool assigned;
    };
    // An empty string counts as absent for both fields, so an empty name falls back to the bundle
    // identifier. Only the identifier decides whether a slot is assigned: a name alone is
    // displayed but leaves it unassigned. Blanks are not trimmed, so two spaces count as an
    // identifier.
    const Case cases[] = {
        {QStringLiteral("org.gnome.gedit"), QString(), "org.gnome.gedit", true},
        {std::nullopt, std::nullopt, "Unassigned", false},
        {QString(), QStringLiteral("Editor"), "Editor", false},
        {QStringLiteral("  "), std::nullopt, "  ", true},
        {QStringLiteral("org.kde.kate"), QStringLiteral("Kate"), "Kate", true},
    };
    for (const Case &c : cases) {
        const HotbarSlotAssignment slot{2, c.bundle, c.name, std::nullopt};
        EXPECT_EQ(slot.displayName(), QString::fromUtf8(c.display));
        EXPECT_EQ(slot.isAssigned(), c.assigned) << c.display;
    }
}

TEST(ShortcutsTest, SlotAssignmentJson)
{
    // A missing key and an explicit null both read as an unset field, and unset fields are left
    // out on writing, so the output holds slotIndex alone.
    const HotbarSlotAssignment bare{3, {}, {}, {}};
    EXPECT_EQ(HotbarSlotAssignment::fromJson(json::parse(R"({"slotIndex":3})")), bare);
    EXPECT_EQ(HotbarSlotAssignment::fromJson(json::parse(R"({"slotIndex":3,"shortcut":null,"appName":null})")), bare);
    EXPECT_EQ(json::compact(bare.toJson()), QByteArray(R"({"slotIndex":3})"));

    const HotbarSlotAssignment full{1, QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal"),
                                    HotkeyShortcut{18, 0x900}};
    EXPECT_EQ(json::compact(full.toJson()),
              QByteArray(R"({"appName":"Terminal","bundleIdentifier":"org.gnome.Terminal","shortcut":)"
                         R"({"keyCode":18,"modifiers":2304},"slotIndex":1})"));
    EXPECT_EQ(HotbarSlotAssignment::fromJson(full.toJson()), full);

    // Optional fields may be absent but not of the wrong type, and a broken nested shortcut fails
    // the whole slot. The index 1e12 is a whole number, yet it is refused.
    for (const char *bad :
         {R"({})", R"({"slotIndex":"3"})", R"({"slotIndex":3,"appName":4})",
          R"({"slotIndex":3,"shortcut":{"keyCode":1}})", R"({"slotIndex":3,"shortcut":[]})", R"({"slotIndex":1e12})"}) {
        EXPECT_THROW(HotbarSlotAssignment::fromJson(json::parse(bad)), JsonError) << bad;
    }
}

TEST(ShortcutsTest, ShortcutKeyOptions)
{
    QStringList raws, labels;
    for (const auto option : shortcutKeyOptionAllCases()) {
        raws << toRaw(option);
        labels << label(option);
    }
    EXPECT_EQ(raws, (QStringList{"space", "return", "tab"}));
    EXPECT_EQ(labels, (QStringList{"Space", "Enter", "Tab"}));
    EXPECT_EQ(keyCode(ShortcutKeyOption::tab), 48u);
    EXPECT_EQ(shortcutKeyOptionFromKeyCode(36), ShortcutKeyOption::returnKey);
    // Code 53 is Escape, which is not among the options, so the lookup by key code falls back to
    // space. The lookup by raw string has no such fallback: it is case-sensitive and returns
    // nothing for "Space".
    EXPECT_EQ(shortcutKeyOptionFromKeyCode(53), ShortcutKeyOption::space);
    EXPECT_FALSE(shortcutKeyOptionFromRaw(QStringLiteral("Space")));
    EXPECT_EQ(shortcutKeyOptionFromRaw(QStringLiteral("return")), ShortcutKeyOption::returnKey);
}
