/*
 * Passes what the tray popover asks for on to the application controller, its recording flow
 * coordinator or its window presenter, while window scenes go through a function given at
 * construction and quitting goes to Qt. It keeps no state between calls, so every answer reflects
 * the controller at that moment. The presenter is fetched anew for each onboarding call and may be
 * null.
 */
#include "ui/menubar/MenuBarPopoverActions.h"

#include "app/AppController.h"
#include "app/WindowPresenting.h"

#include <QCoreApplication>

namespace quillane::ui {

// The controller is held by reference and must outlive this object. The opener is moved in and may
// be empty.
ControllerPopoverActions::ControllerPopoverActions(AppController &controller,
                                                   std::function<void(const QString &)> openWindow)
    : m_controller(controller)
    , m_openWindow(std::move(openWindow))
{
}

void ControllerPopoverActions::refreshEnvironmentSnapshot()
{
    m_controller.refreshEnvironmentSnapshot();
}

void ControllerPopoverActions::refreshSetupState()
{
    m_controller.refreshEnvironmentSnapshot();
    m_controller.retryRefusedShortcuts();
}

bool ControllerPopoverActions::shouldPresentOnboardingFromMenuBar()
{
    return m_controller.shouldPresentOnboardingFromMenuBar();
}

void ControllerPopoverActions::presentOnboardingWindowOnRequest()
{
    // No presenter: a program built without the onboarding window.
    if (WindowPresenting *presenter = m_controller.windowPresenter()) {
        presenter->presentOnboardingWindowOnRequest();
    }
}

void ControllerPopoverActions::presentOnboardingWindowFromMenuBar()
{
    if (WindowPresenting *presenter = m_controller.windowPresenter()) {
        presenter->presentOnboardingWindowFromMenuBar();
    }
}

bool ControllerPopoverActions::offersOnboardingFromMenuBar()
{
    WindowPresenting *presenter = m_controller.windowPresenter();
    // Without a presenter the answer is false, and the null pointer is not followed.
    return presenter && presenter->offersOnboardingFromMenuBar();
}

void ControllerPopoverActions::downloadAvailableAppUpdate()
{
    m_controller.downloadAvailableAppUpdate();
}

void ControllerPopoverActions::openDownloadedAppUpdate()
{
    m_controller.openDownloadedAppUpdate();
}

void ControllerPopoverActions::toggleRecordingFromMenuBar()
{
    m_controller.recordingFlowCoordinator().toggleRecordingFromMenuBar();
}

void ControllerPopoverActions::toggleRecordingWithDefaultTarget()
{
    m_controller.recordingFlowCoordinator().toggleRecordingWithDefaultTarget();
}

void ControllerPopoverActions::cancelProcessing()
{
    m_controller.recordingFlowCoordinator().cancelProcessing();
}

void ControllerPopoverActions::discardKeptRecording()
{
    m_controller.discardKeptRecording();
}

void ControllerPopoverActions::copyUntypedTranscript(qsizetype index)
{
    m_controller.copyUntypedTranscript(index);
}

void ControllerPopoverActions::openWindow(const QString &identifier)
{
    // Calling an empty std::function throws std::bad_function_call, so without an opener the
    // request is dropped.
    if (m_openWindow) {
        m_openWindow(identifier);
    }
}

void ControllerPopoverActions::quit()
{
    // Only asks the event loop to end: the call returns, and the caller's remaining code still
    // runs.
    QCoreApplication::quit();
}

} // namespace quillane::ui
