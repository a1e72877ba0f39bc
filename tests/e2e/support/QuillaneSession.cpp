/*
 * Drives the real program from a test through command-line tools, and judges it by what it logs
 * and which files it leaves. SetUp only fills `settings` and `environment`, so a test can still
 * change both before startQuillane saves the one and hands over the other. From then on the
 * program's output gathers in `quillaneOutput`, which the waits for shortcuts and logged events
 * search. A dictation is followed through the recordings folder instead: a new file name shows
 * that recording began, and the file's loudness shows that the speech arrived. TearDown stops the
 * program before it prints the gathered output of a failed test.
 */
#include "QuillaneSession.h"

#include "platform/desktop/DesktopAccess.h"
#include "platform/foundation/UserDefaults.h"
#include "services/organization/UsageAnalyticsService.h"
#include "services/storage/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <cstdio>

namespace quillane::test {

int run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    // The timeout applies to each of the two waits, so a slow start followed by a slow run can
    // take nearly twice `timeoutMs`.
    if (!process.waitForStarted(timeoutMs)
        || !waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        // The killed child is waited for, so that `process` is not destroyed while it still runs.
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void press(const QString &keys)
{
    // A failed assertion returns from press only: the caller carries on with the failure recorded.
    ASSERT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}), 0) << keys.toStdString();
}

void speak()
{
    ASSERT_EQ(run(QStringLiteral("paplay"),
                  {QStringLiteral("--latency-msec=20"),
                   QStringLiteral("--device=") + qEnvironmentVariable("QUILLANE_TEST_MIC_SINK"),
                   qEnvironmentVariable("QUILLANE_TEST_SPEECH_WAV")}),
              0);
}

int peakOf(const QString &wavPath)
{
    const QByteArray bytes = readFile(wavPath);
    int peak = 0;
    // Stopping at `i + 1` leaves out half a sample at the end, as a file still being written may
    // have: of 47 bytes, 44 and 45 are read and 46 is not. A file with no samples after the header
    // gives 0.
    for (qsizetype i = 44; i + 1 < bytes.size(); i += 2) {
        // Widened to int before abs, because the lowest sample, -32768, has no positive
        // counterpart in 16 bits.
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(bytes.constData() + i))));
    }
    return peak;
}

void captureScreen(const QString &name)
{
    const QString root = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR");
    // Without a picture folder in the environment, no picture is taken and nothing fails.
    if (root.isEmpty()) {
        return;
    }
    const QString folder = QDir(root).filePath(QStringLiteral("desktop"));
    QDir().mkpath(folder);
    // The exit code is dropped on purpose of the test's result: a picture that could not be taken
    // does not fail the test.
    run(QStringLiteral("import"),
        {QStringLiteral("-window"), QStringLiteral("root"), QDir(folder).filePath(name + QStringLiteral(".png"))});
}

void QuillaneSession::requireSession(bool sound)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("QUILLANE_X11_SESSION")) << "run under run-with-x11.sh";
    if (sound) {
        ASSERT_TRUE(qEnvironmentVariableIsSet("QUILLANE_PULSE_SESSION")) << "run under run-with-desktop-and-sound.sh";
    }
}

void QuillaneSession::SetUp()
{
    // Sound is asked for only where the session already has it, so silent sessions pass too. A
    // fixture that cannot do without sound calls requireSession() itself first, as TrayEndToEnd
    // does.
    requireSession(qEnvironmentVariableIsSet("QUILLANE_PULSE_SESSION"));
    workspace = desktop::DesktopAccess::open().workspace;
    ASSERT_TRUE(workspace && workspace->isAvailable());
    settings = AppSettings::defaultValue();
    settings.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli"));
    // One engine run per dictation ("auto" runs it twice).
    settings.transcriptionLanguage = QStringLiteral("en");
    placeModel();
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FAKE_WHISPER_TEXT"), spokenTranscript);
    environment.insert(QStringLiteral("FAKE_WHISPER_AUDIO_COPY"), xdg.root() + QStringLiteral("/heard.wav"));
    environment.insert(QStringLiteral("FAKE_WHISPER_PID_FILE"), xdg.root() + QStringLiteral("/engine.pid"));
}

