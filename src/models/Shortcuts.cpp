/*
 * Describes keyboard shortcuts and hotbar slots as values: it translates modifier bits, names keys
 * for display, supplies default slot shortcuts and converts to and from JSON. Key codes are the
 * macOS virtual ones, while the names shown are those of a PC keyboard. Modifiers may arrive in
 * AppKit or Carbon form; carbonModifiers folds both into Carbon bits, and both display and
 * normalisation depend on it. JSON keeps the modifiers exactly as stored, so callers that want one
 * form call normalized themselves. Parsing checks each integer's range before narrowing it and
 * reports failure by throwing JsonError.
 */
#include "models/Shortcuts.h"

#include "models/EnumCoding.h"
#include "models/JsonCoding.h"

#include <array>
#include <limits>
#include <utility>

namespace quillane {

namespace {

namespace K = AppleKeyboardConstants;

// AppKit device-independent modifier flags, accepted beside the Carbon masks.
constexpr quint32 kAppKitShift = 0x20000;
constexpr quint32 kAppKitControl = 0x40000;
constexpr quint32 kAppKitOption = 0x80000;
constexpr quint32 kAppKitCommand = 0x100000;
// Keeps bits 8, 9, 11 and 12 and drops the rest. The AppKit flags above start at bit 17, so the
// two encodings never overlap and can be told apart within one value.
constexpr quint32 kCarbonMask = 0x1B00;

// Indexed by slot minus one. A table is needed because the macOS key codes of the digits do not
// run in digit order: 5 is 23 and 6 is 22.
constexpr std::array<quint32, 9> kDigitKeyForSlot{K::key1, K::key2, K::key3, K::key4, K::key5,
                                                  K::key6, K::key7, K::key8, K::key9};

// The table is built once, on the first call, and then shared. Lookup takes the first entry with a
// matching code, so an entry added later for a code already listed would have no effect.
const std::vector<std::pair<quint32, QString>> &keyNames()
{
    static const std::vector<std::pair<quint32, QString>> names = [] {
        // As the keys of a PC keyboard are labelled: the key macOS calls
        // "Return" is Enter, its "Delete" is Backspace, and its "forward
        // delete" is Delete.
        std::vector<std::pair<quint32, QString>> table{
            {K::keyReturn, QStringLiteral("Enter")},
            {K::keyTab, QStringLiteral("Tab")},
            {K::keySpace, QStringLiteral("Space")},
            {K::keyDelete, QStringLiteral("Backspace")},
            {K::keyEscape, QStringLiteral("Esc")},
            {K::keyForwardDelete, QStringLiteral("Delete")},
            {K::keyLeftArrow, QStringLiteral("Left")},
            {K::keyRightArrow, QStringLiteral("Right")},
            {K::keyDownArrow, QStringLiteral("Down")},
            {K::keyUpArrow, QStringLiteral("Up")},
            {K::key0, QStringLiteral("0")},
            // The rest of what the shortcut recorder takes: punctuation of
            // the ANSI layout, function and navigation keys.
            {24, QStringLiteral("=")},
            {27, QStringLiteral("-")},
            {30, QStringLiteral("]")},
            {33, QStringLiteral("[")},
            {39, QStringLiteral("'")},
            {41, QStringLiteral(";")},
            {42, QStringLiteral("\\")},
            {43, QStringLiteral(",")},
            {44, QStringLiteral("/")},
            {47, QStringLiteral(".")},
            {50, QStringLiteral("`")},
            {122, QStringLiteral("F1")},
            {120, QStringLiteral("F2")},
            {99, QStringLiteral("F3")},
            {118, QStringLiteral("F4")},
            {96, QStringLiteral("F5")},
            {97, QStringLiteral("F6")},
            {98, QStringLiteral("F7")},
            {100, QStringLiteral("F8")},
            {101, QStringLiteral("F9")},
            {109, QStringLiteral("F10")},
            {103, QStringLiteral("F11")},
            {111, QStringLiteral("F12")},
            {115, QStringLiteral("Home")},
            {119, QStringLiteral("End")},
            {116, QStringLiteral("Page Up")},
            {121, QStringLiteral("Page Down")},
        };
        // Digit 5 takes the code at index 4. Zero has its own entry above because kDigitKeyForSlot
        // holds only 1 to 9.
        for (int digit = 1; digit <= 9; ++digit) {
            table.emplace_back(kDigitKeyForSlot[static_cast<size_t>(digit - 1)], QString::number(digit));
        }
        // Listed letter by letter because the key codes follow positions on the keyboard, not the
        // alphabet. The array must stay in alphabetical order, since the loop below derives each
        // name from the index: index 2 gives "C".
        const std::array<quint32, 26> letters{K::keyA, K::keyB, K::keyC, K::keyD, K::keyE, K::keyF, K::keyG,
                                              K::keyH, K::keyI, K::keyJ, K::keyK, K::keyL, K::keyM, K::keyN,
                                              K::keyO, K::keyP, K::keyQ, K::keyR, K::keyS, K::keyT, K::keyU,
                                              K::keyV, K::keyW, K::keyX, K::keyY, K::keyZ};
        for (size_t i = 0; i < letters.size(); ++i) {
            table.emplace_back(letters[i], QString(QChar(u'A' + static_cast<char16_t>(i))));
        }
        return table;
    }();
    return names;
}

// Reads into 64 bits first so that bad values are still visible: 4294967295 is accepted, while
// 4294967296 and -1 throw. Casting without the check would wrap -1 to 4294967295.
quint32 requireUInt32(const QJsonObject &object, const QString &key)
{
    const qint64 value = json::requireInt(object, key);
    if (value < 0 || value > 0xFFFFFFFFLL) {
        throw JsonError(QStringLiteral("key \"%1\": %2 is not an unsigned 32-bit integer").arg(key).arg(value));
    }
    return static_cast<quint32>(value);
}

} // namespace

// Starts from the Carbon bits already present and adds the counterpart of each AppKit flag. For
// 0x120000 the mask leaves 0, then the command and shift flags add modifierCommand and
// modifierShift. A modifier given in both forms is simply set once, and unknown bits are dropped.
quint32 HotkeyShortcut::carbonModifiers() const
{
    quint32 result = modifiers & kCarbonMask;
    if (modifiers & kAppKitCommand) {
        result |= K::modifierCommand;
    }
    if (modifiers & kAppKitShift) {
        result |= K::modifierShift;
    }
    if (modifiers & kAppKitOption) {
        result |= K::modifierOption;
    }
    if (modifiers & kAppKitControl) {
        result |= K::modifierControl;
    }
    return result;
}

// Leaves the key code alone and rewrites only the modifiers. Equality on raw shortcuts would treat
// the AppKit and Carbon forms of one combination as different, so normalise both sides before
// comparing.
HotkeyShortcut HotkeyShortcut::normalized() const
{
    return HotkeyShortcut{keyCode, carbonModifiers()};
}

// Command is shown as Ctrl, Option as Alt and Control as Super. The order is fixed by the code,
// not by how the bits were set: the default shortcut of slot 1 reads "Ctrl+Alt+1". Without
// modifiers only the key name is returned.
QString HotkeyShortcut::displayText() const
{
    const quint32 carbon = carbonModifiers();
    QStringList parts;
    if (carbon & K::modifierCommand) {
        parts << QStringLiteral("Ctrl");
    }
    if (carbon & K::modifierShift) {
        parts << QStringLiteral("Shift");
    }
    if (carbon & K::modifierOption) {
        parts << QStringLiteral("Alt");
    }
    if (carbon & K::modifierControl) {
        parts << QStringLiteral("Super");
    }
    parts << keyDisplayName();
    return parts.join(QLatin1Char('+'));
}

QString HotkeyShortcut::keyDisplayName() const
{
    return keyDisplayName(keyCode);
}

// A code that is not in the table still gets a readable text, for example "Key 999", so the result
// is never empty.
QString HotkeyShortcut::keyDisplayName(quint32 code)
{
    for (const auto &[known, name] : keyNames()) {
        if (known == code) {
            return name;
        }
    }
    return QStringLiteral("Key %1").arg(code);
}

// Has no range check of its own; a slot outside 1 to 9 comes back as nullopt from
// keyCodeForHotbarSlot and is passed on.
std::optional<HotkeyShortcut> HotkeyShortcut::defaultHotbarNumber(int slot)
{
    if (const auto code = keyCodeForHotbarSlot(slot)) {
        return HotkeyShortcut{*code, K::modifierCommand | K::modifierOption};
    }
    return std::nullopt;
}

std::optional<quint32> HotkeyShortcut::keyCodeForHotbarSlot(int slot)
{
    // The check must come before the lookup: slot 0 would otherwise turn into index -1, which
    // becomes a huge size_t.
    if (slot < 1 || slot > 9) {
        return std::nullopt;
    }
    return kDigitKeyForSlot[static_cast<size_t>(slot - 1)];
}

// The casts widen to qint64 because QJsonValue has no unsigned constructor, and a 32-bit int would
// turn values above 2147483647 negative.
QJsonObject HotkeyShortcut::toJson() const
{
    return QJsonObject{
        {QStringLiteral("keyCode"), static_cast<qint64>(keyCode)},
        {QStringLiteral("modifiers"), static_cast<qint64>(modifiers)},
    };
}

HotkeyShortcut HotkeyShortcut::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("shortcut"));
    return HotkeyShortcut{requireUInt32(object, QStringLiteral("keyCode")),
                          requireUInt32(object, QStringLiteral("modifiers"))};
}

