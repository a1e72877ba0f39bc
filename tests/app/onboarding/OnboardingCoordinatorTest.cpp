// The onboarding coordinator on the real onboarding store of a private XDG
// folder and real model managers downloading from a loopback server. Only the
// permission answers of the desktop and the engine install (a process) are
// stand-ins. Start-up and the practice dictation run through the controller.

#include "../AppControllerHarness.h"

#include "app/OnboardingCoordinator.h"
#include "core/QuillaneError.h"
#include "services/engines/ModelManagers.h"
#include "services/observability/LogCapture.h"
#include "support/LocalHttpServer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <qcorotimer.h>

#include <gtest/gtest.h>

namespace quillane::test {
namespace {

class FakePermissions final : public PermissionManaging {
public:
    PermissionSnapshot currentPermissions() override { return snapshot; }
    QCoro::Task<bool> requestMicrophonePermission() override { co_return microphoneAnswer; }
    bool requestAccessibilityPermissionPrompt() override { return trusted; }

    static PermissionSnapshot granted() { return {true, MicrophoneAuthorizationState::authorized, true}; }

    PermissionSnapshot snapshot = PermissionSnapshot::unknown();
    bool microphoneAnswer = true;
    bool trusted = false;
};

// The engine install runs a process; here it only takes its time and answers.
class FakeBootstrap final : public EnvironmentBootstrapManaging {
public:
    QCoro::Task<void> installWhisperCpp(QString configuredPath) override
    {
        lastConfiguredPath = configuredPath;
        co_await install();
    }
    QCoro::Task<void> installGemmaRuntime() override { co_await install(); }

