// Real recordings: this program runs under tests/support/run-with-pulseaudio.sh,
// which provides a private PulseAudio server whose default source "virtmic"
// records whatever is played into the sink "micsink".

#include "AudioTestSupport.h"

#include "services/audio/DefaultInputDevice.h"
#include "services/audio/QtAudioCaptureService.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace quillane;
using quillane::test::readWav;
using quillane::test::runProgram;
using quillane::test::runTask;
using quillane::test::spin;
using quillane::test::waitUntil;

namespace {

QString micSink()
{
    return qEnvironmentVariable("QUILLANE_TEST_MIC_SINK");
}
QString speechFile()
{
    return qEnvironmentVariable("QUILLANE_TEST_SPEECH_WAV");
}

int pactl(const QStringList &arguments, QByteArray *output = nullptr)
{
    return runProgram(QStringLiteral("pactl"), arguments, output);
}

template <typename Operation>
QuillaneError expectQuillaneError(Operation &&operation)
{
    try {
        operation();
    } catch (const QuillaneError &error) {
        return error;
    }
    ADD_FAILURE() << "no QuillaneError was thrown";
    return QuillaneError::invalidState(QString());
}

// Plays a file into a sink without blocking the event loop, which must keep
// delivering the recorded audio meanwhile.
// PipeWire's session manager applies a new default source a moment after
// pactl returns, later still on a loaded machine: a capture started before
// then rightly takes the old one.
bool serverDefaultSourceBecomes(const QByteArray &name)
{
    return waitUntil(
        [&] { return queryDefaultSourceName(std::chrono::milliseconds(2000)) == std::optional<QByteArray>(name); },
        15000);
}

class Player {
public:
    void play(const QString &file, const QString &sink = micSink())
    {
        m_process.start(QStringLiteral("paplay"),
                        {QStringLiteral("--latency-msec=20"), QStringLiteral("--device=") + sink, file});
        ASSERT_TRUE(m_process.waitForStarted());
    }
    bool waitDone(int ms = 15000)
    {
        return waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, ms) && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
};

class PulseCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qEnvironmentVariableIsSet("QUILLANE_PULSE_SESSION")) << "run under run-with-pulseaudio.sh";
        ASSERT_TRUE(waitUntil([] { return !QMediaDevices::audioInputs().isEmpty(); }, 5000));
    }

    QStringList recordingsOnDisk() const
    {
        return QDir(m_xdg.runtimeDir() + QStringLiteral("/quillane")).entryList(QDir::Files);
    }

    quillane::test::ScopedXdgEnvironment m_xdg;
};

// The PipeWire node whose serial pipewire-pulse gives as a stream's index, or
// an empty string.
QString pipewireNodeWithSerial(const QString &serial, const QStringList &environment)
{
    QByteArray nodes;
    if (runProgram(QStringLiteral("pw-cli"), {QStringLiteral("ls"), QStringLiteral("Node")}, &nodes, 30000, environment)
        != 0) {
        return {};
    }
    QString id;
    for (const QByteArray &line : nodes.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(QStringLiteral("id "))) {
            id = text.section(u' ', 1, 1).remove(u',');
        } else if (text == QStringLiteral("object.serial = \"%1\"").arg(serial)) {
            return id;
        }
    }
    return {};
}

// Kills every stream a client opened to record. pactl cannot: PulseAudio's
// pacmd can, over the server's command socket; under PipeWire pw-cli destroys
// the stream's node. Both sockets live in the server's runtime folder.
void killCaptureStreams()
{
    const bool pipewire = qEnvironmentVariable("QUILLANE_SOUND_SERVER") == QStringLiteral("pipewire");
    const QString server = qEnvironmentVariable("PULSE_SERVER").remove(QStringLiteral("unix:"));
    const QString runtime = QFileInfo(QFileInfo(server).absolutePath()).absolutePath();
    QByteArray output;
    QString module;
    if (!pipewire) {
        ASSERT_EQ(pactl({QStringLiteral("load-module"), QStringLiteral("module-cli-protocol-unix")}, &output), 0);
        module = QString::fromUtf8(output.trimmed());
    }
    auto unload = qScopeGuard([&] {
        if (!module.isEmpty()) {
            pactl({QStringLiteral("unload-module"), module});
        }
    });
    ASSERT_EQ(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}, &output), 0);
    int killed = 0;
    for (const QByteArray &line : output.split('\n')) {
        // A client's stream, not a module's (the remapped microphones record their sink's monitor):
        // PulseAudio names the protocol as its driver, PipeWire leaves a module's client out.
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 4 || (pipewire ? fields.at(2) == "-" : !line.contains("protocol-native"))) {
            continue;
        }
        const QString index = QString::fromUtf8(fields.at(0));
        QByteArray result;
        if (pipewire) {
            const QStringList environment{QStringLiteral("PIPEWIRE_RUNTIME_DIR=") + runtime};
            const QString node = pipewireNodeWithSerial(index, environment);
            ASSERT_FALSE(node.isEmpty()) << "no PipeWire node for source output " << index.toStdString();
            ASSERT_EQ(
                runProgram(QStringLiteral("pw-cli"), {QStringLiteral("destroy"), node}, &result, 30000, environment), 0)
                << result.constData();
        } else {
            ASSERT_EQ(runProgram(QStringLiteral("pacmd"), {QStringLiteral("kill-source-output"), index}, &result, 30000,
                                 {QStringLiteral("XDG_RUNTIME_DIR=") + runtime}),
                      0)
                << result.constData();
        }
        ++killed;
    }
    ASSERT_GT(killed, 0) << output.constData();
}

