#pragma once

#include "core/SystemServices.h"

namespace quillane {

// What the application may do on this desktop. A plain Linux desktop has no
// microphone permission dialog: the microphone counts as granted as soon as
// an input device exists. Typing into other applications needs the
// accessibility bus to be reachable and enabled and the X server to offer
// XTest; the "prompt" switches accessibility on for the session and opens the
// desktop's accessibility settings where they are known.
//
// Holds no state: everything is asked of the system on each call. Main thread.
class PermissionService : public PermissionManaging {
public:
    PermissionSnapshot currentPermissions() override;
    QCoro::Task<bool> requestMicrophonePermission() override;
    bool requestAccessibilityPermissionPrompt() override;

    static MicrophoneAuthorizationState microphoneState();
    static bool isAccessibilityTrusted();
};

} // namespace quillane
