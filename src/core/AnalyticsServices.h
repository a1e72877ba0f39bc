/*
 * Abstract interfaces that split recording from reading: events go in through record(), and const
 * queries give back snapshots, trends, aggregates or lists. Queries that depend on the present
 * take the time as an argument, so a caller can use one moment for several of them. The compliance
 * check stands apart, as it records nothing and judges only the input it is handed.
 */
#pragma once

// The analytics, audit and compliance services as the controller holds them.
// All are synchronous and report no errors to the caller.

#include "models/AnalyticsModels.h"
#include "models/AuditModels.h"
#include "models/JsonCoding.h"
#include "models/OrganizationAggregates.h"
#include "models/SystemRecords.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace quillane {

// Copying is deleted, which rules out moving too, so holders share one object by reference or
// pointer. The default constructor has to be spelled out because declaring the copy constructor
// suppresses the implicit one.
class UsageAnalyticsManaging {
public:
    UsageAnalyticsManaging() = default;
    UsageAnalyticsManaging(const UsageAnalyticsManaging &) = delete;
    UsageAnalyticsManaging &operator=(const UsageAnalyticsManaging &) = delete;
    virtual ~UsageAnalyticsManaging() = default;

    virtual qint64 retentionMonths() const = 0;
    virtual void refreshRetention() = 0;
    virtual void record(const UsageEvent &event) = 0;
    // The optional lets an implementation report that there is no event, which callers must check
    // before using the value.
    virtual std::optional<UsageEvent> mostRecentEvent() const = 0;
    virtual UsageDashboardSnapshot dashboardSnapshot(Date now) const = 0;
    // Oldest first.
    virtual std::vector<UsageBucket> trend(UsageTrendPeriod period, Date now) const = 0;
};

class GrammarAnalyticsManaging {
public:
    GrammarAnalyticsManaging() = default;
    GrammarAnalyticsManaging(const GrammarAnalyticsManaging &) = delete;
    GrammarAnalyticsManaging &operator=(const GrammarAnalyticsManaging &) = delete;
    virtual ~GrammarAnalyticsManaging() = default;

    virtual qint64 retentionMonths() const = 0;
    virtual void refreshRetention() = 0;
    virtual void record(const GrammarUsageEvent &event) = 0;
    virtual GrammarDashboardSnapshot dashboardSnapshot(Date now) const = 0;
    // Oldest first.
    virtual std::vector<GrammarUsageBucket> trend(UsageTrendPeriod period, Date now) const = 0;
};

// With half-open periods, neighbouring ones can share a boundary without counting anything twice:
// an event exactly at the end of one month belongs to the next month's aggregate alone.
class TeamUsageAggregating {
public:
    TeamUsageAggregating() = default;
    TeamUsageAggregating(const TeamUsageAggregating &) = delete;
    TeamUsageAggregating &operator=(const TeamUsageAggregating &) = delete;
    virtual ~TeamUsageAggregating() = default;

    // Periods are [periodStart, periodEnd).
    virtual TeamUsageAggregate teamAggregate(const QString &orgID, Date periodStart, Date periodEnd) const = 0;
    virtual OrganizationUsageAggregate organizationAggregate(const QString &orgID, Date periodStart,
                                                             Date periodEnd) const = 0;
};

class AuditLoggingManaging {
public:
    AuditLoggingManaging() = default;
    AuditLoggingManaging(const AuditLoggingManaging &) = delete;
    AuditLoggingManaging &operator=(const AuditLoggingManaging &) = delete;
    virtual ~AuditLoggingManaging() = default;

    virtual qint64 retentionLimit() const = 0;
    virtual void record(const AuditEvent &event) = 0;
    // Newest first; a limit below 2 gives the newest event alone.
    virtual std::vector<AuditEvent> recent(qint64 limit) const = 0;
};

// Implementations override only the two-argument evaluate(). That override hides the one-argument
// form when called through the derived type, unless the class adds a using-declaration; calls
// through this interface see both.
class ComplianceValidating {
public:
    ComplianceValidating() = default;
    ComplianceValidating(const ComplianceValidating &) = delete;
    ComplianceValidating &operator=(const ComplianceValidating &) = delete;
    virtual ~ComplianceValidating() = default;

    virtual ComplianceReport evaluate(const ComplianceValidationInput &input, Date now) const = 0;
    // The same at the current time.
    ComplianceReport evaluate(const ComplianceValidationInput &input) const { return evaluate(input, currentDate()); }
};

} // namespace quillane
