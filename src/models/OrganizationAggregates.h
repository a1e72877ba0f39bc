#pragma once

// Usage totals of a team or organization over a period, and the single
// sign-on records of an organization.

#include "models/AnalyticsModels.h"
#include "models/JsonCoding.h"
#include "models/OrganizationModels.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace quillane {

struct TeamUsageAggregate {
    QString orgID;
    // [periodStart, periodEnd)
    Date periodStart = 0;
    Date periodEnd = 0;
    qint64 memberCount = 0;
    qint64 recordings = 0;
    qint64 words = 0;
    double minutes = 0;

    bool operator==(const TeamUsageAggregate &other) const = default;

    QJsonObject toJson() const;
    static TeamUsageAggregate fromJson(const QJsonValue &value);
};

struct OrganizationUsageAggregate {
    QString orgID;
    Date periodStart = 0;
    Date periodEnd = 0;
    qint64 recordings = 0;
    qint64 words = 0;
    double minutes = 0;
    // Best first.
    std::vector<TopApplicationUsage> topApplications;

    bool operator==(const OrganizationUsageAggregate &other) const = default;

    QJsonObject toJson() const;
    static OrganizationUsageAggregate fromJson(const QJsonValue &value);
};

struct SSOConfiguration {
    QString orgID;
    QString providerName;
    // Kept as text; never parsed or fetched.
    QString issuerURL;
    QString audience;
    bool isEnabled = false;
    Date updatedAt = 0;

    bool operator==(const SSOConfiguration &other) const = default;

    QJsonObject toJson() const;
    static SSOConfiguration fromJson(const QJsonValue &value);
};

// What a sign-on assertion says about a user.
struct SSOAssertionMapping {
    QString email;
    std::optional<QString> externalUserID;
    std::optional<QString> displayName;
    std::optional<TeamRole> roleHint;

    bool operator==(const SSOAssertionMapping &other) const = default;

    QJsonObject toJson() const;
    static SSOAssertionMapping fromJson(const QJsonValue &value);
};

} // namespace quillane
