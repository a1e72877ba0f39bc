// The quillane executable. Before anything else it decides what this process
// does: print the diagnostics report and exit, give way to an instance that
// is already running, or become the running instance.

#include "app/AppController.h"
#include "core/sync/ProfileSyncMergeService.h"
#include "services/auth/DesktopAccountSessionStore.h"
#include "services/sync/CloudSyncSessionStore.h"
#include "platform/desktop/DesktopAccess.h"
#include "platform/desktop/ResumeWatcher.h"
#include "platform/foundation/QuitSignals.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/x11/ScreenLockMonitor.h"
#include "services/audio/QtAudioCaptureService.h"
#include "services/engines/EngineLeftovers.h"
#include "services/engines/EnvironmentBootstrapService.h"
#include "services/insertion/TextInsertionService.h"
#include "services/observability/QuillaneObservability.h"
#include "services/storage/OnboardingStore.h"
#include "services/storage/SettingsStore.h"
#include "services/system/LaunchAtLoginService.h"
#include "services/system/SingleInstanceLock.h"
#include "services/updates/AppUpdateService.h"
#include "ui/onboarding/WindowPresenter.h"
#include "ui/dashboard/ApplicationChooserDialog.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/scenes/QuillaneScenes.h"
#include "ui/settings/SettingsView.h"
#include "ui/overlay/RecordingOverlayPresenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLANE_LEAK_CHECK
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLANE_LEAK_CHECK
#endif
#endif
#ifdef QUILLANE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <unistd.h>

using namespace quillane;

namespace {

bool hasDiagnosticsArgument(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--diagnostics") == 0) {
            return true;
        }
    }
    return false;
}

enum class DisplayReach { none, reachable, unreachable };

// Whether the display Qt is about to start on answers. Qt aborts the process
// when it cannot open it, so the X11 display is opened here first, as Qt
// would; a platform the user chose other than X11 (Wayland, offscreen) is
// left to Qt.
DisplayReach probeDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    if (!platform.isEmpty() && !platform.startsWith("xcb")) {
        return DisplayReach::reachable;
    }
    if (platform.isEmpty()) {
        if (display.isEmpty()) {
            return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? DisplayReach::none : DisplayReach::reachable;
        }
        // A Wayland session: Qt may start on Wayland, whatever DISPLAY says.
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qgetenv("XDG_SESSION_TYPE") == "wayland") {
            return DisplayReach::reachable;
        }
    }
    xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    const bool opened = connection && xcb_connection_has_error(connection) == 0;
    if (connection) {
        xcb_disconnect(connection);
    }
    return opened ? DisplayReach::reachable : DisplayReach::unreachable;
}

// Without any display Qt's desktop platforms cannot start at all. Quillane
// then runs without a window system, so it can still say (in the log) that
// it cannot register shortcuts.
void runHeadless()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// An open popup of ours (the tray popover, a drop-down list) holds the
// keyboard: the words typed into the target application would reach it
// instead. So before the overlay gives the keyboard back for typing, every
// popup closes.
class PopupClosingOverlayPresenter final : public RecordingOverlayPresenting {
public:
    explicit PopupClosingOverlayPresenter(std::unique_ptr<RecordingOverlayPresenting> overlay)
        : m_overlay(std::move(overlay))
    {
    }

    void setStopAction(std::function<void()> action) override { m_overlay->setStopAction(std::move(action)); }
    void setGrammarActions(std::function<void()> onApply, std::function<void()> onSkip,
                           std::function<void(bool)> onSetAutoApply) override
    {
        m_overlay->setGrammarActions(std::move(onApply), std::move(onSkip), std::move(onSetAutoApply));
    }
    void setUnknownWordActions(std::function<void()> onAddMapping, std::function<void()> onSkip,
                               std::function<void()> onNeverAsk,
                               std::function<void(QString)> onReplacementTextChanged) override
    {
        m_overlay->setUnknownWordActions(std::move(onAddMapping), std::move(onSkip), std::move(onNeverAsk),
                                         std::move(onReplacementTextChanged));
    }
    void show() override { m_overlay->show(); }
    void hide() override { m_overlay->hide(); }
    void teardown() override { m_overlay->teardown(); }
    void setRecordingActive(bool active) override { m_overlay->setRecordingActive(active); }
    void setGrammarSuggestionActive(bool active) override { m_overlay->setGrammarSuggestionActive(active); }
    void setUnknownWordPromptActive(bool active) override { m_overlay->setUnknownWordPromptActive(active); }
    void setVisible(bool visible) override { m_overlay->setVisible(visible); }
    void prepareForTextInsertion() override
    {
        // Nested popups close from the innermost; one that stays open ends
        // the loop rather than spinning on it.
        QWidget *closed = nullptr;
        for (QWidget *popup = QApplication::activePopupWidget(); popup && popup != closed;
             popup = QApplication::activePopupWidget()) {
            popup->close();
            closed = popup;
        }
        m_overlay->prepareForTextInsertion();
    }

private:
    std::unique_ptr<RecordingOverlayPresenting> m_overlay;
};

