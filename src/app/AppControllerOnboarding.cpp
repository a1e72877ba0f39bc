// The onboarding coordinator's place among the controller's coordinators and
// the window presenter's answer to the tray.

#include "app/AppController.h"

#include <QCoreApplication>

namespace quillane {

void AppController::setupOnboardingCoordinator()
{
    QPointer<AppController> weak(this);
    OnboardingCoordinatorCallbacks callbacks;
    callbacks.refreshEnvironmentSnapshot = [weak] {
        if (weak) {
            weak->refreshEnvironmentSnapshot();
        }
    };
    callbacks.updateSettings = [weak](const std::function<void(AppSettings &)> &change) {
        if (weak) {
            weak->updateSettings(change);
        }
    };
    callbacks.dismissOnboardingWindow = [weak] {
        if (weak && weak->m_windowPresenter) {
            weak->m_windowPresenter->dismissOnboardingWindow();
        }
    };
    callbacks.canStartRecording = [weak](bool requireAccessibility) {
        return weak && weak->m_recordingFlowCoordinator->canStartRecording(requireAccessibility);
    };
    // The practice dictation is typed into the practice field of the onboarding
    // window, so its target is Quillane itself, brought back to the front when
    // the user went elsewhere while speaking.
    callbacks.preferredInsertionTarget = [weak]() -> std::optional<TargetApplication> {
        if (!weak) {
            return std::nullopt;
        }
        TargetApplication self;
        self.processIdentifier = qint32(QCoreApplication::applicationPid());
        return self;
    };
    callbacks.microphonePermissionRecoveryMessage = [weak](MicrophoneAuthorizationState status) {
        if (!weak) {
            return QStringLiteral("Microphone permission status is unknown.");
        }
        return weak->m_recordingFlowCoordinator->microphonePermissionRecoveryMessage(status);
    };
    callbacks.reportFailure = [weak](const QString &message) {
        if (weak) {
            weak->m_recordingFlowCoordinator->reportRefusal(message);
        }
    };
    callbacks.speechModelPreparationStarted = [weak] {
        if (weak) {
            weak->m_appState->setBackgroundModelDownloadError(std::nullopt);
            weak->endBackgroundDownload(weak->m_warmupGeneration);
        }
    };
    m_onboardingCoordinator = std::make_unique<OnboardingCoordinator>(
        *m_appState, m_hadSavedOnboardingProgress, *m_permissionService, *m_bootstrapService, *m_modelManager,
        *m_grammarModelManager, *m_onboardingStore, *m_coordinator, std::move(callbacks));
}

bool AppController::shouldPresentOnboardingFromMenuBar() const
{
    return m_windowPresenter && m_windowPresenter->shouldPresentOnboardingFromMenuBar();
}

} // namespace quillane
