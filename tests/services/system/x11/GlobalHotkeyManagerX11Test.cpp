/*
 * Drives GlobalHotkeyManager with key presses that xdotool sends through the X server, and counts
 * which actions run. The tests register bindings made by counting(), send combinations through
 * press() and read the counts in m_fired. A second manager in the fixture holds a sentinel
 * combination that press() adds at the end of a batch, so counts are read only after the earlier
 * keys have been handled. OtherX11Client plays a foreign program that holds grabs, probes whether
 * a combination is free or changes the keymap.
 */
#include "services/system/GlobalHotkeyManager.h"

#include "X11TestPeers.h"
#include "platform/x11/X11Session.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

using namespace quillane;
using namespace quillane::test;
namespace K = quillane::AppleKeyboardConstants;

namespace {

// The modifier constants carry Apple names: Command becomes Ctrl, Option becomes Alt and Control
// becomes Super. That is why modifierControl in the second shortcut is the Super key.
const HotkeyShortcut languageShortcut = HotkeyShortcut::commandOptionL;              // Ctrl+Alt+L
const HotkeyShortcut hotbarShortcut{K::key5, K::modifierControl | K::modifierShift}; // Shift+Super+5

class GlobalHotkeyManagerX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // a display.
        ASSERT_NE(x11::qtDisplay(), nullptr) << "runs inside the X11 session helper";
        // A hot key of its own that proves, once it fired, that every key
        // pressed before it has been seen.
        m_sentinel.registerBindings(
            {HotkeyBinding("sentinel", HotkeyShortcut{K::keyZ, 0x1900}, [this] { ++m_sentinelPresses; })});
    }

    // The id is copied into the action because the action runs long after this call. The entry in
    // m_fired appears with the first run, so an id that never fired is absent from the map; the
    // comparisons of the whole map rely on that.
    HotkeyBinding counting(const QString &id, const HotkeyShortcut &shortcut)
    {
        return HotkeyBinding(id, shortcut, [this, id] { ++m_fired[id]; });
    }

    // Presses the combinations (xdotool names) one after the other and waits
    // until all of them have reached this process.
    void press(const QStringList &combinations)
    {
        // The sentinel goes last in the same xdotool call, and keys arrive in the order they were
        // sent. An empty list sends the sentinel alone, which still waits for keys sent earlier by
        // other means.
        ASSERT_TRUE(runXdotool(QStringList{"key", "--delay", "30"} + combinations + QStringList{"ctrl+alt+super+z"}));
        // The sentinel's counter is never reset, so each batch waits for a running total: the
        // third press() of a test waits for 3.
        const int expected = ++m_sentinelExpected;
        ASSERT_TRUE(waitUntil([&] { return m_sentinelPresses >= expected; }, 10000)) << "sentinel never arrived";
    }

    int fired(const QString &id) const
    {
        // find() leaves the map as it is, where operator[] would add an entry of 0 and upset later
        // comparisons of the whole map.
        const auto it = m_fired.find(id);
        return it == m_fired.end() ? 0 : it->second;
    }

    std::map<QString, int> m_fired;

private:
    // Holds Ctrl+Alt+Super+Z for the whole test. Test bindings must keep off that combination,
    // because press() depends on its count.
    GlobalHotkeyManager m_sentinel;
    int m_sentinelPresses = 0;
    int m_sentinelExpected = 0;
};

} // namespace