std::unique_ptr<AppController> buildController()
{
    AppControllerServices services;
    services.userDefaults = std::make_shared<FileUserDefaults>();
    services.settingsStore = std::make_unique<SettingsStore>(services.userDefaults);
    services.desktopAccountSessionStore =
        std::make_unique<DesktopAccountSessionStore>(std::make_shared<KeychainDesktopAccountSessionPersistence>());
    services.cloudSyncSessionStore = std::make_shared<CloudSyncSessionStore>(services.userDefaults);
    services.onboardingStore = std::make_unique<OnboardingStore>(services.userDefaults);
    services.bootstrapService = std::make_unique<EnvironmentBootstrapService>();
    services.audioCapture = std::make_unique<QtAudioCaptureService>();
    desktop::DesktopAccess desktop = desktop::DesktopAccess::open();
    // One watch on the lock for the overlay and for typing alike.
    const x11::ScreenLockSource screenLock = x11::ScreenLockSource::desktop();
    desktop.screenLocked = screenLock.isLocked;
    services.workspace = desktop.workspace;
    services.textInserter = std::make_unique<insertion::TextInsertionService>(desktop);
    services.launchAtLoginService = std::make_unique<LaunchAtLoginService>();
    services.profileSyncMergeService = std::make_shared<ProfileSyncMergeService>();
    services.recordingOverlayPresenterFactory = [screenLock](AppState &appState) {
        return std::make_unique<PopupClosingOverlayPresenter>(
            std::make_unique<ui::RecordingOverlayPresenter>(appState, ui::OverlayScreenSource::desktop(), screenLock));
    };
    services.windowPresenterFactory = ui::onboarding::windowPresenterFactory();
    return std::make_unique<AppController>(std::move(services));
}

void configureApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Quillane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLANE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillane"));
    // Quillane lives in the tray: closing a window never ends it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void plugInWindowContents(AppController &controller, ui::QuillaneScenes &scenes)
{
    ui::QuillaneScenes *rawScenes = &scenes;
    const auto openWindow = [rawScenes](const QString &identifier) { rawScenes->openWindow(identifier); };
    // The hotbar's "Add App" and "Choose App…" pick from the installed applications.
    ui::dashboard::installApplicationChooser(controller.hotbarManager());
    scenes.windows().setContentFactory(QStringLiteral("dashboard"), [&controller, openWindow] {
        return new ui::dashboard::DashboardView(controller.appState(),
                                                ui::dashboard::DashboardActions::forController(controller, openWindow));
    });
    scenes.windows().setContentFactory(QStringLiteral("settings"), [&controller, openWindow] {
        ui::SettingsViewActions actions;
        actions.openWindow = openWindow;
        OnboardingCoordinator *onboarding = &controller.onboardingCoordinator();
        actions.installWhisperCppFromSettings = [onboarding] { onboarding->installWhisperCppFromSettings(); };
        actions.prepareModel = [onboarding](bool force) { onboarding->prepareModel(force); };
        actions.prepareGrammarModel = [onboarding](bool force) { onboarding->prepareGrammarModel(force); };
        actions.requestMicrophoneAccess = [onboarding] { onboarding->requestMicrophoneAccess(); };
        actions.requestAccessibilityPrompt = [onboarding] { onboarding->requestAccessibilityPrompt(); };
        return new ui::SettingsView(controller, std::move(actions));
    });
}

// The controller stops its engines as it goes: each gets SIGTERM, and
// SIGKILL 250 ms later. The runs that waited on them end once they are
// reaped, on a few more turns of the event loop; without them they would
// stay suspended for good, their recordings' coroutines never freed.
void letStoppedRunsEnd()
{
    constexpr int boundMs = 2000;
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!EnvironmentBootstrapService::hasRunningChildren() || waited.elapsed() >= boundMs) {
            loop.quit();
        }
    });
    check.start(20);
    if (EnvironmentBootstrapService::hasRunningChildren()) {
        loop.exec();
    }
    // What the last reaping set going.
    QCoreApplication::processEvents();
}

