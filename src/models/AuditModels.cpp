/*
 * Turns audit events into JSON objects and back, using the shared json helpers for type checks and
 * error texts. An action is stored as text: toRaw supplies it, and auditEventActionFromRaw
 * searches with toRaw, so both directions use one set of spellings. What toJson writes under each
 * key, fromJson reads under the same key, and it throws JsonError at the first value that does not
 * fit.
 */
#include "models/AuditModels.h"

namespace quillane {

namespace {
const QString kOrgID = QStringLiteral("orgID");
const QString kMetadata = QStringLiteral("metadata");
} // namespace

// The switch has no default, which lets a compiler warn when a new enumerator has no case. A value
// outside the enumeration falls through to an empty string.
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

// Tries each listed action and compares its toRaw text exactly, so "created" matches while
// "Created" gives nullopt. The list is kept by hand: an action added to the enumeration but not
// here would be written by toJson and then refused by fromJson.
std::optional<AuditEventAction> auditEventActionFromRaw(const QString &raw)
{
    for (const auto action :
         {AuditEventAction::created, AuditEventAction::updated, AuditEventAction::deleted,
          AuditEventAction::policyChanged, AuditEventAction::roleAssigned, AuditEventAction::roleRevoked}) {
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
    // With no orgID the key is left out rather than written as null. An orgID that is set but
    // empty is written as "" and reads back as set.
    json::putOptional(object, kOrgID, orgID);
    return object;
}

AuditEvent AuditEvent::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("audit event"));
    // The fields are filled one at a time in a local object, so a throw part way through hands no
    // half-read event to the caller.
    AuditEvent event;
    event.id = json::requireUuid(object, QStringLiteral("id"));
    event.action = json::requireEnum(object, QStringLiteral("action"), auditEventActionFromRaw);
    event.actorUserID = json::requireString(object, QStringLiteral("actorUserID"));
    event.orgID = json::optionalString(object, kOrgID);
    event.entityType = json::requireString(object, QStringLiteral("entityType"));
    event.entityID = json::requireString(object, QStringLiteral("entityID"));
    // The key is required even when there is nothing to record: toJson writes {} for an empty map,
    // and a missing or null metadata fails the event.
    const QJsonObject metadataObject = json::requireObject(object, kMetadata);
    for (auto it = metadataObject.begin(); it != metadataObject.end(); ++it) {
        // toString() gives an empty string for a value that is not text, so without this check a
        // number such as 5 would be silently lost.
        if (!it.value().isString()) {
            throw JsonError(QStringLiteral("key \"metadata\": every value must be text"));
        }
        event.metadata.insert(it.key(), it.value().toString());
    }
    event.createdAt = json::requireDate(object, QStringLiteral("createdAt"));
    return event;
}

} // namespace quillane
