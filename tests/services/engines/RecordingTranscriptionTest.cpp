// The dictation coordinator with the real engines and model managers: the
// stand-in whisper-cli, models fetched from a local server. Only the
// microphone, the refiner and the typing are stand-ins.

#include "EngineTestSupport.h"

#include "core/dictation/DictationCoordinator.h"
#include "core/dictation/DictationFakes.h"
#include "platform/foundation/AppPaths.h"
#include "services/engines/ModelManagers.h"
#include "services/engines/SpeechTranscribers.h"
#include "support/LocalHttpServer.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace quillane;
using namespace quillane::test;

namespace {

// Holds one complete dictation setup per test. Member order matters: fields initialised from
// others come after them, and the coordinator comes last, so it is destroyed first, while the
// parts handed to it still exist.
class RecordingTranscriptionTest : public IsolatedEngineTest {
protected:
    void SetUp() override
    {
        // The base may skip the test, and a skip inside a called function does not end this one.
        // Going on would build a setup for a test that will not run.
        IsolatedEngineTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The tests take away this engine's run bit and overwrite it, so they work on a copy and
        // leave the shared fixture file alone.
        engine = makeEngine(QStringLiteral("bin/whisper-cli"), readFile(fixturePath(QStringLiteral("whisper-cli"))));
        modelPath = root.filePath(QStringLiteral("data/Quillane/models/ggml-pinned.bin"));
        placeModel();
        coordinator = std::make_unique<DictationCoordinator>(
            capture, transcriber, refiner, inserter, models, [] { return true; },
            [this](const DictationCoordinatorEvent &event) {
                // Other state changes add nothing to the list. A good run therefore reads
                // "inserted: …" then "idle", and stop() can tell from the last entry whether the
                // run is over.
                if (event.kind() == DictationCoordinatorEvent::Case::transcriptInserted) {
                    events << QStringLiteral("inserted: ") + event.payload().text;
                } else if (event.kind() == DictationCoordinatorEvent::Case::error) {
                    events << QStringLiteral("error: ") + event.message();
                } else if (event.state().kind() == DictationState::Case::idle) {
                    events << QStringLiteral("idle");
                }
            },
            recordings.path());
    }

    void placeModel() { writeFile(modelPath, "model"); }

    // The second press: the events it gave once the run has ended.
    QString stop()
    {
        // Entries left from the first press, such as an earlier "idle", would end the wait below
        // before this run had finished.
        events.clear();
        runTask(coordinator->toggle());
        // An insertion is not the end: "idle" still follows it. The wait goes on while the last
        // entry is "inserted: …" and stops at "idle" or at an error.
        waitUntil([this] { return !events.isEmpty() && !events.last().startsWith(QStringLiteral("inserted: ")); },
                  20000);
        return events.join(u'|');
    }

    // Every engine run so far, each as "-l <language> -m <model>", apart by "|".
    QString runs() const
    {
        QStringList result;
        QStringList run;
        // The log holds one argument per line, with "--" closing each run. The empty piece after
        // the last line break is collected but never added, as no "--" follows it.
        for (const QString &line : QString::fromUtf8(readFile(argsLog)).split(QLatin1Char('\n'))) {
            if (line == QStringLiteral("--")) {
                // The value sits right after its flag: for "-l", "fr" the flag is at 0 and the
                // value at 1. value() gives an empty string past the end, so a flag in last place
                // does not crash the test.
                result << QStringLiteral("-l %1 -m %2")
                              .arg(run.value(run.indexOf(QStringLiteral("-l")) + 1),
                                   run.value(run.indexOf(QStringLiteral("-m")) + 1));
                run.clear();
            } else {
                run << line;
            }
        }
        return result.join(u'|');
    }

    QStringList recordingsOnDisk() const { return QDir(recordings.path()).entryList(QDir::Files); }

