/*
 * Builds the usage and grammar events, converts them and the per-application totals to JSON and
 * back, and maps two enums to their stored names. An event made without an id gets one from
 * makeUuid(), while one read by fromJson keeps the id it was stored with. The raw enum names
 * belong to the stored format and are parsed by comparing against toRaw, so each name is spelled
 * in one place; the titles are for display only. An empty dashboard snapshot and the grammar apply
 * rate are worked out here as well.
 */
#include "models/AnalyticsModels.h"

namespace quillane {

namespace {
// Shared by the writers and readers of both event types, so the two directions cannot drift apart.
// Changing a value changes the stored format: events written under the old key would no longer be
// found by it. These are ordinary namespace-scope objects, so no static initializer in another
// source file should convert events.
const QString kID = QStringLiteral("id");
const QString kTimestamp = QStringLiteral("timestamp");
const QString kSlotIndex = QStringLiteral("slotIndex");
const QString kTargetBundleIdentifier = QStringLiteral("targetBundleIdentifier");
const QString kTargetAppName = QStringLiteral("targetAppName");
const QString kWordCount = QStringLiteral("wordCount");
const QString kDurationMinutes = QStringLiteral("durationMinutes");
const QString kAction = QStringLiteral("action");
const QString kLanguageCode = QStringLiteral("languageCode");
} // namespace

// Takes the id as given, for an event whose identity is already settled. The texts come by value
// and are moved into place.
UsageEvent::UsageEvent(QUuid id_, Date timestamp_, std::optional<qint64> slotIndex_,
                       std::optional<QString> targetBundleIdentifier_, std::optional<QString> targetAppName_,
                       qint64 wordCount_, double durationMinutes_)
    : id(id_)
    , timestamp(timestamp_)
    , slotIndex(slotIndex_)
    , targetBundleIdentifier(std::move(targetBundleIdentifier_))
    , targetAppName(std::move(targetAppName_))
    , wordCount(wordCount_)
    , durationMinutes(durationMinutes_)
{
}

// For a new event: everything is passed on to the constructor above with an id from makeUuid().
// The overloads differ only in the leading QUuid.
UsageEvent::UsageEvent(Date timestamp_, std::optional<qint64> slotIndex_,
                       std::optional<QString> targetBundleIdentifier_, std::optional<QString> targetAppName_,
                       qint64 wordCount_, double durationMinutes_)
    : UsageEvent(makeUuid(), timestamp_, slotIndex_, std::move(targetBundleIdentifier_), std::move(targetAppName_),
                 wordCount_, durationMinutes_)
{
}

QJsonObject UsageEvent::toJson() const
{
    QJsonObject object{
        {kID, json::uuidValue(id)},
        {kTimestamp, json::dateValue(timestamp)},
        {kWordCount, wordCount},
        {kDurationMinutes, json::number(durationMinutes)},
    };
    // An event may lack a slot or a target application, so these three stay out of the list above,
    // whose keys are always written.
    json::putOptional(object, kSlotIndex, slotIndex);
    json::putOptional(object, kTargetBundleIdentifier, targetBundleIdentifier);
    json::putOptional(object, kTargetAppName, targetAppName);
    return object;
}

UsageEvent UsageEvent::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("usage event"));
    // Starts from a default event and overwrites every field, the id included, so writing and
    // reading back keeps the event's identity.
    UsageEvent event;
    event.id = json::requireUuid(object, kID);
    event.timestamp = json::requireDate(object, kTimestamp);
    event.slotIndex = json::optionalInt(object, kSlotIndex);
    event.targetBundleIdentifier = json::optionalString(object, kTargetBundleIdentifier);
    event.targetAppName = json::optionalString(object, kTargetAppName);
    event.wordCount = json::requireInt(object, kWordCount);
    event.durationMinutes = json::requireDouble(object, kDurationMinutes);
    return event;
}

// Totals for one application, identified by its name alone; unlike the events, the record has no
// id or timestamp.
QJsonObject TopApplicationUsage::toJson() const
{
    return QJsonObject{
        {QStringLiteral("appName"), appName},
        {QStringLiteral("recordings"), recordings},
        {QStringLiteral("words"), words},
        {QStringLiteral("minutes"), json::number(minutes)},
    };
}

TopApplicationUsage TopApplicationUsage::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("top application"));
    TopApplicationUsage usage;
    usage.appName = json::requireString(object, QStringLiteral("appName"));
    usage.recordings = json::requireInt(object, QStringLiteral("recordings"));
    usage.words = json::requireInt(object, QStringLiteral("words"));
    usage.minutes = json::requireDouble(object, QStringLiteral("minutes"));
    return usage;
}

// These names are what usageTrendPeriodFromRaw accepts, so altering one makes the old spelling
// unreadable. Text for the interface comes from title().
QString toRaw(UsageTrendPeriod period)
{
    switch (period) {
    case UsageTrendPeriod::hourly:
        return QStringLiteral("hourly");
    case UsageTrendPeriod::daily:
        return QStringLiteral("daily");
    case UsageTrendPeriod::weekly:
        return QStringLiteral("weekly");
    case UsageTrendPeriod::monthly:
        return QStringLiteral("monthly");
    }
    return {};
}

// Tries each period in turn and needs an exact match, case included: "weekly" is found on the
// third comparison, while "Weekly", which is the title, gives no value. An empty string matches
// none of them.
std::optional<UsageTrendPeriod> usageTrendPeriodFromRaw(const QString &raw)
{
    for (const UsageTrendPeriod period : usageTrendPeriodAllCases()) {
        if (toRaw(period) == raw) {
            return period;
        }
    }
    return std::nullopt;
}

