// Opening the settings window with 1,000 dictionary terms, 200 snippets and
// 50 style profiles until it is painted (the first tab, then the Personalize
// tab that lists them), and adding one term through the window, which
// includes the settings path's save to disk.

#include "app/AppController.h"
#include "core/sync/ProfileSyncMergeService.h"
#include "platform/desktop/DesktopAccess.h"
#include "platform/foundation/UserDefaults.h"
#include "services/auth/DesktopAccountSessionStore.h"
#include "services/engines/EnvironmentBootstrapService.h"
#include "services/storage/OnboardingStore.h"
#include "services/storage/SettingsStore.h"
#include "services/system/LaunchAtLoginService.h"
#include "services/system/PermissionService.h"
#include "ui/settings/SettingsRows.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quillane;
using namespace quillane::ui;

namespace {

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
        controller->updateSettings([](AppSettings &settings) {
            for (int index = 0; index < 1000; ++index) {
                PersonalDictionaryTerm term;
                term.spokenForm = QStringLiteral("spoken term %1").arg(index);
                term.writtenForm = QStringLiteral("Written Term %1").arg(index);
                settings.personalDictionary.push_back(term);
            }
            for (int index = 0; index < 200; ++index) {
                SnippetTemplate snippet;
                snippet.title = QStringLiteral("Snippet %1").arg(index);
                snippet.cuePhrase = QStringLiteral("insert snippet %1").arg(index);
                snippet.content = QStringLiteral("Line one of snippet %1\nLine two").arg(index);
                settings.snippetTemplates.push_back(snippet);
            }
            for (int index = 0; index < 50; ++index) {
                StyleProfile profile;
                profile.name = QStringLiteral("Profile %1").arg(index);
                profile.bundleIdentifier = QStringLiteral("org.example.app%1").arg(index);
                settings.styleProfiles.push_back(profile);
            }
        });
        QCoreApplication::processEvents();
    }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

void paint(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.bits());
}

void BM_OpenSettingsWindow(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        SettingsView view(*f.controller);
        view.show();
        QCoreApplication::processEvents();
        paint(view);
    }
}
BENCHMARK(BM_OpenSettingsWindow)->Unit(benchmark::kMillisecond);

void BM_OpenSettingsOnPersonalize(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        SettingsView view(*f.controller);
        view.show();
        view.selectTab(QuillaneSettingsTab::personalize);
        QCoreApplication::processEvents();
        paint(view);
    }
}
BENCHMARK(BM_OpenSettingsOnPersonalize)->Unit(benchmark::kMillisecond);

void BM_AddDictionaryTermWithSave(benchmark::State &state)
{
    Fixture &f = fixture();
    SettingsView view(*f.controller);
    view.show();
    view.selectTab(QuillaneSettingsTab::personalize);
    QCoreApplication::processEvents();
    int index = 0;
    QElapsedTimer clock;
    double addNanoseconds = 0;
    for (auto _ : state) {
        view.newDictionarySpokenField()->setText(QStringLiteral("bench spoken %1").arg(index));
        view.newDictionaryWrittenField()->setText(QStringLiteral("Bench Written %1").arg(index));
        ++index;
        clock.start();
        view.addDictionaryTerm();
        addNanoseconds += double(clock.nsecsElapsed());
        paint(view);
    }
    state.counters["terms"] = double(f.controller->appState().settings().personalDictionary.size());
    // The share of the time spent in the addition and its save, before the paint.
    state.counters["add_ms"] = addNanoseconds / 1e6 / double(index);
}
BENCHMARK(BM_AddDictionaryTermWithSave)->Unit(benchmark::kMillisecond)->Iterations(50);

// One repaint of the open Personalize tab: the part of the figures above that
// drawing costs (each card is drawn through a picture of itself over the
// picture of its shadow it keeps).
void BM_PaintPersonalize(benchmark::State &state)
{
    Fixture &f = fixture();
    SettingsView view(*f.controller);
    view.show();
    view.selectTab(QuillaneSettingsTab::personalize);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        paint(view);
    }
}
BENCHMARK(BM_PaintPersonalize)->Unit(benchmark::kMillisecond);

// The same addition through the controller alone, with no window open: the
// part of the figure above that the settings path itself costs.
void BM_AddDictionaryTermWithoutWindow(benchmark::State &state)
{
    Fixture &f = fixture();
    int index = 0;
    for (auto _ : state) {
        PersonalDictionaryTerm term;
        term.spokenForm = QStringLiteral("plain spoken %1").arg(index++);
        term.writtenForm = QStringLiteral("Plain Written");
        f.controller->updateSettings([term](AppSettings &settings) { settings.personalDictionary.push_back(term); });
    }
}
BENCHMARK(BM_AddDictionaryTermWithoutWindow)->Unit(benchmark::kMillisecond)->Iterations(50);

// What every settings change asks of the system afterwards: permissions,
// model files, the whisper program and the onboarding state.
void BM_RefreshEnvironmentSnapshot(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        f.controller->refreshEnvironmentSnapshot();
    }
}
BENCHMARK(BM_RefreshEnvironmentSnapshot)->Unit(benchmark::kMillisecond);

// Its share that asks the desktop (sound server, accessibility bus, X server).
void BM_CurrentPermissions(benchmark::State &state)
{
    PermissionService permissions;
    for (auto _ : state) {
        benchmark::DoNotOptimize(permissions.currentPermissions());
    }
}
BENCHMARK(BM_CurrentPermissions)->Unit(benchmark::kMillisecond);

// Writing a settings file with the lists above (beside the controller's, so
// its own stays as it is).
void BM_SaveSettings(benchmark::State &state)
{
    Fixture &f = fixture();
    SettingsStore store(std::make_shared<FileUserDefaults>(f.home.filePath(QStringLiteral("save-bench"))));
    AppSettings settings = f.controller->appState().settings();
    int index = 0;
    for (auto _ : state) {
        settings.personalDictionary.back().writtenForm = QStringLiteral("Changed %1").arg(index++);
        store.save(settings);
        // As on the settings path, where the snapshot reads the file back.
        state.PauseTiming();
        store.load();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture().controller.reset();
    return 0;
}