    std::chrono::milliseconds duration{0};
    // When set, the install ends only once it holds (or after a minute).
    std::function<bool()> finishWhen;
    std::optional<QString> failure;
    std::function<void()> onInstalled;
    int installs = 0;
    QString lastConfiguredPath;

private:
    QCoro::Task<void> install()
    {
        ++installs;
        if (duration.count() > 0) {
            co_await QCoro::sleepFor(duration);
        }
        QElapsedTimer waited;
        waited.start();
        while (finishWhen && !finishWhen() && waited.elapsed() < 60000) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }
        if (failure) {
            throw QuillaneError::processFailed(*failure);
        }
        if (onInstalled) {
            onInstalled();
        }
    }
};

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A coordinator of its own over the harness controller's dictation core. The
// snapshot refresh does what the controller's does with the stand-ins.
class OnboardingFixture : public ::testing::Test {
public:
    OnboardingFixture()
    {
        harness.build();
        modelBytes = QByteArray(200'000, 'm');
        server.route("/ggml-base.bin", HttpResponse::text(200, modelBytes));
        speechConfig = {
            server.url(QStringLiteral("/ggml-base.bin")).toString(), QString::fromLatin1(sha256(modelBytes)), {}};
        grammarConfig = {server.url(QStringLiteral("/grammar.gguf")).toString(), {}, {}};
    }

    OnboardingCoordinator &make(bool hadSavedProgress = false, OnboardingProgressConstants constants = {})
    {
        OnboardingCoordinatorCallbacks callbacks;
        callbacks.refreshEnvironmentSnapshot = [this] {
            state.setPermissions(permissions.snapshot);
            state.setIsModelReady(speech.currentStatus().isReady);
            state.setIsWhisperCLIReady(engineReady);
            coordinator->syncOnboardingState(false);
        };
        callbacks.updateSettings = [this](const std::function<void(AppSettings &)> &change) {
            AppSettings settings = state.settings();
            change(settings);
            state.setSettings(settings);
        };
        callbacks.dismissOnboardingWindow = [this] { ++dismissals; };
        callbacks.canStartRecording = [this](bool) {
            ++gateChecks;
            state.setLastError(gateRefusal);
            return !gateRefusal;
        };
        callbacks.preferredInsertionTarget = [] { return std::nullopt; };
        callbacks.microphonePermissionRecoveryMessage = [](MicrophoneAuthorizationState) {
            return QStringLiteral("Microphone access is denied for Quillane.");
        };
        // As the controller's recording flow shows it while no dictation runs.
        callbacks.reportFailure = [this](const QString &message) {
            state.setLastError(message);
            state.setState(DictationState::error(message));
        };
        coordinator = std::make_unique<OnboardingCoordinator>(state, hadSavedProgress, permissions, bootstrap, speech,
                                                              grammar, store, harness.controller->coordinator(),
                                                              std::move(callbacks), constants);
        return *coordinator;
    }

    OnboardingProgress saved() const { return store.load(); }
    const OnboardingState &onboarding() const { return state.onboarding(); }

    ControllerHarness harness;
    OnboardingStore store{harness.defaults};
    AppState state{AppSettings::defaultValue()};
    FakePermissions permissions;
    FakeBootstrap bootstrap;
    LocalHttpServer server;
    QByteArray modelBytes;
    ModelConfig speechConfig;
    ModelConfig grammarConfig;
    DefaultModelManager speech{[this] { return speechConfig; }};
    DefaultModelManager grammar{[this] { return grammarConfig; }};
    bool engineReady = false;
    std::optional<QString> gateRefusal;
    int gateChecks = 0;
    int dismissals = 0;
    std::unique_ptr<OnboardingCoordinator> coordinator;
};

// --- Start-up through the controller: migration and presentation ---------------

// A ready machine: permissions granted, the whisper-cli stand-in, the model file.
AppController &startReadyMachine(ControllerHarness &harness, const std::optional<QByteArray> &savedProgress)
{
    if (savedProgress) {
        harness.writeStored(QString::fromLatin1(OnboardingStore::key), *savedProgress);
    }
    harness.placeSpeechModel();
    AppController &controller = harness.build([](AppControllerServices &services) {
        auto permissions = std::make_unique<FakePermissions>();
        permissions->snapshot = FakePermissions::granted();
        services.permissionService = std::move(permissions);
    });
    controller.updateSettings(
        [](AppSettings &settings) { settings.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli")); });
    controller.startup();
    return controller;
}

TEST(OnboardingStartupTest, ReadyMachineWithoutSavedProgressIsMigratedAndNotPresented)
{
    ControllerHarness harness;
    AppController &controller = startReadyMachine(harness, std::nullopt);
    const OnboardingState &onboarding = controller.appState().onboarding();
    EXPECT_TRUE(onboarding.isCompleted);
    EXPECT_FALSE(onboarding.shouldAutoPresentWindow);
    const OnboardingProgress saved = controller.onboardingStore().load();
    EXPECT_TRUE(saved.isCompleted);
    EXPECT_TRUE(saved.hasCompletedTestRecording);
    EXPECT_TRUE(saved.skippedGuidedPractice);
    EXPECT_FALSE(saved.hasCompletedGuidedPractice);
    EXPECT_EQ(saved.lastCompletedStep, OnboardingStep::testRecording);
}

TEST(OnboardingStartupTest, AnySavedProgressBlocksTheMigration)
{
    for (const QByteArray &stored : {QByteArray("{}"), QByteArray(R"({"lastCompletedStep":0})")}) {
        SCOPED_TRACE(stored.toStdString());
        ControllerHarness harness;
        AppController &controller = startReadyMachine(harness, stored);
        EXPECT_FALSE(controller.appState().onboarding().isCompleted);
        EXPECT_TRUE(controller.appState().onboarding().shouldAutoPresentWindow);
        EXPECT_FALSE(controller.onboardingStore().load().skippedGuidedPractice);
    }
}

// --- Synchronisation, questionnaire and quick start ------------------------------

TEST_F(OnboardingFixture, FirstRunMigrationAppliesAtALaterRefreshOnceTheMachineIsReady)
{
    make();
    coordinator->syncOnboardingState(true);
    EXPECT_TRUE(onboarding().shouldAutoPresentWindow);
    EXPECT_FALSE(onboarding().isCompleted);
    ASSERT_TRUE(harness.defaults->data(QString::fromLatin1(OnboardingStore::key)).has_value());

    permissions.snapshot = FakePermissions::granted();
    engineReady = true;
    state.setIsModelReady(true);
    state.setPermissions(permissions.snapshot);
    state.setIsWhisperCLIReady(true);
    coordinator->syncOnboardingState(false);
    EXPECT_TRUE(onboarding().isCompleted);
    EXPECT_FALSE(onboarding().shouldAutoPresentWindow);
    EXPECT_TRUE(saved().skippedGuidedPractice);
}

// A first run that opened the window while the model was still on its way:
// the download's end must not complete onboarding behind the window, or the
// practice on its last screen could never start.
TEST_F(OnboardingFixture, FirstRunWhoseWindowWasShownIsFinishedByThePractice)
{
    make();
    coordinator->syncOnboardingState(true);
    coordinator->handleOnboardingWindowShown();

    permissions.snapshot = FakePermissions::granted();
    engineReady = true;
    state.setIsModelReady(true);
    state.setPermissions(permissions.snapshot);
    state.setIsWhisperCLIReady(true);
    coordinator->syncOnboardingState(false);
    EXPECT_FALSE(onboarding().isCompleted);
    EXPECT_FALSE(onboarding().skippedGuidedPractice);
    EXPECT_FALSE(saved().isCompleted);

    coordinator->toggleOnboardingTestRecording();
    EXPECT_TRUE(onboarding().isTestRecordingInProgress);
    coordinator->handleTranscriptInserted();
    coordinator->syncOnboardingState(false);
    EXPECT_TRUE(onboarding().isCompleted);
    EXPECT_TRUE(saved().hasCompletedGuidedPractice);
    EXPECT_FALSE(saved().skippedGuidedPractice);
}

TEST_F(OnboardingFixture, CompletedOnboardingClearsTheFailedStepButKeepsTheMessages)
{
    make(true);
    OnboardingState changed = onboarding();
    changed.isCompleted = true;
    changed.failedStep = OnboardingStep::environment;
    changed.errorMessage = QStringLiteral("old");
    changed.statusMessage = QStringLiteral("status");
    changed.shouldAutoPresentWindow = true;
    state.setOnboarding(changed);
    coordinator->syncOnboardingState(true);
    EXPECT_FALSE(onboarding().failedStep.has_value());
    EXPECT_FALSE(onboarding().shouldAutoPresentWindow);
    EXPECT_EQ(onboarding().errorMessage, QStringLiteral("old"));
    EXPECT_EQ(onboarding().statusMessage, QStringLiteral("status"));
}

TEST_F(OnboardingFixture, TypingContextsToggleInChoiceOrderAndAreSaved)
{
    make(true);
    coordinator->toggleOnboardingTypingContext(OnboardingTypingContext::coding);
    coordinator->toggleOnboardingTypingContext(OnboardingTypingContext::email);
    coordinator->toggleOnboardingTypingContext(OnboardingTypingContext::coding);
    const std::vector<OnboardingTypingContext> expected{OnboardingTypingContext::email};
    EXPECT_EQ(onboarding().profile.typingContexts, expected);
    EXPECT_EQ(saved().profile.typingContexts, expected);
}

TEST_F(OnboardingFixture, QuickStartClosesTheWindowAndCompletesOnlyAReadyMachine)
{
    make(true);
    coordinator->completeOnboardingFromQuickStart();
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(onboarding().isCompleted);
    EXPECT_TRUE(saved().skippedGuidedPractice);
    EXPECT_FALSE(saved().isCompleted);

    state.setPermissions(FakePermissions::granted());
    state.setIsWhisperCLIReady(true);
    state.setIsModelReady(true);
    OnboardingState shown = onboarding();
    shown.shouldAutoPresentWindow = true;
    state.setOnboarding(shown);
    coordinator->completeOnboardingFromQuickStart();
    EXPECT_EQ(dismissals, 2);
    EXPECT_TRUE(onboarding().isCompleted);
    EXPECT_FALSE(onboarding().shouldAutoPresentWindow);
    EXPECT_EQ(onboarding().statusMessage, QStringLiteral("You're ready to start dictating."));
    EXPECT_TRUE(saved().isCompleted);
}

// --- Permissions -----------------------------------------------------------------

TEST_F(OnboardingFixture, MicrophoneRequestRecordsGrantOrRecoveryText)
{
    make(true);
    permissions.microphoneAnswer = false;
    permissions.snapshot = {false, MicrophoneAuthorizationState::denied, false};
    coordinator->requestMicrophoneAccess();
    ASSERT_TRUE(waitUntil([&] { return onboarding().failedStep == OnboardingStep::microphone; }));
    EXPECT_EQ(onboarding().errorMessage, QStringLiteral("Microphone access is denied for Quillane."));
    EXPECT_EQ(state.lastError(), onboarding().errorMessage);
    EXPECT_EQ(onboarding().microphoneStepStatus, OnboardingStepStatus::failed);
    EXPECT_FALSE(saved().lastCompletedStep.has_value());

    state.setState(DictationState::error(QStringLiteral("earlier")));
    permissions.microphoneAnswer = true;
    permissions.snapshot = FakePermissions::granted();
    coordinator->requestMicrophoneAccess();
    ASSERT_TRUE(waitUntil([&] { return onboarding().lastCompletedStep == OnboardingStep::microphone; }));
    EXPECT_FALSE(onboarding().failedStep.has_value());
    EXPECT_FALSE(onboarding().errorMessage.has_value());
    EXPECT_FALSE(state.lastError().has_value());
    EXPECT_EQ(state.state(), DictationState::idle());
    EXPECT_EQ(saved().lastCompletedStep, OnboardingStep::microphone);
}

TEST_F(OnboardingFixture, AccessibilityPromptShowsTheDesktopHintUntilTrusted)
{
    make(true);
    OnboardingState earlier = onboarding();
    earlier.errorMessage = QStringLiteral("earlier error");
    state.setOnboarding(earlier);
    coordinator->requestAccessibilityPrompt();
    EXPECT_EQ(onboarding().statusMessage, OnboardingCoordinator::accessibilityHint);
    EXPECT_EQ(onboarding().errorMessage, QStringLiteral("earlier error"));
    EXPECT_EQ(onboarding().accessibilityStepStatus, OnboardingStepStatus::pending);

    permissions.trusted = true;
    coordinator->requestAccessibilityPrompt();
    EXPECT_EQ(onboarding().lastCompletedStep, OnboardingStep::accessibility);
    EXPECT_FALSE(onboarding().statusMessage.has_value());
    EXPECT_FALSE(onboarding().errorMessage.has_value());
}

// --- Environment bootstrap --------------------------------------------------------

TEST_F(OnboardingFixture, BootstrapChecksTheEngineDownloadsWithProgressAndWritesThePreset)
{
    server.route("/ggml-base.bin", [&] {
        HttpResponse response = HttpResponse::text(200, modelBytes);
        response.chunkSize = 50'000;
        response.chunkDelayMs = 30;
        return response;
    }());
    make(true);
    bootstrap.onInstalled = [this] { engineReady = true; };
    // The engine is checked where a dictation looks first: the Settings path.
    AppSettings custom = state.settings();
    custom.whisperCLIPath = QStringLiteral("/opt/whisper/bin/whisper-cli");
    state.setSettings(custom);
    std::vector<double> bar;
    std::vector<QString> statuses;
    QObject::connect(&state, &AppState::onboardingChanged, [&] {
        if (bar.empty() || bar.back() != onboarding().environmentProgress) {
            bar.push_back(onboarding().environmentProgress);
        }
        const QString status = onboarding().statusMessage.value_or(QString());
        if (statuses.empty() || statuses.back() != status) {
            statuses.push_back(status);
        }
    });
    coordinator->runOnboardingEnvironmentBootstrap();
    coordinator->runOnboardingEnvironmentBootstrap();
    EXPECT_EQ(onboarding().environmentStepStatus, OnboardingStepStatus::inProgress);
    ASSERT_TRUE(waitUntil([&] { return !onboarding().isEnvironmentBootstrapInProgress; }, 10000));

    EXPECT_EQ(bootstrap.installs, 1);
    EXPECT_EQ(bootstrap.lastConfiguredPath, QStringLiteral("/opt/whisper/bin/whisper-cli"));
    EXPECT_EQ(onboarding().environmentProgress, 1.0);
    EXPECT_EQ(onboarding().lastCompletedStep, OnboardingStep::environment);
    EXPECT_EQ(onboarding().statusMessage, QStringLiteral("Speech engine and selected model are ready."));
    EXPECT_EQ(onboarding().environmentStepStatus, OnboardingStepStatus::done);
    EXPECT_EQ(saved().lastCompletedStep, OnboardingStep::environment);
    ASSERT_GE(bar.size(), 4u);
    EXPECT_EQ(bar[0], 0.05);
    EXPECT_EQ(bar[1], 0.1);
    EXPECT_EQ(bar[2], 0.35);
    EXPECT_EQ(bar.back(), 1.0);
    EXPECT_TRUE(std::any_of(bar.begin(), bar.end(), [](double value) { return value > 0.35 && value < 1.0; }));
    EXPECT_EQ(statuses[0], QStringLiteral("Looking for the speech engine..."));
    EXPECT_EQ(statuses[1], QStringLiteral("Checking speech engine..."));
    EXPECT_EQ(statuses[2], QStringLiteral("Downloading Basic model..."));
    // Reports of the partial download, when the server's chunks arrive
    // separately, give the sizes: the bar beside the line has the one
    // percentage of the whole setup.
    const QRegularExpression partial(
        QStringLiteral("^Downloading Basic model\\.\\.\\. [0-9.]+ (bytes|kB) of [0-9.]+ kB$"));
    for (std::size_t index = 3; index < statuses.size() - 1; ++index) {
        EXPECT_TRUE(partial.match(statuses[index]).hasMatch()) << statuses[index].toStdString();
    }
    EXPECT_EQ(state.settings().modelDownloadURL, downloadURL(OnboardingModelPreset::base));
    EXPECT_EQ(state.settings().modelSHA256, expectedSHA256(OnboardingModelPreset::base));
}

TEST_F(OnboardingFixture, BootstrapFailuresShowTheirTextAndResetTheBar)
{
    struct Case {
        const char *name;
        std::function<void(OnboardingFixture &)> arrange;
        QString expected;
    };
    const std::vector<Case> cases{
        {"install fails",
         [](OnboardingFixture &f) { f.bootstrap.failure = QStringLiteral("Quillane could not find whisper-cli."); },
         QStringLiteral("Quillane could not find whisper-cli.")},
        {"engine still missing", [](OnboardingFixture &) {}, OnboardingCoordinator::engineMissingAfterInstall},
        {"checksum mismatch",
         [](OnboardingFixture &f) {
             f.bootstrap.onInstalled = [&f] { f.engineReady = true; };
             f.speechConfig.expectedSHA256 = QString(64, QLatin1Char('0'));
         },
         QStringLiteral("Model checksum mismatch. Expected %1, got %2.")
             .arg(QString(64, QLatin1Char('0')), QString::fromLatin1(sha256(QByteArray(200'000, 'm'))))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bootstrap = {};
        engineReady = false;
        speechConfig.expectedSHA256 = QString::fromLatin1(sha256(modelBytes));
        make(true);
        c.arrange(*this);
        coordinator->runOnboardingEnvironmentBootstrap();
        ASSERT_TRUE(waitUntil([&] { return !onboarding().isEnvironmentBootstrapInProgress; }, 10000));
        EXPECT_EQ(onboarding().errorMessage, c.expected);
        EXPECT_EQ(onboarding().failedStep, OnboardingStep::environment);
        EXPECT_EQ(onboarding().environmentStepStatus, OnboardingStepStatus::failed);
        EXPECT_EQ(onboarding().environmentProgress, 0.0);
        EXPECT_FALSE(onboarding().statusMessage.has_value());
    }
}

TEST_F(OnboardingFixture, TickerStopsAtItsCeilingWhileTheEngineIsChecked)
{
    OnboardingProgressConstants fast;
    fast.installProgressInterval = std::chrono::milliseconds(2);
    make(true, fast);
    bootstrap.failure = QStringLiteral("stop");
    double highest = 0;
    QObject::connect(&state, &AppState::onboardingChanged,
                     [&] { highest = std::max(highest, onboarding().environmentProgress); });
    // The check lasts until the ticker has reached its ceiling, however slowly
    // a loaded machine runs it, and then a few more of its beats.
    QElapsedTimer sinceCeiling;
    bootstrap.finishWhen = [&] {
        if (highest < 0.3) {
            return false;
        }
        if (!sinceCeiling.isValid()) {
            sinceCeiling.start();
        }
        return sinceCeiling.elapsed() >= 20;
    };
    coordinator->runOnboardingEnvironmentBootstrap();
    ASSERT_TRUE(waitUntil([&] { return !onboarding().isEnvironmentBootstrapInProgress; }, 60000));
    EXPECT_DOUBLE_EQ(highest, 0.3);
}

// --- Model preparation ------------------------------------------------------------

TEST_F(OnboardingFixture, SpeechModelWithoutLengthShowsTheReceivedSizeAndTwoRequestsShareOneDownload)
{
    server.route("/ggml-base.bin", [&] {
        HttpResponse response = HttpResponse::text(200, modelBytes);
        response.omitContentLength = true;
        response.chunkSize = 50'000;
        response.chunkDelayMs = 30;
        return response;
    }());
    make(true);
    std::vector<QString> statuses;
    QObject::connect(&state, &AppState::modelDownloadStatusTextChanged,
                     [&] { statuses.push_back(state.modelDownloadStatusText().value_or(QString())); });
    coordinator->prepareModel(false);
    coordinator->prepareModel(false);
    EXPECT_EQ(state.modelDownloadStatusText(), QStringLiteral("Preparing model download..."));
    ASSERT_TRUE(waitUntil([&] { return !state.isPreparingModel(); }, 10000));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(state.isModelReady());
    EXPECT_FALSE(state.modelDownloadFraction().has_value());
    EXPECT_FALSE(state.modelDownloadStatusText().has_value());
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const QString &status) {
        return status.startsWith(QStringLiteral("Downloading model... ")) && status.endsWith(QStringLiteral(" kB"));
    }));
    // Engine not ready: the step is not recorded, but the error is cleared.
    EXPECT_FALSE(onboarding().lastCompletedStep.has_value());
}

TEST_F(OnboardingFixture, ModelFailuresReachTheRightPlaces)
{
    make(true);
    speechConfig.downloadURLString = server.url(QStringLiteral("/missing.bin")).toString();
    coordinator->prepareModel(false);
    ASSERT_TRUE(waitUntil([&] { return !state.isPreparingModel(); }));
    ASSERT_TRUE(state.lastError().has_value());
    EXPECT_EQ(onboarding().errorMessage, state.lastError());
    EXPECT_EQ(onboarding().failedStep, OnboardingStep::environment);
    EXPECT_EQ(state.state().kind(), DictationState::Case::error);

    const OnboardingState before = onboarding();
    grammarConfig.downloadURLString = server.url(QStringLiteral("/missing.gguf")).toString();
    coordinator->prepareGrammarModel(false);
    EXPECT_EQ(state.grammarModelDownloadStatusText(), QStringLiteral("Preparing grammar model download..."));
    ASSERT_TRUE(waitUntil([&] { return !state.isPreparingGrammarModel(); }));
    EXPECT_EQ(onboarding(), before);
    EXPECT_FALSE(state.isGrammarModelReady());
    EXPECT_FALSE(state.grammarModelDownloadStatusText().has_value());
}

TEST(OnboardingProgressText, PercentRoundsHalvesAwayFromZeroAndSizesAreDecimal)
{
    EXPECT_EQ(OnboardingCoordinator::progressSuffix({1, 200}), QStringLiteral("1%")); // 0.5 %
    EXPECT_EQ(OnboardingCoordinator::progressSuffix({1, 2}), QStringLiteral("50%"));
    EXPECT_EQ(OnboardingCoordinator::progressSuffix({12'300'000, 0}), QStringLiteral("12.3 MB"));
}

// --- Practice dictation -------------------------------------------------------------

// A deployment's mirror takes the model hub's preset files; nothing else moves,
// and a mirror that is not https (or plain http on this machine) is ignored.
TEST(OnboardingModelMirror, OnlyHubAddressesMoveToAUsableMirror)
{
    const QString hubFile = downloadURL(OnboardingModelPreset::base);
    const QString path = hubFile.mid(QString::fromLatin1(ModelHub::host).size());
    struct Case {
        const char *mirror;
        QString address;
        QString expected;
    };
    const Case cases[] = {
        {nullptr, hubFile, hubFile},
        {"https://models.example.org", hubFile, QStringLiteral("https://models.example.org") + path},
        {"https://models.example.org/hub/", hubFile, QStringLiteral("https://models.example.org/hub") + path},
        {"http://127.0.0.1:8123", hubFile, QStringLiteral("http://127.0.0.1:8123") + path},
        {"http://models.example.org", hubFile, hubFile},
        {"ftp://127.0.0.1", hubFile, hubFile},
        {"https://models.example.org", QStringLiteral("https://example.com/own.bin"),
         QStringLiteral("https://example.com/own.bin")},
        // A look-alike host is not the hub.
        {"https://models.example.org", QString::fromLatin1(ModelHub::host) + QStringLiteral(".evil.test/x.bin"),
         QString::fromLatin1(ModelHub::host) + QStringLiteral(".evil.test/x.bin")},
    };
    LogCapture log;
    for (const Case &c : cases) {
        if (c.mirror) {
            qputenv("QUILLANE_MODEL_MIRROR_URL", c.mirror);
        } else {
            qunsetenv("QUILLANE_MODEL_MIRROR_URL");
        }
        EXPECT_EQ(OnboardingCoordinator::mirroredModelAddress(c.address), c.expected)
            << (c.mirror ? c.mirror : "no mirror") << " " << c.address.toStdString();
    }
    qunsetenv("QUILLANE_MODEL_MIRROR_URL");

    // An ignored mirror is said once, with the reason, and without a password.
    qputenv("QUILLANE_MODEL_MIRROR_URL", "http://user:secret@mirror.example.net");
    OnboardingCoordinator::mirroredModelAddress(hubFile);
    OnboardingCoordinator::mirroredModelAddress(hubFile);
    qunsetenv("QUILLANE_MODEL_MIRROR_URL");
    QStringList ignored;
    for (const LogEntry &entry : log.entries()) {
        if (entry.line.contains(QStringLiteral("[model_mirror_ignored]"))) {
            ignored.append(entry.line);
        }
    }
    ASSERT_EQ(ignored.size(), 3) << ignored.join('\n').toStdString();
    EXPECT_TRUE(ignored[0].contains("QUILLANE_MODEL_MIRROR_URL http://models.example.org is ignored: plain http:// is "
                                    "accepted only for loopback addresses"))
        << ignored[0].toStdString();
    EXPECT_TRUE(ignored[1].contains("ftp://127.0.0.1 is ignored: it is not an https:// address"))
        << ignored[1].toStdString();
    EXPECT_TRUE(ignored[2].contains("http://mirror.example.net is ignored")) << ignored[2].toStdString();
    EXPECT_FALSE(ignored[2].contains("secret"));
}

// The experimental Gemma model is fetched from the configured mirror as the
// speech and grammar models are, by "Prepare Model" through the controller.
// It went to the public host whatever the mirror said.
TEST(OnboardingModelMirror, TheGemmaModelComesFromTheConfiguredMirrorToo)
{
    LocalHttpServer mirror;
    mirror.setHandler([](const HttpRequest &) { return HttpResponse::text(200, QByteArray(64 * 1024, 'g')); });
    ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL", mirror.url(QStringLiteral("/hub")).toString().toUtf8());
    ControllerHarness harness;
    AppController &controller = harness.build();
    controller.updateSettings([](AppSettings &settings) {
        settings.enableExperimentalGemmaTesting = true;
        settings.modelDownloadURL = downloadURL(OnboardingModelPreset::gemmaE2B);
    });
    ASSERT_EQ(controller.appState().settings().selectedSpeechEngine(), SpeechEngineKind::gemma);
    controller.onboardingCoordinator().prepareModel(true);
    ASSERT_TRUE(waitUntil([&] { return !controller.appState().isPreparingModel(); }, 60000));
    QStringList paths;
    for (const HttpRequest &request : mirror.requests()) {
        paths << QString::fromUtf8(request.path);
    }
    EXPECT_TRUE(paths.contains(QStringLiteral("/hub/litert-community/gemma-4-E2B-it-litert-lm/resolve/main/"
                                              "gemma-4-E2B-it.litertlm")))
        << paths.join(u' ').toStdString();
    EXPECT_TRUE(controller.appState().isModelReady())
        << controller.appState().lastError().value_or(QString()).toStdString();
}

TEST_F(OnboardingFixture, PracticeOutcomesComeFromTheDictationHooks)
{
    make(true);
    gateRefusal = QStringLiteral("Accessibility permission is required for text insertion.");
    coordinator->toggleOnboardingTestRecording();
    EXPECT_EQ(onboarding().failedStep, OnboardingStep::testRecording);
    EXPECT_EQ(onboarding().errorMessage, gateRefusal);
    EXPECT_FALSE(onboarding().isTestRecordingInProgress);

    gateRefusal.reset();
    coordinator->toggleOnboardingTestRecording();
    EXPECT_TRUE(onboarding().isTestRecordingInProgress);
    EXPECT_EQ(onboarding().statusMessage, QStringLiteral("Recording test audio..."));
    EXPECT_EQ(onboarding().testRecordingStepStatus, OnboardingStepStatus::inProgress);
    coordinator->handleDictationStateChanged(DictationState::idle());
    EXPECT_EQ(onboarding().errorMessage, QStringLiteral("Test recording did not complete. Try again."));
    EXPECT_EQ(onboarding().testRecordingStepStatus, OnboardingStepStatus::failed);

    coordinator->toggleOnboardingTestRecording();
    coordinator->handleDictationError(QStringLiteral("Transcription failed."));
    EXPECT_EQ(onboarding().errorMessage, QStringLiteral("Transcription failed."));
    EXPECT_FALSE(onboarding().isTestRecordingInProgress);

    state.setPermissions(FakePermissions::granted());
    state.setIsWhisperCLIReady(true);
    state.setIsModelReady(true);
    coordinator->toggleOnboardingTestRecording();
    coordinator->handleTranscriptInserted();
    EXPECT_EQ(onboarding().statusMessage, QStringLiteral("Guided practice successful."));
    EXPECT_TRUE(onboarding().isCompleted);
    EXPECT_TRUE(saved().hasCompletedGuidedPractice);
    EXPECT_FALSE(saved().skippedGuidedPractice);

    // Completed: the button starts no other practice (idle, everything ready,
    // the gate would let it through) and stops no running recording.
    const OnboardingState done = onboarding();
    const int checks = gateChecks;
    state.setState(DictationState::idle());
    coordinator->toggleOnboardingTestRecording();
    EXPECT_EQ(onboarding(), done);
    EXPECT_EQ(gateChecks, checks);
    state.setState(DictationState::recording());
    coordinator->toggleOnboardingTestRecording();
    EXPECT_EQ(onboarding(), done);
}

TEST_F(OnboardingFixture, PressWhileProcessingDoesNothing)
{
    make(true);
    state.setState(DictationState::processing(true));
    const OnboardingState before = onboarding();
    coordinator->toggleOnboardingTestRecording();
    EXPECT_EQ(onboarding(), before);
}

} // namespace
} // namespace quillane::test