TEST_F(GlobalHotkeyManagerX11, ThreeBindingsAreNumberedInOrderAndEachPressRunsOnlyItsOwnAction)
{
    GlobalHotkeyManager manager;
    manager.registerBindings({counting("toggle", HotkeyShortcut::commandShiftSpace),
                              counting("language", languageShortcut), counting("hotbar-5", hotbarShortcut)});
    // Numbers start at 1 and follow the list, so the three bindings get 1, 2 and 3. The size is
    // asserted first because the lookups below need those entries.
    ASSERT_EQ(manager.bindingsByHotKeyID().size(), 3u);
    EXPECT_EQ(manager.bindingsByHotKeyID().at(1).id, "toggle");
    EXPECT_EQ(manager.bindingsByHotKeyID().at(2).id, "language");
    EXPECT_EQ(manager.bindingsByHotKeyID().at(3).id, "hotbar-5");
    EXPECT_EQ(manager.registeredHotkeyCount(), 3u);

    press({"ctrl+alt+l"});
    // Comparing the whole map also catches a run of any other action, which would add an entry.
    EXPECT_EQ(m_fired, (std::map<QString, int>{{"language", 1}}));

    press({"ctrl+shift+space", "super+shift+5"});
    // Counts add up over the test: the 1 for "language" is still the one from the first batch.
    EXPECT_EQ(m_fired, (std::map<QString, int>{{"toggle", 1}, {"language", 1}, {"hotbar-5", 1}}));

    // Other modifiers on the same key are other shortcuts.
    press({"ctrl+space", "ctrl+shift+alt+space", "shift+5"});
    EXPECT_EQ(fired("toggle"), 1);
    EXPECT_EQ(fired("hotbar-5"), 1);
}

TEST_F(GlobalHotkeyManagerX11, ShortcutsWorkWhateverCapsLockAndNumLockAre)
{
    GlobalHotkeyManager manager;
    manager.registerBindings({counting("toggle", HotkeyShortcut::commandShiftSpace)});
    // X compares a grab with the exact modifier state, lock bits included. Starting with both
    // locks off, the four shortcut presses meet Caps Lock alone, both locks, Num Lock alone and
    // neither. Pressing each lock twice also leaves the keyboard as it was found.
    press({"Caps_Lock", "ctrl+shift+space", "Num_Lock", "ctrl+shift+space", "Caps_Lock", "ctrl+shift+space", "Num_Lock",
           "ctrl+shift+space"});
    EXPECT_EQ(fired("toggle"), 4);
}

TEST_F(GlobalHotkeyManagerX11, RegisteringAgainLeavesExactlyTheNewListActive)
{
    GlobalHotkeyManager manager;
    manager.registerBindings({counting("toggle", HotkeyShortcut::commandShiftSpace)});
    manager.registerBindings({counting("language", languageShortcut)});
    EXPECT_EQ(manager.registeredHotkeyCount(), 1u);
    // Numbering begins again at 1 with each list and does not continue from the one it replaces.
    EXPECT_EQ(manager.bindingsByHotKeyID().at(1).id, "language");

    press({"ctrl+shift+space", "ctrl+alt+l"});
    EXPECT_EQ(m_fired, (std::map<QString, int>{{"language", 1}}));

    // The first list's combination is free again on the server.
    OtherX11Client other;
    ASSERT_TRUE(other.isOpen());
    // X refuses a grab only when another client holds the combination, so the probe needs its own
    // connection. An answer of 0 shows that the old grab is gone from the server; the error for L
    // shows that the new one is really held.
    EXPECT_EQ(other.grab("space", OtherX11Client::ctrl | OtherX11Client::shift), 0);
    EXPECT_NE(other.grab("l", OtherX11Client::ctrl | OtherX11Client::alt), 0);
}

