#pragma once

// The audit log's event record, and the compliance report of the diagnostics
// (its input, the per-check result and the report).

#include "models/JsonCoding.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace quillane {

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
    Date createdAt = 0;

    bool operator==(const AuditEvent &other) const = default;

    // Throws JsonError when `createdAt` is not finite.
    QJsonObject toJson() const;
    static AuditEvent fromJson(const QJsonValue &value);
};

// What the compliance checks judge; gathered by the diagnostics report.
struct ComplianceValidationInput {
    bool modelChecksumConfigured = false;
    qint64 usageRetentionMonths = 0;
    qint64 auditRetentionLimit = 0;
    qint64 recentAuditEventCount = 0;
    qint64 staleTemporaryAudioFileCount = 0;

    bool operator==(const ComplianceValidationInput &other) const = default;
};

enum class ComplianceCheckStatus { pass, warning };

QString toRaw(ComplianceCheckStatus status);
std::optional<ComplianceCheckStatus> complianceCheckStatusFromRaw(const QString &raw);

struct ComplianceCheckResult {
    QString id;
    QString title;
    ComplianceCheckStatus status = ComplianceCheckStatus::pass;
    QString detail;

    bool operator==(const ComplianceCheckResult &other) const = default;

    QJsonObject toJson() const;
    static ComplianceCheckResult fromJson(const QJsonValue &value);
};

struct ComplianceReport {
    Date generatedAt = 0;
    std::vector<ComplianceCheckResult> checks;

    qint64 warningCount() const;
    bool operator==(const ComplianceReport &other) const = default;

    QJsonObject toJson() const;
    static ComplianceReport fromJson(const QJsonValue &value);
};

} // namespace quillane
