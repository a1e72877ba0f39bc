/*
 * Declares plain value types whose members are public and carry defaults, so a default-constructed
 * record is usable at once. Each enum comes with free functions for its raw form and its list of
 * cases; those that are stored also have a JSON pair. The profile is nested in the onboarding
 * state and has its own JSON form, while the state, the update record and the activity entries
 * declare none. Equality is by value throughout, and the formatter is the only type here that
 * holds behaviour, its clock, instead of data.
 */
#pragma once

// Records the application state holds besides the settings: the update
// check, the onboarding state with its questionnaire answers and step
// statuses, and the dashboard's recent-activity entries.

#include "models/JsonCoding.h"
#include "models/Languages.h"
#include "models/SystemRecords.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace quillane {

// "5 minutes ago", "in 2 hours": English relative times against a clock that
// tests can replace.
class RelativeDateFormatter {
public:
    // Passing a fixed clock makes the result of localizedString repeatable. Explicit, so a
    // function is not silently converted into a formatter.
    explicit RelativeDateFormatter(NowProvider clock = currentDate);

    // `date` relative to the clock's present.
    QString localizedString(Date date) const;
    // `date` relative to `reference`: the largest whole calendar unit
    // (years, months, weeks, days, hours, minutes, seconds), counted in local time.
    static QString format(Date date, Date reference);

private:
    // Called afresh for each localizedString, so one formatter can be kept and its answers still
    // move with time. Never empty after construction.
    NowProvider m_clock;
};

// The fields are independent and the struct enforces no combination of them; code that changes one
// has to keep the others consistent.
struct AppUpdateState {
    bool isChecking = false;
    // While this is set, statusText names its version and ignores lastCheckedAt.
    std::optional<AppUpdateRelease> availableRelease;
    std::optional<QString> downloadedFilePath;
    // Fraction done of a running download, 0…1.
    std::optional<double> downloadProgress;
    // Empty until a check has been recorded, which statusText shows as "Not checked yet".
    std::optional<Date> lastCheckedAt;
    std::optional<QString> lastError;

    static const AppUpdateState &defaultValue();

    // "Version 2.1 available", "Checked 5 minutes ago" or "Not checked yet".
    QString statusText(const RelativeDateFormatter &formatter = RelativeDateFormatter()) const;

    bool operator==(const AppUpdateState &other) const;
};

// The numbers are the stored form, so renumbering or reordering would change what saved values
// mean. New steps also need the range in onboardingStepFromRaw and the case list extended.
enum class OnboardingStep { microphone = 0, accessibility = 1, environment = 2, testRecording = 3 };

int toRaw(OnboardingStep step);
// Gives no value outside 0 to 3, whereas onboardingStepFromJson throws JsonError for such a
// number.
std::optional<OnboardingStep> onboardingStepFromRaw(qint64 raw);
const std::vector<OnboardingStep> &onboardingStepAllCases();
// Stored as its integer.
QJsonValue toJson(OnboardingStep step);
OnboardingStep onboardingStepFromJson(const QJsonValue &value);

// Tracked separately for each of the four steps in OnboardingState. A new value needs a row in the
// status table, or toRaw returns a null string for it.
enum class OnboardingStepStatus { pending, inProgress, done, failed };

QString toRaw(OnboardingStepStatus status);
std::optional<OnboardingStepStatus> onboardingStepStatusFromRaw(const QString &raw);
const std::vector<OnboardingStepStatus> &onboardingStepStatusAllCases();

enum class OnboardingRoleCategory { developer, founder, product, student, other };

QString toRaw(OnboardingRoleCategory role);
std::optional<OnboardingRoleCategory> onboardingRoleCategoryFromRaw(const QString &raw);
const std::vector<OnboardingRoleCategory> &onboardingRoleCategoryAllCases();
QJsonValue toJson(OnboardingRoleCategory role);
OnboardingRoleCategory onboardingRoleCategoryFromJson(const QJsonValue &value);

enum class OnboardingTypingContext { messaging, email, notes, coding, generalWriting };

QString toRaw(OnboardingTypingContext context);
std::optional<OnboardingTypingContext> onboardingTypingContextFromRaw(const QString &raw);
const std::vector<OnboardingTypingContext> &onboardingTypingContextAllCases();
QJsonValue toJson(OnboardingTypingContext context);
OnboardingTypingContext onboardingTypingContextFromJson(const QJsonValue &value);

