#pragma once

// Permission snapshot, an offered application update, and the compliance
// check records.

#include "models/JsonCoding.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace quillane {

enum class MicrophoneAuthorizationState { authorized, denied, restricted, notDetermined, unknown };

QString toRaw(MicrophoneAuthorizationState state);
std::optional<MicrophoneAuthorizationState> microphoneAuthorizationStateFromRaw(const QString &raw);
const std::vector<MicrophoneAuthorizationState> &microphoneAuthorizationStateAllCases();
QJsonValue toJson(MicrophoneAuthorizationState state);
MicrophoneAuthorizationState microphoneAuthorizationStateFromJson(const QJsonValue &value);
QString detailText(MicrophoneAuthorizationState state);

struct PermissionSnapshot {
    bool microphoneAuthorized = false;
    MicrophoneAuthorizationState microphoneStatus = MicrophoneAuthorizationState::unknown;
    // Trusted to type into other applications.
    bool accessibilityAuthorized = false;

    // Nothing known yet: false, unknown, false.
    static const PermissionSnapshot &unknown();

    bool operator==(const PermissionSnapshot &other) const = default;
};

struct AppUpdateRelease {
    QString version;
    std::optional<QString> minimumSupportedVersion;
    QUrl downloadURL;
    // Expected SHA-256 of the file, hexadecimal.
    QString sha256;
    QString fileName;
    std::optional<QString> message;
    std::optional<Date> publishedAt;
    bool isMandatory = false;

    // A disk image by its file name or, failing that, by the path of its address
    // (query and fragment ignored), in any letter case.
    bool isDMG() const;

    bool operator==(const AppUpdateRelease &other) const;
};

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
const std::vector<ComplianceCheckStatus> &complianceCheckStatusAllCases();
QJsonValue toJson(ComplianceCheckStatus status);
ComplianceCheckStatus complianceCheckStatusFromJson(const QJsonValue &value);

struct ComplianceCheckResult {
    QString id;
    QString title;
    ComplianceCheckStatus status = ComplianceCheckStatus::pass;
    QString detail;

    bool operator==(const ComplianceCheckResult &other) const;
    QJsonObject toJson() const;
    static ComplianceCheckResult fromJson(const QJsonValue &value);
};

struct ComplianceReport {
    Date generatedAt = 0;
    // In evaluation order.
    std::vector<ComplianceCheckResult> checks;

    qint64 warningCount() const;

    bool operator==(const ComplianceReport &other) const = default;
    QJsonObject toJson() const;
    static ComplianceReport fromJson(const QJsonValue &value);
};

} // namespace quillane