// Keeps a file size limit for the life of the object: the kernel then refuses
// to grow any file beyond it, as a full disk would.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

TEST_F(PulseCaptureTest, RecordsSpeechFromTheMicrophoneIntoAPrivateWavFile)
{
    QtAudioCaptureService capture;
    EXPECT_EQ(capture.currentInputLevel(), 0.0);

    QElapsedTimer wall;
    wall.start();
    runTask(capture.startRecording());
    ASSERT_TRUE(capture.isRecording());
    ASSERT_TRUE(capture.lastStartLatencyMs().has_value());
    const double startLatencySeconds = *capture.lastStartLatencyMs() / 1000.0;
    std::printf("first samples arrived %.1f ms after startRecording()\n", *capture.lastStartLatencyMs());
    EXPECT_EQ(capture.lastDevice().id(), qgetenv("QUILLANE_TEST_MIC_SOURCE"));

    Player player;
    player.play(speechFile());
    double loudest = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            loudest = std::max(loudest, capture.currentInputLevel());
            return loudest > 0.2;
        },
        5000));
    ASSERT_TRUE(player.waitDone());
    spin(200);
    const AudioRecording recording = runTask(capture.stopRecording());
    const double wallSeconds = wall.elapsed() / 1000.0;
    EXPECT_FALSE(capture.isRecording());

    const QString path = recording.fileURL.toLocalFile();
    const QFileInfo file(path);
    EXPECT_EQ(file.absolutePath(), m_xdg.runtimeDir() + QStringLiteral("/quillane"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^quillane-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.wav$"))
                    .match(file.fileName())
                    .hasMatch())
        << file.fileName().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto wav = readWav(path);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->formatTag, 1);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->sampleRate, 16000u);
    EXPECT_EQ(wav->bitsPerSample, 16);
    EXPECT_EQ(qint64(wav->dataSize) + 44, wav->fileSize);

    const auto speech = readWav(speechFile());
    ASSERT_TRUE(speech);
    std::printf("recorded %.3f s of audio in %.3f s between the calls (duration %.3f s)\n", wav->durationSeconds(),
                wallSeconds, recording.durationSeconds);
    // The whole sentence is in the file, and the file covers the time recorded
    // from the first samples on (a private PipeWire server takes about 0.3 s
    // to deliver them, more on a loaded machine).
    EXPECT_GE(wav->durationSeconds(), speech->durationSeconds());
    EXPECT_NEAR(wav->durationSeconds(), wallSeconds - startLatencySeconds, 0.5);
    EXPECT_GE(recording.durationSeconds, wav->durationSeconds() - 0.05);
    EXPECT_NEAR(recording.durationSeconds, wallSeconds, 0.5);
    EXPECT_GT(wav->rms(), 0.3 * speech->rms());
    EXPECT_GT(recording.peakInputLevel, 0.2);

    QByteArray soxOut;
    ASSERT_EQ(runProgram(QStringLiteral("sox"), {path, QStringLiteral("-n"), QStringLiteral("stat")}, &soxOut), 0)
        << soxOut.constData();
    EXPECT_TRUE(soxOut.contains("RMS     amplitude")) << soxOut.constData();

    // The service never deletes what it recorded.
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(PulseCaptureTest, StartTwiceStopTwiceAndFreshNames)
{
    QtAudioCaptureService capture;
    runTask(capture.startRecording());

    const QuillaneError twice = expectQuillaneError([&] { runTask(capture.startRecording()); });
    EXPECT_EQ(twice.kind(), QuillaneError::Kind::invalidState);
    EXPECT_EQ(twice.description(), QStringLiteral("Recording is already active."));
    EXPECT_TRUE(capture.isRecording());

    spin(100);
    const AudioRecording first = runTask(capture.stopRecording());
    EXPECT_TRUE(QFile::exists(first.fileURL.toLocalFile()));
    // The virtual microphone hears digital silence between sentences.
    EXPECT_EQ(first.peakInputLevel, 0.0);

    for (int round = 0; round < 2; ++round) {
        const QuillaneError again = expectQuillaneError([&] { runTask(capture.stopRecording()); });
        EXPECT_EQ(again.kind(), QuillaneError::Kind::invalidState);
        EXPECT_EQ(again.description(), QStringLiteral("No active recording to stop."));
    }

    runTask(capture.startRecording());
    const AudioRecording second = runTask(capture.stopRecording());
    EXPECT_NE(second.fileURL, first.fileURL);
    EXPECT_TRUE(QFile::exists(first.fileURL.toLocalFile()));
    EXPECT_EQ(recordingsOnDisk().size(), 2);
}

