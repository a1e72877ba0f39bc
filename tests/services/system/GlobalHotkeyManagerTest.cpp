/*
 * Covers hot key registration where it has to fail, and the error type that reports it. The first
 * test drives registerBindings into its exception and then checks that the manager kept no
 * handler, hot key or binding. The second builds errors through their factories, without a
 * manager, to check text, kind and equality.
 */
#include "services/system/GlobalHotkeyManager.h"

#include <gtest/gtest.h>

using namespace quillane;

// Without an X11 display (this program runs offscreen, as a pure Wayland
// session would) no hot key can exist.
TEST(GlobalHotkeyManager, WithoutX11RegistrationFailsToInstallAndLeavesNothing)
{
    GlobalHotkeyManager manager;
    int fired = 0;
    try {
        manager.registerBindings({HotkeyBinding("toggle", HotkeyShortcut::commandShiftSpace, [&] { ++fired; })});
        // FAIL also returns from the test, so the state checks below run only after the expected
        // exception.
        FAIL() << "expected HotkeyRegistrationError";
    } catch (const HotkeyRegistrationError &error) {
        EXPECT_EQ(error, HotkeyRegistrationError::installFailed(-1));
        EXPECT_STREQ(error.what(), "Could not install hotkey event handler (status -1).");
    }
    EXPECT_FALSE(manager.isEventHandlerInstalled());
    EXPECT_EQ(manager.registeredHotkeyCount(), 0u);
    EXPECT_TRUE(manager.bindingsByHotKeyID().empty());
    EXPECT_EQ(fired, 0);
}

TEST(HotkeyRegistrationError, DescriptionsNameTheShortcutBindingAndStatus)
{
    EXPECT_EQ(HotkeyRegistrationError::installFailed(-9874).description(),
              "Could not install hotkey event handler (status -9874).");
    const auto error = HotkeyRegistrationError::registerFailed("hotbar-3", "Ctrl+Alt+3", 10);
    EXPECT_EQ(error.description(), "Could not register shortcut Ctrl+Alt+3 for hotbar-3 (status 10).");
    EXPECT_EQ(error.kind(), HotkeyRegistrationError::Kind::registerFailed);
    // Only the status differs, 0 against 10, so equality has to compare it too.
    EXPECT_FALSE(error == HotkeyRegistrationError::registerFailed("hotbar-3", "Ctrl+Alt+3", 0));
}
