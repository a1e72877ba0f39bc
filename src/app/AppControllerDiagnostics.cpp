// The support report: bundle and version, dictation state, speech model,
// permissions, main settings, compliance checks and warnings. It carries no
// account data, tokens or keys, changes nothing and writes no log entry.

#include "app/AppController.h"

#include "models/JsonCoding.h"
#include "platform/foundation/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillane {

// Takes a snapshot of several services, packs it into one value struct and renders that as
// indented JSON text. diagnosticsJSON first runs the compliance evaluation on the checksum
// setting, the retention figures of the usage and audit stores and a count of old audio files,
// then fills a DiagnosticsReporter and returns its rendering. The reporter asks no service itself:
// apart from the Qt application's own values it sees just its fields, so they must be filled
// before renderJSON is called. The constant below replaces the report when rendering yields no
// text.
const QString AppController::diagnosticsFallbackJSON = QStringLiteral("{\"error\":\"Failed to generate diagnostics\"}");

namespace {

struct DiagnosticsReporter {
    PermissionSnapshot permissions;
    ModelStatus modelStatus;
    AppSettings settings;
    DictationState state;
    // Left unset, the report has no "compliance" key at all, rather than a null or empty one.
    std::optional<ComplianceReport> complianceReport;

    // Builds a fresh object on each call. "compliance" and "warnings" are the two top-level keys
    // that may be absent, so a reader of the report has to allow for that; the others are inserted
    // whatever their value.
    QString renderJSON() const
    {
        QJsonObject report;
        // The desktop entry id stands in for the bundle identifier.
        report.insert(QStringLiteral("bundleIdentifier"), QGuiApplication::desktopFileName());
        report.insert(QStringLiteral("executablePath"), QCoreApplication::applicationFilePath());
        const QString version = QCoreApplication::applicationVersion();
        report.insert(QStringLiteral("appVersion"), version.isEmpty() ? QStringLiteral("dev") : version);
        // The build number is read as a property of the application object. With no such object
        // the variant stays invalid and ends as "dev" below.
        const QVariant build =
            QCoreApplication::instance() ? QCoreApplication::instance()->property("buildVersion") : QVariant();
        // Only a property holding a QString is accepted: a build stored as the integer 42 would be
        // reported as "dev", just like an unset one.
        report.insert(QStringLiteral("buildVersion"),
                      build.typeId() == QMetaType::QString ? build.toString() : QStringLiteral("dev"));
        report.insert(QStringLiteral("state"), state.statusText());
        report.insert(QStringLiteral("modelPath"), modelStatus.modelPath);
        report.insert(QStringLiteral("modelReady"), modelStatus.isReady);
        report.insert(QStringLiteral("modelExpectedSHA256"), modelStatus.expectedSHA256);

        report.insert(QStringLiteral("permissions"),
                      QJsonObject{{QStringLiteral("microphone"), permissions.microphoneAuthorized},
                                  {QStringLiteral("microphoneStatus"), toRaw(permissions.microphoneStatus)},
                                  {QStringLiteral("accessibility"), permissions.accessibilityAuthorized}});

        // Unassigned slots are left out, so an entry's place in the array says nothing about its
        // slot; the "slot" value does.
        QJsonArray assignedSlots;
        for (const HotbarSlotAssignment &slot : settings.hotbarAssignments) {
            if (!slot.isAssigned()) {
                continue;
            }
            assignedSlots.append(
                QJsonObject{{QStringLiteral("slot"), slot.slotIndex},
                            {QStringLiteral("bundleIdentifier"), slot.bundleIdentifier.value_or(QString())},
                            {QStringLiteral("appName"), slot.appName.value_or(QString())}});
        }
        report.insert(QStringLiteral("settings"),
                      QJsonObject{{QStringLiteral("shortcut"), settings.shortcut.displayText()},
                                  {QStringLiteral("speechEngine"), settings.currentSpeechEngineDisplayName()},
                                  {QStringLiteral("whisperCLIPath"), settings.whisperCLIPath},
                                  {QStringLiteral("modelDownloadURL"), settings.modelDownloadURL},
                                  {QStringLiteral("auxiliaryModelDownloadURL"), settings.auxiliaryModelDownloadURL},
                                  {QStringLiteral("transcriptionLanguage"), settings.transcriptionLanguage},
                                  {QStringLiteral("decodingProfile"), toRaw(settings.decodingProfile)},
                                  {QStringLiteral("theme"), toRaw(settings.theme)},
                                  {QStringLiteral("hotbarAssignedSlots"), assignedSlots}});

        if (complianceReport) {
            QJsonArray checks;
            for (const ComplianceCheckResult &check : complianceReport->checks) {
                checks.append(QJsonObject{{QStringLiteral("id"), check.id},
                                          {QStringLiteral("title"), check.title},
                                          {QStringLiteral("status"), toRaw(check.status)},
                                          {QStringLiteral("detail"), check.detail}});
            }
            // Converted to UTC before formatting, so the text ends in Z and does not depend on the
            // machine's time zone.
            const QDateTime generatedAt = dateTimeFromDate(complianceReport->generatedAt).toUTC();
            report.insert(QStringLiteral("compliance"),
                          QJsonObject{{QStringLiteral("generatedAt"), generatedAt.toString(Qt::ISODate)},
                                      {QStringLiteral("warningCount"), complianceReport->warningCount()},
                                      {QStringLiteral("checks"), checks}});
        }
        if (settings.modelSHA256.isEmpty()) {
            report.insert(QStringLiteral("warnings"),
                          QJsonArray{QStringLiteral("Model SHA256 is empty; model downloads are unverified.")});
        }

        // QJsonObject keeps its keys sorted, so every level comes out sorted.
        QByteArray bytes = QJsonDocument(report).toJson(QJsonDocument::Indented);
        // Indented output ends in a line break; it is cut so that the text stops at the closing
        // brace.
        while (bytes.endsWith('\n')) {
            bytes.chop(1);
        }
        const QString text = QString::fromUtf8(bytes);
        return text.isEmpty() ? AppController::diagnosticsFallbackJSON : text;
    }
};

} // namespace

