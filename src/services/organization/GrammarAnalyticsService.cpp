#include "services/organization/GrammarAnalyticsService.h"

#include "services/observability/QuillaneObservability.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace quillane {

namespace {

template <typename Counters>
void count(Counters &counters, GrammarSuggestionAction action)
{
    switch (action) {
    case GrammarSuggestionAction::shown:
        counters.shown += 1;
        break;
    case GrammarSuggestionAction::applied:
        counters.applied += 1;
        break;
    case GrammarSuggestionAction::skipped:
        counters.skipped += 1;
        break;
    case GrammarSuggestionAction::replacementFailed:
        counters.replacementFailures += 1;
        break;
    }
}

// Every event enters its key; only shown and applied are counted.
template <typename Entry>
std::vector<Entry> rank(const std::vector<GrammarUsageEvent> &events, qint64 limit,
                        QString (*keyOf)(const GrammarUsageEvent &))
{
    std::vector<Entry> entries;
    QHash<QString, size_t> indexByKey;
    for (const GrammarUsageEvent &event : events) {
        const QString key = keyOf(event);
        auto it = indexByKey.constFind(key);
        if (it == indexByKey.cend()) {
            it = indexByKey.insert(key, entries.size());
            entries.push_back(Entry{key, 0, 0});
        }
        Entry &entry = entries[*it];
        if (event.action == GrammarSuggestionAction::shown) {
            entry.shown += 1;
        } else if (event.action == GrammarSuggestionAction::applied) {
            entry.applied += 1;
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.shown != b.shown ? a.shown > b.shown : a.applied > b.applied;
    });
    entries.resize(std::min(entries.size(), static_cast<size_t>(std::max<qint64>(limit, 0))));
    return entries;
}

QString languageKey(const GrammarUsageEvent &event)
{
    return event.languageCode.isEmpty() ? QStringLiteral("unknown") : event.languageCode;
}

} // namespace

GrammarAnalyticsService::GrammarAnalyticsService(std::shared_ptr<UserDefaults> userDefaults, QString storageKey,
                                                 qint64 retentionMonths, AnalyticsCalendar calendar,
                                                 NowProvider nowProvider)
    : RetainedEventStore<GrammarUsageEvent>(std::move(userDefaults), std::move(storageKey), retentionMonths,
                                            std::move(calendar), std::move(nowProvider))
{
}

std::vector<GrammarUsageEvent> GrammarAnalyticsService::loadEvents(const UserDefaults &userDefaults, const QString &key)
{
    return StoredEventList<GrammarUsageEvent>::loadEvents(userDefaults, key);
}

qint64 GrammarAnalyticsService::retentionMonths() const
{
    return configuredRetentionMonths();
}

void GrammarAnalyticsService::refreshRetention()
{
    refreshEvents();
}

void GrammarAnalyticsService::record(const GrammarUsageEvent &event)
{
    if (!std::isfinite(event.timestamp)) {
        QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("analytics.grammarEventRefused"),
                                   QStringLiteral("Grammar event without a valid time was not recorded"));
        return;
    }
    recordEvent(event);
}

GrammarDashboardSnapshot GrammarAnalyticsService::dashboardSnapshot(Date now) const
{
    const AnalyticsCalendar &cal = calendar();
    const Date dayStart = cal.dayStart(now);
    const Date weekStart = cal.weekStart(now);
    const Date monthStart = cal.monthStart(now);

    GrammarDashboardSnapshot snapshot = GrammarDashboardSnapshot::empty();
    for (const GrammarUsageEvent &event : events()) {
        const Date t = event.timestamp;
        if (!snapshot.lastActionAt || t > *snapshot.lastActionAt) {
            snapshot.lastActionAt = t;
        }
        if (t >= now) {
            continue;
        }
        if (t >= dayStart) {
            count(snapshot.today, event.action);
        }
        if (t >= weekStart) {
            count(snapshot.thisWeek, event.action);
        }
        if (t >= monthStart) {
            count(snapshot.thisMonth, event.action);
        }
    }
    snapshot.topLanguages = topLanguages(5);
    snapshot.topApplications = topApplications(5);
    return snapshot;
}

std::vector<GrammarLanguageUsage> GrammarAnalyticsService::topLanguages(qint64 limit) const
{
    return rank<GrammarLanguageUsage>(events(), limit, &languageKey);
}

std::vector<GrammarApplicationUsage> GrammarAnalyticsService::topApplications(qint64 limit) const
{
    return rank<GrammarApplicationUsage>(events(), limit, &dashboardApplicationName<GrammarUsageEvent>);
}

std::vector<GrammarUsageBucket> GrammarAnalyticsService::trend(UsageTrendPeriod period, Date now) const
{
    const std::vector<BucketFrame> frames = calendar().trendFrames(period, now);
    std::vector<GrammarUsageBucket> buckets;
    buckets.reserve(frames.size());
    for (const BucketFrame &frame : frames) {
        buckets.push_back(GrammarUsageBucket{frame.id, frame.label, frame.start, 0, 0, 0, 0});
    }
    forEachEventInFrames(frames, events(),
                         [&](size_t index, const GrammarUsageEvent &event) { count(buckets[index], event.action); });
    return buckets;
}

} // namespace quillane
