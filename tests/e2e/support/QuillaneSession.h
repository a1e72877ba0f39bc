#pragma once

// The real quillane program in a private desktop session, driven as a user
// drives it: keys pressed with xdotool, a sentence played into the virtual
// microphone, clicks on the screen. Every desktop test of the executable
// builds on this fixture.

#include "KeyGrabProbe.h"

#include "models/AppSettings.h"
#include "models/AnalyticsModels.h"
#include "platform/desktop/Workspace.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quillane::test {

// What the fixture engine hears, and what must arrive after refinement.
inline const QString spokenTranscript = QStringLiteral("hello comma this is a dictation test");
inline const QString typedText = QStringLiteral("hello, this is a dictation test");

// Long enough for a loaded two-core machine, and for one loaded three times
// over with builds beside it, where a dictation's way from the second press
// to its last log line took more than half a minute; every wait ends as soon
// as its condition holds.
constexpr int startupMs = 60000;
constexpr int stepMs = 90000;

// Runs a program to its end; its exit code, or -1 when it crashed or hung.
int run(const QString &program, const QStringList &arguments, int timeoutMs = stepMs);
// xdotool key <keys>.
void press(const QString &keys);
// Plays the spoken sentence into the virtual microphone and waits until it is through.
void speak();
// The loudest sample of a 16-bit WAV file after its 44-byte header.
int peakOf(const QString &wavPath);
// A picture of the whole screen into the test picture folder (build/screenshots), for looking at.
void captureScreen(const QString &name);

class QuillaneSession : public ::testing::Test {
protected:
    // Needs the private session of run-with-x11.sh; with `sound` also the
    // PulseAudio server of run-with-pulseaudio.sh.
    void requireSession(bool sound = true);
    void SetUp() override;
    void TearDown() override;

    QString modelPath() const;
    void placeModel() const;

    // Saves `settings`, starts the program with `environment` and, when
    // `waitForShortcut`, waits for its shortcuts (waitForShortcuts), else
    // only until it runs.
    void startQuillane(bool waitForShortcut = true);
    // Waits until the running program says it holds its shortcuts, then sees
    // that it holds the main one.
    void waitForShortcuts();
    // Terminates it; its exit code, or -1 when it had to be killed.
    int stopQuillane();
    // Waits until the program has logged `event` (a line starting "[name]")
    // `times` times in all; each event is logged once plain and once again
    // with its metadata, and only the plain lines count.
    bool waitForLogged(const char *event, int times = 1) const;

    // Recordings in the private folder (not the engine's transcripts or the warm-up).
    QStringList recordings() const;
    // The full path of a recording not among `earlier` (names from
    // recordings()), once one has started; empty when none did.
    QString waitForNewRecording(const QStringList &earlier) const;
    // Plays the test sentence into the microphone and waits until `recording`
    // holds it, however far behind a loaded machine's capture runs.
    void speakInto(const QString &recording) const;
    // One dictation as a user makes it: shortcut, speech, shortcut.
    void dictate(const QString &keys);
    std::vector<UsageEvent> usageEvents() const;
    QString bundleIdentifierOf(qint64 pid) const;
    bool isFrontmost(qint64 pid) const;

    ScopedXdgEnvironment xdg;
    std::shared_ptr<desktop::Workspace> workspace;
    AppSettings settings;
    QProcessEnvironment environment;
    std::unique_ptr<QProcess> quillane;
    QByteArray quillaneOutput;
    // Where the output of the running program's start begins in quillaneOutput.
    qsizetype outputOfThisStart = 0;
};

} // namespace quillane::test
