#include "app/AppState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quillane;

namespace {

AppSettings settingsWith(const std::function<void(AppSettings &)> &change)
{
    AppSettings settings = AppSettings::defaultValue();
    change(settings);
    return settings;
}

TEST(AppState, StartsEmptyAndSignalsOnlyRealChanges)
{
    AppState state(AppSettings::defaultValue());
    EXPECT_EQ(state.state(), DictationState::idle());
    EXPECT_EQ(state.accountStatus(), DesktopAccountStatus::signedOut());
    EXPECT_EQ(state.cloudSyncStatus(), CloudSyncStatus::signedOut());
    EXPECT_EQ(state.usageTrendPeriod(), UsageTrendPeriod::daily);
    EXPECT_FALSE(state.lastError().has_value());
    EXPECT_TRUE(state.recentActivityItems().empty());
    EXPECT_EQ(state.settings(), AppSettings::defaultValue());

    QSignalSpy errors(&state, &AppState::lastErrorChanged);
    QSignalSpy settings(&state, &AppState::settingsChanged);
    state.setLastError(QStringLiteral("x"));
    state.setLastError(QStringLiteral("x"));
    state.setLastError(std::nullopt);
    state.setSettings(AppSettings::defaultValue());
    EXPECT_EQ(errors.count(), 2);
    EXPECT_EQ(settings.count(), 0);
}

TEST(AppState, ActiveTranscriptionLanguage)
{
    struct Case {
        QString language;
        QStringList configured;
        QString expected;
    } cases[] = {
        {QStringLiteral("  AUTO "), {QStringLiteral("de"), QStringLiteral("en")}, QStringLiteral("de")},
        {QStringLiteral("auto"), {}, QStringLiteral("en")},
        {QStringLiteral("FR"), {QStringLiteral("de")}, QStringLiteral("fr")},
    };
    for (const Case &c : cases) {
        AppState state(settingsWith([&](AppSettings &s) {
            s.transcriptionLanguage = c.language;
            s.configuredTranscriptionLanguages = c.configured;
        }));
        EXPECT_EQ(state.activeTranscriptionLanguageCode(), c.expected) << c.language.toStdString();
    }
}

TEST(AppState, LanguageFeedbackOnlyForSupportedLanguages)
{
    AppState state(AppSettings::defaultValue());
    state.presentTranscriptionLanguageFeedback(QStringLiteral(" FR "));
    ASSERT_TRUE(state.transcriptionLanguageSwitchFeedback().has_value());
    EXPECT_EQ(state.transcriptionLanguageSwitchFeedback()->languageCode, QStringLiteral("fr"));
    state.presentTranscriptionLanguageFeedback(QStringLiteral("auto"));
    EXPECT_FALSE(state.transcriptionLanguageSwitchFeedback().has_value());
    state.presentTranscriptionLanguageFeedback(QStringLiteral("fr"));
    state.presentTranscriptionLanguageFeedback(QStringLiteral("xx"));
    EXPECT_FALSE(state.transcriptionLanguageSwitchFeedback().has_value());
}

TEST(AppState, InsertedTranscriptKeepsTheTwentyNewestActivities)
{
    AppState state(AppSettings::defaultValue());
    GrammarSuggestionState shown = GrammarSuggestionState::inactive();
    shown.isVisible = true;
    state.setGrammarSuggestion(shown);
    TargetApplication unnamed;
    unnamed.processIdentifier = 7;
    for (int i = 0; i < 21; ++i) {
        state.applyInsertedTranscript(TranscriptInsertionPayload(QStringLiteral("text %1").arg(i), 2, 1.0,
                                                                 i == 20 ? std::optional(unnamed) : std::nullopt,
                                                                 std::nullopt, std::nullopt, {}, 0.8));
    }
    ASSERT_EQ(state.recentActivityItems().size(), 20u);
    EXPECT_EQ(state.recentActivityItems().front().title, QStringLiteral("text 20"));
    EXPECT_EQ(state.recentActivityItems().front().subtitle, QStringLiteral("Inserted into current app"));
    EXPECT_EQ(state.recentActivityItems().back().title, QStringLiteral("text 1"));
    EXPECT_EQ(state.sessionWordCount(), 42);
    EXPECT_EQ(state.lastTranscript(), QStringLiteral("text 20"));
    EXPECT_DOUBLE_EQ(state.lastTranscriptionConfidence(), 0.8);
    EXPECT_EQ(state.grammarSuggestion(), GrammarSuggestionState::inactive());

    TargetApplication named = unnamed;
    named.localizedName = QStringLiteral("Editor");
    state.applyInsertedTranscript(
        TranscriptInsertionPayload(QStringLiteral("x"), 1, 1, named, std::nullopt, std::nullopt));
    EXPECT_EQ(state.recentActivityItems().front().subtitle, QStringLiteral("Editor"));
}

TEST(AppState, ClearingAnErrorLeavesOtherStatesAlone)
{
    AppState state(AppSettings::defaultValue());
    state.setState(DictationState::recording());
    state.setLastError(QStringLiteral("old"));
    state.clearErrorIfNeeded();
    EXPECT_EQ(state.state(), DictationState::recording());
    EXPECT_FALSE(state.lastError().has_value());

    state.setState(DictationState::error(QStringLiteral("bad")));
    state.clearErrorIfNeeded();
    EXPECT_EQ(state.state(), DictationState::idle());
}

TEST(AppState, OnboardingStepStatusesFollowTheFacts)
{
    AppState state(AppSettings::defaultValue());
    state.setPermissions(PermissionSnapshot{false, MicrophoneAuthorizationState::denied, true});
    OnboardingState onboarding = state.onboarding();
    onboarding.isEnvironmentBootstrapInProgress = true;
    onboarding.failedStep = OnboardingStep::environment;
    onboarding.errorMessage = QStringLiteral("engine missing");
    state.setOnboarding(onboarding);
    state.setIsWhisperCLIReady(true);
    state.setIsModelReady(true);

    state.syncOnboardingStatuses();
    EXPECT_EQ(state.onboarding().microphoneStepStatus, OnboardingStepStatus::failed);
    EXPECT_EQ(state.onboarding().accessibilityStepStatus, OnboardingStepStatus::done);
    EXPECT_EQ(state.onboarding().environmentStepStatus, OnboardingStepStatus::inProgress);

    onboarding = state.onboarding();
    onboarding.isEnvironmentBootstrapInProgress = false;
    state.setOnboarding(onboarding);
    state.setPermissions(PermissionSnapshot{false, MicrophoneAuthorizationState::notDetermined, false});
    state.syncOnboardingStatuses();
    EXPECT_EQ(state.onboarding().microphoneStepStatus, OnboardingStepStatus::pending);
    EXPECT_EQ(state.onboarding().environmentStepStatus, OnboardingStepStatus::done);
    EXPECT_FALSE(state.onboarding().failedStep.has_value());
    EXPECT_FALSE(state.onboarding().errorMessage.has_value());

    // A test-recording failure is not the environment rule's to clear.
    onboarding = state.onboarding();
    onboarding.failedStep = OnboardingStep::testRecording;
    onboarding.errorMessage = QStringLiteral("no words");
    state.setOnboarding(onboarding);
    state.syncOnboardingStatuses();
    EXPECT_EQ(state.onboarding().testRecordingStepStatus, OnboardingStepStatus::failed);
    EXPECT_EQ(state.onboarding().failedStep, OnboardingStep::testRecording);
}

TEST(AppState, DashboardNextAction)
{
    AppState state(settingsWith([](AppSettings &s) {
        s.hotbarAssignments = AppSettings::defaultHotbarAssignments();
        s.hotbarAssignments[2].appName = QStringLiteral("Only a name");
        s.personalDictionary.push_back(PersonalDictionaryTerm{});
        s.snippetTemplates.push_back(SnippetTemplate{});
        s.styleProfiles.push_back(StyleProfile{});
    }));
    EXPECT_EQ(state.dashboardNextAction(), DashboardNextAction::finishOnboarding);

    state.setPermissions(PermissionSnapshot{true, MicrophoneAuthorizationState::authorized, true});
    state.setIsWhisperCLIReady(true);
    state.setIsModelReady(true);
    OnboardingState onboarding = state.onboarding();
    onboarding.skippedGuidedPractice = true;
    state.setOnboarding(onboarding);
    EXPECT_EQ(state.dashboardNextAction(), DashboardNextAction::dictateToday);

    UsageDashboardSnapshot snapshot = UsageDashboardSnapshot::empty();
    snapshot.today.recordings = 1;
    state.setUsageSnapshot(snapshot);
    EXPECT_EQ(state.dashboardNextAction(), DashboardNextAction::allSet);

    AppSettings noSlots = state.settings();
    noSlots.hotbarAssignments = AppSettings::defaultHotbarAssignments();
    state.setSettings(noSlots);
    EXPECT_EQ(state.dashboardNextAction(), DashboardNextAction::assignHotbarApp);

    // Onboarding finished, then the engine or the model went missing: not
    // onboarding again, but what is missing.
    onboarding = state.onboarding();
    onboarding.isCompleted = true;
    state.setOnboarding(onboarding);
    state.setIsWhisperCLIReady(false);
    EXPECT_EQ(state.dashboardNextAction(), DashboardNextAction::restoreSpeechSetup);
    state.setIsWhisperCLIReady(true);
    state.setIsModelReady(false);
    EXPECT_EQ(state.dashboardNextAction(), DashboardNextAction::restoreSpeechSetup);
}

} // namespace
