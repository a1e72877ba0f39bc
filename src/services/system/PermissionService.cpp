#include "services/system/PermissionService.h"

#include "platform/x11/AccessibilityBus.h"
#include "platform/x11/X11Session.h"
#include "services/system/DesktopSettingsPanes.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace quillane {

MicrophoneAuthorizationState PermissionService::microphoneState()
{
    // Recording is never refused per application here; without any input
    // device there is nothing to grant, which is not a refusal either.
    return QMediaDevices::audioInputs().isEmpty() ? MicrophoneAuthorizationState::unknown
                                                  : MicrophoneAuthorizationState::authorized;
}

bool PermissionService::isAccessibilityTrusted()
{
    const x11::AccessibilityBus::Status bus = x11::AccessibilityBus::status();
    return bus.reachable && bus.enabled && x11::hasXTest();
}

PermissionSnapshot PermissionService::currentPermissions()
{
    const MicrophoneAuthorizationState state = microphoneState();
    return PermissionSnapshot{state == MicrophoneAuthorizationState::authorized, state, isAccessibilityTrusted()};
}

QCoro::Task<bool> PermissionService::requestMicrophonePermission()
{
    if (microphoneState() == MicrophoneAuthorizationState::authorized) {
        co_return true;
    }
    // No dialog can grant it: the sound settings are where an input device
    // is plugged in, chosen or unmuted.
    DesktopSettingsPanes::open(DesktopSettingsPanes::Pane::microphone);
    co_return false;
}

bool PermissionService::requestAccessibilityPermissionPrompt()
{
    if (isAccessibilityTrusted()) {
        return true;
    }
    DesktopSettingsPanes::open(DesktopSettingsPanes::Pane::accessibility);
    x11::AccessibilityBus::enable();
    return isAccessibilityTrusted();
}

} // namespace quillane
