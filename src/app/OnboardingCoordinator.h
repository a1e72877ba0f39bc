#pragma once

// Turns the user's onboarding actions into changes of `AppState.onboarding`
// and keeps that state in step with the machine: permissions, the speech
// engine, the model files and the practice dictation. It keeps no state the
// user sees: every outcome is written into the application state, and its
// operations never throw to the views. Main thread only; created once by the
// controller. Asynchronous work checks after every wait that the coordinator
// still exists and stops quietly when it does not.

#include "app/AppState.h"
#include "core/DictationServices.h"
#include "core/ServiceInterfaces.h"
#include "core/SystemServices.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quillane {

class DictationCoordinator;
class OnboardingStore;

// What the controller binds; each holds the controller weakly and answers
// the "gone" value named beside it when the controller no longer exists.
struct OnboardingCoordinatorCallbacks {
    std::function<void()> refreshEnvironmentSnapshot;                               // nothing
    std::function<void(const std::function<void(AppSettings &)> &)> updateSettings; // nothing
    std::function<void()> dismissOnboardingWindow;                                  // nothing
    std::function<bool(bool requireAccessibility)> canStartRecording;               // false
    std::function<std::optional<TargetApplication>()> preferredInsertionTarget;     // none
    std::function<QString(MicrophoneAuthorizationState)> microphonePermissionRecoveryMessage;
    // Shows a failure the way every refusal is shown: a download or check
    // started beside a running dictation must not end its recording state.
    std::function<void(const QString &message)> reportFailure; // nothing
    // A preparation of the speech model begins: it takes over any download
    // of the same model that runs in the background.
    std::function<void()> speechModelPreparationStarted; // nothing
};

struct OnboardingProgressConstants {
    double modelDownloadStartProgress = 0.35;
    double modelDownloadProgressRange = 0.6;
    double cliReadyProgressThreshold = 0.35;
    double cliInstallProgressThreshold = 0.3;
    double installProgressStep = 0.015;
    std::chrono::milliseconds installProgressInterval{650};
};

// What the windows and the recording flow need of onboarding.
class OnboardingCoordinating {
public:
    virtual ~OnboardingCoordinating() = default;
    virtual void requestMicrophoneAccess() = 0;
    virtual void requestAccessibilityPrompt() = 0;
    virtual void prepareModel(bool forceDownload) = 0;
    virtual void prepareGrammarModel(bool forceDownload) = 0;
};

class OnboardingCoordinator final : public QObject, public OnboardingCoordinating {
    Q_OBJECT

public:
    static inline const QString accessibilityHint = QStringLiteral(
        "Open the desktop's accessibility settings and turn on assistive technologies (one switch for every "
        "application).");
    static inline const QString engineMissingAfterInstall =
        QStringLiteral("Speech engine was not found after installation. Please retry setup.");

    OnboardingCoordinator(AppState &appState, bool hadSavedOnboardingProgress, PermissionManaging &permissionService,
                          EnvironmentBootstrapManaging &bootstrapService, ModelManaging &modelManager,
                          ModelManaging &grammarModelManager, OnboardingStore &onboardingStore,
                          DictationCoordinator &coordinator, OnboardingCoordinatorCallbacks callbacks,
                          OnboardingProgressConstants constants = {}, QObject *parent = nullptr);
    ~OnboardingCoordinator() override;

    // State synchronisation: migration of installs that were ready before
    // onboarding existed, completion, the auto-present flag, statuses, saving.
    void syncOnboardingState(bool triggerAutoPresent);
    void persistOnboardingProgress();
    void toggleOnboardingTypingContext(OnboardingTypingContext context);
    void completeOnboardingFromQuickStart();

    // Permissions.
    void requestMicrophoneAccess() override;
    void requestAccessibilityPrompt() override;

    // Engine and models.
    void runOnboardingEnvironmentBootstrap();
    void advanceOnboardingInstallProgress();
    void installWhisperCppFromSettings();
    // A call while the same model is being prepared joins that preparation's
    // download (the model managers share one download per file).
    void prepareModel(bool forceDownload) override;
    void prepareGrammarModel(bool forceDownload) override;
    // Clears the error a failed preparation left once what it could not
    // prepare is there after all: the speech engine, or the speech or
    // grammar model that a failed download left missing (placed by hand, or
    // by another download). Any later error stays.
    void clearPreparationErrorNowResolved();

