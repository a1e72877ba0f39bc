/*
 * Derives answers such as engine readiness, onboarding progress and the dashboard's next step from
 * the stored fields, and makes the updates that touch several fields together. The derived getters
 * cache nothing, so a result can change without a signal of its own; a view has to follow the
 * signals of the fields behind it. Readiness builds up in layers: the selected engine feeds
 * technical readiness, which feeds full completion, which feeds the dashboard action. List and
 * struct updates change a copy and hand it to the setter, because a change made directly on the
 * member would emit nothing.
 */
#include "app/AppState.h"

#include "models/JsonCoding.h"

namespace quillane {

AppState::AppState(AppSettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
}

bool AppState::isCurrentSpeechEngineReady() const
{
    // Any engine other than gemma is judged by the whisper CLI flag.
    return m_settings.selectedSpeechEngine() == SpeechEngineKind::gemma ? m_isGemmaRuntimeReady : m_isWhisperCLIReady;
}

QString AppState::grammarModelEngineMissingReason() const
{
    return m_isGrammarModelReady ? m_grammarEngineMissingReason : QString();
}

QString AppState::resolvedCurrentSpeechEnginePath() const
{
    return m_settings.selectedSpeechEngine() == SpeechEngineKind::gemma ? m_resolvedGemmaModelPath
                                                                        : m_resolvedWhisperCLIPath;
}

bool AppState::isOnboardingTechnicallyReady() const
{
    return m_permissions.microphoneAuthorized && m_permissions.accessibilityAuthorized && isCurrentSpeechEngineReady()
        && m_isModelReady;
}

bool AppState::isOnboardingFullyComplete() const
{
    return isOnboardingTechnicallyReady()
        && (m_onboarding.hasCompletedGuidedPractice || m_onboarding.skippedGuidedPractice);
}

QString AppState::activeTranscriptionLanguageCode() const
{
    // A concrete language wins. With "auto", configured languages of "de" and "fr" give "de", and
    // an empty list gives "en".
    const QString language = AppSettings::normalizedTranscriptionLanguage(m_settings.transcriptionLanguage);
    if (language != QLatin1String("auto")) {
        return language;
    }
    if (!m_settings.configuredTranscriptionLanguages.isEmpty()) {
        return m_settings.configuredTranscriptionLanguages.first();
    }
    return QStringLiteral("en");
}

bool AppState::isAccountSignedIn() const
{
    return m_accountUserID.has_value() && m_accountEmail.has_value();
}

bool AppState::isCloudSyncSignedIn() const
{
    return m_cloudSyncUserID.has_value() && m_cloudSyncEmail.has_value();
}

OnboardingTypingContext AppState::primaryTypingContext() const
{
    const auto &contexts = m_onboarding.profile.typingContexts;
    return contexts.empty() ? OnboardingTypingContext::generalWriting : contexts.front();
}

DashboardNextAction AppState::dashboardNextAction() const
{
    // Must come before the onboarding check: a lost engine or model also makes
    // isOnboardingFullyComplete() false, so a user who had finished would otherwise be sent back
    // to onboarding.
    if (m_onboarding.isCompleted && !(isCurrentSpeechEngineReady() && m_isModelReady)) {
        return DashboardNextAction::restoreSpeechSetup;
    }
    if (!isOnboardingFullyComplete()) {
        return DashboardNextAction::finishOnboarding;
    }
    // A slot counts as assigned with either a bundle identifier or an app name.
    const bool anyAssigned = std::any_of(
        m_settings.hotbarAssignments.begin(), m_settings.hotbarAssignments.end(),
        [](const HotbarSlotAssignment &slot) { return slot.bundleIdentifier.has_value() || slot.appName.has_value(); });
    if (!anyAssigned) {
        return DashboardNextAction::assignHotbarApp;
    }
    if (m_settings.personalDictionary.empty()) {
        return DashboardNextAction::addDictionaryTerm;
    }
    if (m_settings.snippetTemplates.empty()) {
        return DashboardNextAction::createSnippet;
    }
    if (m_settings.styleProfiles.empty()) {
        return DashboardNextAction::personalizeStyle;
    }
    return m_usageSnapshot.today.recordings != 0 ? DashboardNextAction::allSet : DashboardNextAction::dictateToday;
}

void AppState::clearErrorIfNeeded()
{
    // Only an error state is reset, so a dictation in progress keeps its state while the error
    // text goes.
    if (m_state.kind() == DictationState::Case::error) {
        setState(DictationState::idle());
    }
    setLastError(std::nullopt);
}

void AppState::syncOnboardingStatuses()
{
    // All steps are worked out on one copy, so listeners get at most one onboardingChanged and
    // never see half-updated statuses.
    OnboardingState onboarding = m_onboarding;

    if (m_permissions.microphoneAuthorized) {
        onboarding.microphoneStepStatus = OnboardingStepStatus::done;
    } else if (m_permissions.microphoneStatus == MicrophoneAuthorizationState::denied
               || m_permissions.microphoneStatus == MicrophoneAuthorizationState::restricted) {
        onboarding.microphoneStepStatus = OnboardingStepStatus::failed;
    } else {
        // Neither authorized nor refused, so the step stays open rather than failed.
        onboarding.microphoneStepStatus = OnboardingStepStatus::pending;
    }

    onboarding.accessibilityStepStatus =
        m_permissions.accessibilityAuthorized ? OnboardingStepStatus::done : OnboardingStepStatus::pending;

    // A running set-up outranks readiness: the step shows progress even if engine and model are
    // already there.
    if (onboarding.isEnvironmentBootstrapInProgress) {
        onboarding.environmentStepStatus = OnboardingStepStatus::inProgress;
    } else if (isCurrentSpeechEngineReady() && m_isModelReady) {
        onboarding.environmentStepStatus = OnboardingStepStatus::done;
        // Clears the message only when the failure belongs to this step; a failed test recording
        // keeps its own.
        if (onboarding.failedStep == OnboardingStep::environment) {
            onboarding.failedStep = std::nullopt;
            onboarding.errorMessage = std::nullopt;
        }
    } else if (onboarding.failedStep == OnboardingStep::environment) {
        onboarding.environmentStepStatus = OnboardingStepStatus::failed;
    } else {
        onboarding.environmentStepStatus = OnboardingStepStatus::pending;
    }

    // A completed test outranks a recorded failure, and a new attempt outranks both.
    if (onboarding.isTestRecordingInProgress) {
        onboarding.testRecordingStepStatus = OnboardingStepStatus::inProgress;
    } else if (onboarding.hasCompletedTestRecording) {
        onboarding.testRecordingStepStatus = OnboardingStepStatus::done;
    } else if (onboarding.failedStep == OnboardingStep::testRecording) {
        onboarding.testRecordingStepStatus = OnboardingStepStatus::failed;
    } else {
        onboarding.testRecordingStepStatus = OnboardingStepStatus::pending;
    }

    setOnboarding(onboarding);
}

void AppState::presentTranscriptionLanguageFeedback(const QString &languageCode)
{
    const auto option = TranscriptionLanguageOption::option(AppSettings::normalizedTranscriptionLanguage(languageCode));
    if (!option) {
        // Also removes a notice still showing from an earlier switch.
        setTranscriptionLanguageSwitchFeedback(std::nullopt);
        return;
    }
    setTranscriptionLanguageSwitchFeedback(
        TranscriptionLanguageSwitchFeedback{option->code, option->displayName, option->shortLabel});
}

void AppState::applyInsertedTranscript(const TranscriptInsertionPayload &payload, bool closesCards)
{
    // When false, open cards stay as they are; the rest is recorded either way.
    if (closesCards) {
        setGrammarSuggestion(GrammarSuggestionState::inactive());
        setUnknownWordPrompt(UnknownWordPromptState::inactive());
    }
    setLastTranscript(payload.text);
    setSessionWordCount(m_sessionWordCount + payload.wordCount);
    setLastTranscriptionConfidence(payload.transcriptionConfidence);

    RecentActivityItem item;
    // Each insertion gets its own entry, even when the text repeats the last transcript.
    item.id = makeUuid();
    item.kind = RecentActivityKind::transcript;
    item.title = payload.text;
    item.subtitle = payload.target && payload.target->localizedName ? *payload.target->localizedName
                                                                    : QStringLiteral("Inserted into current app");
    item.createdAt = currentDate();

    std::vector<RecentActivityItem> items = m_recentActivityItems;
    items.insert(items.begin(), std::move(item));
    // With 20 entries held, the insertion makes 21 and the resize drops the last, which is the
    // oldest.
    if (items.size() > static_cast<size_t>(recentActivityLimit)) {
        items.resize(recentActivityLimit);
    }
    setRecentActivityItems(items);
}

void AppState::keepUntypedTranscript(const QString &text)
{
    // Only the newest entry is compared, so A, B, A keeps all three.
    if (text.isEmpty() || (!m_untypedTranscripts.isEmpty() && m_untypedTranscripts.front() == text)) {
        return;
    }
    QStringList kept = m_untypedTranscripts;
    kept.prepend(text);
    setUntypedTranscripts(kept);
}

QString AppState::takeUntypedTranscript(qsizetype index)
{
    // An index outside the list leaves it unchanged and emits nothing.
    if (index < 0 || index >= m_untypedTranscripts.size()) {
        return {};
    }
    QStringList kept = m_untypedTranscripts;
    const QString text = kept.takeAt(index);
    setUntypedTranscripts(kept);
    return text;
}

} // namespace quillane