// The running program: its event loop, then its orderly end (recordings
// deleted, engines stopped, windows closed, the clipboard handed to the
// desktop's clipboard keeper). Returns the event loop's status.
int runApplication(int &argc, char **argv)
{
    QApplication application(argc, argv);
    configureApplication();
    // A logout, `kill` or Ctrl+C ends Quillane as its Quit does, so the
    // user's recording goes with it. One that comes while the program is
    // still starting is answered once the event loop runs.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &application, [](int signalNumber) {
        QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("quit_signal"),
                                   QStringLiteral("Quillane quits on signal %1.").arg(signalNumber));
        QCoreApplication::quit();
    });
    std::unique_ptr<AppController> controller = buildController();
    auto scenes = std::make_unique<ui::QuillaneScenes>(*controller);
    // Contents first: without a tray the dashboard opens at once, and a
    // window opened before its contents are known stays empty.
    plugInWindowContents(*controller, *scenes);
    scenes->showTrayOrDashboard();
    // A program holding one of our shortcuts may have let it go while the
    // machine slept.
    auto resume = std::make_unique<desktop::ResumeWatcher>();
    QObject::connect(resume.get(), &desktop::ResumeWatcher::resumed, controller.get(),
                     [raw = controller.get()] { raw->retryRefusedShortcuts(); });
    const int status = QApplication::exec();
    resume.reset();
    scenes.reset();
    controller.reset();
    letStoppedRunsEnd();
    return status;
}

// Leaves the process once its own end is done, without running the
// destructors of the libraries' static objects: Qt Multimedia 6.4's
// PulseAudio engine, one of them, disconnects from the sound server without
// the lock its main loop needs, and libpulse now and then aborts the process
// on it. What must still happen at the end registers with at_quick_exit().
[[noreturn]] void leaveProcess(int status)
{
    std::fflush(nullptr);
#ifdef QUILLANE_LEAK_CHECK
    // LeakSanitizer checks at exit(), which quick_exit() passes by.
    __lsan_do_leak_check();
#endif
    std::quick_exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread starts. Quillane runs for weeks with a handful of
    // threads; with one malloc arena the main thread reuses what the start-up
    // decoding of a year of analytics freed on a worker thread, where a
    // worker's own arena keeps those pages resident (about 7 MB of a year).
    ::mallopt(M_ARENA_MAX, 1);
    QuillaneObservability::configure();

    if (hasDiagnosticsArgument(argc, argv)) {
        // The report needs no display: over ssh with a stale DISPLAY, or
        // with none, it is still written.
        if (probeDisplay() != DisplayReach::reachable) {
            runHeadless();
        }
        QApplication application(argc, argv);
        configureApplication();
        std::unique_ptr<AppController> controller = buildController();
        StandardOutput::write(controller->diagnosticsJSON());
        // At once, before the event loop: nothing queued during construction
        // runs, no shortcut is registered and no lock was taken.
        std::fflush(nullptr);
        ::_exit(0);
    }

    switch (SingleInstanceLock::processLock().tryAcquire()) {
    case SingleInstanceLock::Outcome::acquired:
        break;
    case SingleInstanceLock::Outcome::heldByAnotherInstance:
        QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("secondary_instance_exit"),
                                   QStringLiteral("A second Quillane instance attempted to launch."));
        return 0;
    case SingleInstanceLock::Outcome::unavailable:
        // Not a second instance: without the lock nothing stops two copies
        // from typing every dictation twice, so this one does not start.
        std::fprintf(stderr, "Quillane cannot start: its single-instance lock %s is unusable (%s).\n",
                     qPrintable(SingleInstanceLock::processLock().lockFilePath()),
                     qPrintable(SingleInstanceLock::processLock().lastError()));
        return 1;
    }

    // Only now: the recordings, engine files and downloads of a Quillane
    // that is still running are not leftovers.
    removeLeftoverDictationFiles();
    removeLeftoverModelDownloads();
    AppUpdateService::removeLeftoverDownloads();

    switch (probeDisplay()) {
    case DisplayReach::reachable:
        break;
    case DisplayReach::none:
        runHeadless();
        break;
    case DisplayReach::unreachable:
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::fprintf(stderr, "Quillane cannot start: no X11 display is set (DISPLAY is empty).\n");
        } else {
            std::fprintf(stderr, "Quillane cannot start: the display \"%s\" cannot be opened.\n",
                         qgetenv("DISPLAY").constData());
        }
        return 1;
    }
    leaveProcess(runApplication(argc, argv));
}