QString AppController::diagnosticsJSON()
{
    const AppSettings settings = m_appState->settings();
    ComplianceValidationInput input;
    // Trimmed first, so a checksum made of spaces alone counts as not configured.
    input.modelChecksumConfigured = !settings.modelSHA256.trimmed().isEmpty();
    input.usageRetentionMonths = m_analyticsService->retentionMonths();
    input.auditRetentionLimit = m_auditLogService->retentionLimit();
    // The limit stored just above is also the number of events asked for, so that assignment has
    // to stay ahead of this one.
    input.recentAuditEventCount = static_cast<qint64>(m_auditLogService->recent(input.auditRetentionLimit).size());
    input.staleTemporaryAudioFileCount = staleTemporaryAudioFileCount(24);
    const ComplianceReport compliance = m_complianceValidationService->evaluate(input);

    DiagnosticsReporter reporter;
    reporter.permissions = m_permissionService->currentPermissions();
    reporter.modelStatus = m_modelManager->currentStatus();
    reporter.settings = m_appState->settings();
    reporter.state = m_appState->state();
    reporter.complianceReport = compliance;
    return reporter.renderJSON();
}

// Recordings and warm-up files live in the private temporary folder; one that
// outlived its dictation by a day counts as stale.
qint64 AppController::staleTemporaryAudioFileCount(int maxAgeHours, const QString &folder) const
{
    const QDir directory(folder.isEmpty() ? AppPaths::temporaryFolder() : folder);
    // A folder that was never created holds no leftovers, so this is a count of zero and not an
    // error.
    if (!directory.exists()) {
        return 0;
    }
    // Widened to 64 bits before multiplying, as an int product would overflow above 596523 hours.
    // For 24 hours the cutoff is 86400 seconds ago.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-static_cast<qint64>(maxAgeHours) * 3600);
    qint64 count = 0;
    // Lists this folder alone, without descending into subfolders, and unsorted because the
    // entries are merely counted.
    const QFileInfoList entries =
        directory.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        // The prefix is case-sensitive and the extension is not: "quillane-a.WAV" goes on, while
        // "Quillane-a.wav" and "quillane-a.wav.tmp" are passed over.
        if (!entry.fileName().startsWith(QLatin1String("quillane-"))
            || entry.suffix().toLower() != QLatin1String("wav")) {
            continue;
        }
        // A regular file itself: neither a folder nor a link to a file.
        if (entry.isSymLink() || !entry.isFile()) {
            // isFile() follows links, hence the separate link test: without it a link to a
            // recording would be counted too.
            continue;
        }
        const QDateTime modified = entry.lastModified();
        // A file whose time cannot be read counts as stale. The comparison is strict: with a limit
        // of 24 hours, a file aged 25 hours counts, and one exactly at the cutoff does not.
        if (!modified.isValid() || modified < cutoff) {
            ++count;
        }
    }
    return count;
}

} // namespace quillane
