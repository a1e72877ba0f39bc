/*
 * Records dictation events and sums them up for the dashboard, on top of the retained, packed list
 * in the base class. Recording checks the event's numbers before the base appends, prunes and
 * writes. The queries change nothing: they walk the packed records, and mostly avoid building full
 * events or a name per event. They do not prune either, so expired events count until the next
 * refresh or recording.
 */
#include "services/organization/UsageAnalyticsService.h"

#include "core/WordCount.h"
#include "services/observability/QuillaneObservability.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace quillane {

namespace {

// The hotbar's slot numbers.
constexpr qint64 kFirstSlot = 1;
// Both ends are included, so slots 1 to 9 map to indexes 0 to 8.
constexpr qint64 kLastSlot = 9;

// Works for packed and plain events alike, as both have the two fields read here.
template <typename Totals, typename Event>
void add(Totals &totals, const Event &event)
{
    totals.recordings += 1;
    totals.words = addWordCount(totals.words, event.wordCount);
    totals.minutes += event.durationMinutes;
}

} // namespace

// The base constructor loads the stored list and prunes it, so creating the service may already
// write to storage.
UsageAnalyticsService::UsageAnalyticsService(std::shared_ptr<UserDefaults> userDefaults, QString storageKey,
                                             qint64 retentionMonths, AnalyticsCalendar calendar,
                                             NowProvider nowProvider)
    : RetainedEventStore<UsageEventPacking>(std::move(userDefaults), std::move(storageKey), retentionMonths,
                                            std::move(calendar), std::move(nowProvider))
{
}

// Reads what is stored without creating a service, so nothing is pruned or written.
std::vector<UsageEvent> UsageAnalyticsService::loadEvents(const UserDefaults &userDefaults, const QString &key)
{
    return StoredEventList<UsageEvent>::loadEvents(userDefaults, key);
}

qint64 UsageAnalyticsService::retentionMonths() const
{
    return configuredRetentionMonths();
}

void UsageAnalyticsService::refreshRetention()
{
    refreshEvents();
}

void UsageAnalyticsService::record(const UsageEvent &event)
{
    // A NaN time compares false with any cut-off, so prune() would never drop such an event.
    if (!std::isfinite(event.timestamp)) {
        QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("analytics.usageEventRefused"),
                                   QStringLiteral("Usage event without a valid time was not recorded"));
        return;
    }
    // One NaN or infinite duration would spoil each sum of minutes it enters. The recording and
    // its words still count, so only the duration is replaced, in a copy.
    if (!std::isfinite(event.durationMinutes)) {
        QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("analytics.usageDurationInvalid"),
                                   QStringLiteral("Usage event duration is not a number; stored as 0"));
        UsageEvent sanitized = event;
        sanitized.durationMinutes = 0;
        recordEvent(sanitized);
        return;
    }
    recordEvent(event);
}

std::optional<UsageEvent> UsageAnalyticsService::mostRecentEvent() const
{
    const PackedUsageEvent *latest = nullptr;
    for (const PackedUsageEvent &event : packedEvents()) {
        // Recording order need not be time order, so all events are compared. On equal times the
        // one recorded first wins, and only the winner is unpacked.
        if (!latest || event.timestamp > latest->timestamp) {
            latest = &event;
        }
    }
    return latest ? std::optional<UsageEvent>(unpacked(*latest)) : std::nullopt;
}

QString UsageAnalyticsService::applicationName(const UsageEvent &event)
{
    return dashboardApplicationName(event);
}

// Groups the given events by the text `keyOf` returns. The hash holds indexes rather than
// pointers, as `entries` may move when it grows.
std::vector<TopApplicationUsage> UsageAnalyticsService::topApplications(const std::vector<UsageEvent> &events,
                                                                        qint64 limit,
                                                                        QString (*keyOf)(const UsageEvent &))
{
    std::vector<TopApplicationUsage> entries;
    QHash<QString, size_t> indexByName;
    for (const UsageEvent &event : events) {
        const QString name = keyOf(event);
        auto it = indexByName.constFind(name);
        if (it == indexByName.cend()) {
            // The size before the push is the index the new entry will get, so the insert must
            // come first.
            it = indexByName.insert(name, entries.size());
            entries.push_back(TopApplicationUsage{name, 0, 0, 0});
        }
        add(entries[*it], event);
    }
    // More recordings come first, then more words: 4 recordings with 10 words precede 3 with 40,
    // which precede 3 with 25. Full ties stay in order of first appearance, which needs the stable
    // sort.
    std::stable_sort(entries.begin(), entries.end(), [](const TopApplicationUsage &a, const TopApplicationUsage &b) {
        return a.recordings != b.recordings ? a.recordings > b.recordings : a.words > b.words;
    });
    // A negative limit counts as 0, and the minimum keeps resize() from adding blank entries.
    entries.resize(std::min(entries.size(), static_cast<size_t>(std::max<qint64>(limit, 0))));
    return entries;
}