TEST_F(GlobalHotkeyManagerX11, ShortcutsHeldByAnotherClientAreReportedAndTheRestStayInForce)
{
    // The desktop's screen lock holds Ctrl+Alt+L, something else Shift+Super+5.
    OtherX11Client other;
    ASSERT_TRUE(other.isOpen());
    ASSERT_EQ(other.grab("l", OtherX11Client::ctrl | OtherX11Client::alt), 0);
    ASSERT_EQ(other.grab("5", OtherX11Client::super | OtherX11Client::shift), 0);

    GlobalHotkeyManager manager;
    const HotkeyShortcut hotbarOne{K::key1, K::modifierCommand | K::modifierOption};
    // Kept in a variable because the same list is registered a second time at the end.
    const std::vector<HotkeyBinding> bindings{counting("toggle", HotkeyShortcut::commandShiftSpace),
                                              counting("cycle-language", languageShortcut),
                                              counting("hotbar-1", hotbarOne), counting("hotbar-5", hotbarShortcut)};
    try {
        manager.registerBindings(bindings);
        FAIL() << "expected HotkeyRegistrationFailures";
    } catch (const HotkeyRegistrationFailures &error) {
        // A refusal does not stop the registration: both failures come in one exception, in list
        // order. Status 10 is the value of X's BadAccess, the error for a combination that another
        // client has grabbed.
        EXPECT_EQ(error.failures(),
                  (std::vector<HotkeyRegistrationError>{
                      HotkeyRegistrationError::registerFailed("cycle-language", "Ctrl+Alt+L", 10),
                      HotkeyRegistrationError::registerFailed("hotbar-5", "Shift+Super+5", 10)}));
        EXPECT_STREQ(error.what(),
                     "Could not register shortcut Ctrl+Alt+L for cycle-language (status 10). "
                     "Could not register shortcut Shift+Super+5 for hotbar-5 (status 10).");
    }
    // The two free ones keep their list positions as numbers.
    EXPECT_EQ(manager.registeredHotkeyCount(), 2u);
    ASSERT_EQ(manager.bindingsByHotKeyID().size(), 2u);
    EXPECT_EQ(manager.bindingsByHotKeyID().at(1).id, "toggle");
    // Third in the list, it stays number 3 although the entry before it was refused. Numbers 2 and
    // 4 stay unused.
    EXPECT_EQ(manager.bindingsByHotKeyID().at(3).id, "hotbar-1");

    press({"ctrl+shift+space", "ctrl+alt+1"});
    EXPECT_EQ(fired("toggle"), 1);
    EXPECT_EQ(fired("hotbar-1"), 1);

    // The refused combinations stay the other client's.
    other.ungrabAll();
    // The combinations are free on the server by now, yet nothing fires: a refused binding is not
    // tried again until registerBindings() is called.
    press({"ctrl+alt+l", "super+shift+5"});
    EXPECT_EQ(fired("cycle-language"), 0);
    EXPECT_EQ(fired("hotbar-5"), 0);

    // Once the other client lets go, the same list registers whole.
    manager.registerBindings(bindings);
    press({"ctrl+alt+l", "super+shift+5"});
    EXPECT_EQ(fired("cycle-language"), 1);
    EXPECT_EQ(fired("hotbar-5"), 1);
}

TEST_F(GlobalHotkeyManagerX11, TheSameShortcutTwiceInOneListIsRefusedForTheSecond)
{
    GlobalHotkeyManager manager;
    try {
        // X reports a conflict only between different clients, so it would not object to one
        // client grabbing a combination twice. The second entry must still fail with the same
        // status, and the first must stay in force.
        manager.registerBindings({counting("toggle", HotkeyShortcut::commandShiftSpace),
                                  counting("hotbar-1", HotkeyShortcut::commandShiftSpace)});
        FAIL() << "expected HotkeyRegistrationFailures";
    } catch (const HotkeyRegistrationFailures &error) {
        EXPECT_EQ(error.failures(),
                  (std::vector<HotkeyRegistrationError>{
                      HotkeyRegistrationError::registerFailed("hotbar-1", "Ctrl+Shift+Space", 10)}));
    }
    EXPECT_EQ(manager.registeredHotkeyCount(), 1u);
    press({"ctrl+shift+space"});
    EXPECT_EQ(fired("toggle"), 1);
    EXPECT_EQ(fired("hotbar-1"), 0);
}

TEST_F(GlobalHotkeyManagerX11, AfterUnregisterFormerShortcutsDoNothing)
{
    GlobalHotkeyManager manager;
    manager.registerBindings({counting("toggle", HotkeyShortcut::commandShiftSpace)});
    press({"ctrl+shift+space"});
    ASSERT_EQ(fired("toggle"), 1);

    manager.unregister();
    EXPECT_FALSE(manager.isEventHandlerInstalled());
    press({"ctrl+shift+space"});
    EXPECT_EQ(fired("toggle"), 1);
    OtherX11Client other;
    // A grant to another client shows that the grab has left the server, and that the press above
    // was not merely ignored here.
    EXPECT_EQ(other.grab("space", OtherX11Client::ctrl | OtherX11Client::shift), 0);

    // An empty list: handler installed, no hot key.
    other.ungrabAll();
    manager.registerBindings({});
    EXPECT_TRUE(manager.isEventHandlerInstalled());
    EXPECT_EQ(manager.registeredHotkeyCount(), 0u);
}

