/*
 * Records the outcomes of grammar suggestions and derives the dashboard and trend figures from
 * them. Events go through the retained store that the service inherits privately. No totals are
 * kept: each snapshot or trend scans the packed events again, with the store's calendar supplying
 * the time windows. Rankings group events by text references and turn to the string table for the
 * names.
 */
#include "services/organization/GrammarAnalyticsService.h"

#include "services/observability/QuillaneObservability.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace quillane {

namespace {

// Serves both the dashboard's period counters and the trend buckets, which need the same four
// fields. One event raises one field: an applied suggestion does not also count as shown.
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
// `keyOf` gives an event's key as a text reference, none standing for `unnamed`.
template <typename Entry, typename KeyOf>
std::vector<Entry> rank(const std::vector<PackedGrammarUsageEvent> &events, const StringTable &strings,
                        const QString &unnamed, qint64 limit, KeyOf keyOf)
{
    GroupsByRef<Entry> groups(strings, unnamed);
    for (const PackedGrammarUsageEvent &event : events) {
        Entry &entry = groups.at(keyOf(event), [](const QString &key) { return Entry{key, 0, 0}; });
        if (event.action == GrammarSuggestionAction::shown) {
            entry.shown += 1;
        } else if (event.action == GrammarSuggestionAction::applied) {
            entry.applied += 1;
        }
    }
    std::vector<Entry> entries = groups.take();
    // More shown comes first and applied breaks ties: 5 shown with 1 applied goes ahead of 4 shown
    // with 4 applied, but behind 5 shown with 2 applied. Full ties keep the order in which the
    // groups were handed over.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.shown != b.shown ? a.shown > b.shown : a.applied > b.applied;
    });
    // A negative limit is raised to 0 before the cast, since -1 as `size_t` would be huge. Taking
    // the smaller size keeps `resize` from padding the list: 3 entries with a limit of 5 stay 3.
    entries.resize(std::min(entries.size(), static_cast<size_t>(std::max<qint64>(limit, 0))));
    return entries;
}

} // namespace

GrammarAnalyticsService::GrammarAnalyticsService(std::shared_ptr<UserDefaults> userDefaults, QString storageKey,
                                                 qint64 retentionMonths, AnalyticsCalendar calendar,
                                                 NowProvider nowProvider)
    : RetainedEventStore<GrammarUsageEventPacking>(std::move(userDefaults), std::move(storageKey), retentionMonths,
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
    // A NaN time would match no window, and as the first event scanned it would stick as the last
    // action, because no later time compares greater than NaN.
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
    for (const PackedGrammarUsageEvent &event : packedEvents()) {
        const Date t = event.timestamp;
        // Taken before the `now` cut-off below, so an event stamped later than `now` still sets
        // the last action. The maximum is searched for, so the result does not depend on the order
        // of the events.
        if (!snapshot.lastActionAt || t > *snapshot.lastActionAt) {
            snapshot.lastActionAt = t;
        }
        // The windows end just before `now`; an event stamped exactly `now` is left out of all
        // three.
        if (t >= now) {
            continue;
        }
        if (t >= dayStart) {
            count(snapshot.today, event.action);
        }
        // Tested apart from the month, because a week can begin in the month before. If the 2nd is
        // a Wednesday and weeks start on Monday, an event from that Monday counts for this week
        // but not for this month.
        if (t >= weekStart) {
            count(snapshot.thisWeek, event.action);
        }
        if (t >= monthStart) {
            count(snapshot.thisMonth, event.action);
        }
    }
    // The rankings cover all the events held, not just today, this week or this month, and `now`
    // does not limit them.
    snapshot.topLanguages = topLanguages(5);
    snapshot.topApplications = topApplications(5);
    return snapshot;
}

std::vector<GrammarLanguageUsage> GrammarAnalyticsService::topLanguages(qint64 limit) const
{
    // An empty code counts as "unknown".
    return rank<GrammarLanguageUsage>(
        packedEvents(), strings(), QStringLiteral("unknown"), limit, [this](const PackedGrammarUsageEvent &event) {
            return strings().isNamed(event.languageCode) ? event.languageCode : StringTable::none;
        });
}

std::vector<GrammarApplicationUsage> GrammarAnalyticsService::topApplications(qint64 limit) const
{
    return rank<GrammarApplicationUsage>(
        packedEvents(), strings(), QStringLiteral("Unknown"), limit,
        [this](const PackedGrammarUsageEvent &event) { return dashboardApplicationRef(event, strings()); });
}

// Unlike the snapshot, the last bucket runs to the end of its period: for an hourly trend at 14:20
// with a 14:00 to 15:00 frame, an event stamped 14:40 is counted.
std::vector<GrammarUsageBucket> GrammarAnalyticsService::trend(UsageTrendPeriod period, Date now) const
{
    const std::vector<BucketFrame> frames = calendar().trendFrames(period, now);
    std::vector<GrammarUsageBucket> buckets;
    buckets.reserve(frames.size());
    for (const BucketFrame &frame : frames) {
        // One bucket per frame in the same order, empty ones included, because the frame index
        // passed to the callback below addresses the bucket directly.
        buckets.push_back(GrammarUsageBucket{frame.id, frame.label, frame.start, 0, 0, 0, 0});
    }
    forEachEventInFrames(frames, packedEvents(), [&](size_t index, const PackedGrammarUsageEvent &event) {
        count(buckets[index], event.action);
    });
    return buckets;
}

} // namespace quillane
