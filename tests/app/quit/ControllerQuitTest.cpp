#include "../AppControllerHarness.h"
#include "services/audio/QtAudioCaptureService.h"

#include <QMediaDevices>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

// The program quits while the microphone is still opening for a dictation
// and a warm-up is due: the controller goes while the capture's start waits
// for its first samples. Qt 6.4's audio input turns the event loop as it is
// destroyed; seen: a quit in the first 0.4 s of a recording crashed one time
// in seven, when that loop resumed the warm-up on parts of the controller
// already gone and the waiting start on the session being destroyed.
TEST(AppControllerQuit, EndsWhileTheMicrophoneOpensAndAWarmupIsDue)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("QUILLANE_PULSE_SESSION")) << "run under run-with-pulseaudio.sh";
    ASSERT_TRUE(waitUntil([] { return !QMediaDevices::audioInputs().isEmpty(); }, 5000));
    ControllerHarness h;
    h.placeSpeechModel();
    const QString pidFile = QDir(h.xdg.root()).filePath(QStringLiteral("engine.pid"));
    ScopedEnv hang("FAKE_WHISPER_MODE", "hang");
    ScopedEnv pid("FAKE_WHISPER_PID_FILE", QFile::encodeName(pidFile));
    AppController &controller = h.build(
        [](AppControllerServices &services) { services.audioCapture = std::make_unique<QtAudioCaptureService>(); });
    // A change of engine schedules a warm-up for the next turn of the loop.
    controller.updateSettings([](AppSettings &s) { s.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli")); });
    // Coroutines run eagerly to their first suspension: the microphone is opening.
    QCoro::Task<void> start = controller.coordinator().toggle();
    ASSERT_TRUE(controller.coordinator().isBusyBetweenModes());

    h.controller.reset();
    // The start learns it was abandoned, and nothing of it stays.
    EXPECT_NO_THROW(runTask(std::move(start)));
    const auto leftovers = [] {
        return QDir(AppPaths::temporaryFolder())
            .entryList({QStringLiteral("quillane-*.wav"), QStringLiteral("quillane-warmup-*")}, QDir::Files);
    };
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
    // An engine the warm-up started meanwhile is stopped, and the warm-up wakes to its end.
    if (QFile::exists(pidFile)) {
        const QString process = QStringLiteral("/proc/") + QString::fromUtf8(readFile(pidFile).trimmed());
        EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(process); }, 20000)) << "the engine still runs";
    }
    spin(100);
}