TEST_F(GlobalHotkeyManagerX11, AShortcutInAppKitFlagsIsRegisteredNormalised)
{
    GlobalHotkeyManager manager;
    manager.registerBindings({counting("toggle", HotkeyShortcut{K::keySpace, 0x120000})});
    // The manager keeps the converted shortcut, not the flags it was given, so the stored binding
    // compares equal to the ordinary constant.
    EXPECT_EQ(manager.bindingsByHotKeyID().at(1).shortcut, HotkeyShortcut::commandShiftSpace);
    press({"ctrl+shift+space"});
    EXPECT_EQ(fired("toggle"), 1);
}

TEST_F(GlobalHotkeyManagerX11, HoldingTheShortcutWithAutoRepeatTogglesOnce)
{
    OtherX11Client other;
    ASSERT_TRUE(other.autoRepeatIsOn()) << "the server must repeat held keys for this test to mean anything";
    GlobalHotkeyManager manager;
    manager.registerBindings({counting("toggle", HotkeyShortcut::commandShiftSpace)});

    // Held well past the repeat delay: the server sends a stream of repeats.
    ASSERT_TRUE(runXdotool({"keydown", "ctrl+shift+space", "sleep", "1.5", "keyup", "space", "shift", "ctrl"}));
    // Sends only the sentinel, so every repeat has been handled before the count is read.
    press({});
    EXPECT_EQ(fired("toggle"), 1);

    // The next press is a new one.
    press({"ctrl+shift+space"});
    EXPECT_EQ(fired("toggle"), 2);
}

TEST_F(GlobalHotkeyManagerX11, AnActionMayReplaceTheBindingsWhileItRuns)
{
    GlobalHotkeyManager manager;
    manager.registerBindings({HotkeyBinding("toggle", HotkeyShortcut::commandShiftSpace, [&] {
        ++m_fired["toggle"];
        // This call replaces the list that holds the running action itself, so the manager must
        // not need the old list's entry to stay alive while the action runs.
        manager.registerBindings({counting("language", languageShortcut)});
    })});
    // The second press of the first shortcut finds it no longer bound, so "toggle" stays at 1,
    // while the binding added by the action already works.
    press({"ctrl+shift+space", "ctrl+shift+space", "ctrl+alt+l"});
    EXPECT_EQ(m_fired, (std::map<QString, int>{{"toggle", 1}, {"language", 1}}));
}

TEST_F(GlobalHotkeyManagerX11, TheShortcutFiresAlsoWhileOneOfOurOwnWindowsHasTheFocus)
{
    QLineEdit field;
    field.show();
    field.activateWindow();
    // Without the focus the "x" below would not reach the field, and the check of its text would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return field.hasFocus(); }));

    GlobalHotkeyManager manager;
    manager.registerBindings({counting("toggle", HotkeyShortcut::commandShiftSpace)});
    press({"ctrl+shift+space", "x"});
    EXPECT_EQ(fired("toggle"), 1);
    // The field got the ordinary key, and not the shortcut's space.
    ASSERT_TRUE(waitUntil([&] { return !field.text().isEmpty(); }));
    EXPECT_EQ(field.text(), "x");
}

// An open popup of ours (the tray popover) holds the keyboard, so the
// server gives the combination to it instead of to the grab: the shortcut
// still fires, and the popup's focused button does not take its Space.
TEST_F(GlobalHotkeyManagerX11, TheShortcutFiresWhileOurPopupHoldsTheKeyboardAndPressesNoButtonInIt)
{
    QWidget popup(nullptr, Qt::Popup);
    auto *layout = new QVBoxLayout(&popup);
    auto *button = new QPushButton(QStringLiteral("Dashboard"), &popup);
    layout->addWidget(button);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    popup.show();
    button->setFocus();
    // Both conditions matter: the open popup takes the keyboard, and the focused button is the
    // widget that a Space would press.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() == &popup && button->hasFocus(); }));

    GlobalHotkeyManager manager;
    manager.registerBindings({counting("toggle", HotkeyShortcut::commandShiftSpace)});
    press({"ctrl+shift+space", "ctrl+shift+space"});
    EXPECT_EQ(fired("toggle"), 2);
    // A button clicks when Space is released, so a wrong click could come after the shortcut has
    // fired. The count is 0 from the start and needs this pause to mean something.
    spin(100);
    EXPECT_EQ(clicks, 0) << "the shortcut's Space pressed the focused button";

    // The popup does have the keyboard: a Space of its own presses the button.
    press({"space"});
    // This is the counter-check: the button can be pressed from the keyboard, so the 0 above is
    // due to how the shortcut was handled.
    EXPECT_TRUE(waitUntil([&] { return clicks == 1; }));
    EXPECT_EQ(fired("toggle"), 2);
}