QString title(UsageTrendPeriod period)
{
    switch (period) {
    case UsageTrendPeriod::hourly:
        return QStringLiteral("Hourly");
    case UsageTrendPeriod::daily:
        return QStringLiteral("Daily");
    case UsageTrendPeriod::weekly:
        return QStringLiteral("Weekly");
    case UsageTrendPeriod::monthly:
        return QStringLiteral("Monthly");
    }
    return {};
}

// Runs from the finest period to the coarsest. A new period must be added here by hand, since the
// compiler does not check this list; left out, it would have a raw name that
// usageTrendPeriodFromRaw cannot read back.
const std::vector<UsageTrendPeriod> &usageTrendPeriodAllCases()
{
    // Built on the first call, which C++ makes safe between threads, and then kept, so the
    // returned reference stays valid after the call.
    static const std::vector<UsageTrendPeriod> all{UsageTrendPeriod::hourly, UsageTrendPeriod::daily,
                                                   UsageTrendPeriod::weekly, UsageTrendPeriod::monthly};
    return all;
}

UsageDashboardSnapshot UsageDashboardSnapshot::empty()
{
    UsageDashboardSnapshot snapshot;
    // Slots count from 1, not 0: the loop adds slots 1 to 9 in order, each with a zero, so unused
    // slots are present rather than missing. The other fields keep their defaults.
    for (qint64 slot = 1; slot <= 9; ++slot) {
        snapshot.slotUsage.push_back(SlotUsageStat{slot, 0});
    }
    return snapshot;
}

QString toRaw(GrammarSuggestionAction action)
{
    switch (action) {
    case GrammarSuggestionAction::shown:
        return QStringLiteral("shown");
    case GrammarSuggestionAction::applied:
        return QStringLiteral("applied");
    case GrammarSuggestionAction::skipped:
        return QStringLiteral("skipped");
    case GrammarSuggestionAction::replacementFailed:
        return QStringLiteral("replacementFailed");
    }
    return {};
}

// Also handed to requireEnum by GrammarUsageEvent::fromJson, where no value means that the stored
// action is unknown.
std::optional<GrammarSuggestionAction> grammarSuggestionActionFromRaw(const QString &raw)
{
    // The actions are listed by hand. A new one missing from toRaw's switch can draw a compiler
    // warning, but one missing here cannot, and events stored with it would not be read back.
    for (const auto action : {GrammarSuggestionAction::shown, GrammarSuggestionAction::applied,
                              GrammarSuggestionAction::skipped, GrammarSuggestionAction::replacementFailed}) {
        if (toRaw(action) == raw) {
            return action;
        }
    }
    return std::nullopt;
}

// Keeps the id it is given; the overload below makes one.
GrammarUsageEvent::GrammarUsageEvent(QUuid id_, Date timestamp_, GrammarSuggestionAction action_, QString languageCode_,
                                     std::optional<QString> targetBundleIdentifier_,
                                     std::optional<QString> targetAppName_, qint64 wordCount_)
    : id(id_)
    , timestamp(timestamp_)
    , action(action_)
    , languageCode(std::move(languageCode_))
    , targetBundleIdentifier(std::move(targetBundleIdentifier_))
    , targetAppName(std::move(targetAppName_))
    , wordCount(wordCount_)
{
}

GrammarUsageEvent::GrammarUsageEvent(Date timestamp_, GrammarSuggestionAction action_, QString languageCode_,
                                     std::optional<QString> targetBundleIdentifier_,
                                     std::optional<QString> targetAppName_, qint64 wordCount_)
    : GrammarUsageEvent(makeUuid(), timestamp_, action_, std::move(languageCode_), std::move(targetBundleIdentifier_),
                        std::move(targetAppName_), wordCount_)
{
}

QJsonObject GrammarUsageEvent::toJson() const
{
    // The action is stored by its raw name, not its number, so reordering the enum leaves stored
    // events readable.
    QJsonObject object{
        {kID, json::uuidValue(id)}, {kTimestamp, json::dateValue(timestamp)},
        {kAction, toRaw(action)},   {kLanguageCode, languageCode},
        {kWordCount, wordCount},
    };
    json::putOptional(object, kTargetBundleIdentifier, targetBundleIdentifier);
    json::putOptional(object, kTargetAppName, targetAppName);
    return object;
}

GrammarUsageEvent GrammarUsageEvent::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("grammar usage event"));
    GrammarUsageEvent event;
    event.id = json::requireUuid(object, kID);
    event.timestamp = json::requireDate(object, kTimestamp);
    event.action = json::requireEnum(object, kAction, grammarSuggestionActionFromRaw);
    event.languageCode = json::requireString(object, kLanguageCode);
    event.targetBundleIdentifier = json::optionalString(object, kTargetBundleIdentifier);
    event.targetAppName = json::optionalString(object, kTargetAppName);
    event.wordCount = json::requireInt(object, kWordCount);
    return event;
}

// The share of shown suggestions that were applied. Both counts become doubles before dividing, so
// 3 applied of 4 shown gives 0.75. With nothing shown the result is 0.0 instead of a division by
// zero. The ratio is not clamped: it stays within 0 to 1 only while applied lies between 0 and
// shown.
double GrammarUsageSummary::applyRate() const
{
    return shown >= 1 ? static_cast<double>(applied) / static_cast<double>(shown) : 0.0;
}

} // namespace quillane
