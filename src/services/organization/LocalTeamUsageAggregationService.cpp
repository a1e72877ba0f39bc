/*
 * Adds up the stored usage events of a period into team and organization totals. Both paths load
 * the events, keep those inside the period and sum them; the organization path also ranks
 * applications. The organization id is only copied into the result and does not filter events.
 */
#include "services/organization/LocalTeamUsageAggregationService.h"

#include "core/WordCount.h"
#include "services/organization/StoredEventList.h"
#include "services/organization/UsageAnalyticsService.h"

namespace quillane {

namespace {

// Unlike the dashboard, an empty display name still counts as a name here.
QString aggregationKey(const UsageEvent &event)
{
    if (event.targetAppName) {
        return *event.targetAppName;
    }
    if (event.targetBundleIdentifier) {
        return *event.targetBundleIdentifier;
    }
    return QStringLiteral("Unknown");
}

// Works for both aggregate types through the field names they share. It only adds, so the totals
// must start at zero.
template <typename Totals>
void sum(Totals &totals, const std::vector<UsageEvent> &events)
{
    for (const UsageEvent &event : events) {
        totals.recordings += 1;
        totals.words = addWordCount(totals.words, event.wordCount);
        totals.minutes += event.durationMinutes;
    }
}

} // namespace

LocalTeamUsageAggregationService::LocalTeamUsageAggregationService(std::shared_ptr<UserDefaults> userDefaults,
                                                                   QString storageKey)
    : m_userDefaults(std::move(userDefaults))
    , m_storageKey(std::move(storageKey))
{
}

// The start is included and the end is not, so adjoining periods count an event on their border
// once, in the later one. An end at or before the start gives an empty list.
std::vector<UsageEvent> LocalTeamUsageAggregationService::eventsIn(Date periodStart, Date periodEnd) const
{
    std::vector<UsageEvent> kept;
    for (UsageEvent &event : StoredEventList<UsageEvent>::loadEvents(*m_userDefaults, m_storageKey)) {
        if (periodStart <= event.timestamp && event.timestamp < periodEnd) {
            kept.push_back(std::move(event));
        }
    }
    return kept;
}

TeamUsageAggregate LocalTeamUsageAggregationService::teamAggregate(const QString &orgID, Date periodStart,
                                                                   Date periodEnd) const
{
    // The 1 is the single member; the zeros are the starting totals that `sum` adds to.
    TeamUsageAggregate aggregate{orgID, periodStart, periodEnd, 1, 0, 0, 0};
    sum(aggregate, eventsIn(periodStart, periodEnd));
    return aggregate;
}

OrganizationUsageAggregate LocalTeamUsageAggregationService::organizationAggregate(const QString &orgID,
                                                                                   Date periodStart,
                                                                                   Date periodEnd) const
{
    // Loaded once and used for both the totals and the ranking, so the two describe the same
    // events.
    const std::vector<UsageEvent> events = eventsIn(periodStart, periodEnd);
    OrganizationUsageAggregate aggregate{orgID, periodStart, periodEnd, 0, 0, 0, {}};
    sum(aggregate, events);

    // The key function decides the grouping: an event without a name is listed under its bundle
    // identifier, and one with neither under "Unknown".
    aggregate.topApplications = UsageAnalyticsService::topApplications(events, 5, &aggregationKey);
    return aggregate;
}

} // namespace quillane
