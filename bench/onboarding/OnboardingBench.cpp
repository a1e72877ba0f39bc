// The onboarding window over a controller on the real stores of a private
// XDG folder, drawn offscreen: the time from asking for the window to its
// first paint (goal: under 150 ms) and one move between stages (goal: under
// 30 ms, the new stage laid out and painted).

#include "app/AppController.h"
#include "core/sync/ProfileSyncMergeService.h"
#include "platform/desktop/DesktopAccess.h"
#include "services/auth/DesktopAccountSessionStore.h"
#include "services/engines/EnvironmentBootstrapService.h"
#include "services/storage/OnboardingStore.h"
#include "services/storage/SettingsStore.h"
#include "services/system/LaunchAtLoginService.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/WindowPresenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace quillane;
using quillane::ui::onboarding::OnboardingView;
using quillane::ui::onboarding::WindowPresenter;

// Notes when a widget has painted.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// What crosses the process boundary stays still: no shortcuts, no microphone, no typing.
class NoHotkeys final : public HotkeyManaging {
public:
    void registerBindings(const std::vector<HotkeyBinding> &) override {}
    void unregister() override {}
};

class NoAudio final : public AudioCapturing {
public:
    bool isRecording() const override { return false; }
    QCoro::Task<void> startRecording() override { co_return; }
    QCoro::Task<AudioRecording> stopRecording() override { co_return AudioRecording(QUrl(), 0, 0); }
    double currentInputLevel() override { return 0; }
};

class NoTyping final : public TextInserting {
public:
    QCoro::Task<InsertedTranscriptSession> insert(QString text, std::optional<TargetApplication> target) override
    {
        co_return InsertedTranscriptSession(target, text);
    }
    QCoro::Task<void> replaceInsertedText(InsertedTranscriptSession, QString) override { co_return; }
};

class MemoryAccount final : public DesktopAccountSessionPersisting {
public:
    QCoro::Task<std::optional<QByteArray>> load() override { co_return std::nullopt; }
    QCoro::Task<void> save(QByteArray) override { co_return; }
    QCoro::Task<void> clear() override { co_return; }
};

class MemoryCloudSessions final : public CloudSyncSessionStoring {
public:
    std::optional<CloudSyncPersistedSession> load() override { return std::nullopt; }
    bool save(const CloudSyncPersistedSession &) override { return true; }
    void clear() override {}
};

// A controller on the real stores of a private XDG folder.
struct Fixture {
    QTemporaryDir home;
    std::unique_ptr<AppController> controller;

    Fixture()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
        qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath("state")));
        qputenv("QUILLANE_SYNC_TRANSPORT", "noop");
        AppControllerServices services;
        services.userDefaults = std::make_shared<FileUserDefaults>();
        services.settingsStore = std::make_unique<SettingsStore>(services.userDefaults);
        services.desktopAccountSessionStore =
            std::make_unique<DesktopAccountSessionStore>(std::make_shared<MemoryAccount>());
        services.cloudSyncSessionStore = std::make_shared<MemoryCloudSessions>();
        services.profileSyncMergeService = std::make_shared<ProfileSyncMergeService>();
        services.onboardingStore = std::make_unique<OnboardingStore>(services.userDefaults);
        services.hotkeyManager = std::make_unique<NoHotkeys>();
        services.bootstrapService = std::make_unique<EnvironmentBootstrapService>();
        services.audioCapture = std::make_unique<NoAudio>();
        services.textInserter = std::make_unique<NoTyping>();
        services.launchAtLoginService = std::make_unique<LaunchAtLoginService>(QStringLiteral("/usr/bin/true"));
        services.workspace = desktop::DesktopAccess::open().workspace;
        services.deferStartup = true;
        controller = std::make_unique<AppController>(std::move(services));
        QCoreApplication::processEvents();
    }
};

Fixture &fixture()
{
    static Fixture *shared = new Fixture;
    return *shared;
}

void BM_OnboardingWindowOpenedToPainted(benchmark::State &state)
{
    AppController &controller = *fixture().controller;
    for (auto _ : state) {
        WindowPresenter presenter(controller.appState(),
                                  [&controller] { return new OnboardingView(controller, false); });
        QElapsedTimer timer;
        timer.start();
        presenter.presentOnboardingWindowOnRequest();
        PaintWatch watch;
        while (!presenter.onboardingWindow()) {
            QCoreApplication::processEvents();
        }
        QWidget *view = presenter.onboardingWindow()->findChild<OnboardingView *>();
        view->installEventFilter(&watch);
        while (!watch.painted) {
            view->repaint();
            QCoreApplication::processEvents();
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        presenter.dismissOnboardingWindow();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_OnboardingWindowOpenedToPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OnboardingStageSwitch(benchmark::State &state)
{
    AppController &controller = *fixture().controller;
    OnboardingView view(controller, false);
    view.resize(1100, 760);
    view.show();
    QCoreApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        // Forward through all seven screens, then back to the first.
        if (view.screenIndex() == OnboardingView::totalScreens - 1) {
            view.navigateTo(OnboardingView::RailSection::welcome);
        } else {
            view.goToNextScreen();
        }
        view.repaint();
        ++step;
    }
    state.counters["switches"] = step;
}
BENCHMARK(BM_OnboardingStageSwitch)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete &fixture();
    return 0;
}