    // Practice dictation and the controller's dictation hooks.
    void toggleOnboardingTestRecording();
    void handleDictationStateChanged(const DictationState &state);
    void handleTranscriptInserted();
    void handleDictationError(const QString &message);

    // The onboarding window's presenter reports here. Once the window has been
    // on screen in this run, onboarding is finished there (practice or skip):
    // the migration no longer completes it behind the window. While the
    // window is open its practice runs, also once onboarding counts as
    // complete (a refresh may complete it while the window is being shown).
    // Closing the window, by the user or by a dismissal, ends a running
    // practice: its recording or processing is cancelled and nothing is typed.
    void handleOnboardingWindowShown();
    void handleOnboardingWindowClosed();

    // Where a model file is fetched from: a preset address of the model hub
    // moves to the deployment's mirror (QUILLANE_MODEL_MIRROR_URL, https, or
    // http on a loopback address), keeping its path; any other address, and
    // every address without a usable mirror, stays as it is. The settings keep
    // the hub address, by which they recognise the preset.
    static QString mirroredModelAddress(const QString &address);

    // "Downloading model... 42%" style suffixes: the rounded percentage, or
    // the received size in decimal units when the total is unknown.
    static QString progressSuffix(const ModelDownloadProgress &progress);
    // The sizes alone ("1.2 MB of 466 MB"), for a line shown beside a bar
    // that already gives its own percentage.
    static QString sizeSuffix(const ModelDownloadProgress &progress);

    const OnboardingProgressConstants &constants() const { return m_constants; }

private:
    QCoro::Task<void> runMicrophoneRequest();
    QCoro::Task<void> runBootstrap();
    QCoro::Task<void> runInstallFromSettings();
    QCoro::Task<void> runPrepareModel(bool forceDownload);
    QCoro::Task<void> runPrepareGrammarModel(bool forceDownload);
    void applyBootstrapDownloadProgress(const ModelDownloadProgress &progress);
    void applySpeechModelProgress(const ModelDownloadProgress &progress);
    void applyGrammarModelProgress(const ModelDownloadProgress &progress);
    void finishBootstrapWithError(const QString &message);
    void refresh();
    void reportFailure(const QString &message);
    void modelReadinessChanged();
    // What a failed preparation said, and whether the part's arrival
    // answers it (it failed while the part was missing).
    struct PreparationFailure {
        QString message;
        bool resolvedByArrival = false;
    };
    // The failure is no longer said where it still stands: the error card
    // and status, and the onboarding banner.
    void forgetFailure(std::optional<PreparationFailure> &failure);
    // Clears `message` from the error card and status and from the
    // onboarding banner (with the failed step, when it is `step`), where it
    // is what they say.
    void stopSaying(const QString &message, OnboardingStep step);
    // Hands each report from the downloading thread to the main thread in arrival order.
    ModelManaging::ProgressHandler mainThreadProgress(
        void (OnboardingCoordinator::*apply)(const ModelDownloadProgress &));

    template <typename Change>
    void changeOnboarding(Change change)
    {
        OnboardingState onboarding = m_appState.onboarding();
        change(onboarding);
        m_appState.setOnboarding(onboarding);
    }

    AppState &m_appState;
    const bool m_hadSavedOnboardingProgress;
    PermissionManaging &m_permissionService;
    EnvironmentBootstrapManaging &m_bootstrapService;
    ModelManaging &m_modelManager;
    ModelManaging &m_grammarModelManager;
    OnboardingStore &m_onboardingStore;
    DictationCoordinator &m_coordinator;
    OnboardingCoordinatorCallbacks m_callbacks;
    OnboardingProgressConstants m_constants;
    QTimer m_installTicker;
    // Preparations of each model still running; the flags go down with the last.
    int m_speechPreparations = 0;
    int m_grammarPreparations = 0;
    // The last failed preparation of each part, until it is answered: by
    // the part's arrival, or by the next try (the speech model and engine).
    std::optional<PreparationFailure> m_engineFailure;
    std::optional<PreparationFailure> m_speechModelFailure;
    std::optional<PreparationFailure> m_grammarModelFailure;
    bool m_onboardingWindowShown = false;
    bool m_onboardingWindowOpen = false;
};

} // namespace quillane
