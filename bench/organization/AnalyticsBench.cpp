// A year of history: 100,000 dictations and 20,000 grammar outcomes.
// Goals: a dashboard snapshot under 50 ms, one record under 5 ms.

#include "platform/foundation/UserDefaults.h"
#include "services/organization/GrammarAnalyticsService.h"
#include "services/organization/LocalAuditLogService.h"
#include "services/organization/UsageAnalyticsService.h"

#include <QFile>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <random>

using namespace quillane;

namespace {

// Times the usage, grammar and audit services on lists that are built once, cached in
// function-local statics and shared by the benchmarks of a run. The usage and grammar lists come
// from fixed seeds. Setup encodes a list as compact JSON and puts it in a UserDefaults under the
// service's storage key before the service or the timed loop needs it. Benchmarks that only query
// share one store per service, while those that record or load build their own. Both analytics
// services get their calendar and clock passed in, starting at kNow, so the machine's date and
// zone play no part.
constexpr int kUsageEvents = 100'000;
constexpr int kGrammarEvents = 20'000;
// A fixed Wednesday afternoon, 13:37 UTC. The seeded events are placed relative to it and the
// services' clocks return it, so the data keeps the same age however late the benchmark is run.
const Date kNow = dateFromDateTime(QDateTime(QDate(2025, 3, 12), QTime(14, 37), QTimeZone("Europe/Berlin")));
// 365 days as 31,536,000 seconds. It is a double, so dividing it by an integer event count keeps
// the fraction.
constexpr double kYear = 365.0 * 86400.0;

// Uses the same zone as kNow. Zone, first weekday and locale are all given here, so day and week
// boundaries don't follow the machine's settings.
AnalyticsCalendar calendar()
{
    return AnalyticsCalendar(QTimeZone("Europe/Berlin"), Qt::Monday, QLocale(QStringLiteral("en_US")));
}

const std::vector<UsageEvent> &yearOfUsage()
{
    // The lambda runs once, on the first call. Later calls return the same vector, so the
    // reference stays valid and callers must treat the list as shared.
    static const std::vector<UsageEvent> events = [] {
        std::mt19937 random(7);
        std::vector<UsageEvent> result;
        result.reserve(kUsageEvents);
        for (int i = 0; i < kUsageEvents; ++i) {
            // Spreads the events evenly in ascending time, with an hour left free at both ends of
            // the year. The step is (31,536,000 - 7,200) / 100,000 = 315.288 s, so event 0 lies
            // one hour after the start of the year and the last one 3,915.288 s before kNow. The
            // product is computed in double, so it can't overflow an int.
            const Date t = kNow - kYear + 3600 + (kYear - 7200) * i / kUsageEvents;
            const int app = static_cast<int>(random() % 24);
            const int slot = static_cast<int>(random() % 12);
            // Draws 0 to 9 are stored as the slot; 10 and 11 become nullopt, so about one event in
            // six has none. The last two values range from 5 to 204 and from 0 to just under 10.
            result.emplace_back(t, slot <= 9 ? std::optional<qint64>(slot) : std::nullopt,
                                QStringLiteral("org.example.app%1").arg(app), QStringLiteral("Application %1").arg(app),
                                static_cast<qint64>(5 + random() % 200), (random() % 6000) / 600.0);
        }
        return result;
    }();
    return events;
}

const std::vector<GrammarUsageEvent> &yearOfGrammar()
{
    static const std::vector<GrammarUsageEvent> events = [] {
        std::mt19937 random(11);
        const QStringList languages{"en", "de", "fr", "es", "it", "", "nl"};
        std::vector<GrammarUsageEvent> result;
        for (int i = 0; i < kGrammarEvents; ++i) {
            // Same spacing rule as in yearOfUsage(), but with a fifth of the events: one every
            // 1,576.44 s.
            const Date t = kNow - kYear + 3600 + (kYear - 7200) * i / kGrammarEvents;
            const int app = static_cast<int>(random() % 12);
            // Draws 0 to 3 are cast straight to the action, so renumbering the enum changes the
            // mix of the data.
            result.emplace_back(t, static_cast<GrammarSuggestionAction>(random() % 4),
                                languages[static_cast<qsizetype>(random() % languages.size())],
                                QStringLiteral("org.example.app%1").arg(app), QStringLiteral("Application %1").arg(app),
                                static_cast<qint64>(5 + random() % 60));
        }
        return result;
    }();
    return events;
}

// Works for any event type with a toJson() method. The result is what the benchmarks put under a
// service's storage key, so it has to stay in the format that the service reads.
template <typename Event>
QByteArray encoded(const std::vector<Event> &events)
{
    return json::compact(json::encodeArray(events, [](const Event &event) { return event.toJson(); }));
}

const std::vector<AuditEvent> &fullAuditLog()
{
    static const std::vector<AuditEvent> events = [] {
        std::vector<AuditEvent> result;
        // The 2000 entries equal the number that BM_AuditRecordFullLog passes to its service. They
        // lie one second apart, from kNow to kNow + 1999, and their ids are new in each run.
        for (int i = 0; i < 2000; ++i) {
            result.emplace_back(makeUuid(), AuditEventAction::updated, QStringLiteral("local-user"), std::nullopt,
                                QStringLiteral("AppSettings"), QStringLiteral("local"),
                                QMap<QString, QString>{{QStringLiteral("source"), QStringLiteral("local")},
                                                       {QStringLiteral("changed"), QString::number(i % 7)}},
                                kNow + i);
        }
        return result;
    }();
    return events;
}

std::shared_ptr<UserDefaults> seededMemory()
{
    // Each call makes a separate store, so a benchmark that records into one leaves the others as
    // they were. Only the cached event lists are shared.
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    defaults->setData(UsageAnalyticsService::kStorageKey, encoded(yearOfUsage()));
    defaults->setData(GrammarAnalyticsService::kStorageKey, encoded(yearOfGrammar()));
    return defaults;
}

UsageAnalyticsService &usageStore()
{
    // Built on first use and then shared by the snapshot and trend benchmarks, which only query
    // it. The clock stands still at kNow, so no event grows older between iterations.
    static UsageAnalyticsService store(seededMemory(), UsageAnalyticsService::kStorageKey, 12, calendar(),
                                       [] { return kNow; });
    return store;
}

GrammarAnalyticsService &grammarStore()
{
    static GrammarAnalyticsService store(seededMemory(), GrammarAnalyticsService::kStorageKey, 12, calendar(),
                                         [] { return kNow; });
    return store;
}

// Arg 0: the in-memory store (the service's own cost); arg 1: the real file
// store in `dir`.
std::shared_ptr<UserDefaults> storeForArgument(const benchmark::State &state, const QTemporaryDir &dir)
{
    if (state.range(0) == 0) {
        return std::make_shared<InMemoryUserDefaults>();
    }
    // The store gets only the path, so the caller has to keep `dir` alive for as long as it uses
    // the store.
    return std::make_shared<FileUserDefaults>(dir.path());
}

// A year of usage and grammar events and a full audit log, as the application stores them.
void storeYearOfAnalytics(UserDefaults &defaults)
{
    defaults.setData(UsageAnalyticsService::kStorageKey, encoded(yearOfUsage()));
    defaults.setData(GrammarAnalyticsService::kStorageKey, encoded(yearOfGrammar()));
    defaults.setData(LocalAuditLogService::kStorageKey, encoded(fullAuditLog()));
}

void BM_UsageSnapshot(benchmark::State &state)
{
    // Fetched before the loop, so seeding and loading stay out of the measured time.
    auto &store = usageStore();
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.dashboardSnapshot(kNow));
    }
    // Shows how many events the snapshot covered; fewer than the 100,000 seeded would mean that
    // loading had dropped some.
    state.counters["events"] = static_cast<double>(store.eventCount());
}
BENCHMARK(BM_UsageSnapshot)->Unit(benchmark::kMillisecond);