TEST_F(PulseCaptureTest, DurationIsTheLongerOfTheAudioAndTheClock)
{
    // About 0.3 s of audio each time, while the injected clock says otherwise.
    struct Case {
        const char *name;
        double clockStep;
        bool clockWins;
    };
    const Case cases[] = {
        {"the clock ran longer than the audio", 30.0, true},
        {"the clock ran shorter than the audio", 0.05, false},
        {"the clock went backwards", -30.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Date now = 700'000'000.0;
        QtAudioCaptureService capture([&now] { return now; });
        runTask(capture.startRecording());
        spin(300);
        now += c.clockStep;
        const AudioRecording recording = runTask(capture.stopRecording());
        const auto wav = readWav(recording.fileURL.toLocalFile());
        ASSERT_TRUE(wav);
        ASSERT_GT(wav->durationSeconds(), 0.1);
        ASSERT_LT(wav->durationSeconds(), 20.0);
        EXPECT_DOUBLE_EQ(recording.durationSeconds, c.clockWins ? c.clockStep : wav->durationSeconds());
        QFile::remove(recording.fileURL.toLocalFile());
    }
}

TEST_F(PulseCaptureTest, StopWhileTheStartIsStillOpeningAbandonsIt)
{
    QtAudioCaptureService capture;
    // Coroutines run eagerly up to their first suspension: the start is now
    // waiting for its first samples.
    QCoro::Task<void> start = capture.startRecording();
    const QuillaneError stop = expectQuillaneError([&] { runTask(capture.stopRecording()); });
    EXPECT_EQ(stop.description(), QStringLiteral("No active recording to stop."));
    EXPECT_THROW(runTask(std::move(start)), OperationCancelled);
    EXPECT_FALSE(capture.isRecording());
    EXPECT_TRUE(recordingsOnDisk().isEmpty());

    // The service is free again afterwards.
    runTask(capture.startRecording());
    EXPECT_TRUE(capture.isRecording());
    runTask(capture.stopRecording());
}

// The program quits while the microphone opens: the service goes while its
// start waits for the first samples. Qt 6.4's audio input turns the event
// loop as it is destroyed; seen: that loop resumed the start, which went on
// with the session being destroyed and destroyed it a second time.
TEST_F(PulseCaptureTest, AServiceThatGoesWhileItsStartOpensAbandonsTheStart)
{
    auto capture = std::make_unique<QtAudioCaptureService>();
    QCoro::Task<void> start = capture->startRecording();
    capture.reset();
    EXPECT_THROW(runTask(std::move(start)), OperationCancelled);
    EXPECT_TRUE(recordingsOnDisk().isEmpty());
}

TEST_F(PulseCaptureTest, UsesTheServersDefaultSourceNotTheFirstListed)
{
    QByteArray moduleOutput;
    ASSERT_EQ(pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                     QStringLiteral("sink_name=othersink"), QStringLiteral("rate=16000"), QStringLiteral("channels=1")},
                    &moduleOutput),
              0);
    const QString sinkModule = QString::fromUtf8(moduleOutput.trimmed());
    ASSERT_EQ(pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                     QStringLiteral("master=othersink.monitor"), QStringLiteral("source_name=othermic")},
                    &moduleOutput),
              0);
    const QString sourceModule = QString::fromUtf8(moduleOutput.trimmed());
    auto restore = qScopeGuard([&] {
        pactl({QStringLiteral("set-default-source"), qEnvironmentVariable("QUILLANE_TEST_MIC_SOURCE")});
        pactl({QStringLiteral("unload-module"), sourceModule});
        pactl({QStringLiteral("unload-module"), sinkModule});
    });
    ASSERT_TRUE(waitUntil([] { return QMediaDevices::audioInputs().size() >= 2; }, 5000));

    for (const QByteArray &name : {QByteArray("othermic"), qgetenv("QUILLANE_TEST_MIC_SOURCE")}) {
        ASSERT_EQ(pactl({QStringLiteral("set-default-source"), QString::fromUtf8(name)}), 0);
        ASSERT_TRUE(serverDefaultSourceBecomes(name));
        QtAudioCaptureService capture;
        runTask(capture.startRecording());
        EXPECT_EQ(capture.lastDevice().id(), name);
        runTask(capture.stopRecording());
    }
}