    // Declared ahead of the model managers because gemmaModels asks it for a URL while the fixture
    // is still being constructed.
    LocalHttpServer server;
    QString engine;
    QString modelPath;
    // Must stay above logArgs, whose initialiser reads it.
    QString argsLog = root.filePath(QStringLiteral("args.log"));
    ScopedEnv logArgs{"FAKE_WHISPER_ARGS_LOG", argsLog.toUtf8()};
    // Long enough not to be transcribed a second time.
    ScopedEnv text{"FAKE_WHISPER_TEXT", "Hello there, this is the dictated sentence."};
    // The lambdas below read this field each time they are called, so a test can change engine or
    // language in the middle of a recording.
    SpeechEngineSettings settings{SpeechEngineKind::whisper, QStringLiteral("fr")};
    // The config is built on each call because SetUp() fills in the engine path only after this
    // member exists.
    WhisperCppTranscriber whisper{[this] {
        WhisperCppConfig config;
        config.cliPath = engine;
        config.language = settings.transcriptionLanguage;
        return config;
    }};
    // Nothing in this fixture creates that path, so a recording wrongly sent to Gemma would not
    // give the expected whisper-cli run.
    GemmaLiteRTTranscriber gemma{[this] { return GemmaLiteRTConfig{root.filePath(QStringLiteral("gemma/none"))}; }};
    AdaptiveSpeechTranscriber transcriber{[this] { return settings; }, whisper, gemma};
    DefaultModelManager whisperModels{
        [this] {
            return ModelConfig{server.url(QStringLiteral("/ggml-pinned.bin")).toString(), QString(), QString()};
        },
        [this] { return root.filePath(QStringLiteral("data")); }};
    GemmaModelManager gemmaModels{[this] { return root.filePath(QStringLiteral("gemma")); },
                                  server.url(QStringLiteral("/gemma.litertlm")).toString()};
    AdaptiveSpeechModelManager models{[this] { return settings; }, whisperModels, gemmaModels};
    // Capture and coordinator both get this folder, so recordingsOnDisk() sees what one writes and
    // the other deletes.
    QTemporaryDir recordings;
    FakeCapture capture{recordings.path()};
    FakeRefiner refiner;
    FakeInserter inserter;
    QStringList events;
    std::unique_ptr<DictationCoordinator> coordinator;
};

} // namespace

// Gemma and another language are chosen while the recording runs, and its
// model goes: the model of the engine it began with is fetched again, and
// whisper-cli transcribes it in the language it began with.
TEST_F(RecordingTranscriptionTest, ARecordingFetchesTheModelOfItsEngineAndKeepsItsLanguage)
{
    // The same bytes placeModel() writes. Only the whisper model gets a route here, none is set up
    // for Gemma's.
    server.route("/ggml-pinned.bin", HttpResponse::text(200, "model"));
    // The first press comes before the settings change, so the recording begins with whisper and
    // "fr".
    runTask(coordinator->toggle());
    settings = SpeechEngineSettings{SpeechEngineKind::gemma, QStringLiteral("de")};
    // If the old file stayed, its existence at the end would say nothing about a fetch, so the
    // test stops here.
    ASSERT_TRUE(QFile::remove(modelPath));

    EXPECT_EQ(stop().toStdString(), "inserted: Hello there, this is the dictated sentence.|idle");
    // Runs are joined by "|", so this equality also proves that the engine ran exactly once.
    EXPECT_EQ(runs().toStdString(), "-l fr -m " + modelPath.toStdString());
    EXPECT_TRUE(QFileInfo::exists(modelPath));
    EXPECT_TRUE(recordingsOnDisk().isEmpty());
}

