/*
 * Turns settings and counts that the caller has already gathered into a report of pass or warning
 * checks. Each check pairs one condition with two finished sentences, and a helper picks the
 * sentence and the status together. Nothing is kept between calls, so the same input and time give
 * the same report.
 */
#include "services/organization/ComplianceValidationService.h"

namespace quillane {

namespace {

// `warning` states the failing condition, so callers pass the requirement negated. Status and text
// hang on the same flag and therefore cannot disagree.
ComplianceCheckResult check(const QString &id, const QString &title, bool warning, const QString &passDetail,
                            const QString &warningDetail)
{
    return ComplianceCheckResult{id, title, warning ? ComplianceCheckStatus::warning : ComplianceCheckStatus::pass,
                                 warning ? warningDetail : passDetail};
}

} // namespace

// The time comes from the caller, not from a clock read here. The minimums are inclusive: 12
// months pass and 11 warn, 1000 records pass and 999 warn, and one recent audit event is enough.
ComplianceReport ComplianceValidationService::evaluate(const ComplianceValidationInput &input, Date now) const
{
    // `QString::number` ignores the locale, so 2000 reads "2000" without a group separator on
    // every system.
    const QString months = QString::number(input.usageRetentionMonths);
    const QString limit = QString::number(input.auditRetentionLimit);
    const QString recent = QString::number(input.recentAuditEventCount);
    const QString stale = QString::number(input.staleTemporaryAudioFileCount);

    ComplianceReport report;
    report.generatedAt = now;
    report.checks = {
        check(QStringLiteral("model-checksum"), QStringLiteral("Model Integrity Check"), !input.modelChecksumConfigured,
              QStringLiteral("Model checksum verification is configured."),
              QStringLiteral(
                  "Model checksum is empty. Populate SHA256 to enforce deterministic model integrity checks.")),
        check(QStringLiteral("usage-retention"), QStringLiteral("Usage Retention Policy"),
              input.usageRetentionMonths < 12, QStringLiteral("Usage event retention window is %1 months.").arg(months),
              QStringLiteral("Usage retention is %1 months. Increase to at least 12 months for audit readiness.")
                  .arg(months)),
        check(QStringLiteral("audit-retention"), QStringLiteral("Audit Log Retention"),
              input.auditRetentionLimit < 1000, QStringLiteral("Audit event retention limit is %1 records.").arg(limit),
              QStringLiteral(
                  "Audit retention limit is %1 records. Increase to at least 1000 for better forensic coverage.")
                  .arg(limit)),
        check(QStringLiteral("audit-coverage"), QStringLiteral("Audit Activity Coverage"),
              input.recentAuditEventCount < 1,
              QStringLiteral("Recent audit activity is present (%1 events).").arg(recent),
              QStringLiteral("No audit activity found yet. Exercise settings/admin flows to validate audit coverage.")),
        check(QStringLiteral("audio-retention"), QStringLiteral("Raw Audio Retention"),
              input.staleTemporaryAudioFileCount != 0,
              QStringLiteral("No stale temporary audio recordings were found."),
              QStringLiteral("Found %1 stale temporary audio recordings older than policy threshold.").arg(stale)),
    };
    return report;
}

} // namespace quillane
