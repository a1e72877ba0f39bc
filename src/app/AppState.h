#pragma once

// The one observable object every window, the overlay and the coordinators
// read: dictation state, readiness, the settings copy, onboarding, analytics,
// account and sync status, recent activity and the last error. Main thread
// only; it does no input or output of its own.
//
// Each field has a getter, a setter and a change signal. A setter emits only
// when the value really changes, so a view bound to a field redraws only then.

#include "core/dictation/DictationState.h"
#include "models/AccountModels.h"
#include "models/AnalyticsModels.h"
#include "models/AppSettings.h"
#include "models/ApplicationRecords.h"
#include "models/AuditModels.h"
#include "models/RuntimeModels.h"
#include "models/SystemRecords.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quillane {

// The short notice after a language switch.
struct TranscriptionLanguageSwitchFeedback {
    QString languageCode;
    QString displayName;
    QString shortLabel;

    bool operator==(const TranscriptionLanguageSwitchFeedback &other) const = default;
};

// The dashboard's suggestion of what to do next.
enum class DashboardNextAction {
    // A user who finished onboarding lost the speech engine or the model.
    restoreSpeechSetup,
    finishOnboarding,
    assignHotbarApp,
    addDictionaryTerm,
    createSnippet,
    personalizeStyle,
    dictateToday,
    allSet,
};

// Declares the getter, the emitting setter and the storage of one field.
#define QUILLANE_APP_STATE_FIELD(Type, name, setter, initial)                                                          \
public:                                                                                                                \
    const Type &name() const                                                                                           \
    {                                                                                                                  \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void setter(const Type &value)                                                                                     \
    {                                                                                                                  \
        if (m_##name == value) {                                                                                       \
            return;                                                                                                    \
        }                                                                                                              \
        m_##name = value;                                                                                              \
        Q_EMIT name##Changed();                                                                                        \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name = initial;

class AppState : public QObject {
    Q_OBJECT

public:
    explicit AppState(AppSettings settings, QObject *parent = nullptr);

    QUILLANE_APP_STATE_FIELD(DictationState, state, setState, DictationState::idle())
    QUILLANE_APP_STATE_FIELD(double, recordingInputLevel, setRecordingInputLevel, 0)
    QUILLANE_APP_STATE_FIELD(qint64, sessionWordCount, setSessionWordCount, 0)
    QUILLANE_APP_STATE_FIELD(QString, lastTranscript, setLastTranscript, {})
    QUILLANE_APP_STATE_FIELD(double, lastTranscriptionConfidence, setLastTranscriptionConfidence, 0)
    // The words of dictations whose typing the user ended (the next press,
    // or Cancel) before any of them were typed, newest first. They stay,
    // apart from the Last Transcript a later dictation replaces, until the
    // user copies them from the tray panel.
    QUILLANE_APP_STATE_FIELD(QStringList, untypedTranscripts, setUntypedTranscripts, {})
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, lastError, setLastError, std::nullopt)
    // The application the typing of a dictation's words has been waiting on
    // for a while; none otherwise.
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, waitingForApplication, setWaitingForApplication, std::nullopt)
    // A recording no model could transcribe waits for the next dictation press (or a discard).
    QUILLANE_APP_STATE_FIELD(bool, hasKeptRecording, setHasKeptRecording, false)
    QUILLANE_APP_STATE_FIELD(bool, isModelReady, setIsModelReady, false)
    QUILLANE_APP_STATE_FIELD(bool, isPreparingModel, setIsPreparingModel, false)
    QUILLANE_APP_STATE_FIELD(std::optional<double>, modelDownloadFraction, setModelDownloadFraction, std::nullopt)
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, modelDownloadStatusText, setModelDownloadStatusText, std::nullopt)
    // The download of the selected speech model that the engine's warm-up
    // makes when the model is missing: what it says ("Downloading the Best
    // model in the background... 12%") and how far it is; none while no
    // such download runs.
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, backgroundModelDownloadStatusText,
                             setBackgroundModelDownloadStatusText, std::nullopt)
    QUILLANE_APP_STATE_FIELD(std::optional<double>, backgroundModelDownloadFraction, setBackgroundModelDownloadFraction,
                             std::nullopt)
    // Why that download failed ("Model download failed: ..."), said where it
    // was shown until the next download or a change of model.
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, backgroundModelDownloadError, setBackgroundModelDownloadError,
                             std::nullopt)
    QUILLANE_APP_STATE_FIELD(bool, isGrammarModelReady, setIsGrammarModelReady, false)
    QUILLANE_APP_STATE_FIELD(bool, isPreparingGrammarModel, setIsPreparingGrammarModel, false)
    QUILLANE_APP_STATE_FIELD(std::optional<double>, grammarModelDownloadFraction, setGrammarModelDownloadFraction,
                             std::nullopt)
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, grammarModelDownloadStatusText, setGrammarModelDownloadStatusText,
                             std::nullopt)
    // Why llama.cpp's program, which runs the grammar model, was not found;
    // empty when it was. Looked up by the controller, never by a window.
    QUILLANE_APP_STATE_FIELD(QString, grammarEngineMissingReason, setGrammarEngineMissingReason, {})
    QUILLANE_APP_STATE_FIELD(bool, isWhisperCLIReady, setIsWhisperCLIReady, false)
    QUILLANE_APP_STATE_FIELD(QString, resolvedWhisperCLIPath, setResolvedWhisperCLIPath, {})
    // Where whisper-cli is looked for before PATH, in that order; published
    // with the lookup so a window names the folders the controller searched.
    QUILLANE_APP_STATE_FIELD(QStringList, whisperCLISearchFolders, setWhisperCLISearchFolders, {})
    QUILLANE_APP_STATE_FIELD(bool, isGemmaRuntimeReady, setIsGemmaRuntimeReady, false)
    QUILLANE_APP_STATE_FIELD(QString, resolvedGemmaModelPath, setResolvedGemmaModelPath, {})
    QUILLANE_APP_STATE_FIELD(PermissionSnapshot, permissions, setPermissions, PermissionSnapshot::unknown())
