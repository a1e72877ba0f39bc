/*
 * Tests which engine the bootstrap check picks, how it probes it and what it reports, and then how
 * the adaptive transcriber switches between engines. Small shell scripts stand in for whisper-cli
 * in an isolated folder tree. Success is visible only in the system log, so the fixture replaces
 * the log writer and searches the captured lines by event name; failure arrives as a configuration
 * error whose whole text is compared. A Settings path is checked first, then the shipped engine,
 * then one in the user's folders.
 */
#include "EngineTestSupport.h"

#include "services/engines/EnvironmentBootstrapService.h"
#include "services/engines/SpeechTranscribers.h"
#include "services/observability/SystemLog.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QMutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

// Succeeds only when asked for --help, which is the probe, so a check that started the engine in
// another way would see it fail.
const QByteArray workingEngine = "#!/bin/sh\n[ \"$1\" = --help ] && exit 0\nexit 1\n";
const QByteArray brokenEngine = "#!/bin/sh\nexit 1\n";

// A machine whose only engines are the ones a test puts in place, with the
// system log captured.
class BootstrapTest : public IsolatedEngineTest {
protected:
    void SetUp() override
    {
        IsolatedEngineTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The writer refers to this fixture, so TearDown has to put the old one back before the
        // fixture is destroyed. The mutex covers lines that are logged from another thread.
        m_previousWriter = SystemLog::setWriter([this](SystemLog::Type, const QString &line) {
            QMutexLocker lock(&m_mutex);
            m_lines << line;
        });
    }

    void TearDown() override { SystemLog::setWriter(m_previousWriter); }

    // Searches for the name together with its brackets, so an event whose name merely contains
    // this one does not match.
    QStringList lines(const QString &event)
    {
        QMutexLocker lock(&m_mutex);
        return m_lines.filter(QStringLiteral("[%1]").arg(event));
    }

    // Runs the task, expects it to fail with a configuration error and gives the error's text. If
    // the task succeeds, the test is marked as failed and the empty text differs from every
    // expected message.
    QString installFailure(QCoro::Task<void> &&task)
    {
        try {
            runTask(std::move(task));
        } catch (const QuillaneError &error) {
            EXPECT_EQ(error.kind(), QuillaneError::Kind::configuration);
            return error.description();
        }
        ADD_FAILURE() << "no error";
        return {};
    }

    EnvironmentBootstrapService service;

private:
    QMutex m_mutex;
    QStringList m_lines;
    SystemLog::Writer m_previousWriter;
};

const QString missingEngineMessage =
    QStringLiteral("Quillane could not find whisper-cli, its speech engine. Build whisper.cpp and install whisper-cli "
                   "into ~/.local/bin, or set its path in Settings > Speech & Model, then try again.");

QString brokenEngineMessage(const QString &path)
{
    return QStringLiteral("The speech engine %1 does not work (\"whisper-cli --help\" failed). Install a working "
                          "whisper-cli into ~/.local/bin, or set its path in Settings > Speech & Model, then try "
                          "again.")
        .arg(path);
}

} // namespace

TEST_F(BootstrapTest, ShippedEngineThatAnswersIsUsedAsIs)
{
    // Files under share play the engine shipped with the app, files under home/.local/bin the one
    // the user installed.
    makeEngine(QStringLiteral("share/WhisperRuntime/whisper-cli"), workingEngine);
    // A user engine that would leave a mark if it were probed.
    const QString mark = root.filePath(QStringLiteral("probed"));
    makeEngine(QStringLiteral("home/.local/bin/whisper-cli"), "#!/bin/sh\ntouch " + mark.toUtf8() + "\nexit 0\n");

    runTask(service.installWhisperCpp(QString()));
    const QStringList logged = lines(QStringLiteral("whisper_install_skipped"));
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_THAT(logged.first().toStdString(), testing::HasSubstr("Bundled whisper-cli runtime is ready."));
    EXPECT_THAT(logged.first().toStdString(),
                testing::HasSubstr(root.filePath(QStringLiteral("share/WhisperRuntime")).toStdString()));
    // No mark means the user's engine was not even started: once the shipped one answers, the
    // search is over.
    EXPECT_FALSE(QFileInfo::exists(mark));
}

