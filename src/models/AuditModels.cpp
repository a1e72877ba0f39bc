#include "models/AuditModels.h"

#include <algorithm>

namespace quillane {

namespace {
const QString kOrgID = QStringLiteral("orgID");
const QString kMetadata = QStringLiteral("metadata");
} // namespace

QString toRaw(AuditEventAction action)
{
    switch (action) {
    case AuditEventAction::created:
        return QStringLiteral("created");
    case AuditEventAction::updated:
        return QStringLiteral("updated");
    case AuditEventAction::deleted:
        return QStringLiteral("deleted");
    case AuditEventAction::policyChanged:
        return QStringLiteral("policyChanged");
    case AuditEventAction::roleAssigned:
        return QStringLiteral("roleAssigned");
    case AuditEventAction::roleRevoked:
        return QStringLiteral("roleRevoked");
    }
    return {};
}

std::optional<AuditEventAction> auditEventActionFromRaw(const QString &raw)
{
    for (const auto action : {AuditEventAction::created, AuditEventAction::updated, AuditEventAction::deleted,
                              AuditEventAction::policyChanged, AuditEventAction::roleAssigned,
                              AuditEventAction::roleRevoked}) {
        if (toRaw(action) == raw) {
            return action;
        }
    }
    return std::nullopt;
}

AuditEvent::AuditEvent(QUuid id_, AuditEventAction action_, QString actorUserID_, std::optional<QString> orgID_,
                       QString entityType_, QString entityID_, QMap<QString, QString> metadata_, Date createdAt_)
    : id(id_)
    , action(action_)
    , actorUserID(std::move(actorUserID_))
    , orgID(std::move(orgID_))
    , entityType(std::move(entityType_))
    , entityID(std::move(entityID_))
    , metadata(std::move(metadata_))
    , createdAt(createdAt_)
{
}

QJsonObject AuditEvent::toJson() const
{
    QJsonObject metadataObject;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        metadataObject.insert(it.key(), it.value());
    }
    QJsonObject object{
        {QStringLiteral("id"), json::uuidValue(id)},
        {QStringLiteral("action"), toRaw(action)},
        {QStringLiteral("actorUserID"), actorUserID},
        {QStringLiteral("entityType"), entityType},
        {QStringLiteral("entityID"), entityID},
        {kMetadata, metadataObject},
        {QStringLiteral("createdAt"), json::dateValue(createdAt)},
    };
    json::putOptional(object, kOrgID, orgID);
    return object;
}

AuditEvent AuditEvent::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("audit event"));
    AuditEvent event;
    event.id = json::requireUuid(object, QStringLiteral("id"));
    event.action = json::requireEnum(object, QStringLiteral("action"), auditEventActionFromRaw);
    event.actorUserID = json::requireString(object, QStringLiteral("actorUserID"));
    event.orgID = json::optionalString(object, kOrgID);
    event.entityType = json::requireString(object, QStringLiteral("entityType"));
    event.entityID = json::requireString(object, QStringLiteral("entityID"));
    const QJsonObject metadataObject = json::requireObject(object, kMetadata);
    for (auto it = metadataObject.begin(); it != metadataObject.end(); ++it) {
        if (!it.value().isString()) {
            throw JsonError(QStringLiteral("key \"metadata\": every value must be text"));
        }
        event.metadata.insert(it.key(), it.value().toString());
    }
    event.createdAt = json::requireDate(object, QStringLiteral("createdAt"));
    return event;
}

QString toRaw(ComplianceCheckStatus status)
{
    return status == ComplianceCheckStatus::pass ? QStringLiteral("pass") : QStringLiteral("warning");
}

std::optional<ComplianceCheckStatus> complianceCheckStatusFromRaw(const QString &raw)
{
    if (raw == QLatin1String("pass")) {
        return ComplianceCheckStatus::pass;
    }
    if (raw == QLatin1String("warning")) {
        return ComplianceCheckStatus::warning;
    }
    return std::nullopt;
}

QJsonObject ComplianceCheckResult::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("status"), toRaw(status)},
        {QStringLiteral("detail"), detail},
    };
}

ComplianceCheckResult ComplianceCheckResult::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("compliance check"));
    ComplianceCheckResult result;
    result.id = json::requireString(object, QStringLiteral("id"));
    result.title = json::requireString(object, QStringLiteral("title"));
    result.status = json::requireEnum(object, QStringLiteral("status"), complianceCheckStatusFromRaw);
    result.detail = json::requireString(object, QStringLiteral("detail"));
    return result;
}

qint64 ComplianceReport::warningCount() const
{
    return std::count_if(checks.cbegin(), checks.cend(),
                         [](const ComplianceCheckResult &check) { return check.status == ComplianceCheckStatus::warning; });
}

QJsonObject ComplianceReport::toJson() const
{
    return QJsonObject{
        {QStringLiteral("generatedAt"), json::dateValue(generatedAt)},
        {QStringLiteral("checks"), json::encodeArray(checks, [](const ComplianceCheckResult &check) { return check.toJson(); })},
    };
}

ComplianceReport ComplianceReport::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("compliance report"));
    ComplianceReport report;
    report.generatedAt = json::requireDate(object, QStringLiteral("generatedAt"));
    report.checks = json::decodeArray<ComplianceCheckResult>(json::requireArray(object, QStringLiteral("checks")),
                                                             &ComplianceCheckResult::fromJson);
    return report;
}

} // namespace quillane
