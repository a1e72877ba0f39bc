#pragma once

// Key combinations and hotbar slots. Shortcuts are stored as macOS virtual key
// codes with Carbon modifier masks so that synced settings mean the same key
// on every installation; the hot-key service translates them to X11 and the
// display text names the keys the way Linux desktops do.

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace quillane {

namespace AppleKeyboardConstants {
inline constexpr quint32 keySpace = 49;
inline constexpr quint32 keyReturn = 36;
inline constexpr quint32 keyTab = 48;
inline constexpr quint32 keyEscape = 53;
inline constexpr quint32 keyDelete = 51;
inline constexpr quint32 keyForwardDelete = 117;
inline constexpr quint32 keyLeftArrow = 123;
inline constexpr quint32 keyRightArrow = 124;
inline constexpr quint32 keyDownArrow = 125;
inline constexpr quint32 keyUpArrow = 126;

inline constexpr quint32 key0 = 29;
inline constexpr quint32 key1 = 18;
inline constexpr quint32 key2 = 19;
inline constexpr quint32 key3 = 20;
inline constexpr quint32 key4 = 21;
inline constexpr quint32 key5 = 23;
inline constexpr quint32 key6 = 22;
inline constexpr quint32 key7 = 26;
inline constexpr quint32 key8 = 28;
inline constexpr quint32 key9 = 25;

inline constexpr quint32 keyA = 0;
inline constexpr quint32 keyB = 11;
inline constexpr quint32 keyC = 8;
inline constexpr quint32 keyD = 2;
inline constexpr quint32 keyE = 14;
inline constexpr quint32 keyF = 3;
inline constexpr quint32 keyG = 5;
inline constexpr quint32 keyH = 4;
inline constexpr quint32 keyI = 34;
inline constexpr quint32 keyJ = 38;
inline constexpr quint32 keyK = 40;
inline constexpr quint32 keyL = 37;
inline constexpr quint32 keyM = 46;
inline constexpr quint32 keyN = 45;
inline constexpr quint32 keyO = 31;
inline constexpr quint32 keyP = 35;
inline constexpr quint32 keyQ = 12;
inline constexpr quint32 keyR = 15;
inline constexpr quint32 keyS = 1;
inline constexpr quint32 keyT = 17;
inline constexpr quint32 keyU = 32;
inline constexpr quint32 keyV = 9;
inline constexpr quint32 keyW = 13;
inline constexpr quint32 keyX = 7;
inline constexpr quint32 keyY = 16;
inline constexpr quint32 keyZ = 6;

// Carbon masks: the canonical stored form. On Linux command is Ctrl, option
// is Alt, control is Super and shift is Shift.
inline constexpr quint32 modifierCommand = 0x100;
inline constexpr quint32 modifierShift = 0x200;
inline constexpr quint32 modifierOption = 0x800;
inline constexpr quint32 modifierControl = 0x1000;
} // namespace AppleKeyboardConstants

struct HotkeyShortcut {
    quint32 keyCode = 0;
    // Carbon masks; AppKit device-independent flags in the same word are
    // understood by the derived operations and mapped onto the Carbon bits.
    quint32 modifiers = 0;

    // Ctrl+Shift+Space: the default dictation shortcut.
    static const HotkeyShortcut commandShiftSpace;
    // Ctrl+Alt+L: the default language-cycle shortcut.
    static const HotkeyShortcut commandOptionL;

    // The modifier set in Carbon masks only (a subset of 0x1B00).
    quint32 carbonModifiers() const;
    HotkeyShortcut normalized() const;
    // "Ctrl+Shift+Space": modifiers in the order Ctrl, Shift, Alt, Super, then the key.
    QString displayText() const;
    QString keyDisplayName() const;

    // Ctrl+Alt+digit for slots 1…9; nothing for any other slot.
    static std::optional<HotkeyShortcut> defaultHotbarNumber(int slot);
    static std::optional<quint32> keyCodeForHotbarSlot(int slot);
    // The display name of a key code alone ("A", "5", "Backspace", "F5"; "Key 10"
    // for a code without a name here).
    static QString keyDisplayName(quint32 keyCode);

    // Exact comparison of the stored values: AppKit and Carbon forms differ until normalised.
    bool operator==(const HotkeyShortcut &other) const = default;
    QJsonObject toJson() const;
    static HotkeyShortcut fromJson(const QJsonValue &value);
};

inline constexpr HotkeyShortcut HotkeyShortcut::commandShiftSpace{AppleKeyboardConstants::keySpace, 0x300};
inline constexpr HotkeyShortcut HotkeyShortcut::commandOptionL{AppleKeyboardConstants::keyL, 0x900};

struct HotbarSlotAssignment {
    int slotIndex = 0;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> appName;
    // Absent: the slot uses HotkeyShortcut::defaultHotbarNumber(slotIndex).
    std::optional<HotkeyShortcut> shortcut;

    int id() const { return slotIndex; }
    // A non-empty bundle identifier (blanks count as assigned).
    bool isAssigned() const;
    // The app name, else the bundle identifier, else "Unassigned".
    QString displayName() const;

    bool operator==(const HotbarSlotAssignment &other) const;
    QJsonObject toJson() const;
    static HotbarSlotAssignment fromJson(const QJsonValue &value);
};

enum class ShortcutKeyOption { space, returnKey, tab };

QString toRaw(ShortcutKeyOption option);
std::optional<ShortcutKeyOption> shortcutKeyOptionFromRaw(const QString &raw);
const std::vector<ShortcutKeyOption> &shortcutKeyOptionAllCases();
QJsonValue toJson(ShortcutKeyOption option);
ShortcutKeyOption shortcutKeyOptionFromJson(const QJsonValue &value);
QString label(ShortcutKeyOption option);
quint32 keyCode(ShortcutKeyOption option);
// The first option with this key code; space for any other code.
ShortcutKeyOption shortcutKeyOptionFromKeyCode(quint32 keyCode);

} // namespace quillane