TEST_F(BootstrapTest, WorkingEngineOnThisMachineIsAccepted)
{
    const QString engine = makeEngine(QStringLiteral("home/.local/bin/whisper-cli"), workingEngine);
    runTask(service.installWhisperCpp(QString()));
    const QStringList logged = lines(QStringLiteral("whisper_install_external_runtime_ready"));
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_THAT(logged.first().toStdString(),
                testing::HasSubstr("Usable whisper runtime found outside the app bundle."));
    EXPECT_THAT(logged.first().toStdString(), testing::HasSubstr(engine.toStdString()));
    // The two success events tell the origins apart: skipped stands for the shipped engine,
    // external_runtime_ready for one found elsewhere.
    EXPECT_TRUE(lines(QStringLiteral("whisper_install_skipped")).isEmpty());
}

TEST_F(BootstrapTest, BrokenOrMissingEnginesFail)
{
    // No engine at all.
    EXPECT_EQ(installFailure(service.installWhisperCpp(QString())), missingEngineMessage);

    // An engine that fails its probe is named.
    const QString local = makeEngine(QStringLiteral("home/.local/bin/whisper-cli"), brokenEngine);
    // The broken engine is found, so the message names its path and does not claim that there is
    // none.
    EXPECT_EQ(installFailure(service.installWhisperCpp(QString())), brokenEngineMessage(local));

    // A shipped engine that fails its probe wins the lookup, so a working one
    // elsewhere does not help.
    makeEngine(QStringLiteral("home/.local/bin/whisper-cli"), workingEngine);
    const QString shipped = makeEngine(QStringLiteral("share/WhisperRuntime/whisper-cli"), brokenEngine);
    EXPECT_EQ(installFailure(service.installWhisperCpp(QString())), brokenEngineMessage(shipped));

    // Checked once at the end, for all three failures: none of them may leave a success event
    // behind.
    EXPECT_TRUE(lines(QStringLiteral("whisper_install_skipped")).isEmpty());
    EXPECT_TRUE(lines(QStringLiteral("whisper_install_external_runtime_ready")).isEmpty());
}

// The check looks where a dictation looks: the Settings path first.
TEST_F(BootstrapTest, TheSettingsPathIsTheEngineThatIsChecked)
{
    // The only engine is at a path of the user's choosing.
    const QString custom = makeEngine(QStringLiteral("opt/whisper/bin/whisper-cli"), workingEngine);
    // This folder is not among the places searched, so without a Settings path the engine counts
    // as missing.
    EXPECT_EQ(installFailure(service.installWhisperCpp(QString())), missingEngineMessage);
    // Blanks around the path are trimmed before use; the log below must name the path without
    // them.
    runTask(service.installWhisperCpp(QStringLiteral("  ") + custom + QStringLiteral(" ")));
    const QStringList logged = lines(QStringLiteral("whisper_install_external_runtime_ready"));
    // Exactly one entry, since the failed attempt before it logged no success.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_THAT(logged.first().toStdString(), testing::HasSubstr(custom.toStdString()));

    // A working shipped engine does not vouch for a broken one in Settings,
    // which is what the next dictation would run.
    makeEngine(QStringLiteral("share/WhisperRuntime/whisper-cli"), workingEngine);
    // Overwrites the working script at the same path, so only the engine's behaviour has changed
    // since the call that succeeded.
    makeEngine(QStringLiteral("opt/whisper/bin/whisper-cli"), brokenEngine);
    EXPECT_EQ(installFailure(service.installWhisperCpp(custom)), brokenEngineMessage(custom));
    EXPECT_TRUE(lines(QStringLiteral("whisper_install_skipped")).isEmpty());
}