// One body for both services, which need only offer trend(period, now). The benchmark argument is
// cast to the period and the label shows its raw name, so the argument range must match the enum's
// values.
template <typename Store>
void measureTrend(benchmark::State &state, Store &store)
{
    const auto period = static_cast<UsageTrendPeriod>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.trend(period, kNow));
    }
    state.SetLabel(toRaw(period).toStdString());
}

void BM_UsageTrend(benchmark::State &state)
{
    measureTrend(state, usageStore());
}
// DenseRange includes both ends, so this gives four runs, for the periods 0, 1, 2 and 3.
BENCHMARK(BM_UsageTrend)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_GrammarSnapshot(benchmark::State &state)
{
    auto &store = grammarStore();
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.dashboardSnapshot(kNow));
    }
}
BENCHMARK(BM_GrammarSnapshot)->Unit(benchmark::kMillisecond);

void BM_GrammarTrend(benchmark::State &state)
{
    measureTrend(state, grammarStore());
}
BENCHMARK(BM_GrammarTrend)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Start-up: reading and decoding a year of dictations.
void BM_UsageLoad(benchmark::State &state)
{
    auto defaults = seededMemory();
    for (auto _ : state) {
        // Built anew in each iteration from the same stored bytes. It goes out of scope at the end
        // of the loop body, so its destruction is timed as well.
        UsageAnalyticsService store(defaults, UsageAnalyticsService::kStorageKey, 12, calendar(), [] { return kNow; });
        benchmark::DoNotOptimize(store.eventCount());
    }
}
BENCHMARK(BM_UsageLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// Start-up and the first dictation after it (in-memory store).
void BM_UsageLoadAndFirstRecord(benchmark::State &state)
{
    auto defaults = seededMemory();
    for (auto _ : state) {
        UsageAnalyticsService store(defaults, UsageAnalyticsService::kStorageKey, 12, calendar(), [] { return kNow; });
        store.record(UsageEvent(kNow, 1, std::nullopt, QStringLiteral("Application 1"), 12, 0.2));
        // The record above may change the stored list, so the original year is put back before the
        // next iteration loads it. Encoding 100,000 events is slow, hence the pause in timing.
        state.PauseTiming();
        defaults->setData(UsageAnalyticsService::kStorageKey, encoded(yearOfUsage()));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UsageLoadAndFirstRecord)->Unit(benchmark::kMillisecond)->Iterations(5);

// What every record would cost if it encoded the whole list again.
void BM_UsageEncodeWholeList(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoded(yearOfUsage()));
    }
}
BENCHMARK(BM_UsageEncodeWholeList)->Unit(benchmark::kMillisecond);

