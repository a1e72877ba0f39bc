/*
 * Runs PermissionService against the session's accessibility bus and checks the prompt in both
 * states: with accessibility on it only confirms, with it off it switches accessibility on and
 * opens the settings pane. Both tests set the state first, because it lives on the bus and
 * outlasts a test.
 */
#include "services/system/PermissionService.h"

#include "../SettingsPaneRecorder.h"
#include "platform/x11/AccessibilityBus.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

void setAccessibilityEnabled(bool enabled)
{
    // Properties.Set takes the new value as a variant, hence the QDBusVariant around the bool.
    QDBusMessage set =
        QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(enabled));
    ASSERT_EQ(QDBusConnection::sessionBus().call(set).type(), QDBusMessage::ReplyMessage);
}

} // namespace

// The session helper starts the accessibility bus with accessibility on, and
// Xvfb offers XTest.
TEST(PermissionServiceX11, InADesktopSessionAccessibilityIsTrustedAndThePromptOpensNothing)
{
    setAccessibilityEnabled(true);
    SettingsPaneRecorder panes;
    PermissionService service;
    EXPECT_TRUE(service.currentPermissions().accessibilityAuthorized);
    EXPECT_TRUE(service.requestAccessibilityPermissionPrompt());
    spin(500);
    EXPECT_TRUE(panes.opened().isEmpty());
}

TEST(PermissionServiceX11, ThePromptOpensTheSettingsAndSwitchesAccessibilityOn)
{
    setAccessibilityEnabled(false);
    PermissionService service;
    ASSERT_FALSE(service.currentPermissions().accessibilityAuthorized);
    EXPECT_EQ(x11::AccessibilityBus::status().reachable, true);
    EXPECT_EQ(x11::AccessibilityBus::status().enabled, false);

    SettingsPaneRecorder panes;
    EXPECT_TRUE(service.requestAccessibilityPermissionPrompt());
    EXPECT_TRUE(x11::AccessibilityBus::status().enabled);
    EXPECT_TRUE(service.currentPermissions().accessibilityAuthorized);
    // The script runs as a process of its own, so its record may appear only after the prompt has
    // returned.
    ASSERT_TRUE(panes.waitForOpened(1));
    EXPECT_EQ(panes.opened(), QStringList{"universal-access"});
}
