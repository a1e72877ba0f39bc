// Opening the settings window with 1,000 dictionary terms, 200 snippets and
// 50 style profiles until it is painted (the first tab, then the Personalize
// tab that lists them), and adding one term through the window, which
// includes the settings path's save to disk.

#include "OfflineController.h"

#include "app/AppController.h"
#include "platform/foundation/UserDefaults.h"
#include "services/storage/SettingsStore.h"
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

struct Fixture : bench::OfflineController {
    Fixture()
    {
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