enum class OnboardingWorkEnvironment { privateSpace, mixed, aroundOthers };

QString toRaw(OnboardingWorkEnvironment environment);
std::optional<OnboardingWorkEnvironment> onboardingWorkEnvironmentFromRaw(const QString &raw);
const std::vector<OnboardingWorkEnvironment> &onboardingWorkEnvironmentAllCases();
QJsonValue toJson(OnboardingWorkEnvironment environment);
OnboardingWorkEnvironment onboardingWorkEnvironmentFromJson(const QJsonValue &value);

enum class OnboardingLanguageMode { autoDetect, englishOnly, multilingual };

QString toRaw(OnboardingLanguageMode mode);
std::optional<OnboardingLanguageMode> onboardingLanguageModeFromRaw(const QString &raw);
const std::vector<OnboardingLanguageMode> &onboardingLanguageModeAllCases();
QJsonValue toJson(OnboardingLanguageMode mode);
OnboardingLanguageMode onboardingLanguageModeFromJson(const QJsonValue &value);

struct OnboardingProfile {
    // Empty means no answer, which is distinct from the explicit choice "other".
    std::optional<OnboardingRoleCategory> role;
    // In the order the user picked them.
    std::vector<OnboardingTypingContext> typingContexts;
    OnboardingWorkEnvironment workEnvironment = OnboardingWorkEnvironment::mixed;
    OnboardingLanguageMode preferredLanguageMode = OnboardingLanguageMode::autoDetect;
    bool wantsHandsFree = false;

    static const OnboardingProfile &defaultValue();

    // A developer, or anyone who dictates code.
    bool isTechnicalUser() const;

    // Compares the typing contexts in order, so email then notes is not equal to notes then email.
    bool operator==(const OnboardingProfile &other) const = default;
    QJsonObject toJson() const;
    static OnboardingProfile fromJson(const QJsonValue &value);
};

// Combines lasting results, such as completed steps and answers, with passing ones, such as
// progress and messages. Nothing in the struct links them: setting failedStep, for example, does
// not change that step's status.
struct OnboardingState {
    bool isCompleted = false;
    // Optional because the first step has the value 0, so a plain number could not tell "none yet"
    // from a finished microphone step.
    std::optional<OnboardingStep> lastCompletedStep;
    bool hasCompletedTestRecording = false;
    bool hasCompletedGuidedPractice = false;
    bool skippedGuidedPractice = false;
    OnboardingProfile profile;
    OnboardingModelPreset selectedModelPreset = OnboardingModelPreset::base;
    bool shouldAutoPresentWindow = false;
    bool isEnvironmentBootstrapInProgress = false;
    // 0…1.
    double environmentProgress = 0;
    bool isTestRecordingInProgress = false;
    std::optional<QString> statusMessage;
    std::optional<QString> errorMessage;
    std::optional<OnboardingStep> failedStep;
    // One status per OnboardingStep case, in the same order; a new step needs its own field here
    // and in the comparison.
    OnboardingStepStatus microphoneStepStatus = OnboardingStepStatus::pending;
    OnboardingStepStatus accessibilityStepStatus = OnboardingStepStatus::pending;
    OnboardingStepStatus environmentStepStatus = OnboardingStepStatus::pending;
    OnboardingStepStatus testRecordingStepStatus = OnboardingStepStatus::pending;

    static const OnboardingState &defaultValue();

    bool operator==(const OnboardingState &other) const;
};

// These values have no numbers of their own to rely on; toRaw gives the text form, taken from the
// activity table, which needs a row for each value.
enum class RecentActivityKind {
    transcript,
    destinationApp,
    personalization,
    grammarSuggestion,
    grammarSuggestionSkipped,
    grammarSuggestionFailed,
};

QString toRaw(RecentActivityKind kind);
std::optional<RecentActivityKind> recentActivityKindFromRaw(const QString &raw);
const std::vector<RecentActivityKind> &recentActivityKindAllCases();

struct RecentActivityItem {
    // The initialiser runs for each new item, so the id is made at construction, as is the
    // creation time below. Copies keep both and therefore compare equal to their source.
    QUuid id = makeUuid();
    RecentActivityKind kind = RecentActivityKind::transcript;
    QString title;
    QString subtitle;
    Date createdAt = currentDate();

    bool operator==(const RecentActivityItem &other) const;
};

} // namespace quillane