// The bundle identifier alone decides. An empty string counts as absent, and a slot that has only
// an application name is not assigned.
bool HotbarSlotAssignment::isAssigned() const
{
    return bundleIdentifier && !bundleIdentifier->isEmpty();
}

// Falls back from the application name to the bundle identifier and then to a fixed text, treating
// an empty string like a missing one at each step.
QString HotbarSlotAssignment::displayName() const
{
    if (appName && !appName->isEmpty()) {
        return *appName;
    }
    if (bundleIdentifier && !bundleIdentifier->isEmpty()) {
        return *bundleIdentifier;
    }
    return QStringLiteral("Unassigned");
}

bool HotbarSlotAssignment::operator==(const HotbarSlotAssignment &other) const
{
    return slotIndex == other.slotIndex && sameText(bundleIdentifier, other.bundleIdentifier)
        && sameText(appName, other.appName) && shortcut == other.shortcut;
}

QJsonObject HotbarSlotAssignment::toJson() const
{
    QJsonObject object{{QStringLiteral("slotIndex"), slotIndex}};
    json::putOptional(object, QStringLiteral("bundleIdentifier"), bundleIdentifier);
    json::putOptional(object, QStringLiteral("appName"), appName);
    // The key is left out when there is no shortcut, which optionalObject on the reading side
    // allows for.
    if (shortcut) {
        object.insert(QStringLiteral("shortcut"), shortcut->toJson());
    }
    return object;
}

