/*
 * Checks what the permission service answers when no device or bus is there, and which settings it
 * opens in response. Both requests return false and lead to a settings pane, which the recorder
 * lets the tests observe. The last test goes below the service, to the mapping from desktop name
 * and pane to candidate commands.
 */
#include "services/system/DesktopSettingsPanes.h"
#include "services/system/PermissionService.h"

#include "SettingsPaneRecorder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

// This program runs without a display, session bus or sound server.

TEST(PermissionService, WithoutInputDeviceOrAccessibilityBusNothingIsGranted)
{
    PermissionService service;
    const PermissionSnapshot snapshot = service.currentPermissions();
    EXPECT_EQ(snapshot, (PermissionSnapshot{false, MicrophoneAuthorizationState::unknown, false}));
    EXPECT_FALSE(snapshot.microphoneAuthorized);
}

TEST(PermissionService, AskingForTheMicrophoneWithoutOneOpensTheSoundSettings)
{
    SettingsPaneRecorder panes;
    PermissionService service;
    EXPECT_FALSE(runTask(service.requestMicrophonePermission()));
    // Waits because the pane may be recorded only after the request has returned; the list is read
    // once one has arrived.
    ASSERT_TRUE(panes.waitForOpened(1));
    EXPECT_EQ(panes.opened(), QStringList{"sound"});
}

TEST(PermissionService, AskingForAccessibilityWhenItCannotBeHadOpensTheSettingsAndAnswersFalse)
{
    SettingsPaneRecorder panes;
    PermissionService service;
    EXPECT_FALSE(service.requestAccessibilityPermissionPrompt());
    ASSERT_TRUE(panes.waitForOpened(1));
    EXPECT_EQ(panes.opened(), QStringList{"universal-access"});
}

TEST(DesktopSettingsPanes, KnownDesktopsHaveTheirOwnSettingsAndOthersNone)
{
    using DesktopSettingsPanes::Pane;
    // The desktop name can be a colon-separated list, and here its second part selects the GNOME
    // command.
    EXPECT_EQ(DesktopSettingsPanes::commands(Pane::microphone, "ubuntu:GNOME"),
              (QList<QStringList>{{"gnome-control-center", "sound"}}));
    // Two candidates in a fixed order, so the comparison fails if they are swapped.
    EXPECT_EQ(DesktopSettingsPanes::commands(Pane::accessibility, "KDE"),
              (QList<QStringList>{{"systemsettings", "kcm_access"}, {"systemsettings5", "kcm_access"}}));
    EXPECT_EQ(DesktopSettingsPanes::commands(Pane::accessibility, "xfce"),
              (QList<QStringList>{{"xfce4-accessibility-settings"}}));
    EXPECT_TRUE(DesktopSettingsPanes::commands(Pane::accessibility, "openbox").isEmpty());
    EXPECT_TRUE(DesktopSettingsPanes::commands(Pane::microphone, "").isEmpty());

    // Nothing installed opens, and nothing else happens.
    ScopedEnv path("PATH", "/nonexistent");
    // GNOME has a command for this pane, as checked above, so the false result comes from the
    // search path and not from an unknown desktop.
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    EXPECT_FALSE(DesktopSettingsPanes::open(Pane::microphone));
}
