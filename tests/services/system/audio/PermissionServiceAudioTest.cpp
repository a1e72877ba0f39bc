/*
 * Checks against the running sound server that an input device counts as microphone permission,
 * and that requesting the permission then succeeds without opening the settings.
 */
#include "services/system/PermissionService.h"

#include "../SettingsPaneRecorder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

TEST(PermissionServiceAudio, AnInputDeviceMeansTheMicrophoneIsGrantedWithoutOpeningAnything)
{
    PermissionService service;
    // The sound server announces its devices shortly after the first query.
    ASSERT_TRUE(waitUntil([&] { return service.currentPermissions().microphoneAuthorized; }, 10000));
    const PermissionSnapshot snapshot = service.currentPermissions();
    EXPECT_EQ(snapshot.microphoneStatus, MicrophoneAuthorizationState::authorized);

    SettingsPaneRecorder panes;
    EXPECT_TRUE(runTask(service.requestMicrophonePermission()));
    // Gives a wrongly started script time to write its record, since an immediate check would pass
    // too early.
    spin(500);
    EXPECT_TRUE(panes.opened().isEmpty());
}
