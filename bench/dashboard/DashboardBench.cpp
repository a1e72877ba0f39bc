// Opening the dashboard on a year of usage (and, beside it, on none), switching
// tab and period, and painting the heatmap. The store is loaded once, as at
// start-up; opening measures what the window costs: the snapshot and trend,
// building the view and its first paint.

#include "platform/foundation/UserDefaults.h"
#include "services/organization/UsageAnalyticsService.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/UsageHeatmap.h"
#include "ui/kit/QuillaneTheme.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

using namespace quillane;
using namespace quillane::ui::dashboard;

namespace {

// Both the default seed size and the non-zero argument of BM_OpenToPainted, so the size reported
// there matches what the shared fixture holds.
constexpr int kEvents = 100000;

// Everything reads time from the fixed `now`: the seeding, the snapshot, the trend and the store's
// own clock, so the data has the same age on every run. The store's clock lambda captures `this`,
// so a fixture must stay at its address; the function-local statics below ensure that.
struct Fixture {
    Date now = dateFromDateTime(QDateTime(QDate(2026, 3, 11), QTime(15, 0), QTimeZone::utc()));
    int eventCount;
    std::unique_ptr<UsageAnalyticsService> store;

    explicit Fixture(int count = kEvents)
        : eventCount(count)
    {
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        QJsonArray events;
        QRandomGenerator random(7);
        const QStringList apps{QStringLiteral("Text Editor"), QStringLiteral("Terminal"), QStringLiteral("Browser"),
                               QStringLiteral("Mail"),        QStringLiteral("Chat"),     QStringLiteral("Notes")};
        for (int index = 0; index < eventCount; ++index) {
            // Runs newest first: index 0 falls on `now`, and with 100,000 events each next one is
            // about 314 s older, ending just short of 364 days back. With a count of 0 the loop
            // never runs, so nothing is divided by zero.
            const Date at = now - 364.0 * 86400.0 * double(index) / eventCount;
            const int slot = int(random.bounded(12));
            // Slots 0 to 8 are stored as 1 to 9, while 9 to 11 become events without a slot, about
            // a quarter of them. The remainder by 6 picks both identifier and name, so they always
            // agree: slots 2 and 8 are both app2, "Browser".
            events.append(UsageEvent(at, slot < 9 ? std::optional<qint64>(slot + 1) : std::nullopt,
                                     QStringLiteral("org.example.app%1").arg(slot % 6), apps[slot % 6],
                                     qint64(random.bounded(80)), random.bounded(1.0))
                              .toJson());
        }
        defaults->setData(UsageAnalyticsService::kStorageKey, QJsonDocument(events).toJson(QJsonDocument::Compact));
        store = std::make_unique<UsageAnalyticsService>(defaults, UsageAnalyticsService::kStorageKey, 12,
                                                        AnalyticsCalendar::current(), [this] { return now; });
    }

    void refresh(AppState &state) const
    {
        state.setUsageSnapshot(store->dashboardSnapshot(now));
        state.setUsageTrendBuckets(store->trend(state.usageTrendPeriod(), now));
    }

    // The callbacks hold `state` by reference, so it must outlive the view that receives them; the
    // benchmarks declare the state first for this reason.
    DashboardActions actions(AppState &state) const
    {
        DashboardActions result;
        result.refreshUsageAnalytics = [this, &state] { refresh(state); };
        result.setUsageTrendPeriod = [this, &state](UsageTrendPeriod period) {
            state.setUsageTrendPeriod(period);
            state.setUsageTrendBuckets(store->trend(period, now));
        };
        return result;
    }
};

Fixture &fixture()
{
    // Built on first use and then shared; callers fetch it ahead of their timed loop, which keeps
    // seeding out of the measurement.
    static Fixture instance;
    return instance;
}

Fixture &emptyFixture()
{
    static Fixture instance(0);
    return instance;
}

void paint(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

// What the rest of the event-loop turn does after a switch: the new tab's
// layout requests and the deletion of the tab it replaced.
void settle()
{
    QCoreApplication::sendPostedEvents();
    // Deferred deletions need asking for by type here, because the general call does not deliver
    // those posted at the current loop level. Without this, replaced widgets would pile up from
    // one iteration to the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Arg: the number of stored dictations.
void BM_OpenToPainted(benchmark::State &benchmarkState)
{
    Fixture &f = benchmarkState.range(0) == 0 ? emptyFixture() : fixture();
    // A store that dropped events would make the opening look faster than it is, so a mismatch
    // ends the run.
    if (f.store->eventCount() != size_t(f.eventCount)) {
        benchmarkState.SkipWithError("the store did not load the seeded events");
        return;
    }
    for (auto _ : benchmarkState) {
        // State and view are new in each iteration, so their construction and destruction are
        // timed too.
        AppState state(AppSettings::defaultValue());
        DashboardView view(state, f.actions(state));
        view.resize(1100, 760);
        view.show(); // refreshes the snapshot and trend, as each opening does
        view.rebuildNow();
        paint(view);
        settle();
    }
    benchmarkState.counters["events"] = double(f.store->eventCount());
}
BENCHMARK(BM_OpenToPainted)->ArgName("events")->Arg(0)->Arg(kEvents)->Unit(benchmark::kMillisecond);

void BM_SwitchTab(benchmark::State &benchmarkState)
{
    Fixture &f = fixture();
    AppState state(AppSettings::defaultValue());
    f.refresh(state);
    DashboardView view(state, f.actions(state));
    view.resize(1100, 760);
    view.show();
    int index = 0;
    for (auto _ : benchmarkState) {
        // Goes 1, 2, 0, 1 and so on, so no iteration asks for the tab the previous one chose.
        view.setSelectedTab(dashboardTabAllCases()[size_t(++index % 3)]);
        paint(view);
        settle();
    }
}
BENCHMARK(BM_SwitchTab)->Unit(benchmark::kMillisecond);

void BM_SwitchPeriod(benchmark::State &benchmarkState)
{
    Fixture &f = fixture();
    AppState state(AppSettings::defaultValue());
    f.refresh(state);
    DashboardView view(state, f.actions(state));
    view.resize(1100, 760);
    view.show();
    view.setSelectedTab(DashboardTab::usageStats);
    view.setSelectedUsageChartStyle(UsageChartStyle::bar);
    int index = 0;
    for (auto _ : benchmarkState) {
        const UsageTrendPeriod period = usageTrendPeriodAllCases()[size_t(++index % 4)];
        // Sets the same pair as the setUsageTrendPeriod action, so the new period's trend
        // computation is part of the time.
        state.setUsageTrendPeriod(period);
        state.setUsageTrendBuckets(f.store->trend(period, f.now));
        view.rebuildNow();
        paint(view);
        settle();
    }
}
BENCHMARK(BM_SwitchPeriod)->Unit(benchmark::kMillisecond);

void BM_HeatmapPaint(benchmark::State &benchmarkState)
{
    Fixture &f = fixture();
    const auto buckets = f.store->trend(UsageTrendPeriod::daily, f.now);
    UsageHeatmapGrid grid(buckets, QTimeZone::systemTimeZone(), Qt::Monday, QLocale(QLocale::English));
    // Allocated once, unlike in paint(), so the loop times the rendering alone.
    QImage image(grid.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : benchmarkState) {
        grid.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    benchmarkState.counters["cells"] = double(grid.weeks().size() * 7);
}
BENCHMARK(BM_HeatmapPaint)->Unit(benchmark::kMicrosecond);

} // namespace
