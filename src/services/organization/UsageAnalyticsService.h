#pragma once

#include "core/AnalyticsServices.h"
#include "services/organization/RetainedEventStore.h"

namespace quillane {

// The usage events of the last months, and everything the usage dashboard and
// the tray popover show. Main thread only.
class UsageAnalyticsService final : public UsageAnalyticsManaging, private RetainedEventStore<UsageEventPacking> {
public:
    static inline const QString kStorageKey = QStringLiteral("quillane.usage.v1");
    static constexpr qint64 kDefaultRetentionMonths = 12;

    UsageAnalyticsService(std::shared_ptr<UserDefaults> userDefaults, QString storageKey, qint64 retentionMonths,
                          AnalyticsCalendar calendar, NowProvider nowProvider = {});

    static std::vector<UsageEvent> loadEvents(const UserDefaults &userDefaults, const QString &key);

    qint64 retentionMonths() const override;
    void refreshRetention() override;
    // A duration that is not a finite number is stored as 0, and an event whose
    // time is not a finite number is refused, so one bad event cannot make
    // every later write fail.
    void record(const UsageEvent &event) override;
    std::optional<UsageEvent> mostRecentEvent() const override;
    UsageDashboardSnapshot dashboardSnapshot(Date now) const override;
    std::vector<UsageBucket> trend(UsageTrendPeriod period, Date now) const override;

    using RetainedEventStore<UsageEventPacking>::events;
    using RetainedEventStore<UsageEventPacking>::eventCount;

    // The grouping name of an event: display name, else bundle identifier, else "Unknown".
    static QString applicationName(const UsageEvent &event);
    // The events grouped by `keyOf`, best first by recordings, then words; at
    // most `limit`.
    static std::vector<TopApplicationUsage> topApplications(const std::vector<UsageEvent> &events, qint64 limit,
                                                            QString (*keyOf)(const UsageEvent &) = &applicationName);

private:
    std::vector<TopApplicationUsage> topApplications(qint64 limit) const;
};

} // namespace quillane
