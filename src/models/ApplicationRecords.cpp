/*
 * Turns record values into text and JSON and back. Relative times use local calendar arithmetic
 * for months and days and elapsed seconds below a day; the update status text builds on them. Enum
 * values pass through raw forms: onboarding steps as range-checked integers, step statuses and
 * activity kinds through two lookup tables, the questionnaire enums through a macro given value
 * and text pairs. The profile's JSON is written from those raw strings and read back under the
 * same keys. Default values are function-local statics, built on first call and then shared by
 * reference.
 */
#include "models/ApplicationRecords.h"

#include "models/EnumCoding.h"

#include <algorithm>
#include <cmath>

namespace quillane {

namespace {

// Only a count of exactly 1 is singular: "0 seconds", "1 hour", "3 hours". The third argument is
// passed even when empty, because that is what removes the %3 marker.
QString countedUnit(qint64 count, const char *unit)
{
    return QStringLiteral("%1 %2%3")
        .arg(count)
        .arg(QLatin1String(unit))
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

// Whole calendar months from `from` to `to` (from <= to), in local time.
qint64 wholeMonths(const QDateTime &from, const QDateTime &to)
{
    // Compares year and month only, so the count can be one too high: 20 January to 10 March gives
    // 2 here.
    qint64 months = (to.date().year() - from.date().year()) * 12LL + (to.date().month() - from.date().month());
    // Steps back while the start plus the count lies past the end: 20 March is after 10 March, so
    // 2 becomes 1. Each try adds to the original start, because addMonths clamps to the month's
    // last day and repeated clamping would drift. 31 January to 1 March counts as one month.
    while (months > 0 && from.addMonths(static_cast<int>(months)) > to) {
        --months;
    }
    // Matters only if the precondition is broken: the loop leaves a negative difference alone, and
    // this turns it into 0.
    return std::max<qint64>(months, 0);
}

// Works like wholeMonths, with the same precondition. Monday 23:00 to Tuesday 01:00 crosses one
// date, but a full day would end on Tuesday at 23:00, so the result is 0 and format goes on to
// hours. A local day counts as one day even when a clock change makes it 23 or 25 hours long.
qint64 wholeDays(const QDateTime &from, const QDateTime &to)
{
    qint64 days = from.date().daysTo(to.date());
    while (days > 0 && from.addDays(days) > to) {
        --days;
    }
    return std::max<qint64>(days, 0);
}

} // namespace

// An empty clock is replaced by currentDate, so localizedString can call m_clock without checking
// it.
RelativeDateFormatter::RelativeDateFormatter(NowProvider clock)
    : m_clock(clock ? std::move(clock) : NowProvider(currentDate))
{
}

QString RelativeDateFormatter::localizedString(Date date) const
{
    return format(date, m_clock());
}

QString RelativeDateFormatter::format(Date date, Date reference)
{
    // NaN and infinity have no calendar date, and converting such a difference to an integer
    // further down would be undefined. The caller gets an empty string.
    if (!std::isfinite(date) || !std::isfinite(reference)) {
        return QString();
    }
    // The direction is saved before the two dates are sorted, since the helpers need the earlier
    // one first. Equal dates count as past and give "0 seconds ago".
    const bool future = date > reference;
    const Date earlier = std::min(date, reference);
    const Date later = std::max(date, reference);
    const QDateTime from = dateTimeFromDate(earlier).toLocalTime();
    const QDateTime to = dateTimeFromDate(later).toLocalTime();

    QString amount;
    const qint64 months = wholeMonths(from, to);
    // Days are read only when there is no whole month, so the day count is skipped otherwise.
    const qint64 days = months > 0 ? 0 : wholeDays(from, to);
    // Taken from the raw values, not the local times, so clock changes do not affect it. Fractions
    // are dropped: 59.9 becomes 59 seconds.
    const qint64 seconds = static_cast<qint64>(std::floor(later - earlier));
    // The first unit that fits wins and the remainder is dropped: 23 months read "1 year", 13 days
    // read "1 week". The order of the tests must stay from large to small.
    if (months >= 12) {
        amount = countedUnit(months / 12, "year");
    } else if (months >= 1) {
        amount = countedUnit(months, "month");
    } else if (days >= 7) {
        amount = countedUnit(days / 7, "week");
    } else if (days >= 1) {
        amount = countedUnit(days, "day");
    } else if (seconds >= 3600) {
        // Can reach 24: on a day lengthened by a clock change, 24.5 elapsed hours may not complete
        // a calendar day, which gives "24 hours".
        amount = countedUnit(seconds / 3600, "hour");
    } else if (seconds >= 60) {
        amount = countedUnit(seconds / 60, "minute");
    } else {
        amount = countedUnit(seconds, "second");
    }
    return future ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

const AppUpdateState &AppUpdateState::defaultValue()
{
    static const AppUpdateState state;
    return state;
}

QString AppUpdateState::statusText(const RelativeDateFormatter &formatter) const
{
    // A known release takes precedence over the time of the last check. A running check, download
    // progress and the last error do not influence the text.
    if (availableRelease) {
        return QStringLiteral("Version %1 available").arg(availableRelease->version);
    }
    if (lastCheckedAt) {
        return QStringLiteral("Checked ") + formatter.localizedString(*lastCheckedAt);
    }
    return QStringLiteral("Not checked yet");
}

// Progress and check time are compared exactly, so the smallest progress step makes two states
// differ. A field added to the struct must be added here too.
bool AppUpdateState::operator==(const AppUpdateState &other) const
{
    return isChecking == other.isChecking && availableRelease == other.availableRelease
        && sameText(downloadedFilePath, other.downloadedFilePath) && downloadProgress == other.downloadProgress
        && lastCheckedAt == other.lastCheckedAt && sameText(lastError, other.lastError);
}

int toRaw(OnboardingStep step)
{
    return static_cast<int>(step);
}

// The upper bound must follow the enum: a fifth step with value 4 would be rejected until the 3 is
// raised. The check comes before the cast so that no unnamed value gets out.
std::optional<OnboardingStep> onboardingStepFromRaw(qint64 raw)
{
    if (raw < 0 || raw > 3) {
        return std::nullopt;
    }
    return static_cast<OnboardingStep>(raw);
}

const std::vector<OnboardingStep> &onboardingStepAllCases()
{
    static const std::vector<OnboardingStep> cases{OnboardingStep::microphone, OnboardingStep::accessibility,
                                                   OnboardingStep::environment, OnboardingStep::testRecording};
    return cases;
}

QJsonValue toJson(OnboardingStep step)
{
    return toRaw(step);
}

OnboardingStep onboardingStepFromJson(const QJsonValue &value)
{
    // Wrapping the bare value in a one-key object lets requireInt do the type check. QJsonObject
    // does not keep undefined values, so an undefined input appears as a missing key.
    const QJsonObject wrapper{{QStringLiteral("step"), value}};
    const qint64 raw = json::requireInt(wrapper, QStringLiteral("step"));
    if (const auto step = onboardingStepFromRaw(raw)) {
        return *step;
    }
    // An integer outside the known steps, such as 7, ends here as "OnboardingStep: unknown value
    // 7".
    throw JsonError(QStringLiteral("OnboardingStep: unknown value %1").arg(raw));
}

namespace {
// One table serves both directions and the list of cases, so its order is also the order of
// onboardingStepStatusAllCases.
const std::vector<std::pair<OnboardingStepStatus, QString>> &stepStatusTable()
{
    static const std::vector<std::pair<OnboardingStepStatus, QString>> table{
        {OnboardingStepStatus::pending, QStringLiteral("pending")},
        {OnboardingStepStatus::inProgress, QStringLiteral("inProgress")},
        {OnboardingStepStatus::done, QStringLiteral("done")},
        {OnboardingStepStatus::failed, QStringLiteral("failed")},
    };
    return table;
}

const std::vector<std::pair<RecentActivityKind, QString>> &activityKindTable()
{
    static const std::vector<std::pair<RecentActivityKind, QString>> table{
        {RecentActivityKind::transcript, QStringLiteral("transcript")},
        {RecentActivityKind::destinationApp, QStringLiteral("destinationApp")},
        {RecentActivityKind::personalization, QStringLiteral("personalization")},
        {RecentActivityKind::grammarSuggestion, QStringLiteral("grammarSuggestion")},
        {RecentActivityKind::grammarSuggestionSkipped, QStringLiteral("grammarSuggestionSkipped")},
        {RecentActivityKind::grammarSuggestionFailed, QStringLiteral("grammarSuggestionFailed")},
    };
    return table;
}

// A value without a table row yields a null string instead of an error, so each new enum value
// needs its row.
template <typename E>
QString rawFrom(const std::vector<std::pair<E, QString>> &table, E value)
{
    for (const auto &[candidate, raw] : table) {
        if (candidate == value) {
            return raw;
        }
    }
    return {};
}

// The match is exact and case-sensitive: "inprogress" gives no value, "inProgress" does.
template <typename E>
std::optional<E> valueFrom(const std::vector<std::pair<E, QString>> &table, const QString &raw)
{
    for (const auto &[candidate, text] : table) {
        if (text == raw) {
            return candidate;
        }
    }
    return std::nullopt;
}

template <typename E>
std::vector<E> casesOf(const std::vector<std::pair<E, QString>> &table)
{
    std::vector<E> cases;
    for (const auto &entry : table) {
        cases.push_back(entry.first);
    }
    return cases;
}
} // namespace

// Step statuses and activity kinds have no stored form: raw values only.
QString toRaw(OnboardingStepStatus status)
{
    return rawFrom(stepStatusTable(), status);
}

std::optional<OnboardingStepStatus> onboardingStepStatusFromRaw(const QString &raw)
{
    return valueFrom(stepStatusTable(), raw);
}

const std::vector<OnboardingStepStatus> &onboardingStepStatusAllCases()
{
    // Derived from the table once, on first call, so the list cannot drift from the raw strings.
    static const std::vector<OnboardingStepStatus> cases = casesOf(stepStatusTable());
    return cases;
}

QString toRaw(RecentActivityKind kind)
{
    return rawFrom(activityKindTable(), kind);
}

std::optional<RecentActivityKind> recentActivityKindFromRaw(const QString &raw)
{
    return valueFrom(activityKindTable(), raw);
}

const std::vector<RecentActivityKind> &recentActivityKindAllCases()
{
    static const std::vector<RecentActivityKind> cases = casesOf(activityKindTable());
    return cases;
}

// The texts in these four tables are what OnboardingProfile writes to JSON. Changing one means
// that profiles stored with the old text no longer match it.
QUILLANE_DEFINE_STRING_ENUM(OnboardingRoleCategory, onboardingRoleCategory,
                            {OnboardingRoleCategory::developer, QStringLiteral("developer")},
                            {OnboardingRoleCategory::founder, QStringLiteral("founder")},
                            {OnboardingRoleCategory::product, QStringLiteral("product")},
                            {OnboardingRoleCategory::student, QStringLiteral("student")},
                            {OnboardingRoleCategory::other, QStringLiteral("other")})

QUILLANE_DEFINE_STRING_ENUM(OnboardingTypingContext, onboardingTypingContext,
                            {OnboardingTypingContext::messaging, QStringLiteral("messaging")},
                            {OnboardingTypingContext::email, QStringLiteral("email")},
                            {OnboardingTypingContext::notes, QStringLiteral("notes")},
                            {OnboardingTypingContext::coding, QStringLiteral("coding")},
                            {OnboardingTypingContext::generalWriting, QStringLiteral("generalWriting")})

QUILLANE_DEFINE_STRING_ENUM(OnboardingWorkEnvironment, onboardingWorkEnvironment,
                            {OnboardingWorkEnvironment::privateSpace, QStringLiteral("privateSpace")},
                            {OnboardingWorkEnvironment::mixed, QStringLiteral("mixed")},
                            {OnboardingWorkEnvironment::aroundOthers, QStringLiteral("aroundOthers")})

QUILLANE_DEFINE_STRING_ENUM(OnboardingLanguageMode, onboardingLanguageMode,
                            {OnboardingLanguageMode::autoDetect, QStringLiteral("autoDetect")},
                            {OnboardingLanguageMode::englishOnly, QStringLiteral("englishOnly")},
                            {OnboardingLanguageMode::multilingual, QStringLiteral("multilingual")})

const OnboardingProfile &OnboardingProfile::defaultValue()
{
    static const OnboardingProfile profile;
    return profile;
}

// An unset role compares unequal to developer, so the answer then depends on the typing contexts
// alone. A founder who picked coding counts as technical.
bool OnboardingProfile::isTechnicalUser() const
{
    return role == OnboardingRoleCategory::developer
        || std::find(typingContexts.begin(), typingContexts.end(), OnboardingTypingContext::coding)
        != typingContexts.end();
}

QJsonObject OnboardingProfile::toJson() const
{
    QJsonObject object{
        {QStringLiteral("typingContexts"),
         json::enumArrayToJson(typingContexts, [](OnboardingTypingContext c) { return toRaw(c); })},
        {QStringLiteral("workEnvironment"), toRaw(workEnvironment)},
        {QStringLiteral("preferredLanguageMode"), toRaw(preferredLanguageMode)},
        {QStringLiteral("wantsHandsFree"), wantsHandsFree},
    };
    // An unanswered role leaves the key out instead of writing null, and fromJson reads the role
    // as optional to match.
    if (role) {
        object.insert(QStringLiteral("role"), toRaw(*role));
    }
    return object;
}

OnboardingProfile OnboardingProfile::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("onboarding profile"));
    OnboardingProfile profile;
    // Only the role may be missing; the other four keys go through the require helpers. The key
    // names must stay the same as in toJson.
    profile.role = json::optionalEnum(object, QStringLiteral("role"), onboardingRoleCategoryFromRaw);
    profile.typingContexts = json::enumArrayFromValue<OnboardingTypingContext>(
        json::requireArray(object, QStringLiteral("typingContexts")), onboardingTypingContextFromRaw,
        QStringLiteral("typingContexts"));
    profile.workEnvironment =
        json::requireEnum(object, QStringLiteral("workEnvironment"), onboardingWorkEnvironmentFromRaw);
    profile.preferredLanguageMode =
        json::requireEnum(object, QStringLiteral("preferredLanguageMode"), onboardingLanguageModeFromRaw);
    profile.wantsHandsFree = json::requireBool(object, QStringLiteral("wantsHandsFree"));
    return profile;
}

const OnboardingState &OnboardingState::defaultValue()
{
    static const OnboardingState state;
    return state;
}

// Written out by hand because the two messages are compared with sameText. A field left out here
// would make states that differ in it compare equal.
bool OnboardingState::operator==(const OnboardingState &other) const
{
    return isCompleted == other.isCompleted && lastCompletedStep == other.lastCompletedStep
        && hasCompletedTestRecording == other.hasCompletedTestRecording
        && hasCompletedGuidedPractice == other.hasCompletedGuidedPractice
        && skippedGuidedPractice == other.skippedGuidedPractice && profile == other.profile
        && selectedModelPreset == other.selectedModelPreset && shouldAutoPresentWindow == other.shouldAutoPresentWindow
        && isEnvironmentBootstrapInProgress == other.isEnvironmentBootstrapInProgress
        && environmentProgress == other.environmentProgress
        && isTestRecordingInProgress == other.isTestRecordingInProgress && sameText(statusMessage, other.statusMessage)
        && sameText(errorMessage, other.errorMessage) && failedStep == other.failedStep
        && microphoneStepStatus == other.microphoneStepStatus
        && accessibilityStepStatus == other.accessibilityStepStatus
        && environmentStepStatus == other.environmentStepStatus
        && testRecordingStepStatus == other.testRecordingStepStatus;
}

// The id takes part, so two entries with the same kind, texts and time are still different if
// their ids differ.
bool RecentActivityItem::operator==(const RecentActivityItem &other) const
{
    return id == other.id && kind == other.kind && sameText(title, other.title) && sameText(subtitle, other.subtitle)
        && createdAt == other.createdAt;
}

} // namespace quillane