HotbarSlotAssignment HotbarSlotAssignment::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("hotbar slot"));
    HotbarSlotAssignment slot;
    const qint64 index = json::requireInt(object, QStringLiteral("slotIndex"));
    // Guards only the narrowing to int, so 2147483648 throws while 12 is accepted. The limit of 1
    // to 9 is applied where a key code is looked up for a slot.
    if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max()) {
        throw JsonError(QStringLiteral("key \"slotIndex\": %1 is out of range").arg(index));
    }
    slot.slotIndex = static_cast<int>(index);
    slot.bundleIdentifier = json::optionalString(object, QStringLiteral("bundleIdentifier"));
    slot.appName = json::optionalString(object, QStringLiteral("appName"));
    if (const auto shortcut = json::optionalObject(object, QStringLiteral("shortcut"))) {
        // Rethrows with the outer key in front, so that a bad modifiers value is reported as
        // belonging to this slot's shortcut and not as a top-level key.
        try {
            slot.shortcut = HotkeyShortcut::fromJson(*shortcut);
        } catch (const JsonError &error) {
            throw JsonError(QStringLiteral("key \"shortcut\": %1").arg(error.message()));
        }
    }
    return slot;
}

// The enumerator is called returnKey because return is a C++ keyword, but its raw value is
// "return". That raw value is separate from the label, which reads "Enter".
QUILLANE_DEFINE_STRING_ENUM(ShortcutKeyOption, shortcutKeyOption, {ShortcutKeyOption::space, QStringLiteral("space")},
                            {ShortcutKeyOption::returnKey, QStringLiteral("return")},
                            {ShortcutKeyOption::tab, QStringLiteral("tab")})

QString label(ShortcutKeyOption option)
{
    switch (option) {
    case ShortcutKeyOption::space:
        return QStringLiteral("Space");
    case ShortcutKeyOption::returnKey:
        return QStringLiteral("Enter");
    case ShortcutKeyOption::tab:
        return QStringLiteral("Tab");
    }
    return {};
}

// The fallback after the switch is the space key, the same choice shortcutKeyOptionFromKeyCode
// makes for codes it does not know.
quint32 keyCode(ShortcutKeyOption option)
{
    switch (option) {
    case ShortcutKeyOption::space:
        return K::keySpace;
    case ShortcutKeyOption::returnKey:
        return K::keyReturn;
    case ShortcutKeyOption::tab:
        return K::keyTab;
    }
    return K::keySpace;
}

// Reverses keyCode by trying each option. A code other than the three supported ones becomes
// space, so converting an arbitrary shortcut to an option and back can change its key: the code
// for A returns as the code for space.
ShortcutKeyOption shortcutKeyOptionFromKeyCode(quint32 code)
{
    for (const ShortcutKeyOption option : shortcutKeyOptionAllCases()) {
        if (keyCode(option) == code) {
            return option;
        }
    }
    return ShortcutKeyOption::space;
}

} // namespace quillane
