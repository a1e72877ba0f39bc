/*
 * Pins the wording of relative dates, the update status line built on it, and the onboarding
 * records with their defaults and JSON forms. The date tests give the formatter a clock that
 * returns one fixed moment, so the expected phrases do not depend on when they run; a single
 * update case leaves the clock out to exercise the default. The onboarding tests feed tables of
 * good and bad input through the readers, where bad JSON must throw JsonError and an unknown raw
 * value must give an empty optional.
 */
#include "models/ApplicationRecords.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

using namespace quillane;

namespace {
// A fixed "now": 2026-03-10T12:00:00Z.
const Date kNow = dateFromDateTime(QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC));
} // namespace

TEST(ApplicationRecordsTest, RelativeDates)
{
    struct Case {
        double offsetSeconds; // date - now
        const char *text;
    };
    // The largest unit that fits is used and the rest is cut off, not rounded: 59.9 seconds stay
    // 59, 3599 seconds are 59 minutes, 7259 seconds are 2 hours, and 13 days are 1 week. Zero
    // counts as past, and positive offsets give the "in ..." form.
    const Case cases[] = {
        {0, "0 seconds ago"},        {-1, "1 second ago"},         {-59.9, "59 seconds ago"},
        {-60, "1 minute ago"},       {-300, "5 minutes ago"},      {-3599, "59 minutes ago"},
        {-3600, "1 hour ago"},       {-7200 - 59, "2 hours ago"},  {-86400 * 3, "3 days ago"},
        {-86400 * 13, "1 week ago"}, {-86400 * 14, "2 weeks ago"}, {120, "in 2 minutes"},
        {86400 * 2, "in 2 days"},
    };
    const RelativeDateFormatter formatter([] { return kNow; });
    for (const Case &c : cases) {
        // A Date is a plain count of seconds, so the offset can be added directly.
        EXPECT_EQ(formatter.localizedString(kNow + c.offsetSeconds), QString::fromUtf8(c.text)) << c.offsetSeconds;
    }
    // Months and years count calendar months in local time.
    const QDateTime now = dateTimeFromDate(kNow).toLocalTime();
    EXPECT_EQ(formatter.localizedString(dateFromDateTime(now.addMonths(-2))), QStringLiteral("2 months ago"));
    // February 2026 has 28 days, so this moment is one second short of both a calendar month and
    // 28 days. With no whole month to count, the 27 whole days give 3 weeks.
    EXPECT_EQ(formatter.localizedString(dateFromDateTime(now.addMonths(-1).addSecs(1))), QStringLiteral("3 weeks ago"));
    EXPECT_EQ(formatter.localizedString(dateFromDateTime(now.addYears(-1))), QStringLiteral("1 year ago"));
    // 27 months are 2 years and 3 months; the remaining months are dropped.
    EXPECT_EQ(formatter.localizedString(dateFromDateTime(now.addMonths(-27))), QStringLiteral("2 years ago"));
}

TEST(ApplicationRecordsTest, UpdateStatusText)
{
    const RelativeDateFormatter formatter([] { return kNow; });
    AppUpdateState state = AppUpdateState::defaultValue();
    EXPECT_EQ(state.statusText(formatter), QStringLiteral("Not checked yet"));
    state.lastCheckedAt = kNow - 300;
    EXPECT_EQ(state.statusText(formatter), QStringLiteral("Checked 5 minutes ago"));
    // The check time from the step before is still set, so the next expectation shows that an
    // available release takes precedence over it. Clearing the time afterwards shows that the
    // release text does not need one.
    state.availableRelease = AppUpdateRelease{QStringLiteral("2.1"),
                                              {},
                                              QUrl(QStringLiteral("https://example.org/q.dmg")),
                                              QStringLiteral("00"),
                                              QStringLiteral("q.dmg"),
                                              {},
                                              {},
                                              false};
    EXPECT_EQ(state.statusText(formatter), QStringLiteral("Version 2.1 available"));
    state.lastCheckedAt.reset();
    EXPECT_EQ(state.statusText(formatter), QStringLiteral("Version 2.1 available"));
    // The system clock is the default.
    AppUpdateState recent;
    // The extra half second keeps the age above two hours despite rounding, and the time that
    // passes before the next call only adds to it. The text would change only after almost another
    // hour.
    recent.lastCheckedAt = currentDate() - 7200.5;
    EXPECT_EQ(recent.statusText(), QStringLiteral("Checked 2 hours ago"));
}

TEST(ApplicationRecordsTest, TechnicalUser)
{
    struct Case {
        std::optional<OnboardingRoleCategory> role;
        std::vector<OnboardingTypingContext> contexts;
        bool technical;
    };
    // Either the developer role or the coding context is enough on its own: the first row
    // qualifies through coding despite its role, the second through the role with no contexts. A
    // missing role does not rule the user out.
    const Case cases[] = {
        {OnboardingRoleCategory::other, {OnboardingTypingContext::email, OnboardingTypingContext::coding}, true},
        {OnboardingRoleCategory::developer, {}, true},
        {std::nullopt, {}, false},
        {OnboardingRoleCategory::student, {OnboardingTypingContext::notes}, false},
        {std::nullopt, {OnboardingTypingContext::coding}, true},
    };
    for (const Case &c : cases) {
        OnboardingProfile profile;
        profile.role = c.role;
        profile.typingContexts = c.contexts;
        EXPECT_EQ(profile.isTechnicalUser(), c.technical);
    }
    EXPECT_FALSE(OnboardingProfile::defaultValue().isTechnicalUser());
}