TEST_F(BootstrapTest, GemmaModelMustBePresent)
{
    // The folder has no model yet. The check reports that and does not start a download.
    EXPECT_EQ(installFailure(service.installGemmaRuntime()),
              QStringLiteral("Gemma model file not found. Open Settings and tap Prepare Model to download it."));
    EXPECT_TRUE(lines(QStringLiteral("gemma_model_ready")).isEmpty());

    const QString model =
        EnvironmentBootstrapService::gemmaCacheDirectory() + QStringLiteral("/gemma-4-E2B-it.litertlm");
    QDir().mkpath(EnvironmentBootstrapService::gemmaCacheDirectory());
    // Five bytes of text are enough, so the check looks at whether the file is there and not at
    // what it holds.
    writeFile(model, "gemma");
    runTask(service.installGemmaRuntime());
    const QStringList logged = lines(QStringLiteral("gemma_model_ready"));
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_THAT(logged.first().toStdString(), testing::HasSubstr("Gemma model file is present."));
    EXPECT_THAT(logged.first().toStdString(), testing::HasSubstr(model.toStdString()));
}

TEST_F(BootstrapTest, AdaptiveTranscriberFollowsTheSelectedEngine)
{
    // The config lambda names a model file that does not exist yet; the test creates it halfway
    // through.
    const QString cache = root.filePath(QStringLiteral("gemma-cache"));
    GemmaLiteRTTranscriber gemma([&] { return GemmaLiteRTConfig{cache + QStringLiteral("/gemma-4-E2B-it.litertlm")}; });
    WhisperCppConfig whisperConfig;
    whisperConfig.cliPath = fixturePath(QStringLiteral("whisper-cli"));
    whisperConfig.language = QStringLiteral("en");
    WhisperCppTranscriber whisper([&] { return whisperConfig; });
    SpeechEngineSettings settings;
    settings.selectedSpeechEngine = SpeechEngineKind::gemma;
    // Settings and configs are handed over as lambdas that refer to local variables. The adaptive
    // transcriber therefore sees a later change of engine without being rebuilt, but the variables
    // must outlive it.
    AdaptiveSpeechTranscriber adaptive([&] { return settings; }, whisper, gemma);

    // makeEngine serves here as a plain file writer. The audio and the model are only
    // placeholders, as the fixture engine's answer comes from the environment.
    const QString audio = makeEngine(QStringLiteral("speech.wav"), "RIFF");
    const QString model = makeEngine(QStringLiteral("ggml-base.bin"), "model");
    // Gives the error text, or an empty string if the transcription succeeds, so a success also
    // fails the comparisons below.
    auto failure = [&] {
        try {
            runTask(adaptive.transcribe(QUrl::fromLocalFile(audio), QUrl::fromLocalFile(model)));
        } catch (const QuillaneError &error) {
            EXPECT_EQ(error.kind(), QuillaneError::Kind::configuration);
            return error.description();
        }
        return QString();
    };

    // The path resolves only once the file exists, and until then the transcriber fails with the
    // same message as the bootstrap check.
    EXPECT_FALSE(GemmaLiteRTTranscriber::resolveModelPath(cache));
    EXPECT_EQ(failure(),
              QStringLiteral("Gemma model file not found. Open Settings and tap Prepare Model to download it."));
    const QString gemmaModel = makeEngine(QStringLiteral("gemma-cache/gemma-4-E2B-it.litertlm"), "gemma");
    EXPECT_EQ(GemmaLiteRTTranscriber::resolveModelPath(cache), gemmaModel);
    // With the model in place the error changes, which shows that the file is checked before Gemma
    // is turned down as unavailable. The engine is not silently replaced by Whisper.
    EXPECT_THAT(failure().toStdString(), testing::StartsWith("Gemma on-device inference is not yet available. "));

    // Changes only the variable behind the settings lambda; the same adaptive transcriber must use
    // Whisper on its next call.
    settings.selectedSpeechEngine = SpeechEngineKind::whisper;
    // The fixture engine answers with this text, so finding it in the result proves that Whisper
    // was the one that ran.
    ScopedEnv text("FAKE_WHISPER_TEXT", "Whisper again.");
    EXPECT_EQ(runTask(adaptive.transcribe(QUrl::fromLocalFile(audio), QUrl::fromLocalFile(model))).text,
              QStringLiteral("Whisper again."));
}
