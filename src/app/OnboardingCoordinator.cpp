/*
 * Takes a user through first-run setup and later model preparation: it asks for permissions,
 * installs the speech engine, downloads the model and runs a test recording. Results go into the
 * onboarding state held by AppState, and the durable part is saved through the store, so state has
 * to be changed before it is persisted. Long work runs in detached coroutines that hold a guarded
 * pointer to the coordinator and check it after waiting, because the coordinator may be gone by
 * then. Preparation failures are remembered with their text, so the same message can be withdrawn
 * once the missing engine or model arrives or a new try starts. Progress reports are queued to the
 * main thread and dropped if their run has ended. A test recording is tracked by one in-progress
 * flag, and whichever dictation event clears it first decides the outcome.
 */
#include "app/OnboardingCoordinator.h"

#include "app/RecordingFlowCoordinator.h"

#include "core/OperationCancelled.h"
#include "core/QuillaneError.h"
#include "core/dictation/DictationCoordinator.h"
#include "models/OnboardingProgress.h"
#include "platform/foundation/DeploymentSettings.h"
#include "services/engines/WhisperCppTranscriber.h"
#include "services/observability/QuillaneObservability.h"
#include "services/storage/OnboardingStore.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace quillane {

namespace {

// Rethrows the stored exception to get its type back. The pointer must not be null, since
// std::rethrow_exception requires a real exception; callers test their failure variable first.
// QuillaneError is caught ahead of std::exception so that its own description is used.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuillaneError &quillaneError) {
        return quillaneError.description();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}

// Uses the same rethrow as describe(), but asks for the type alone. The two model preparations end
// without an error message when this is true; anything else that was thrown counts as a real
// failure.
bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OperationCancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Asks about a named engine rather than the current one, because the preset chosen in setup can
// need a different engine from the one in the settings. Any kind other than gemma is answered by
// the Whisper check.
bool isEngineReady(const AppState &appState, SpeechEngineKind kind)
{
    return kind == SpeechEngineKind::gemma ? appState.isGemmaRuntimeReady() : appState.isWhisperCLIReady();
}

} // namespace

