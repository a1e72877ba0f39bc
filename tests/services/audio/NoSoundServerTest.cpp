// This program runs with PULSE_SERVER naming a socket that does not exist, so
// neither Qt nor libpulse can reach any sound server.

#include "AudioTestSupport.h"

#include "services/audio/DefaultInputDevice.h"
#include "services/audio/QtAudioCaptureService.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace quillane;
using quillane::test::runTask;

TEST(NoSoundServerTest, StartingFailsAtOnceWithTheStartErrorAndLeavesNothing)
{
    quillane::test::ScopedXdgEnvironment xdg;
    QtAudioCaptureService capture;
    QElapsedTimer clock;
    clock.start();
    try {
        runTask(capture.startRecording());
        FAIL() << "started without a sound server";
    } catch (const QuillaneError &error) {
        EXPECT_EQ(error.kind(), QuillaneError::Kind::processFailed);
        EXPECT_EQ(error.description(), QStringLiteral("Could not start audio recording."));
    }
    // It fails on the missing device, not by waiting out the first samples.
    std::printf("start without a sound server failed after %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_LT(clock.elapsed(), qint64(QtAudioCaptureService::firstSamplesWait.count()));
    EXPECT_FALSE(capture.isRecording());
    EXPECT_EQ(capture.currentInputLevel(), 0.0);

    try {
        runTask(capture.stopRecording());
        FAIL() << "stopped a recording that never started";
    } catch (const QuillaneError &error) {
        EXPECT_EQ(error.kind(), QuillaneError::Kind::invalidState);
        EXPECT_EQ(error.description(), QStringLiteral("No active recording to stop."));
    }
    const QDir runtime(xdg.runtimeDir() + QStringLiteral("/quillane"));
    EXPECT_TRUE(runtime.entryList(QDir::Files).isEmpty());
}

TEST(NoSoundServerTest, DefaultSourceQueryAnswersNothing)
{
    EXPECT_EQ(queryDefaultSourceName(std::chrono::milliseconds(2000)), std::nullopt);
}