TEST(ApplicationRecordsTest, ProfileJson)
{
    // An unset role is left out of the text, whereas an empty list of contexts is written as [].
    EXPECT_EQ(
        json::compact(OnboardingProfile::defaultValue().toJson()),
        QByteArray(
            R"({"preferredLanguageMode":"autoDetect","typingContexts":[],"wantsHandsFree":false,"workEnvironment":"mixed"})"));
    EXPECT_EQ(OnboardingProfile::fromJson(OnboardingProfile::defaultValue().toJson()),
              OnboardingProfile::defaultValue());

    const OnboardingProfile picked{OnboardingRoleCategory::founder,
                                   {OnboardingTypingContext::generalWriting, OnboardingTypingContext::messaging},
                                   OnboardingWorkEnvironment::aroundOthers,
                                   OnboardingLanguageMode::multilingual,
                                   true};
    EXPECT_EQ(
        json::compact(picked.toJson()),
        QByteArray(
            R"({"preferredLanguageMode":"multilingual","role":"founder","typingContexts":["generalWriting","messaging"],)"
            R"("wantsHandsFree":true,"workEnvironment":"aroundOthers"})"));
    EXPECT_EQ(OnboardingProfile::fromJson(picked.toJson()), picked);
    // The writer omits an unset role, but the reader also accepts an explicit null for it.
    EXPECT_EQ(
        OnboardingProfile::fromJson(json::parse(
            R"({"role":null,"preferredLanguageMode":"autoDetect","typingContexts":[],"wantsHandsFree":false,"workEnvironment":"mixed"})")),
        OnboardingProfile::defaultValue());

    // In turn: a required flag is missing, a context has the wrong case, the environment is
    // unknown, the role is unknown, and the contexts are text instead of an array. An unknown role
    // throws although the role is optional, so it is not quietly read as unset.
    for (
        const char *bad :
        {R"({"preferredLanguageMode":"autoDetect","typingContexts":[],"workEnvironment":"mixed"})",
         R"({"preferredLanguageMode":"autoDetect","typingContexts":["Coding"],"wantsHandsFree":false,"workEnvironment":"mixed"})",
         R"({"preferredLanguageMode":"autoDetect","typingContexts":[],"wantsHandsFree":false,"workEnvironment":"office"})",
         R"({"role":"ceo","preferredLanguageMode":"autoDetect","typingContexts":[],"wantsHandsFree":false,"workEnvironment":"mixed"})",
         R"({"preferredLanguageMode":"autoDetect","typingContexts":"coding","wantsHandsFree":false,"workEnvironment":"mixed"})"}) {
        EXPECT_THROW(OnboardingProfile::fromJson(json::parse(bad)), JsonError) << bad;
    }
}

TEST(ApplicationRecordsTest, StepsAndDefaults)
{
    // Steps are numbered from 0. The raw lookup answers a number outside the range with an empty
    // optional, while the JSON reader throws for the same number.
    EXPECT_EQ(onboardingStepFromRaw(3), OnboardingStep::testRecording);
    EXPECT_FALSE(onboardingStepFromRaw(7));
    EXPECT_FALSE(onboardingStepFromRaw(-1));
    EXPECT_EQ(onboardingStepFromJson(QJsonValue(0)), OnboardingStep::microphone);
    EXPECT_EQ(json::compact(QJsonArray{toJson(OnboardingStep::environment)}), QByteArray("[2]"));
    EXPECT_THROW(onboardingStepFromJson(QJsonValue(7)), JsonError);
    // A fraction is not cut down to step 1, and the text "1" is not converted to a number.
    EXPECT_THROW(onboardingStepFromJson(QJsonValue(1.5)), JsonError);
    EXPECT_THROW(onboardingStepFromJson(QJsonValue(QStringLiteral("1"))), JsonError);

    const OnboardingState &state = OnboardingState::defaultValue();
    EXPECT_EQ(state.selectedModelPreset, OnboardingModelPreset::base);
    EXPECT_EQ(state.profile, OnboardingProfile::defaultValue());
    EXPECT_EQ(state.testRecordingStepStatus, OnboardingStepStatus::pending);
    EXPECT_FALSE(state.lastCompletedStep);

    EXPECT_EQ(onboardingStepStatusFromRaw(QStringLiteral("inProgress")), OnboardingStepStatus::inProgress);
    // Raw values must match exactly; the snake case spelling is not an alias.
    EXPECT_FALSE(onboardingStepStatusFromRaw(QStringLiteral("in_progress")));
    // Fails when a kind is added to or dropped from the list, so the change has to be made here as
    // well.
    EXPECT_EQ(recentActivityKindAllCases().size(), 6u);
    EXPECT_EQ(toRaw(RecentActivityKind::grammarSuggestionSkipped), QStringLiteral("grammarSuggestionSkipped"));

    const RecentActivityItem item{makeUuid(), RecentActivityKind::transcript, QStringLiteral("t"), QStringLiteral("s"),
                                  1};
    // The copy keeps the same id, so the inequality shows that items are not compared by id alone.
    RecentActivityItem later = item;
    later.createdAt = 2;
    EXPECT_NE(item, later);
}