TEST_F(PulseCaptureTest, AMicrophoneThatDisappearsMidRecording)
{
    // Unplugged: the server moves the stream to its fallback source and the
    // recording goes on. Taken away outright: the stream dies, the recording
    // ends on its own and keeps what was heard.
    for (const bool killStream : {false, true}) {
        SCOPED_TRACE(killStream ? "stream killed" : "source unloaded");
        QByteArray moduleOutput;
        ASSERT_EQ(pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                         QStringLiteral("master=") + micSink() + QStringLiteral(".monitor"),
                         QStringLiteral("source_name=usbmic")},
                        &moduleOutput),
                  0);
        const QString module = QString::fromUtf8(moduleOutput.trimmed());
        bool unloaded = false;
        auto restore = qScopeGuard([&] {
            pactl({QStringLiteral("set-default-source"), qEnvironmentVariable("QUILLANE_TEST_MIC_SOURCE")});
            if (!unloaded) {
                pactl({QStringLiteral("unload-module"), module});
            }
        });
        ASSERT_EQ(pactl({QStringLiteral("set-default-source"), QStringLiteral("usbmic")}), 0);
        ASSERT_TRUE(serverDefaultSourceBecomes("usbmic"));
        ASSERT_TRUE(waitUntil([] { return QMediaDevices::audioInputs().size() >= 2; }, 5000));

        QtAudioCaptureService capture;
        runTask(capture.startRecording());
        ASSERT_EQ(capture.lastDevice().id(), QByteArray("usbmic"));
        Player player;
        player.play(speechFile());
        // Taken away only once the sentence is being heard, so there is
        // something to keep however late the server delivers.
        ASSERT_TRUE(waitUntil([&] { return capture.currentInputLevel() > 0.2; }, 5000));
        spin(600);
        if (killStream) {
            killCaptureStreams();
            ASSERT_TRUE(waitUntil([&] { return !capture.isRecording(); }, 5000));
            EXPECT_EQ(capture.currentInputLevel(), 0.0);
        } else {
            ASSERT_EQ(pactl({QStringLiteral("unload-module"), module}), 0);
            unloaded = true;
            spin(300);
            EXPECT_TRUE(capture.isRecording());
        }
        player.waitDone();

        const AudioRecording recording = runTask(capture.stopRecording());
        const auto wav = readWav(recording.fileURL.toLocalFile());
        ASSERT_TRUE(wav);
        EXPECT_GT(wav->durationSeconds(), 0.5);
        EXPECT_GT(wav->rms(), 0.0);
        EXPECT_FALSE(capture.isRecording());
    }
}

TEST_F(PulseCaptureTest, AFullDiskFailsTheStartOrTheStopAndLeavesNoFile)
{
    QtAudioCaptureService capture;
    {
        // Not even the header fits.
        ScopedFileSizeLimit limit(20);
        const QuillaneError start = expectQuillaneError([&] { runTask(capture.startRecording()); });
        EXPECT_EQ(start.kind(), QuillaneError::Kind::processFailed);
        EXPECT_TRUE(start.description().startsWith(QStringLiteral("Could not create the recording file: ")))
            << start.description().toStdString();
    }
    EXPECT_FALSE(capture.isRecording());
    EXPECT_TRUE(recordingsOnDisk().isEmpty());
    const QuillaneError stop = expectQuillaneError([&] { runTask(capture.stopRecording()); });
    EXPECT_EQ(stop.description(), QStringLiteral("No active recording to stop."));

    // The disk fills up a quarter of a second into the recording.
    runTask(capture.startRecording());
    {
        ScopedFileSizeLimit limit(44 + 8000);
        ASSERT_TRUE(waitUntil([&] { return !capture.isRecording(); }, 5000));
    }
    const QuillaneError full = expectQuillaneError([&] { runTask(capture.stopRecording()); });
    EXPECT_EQ(full.kind(), QuillaneError::Kind::processFailed);
    EXPECT_TRUE(full.description().startsWith(QStringLiteral("Could not save the audio recording: ")))
        << full.description().toStdString();
    EXPECT_TRUE(recordingsOnDisk().isEmpty());

    // Once there is room again, recording works as before.
    runTask(capture.startRecording());
    const AudioRecording recording = runTask(capture.stopRecording());
    EXPECT_TRUE(readWav(recording.fileURL.toLocalFile()).has_value());
}