// The machine, not the recording, failed: the recording is kept and the
// next press transcribes it, in the language it began with; what the
// recording itself caused deletes it at once.
TEST_F(RecordingTranscriptionTest, OnlyAFailureOfTheRecordingItselfDeletesIt)
{
    // A script whose "#!" line names a file without the run bit is itself executable, yet the
    // system refuses to start it. That gets past a check of the engine's own permissions and fails
    // at the start.
    const QString interpreter = root.filePath(QStringLiteral("bin/sh-without-run-bit"));
    const QString pidFile = root.filePath(QStringLiteral("engine.pid"));
    // breakIt runs between the two presses and mendIt after the failure. The text in said is only
    // the start of the message, since what follows may vary, and kept selects the closing notice
    // and the files expected on disk.
    struct Case {
        const char *name;
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        const char *said;
        bool kept;
    };
    const QByteArray fixture = readFile(fixturePath(QStringLiteral("whisper-cli")));
    const Case cases[] = {
        {"the engine lost its run bit",
         [&] { QFile::setPermissions(engine, QFileDevice::ReadOwner | QFileDevice::WriteOwner); },
         [&] { writeFile(engine, fixture, true); }, "whisper-cli not found.", true},
        {"the engine cannot be started",
         [&] {
             writeFile(interpreter, "", false);
             writeFile(engine, "#!" + interpreter.toUtf8() + "\n", true);
         },
         [&] { writeFile(engine, fixture, true); }, "whisper-cli could not be started: ", true},
        {"the engine is killed midway",
         [&] {
             qputenv("FAKE_WHISPER_MODE", "hang");
             qputenv("FAKE_WHISPER_PID_FILE", pidFile.toUtf8());
             // Its sleep, and nothing else of the system's.
             qputenv("PATH", "/bin");
         },
         [&] {
             qunsetenv("FAKE_WHISPER_MODE");
             qunsetenv("FAKE_WHISPER_PID_FILE");
             qputenv("PATH", root.filePath(QStringLiteral("empty")).toUtf8());
         },
         "whisper-cli failed with status 9.", true},
        {"the engine cannot read the recording", [] { qputenv("FAKE_WHISPER_MODE", "unreadable-audio"); },
         [] { qunsetenv("FAKE_WHISPER_MODE"); }, "whisper-cli could not read the recording: error: failed to read",
         false},
        {"the engine's text is not UTF-8", [] { qputenv("FAKE_WHISPER_MODE", "invalid-utf8"); },
         [] { qunsetenv("FAKE_WHISPER_MODE"); }, "whisper-cli wrote a transcript that is not valid UTF-8.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(argsLog);
        // A pid left from an earlier case would have the timer signal a process that is gone or
        // whose number now belongs to another.
        QFile::remove(pidFile);
        // The previous round may have ended with "de".
        settings.transcriptionLanguage = QStringLiteral("fr");
        runTask(coordinator->toggle());
        c.breakIt();
        // A kill from outside, once the engine runs.
        QTimer killer;
        QObject::connect(&killer, &QTimer::timeout, [&] {
            const QByteArray pid = readFile(pidFile).trimmed();
            // Until the engine has written its pid, or if the signal fails, the next tick tries
            // again. SIGKILL is signal 9, which is the status the error message must show. Cases
            // that set no pid file never get this far.
            if (!pid.isEmpty() && ::kill(pid_t(pid.toInt()), SIGKILL) == 0) {
                killer.stop();
            }
        });
        killer.start(10);
        // The timer fires only while an event loop runs, which is during the waiting in stop().
        const QString failed = stop();
        killer.stop();
        // Mended before the checks, because a kept recording is transcribed with this same engine
        // below.
        c.mendIt();
        EXPECT_TRUE(failed.startsWith(QStringLiteral("error: ") + QString::fromUtf8(c.said))) << failed.toStdString();
        EXPECT_TRUE(failed.endsWith(c.kept ? DictationCoordinator::keptRecordingNotice
                                           : DictationCoordinator::recordingDeletedNotice))
            << failed.toStdString();
        EXPECT_EQ(coordinator->hasKeptRecording(), c.kept);
        EXPECT_EQ(recordingsOnDisk().size(), c.kept ? 1 : 0);
        // With nothing kept, another press would begin a new recording instead of finishing this
        // one.
        if (!c.kept) {
            continue;
        }
        // Another language meanwhile is for the next dictation.
        settings.transcriptionLanguage = QStringLiteral("de");
        // The failed attempt may have logged its own run, and only the second one is to be
        // counted.
        QFile::remove(argsLog);
        // No first press this time: a single toggle takes up the kept recording.
        EXPECT_EQ(stop().toStdString(), "inserted: Hello there, this is the dictated sentence.|idle");
        EXPECT_EQ(runs().toStdString(), "-l fr -m " + modelPath.toStdString());
        EXPECT_FALSE(coordinator->hasKeptRecording());
        EXPECT_TRUE(recordingsOnDisk().isEmpty());
    }
}
