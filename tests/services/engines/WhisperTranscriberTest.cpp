#include "EngineTestSupport.h"

#include "platform/foundation/AppPaths.h"
#include "services/engines/EnvironmentBootstrapService.h"
#include "services/engines/WhisperCppTranscriber.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Ten words with a full stop get a confidence of 10/14 + 0.08, about 0.79. The thirty words below
// have no stop but reach 0.92, so they win whichever run gives them.
const QString tenWordsWithStop = QStringLiteral("one two three four five six seven eight nine ten.");
const QString thirtyWords = QStringLiteral("a b c d e f g h i j k l m n o p q r s t u v w x y z aa bb cc dd");

class WhisperTranscriberTest : public testing::Test {
protected:
    WhisperTranscriberTest()
    {
        model = dir.filePath(QStringLiteral("ggml-base.bin"));
        audio = dir.filePath(QStringLiteral("speech.wav"));
        writeFile(model, "model");
        writeFile(audio, "RIFF");
        config.cliPath = fixturePath(QStringLiteral("whisper-cli"));
        // A fixed language means one engine run per transcription. Tests that need two runs set
        // "auto".
        config.language = QStringLiteral("en");
    }

    TranscriptionResult transcribe()
    {
        // Each call makes a new transcriber that reads the config through the lambda, so a test
        // can change the config between calls.
        WhisperCppTranscriber transcriber([this] { return config; });
        return runTask(transcriber.transcribe(QUrl::fromLocalFile(audio), QUrl::fromLocalFile(model)));
    }

    // Runs one transcription that must fail and returns its error text.
    QString failure()
    {
        // Only QuillaneError is turned into text. Another kind of exception leaves this method and
        // fails the test by itself.
        try {
            transcribe();
        } catch (const QuillaneError &error) {
            return error.description();
        }
        // This does not end the test. The empty string returned next then fails the caller's
        // comparison as well.
        ADD_FAILURE() << "transcription did not fail";
        return {};
    }

    // The arguments of every engine run so far, one list per run.
    QList<QStringList> runs() const
    {
        QList<QStringList> result;
        QStringList current;
        for (const QString &line : QString::fromUtf8(readFile(argsLog)).split(QLatin1Char('\n'))) {
            // "--" closes a run, so arguments after the last "--" are not reported. With no log
            // content the result is an empty list, which is how a test shows that the engine never
            // started.
            if (line == QStringLiteral("--")) {
                result << current;
                current.clear();
            } else if (!line.isEmpty()) {
                current << line;
            }
        }
        return result;
    }

    QStringList leftoverTranscripts() const
    {
        // Matches on the prefix alone, so a leftover counts whatever its extension.
        return QDir(AppPaths::temporaryFolder()).entryList({QStringLiteral("quillane-transcript-*")}, QDir::Files);
    }

    // Declared first, so it is in place before the other members are built and is undone after
    // they are gone.
    ScopedXdgEnvironment xdg;
    QTemporaryDir dir;
    QString model;
    QString audio;
    // Needs dir above it and is needed by logArgs below, so the order of these fields matters.
    QString argsLog = dir.filePath(QStringLiteral("args.log"));
    WhisperCppConfig config;
    ScopedEnv logArgs{"FAKE_WHISPER_ARGS_LOG", argsLog.toUtf8()};
};

} // namespace

