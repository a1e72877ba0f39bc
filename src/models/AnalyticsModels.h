#pragma once

// The usage and grammar analytics records. Only the two event records (and the
// top-application entry, which travels inside the organization aggregate) have
// a JSON form; the summaries, buckets and snapshots are derived on demand.

#include "models/JsonCoding.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace quillane {

// One inserted dictation.
struct UsageEvent {
    UsageEvent() = default;
    UsageEvent(QUuid id, Date timestamp, std::optional<qint64> slotIndex, std::optional<QString> targetBundleIdentifier,
               std::optional<QString> targetAppName, qint64 wordCount, double durationMinutes);
    // The same with a fresh random identity.
    UsageEvent(Date timestamp, std::optional<qint64> slotIndex, std::optional<QString> targetBundleIdentifier,
               std::optional<QString> targetAppName, qint64 wordCount, double durationMinutes);

    QUuid id;
    Date timestamp = 0;
    // Hotbar slot 1…9 the dictation was started from.
    std::optional<qint64> slotIndex;
    std::optional<QString> targetBundleIdentifier;
    std::optional<QString> targetAppName;
    qint64 wordCount = 0;
    double durationMinutes = 0;

    bool operator==(const UsageEvent &other) const = default;

    // Throws JsonError when `durationMinutes` or `timestamp` is not finite.
    QJsonObject toJson() const;
    static UsageEvent fromJson(const QJsonValue &value);
};

struct UsageSummary {
    qint64 recordings = 0;
    qint64 words = 0;
    double minutes = 0;

    static UsageSummary zero() { return {}; }
    bool operator==(const UsageSummary &other) const = default;
};

struct TopApplicationUsage {
    QString appName;
    qint64 recordings = 0;
    qint64 words = 0;
    double minutes = 0;

    const QString &id() const { return appName; }
    bool operator==(const TopApplicationUsage &other) const = default;

    QJsonObject toJson() const;
    static TopApplicationUsage fromJson(const QJsonValue &value);
};

struct SlotUsageStat {
    qint64 slotIndex = 0;
    qint64 recordings = 0;

    qint64 id() const { return slotIndex; }
    bool operator==(const SlotUsageStat &other) const = default;
};

enum class UsageTrendPeriod { hourly, daily, weekly, monthly };

QString toRaw(UsageTrendPeriod period);
// Exactly the four raw values, case-sensitive.
std::optional<UsageTrendPeriod> usageTrendPeriodFromRaw(const QString &raw);
QString title(UsageTrendPeriod period);
const std::vector<UsageTrendPeriod> &usageTrendPeriodAllCases();

struct UsageBucket {
    // The bucket start as ISO 8601 text in UTC.
    QString id;
    QString label;
    Date startDate = 0;
    qint64 recordings = 0;
    qint64 words = 0;
    double minutes = 0;

    bool operator==(const UsageBucket &other) const = default;
};

struct UsageDashboardSnapshot {
    UsageSummary thisHour;
    UsageSummary today;
    UsageSummary thisWeek;
    UsageSummary thisMonth;
    double averageWordsPerRecording = 0;
    std::vector<TopApplicationUsage> topApplications;
    // Always the nine hotbar slots, 1…9.
    std::vector<SlotUsageStat> slotUsage;

    static UsageDashboardSnapshot empty();
    bool operator==(const UsageDashboardSnapshot &other) const = default;
};

enum class GrammarSuggestionAction { shown, applied, skipped, replacementFailed };

QString toRaw(GrammarSuggestionAction action);
std::optional<GrammarSuggestionAction> grammarSuggestionActionFromRaw(const QString &raw);

// One grammar-suggestion outcome.
struct GrammarUsageEvent {
    GrammarUsageEvent() = default;
    GrammarUsageEvent(QUuid id, Date timestamp, GrammarSuggestionAction action, QString languageCode,
                      std::optional<QString> targetBundleIdentifier, std::optional<QString> targetAppName,
                      qint64 wordCount);
    // The same with a fresh random identity.
    GrammarUsageEvent(Date timestamp, GrammarSuggestionAction action, QString languageCode,
                      std::optional<QString> targetBundleIdentifier, std::optional<QString> targetAppName,
                      qint64 wordCount);

    QUuid id;
    Date timestamp = 0;
    GrammarSuggestionAction action = GrammarSuggestionAction::shown;
    // May be empty.
    QString languageCode;
    std::optional<QString> targetBundleIdentifier;
    std::optional<QString> targetAppName;
    qint64 wordCount = 0;

    bool operator==(const GrammarUsageEvent &other) const = default;

    // Throws JsonError when `timestamp` is not finite.
    QJsonObject toJson() const;
    static GrammarUsageEvent fromJson(const QJsonValue &value);
};

struct GrammarUsageSummary {
    qint64 shown = 0;
    qint64 applied = 0;
    qint64 skipped = 0;
    qint64 replacementFailures = 0;

    static GrammarUsageSummary zero() { return {}; }
    // applied / shown, unclamped; 0 when nothing was shown.
    double applyRate() const;
    bool operator==(const GrammarUsageSummary &other) const = default;
};

struct GrammarLanguageUsage {
    QString languageCode;
    qint64 shown = 0;
    qint64 applied = 0;

    const QString &id() const { return languageCode; }
    bool operator==(const GrammarLanguageUsage &other) const = default;
};

struct GrammarApplicationUsage {
    QString appName;
    qint64 shown = 0;
    qint64 applied = 0;

    const QString &id() const { return appName; }
    bool operator==(const GrammarApplicationUsage &other) const = default;
};

struct GrammarUsageBucket {
    QString id;
    QString label;
    Date startDate = 0;
    qint64 shown = 0;
    qint64 applied = 0;
    qint64 skipped = 0;
    qint64 replacementFailures = 0;

    bool operator==(const GrammarUsageBucket &other) const = default;
};

struct GrammarDashboardSnapshot {
    GrammarUsageSummary today;
    GrammarUsageSummary thisWeek;
    GrammarUsageSummary thisMonth;
    std::vector<GrammarLanguageUsage> topLanguages;
    std::vector<GrammarApplicationUsage> topApplications;
    std::optional<Date> lastActionAt;

    static GrammarDashboardSnapshot empty() { return {}; }
    bool operator==(const GrammarDashboardSnapshot &other) const = default;
};

} // namespace quillane