std::vector<TopApplicationUsage> UsageAnalyticsService::topApplications(qint64 limit) const
{
    // The same groups and order as grouping the names themselves, without
    // making a name per event.
    GroupsByRef<TopApplicationUsage> groups(strings(), QStringLiteral("Unknown"));
    for (const PackedUsageEvent &event : packedEvents()) {
        add(groups.at(dashboardApplicationRef(event, strings()),
                      [](const QString &name) {
                          return TopApplicationUsage{name, 0, 0, 0};
                      }),
            event);
    }
    // Taken only after the last at(), since this moves the entries out of the groups.
    std::vector<TopApplicationUsage> entries = groups.take();
    std::stable_sort(entries.begin(), entries.end(), [](const TopApplicationUsage &a, const TopApplicationUsage &b) {
        return a.recordings != b.recordings ? a.recordings > b.recordings : a.words > b.words;
    });
    entries.resize(std::min(entries.size(), static_cast<size_t>(std::max<qint64>(limit, 0))));
    return entries;
}

// Fills all the totals in one pass over the events. Each period is tested on its own because they
// do not simply nest: a week can begin in the previous month, so an event may count for the week
// but not for the month.
UsageDashboardSnapshot UsageAnalyticsService::dashboardSnapshot(Date now) const
{
    const AnalyticsCalendar &cal = calendar();
    const Date hourStart = cal.hourStart(now);
    const Date dayStart = cal.dayStart(now);
    const Date weekStart = cal.weekStart(now);
    const Date monthStart = cal.monthStart(now);

    UsageDashboardSnapshot snapshot = UsageDashboardSnapshot::empty();
    qint64 totalWords = 0;
    for (const PackedUsageEvent &event : packedEvents()) {
        // The word total and the slot counts come before the time check, so they cover all held
        // events, even those at or after `now`.
        totalWords = addWordCount(totalWords, event.wordCount);
        // Also guards the array index below, as an event may carry a slot number outside the
        // range.
        if (event.hasSlot && event.slotIndex >= kFirstSlot && event.slotIndex <= kLastSlot) {
            snapshot.slotUsage[static_cast<size_t>(event.slotIndex - kFirstSlot)].recordings += 1;
        }
        const Date t = event.timestamp;
        if (t >= now) {
            continue;
        }
        if (t >= hourStart) {
            add(snapshot.thisHour, event);
        }
        if (t >= dayStart) {
            add(snapshot.today, event);
        }
        if (t >= weekStart) {
            add(snapshot.thisWeek, event);
        }
        if (t >= monthStart) {
            add(snapshot.thisMonth, event);
        }
    }
    // With no events the average keeps its value from empty() instead of dividing by 0.
    if (eventCount() > 0) {
        snapshot.averageWordsPerRecording = static_cast<double>(totalWords) / static_cast<double>(eventCount());
    }
    // Ranks all held events, not just those before `now`.
    snapshot.topApplications = topApplications(5);
    return snapshot;
}

std::vector<UsageBucket> UsageAnalyticsService::trend(UsageTrendPeriod period, Date now) const
{
    const std::vector<BucketFrame> frames = calendar().trendFrames(period, now);
    std::vector<UsageBucket> buckets;
    buckets.reserve(frames.size());
    for (const BucketFrame &frame : frames) {
        buckets.push_back(UsageBucket{frame.id, frame.label, frame.start, 0, 0, 0});
    }
    // Buckets were made one per frame in the same order, so a frame's index finds its bucket.
    // Frames without events stay in the result with zeros.
    forEachEventInFrames(frames, packedEvents(), [&](size_t index, const PackedUsageEvent &event) {
        UsageBucket &bucket = buckets[index];
        bucket.recordings += 1;
        bucket.words = addWordCount(bucket.words, event.wordCount);
        bucket.minutes += event.durationMinutes;
    });
    return buckets;
}

} // namespace quillane
