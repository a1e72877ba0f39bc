/*
 * Declares the audit event, its action enumeration and their conversions to and from raw text and
 * JSON.
 */
#pragma once

// The audit log's event record.

#include "models/JsonCoding.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillane {

// A new action needs a case in toRaw and a place in the list inside auditEventActionFromRaw;
// otherwise it cannot survive a round trip.
enum class AuditEventAction { created, updated, deleted, policyChanged, roleAssigned, roleRevoked };

QString toRaw(AuditEventAction action);
std::optional<AuditEventAction> auditEventActionFromRaw(const QString &raw);

// One audited change.
struct AuditEvent {
    AuditEvent() = default;
    AuditEvent(QUuid id, AuditEventAction action, QString actorUserID, std::optional<QString> orgID, QString entityType,
               QString entityID, QMap<QString, QString> metadata, Date createdAt);

    QUuid id;
    AuditEventAction action = AuditEventAction::updated;
    QString actorUserID;
    std::optional<QString> orgID;
    QString entityType;
    QString entityID;
    QMap<QString, QString> metadata;
    // Zero is the reference date itself, 2001-01-01T00:00:00Z, not a marker for an unset time.
    Date createdAt = 0;

    // Compares every field, with createdAt matched as an exact double and no tolerance.
    bool operator==(const AuditEvent &other) const = default;

    // Throws JsonError when `createdAt` is not finite.
    QJsonObject toJson() const;
    static AuditEvent fromJson(const QJsonValue &value);
};

} // namespace quillane
