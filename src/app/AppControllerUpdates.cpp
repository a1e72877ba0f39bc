// In-app updates: the controller's update operations forward to one
// AppUpdateOperations over the update service and the application state.
// Nothing here logs or sends telemetry; a failure reaches the user only as
// the update state's lastError.

#include "app/AppController.h"

#include "services/updates/AppUpdateService.h"

namespace quillane {

AppUpdateOperations &AppController::appUpdateOperations()
{
    if (!m_appUpdateOperations) {
        if (!m_appUpdateService) {
            m_appUpdateService = std::make_unique<AppUpdateService>(AppUpdateConfiguration::fromDeployment());
        }
        AppState *state = m_appState.get();
        m_appUpdateOperations = std::make_unique<AppUpdateOperations>(
            *m_appUpdateService,
            AppUpdateOperations::StateAccess{[state] { return state->appUpdateState(); },
                                             [state](const AppUpdateState &next) { state->setAppUpdateState(next); }});
    }
    return *m_appUpdateOperations;
}

void AppController::refreshAppUpdate(bool force)
{
    appUpdateOperations().refreshAppUpdate(force);
}

void AppController::downloadAvailableAppUpdate()
{
    appUpdateOperations().downloadAvailableAppUpdate();
}

void AppController::revealDownloadedAppUpdate()
{
    appUpdateOperations().revealDownloadedAppUpdate();
}

void AppController::openDownloadedAppUpdate()
{
    appUpdateOperations().openDownloadedAppUpdate();
}

QString AppController::currentAppVersionDisplay() const
{
    return AppUpdateOperations::currentAppVersionDisplay();
}

} // namespace quillane
