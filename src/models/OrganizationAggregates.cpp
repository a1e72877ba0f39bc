/*
 * Converts usage totals and single sign-on records to JSON objects and back. Each writer is paired
 * with a reader that first requires an object, then fills a default-constructed record key by key,
 * so a change to a key or field has to be made on both sides. Mandatory fields go through the
 * require helpers and the rest through the optional ones. No totals are computed here; the numbers
 * and the order of lists pass through as given.
 */
#include "models/OrganizationAggregates.h"

namespace quillane {

namespace {
// Keys used by several records are named once so that writers and readers cannot drift apart. They
// are built during static initialisation, so a static object in another source file must not call
// these conversions from its own initialiser.
const QString kOrgID = QStringLiteral("orgID");
const QString kPeriodStart = QStringLiteral("periodStart");
const QString kPeriodEnd = QStringLiteral("periodEnd");
const QString kRecordings = QStringLiteral("recordings");
const QString kWords = QStringLiteral("words");
const QString kMinutes = QStringLiteral("minutes");
} // namespace

QJsonObject TeamUsageAggregate::toJson() const
{
    return QJsonObject{
        {kOrgID, orgID},
        {kPeriodStart, json::dateValue(periodStart)},
        {kPeriodEnd, json::dateValue(periodEnd)},
        {QStringLiteral("memberCount"), memberCount},
        {kRecordings, recordings},
        {kWords, words},
        {kMinutes, json::number(minutes)},
    };
}

// Fields are read independently and not compared with each other, so keeping the period half-open
// and in order is up to whoever builds the record.
TeamUsageAggregate TeamUsageAggregate::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("team usage aggregate"));
    TeamUsageAggregate aggregate;
    aggregate.orgID = json::requireString(object, kOrgID);
    aggregate.periodStart = json::requireDate(object, kPeriodStart);
    aggregate.periodEnd = json::requireDate(object, kPeriodEnd);
    aggregate.memberCount = json::requireInt(object, QStringLiteral("memberCount"));
    aggregate.recordings = json::requireInt(object, kRecordings);
    aggregate.words = json::requireInt(object, kWords);
    // Minutes may be fractional, so they are read as a double, unlike the whole-number counts
    // above.
    aggregate.minutes = json::requireDouble(object, kMinutes);
    return aggregate;
}

// The ranking of topApplications is carried by array position alone: no rank is written and
// nothing is sorted here, so the caller must supply the list best first.
QJsonObject OrganizationUsageAggregate::toJson() const
{
    return QJsonObject{
        {kOrgID, orgID},
        {kPeriodStart, json::dateValue(periodStart)},
        {kPeriodEnd, json::dateValue(periodEnd)},
        {kRecordings, recordings},
        {kWords, words},
        {kMinutes, json::number(minutes)},
        {QStringLiteral("topApplications"),
         json::encodeArray(topApplications, [](const TopApplicationUsage &usage) { return usage.toJson(); })},
    };
}

OrganizationUsageAggregate OrganizationUsageAggregate::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("organization usage aggregate"));
    OrganizationUsageAggregate aggregate;
    aggregate.orgID = json::requireString(object, kOrgID);
    aggregate.periodStart = json::requireDate(object, kPeriodStart);
    aggregate.periodEnd = json::requireDate(object, kPeriodEnd);
    aggregate.recordings = json::requireInt(object, kRecordings);
    aggregate.words = json::requireInt(object, kWords);
    aggregate.minutes = json::requireDouble(object, kMinutes);
    // The key is mandatory, which matches toJson writing it even when the list is empty. Each
    // element is built by TopApplicationUsage::fromJson.
    aggregate.topApplications = json::decodeArray<TopApplicationUsage>(
        json::requireArray(object, QStringLiteral("topApplications")), &TopApplicationUsage::fromJson);
    return aggregate;
}

QJsonObject SSOConfiguration::toJson() const
{
    return QJsonObject{
        {kOrgID, orgID},
        {QStringLiteral("providerName"), providerName},
        {QStringLiteral("issuerURL"), issuerURL},
        {QStringLiteral("audience"), audience},
        {QStringLiteral("isEnabled"), isEnabled},
        {QStringLiteral("updatedAt"), json::dateValue(updatedAt)},
    };
}

// Every key is mandatory. The member defaults, such as isEnabled being false, do not stand in for
// missing keys.
SSOConfiguration SSOConfiguration::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("SSO configuration"));
    SSOConfiguration configuration;
    configuration.orgID = json::requireString(object, kOrgID);
    configuration.providerName = json::requireString(object, QStringLiteral("providerName"));
    configuration.issuerURL = json::requireString(object, QStringLiteral("issuerURL"));
    configuration.audience = json::requireString(object, QStringLiteral("audience"));
    configuration.isEnabled = json::requireBool(object, QStringLiteral("isEnabled"));
    configuration.updatedAt = json::requireDate(object, QStringLiteral("updatedAt"));
    return configuration;
}

QJsonObject SSOAssertionMapping::toJson() const
{
    // Only the email is certain to be there; the other three are added when they hold a value, and
    // so an assertion with nothing but an email gives an object with one key.
    QJsonObject object{{QStringLiteral("email"), email}};
    json::putOptional(object, QStringLiteral("externalUserID"), externalUserID);
    json::putOptional(object, QStringLiteral("displayName"), displayName);
    // Handled by hand because the role has to become its raw text first.
    if (roleHint) {
        object.insert(QStringLiteral("roleHint"), toRaw(*roleHint));
    }
    return object;
}

SSOAssertionMapping SSOAssertionMapping::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("SSO assertion mapping"));
    SSOAssertionMapping mapping;
    mapping.email = json::requireString(object, QStringLiteral("email"));
    mapping.externalUserID = json::optionalString(object, QStringLiteral("externalUserID"));
    mapping.displayName = json::optionalString(object, QStringLiteral("displayName"));
    // A missing hint stays empty rather than turning into a role, so callers can tell "no hint"
    // from a real one such as viewer.
    mapping.roleHint = json::optionalEnum(object, QStringLiteral("roleHint"), teamRoleFromRaw);
    return mapping;
}

} // namespace quillane