TEST_F(WhisperTranscriberTest, PassesTheArgumentContractAndReadsTheTextFile)
{
    ScopedEnv text("FAKE_WHISPER_TEXT", "Hello there.");
    const TranscriptionResult result = transcribe();
    EXPECT_EQ(result.text, QStringLiteral("Hello there."));
    EXPECT_EQ(result.detectedLanguage, QStringLiteral("en"));
    // Two words and a full stop: 2/14 + 0.08, about 0.223.
    EXPECT_NEAR(result.confidenceScore, 2.0 / 14 + 0.08, 1e-9);
    EXPECT_EQ(result.retryCount, 0);
    EXPECT_GE(result.durationMs, 0);

    config.decodingProfile = WhisperDecodingProfile::accurate;
    transcribe();

    const auto all = runs();
    // A fatal check, because at(0) and at(1) below need both runs to be there.
    ASSERT_EQ(all.size(), 2);
    const QStringList balanced = all.at(0);
    ASSERT_EQ(balanced.size(), 10);
    // The output name differs on each run, so it is taken from the logged arguments for the whole
    // comparison, and its folder and pattern are checked separately afterwards.
    const QString base = balanced.at(5);
    EXPECT_EQ(
        balanced,
        (QStringList{QStringLiteral("-m"), model, QStringLiteral("-f"), audio, QStringLiteral("-of"), base,
                     QStringLiteral("-otxt"), QStringLiteral("-nt"), QStringLiteral("-l"), QStringLiteral("en")}));
    EXPECT_EQ(QFileInfo(base).absolutePath(), AppPaths::temporaryFolder());
    EXPECT_THAT(
        QFileInfo(base).fileName().toStdString(),
        testing::MatchesRegex("quillane-transcript-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
    // The accurate profile keeps the ten arguments of the balanced one and appends these five, so
    // the comparison starts at index 10.
    EXPECT_EQ(all.at(1).mid(10),
              (QStringList{QStringLiteral("-bs"), QStringLiteral("10"), QStringLiteral("-bo"), QStringLiteral("10"),
                           QStringLiteral("-sns")}));
    EXPECT_TRUE(leftoverTranscripts().isEmpty());
}

TEST_F(WhisperTranscriberTest, AutomaticLanguageRunsAutoThenEnglish)
{
    ScopedEnv text("FAKE_WHISPER_TEXT", "Same words here.");
    struct Case {
        QString configured;
        QStringList expected;
    };
    // Configured values are trimmed and compared without regard to case: "  EN \n" gives one run
    // with "en". No language at all counts as "auto" and gives two runs.
    const QList<Case> cases{
        {QStringLiteral("  EN \n"), {QStringLiteral("en")}},
        {QStringLiteral("fr"), {QStringLiteral("fr")}},
        {QString(), {QStringLiteral("auto"), QStringLiteral("en")}},
        {QStringLiteral("AuTo"), {QStringLiteral("auto"), QStringLiteral("en")}},
    };
    for (const Case &c : cases) {
        // Without this the languages of earlier cases would be counted again.
        QFile::remove(argsLog);
        config.language = c.configured;
        const TranscriptionResult result = transcribe();
        QStringList languages;
        for (const QStringList &run : runs()) {
            languages << run.at(run.indexOf(QStringLiteral("-l")) + 1);
        }
        EXPECT_EQ(languages, c.expected) << c.configured.toStdString();
        // Equal texts: the earlier run stays.
        EXPECT_EQ(result.detectedLanguage, c.expected.first());
        // Counts the runs after the first: 0 for a fixed language, 1 for auto followed by English.
        EXPECT_EQ(result.retryCount, c.expected.size() - 1);
    }
}

TEST_F(WhisperTranscriberTest, TheBetterScoringRunWins)
{
    config.language = QStringLiteral("auto");
    // A language suffix on the variable gives each run its own text, so the result shows which run
    // was chosen.
    ScopedEnv autoText("FAKE_WHISPER_TEXT_auto", tenWordsWithStop.toUtf8());
    ScopedEnv englishText("FAKE_WHISPER_TEXT_en", thirtyWords.toUtf8());
    const TranscriptionResult result = transcribe();
    EXPECT_EQ(result.text, thirtyWords);
    EXPECT_EQ(result.detectedLanguage, QStringLiteral("en"));
    // Thirty words would give 30/14, but the length part stops at 0.92 and there is no closing
    // stop to add 0.08.
    EXPECT_DOUBLE_EQ(result.confidenceScore, 0.92);
    EXPECT_EQ(result.retryCount, 1);
}

TEST_F(WhisperTranscriberTest, AnAutomaticRunReportsTheLanguageTheEngineHeard)
{
    config.language = QStringLiteral("auto");
    // The longer text goes to the automatic run this time, so that run wins and its language is
    // reported as "de", not as "auto".
    ScopedEnv detected("FAKE_WHISPER_DETECTED", "de");
    ScopedEnv autoText("FAKE_WHISPER_TEXT_auto", thirtyWords.toUtf8());
    ScopedEnv englishText("FAKE_WHISPER_TEXT_en", tenWordsWithStop.toUtf8());
    EXPECT_EQ(transcribe().detectedLanguage, QStringLiteral("de"));

    // A language chosen in Settings is what the text is in, whatever the log says.
    config.language = QStringLiteral("pt");
    // The automatic and English texts set above do not apply to "pt", so this general one serves.
    // The engine still claims to hear "de", as that variable lasts until the test ends.
    ScopedEnv text("FAKE_WHISPER_TEXT", "Bom dia.");
    EXPECT_EQ(transcribe().detectedLanguage, QStringLiteral("pt"));
}

TEST_F(WhisperTranscriberTest, OneFailedRunOfTwoStillGivesText)
{
    config.language = QStringLiteral("auto");
    // Only the automatic run fails, so the English one supplies the text.
    ScopedEnv failAuto("FAKE_WHISPER_EXIT_auto", "1");
    ScopedEnv text("FAKE_WHISPER_TEXT", "Fine.");
    const TranscriptionResult result = transcribe();
    EXPECT_EQ(result.text, QStringLiteral("Fine."));
    EXPECT_EQ(result.detectedLanguage, QStringLiteral("en"));
    // Two runs were started, but the failed one does not count as a try.
    EXPECT_EQ(result.retryCount, 0);
}

TEST_F(WhisperTranscriberTest, FailuresBecomeClearErrors)
{
    // Only whitespace from both runs.
    config.language = QStringLiteral("auto");
    {
        // Each block limits its variables to one scenario, so that one failure mode does not carry
        // over into the next.
        ScopedEnv text("FAKE_WHISPER_TEXT", "  \t ");
        EXPECT_EQ(failure(), QStringLiteral("No speech detected."));
    }
    // Both runs fail: the last error is reported.
    {
        // The different codes show which error is reported: 7 belongs to English, the second run.
        ScopedEnv failAuto("FAKE_WHISPER_EXIT_auto", "10");
        ScopedEnv failEnglish("FAKE_WHISPER_EXIT_en", "7");
        EXPECT_EQ(failure(),
                  QStringLiteral("whisper-cli failed with status 7. "
                                 "whisper_full: failed to process audio for language en\n"));
    }
    // From here a single run is enough, so each message comes from one known failure.
    config.language = QStringLiteral("en");
    // The engine's own check of its input.
    {
        QFile::remove(audio);
        EXPECT_THAT(failure().toStdString(),
                    testing::StartsWith("whisper-cli failed with status 2. error: input file not found"));
        // The blocks below need the audio again, or they would all fail with the missing file.
        writeFile(audio, "RIFF");
    }
    // A crash reports the signal.
    {
        // On Linux 11 is the number of SIGSEGV. The transcriber reports a signal in the same form
        // as an exit code.
        ScopedEnv crash("FAKE_WHISPER_MODE", "crash");
        EXPECT_THAT(failure().toStdString(), testing::StartsWith("whisper-cli failed with status 11. "));
    }
    // A transcript that is not UTF-8.
    {
        ScopedEnv broken("FAKE_WHISPER_MODE", "invalid-utf8");
        EXPECT_EQ(failure(), QStringLiteral("whisper-cli wrote a transcript that is not valid UTF-8."));
    }
    // An enormous complaint is cut to its end.
    {
        ScopedEnv flood("FAKE_WHISPER_MODE", "flood");
        ScopedEnv fail("FAKE_WHISPER_EXIT_en", "1");
        const QString text = failure();
        // Sets only an upper limit on the message, which includes the fixed words in front of the
        // engine's output.
        EXPECT_LT(text.size(), 5000);
    }
    // Covers every failure above, including those where the engine had already written a
    // transcript.
    EXPECT_TRUE(leftoverTranscripts().isEmpty());
}

TEST_F(WhisperTranscriberTest, MissingModelFailsBeforeTheEngineStarts)
{
    QFile::remove(model);
    EXPECT_EQ(failure(), QStringLiteral("Model file not found at %1.").arg(model));
    // An empty log proves that the model was checked before the engine was launched.
    EXPECT_TRUE(runs().isEmpty());
}

TEST_F(WhisperTranscriberTest, StandardOutputServesWhenNoTextFileIsWritten)
{
    ScopedEnv mode("FAKE_WHISPER_MODE", "stdout");
    ScopedEnv text("FAKE_WHISPER_TEXT", "From the console");
    EXPECT_EQ(transcribe().text, QStringLiteral("From the console"));
}

TEST_F(WhisperTranscriberTest, EngineFloodingItsPipesStillFinishes)
{
    // A pipe holds a limited amount. If the transcriber did not keep reading, the engine would
    // block while writing and the run would never end.
    ScopedEnv mode("FAKE_WHISPER_MODE", "flood");
    ScopedEnv text("FAKE_WHISPER_TEXT", "Still here.");
    EXPECT_EQ(transcribe().text, QStringLiteral("Still here."));
}

TEST_F(WhisperTranscriberTest, CancelKillsTheEngineAndSkipsTheSecondRun)
{
    // Two runs are planned, so there is a second one for the cancel to prevent.
    config.language = QStringLiteral("auto");
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // An engine that ignores SIGTERM goes away only if the transcriber uses a stronger signal,
    // which the process check below depends on.
    ScopedEnv mode("FAKE_WHISPER_MODE", "ignore-term");
    ScopedEnv pid("FAKE_WHISPER_PID_FILE", pidFile.toUtf8());
    WhisperCppTranscriber transcriber([this] { return config; });
    // Cancelled once the engine runs and ignores SIGTERM (it has become the
    // sleep that inherits the ignored signal), however long a loaded machine
    // takes to get there.
    QTimer engineStarted;
    engineStarted.setInterval(5);
    QObject::connect(&engineStarted, &QTimer::timeout, [&] {
        const qint64 engine = readPid(pidFile);
        // The pid alone is not enough, as the file may be written before the signal is ignored.
        // The process name changes to "sleep" only once the script has been replaced.
        if (engine > 0 && readFile(QStringLiteral("/proc/%1/comm").arg(engine)).trimmed() == "sleep") {
            // Stopped first, so that later ticks cannot cancel again and hit the second
            // transcription.
            engineStarted.stop();
            transcriber.cancel();
        }
    });
    engineStarted.start();
    EXPECT_THROW(runTask(transcriber.transcribe(QUrl::fromLocalFile(audio), QUrl::fromLocalFile(model))),
                 OperationCancelled);
    // Without the cancel there would be two runs, "auto" and "en".
    EXPECT_EQ(runs().size(), 1);
    EXPECT_FALSE(processExists(readPid(pidFile)));
    EXPECT_TRUE(leftoverTranscripts().isEmpty());

    // The transcriber works again afterwards.
    ScopedEnv normal("FAKE_WHISPER_MODE", "");
    ScopedEnv text("FAKE_WHISPER_TEXT", "Back again.");
    // The same object is used on purpose: a cancelled state that outlived its run would make this
    // call throw.
    EXPECT_EQ(runTask(transcriber.transcribe(QUrl::fromLocalFile(audio), QUrl::fromLocalFile(model))).text,
              QStringLiteral("Back again."));
}

TEST_F(WhisperTranscriberTest, ShippedEngineRunsWithAnEmptyEnvironment)
{
    QTemporaryDir share;
    ScopedEnv shareDir("QUILLANE_SHARE_DIR", share.path().toUtf8());
    // Set in the test's own process. An engine that inherited this environment would write
    // "leaked".
    ScopedEnv leak("QUILLANE_LEAK", "1");
    QDir(share.path()).mkpath(QStringLiteral("WhisperRuntime"));
    const QString engine = share.filePath(QStringLiteral("WhisperRuntime/whisper-cli"));
    // The script walks through its arguments, remembers the one after -of and writes its verdict
    // to that name plus ".txt", where the transcriber looks for the text.
    writeFile(engine,
              "#!/bin/sh\n"
              "while [ $# -gt 0 ]; do [ \"$1\" = -of ] && base=\"$2\"; shift; done\n"
              "if [ -z \"$QUILLANE_LEAK\" ]; then echo clean > \"$base.txt\"; else echo leaked > \"$base.txt\"; fi\n",
              true);
    // The fixture's configured path would win over the shipped engine, so it is cleared to let the
    // search find the one in the share folder.
    config.cliPath = QString();
    // echo ends the file with a line break, so this also shows that the text is trimmed.
    EXPECT_EQ(transcribe().text, QStringLiteral("clean"));
}

TEST(WhisperScores, ConfidenceFollowsLengthAndPunctuation)
{
    struct Case {
        QString text;
        double expected;
    };
    // Each word adds 1/14 up to 0.92 and a closing stop adds 0.08, so a long sentence with a stop
    // reaches exactly 1.0. "ab." gives 1/14 + 0.08, about 0.151, and empty text gets a fixed 0.05.
    const QList<Case> cases{
        {QStringLiteral("two words."), 2.0 / 14 + 0.08},
        {QStringLiteral("ab."), 1.0 / 14 + 0.08},
        {QStringLiteral("ab"), 1.0 / 14},
        {QStringLiteral("w w w w w w w w w w w w w w w w w w w w."), 1.0},
        {QString(), 0.05},
        {QStringLiteral("ab cd ef gh ij kl mn op"), 8.0 / 14},
        {QStringLiteral("a b"), 2.0 / 14},
        {QStringLiteral("a b c"), 3.0 / 14},
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(WhisperCppTranscriber::confidenceScore(c.text), c.expected, 1e-9) << c.text.toStdString();
    }
    // The score used to compare runs adds words/120 to the confidence: 0.794 + 0.083, about 0.878
    // for ten words.
    EXPECT_NEAR(
        WhisperCppTranscriber::attemptScore(tenWordsWithStop, WhisperCppTranscriber::confidenceScore(tenWordsWithStop)),
        10.0 / 14 + 0.08 + 10.0 / 120, 1e-9);
    // A no-break space, a tab and a line break all separate words, and repeated or outer spaces
    // add none, which leaves a, b, c and d.
    EXPECT_EQ(WhisperCppTranscriber::wordCount(QStringLiteral("  a\u00a0b\tc\n d  ")), 4);
}

namespace {

// A machine with no engine anywhere but where the test puts one.
class EngineSearchTest : public IsolatedEngineTest {};

} // namespace

TEST_F(EngineSearchTest, NoEngineAnywhereIsAConfigurationError)
{
    // The file exists but has no run bit, so the configured path must be passed over and the
    // search must then come up empty.
    makeEngine(QStringLiteral("not-executable/whisper-cli"), "#!/bin/sh\nexit 0\n", false);
    WhisperCppConfig config;
    config.cliPath = root.filePath(QStringLiteral("not-executable/whisper-cli"));
    WhisperCppTranscriber transcriber([&] { return config; });
    try {
        // The test creates neither of these files, yet the error is about the engine: the engine
        // is looked up before the model is checked.
        runTask(transcriber.transcribe(QUrl::fromLocalFile(QStringLiteral("/a.wav")),
                                       QUrl::fromLocalFile(QStringLiteral("/m.bin"))));
        ADD_FAILURE() << "no error";
    } catch (const QuillaneError &error) {
        EXPECT_EQ(error.kind(), QuillaneError::Kind::configuration);
        EXPECT_EQ(error.description(),
                  QStringLiteral("whisper-cli not found. Run setup again or set the CLI path in Settings."));
    }
}

TEST_F(EngineSearchTest, ConfiguredPathThenDefaultsThenAbsolutePathEntries)
{
    // PATH: a relative entry (skipped even though it holds an engine), an
    // empty piece, then two absolute folders; whisper-cli before whisper-cpp
    // within one folder, folders in order.
    // The folder goes away with the test: later children of this process
    // would start in a deleted working folder.
    const QString previousFolder = QDir::currentPath();
    // A guard restores the folder however the test ends, even by an exception.
    const auto restoreFolder = qScopeGuard([&] { QDir::setCurrent(previousFolder); });
    // Makes the relative PATH entry point at a real engine, so skipping it is a choice and not
    // just a failed lookup.
    QDir::setCurrent(root.path());
    makeEngine(QStringLiteral("relative/whisper-cli"));
    const QString firstCpp = makeEngine(QStringLiteral("first/whisper-cpp"));
    makeEngine(QStringLiteral("second/whisper-cli"));
    ScopedEnv search("PATH",
                     QStringLiteral("relative::%1:%2")
                         .arg(root.filePath(QStringLiteral("first")), root.filePath(QStringLiteral("second")))
                         .toUtf8());
    // The first folder has only whisper-cpp and the second has whisper-cli, so this result shows
    // that folder order counts before the name.
    EXPECT_EQ(WhisperCppTranscriber::resolveExecutablePath(QString()), firstCpp);

    // A default location beats PATH.
    const QString local = makeEngine(QStringLiteral("home/.local/bin/whisper-cpp"));
    // A configured path that does not exist is no error, the search simply moves on to the default
    // locations.
    EXPECT_EQ(WhisperCppTranscriber::resolveExecutablePath(QStringLiteral("/nowhere/whisper-cli")), local);
    const QString userBin = makeEngine(QStringLiteral("xdg-bin/whisper-cli"));
    QDir().mkpath(QFileInfo(EnvironmentBootstrapService::whisperCLIPath()).absolutePath());
    // QFile::copy keeps the permissions, so the copy can be run too. Both default locations are
    // now filled, and the next check shows that this one comes before ~/.local/bin.
    QFile::copy(userBin, EnvironmentBootstrapService::whisperCLIPath());
    EXPECT_EQ(WhisperCppTranscriber::resolveExecutablePath(QString()), EnvironmentBootstrapService::whisperCLIPath());

    // A configured executable, trimmed, beats everything.
    const QString mine = makeEngine(QStringLiteral("mine/whisper-cli"));
    // The spaces and line break around the path would make it name no file if they were not
    // trimmed.
    EXPECT_EQ(WhisperCppTranscriber::resolveExecutablePath(QStringLiteral("  ") + mine + QStringLiteral("\n")), mine);
    // A directory is not an engine.
    EXPECT_EQ(WhisperCppTranscriber::resolveExecutablePath(root.filePath(QStringLiteral("mine"))),
              EnvironmentBootstrapService::whisperCLIPath());
}