TEST_F(GlobalHotkeyManagerX11, ARegistrationAfterALayoutChangeGrabsTheKeyThatNowCarriesTheSymbol)
{
    GlobalHotkeyManager manager;
    // Registering once under the old layout gives the manager the chance to remember where A was.
    // A key code kept from here would make the registration after the swap grab the wrong key.
    manager.registerBindings({counting("before", HotkeyShortcut{K::keyA, 0x1900})});
    manager.unregister();

    OtherX11Client other;
    other.swapKeys("a", "q");
    manager.registerBindings({counting("a", HotkeyShortcut{K::keyA, 0x1900})});
    press({"ctrl+alt+super+a"});
    EXPECT_EQ(m_fired, (std::map<QString, int>{{"a", 1}}));
    // The key that used to carry A is Q now, and no part of the shortcut.
    press({"ctrl+alt+super+q"});
    // The keymap belongs to the server and outlasts this test, so it is swapped back before later
    // tests type with it.
    other.swapKeys("a", "q");
    EXPECT_EQ(m_fired, (std::map<QString, int>{{"a", 1}}));
}

TEST_F(GlobalHotkeyManagerX11, EveryNamedKeyIsGrabbedAndFiresOnItsOwnPress)
{
    // Ctrl+Alt+Super with each key the shortcut model names.
    const std::pair<quint32, QString> keys[] = {
        {K::keyA, "a"},
        {K::keyB, "b"},
        {K::keyC, "c"},
        {K::keyD, "d"},
        {K::keyE, "e"},
        {K::keyF, "f"},
        {K::keyG, "g"},
        {K::keyH, "h"},
        {K::keyI, "i"},
        {K::keyJ, "j"},
        {K::keyK, "k"},
        {K::keyL, "l"},
        {K::keyM, "m"},
        {K::keyN, "n"},
        {K::keyO, "o"},
        {K::keyP, "p"},
        {K::keyQ, "q"},
        {K::keyR, "r"},
        {K::keyS, "s"},
        {K::keyT, "t"},
        {K::keyU, "u"},
        {K::keyV, "v"},
        {K::keyW, "w"},
        {K::keyX, "x"},
        {K::keyY, "y"},
        {K::key0, "0"},
        {K::key1, "1"},
        {K::key2, "2"},
        {K::key3, "3"},
        {K::key4, "4"},
        {K::key5, "5"},
        {K::key6, "6"},
        {K::key7, "7"},
        {K::key8, "8"},
        {K::key9, "9"},
        {K::keySpace, "space"},
        {K::keyReturn, "Return"},
        {K::keyTab, "Tab"},
        {K::keyDelete, "BackSpace"},
        {K::keyEscape, "Escape"},
        {K::keyForwardDelete, "Delete"},
        {K::keyLeftArrow, "Left"},
        {K::keyRightArrow, "Right"},
        {K::keyDownArrow, "Down"},
        {K::keyUpArrow, "Up"},
    };
    // (Z is the sentinel's key, pressed after every batch.)
    std::vector<HotkeyBinding> bindings;
    QStringList combinations;
    for (const auto &[code, name] : keys) {
        // The name is both the binding's id and the key xdotool presses, so a wrong entry in the
        // key table shows up under its own name. The modifier value 0x1900 is the Ctrl+Alt+Super
        // of the combination below.
        bindings.push_back(counting(name, HotkeyShortcut{code, 0x1900}));
        combinations << "ctrl+alt+super+" + name;
    }
    GlobalHotkeyManager manager;
    manager.registerBindings(bindings);
    press(combinations);
    for (const auto &[code, name] : keys) {
        EXPECT_EQ(fired(name), 1) << name.toStdString();
    }
    // The names are all different, so one entry per key is expected.
    EXPECT_EQ(m_fired.size(), std::size(keys));
}