void QuillaneSession::TearDown()
{
    // Stopping comes first because it also collects the last output, which the report below then
    // includes.
    stopQuillane();
    if (HasFailure()) {
        std::fprintf(stderr, "--- quillane's output ---\n%s\n", quillaneOutput.constData());
    }
}

QString QuillaneSession::modelPath() const
{
    return xdg.dataHome() + QStringLiteral("/Quillane/models/ggml-base.bin");
}

void QuillaneSession::placeModel() const
{
    writeFile(modelPath(), "model");
}

void QuillaneSession::startQuillane(bool waitForShortcut)
{
    // Written before the process starts; later changes to `settings` stay in the test until the
    // next start.
    SettingsStore(std::make_shared<FileUserDefaults>()).save(settings);
    // Earlier starts' output stays for the failure report; this start is read from here on.
    outputOfThisStart = quillaneOutput.size();
    // This replaces the QProcess of an earlier start, and destroying one that still runs kills it.
    // A test that restarts the program calls stopQuillane first to let it end normally.
    quillane = std::make_unique<QProcess>();
    quillane->setProcessEnvironment(environment);
    // Both output streams land in one buffer, so the searches need not know which one a line was
    // written to.
    quillane->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(quillane.get(), &QProcess::readyRead, [this] { quillaneOutput += quillane->readAll(); });
    quillane->start(QStringLiteral(QUILLANE_EXECUTABLE), QStringList());
    ASSERT_TRUE(quillane->waitForStarted(startupMs));
    if (!waitForShortcut) {
        return;
    }
    waitForShortcuts();
    // Without a tray host the program opens its dashboard, which takes the
    // focus once it is mapped: tests arrange their windows after that, or a
    // window they activate meanwhile may be passed over. The program says so
    // before it reports that it started, so its output already tells. An
    // onboarding window it opens as well may take the focus right after (on
    // a loaded machine before the dashboard was ever seen to hold it).
    if (quillaneOutput.indexOf("has no system tray", outputOfThisStart) >= 0) {
        EXPECT_TRUE(waitUntil(
            [] {
                // xdotool's search exits with 0 once a window matches. The short limit lets a
                // query that hangs be repeated within `stepMs`.
                return run(QStringLiteral("xdotool"),
                           {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                            QStringLiteral("^Dashboard$")},
                           5000)
                    == 0;
            },
            stepMs))
            << "the dashboard never appeared";
        EXPECT_TRUE(waitUntil(
            [] {
                // Not run(), which forwards the output and returns only the exit code: here the
                // printed window name is needed.
                QProcess active;
                active.start(QStringLiteral("xdotool"),
                             {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")});
                if (!active.waitForFinished(5000)) {
                    return false;
                }
                const QByteArray name = active.readAllStandardOutput().trimmed();
                return name == "Dashboard" || name == "Onboarding";
            },
            stepMs))
            << "neither the dashboard nor onboarding took the focus";
    }
}

void QuillaneSession::waitForShortcuts()
{
    // The program says when it holds its keys. Looking at the keys instead
    // (a grab of our own) while it is still making its grabs would take a key
    // from under it.
    ASSERT_TRUE(waitUntil(
        [&] {
            // The logged line alone is not enough, since a program that logged it and then exited
            // holds no keys. Searching from `outputOfThisStart` keeps a line of an earlier start
            // from counting.
            return quillane->state() == QProcess::Running
                && quillaneOutput.indexOf("[hotkeys_registered]", outputOfThisStart) >= 0;
        },
        startupMs))
        << "quillane never registered its shortcuts";
    ASSERT_TRUE(mainShortcutIsGrabbedElsewhere()) << "quillane does not hold Ctrl+Shift+Space";
}

// A program that has already ended is not signalled, and its own exit code is returned. `quillane`
// is kept, so TearDown can call this again after a test did. Without a start the result is -1.
int QuillaneSession::stopQuillane()
{
    if (!quillane) {
        return -1;
    }
    if (quillane->state() != QProcess::NotRunning) {
        quillane->terminate();
        if (!quillane->waitForFinished(stepMs)) {
            quillane->kill();
            quillane->waitForFinished();
            quillaneOutput += quillane->readAll();
            return -1;
        }
    }
    quillaneOutput += quillane->readAll();
    return quillane->exitStatus() == QProcess::NormalExit ? quillane->exitCode() : -1;
}

// Counts over the whole of `quillaneOutput`, earlier starts included, so a second occurrence
// within a test is awaited with `times` 2, not 1. The match is by prefix: pass the closing bracket
// too, or a longer event name would count as well.
bool QuillaneSession::waitForLogged(const char *event, int times) const
{
    return waitUntil(
        [&] {
            int seen = 0;
            for (const QByteArray &line : quillaneOutput.split('\n')) {
                seen += line.startsWith(event) && !line.contains("app_version") ? 1 : 0;
            }
            return seen >= times;
        },
        stepMs);
}

QStringList QuillaneSession::recordings() const
{
    // Anchored at both ends, with capital hex digits and hyphens only, so other files in the
    // folder are passed over.
    static const QRegularExpression name(QStringLiteral("^quillane-[0-9A-F-]{36}\\.wav$"));
    QStringList found;
    for (const QString &file : QDir(xdg.runtimeDir() + QStringLiteral("/quillane")).entryList(QDir::Files)) {
        if (name.match(file).hasMatch()) {
            found.append(file);
        }
    }
    return found;
}

// `earlier` holds bare names while the result is a full path; paths put into `earlier` would match
// nothing, and an old recording would pass for new.
QString QuillaneSession::waitForNewRecording(const QStringList &earlier) const
{
    QString recording;
    waitUntil(
        [&] {
            for (const QString &name : recordings()) {
                if (!earlier.contains(name)) {
                    recording = xdg.runtimeDir() + QStringLiteral("/quillane/") + name;
                    return true;
                }
            }
            return false;
        },
        stepMs);
    return recording;
}

// The peak is taken over the whole file, so this proves the speech only in a recording that was
// quiet until now: a peak of 1000 keeps waiting, 1001 is enough.
void QuillaneSession::speakInto(const QString &recording) const
{
    speak();
    // Its loud part has reached the file: the sentence is in the recording.
    EXPECT_TRUE(waitUntil([&] { return peakOf(recording) > 1000; }, stepMs))
        << "the speech never reached " << recording.toStdString();
}

void QuillaneSession::dictate(const QString &keys)
{
    // Removed before the first press, so that when the file exists again a test knows the engine
    // has begun on this dictation. The second press is the last step here: waiting for the engine
    // or the typed words is left to the caller.
    QFile::remove(xdg.root() + QStringLiteral("/engine.pid"));
    // The previous dictation's recording may not be deleted yet: this one is the new name.
    const QStringList earlier = recordings();
    press(keys);
    const QString recording = waitForNewRecording(earlier);
    ASSERT_FALSE(recording.isEmpty()) << "no recording started";
    speakInto(recording);
    press(keys);
}

// Loads the stored events anew at each call, so a test can poll it until an event turns up.
std::vector<UsageEvent> QuillaneSession::usageEvents() const
{
    return UsageAnalyticsService::loadEvents(FileUserDefaults(), UsageAnalyticsService::kStorageKey);
}

// An empty string stands both for a process the workspace does not know and for an application
// without an identifier.
QString QuillaneSession::bundleIdentifierOf(qint64 pid) const
{
    const auto application = workspace->runningApplication(pid);
    return application && application->bundleIdentifier ? *application->bundleIdentifier : QString();
}

// Waits for the application to come to the front, so a false answer takes the full `stepMs`.
bool QuillaneSession::isFrontmost(qint64 pid) const
{
    return waitUntil(
        [&] {
            const auto front = workspace->frontmostApplication();
            return front && front->processIdentifier == pid;
        },
        stepMs);
}

} // namespace quillane::test