// One dictation's usage event as the application records it, on a year of
// dictations and, beside it, on none. With the year, the store is in steady
// state: each new dictation expires about one from a year ago. Without it,
// the store keeps no month back, so each new dictation expires the one
// before and the store holds one event. Args:
// the store (0 in memory, the service's own cost; 1 the real file store) and
// whether the year is stored. "bytes_written": the size of the value each
// record writes.
void BM_UsageRecord(benchmark::State &state)
{
    // Declared first and so destroyed last: the directory is removed only after the service and
    // the store that use it are gone.
    QTemporaryDir dir;
    const std::shared_ptr<UserDefaults> defaults = storeForArgument(state, dir);
    const bool year = state.range(1) != 0;
    if (year) {
        defaults->setData(UsageAnalyticsService::kStorageKey, encoded(yearOfUsage()));
    }
    // With the year stored, the clock moves 31,536,000 / 100,000 = 315.36 s per record, nearly the
    // 315.288 s between seeded events. That is what keeps the number of events level. Otherwise it
    // moves one second.
    const double step = year ? kYear / kUsageEvents : 1.0;
    Date now = kNow;
    // The clock lambda holds a reference to `now`, which is declared earlier and therefore
    // outlives the service.
    UsageAnalyticsService store(defaults, UsageAnalyticsService::kStorageKey, year ? 12 : 0, calendar(),
                                [&now] { return now; });
    // The first write after start-up is part of steady state too; measure from the second.
    store.record(UsageEvent(now, 1, QStringLiteral("org.example.app1"), QStringLiteral("Application 1"), 12, 0.2));
    for (auto _ : state) {
        // The clock moves before the record, so the service's present and the new event's time are
        // equal.
        now += step;
        store.record(UsageEvent(now, 1, QStringLiteral("org.example.app1"), QStringLiteral("Application 1"), 12, 0.2));
    }
    state.SetLabel(std::string(state.range(0) == 0 ? "in-memory store" : "file store")
                   + (year ? ", year stored" : ", nothing stored"));
    state.counters["events"] = static_cast<double>(store.eventCount());
    // Read back once after the loop, so it is the size of the final value and not a sum. The
    // dereference needs a value under the key; in the runs without a year only record() can have
    // put one there.
    state.counters["bytes_written"] = static_cast<double>(defaults->data(UsageAnalyticsService::kStorageKey)->size());
}
BENCHMARK(BM_UsageRecord)
    ->ArgNames({"file_store", "year"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

// The same with the other two analytics lists stored beside it, as in the application.
void BM_UsageRecordBesideOtherLists(benchmark::State &state)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<FileUserDefaults>(dir.path());
    defaults->setData(UsageAnalyticsService::kStorageKey, encoded(yearOfUsage()));
    defaults->setData(GrammarAnalyticsService::kStorageKey, encoded(yearOfGrammar()));
    Date now = kNow;
    UsageAnalyticsService store(defaults, UsageAnalyticsService::kStorageKey, 12, calendar(), [&now] { return now; });
    // Written straight to the store after the usage service has been built, and still before the
    // timed loop.
    defaults->setData(LocalAuditLogService::kStorageKey, encoded(fullAuditLog()));
    store.record(UsageEvent(now, 1, std::nullopt, QStringLiteral("Application 1"), 12, 0.2));
    for (auto _ : state) {
        now += kYear / kUsageEvents;
        store.record(UsageEvent(now, 1, std::nullopt, QStringLiteral("Application 1"), 12, 0.2));
    }
}
BENCHMARK(BM_UsageRecordBesideOtherLists)->Unit(benchmark::kMillisecond);

// What a year of analytics stored beside the settings costs a settings read or write.
void BM_SmallReadBesideAnalytics(benchmark::State &state)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<FileUserDefaults>(dir.path());
    defaults->setData(QStringLiteral("quillane.settings.v1"), QByteArrayLiteral("{\"language\":\"en\"}"));
    // Argument 1 adds the three large lists under their own keys; argument 0 leaves the settings
    // as the only value.
    if (state.range(0) == 1) {
        storeYearOfAnalytics(*defaults);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(defaults->data(QStringLiteral("quillane.settings.v1")));
    }
    state.SetLabel(state.range(0) == 1 ? "with a year of analytics" : "settings alone");
}
BENCHMARK(BM_SmallReadBesideAnalytics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SmallWriteBesideAnalytics(benchmark::State &state)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<FileUserDefaults>(dir.path());
    if (state.range(0) == 1) {
        storeYearOfAnalytics(*defaults);
    }
    int n = 0;
    for (auto _ : state) {
        // The counter makes each value differ from the one before, so no write repeats what is
        // already stored.
        defaults->setData(QStringLiteral("quillane.settings.v1"), QByteArray::number(++n));
    }
    state.SetLabel(state.range(0) == 1 ? "with a year of analytics" : "settings alone");
}
BENCHMARK(BM_SmallWriteBesideAnalytics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AuditRecordFullLog(benchmark::State &state)
{
    QTemporaryDir dir;
    const std::shared_ptr<UserDefaults> defaults = storeForArgument(state, dir);
    defaults->setData(LocalAuditLogService::kStorageKey, encoded(fullAuditLog()));
    // The limit of 2000 equals the number of seeded entries, so the log is already full at the
    // first timed record.
    LocalAuditLogService audit(defaults, LocalAuditLogService::kStorageKey, 2000);
    int n = 0;
    for (auto _ : state) {
        audit.record(AuditEvent(makeUuid(), AuditEventAction::updated, QStringLiteral("local-user"), std::nullopt,
                                QStringLiteral("AppSettings"), QStringLiteral("local"),
                                {{QStringLiteral("changed"), QString::number(++n)}}, kNow + 3000 + n));
    }
    state.SetLabel(state.range(0) == 0 ? "in-memory store" : "file store");
}
BENCHMARK(BM_AuditRecordFullLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
