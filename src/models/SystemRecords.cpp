/*
 * Gives the permission, update and compliance records their display text, comparisons and JSON
 * forms. A report is decoded from the top down: ComplianceReport::fromJson passes the elements of
 * its array to ComplianceCheckResult::fromJson, which maps the status string to an enumerator;
 * encoding walks the same levels. A report is returned whole or an exception leaves the function,
 * so callers get no half-filled record. Text other than the checksum is compared through sameText,
 * so a difference in Unicode composition alone does not make two records unequal.
 */
#include "models/SystemRecords.h"

#include "models/EnumCoding.h"

#include <algorithm>

namespace quillane {

QUILLANE_DEFINE_STRING_ENUM(MicrophoneAuthorizationState, microphoneAuthorizationState,
                            {MicrophoneAuthorizationState::authorized, QStringLiteral("authorized")},
                            {MicrophoneAuthorizationState::denied, QStringLiteral("denied")},
                            {MicrophoneAuthorizationState::restricted, QStringLiteral("restricted")},
                            {MicrophoneAuthorizationState::notDetermined, QStringLiteral("notDetermined")},
                            {MicrophoneAuthorizationState::unknown, QStringLiteral("unknown")})

QString detailText(MicrophoneAuthorizationState state)
{
    // There is no default label, so a compiler can warn when a new enumerator lacks its text here.
    switch (state) {
    case MicrophoneAuthorizationState::authorized:
        return QStringLiteral("Microphone permission granted.");
    case MicrophoneAuthorizationState::denied:
        return QStringLiteral("Microphone permission was denied for this app in the desktop privacy settings.");
    case MicrophoneAuthorizationState::restricted:
        return QStringLiteral(
            "Microphone permission is restricted by system policy (for example a sandbox or administrator policy).");
    case MicrophoneAuthorizationState::notDetermined:
        return QStringLiteral("The desktop has not completed the microphone permission flow for this app yet.");
    case MicrophoneAuthorizationState::unknown:
        // Nothing refuses a microphone here: the status is unknown only when the
        // sound server lists no input device at all.
        return QStringLiteral("No microphone was found.");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

const PermissionSnapshot &PermissionSnapshot::unknown()
{
    // Built on the first call, with initialisation that is thread-safe in C++, and kept until the
    // program ends, so the returned reference may be held.
    static const PermissionSnapshot snapshot{false, MicrophoneAuthorizationState::unknown, false};
    return snapshot;
}

bool AppUpdateRelease::isDMG() const
{
    const QString extension = QStringLiteral(".dmg");
    // The file name decides first. With "setup" as the name and an address ending in
    // "/app.DMG?v=2", this test fails and the lowered path, ending in "/app.dmg", gives true.
    if (fileName.toLower().endsWith(extension)) {
        return true;
    }
    return downloadURL.path().toLower().endsWith(extension);
}

bool AppUpdateRelease::operator==(const AppUpdateRelease &other) const
{
    // The checksum is compared exactly: the same digest in another letter case makes two releases
    // unequal.
    return sameText(version, other.version) && sameText(minimumSupportedVersion, other.minimumSupportedVersion)
        && downloadURL == other.downloadURL && sha256 == other.sha256 && sameText(fileName, other.fileName)
        && sameText(message, other.message) && publishedAt == other.publishedAt && isMandatory == other.isMandatory;
}

QUILLANE_DEFINE_STRING_ENUM(ComplianceCheckStatus, complianceCheckStatus,
                            {ComplianceCheckStatus::pass, QStringLiteral("pass")},
                            {ComplianceCheckStatus::warning, QStringLiteral("warning")})

bool ComplianceCheckResult::operator==(const ComplianceCheckResult &other) const
{
    // The defaulted equality of ComplianceReport compares its checks with this operator, pair by
    // pair, so their order counts there too.
    return sameText(id, other.id) && sameText(title, other.title) && status == other.status
        && sameText(detail, other.detail);
}

QJsonObject ComplianceCheckResult::toJson() const
{
    // The keys must stay the same as those read in fromJson, or stored checks no longer load.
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
    // An empty list gives 0; pass, warning, warning gives 2.
    return std::count_if(checks.begin(), checks.end(), [](const ComplianceCheckResult &check) {
        return check.status == ComplianceCheckStatus::warning;
    });
}

QJsonObject ComplianceReport::toJson() const
{
    return QJsonObject{
        {QStringLiteral("generatedAt"), json::dateValue(generatedAt)},
        {QStringLiteral("checks"),
         json::encodeArray(checks, [](const ComplianceCheckResult &check) { return check.toJson(); })},
    };
}

ComplianceReport ComplianceReport::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("compliance report"));
    ComplianceReport report;
    report.generatedAt = json::requireDate(object, QStringLiteral("generatedAt"));
    // Both the array lookup and the decoding of its elements run inside the try, so either error
    // is rethrown with the key in front: "x" becomes "key "checks": x".
    try {
        report.checks = json::decodeArray<ComplianceCheckResult>(json::requireArray(object, QStringLiteral("checks")),
                                                                 ComplianceCheckResult::fromJson);
    } catch (const JsonError &error) {
        throw JsonError(QStringLiteral("key \"checks\": %1").arg(error.message()));
    }
    return report;
}

} // namespace quillane