public:
    const AppSettings &settings() const { return m_settings; }
    void setSettings(const AppSettings &value)
    {
        if (m_settings == value) {
            return;
        }
        m_settings = value;
        ++m_settingsVersion;
        Q_EMIT settingsChanged();
    }

private:
    AppSettings m_settings = AppSettings::defaultValue();
    quint64 m_settingsVersion = 0;

    QUILLANE_APP_STATE_FIELD(OnboardingState, onboarding, setOnboarding, OnboardingState::defaultValue())
    QUILLANE_APP_STATE_FIELD(GrammarSuggestionState, grammarSuggestion, setGrammarSuggestion,
                             GrammarSuggestionState::inactive())
    QUILLANE_APP_STATE_FIELD(UnknownWordPromptState, unknownWordPrompt, setUnknownWordPrompt,
                             UnknownWordPromptState::inactive())
    QUILLANE_APP_STATE_FIELD(AppUpdateState, appUpdateState, setAppUpdateState, AppUpdateState::defaultValue())
    QUILLANE_APP_STATE_FIELD(UsageDashboardSnapshot, usageSnapshot, setUsageSnapshot, UsageDashboardSnapshot::empty())
    QUILLANE_APP_STATE_FIELD(UsageTrendPeriod, usageTrendPeriod, setUsageTrendPeriod, UsageTrendPeriod::daily)
    QUILLANE_APP_STATE_FIELD(std::vector<UsageBucket>, usageTrendBuckets, setUsageTrendBuckets, {})
    QUILLANE_APP_STATE_FIELD(GrammarDashboardSnapshot, grammarSnapshot, setGrammarSnapshot,
                             GrammarDashboardSnapshot::empty())
    QUILLANE_APP_STATE_FIELD(std::vector<GrammarUsageBucket>, grammarTrendBuckets, setGrammarTrendBuckets, {})
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, accountUserID, setAccountUserID, std::nullopt)
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, accountEmail, setAccountEmail, std::nullopt)
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, accountDisplayName, setAccountDisplayName, std::nullopt)
    QUILLANE_APP_STATE_FIELD(DesktopAccountStatus, accountStatus, setAccountStatus, DesktopAccountStatus::signedOut())
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, lastAccountError, setLastAccountError, std::nullopt)
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, cloudSyncUserID, setCloudSyncUserID, std::nullopt)
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, cloudSyncEmail, setCloudSyncEmail, std::nullopt)
    QUILLANE_APP_STATE_FIELD(bool, cloudSyncEnabled, setCloudSyncEnabled, false)
    QUILLANE_APP_STATE_FIELD(bool, hasCompletedInitialCloudRestore, setHasCompletedInitialCloudRestore, false)
    QUILLANE_APP_STATE_FIELD(std::optional<Date>, lastSuccessfulCloudSyncAt, setLastSuccessfulCloudSyncAt, std::nullopt)
    QUILLANE_APP_STATE_FIELD(CloudSyncStatus, cloudSyncStatus, setCloudSyncStatus, CloudSyncStatus::signedOut())
    QUILLANE_APP_STATE_FIELD(qint64, syncQueueDepth, setSyncQueueDepth, 0)
    QUILLANE_APP_STATE_FIELD(std::optional<Date>, lastSyncAttemptAt, setLastSyncAttemptAt, std::nullopt)
    QUILLANE_APP_STATE_FIELD(qint64, lastSyncAcknowledgedCount, setLastSyncAcknowledgedCount, 0)
    QUILLANE_APP_STATE_FIELD(qint64, lastSyncPulledCount, setLastSyncPulledCount, 0)
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, lastSyncError, setLastSyncError, std::nullopt)
    // Set while the cloud-sync sign-in lasts only until Quillane quits (it
    // could not be saved to the Secret Service).
    QUILLANE_APP_STATE_FIELD(std::optional<QString>, cloudSyncSessionWarning, setCloudSyncSessionWarning, std::nullopt)
    QUILLANE_APP_STATE_FIELD(std::vector<AuditEvent>, recentAuditEvents, setRecentAuditEvents, {})
    QUILLANE_APP_STATE_FIELD(std::vector<RecentActivityItem>, recentActivityItems, setRecentActivityItems, {})
    QUILLANE_APP_STATE_FIELD(std::optional<TranscriptionLanguageSwitchFeedback>, transcriptionLanguageSwitchFeedback,
                             setTranscriptionLanguageSwitchFeedback, std::nullopt)

