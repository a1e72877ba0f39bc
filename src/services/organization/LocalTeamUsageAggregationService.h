#pragma once

#include "core/AnalyticsServices.h"
#include "platform/foundation/UserDefaults.h"

#include <memory>

namespace quillane {

// Team and organization totals from the usage events stored on this device;
// the team is this one member. Reads the store afresh on every call.
class LocalTeamUsageAggregationService final : public TeamUsageAggregating {
public:
    LocalTeamUsageAggregationService(std::shared_ptr<UserDefaults> userDefaults, QString storageKey);

    TeamUsageAggregate teamAggregate(const QString &orgID, Date periodStart, Date periodEnd) const override;
    OrganizationUsageAggregate organizationAggregate(const QString &orgID, Date periodStart,
                                                     Date periodEnd) const override;

private:
    std::vector<UsageEvent> eventsIn(Date periodStart, Date periodEnd) const;

    std::shared_ptr<UserDefaults> m_userDefaults;
    QString m_storageKey;
};

} // namespace quillane
