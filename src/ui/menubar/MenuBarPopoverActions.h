#pragma once

// Everything the tray popover can ask of the rest of the application. The
// running program passes ControllerPopoverActions (the controller, its
// recording flow and the window registry); tests pass a recorder.

#include <QString>

#include <functional>

namespace quillane {
class AppController;
}

namespace quillane::ui {

class MenuBarPopoverActions {
public:
    virtual ~MenuBarPopoverActions() = default;

    virtual void refreshEnvironmentSnapshot() = 0;
    // "Refresh setup state": the snapshot, and the shortcuts another program held.
    virtual void refreshSetupState() = 0;
    // True when opening the popover should hand over to the onboarding window.
    virtual bool shouldPresentOnboardingFromMenuBar() = 0;
    // Shows the onboarding window even when onboarding was completed.
    virtual void presentOnboardingWindowOnRequest() = 0;
    // The same, as the popover gives way to onboarding while it opens; the
    // clicks after it open the popover.
    virtual void presentOnboardingWindowFromMenuBar() = 0;
    // Whether the popover offers onboarding as a button.
    virtual bool offersOnboardingFromMenuBar() = 0;
    virtual void downloadAvailableAppUpdate() = 0;
    virtual void openDownloadedAppUpdate() = 0;
    virtual void toggleRecordingFromMenuBar() = 0;
    virtual void toggleRecordingWithDefaultTarget() = 0;
    virtual void cancelProcessing() = 0;
    // Deletes the recording no model could transcribe.
    virtual void discardKeptRecording() = 0;
    // Puts the words not typed at `index` (0 the newest) on the clipboard,
    // and off the panel.
    virtual void copyUntypedTranscript(qsizetype index) = 0;
    // Opens (or shows again) the window scene with this identifier.
    virtual void openWindow(const QString &identifier) = 0;
    virtual void quit() = 0;
};

class ControllerPopoverActions final : public MenuBarPopoverActions {
public:
    // `openWindow` opens a window scene by its identifier.
    ControllerPopoverActions(AppController &controller, std::function<void(const QString &)> openWindow);

    void refreshEnvironmentSnapshot() override;
    void refreshSetupState() override;
    bool shouldPresentOnboardingFromMenuBar() override;
    void presentOnboardingWindowOnRequest() override;
    void presentOnboardingWindowFromMenuBar() override;
    bool offersOnboardingFromMenuBar() override;
    void downloadAvailableAppUpdate() override;
    void openDownloadedAppUpdate() override;
    void toggleRecordingFromMenuBar() override;
    void toggleRecordingWithDefaultTarget() override;
    void cancelProcessing() override;
    void discardKeptRecording() override;
    void copyUntypedTranscript(qsizetype index) override;
    void openWindow(const QString &identifier) override;
    void quit() override;

private:
    AppController &m_controller;
    std::function<void(const QString &)> m_openWindow;
};

} // namespace quillane::ui
