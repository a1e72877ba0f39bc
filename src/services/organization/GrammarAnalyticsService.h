#pragma once

#include "core/AnalyticsServices.h"
#include "services/organization/RetainedEventStore.h"

namespace quillane {

// The grammar-suggestion outcomes of the last months and the grammar sections
// of the dashboard. Main thread only.
class GrammarAnalyticsService final : public GrammarAnalyticsManaging,
                                      private RetainedEventStore<GrammarUsageEventPacking> {
public:
    static inline const QString kStorageKey = QStringLiteral("quillane.grammar-usage.v1");
    static constexpr qint64 kDefaultRetentionMonths = 12;

    GrammarAnalyticsService(std::shared_ptr<UserDefaults> userDefaults, QString storageKey, qint64 retentionMonths,
                            AnalyticsCalendar calendar, NowProvider nowProvider = {});

    static std::vector<GrammarUsageEvent> loadEvents(const UserDefaults &userDefaults, const QString &key);

    qint64 retentionMonths() const override;
    void refreshRetention() override;
    // An event whose time is not a finite number is refused.
    void record(const GrammarUsageEvent &event) override;
    GrammarDashboardSnapshot dashboardSnapshot(Date now) const override;
    std::vector<GrammarUsageBucket> trend(UsageTrendPeriod period, Date now) const override;

    using RetainedEventStore<GrammarUsageEventPacking>::events;
    using RetainedEventStore<GrammarUsageEventPacking>::eventCount;

private:
    std::vector<GrammarLanguageUsage> topLanguages(qint64 limit) const;
    std::vector<GrammarApplicationUsage> topApplications(qint64 limit) const;
};

} // namespace quillane