public:
    // The settings where they are held, for a change too costly to make on
    // a copy (a cloud-sync merge of a page of a catch-up into a large
    // dictionary): whoever changes them there announces it.
    AppSettings &heldSettings() { return m_settings; }
    // Changes with every setSettings() that changes them, not with changes
    // made where they are held.
    quint64 settingsVersion() const { return m_settingsVersion; }
    void announceSettingsChangedInPlace() { Q_EMIT settingsChanged(); }

    // Derived; each reads the current fields.
    bool isCurrentSpeechEngineReady() const;
    // What keeps a grammar model that is there from suggesting anything: the
    // missing engine's reason. Empty while there is no model, or once its
    // engine is found; every window showing the model's state asks this.
    QString grammarModelEngineMissingReason() const;
    QString resolvedCurrentSpeechEnginePath() const;
    bool isOnboardingTechnicallyReady() const;
    bool isOnboardingFullyComplete() const;
    QString activeTranscriptionLanguageCode() const;
    bool isAccountSignedIn() const;
    bool isCloudSyncSignedIn() const;
    OnboardingTypingContext primaryTypingContext() const;
    DashboardNextAction dashboardNextAction() const;

    // An error state goes back to idle; the last error text is always cleared.
    void clearErrorIfNeeded();
    // Recomputes the four onboarding step statuses from the other fields.
    void syncOnboardingStatuses();
    // The notice of a supported language; none for "auto" or an unknown code.
    void presentTranscriptionLanguageFeedback(const QString &languageCode);
    // Records a finished insertion: the cards close (unless they belong to a
    // newer transcript), the counters move and a recent-activity entry goes
    // to the front (at most 20 are kept).
    void applyInsertedTranscript(const TranscriptInsertionPayload &payload, bool closesCards = true);
    // Keeps the words of a dictation that was not typed; the same words
    // twice in a row are kept once.
    void keepUntypedTranscript(const QString &text);
    // Takes the kept words at `index` (0 the newest) out; empty when there
    // are none there.
    QString takeUntypedTranscript(qsizetype index);

    static constexpr int recentActivityLimit = 20;

Q_SIGNALS:
    void stateChanged();
    void recordingInputLevelChanged();
    void sessionWordCountChanged();
    void lastTranscriptChanged();
    void lastTranscriptionConfidenceChanged();
    void untypedTranscriptsChanged();
    void lastErrorChanged();
    void waitingForApplicationChanged();
    void hasKeptRecordingChanged();
    void isModelReadyChanged();
    void isPreparingModelChanged();
    void modelDownloadFractionChanged();
    void modelDownloadStatusTextChanged();
    void backgroundModelDownloadStatusTextChanged();
    void backgroundModelDownloadFractionChanged();
    void backgroundModelDownloadErrorChanged();
    void isGrammarModelReadyChanged();
    void isPreparingGrammarModelChanged();
    void grammarModelDownloadFractionChanged();
    void grammarModelDownloadStatusTextChanged();
    void grammarEngineMissingReasonChanged();
    void isWhisperCLIReadyChanged();
    void resolvedWhisperCLIPathChanged();
    void whisperCLISearchFoldersChanged();
    void isGemmaRuntimeReadyChanged();
    void resolvedGemmaModelPathChanged();
    void permissionsChanged();
    void settingsChanged();
    void onboardingChanged();
    void grammarSuggestionChanged();
    void unknownWordPromptChanged();
    void appUpdateStateChanged();
    void usageSnapshotChanged();
    void usageTrendPeriodChanged();
    void usageTrendBucketsChanged();
    void grammarSnapshotChanged();
    void grammarTrendBucketsChanged();
    void accountUserIDChanged();
    void accountEmailChanged();
    void accountDisplayNameChanged();
    void accountStatusChanged();
    void lastAccountErrorChanged();
    void cloudSyncUserIDChanged();
    void cloudSyncEmailChanged();
    void cloudSyncEnabledChanged();
    void hasCompletedInitialCloudRestoreChanged();
    void lastSuccessfulCloudSyncAtChanged();
    void cloudSyncStatusChanged();
    void syncQueueDepthChanged();
    void lastSyncAttemptAtChanged();
    void lastSyncAcknowledgedCountChanged();
    void lastSyncPulledCountChanged();
    void lastSyncErrorChanged();
    void cloudSyncSessionWarningChanged();
    void recentAuditEventsChanged();
    void recentActivityItemsChanged();
    void transcriptionLanguageSwitchFeedbackChanged();
};

#undef QUILLANE_APP_STATE_FIELD

} // namespace quillane