// Takes the state and the services by reference and does not own them. The callbacks are moved in,
// and each of them may be empty, so they are tested before they are called.
OnboardingCoordinator::OnboardingCoordinator(AppState &appState, bool hadSavedOnboardingProgress,
                                             PermissionManaging &permissionService,
                                             EnvironmentBootstrapManaging &bootstrapService,
                                             ModelManaging &modelManager, ModelManaging &grammarModelManager,
                                             OnboardingStore &onboardingStore, DictationCoordinator &coordinator,
                                             OnboardingCoordinatorCallbacks callbacks,
                                             OnboardingProgressConstants constants, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_hadSavedOnboardingProgress(hadSavedOnboardingProgress)
    , m_permissionService(permissionService)
    , m_bootstrapService(bootstrapService)
    , m_modelManager(modelManager)
    , m_grammarModelManager(grammarModelManager)
    , m_onboardingStore(onboardingStore)
    , m_coordinator(coordinator)
    , m_callbacks(std::move(callbacks))
    , m_constants(constants)
{
    // Only the interval is set here; runBootstrap() starts and stops the ticker around the engine
    // install.
    m_installTicker.setInterval(m_constants.installProgressInterval);
    connect(&m_installTicker, &QTimer::timeout, this, &OnboardingCoordinator::advanceOnboardingInstallProgress);
    connect(&m_appState, &AppState::isModelReadyChanged, this, &OnboardingCoordinator::modelReadinessChanged);
}

OnboardingCoordinator::~OnboardingCoordinator() = default;

void OnboardingCoordinator::refresh()
{
    if (m_callbacks.refreshEnvironmentSnapshot) {
        m_callbacks.refreshEnvironmentSnapshot();
    }
}

// Without a callback the message is dropped here, so callers that need it later also keep it in a
// PreparationFailure.
void OnboardingCoordinator::reportFailure(const QString &message)
{
    if (m_callbacks.reportFailure) {
        m_callbacks.reportFailure(message);
    }
}

void OnboardingCoordinator::modelReadinessChanged()
{
    // The signal reports a change, and a change to "not ready" resolves nothing.
    if (!m_appState.isModelReady()) {
        return;
    }
    // Looks at the engine and grammar failures too, so one of those can be withdrawn by this
    // signal if its own readiness has come in the meantime.
    clearPreparationErrorNowResolved();
    // The model has arrived (set up here, in the settings or by the
    // background fetch): a refusal that asked for it no longer holds.
    stopSaying(RecordingFlowCoordinator::modelNotReadyMessage, OnboardingStep::testRecording);
}

// Withdraws a message by comparing its text, so a newer, different error stays on screen. The
// application error and the onboarding error are checked separately because they may differ by
// now. The failed step is cleared only if it is still the given one: if the microphone step has
// failed since, a call for the environment step removes its message but leaves the microphone
// marked.
void OnboardingCoordinator::stopSaying(const QString &message, OnboardingStep step)
{
    if (m_appState.lastError() == message) {
        m_appState.clearErrorIfNeeded();
    }
    if (m_appState.onboarding().errorMessage == message) {
        changeOnboarding([step](OnboardingState &onboarding) {
            onboarding.errorMessage.reset();
            if (onboarding.failedStep == step) {
                onboarding.failedStep.reset();
            }
        });
        m_appState.syncOnboardingStatuses();
    }
}

// --- State synchronisation ------------------------------------------------------

void OnboardingCoordinator::syncOnboardingState(bool triggerAutoPresent)
{
    // A working copy: changes to it are not seen by AppState until setOnboarding() is called,
    // which matters for the order of the steps below.
    OnboardingState onboarding = m_appState.onboarding();
    const PermissionSnapshot &permissions = m_appState.permissions();
    // Recognises an installation that already works although setup was never recorded:
    // permissions, engine and model are all there, nothing was saved, the window has not been
    // shown and no step is done. Such a user is treated as having passed the test and skipped the
    // practice. A single completed step, or the window having been shown once, is enough to
    // prevent this.
    const bool migrate = permissions.microphoneAuthorized && permissions.accessibilityAuthorized
        && m_appState.isCurrentSpeechEngineReady() && m_appState.isModelReady() && !m_hadSavedOnboardingProgress
        && !m_onboardingWindowShown && !onboarding.hasCompletedTestRecording && !onboarding.hasCompletedGuidedPractice
        && !onboarding.skippedGuidedPractice && !onboarding.lastCompletedStep.has_value();
    if (migrate) {
        onboarding.hasCompletedTestRecording = true;
        onboarding.skippedGuidedPractice = true;
        onboarding.lastCompletedStep = OnboardingStep::testRecording;
        // Has to be written back before the next check, because isOnboardingFullyComplete() reads
        // AppState and not the local copy.
        m_appState.setOnboarding(onboarding);
    }
    // This can raise isCompleted but does not lower it, so a setup finished earlier stays finished
    // when, say, the model is missing today.
    if (m_appState.isOnboardingFullyComplete()) {
        onboarding.isCompleted = true;
    }
    // Completion wins over triggerAutoPresent: a finished setup does not ask for its window even
    // when the caller wants it. If setup is unfinished and the trigger is false, the flag keeps
    // its earlier value.
    if (onboarding.isCompleted) {
        onboarding.shouldAutoPresentWindow = false;
        onboarding.failedStep.reset();
    } else if (triggerAutoPresent) {
        onboarding.shouldAutoPresentWindow = true;
    }
    // Written before persistOnboardingProgress(), which reads the state from AppState again.
    m_appState.setOnboarding(onboarding);
    m_appState.syncOnboardingStatuses();
    persistOnboardingProgress();
}

void OnboardingCoordinator::persistOnboardingProgress()
{
    // Saves a whole record from the current state. Error and status texts, the failed step, the
    // progress value and the in-progress flags are left out, since they describe a run that does
    // not survive a restart.
    const OnboardingState &onboarding = m_appState.onboarding();
    OnboardingProgress progress;
    progress.isCompleted = onboarding.isCompleted;
    progress.hasCompletedTestRecording = onboarding.hasCompletedTestRecording;
    progress.hasCompletedGuidedPractice = onboarding.hasCompletedGuidedPractice;
    progress.skippedGuidedPractice = onboarding.skippedGuidedPractice;
    progress.profile = onboarding.profile;
    progress.selectedModelPreset = onboarding.selectedModelPreset;
    progress.lastCompletedStep = onboarding.lastCompletedStep;
    m_onboardingStore.save(progress);
}

void OnboardingCoordinator::toggleOnboardingTypingContext(OnboardingTypingContext context)
{
    // Removes the context if it is in the list and appends it otherwise, so the list keeps the
    // order of choice. With contexts A and B, toggling A leaves B, and toggling A again gives B,
    // A.
    changeOnboarding([context](OnboardingState &onboarding) {
        auto &contexts = onboarding.profile.typingContexts;
        const auto found = std::find(contexts.begin(), contexts.end(), context);
        if (found != contexts.end()) {
            contexts.erase(found);
        } else {
            contexts.push_back(context);
        }
    });
    persistOnboardingProgress();
}

void OnboardingCoordinator::completeOnboardingFromQuickStart()
{
    // Sets the same three marks as the migration in syncOnboardingState(), but does not set
    // isCompleted itself. The sync below decides that from the full check, and the window is
    // dismissed whatever the result.
    changeOnboarding([](OnboardingState &onboarding) {
        onboarding.hasCompletedTestRecording = true;
        onboarding.skippedGuidedPractice = true;
        onboarding.lastCompletedStep = OnboardingStep::testRecording;
        onboarding.errorMessage.reset();
        onboarding.statusMessage = QStringLiteral("You're ready to start dictating.");
    });
    syncOnboardingState(false);
    if (m_callbacks.dismissOnboardingWindow) {
        m_callbacks.dismissOnboardingWindow();
    }
}

// --- Permissions ----------------------------------------------------------------

void OnboardingCoordinator::requestMicrophoneAccess()
{
    // Dropping a QCoro task does not stop its coroutine; it runs on by itself. That is why the
    // coroutine, and not this caller, has to guard against the coordinator being destroyed.
    QCoro::Task<void> detached = runMicrophoneRequest();
    Q_UNUSED(detached);
}

QCoro::Task<void> OnboardingCoordinator::runMicrophoneRequest()
{
    QPointer<OnboardingCoordinator> self(this);
    const bool granted = co_await m_permissionService.requestMicrophonePermission();
    // The request may wait on the user for any length of time. No member may be touched after it
    // until this check has passed.
    if (!self) {
        co_return;
    }
    // Comes before both branches because the refusal text is built from the microphone status in
    // AppState, which should be the one after the answer.
    refresh();
    if (granted) {
        changeOnboarding([](OnboardingState &onboarding) {
            onboarding.lastCompletedStep = OnboardingStep::microphone;
            onboarding.failedStep.reset();
            onboarding.errorMessage.reset();
        });
        m_appState.clearErrorIfNeeded();
    } else {
        const MicrophoneAuthorizationState status = m_appState.permissions().microphoneStatus;
        const QString message = m_callbacks.microphonePermissionRecoveryMessage
            ? m_callbacks.microphonePermissionRecoveryMessage(status)
            : QStringLiteral("Microphone permission status is unknown.");
        // The same text goes to the application error and to the onboarding state, which are shown
        // and cleared independently.
        m_appState.setLastError(message);
        changeOnboarding([message](OnboardingState &onboarding) {
            onboarding.failedStep = OnboardingStep::microphone;
            onboarding.errorMessage = message;
        });
    }
    persistOnboardingProgress();
}

void OnboardingCoordinator::requestAccessibilityPrompt()
{
    const bool trusted = m_permissionService.requestAccessibilityPermissionPrompt();
    refresh();
    // Either answer is enough: the one returned by the prompt or the one in the refreshed
    // snapshot. When both say no, the step is not marked as failed; the user just gets a hint, and
    // an earlier completed step is kept.
    if (m_appState.permissions().accessibilityAuthorized || trusted) {
        changeOnboarding([](OnboardingState &onboarding) {
            onboarding.lastCompletedStep = OnboardingStep::accessibility;
            onboarding.failedStep.reset();
            onboarding.errorMessage.reset();
            onboarding.statusMessage.reset();
        });
    } else {
        changeOnboarding([](OnboardingState &onboarding) { onboarding.statusMessage = accessibilityHint; });
    }
    persistOnboardingProgress();
}

// --- Environment bootstrap ------------------------------------------------------

void OnboardingCoordinator::runOnboardingEnvironmentBootstrap()
{
    // One preparation of the speech model at a time: setup writes its own
    // preset into the settings, which would pull the model out from under
    // the settings' "Prepare Model".
    if (m_appState.onboarding().isEnvironmentBootstrapInProgress || m_appState.isPreparingModel()) {
        return;
    }
    // A new try: what the last one could not do is not said while it runs.
    forgetFailure(m_engineFailure);
    forgetFailure(m_speechModelFailure);
    // The in-progress flag is set before the coroutine starts. It turns away a second setup run
    // and prepareModel(), and the ticker and the download reports do nothing without it.
    changeOnboarding([](OnboardingState &onboarding) {
        onboarding.errorMessage.reset();
        onboarding.failedStep.reset();
        onboarding.statusMessage = QStringLiteral("Looking for the speech engine...");
        onboarding.isEnvironmentBootstrapInProgress = true;
        onboarding.environmentProgress = 0.05;
    });
    m_appState.syncOnboardingStatuses();
    // Told before runBootstrap() is called, because a QCoro coroutine starts at once and runs up
    // to its first suspension inside that call.
    if (m_callbacks.speechModelPreparationStarted) {
        m_callbacks.speechModelPreparationStarted();
    }
    QCoro::Task<void> detached = runBootstrap();
    Q_UNUSED(detached);
}

void OnboardingCoordinator::advanceOnboardingInstallProgress()
{
    const OnboardingState &onboarding = m_appState.onboarding();
    if (!onboarding.isEnvironmentBootstrapInProgress) {
        return;
    }
    // The engine install gives no progress of its own, so the bar creeps towards a ceiling that
    // depends on whether the selected engine is ready. The last step is cut to fit: at 0.28 with a
    // step of 0.05 and a ceiling of 0.30 it stops at 0.30. A value at or above the ceiling is left
    // alone, so the bar does not move backwards here.
    const double ceiling = isEngineReady(m_appState, m_appState.settings().selectedSpeechEngine())
        ? m_constants.cliReadyProgressThreshold
        : m_constants.cliInstallProgressThreshold;
    const double progress = onboarding.environmentProgress;
    if (progress < ceiling) {
        changeOnboarding([&](OnboardingState &state) {
            state.environmentProgress = std::min(progress + m_constants.installProgressStep, ceiling);
        });
    }
}

QCoro::Task<void> OnboardingCoordinator::runBootstrap()
{
    QPointer<OnboardingCoordinator> self(this);
    m_installTicker.start();
    changeOnboarding([](OnboardingState &onboarding) {
        onboarding.statusMessage = QStringLiteral("Checking speech engine...");
        onboarding.environmentProgress = 0.1;
    });

    // Keeps the exception instead of handling it in the catch block, so the check for a destroyed
    // coordinator comes first whether the install worked or failed.
    std::exception_ptr failure;
    try {
        // Setup follows the preset picked in onboarding; runInstallFromSettings() follows the
        // engine selected in the settings.
        if (speechEngineKind(m_appState.onboarding().selectedModelPreset) == SpeechEngineKind::gemma) {
            co_await m_bootstrapService.installGemmaRuntime();
        } else {
            co_await m_bootstrapService.installWhisperCpp(m_appState.settings().whisperCLIPath);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    m_installTicker.stop();
    if (failure) {
        const QString message = describe(failure);
        // The second value says whether the engine becoming ready would answer this failure. It is
        // true only if the engine is missing now; if it was ready all along, its readiness later
        // proves nothing about what went wrong.
        m_engineFailure = PreparationFailure{message, !m_appState.isCurrentSpeechEngineReady()};
        finishBootstrapWithError(message);
        co_return;
    }
    refresh();
    // Read after the wait, since the choice may have changed during the install. If it moved from
    // a Whisper preset to a Gemma one, it is the Gemma runtime that has to be ready here.
    OnboardingModelPreset preset = m_appState.onboarding().selectedModelPreset;
    if (!isEngineReady(m_appState, speechEngineKind(preset))) {
        const QString message = QuillaneError::configuration(engineMissingAfterInstall).description();
        // The engine is known to be missing at this point, so its arrival does resolve the
        // failure.
        m_engineFailure = PreparationFailure{message, true};
        finishBootstrapWithError(message);
        co_return;
    }

    preset = m_appState.onboarding().selectedModelPreset;
    const std::optional<QString> whisperPath =
        WhisperCppTranscriber::resolveExecutablePath(m_appState.settings().whisperCLIPath);
    if (m_callbacks.updateSettings) {
        // All model fields are changed together, before the download is asked for. Auxiliary
        // fields are emptied when the preset has none; otherwise the values of the previous preset
        // would stay beside the new model. The Whisper path is replaced only if an executable was
        // found. The values are captured by copy, so the callback does not depend on this frame.
        m_callbacks.updateSettings([preset, whisperPath](AppSettings &settings) {
            settings.modelDownloadURL = downloadURL(preset);
            settings.modelSHA256 = expectedSHA256(preset);
            settings.auxiliaryModelDownloadURL = auxiliaryDownloadURL(preset).value_or(QString());
            settings.auxiliaryModelSHA256 = auxiliaryExpectedSHA256(preset).value_or(QString());
            settings.auxiliaryModelArtifactID = auxiliaryArtifactID(preset).value_or(QString());
            if (whisperPath) {
                settings.whisperCLIPath = *whisperPath;
            }
        });
    }
    // The settings callback runs code outside this class, so the coordinator is checked again
    // before its state is used.
    if (!self) {
        co_return;
    }
    changeOnboarding([&](OnboardingState &onboarding) {
        onboarding.statusMessage = QStringLiteral("Downloading ") + title(preset) + QStringLiteral(" model...");
        onboarding.environmentProgress = m_constants.modelDownloadStartProgress;
    });

    try {
        // The first argument is the one prepareModel() fills from its forceDownload; setup always
        // passes true because it has just written its own preset into the settings.
        co_await m_modelManager.prepareModelIfNeeded(
            true, mainThreadProgress(&OnboardingCoordinator::applyBootstrapDownloadProgress));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    m_installTicker.stop();
    if (failure) {
        const QString message = describe(failure);
        // A forced download can fail while an earlier model is still usable. Then isModelReady()
        // is true, the second value is false, and the error is not withdrawn merely because a
        // model exists.
        m_speechModelFailure = PreparationFailure{message, !m_appState.isModelReady()};
        finishBootstrapWithError(message);
        co_return;
    }

    refresh();
    changeOnboarding([](OnboardingState &onboarding) {
        onboarding.isEnvironmentBootstrapInProgress = false;
        onboarding.environmentProgress = 1.0;
        onboarding.lastCompletedStep = OnboardingStep::environment;
        onboarding.failedStep.reset();
        onboarding.errorMessage.reset();
        onboarding.statusMessage = QStringLiteral("Speech engine and selected model are ready.");
    });
    m_appState.syncOnboardingStatuses();
    persistOnboardingProgress();
}

void OnboardingCoordinator::finishBootstrapWithError(const QString &message)
{
    // Clears the in-progress flag together with setting the error, so a download report still in
    // the queue is ignored and cannot overwrite the message. The last completed step is not
    // touched and is saved as it was.
    changeOnboarding([&message](OnboardingState &onboarding) {
        onboarding.isEnvironmentBootstrapInProgress = false;
        onboarding.environmentProgress = 0;
        onboarding.failedStep = OnboardingStep::environment;
        onboarding.errorMessage = message;
        onboarding.statusMessage.reset();
    });
    m_appState.syncOnboardingStatuses();
    persistOnboardingProgress();
}

void OnboardingCoordinator::applyBootstrapDownloadProgress(const ModelDownloadProgress &progress)
{
    // A report queued before the setup ended (a failed download reports its
    // last size as it fails) must not bring back a download that is over.
    if (!m_appState.onboarding().isEnvironmentBootstrapInProgress) {
        return;
    }
    // Empty while the total size is not known.
    const std::optional<double> fraction = progress.fractionCompleted();
    const OnboardingModelPreset preset = m_appState.onboarding().selectedModelPreset;
    changeOnboarding([&](OnboardingState &onboarding) {
        // Maps the download onto its share of the bar. A fraction of 0.5 gives the start value
        // plus half the range, and 1.2 is counted as 1.0. An unknown or negative fraction stays at
        // the start value.
        onboarding.environmentProgress = (!fraction || *fraction < 0) ? m_constants.modelDownloadStartProgress
                                                                      : m_constants.modelDownloadStartProgress
                + std::min(*fraction, 1.0) * m_constants.modelDownloadProgressRange;
        onboarding.statusMessage =
            QStringLiteral("Downloading ") + title(preset) + QStringLiteral(" model... ") + sizeSuffix(progress);
    });
}

void OnboardingCoordinator::installWhisperCppFromSettings()
{
    QCoro::Task<void> detached = runInstallFromSettings();
    Q_UNUSED(detached);
}

QCoro::Task<void> OnboardingCoordinator::runInstallFromSettings()
{
    QPointer<OnboardingCoordinator> self(this);
    std::exception_ptr failure;
    try {
        // Works from the settings alone and leaves the onboarding state untouched; a failure goes
        // to reportFailure() and not to a setup step.
        if (m_appState.settings().selectedSpeechEngine() == SpeechEngineKind::gemma) {
            co_await m_bootstrapService.installGemmaRuntime();
        } else {
            co_await m_bootstrapService.installWhisperCpp(m_appState.settings().whisperCLIPath);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        // The prefix belongs to the stored text as well. stopSaying() compares whole messages, so
        // the remembered one must equal the reported one or it could not be withdrawn later.
        const QString message = QStringLiteral("Speech engine check failed: ") + describe(failure);
        m_engineFailure = PreparationFailure{message, !m_appState.isCurrentSpeechEngineReady()};
        reportFailure(message);
        co_return;
    }
    refresh();
    // The path is looked up after either kind of install, and the setting is left as it is when
    // nothing is found.
    const std::optional<QString> whisperPath =
        WhisperCppTranscriber::resolveExecutablePath(m_appState.settings().whisperCLIPath);
    if (whisperPath && m_callbacks.updateSettings) {
        const QString path = *whisperPath;
        m_callbacks.updateSettings([path](AppSettings &settings) { settings.whisperCLIPath = path; });
    }
    // Checked again because updateSettings may have run outside code. Success clears whatever
    // application error is set, not just one from the engine check.
    if (self) {
        m_engineFailure.reset();
        m_appState.setLastError(std::nullopt);
    }
}

// --- Model preparation ----------------------------------------------------------

QString OnboardingCoordinator::sizeSuffix(const ModelDownloadProgress &progress)
{
    // The C locale keeps the number format the same on every system, and the SI format counts in
    // thousands: 1,500,000 of 3,000,000 bytes reads "1.5 MB of 3.0 MB". Without a known total just
    // the received size is given.
    const QLocale c = QLocale::c();
    const QString received = c.formattedDataSize(progress.bytesReceived, 1, QLocale::DataSizeSIFormat);
    if (!progress.fractionCompleted()) {
        return received;
    }
    return received + QStringLiteral(" of ")
        + c.formattedDataSize(progress.totalBytesExpected, 1, QLocale::DataSizeSIFormat);
}

QString OnboardingCoordinator::progressSuffix(const ModelDownloadProgress &progress)
{
    // Rounds to a whole percentage, so 0.456 becomes "46%". If the total is unknown it falls back
    // to the received size, which still shows that something is moving.
    if (const std::optional<double> fraction = progress.fractionCompleted()) {
        return QString::number(std::lround(*fraction * 100.0)) + QLatin1Char('%');
    }
    return QLocale::c().formattedDataSize(progress.bytesReceived, 1, QLocale::DataSizeSIFormat);
}

ModelManaging::ProgressHandler OnboardingCoordinator::mainThreadProgress(
    void (OnboardingCoordinator::*apply)(const ModelDownloadProgress &))
{
    // The guarded pointer is tested inside the queued call, on the main thread, and not when the
    // report is sent. Reports that outlive the coordinator are therefore dropped. The report is
    // copied into the call because the sender does not wait for it.
    QPointer<OnboardingCoordinator> self(this);
    return [self, apply](ModelDownloadProgress progress) {
        // Queued on the application object so every report, whichever thread
        // sends it, is applied on the main thread in the order it arrived.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, apply, progress] {
                if (self) {
                    (self.data()->*apply)(progress);
                }
            },
            Qt::QueuedConnection);
    };
}

void OnboardingCoordinator::prepareModel(bool forceDownload)
{
    if (m_appState.onboarding().isEnvironmentBootstrapInProgress) {
        return; // setup is preparing the model it chose
    }
    // The last try's failure is not what this one is doing.
    forgetFailure(m_speechModelFailure);
    // Set before the coroutine starts: while this flag is up, runOnboardingEnvironmentBootstrap()
    // refuses to begin.
    m_appState.setIsPreparingModel(true);
    m_appState.setModelDownloadFraction(0.0);
    m_appState.setModelDownloadStatusText(m_appState.settings().selectedSpeechEngine() == SpeechEngineKind::gemma
                                              ? QStringLiteral("Setting up Gemma runtime...")
                                              : QStringLiteral("Preparing model download..."));
    // A count and not a flag, because a second preparation may be started while one is running.
    // With two running, the first to end brings the count to 1 and leaves the display alone; the
    // second brings it to 0 and clears it.
    ++m_speechPreparations;
    if (m_callbacks.speechModelPreparationStarted) {
        m_callbacks.speechModelPreparationStarted();
    }
    QCoro::Task<void> detached = runPrepareModel(forceDownload);
    Q_UNUSED(detached);
}

QCoro::Task<void> OnboardingCoordinator::runPrepareModel(bool forceDownload)
{
    QPointer<OnboardingCoordinator> self(this);
    std::exception_ptr failure;
    try {
        co_await m_modelManager.prepareModelIfNeeded(
            forceDownload, mainThreadProgress(&OnboardingCoordinator::applySpeechModelProgress));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // Counted down before the result is looked at, so failed and cancelled runs are taken off as
    // well. If one were missed, the preparing state would stay on.
    const bool last = --m_speechPreparations == 0;
    if (last) {
        m_appState.setIsPreparingModel(false);
        m_appState.setModelDownloadFraction(std::nullopt);
        m_appState.setModelDownloadStatusText(std::nullopt);
    }
    if (failure) {
        // A cancelled preparation says nothing and marks no step as failed; the display has
        // already been cleared above if this was the last run.
        if (isCancellation(failure)) {
            co_return;
        }
        const QString message = describe(failure);
        // A failed re-download keeps the model it had: only a download that
        // left no model is answered by one appearing.
        m_speechModelFailure = PreparationFailure{message, !m_appState.isModelReady()};
        reportFailure(message);
        // Marks the environment step, which is the step forgetFailure() hands to stopSaying().
        // Message and mark can therefore be taken back together.
        changeOnboarding([&message](OnboardingState &onboarding) {
            onboarding.failedStep = OnboardingStep::environment;
            onboarding.errorMessage = message;
        });
        m_appState.syncOnboardingStatuses();
        co_return;
    }
    // prepareModel() cleared the earlier failure, but an overlapping run may have left a new one
    // since then.
    m_speechModelFailure.reset();
    // Can lead straight into modelReadinessChanged() through the connection made in the
    // constructor, so state may already have changed when the next line runs.
    m_appState.setIsModelReady(true);
    // The environment step needs the engine as well as the model. With the engine missing, the
    // errors are cleared but the step is not counted as done.
    const bool engineReady = m_appState.isCurrentSpeechEngineReady();
    changeOnboarding([engineReady](OnboardingState &onboarding) {
        if (engineReady) {
            onboarding.lastCompletedStep = OnboardingStep::environment;
        }
        onboarding.failedStep.reset();
        onboarding.errorMessage.reset();
    });
    m_appState.clearErrorIfNeeded();
    // Passes false because a finished download is no reason to bring up the setup window.
    syncOnboardingState(false);
    persistOnboardingProgress();
}

void OnboardingCoordinator::applySpeechModelProgress(const ModelDownloadProgress &progress)
{
    if (m_speechPreparations == 0) {
        return; // a late report of a preparation that has ended
    }
    const std::optional<double> fraction = progress.fractionCompleted();
    m_appState.setModelDownloadFraction(fraction);
    // For Gemma, a report without a fraction keeps the runtime text that prepareModel() set. For
    // Whisper the received size is shown instead.
    if (m_appState.settings().selectedSpeechEngine() == SpeechEngineKind::gemma) {
        m_appState.setModelDownloadStatusText(fraction ? QStringLiteral("Preparing Gemma model... ")
                                                      + progressSuffix(progress)
                                                       : QStringLiteral("Setting up Gemma runtime..."));
    } else {
        m_appState.setModelDownloadStatusText(QStringLiteral("Downloading model... ") + progressSuffix(progress));
    }
}

void OnboardingCoordinator::prepareGrammarModel(bool forceDownload)
{
    // Has its own manager, counter and display fields, so it can run beside a speech model
    // preparation or the setup without disturbing their progress.
    m_appState.setIsPreparingGrammarModel(true);
    m_appState.setGrammarModelDownloadFraction(0.0);
    m_appState.setGrammarModelDownloadStatusText(QStringLiteral("Preparing grammar model download..."));
    ++m_grammarPreparations;
    QCoro::Task<void> detached = runPrepareGrammarModel(forceDownload);
    Q_UNUSED(detached);
}

QCoro::Task<void> OnboardingCoordinator::runPrepareGrammarModel(bool forceDownload)
{
    QPointer<OnboardingCoordinator> self(this);
    std::exception_ptr failure;
    try {
        co_await m_grammarModelManager.prepareModelIfNeeded(
            forceDownload, mainThreadProgress(&OnboardingCoordinator::applyGrammarModelProgress));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // Counts like runPrepareModel(): the display is cleared when the last overlapping run ends,
    // whatever its result.
    if (--m_grammarPreparations == 0) {
        m_appState.setIsPreparingGrammarModel(false);
        m_appState.setGrammarModelDownloadFraction(std::nullopt);
        m_appState.setGrammarModelDownloadStatusText(std::nullopt);
    }
    if (failure) {
        if (isCancellation(failure)) {
            co_return;
        }
        const QString message = describe(failure);
        // Goes to the application error alone; the grammar model is not a setup step, so no step
        // is marked as failed.
        reportFailure(message);
        // Only a download that left no model is resolved by one appearing; a
        // failed re-download keeps the model it had, and its error stays.
        m_grammarModelFailure = PreparationFailure{message, !m_appState.isGrammarModelReady()};
        co_return;
    }
    m_grammarModelFailure.reset();
    m_appState.setIsGrammarModelReady(true);
    m_appState.clearErrorIfNeeded();
}

void OnboardingCoordinator::clearPreparationErrorNowResolved()
{
    // Pairs each remembered failure with the readiness that would answer it. The pairs hold
    // pointers to the members, not copies, so that forgetFailure() empties the real field. A
    // failed re-download with the old model still in place has resolvedByArrival false and is kept
    // even though its model is ready.
    const std::pair<std::optional<PreparationFailure> *, bool> answered[] = {
        {&m_engineFailure, m_appState.isCurrentSpeechEngineReady()},
        {&m_speechModelFailure, m_appState.isModelReady()},
        {&m_grammarModelFailure, m_appState.isGrammarModelReady()},
    };
    for (const auto &[failure, arrived] : answered) {
        if (*failure && (*failure)->resolvedByArrival && arrived) {
            forgetFailure(*failure);
        }
    }
}

void OnboardingCoordinator::forgetFailure(std::optional<PreparationFailure> &failure)
{
    if (!failure) {
        return;
    }
    // The text is copied because reset() destroys the original. The field is emptied before
    // stopSaying() changes AppState, so a call that comes back here through a signal finds nothing
    // left to forget.
    const QString message = failure->message;
    failure.reset();
    stopSaying(message, OnboardingStep::environment);
}

void OnboardingCoordinator::applyGrammarModelProgress(const ModelDownloadProgress &progress)
{
    // The display was cleared when the last run ended; a report still queued would bring it back.
    if (m_grammarPreparations == 0) {
        return;
    }
    m_appState.setGrammarModelDownloadFraction(progress.fractionCompleted());
    m_appState.setGrammarModelDownloadStatusText(QStringLiteral("Downloading grammar model... ")
                                                 + progressSuffix(progress));
}

// --- Practice dictation ---------------------------------------------------------

namespace {

// Says once per value why a configured model mirror is not used: the address
// is read for every model status check, and the downloads quietly going to
// the original host would otherwise look like the mirror setting was lost.
void noteIgnoredModelMirror(const QString &mirror, bool plainHttpToAnotherHost)
{
    // Shared by all callers for as long as the process runs, hence the lock. A mirror address is
    // logged once; a different one is logged again. The lock is released before logging, so a slow
    // log does not hold up other callers.
    static QMutex mutex;
    static QSet<QString> noted;
    {
        QMutexLocker lock(&mutex);
        if (noted.contains(mirror)) {
            return;
        }
        noted.insert(mirror);
    }
    const QString why = plainHttpToAnotherHost
        ? QStringLiteral("plain http:// is accepted only for loopback addresses; use https://")
        : QStringLiteral("it is not an https:// address without query or fragment");
    QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("model_mirror_ignored"),
                               QStringLiteral("QUILLANE_MODEL_MIRROR_URL %1 is ignored: %2. Models are fetched from "
                                              "their original addresses.")
                                   .arg(mirror, why));
}

} // namespace

QString OnboardingCoordinator::mirroredModelAddress(const QString &address)
{
    // Swaps the model hub at the front of an address for the configured mirror. Without a mirror,
    // with an address from elsewhere or with a mirror that is refused, the address comes back
    // exactly as given, untrimmed.
    const std::optional<QString> configured = DeploymentSettings::value(QStringLiteral("QUILLANE_MODEL_MIRROR_URL"));
    // The closing slash makes the whole host count, so a longer host name that merely begins the
    // same way is not taken for the hub.
    const QString hub = QString::fromLatin1(ModelHub::host) + QLatin1Char('/');
    const QString trimmed = address.trimmed();
    if (!configured || !trimmed.startsWith(hub, Qt::CaseInsensitive)) {
        return address;
    }
    QString mirror = configured->trimmed();
    // Strict mode makes a malformed address invalid instead of having QUrl repair it.
    const QUrl mirrorURL(mirror, QUrl::StrictMode);
    const QString scheme = mirrorURL.scheme().toLower();
    const QString host = mirrorURL.host().toLower();
    // Just these three spellings count as loopback. QUrl returns the IPv6 one without its
    // brackets.
    const bool loopback =
        host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost") || host == QStringLiteral("::1");
    // Accepts https for any host and http for loopback only. A query or fragment is refused
    // because the model path is appended to the end of the text and would become part of it.
    if (!mirrorURL.isValid() || host.isEmpty() || mirrorURL.hasQuery() || mirrorURL.hasFragment()
        || !(scheme == QStringLiteral("https") || (scheme == QStringLiteral("http") && loopback))) {
        // A user name and password in the address stay out of the log.
        noteIgnoredModelMirror(mirrorURL.isValid() ? mirrorURL.toString(QUrl::RemoveUserInfo)
                                                   : QStringLiteral("(not an address)"),
                               scheme == QStringLiteral("http") && !host.isEmpty() && !loopback);
        return address;
    }
    if (!mirror.endsWith(QLatin1Char('/'))) {
        mirror += QLatin1Char('/');
    }
    // Everything after the hub is kept: for the hub followed by "a/b.bin", the result is the
    // mirror, one slash and "a/b.bin". Cutting by length is right even if the letter case differs,
    // as the match above ignores case.
    return mirror + trimmed.mid(hub.size());
}

void OnboardingCoordinator::toggleOnboardingTestRecording()
{
    // After setup is complete, the test can be repeated only while its window is open.
    if (m_appState.onboarding().isCompleted && !m_onboardingWindowOpen) {
        return;
    }
    const DictationState::Case current = m_appState.state().kind();
    QPointer<DictationCoordinator> coordinator(&m_coordinator);
    if (current == DictationState::Case::recording) {
        // The pointer is a parameter and not a capture. The lambda object is gone after this
        // statement, and captures would go with it, while parameters are copied into the coroutine
        // and stay valid across its waits.
        QCoro::Task<void> detached = [](QPointer<DictationCoordinator> core) -> QCoro::Task<void> {
            if (core) {
                co_await core->toggle();
            }
        }(coordinator);
        Q_UNUSED(detached);
        return;
    }
    // A press while the last recording is still being transcribed neither stops it nor starts
    // another.
    if (current == DictationState::Case::processing) {
        return;
    }
    // Devices come and go without telling: a microphone plugged in since the
    // last look must count for this press, not only for the next one.
    if (!m_appState.permissions().microphoneAuthorized) {
        m_appState.setPermissions(m_permissionService.currentPermissions());
    }
    // A missing callback counts as a refusal. The reason shown is whatever application error
    // stands after the check, with a general text if there is none.
    if (!m_callbacks.canStartRecording || !m_callbacks.canStartRecording(true)) {
        const QString message =
            m_appState.lastError().value_or(QStringLiteral("Resolve setup issues before test recording."));
        changeOnboarding([&message](OnboardingState &onboarding) {
            onboarding.failedStep = OnboardingStep::testRecording;
            onboarding.errorMessage = message;
        });
        m_appState.syncOnboardingStatuses();
        return;
    }
    // The flag goes up before toggle() is called, because the dictation handlers ignore events
    // while it is down and the coroutine starts running at once.
    changeOnboarding([](OnboardingState &onboarding) {
        onboarding.failedStep.reset();
        onboarding.errorMessage.reset();
        onboarding.statusMessage = QStringLiteral("Recording test audio...");
        onboarding.isTestRecordingInProgress = true;
    });
    m_appState.syncOnboardingStatuses();
    std::optional<TargetApplication> target =
        m_callbacks.preferredInsertionTarget ? m_callbacks.preferredInsertionTarget() : std::nullopt;
    QCoro::Task<void> detached = [](QPointer<DictationCoordinator> core,
                                    std::optional<TargetApplication> target) -> QCoro::Task<void> {
        if (!core) {
            co_return;
        }
        // Has to come before toggle(), so that the recording starts with this target and is marked
        // as an onboarding test.
        core->setInsertionContext(std::move(target), std::nullopt, DictationTriggerSource::onboardingTest, {});
        co_await core->toggle();
    }(coordinator, std::move(target));
    Q_UNUSED(detached);
}

void OnboardingCoordinator::handleOnboardingWindowShown()
{
    // The two flags differ in life: the first stays set once the window has been shown and rules
    // out the migration in syncOnboardingState(), while the second follows the window and allows a
    // finished test to be repeated.
    m_onboardingWindowShown = true;
    m_onboardingWindowOpen = true;
}

void OnboardingCoordinator::handleOnboardingWindowClosed()
{
    m_onboardingWindowOpen = false;
    // Without a test in progress there is nothing to end, and a normal dictation is not cancelled
    // by closing this window.
    if (!m_appState.onboarding().isTestRecordingInProgress) {
        return;
    }
    // Ended before the core hears of it, so the return to idle that follows
    // reports no failure: the user left, nothing went wrong.
    changeOnboarding([](OnboardingState &onboarding) {
        onboarding.isTestRecordingInProgress = false;
        onboarding.statusMessage.reset();
    });
    m_appState.syncOnboardingStatuses();
    QCoro::Task<void> detached = [](QPointer<DictationCoordinator> core) -> QCoro::Task<void> {
        if (core) {
            co_await core->cancel();
        }
    }(QPointer<DictationCoordinator>(&m_coordinator));
    Q_UNUSED(detached);
}

void OnboardingCoordinator::handleDictationStateChanged(const DictationState &state)
{
    // State changes of ordinary dictations come through here too and must not alter the setup.
    if (!m_appState.onboarding().isTestRecordingInProgress) {
        return;
    }
    if (state.kind() == DictationState::Case::processing) {
        // Stopped: the words are on their way, which takes a moment.
        changeOnboarding([](OnboardingState &onboarding) {
            onboarding.statusMessage = QStringLiteral("Transcribing test audio...");
        });
        return;
    }
    if (state.kind() != DictationState::Case::idle) {
        return;
    }
    // Reaching idle with the flag still set means that neither a transcript nor an error has ended
    // the test. Both of those handlers clear the flag, so when they come first, the idle that
    // follows stops at the first check and their result stays.
    changeOnboarding([](OnboardingState &onboarding) {
        onboarding.isTestRecordingInProgress = false;
        onboarding.failedStep = OnboardingStep::testRecording;
        onboarding.errorMessage = QStringLiteral("Test recording did not complete. Try again.");
    });
    m_appState.syncOnboardingStatuses();
}

void OnboardingCoordinator::handleTranscriptInserted()
{
    if (!m_appState.onboarding().isTestRecordingInProgress) {
        return;
    }
    changeOnboarding([](OnboardingState &onboarding) {
        onboarding.isTestRecordingInProgress = false;
        onboarding.hasCompletedTestRecording = true;
        onboarding.hasCompletedGuidedPractice = true;
        onboarding.skippedGuidedPractice = false;
        onboarding.lastCompletedStep = OnboardingStep::testRecording;
        onboarding.failedStep.reset();
        onboarding.errorMessage.reset();
        onboarding.statusMessage = QStringLiteral("Guided practice successful.");
    });
    // Asked after the first change has been applied, because the check reads AppState and would
    // otherwise miss the test just completed. Unlike syncOnboardingState(), the answer is stored
    // either way, so isCompleted can also become false here.
    const bool complete = m_appState.isOnboardingFullyComplete();
    changeOnboarding([complete](OnboardingState &onboarding) {
        onboarding.isCompleted = complete;
        if (complete) {
            onboarding.shouldAutoPresentWindow = false;
        }
    });
    m_appState.syncOnboardingStatuses();
    persistOnboardingProgress();
}

void OnboardingCoordinator::handleDictationError(const QString &message)
{
    if (!m_appState.onboarding().isTestRecordingInProgress) {
        return;
    }
    // Clearing the flag together with setting the message keeps the return to idle from replacing
    // this specific error with the general "did not complete" text.
    changeOnboarding([&message](OnboardingState &onboarding) {
        onboarding.isTestRecordingInProgress = false;
        onboarding.failedStep = OnboardingStep::testRecording;
        onboarding.errorMessage = message;
    });
    m_appState.syncOnboardingStatuses();
}

} // namespace quillane
