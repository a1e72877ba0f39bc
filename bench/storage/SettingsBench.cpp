// Loading and saving settings that carry a large personalisation: 1,000
// dictionary terms, 200 snippets and 50 style profiles.

#include "services/storage/SettingsStore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quillane;

namespace {

// Fills the default settings in three loops. The index goes into the names and phrases, so the
// entries of a list differ from one another: i = 7 gives the term "spoken form 7", written
// "WrittenForm7". Building this takes time of its own, so the benchmarks call it before their
// timed loops.
AppSettings largeSettings()
{
    AppSettings s = AppSettings::defaultValue();
    s.deviceIdentifier = QStringLiteral("bench-device");
    for (int i = 0; i < 1000; ++i) {
        PersonalDictionaryTerm term;
        term.spokenForm = QStringLiteral("spoken form %1").arg(i);
        term.writtenForm = QStringLiteral("WrittenForm%1").arg(i);
        s.personalDictionary.push_back(term);
    }
    for (int i = 0; i < 200; ++i) {
        SnippetTemplate snippet;
        snippet.title = QStringLiteral("Snippet %1").arg(i);
        snippet.cuePhrase = QStringLiteral("insert snippet %1").arg(i);
        snippet.content = QStringLiteral("Kind regards,\nA. Person\nLine %1").arg(i);
        s.snippetTemplates.push_back(snippet);
    }
    for (int i = 0; i < 50; ++i) {
        StyleProfile profile;
        profile.name = QStringLiteral("Profile %1").arg(i);
        profile.bundleIdentifier = QStringLiteral("org.example.app%1").arg(i);
        profile.toneHint = QStringLiteral("friendly");
        s.styleProfiles.push_back(profile);
    }
    return s;
}

// Each iteration loads the large settings from `defaults`.
void measureLoad(benchmark::State &state, std::shared_ptr<UserDefaults> defaults)
{
    SettingsStore store(std::move(defaults));
    // Done before the loop, so it is not timed. Both kinds of defaults start empty here, and
    // without this save there would be no large settings to load.
    store.save(largeSettings());
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.load());
    }
}

// Each iteration saves the large settings to `defaults`.
void measureSave(benchmark::State &state, std::shared_ptr<UserDefaults> defaults)
{
    SettingsStore store(std::move(defaults));
    // Built once and saved unchanged each time, so the loop times the save alone and, from the
    // second iteration on, replaces equal content.
    const AppSettings settings = largeSettings();
    for (auto _ : state) {
        store.save(settings);
    }
}

void BM_LoadInMemory(benchmark::State &state)
{
    measureLoad(state, std::make_shared<InMemoryUserDefaults>());
}
BENCHMARK(BM_LoadInMemory)->Unit(benchmark::kMillisecond);

void BM_SaveInMemory(benchmark::State &state)
{
    measureSave(state, std::make_shared<InMemoryUserDefaults>());
}
BENCHMARK(BM_SaveInMemory)->Unit(benchmark::kMillisecond);

void BM_LoadFromSettingsFile(benchmark::State &state)
{
    // Must outlive the call below, as the store works inside this folder; its destructor then
    // deletes the folder with the settings file.
    QTemporaryDir dir;
    measureLoad(state, std::make_shared<FileUserDefaults>(dir.path()));
}
BENCHMARK(BM_LoadFromSettingsFile)->Unit(benchmark::kMillisecond);

void BM_SaveToSettingsFile(benchmark::State &state)
{
    // The library may call this function several times to settle on an iteration count, and each
    // call begins with a new, empty folder.
    QTemporaryDir dir;
    measureSave(state, std::make_shared<FileUserDefaults>(dir.path()));
}
BENCHMARK(BM_SaveToSettingsFile)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// What every settings change pays to count the fields it changed (the audit
// entry and the sync pass use the count): one term added to 1,000.
void BM_ChangedFieldCountOneTermAdded(benchmark::State &state)
{
    const AppSettings before = largeSettings();
    // A copy rather than a second largeSettings(), so the two differ by the appended term alone.
    AppSettings after = before;
    PersonalDictionaryTerm term;
    term.spokenForm = QStringLiteral("one more");
    term.writtenForm = QStringLiteral("OneMore");
    after.personalDictionary.push_back(term);
    for (auto _ : state) {
        benchmark::DoNotOptimize(after.changedFieldCount(before));
    }
}
BENCHMARK(BM_ChangedFieldCountOneTermAdded)->Unit(benchmark::kMillisecond);

} // namespace
