#pragma once

// The one central object of the application: it owns every store, service
// and coordinator, builds them in a fixed order, wires their callbacks and is
// what every view and coordinator calls. Main thread only; it lives for the
// whole process and has no teardown of its own. Callbacks it hands out hold
// it through a QPointer and do nothing once it is gone.
//
// Operations are grouped by concern; some live in their own source files
// (AppControllerSettings.cpp, AppControllerAccount.cpp, AppControllerWarmup.cpp,
// AppControllerDiagnostics.cpp). A further group adds its declarations in a
// section of its own below and its definitions in a file of its own.

#include "app/AppState.h"
#include "app/CoordinatorEventHandler.h"
#include "app/HotbarManager.h"
#include "app/OnboardingCoordinator.h"
#include "app/OrganizationManager.h"
#include "app/RecordingFlowCoordinator.h"
#include "app/WindowPresenting.h"
#include "core/AnalyticsServices.h"
#include "core/AuthServices.h"
#include "core/SyncServices.h"
#include "core/DictationServices.h"
#include "core/ServiceInterfaces.h"
#include "core/SystemServices.h"
#include "corvelin/TelemetryValue.h"
#include "models/JsonCoding.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/UserDefaults.h"
#include "services/updates/AppUpdateOperations.h"

#include <QFileSystemWatcher>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillane {

class BackgroundAnalytics;
class CloudSyncCoordinator;
class DesktopAccountSessionStore;
class DictationCoordinator;
class SyncArtifactDiffer;
class OnboardingStore;
class SettingsStore;
class TranscriptRefining;

namespace insertion {
class ApplicationTargetResolver;
}

// What the entry builds and hands to the controller. Required members must be
// set; an empty optional member makes the controller build its default.
struct AppControllerServices {
    // The per-user key-value store the stores below and the default analytics
    // and audit services live in (the onboarding store's own).
    std::shared_ptr<UserDefaults> userDefaults;

    std::unique_ptr<SettingsStore> settingsStore;                           // required
    std::unique_ptr<DesktopAccountSessionStore> desktopAccountSessionStore; // required
    std::shared_ptr<CloudSyncSessionStoring> cloudSyncSessionStore;         // required
    std::unique_ptr<OnboardingStore> onboardingStore;                       // required
    std::unique_ptr<HotkeyManaging> hotkeyManager;                          // else GlobalHotkeyManager
    std::unique_ptr<EnvironmentBootstrapManaging> bootstrapService;         // required
    std::unique_ptr<AudioCapturing> audioCapture;                           // required
    std::unique_ptr<TextInserting> textInserter;                            // required
    std::unique_ptr<LaunchAtLoginManaging> launchAtLoginService;            // required
    std::unique_ptr<PermissionManaging> permissionService;                  // else PermissionService
    // Else the usage and grammar stores, read on a worker thread.
    std::unique_ptr<UsageAnalyticsManaging> analyticsService;
    std::unique_ptr<GrammarAnalyticsManaging> grammarAnalyticsService;
    std::unique_ptr<AuditLoggingManaging> auditLogService;             // else LocalAuditLogService
    std::unique_ptr<ComplianceValidating> complianceValidationService; // else ComplianceValidationService
    std::shared_ptr<SyncQueueManaging> syncQueue;                      // else OfflineSyncQueueService
    std::shared_ptr<ProfileSyncMerging> profileSyncMergeService;       // required
    std::shared_ptr<SyncReplaying> syncReplayService;                  // else SyncReplayService over the transport
    std::shared_ptr<SyncTransporting> syncTransport;                   // else the default sync services' transport
    std::shared_ptr<CloudSyncTokenProviding> authTokenProvider;        // else the default sync services' provider
    // Else DesktopBrowserAuthService when the deployment's sign-in
    // configuration can be formed, none otherwise.
    std::unique_ptr<DesktopBrowserAuthManaging> desktopBrowserAuthService;
    std::unique_ptr<AppUpdateManaging> appUpdateService; // else AppUpdateService from the deployment
    // The overlay. The window needs the application state, which the
    // controller builds, so the executable passes a factory; a ready presenter
    // wins over the factory. With neither the controller skips its overlay calls.
    std::unique_ptr<RecordingOverlayPresenting> recordingOverlayPresenter;
    std::function<std::unique_ptr<RecordingOverlayPresenting>(AppState &)> recordingOverlayPresenterFactory;
    std::unique_ptr<ModelManaging> grammarModelManager;          // else the grammar DefaultModelManager
    std::unique_ptr<GrammarSuggesting> grammarSuggestionService; // else GrammarModelSuggestionService
    std::unique_ptr<UnknownWordDetecting> unknownWordDetector;   // else UnknownWordDetector
    std::unique_ptr<TranscriptRefining> transcriptRefiner;       // else one over the settings the application holds
    // The desktop the target resolver watches; required.
    std::shared_ptr<desktop::Workspace> workspace;
    // Builds the onboarding window's presenter (the widgets' side); none
    // leaves the controller without onboarding window.
    WindowPresenterFactory windowPresenterFactory;
    // True leaves the start-up step to the caller (tests); the application passes false.
    bool deferStartup = false;
    // The time the stored account session's expiry is judged by; else the system clock.
    NowProvider clock;
};

class AppController : public QObject {
    Q_OBJECT

public:
    using SettingsChange = std::function<void(AppSettings &)>;

    // The sync transport named by the deployment value QUILLANE_SYNC_TRANSPORT
    // (environment, else deployment.conf; trimmed and lower-cased; unset or
    // blank means "firebase"): "noop", "firebase" or "firestore", anything
    // else the local sync file.
    struct DefaultSyncServices {
        std::shared_ptr<SyncTransporting> transport;
        std::shared_ptr<CloudSyncTokenProviding> authTokenProvider;
        std::shared_ptr<GoogleSignInManaging> googleSignInService;
    };
    static DefaultSyncServices defaultSyncServices(const std::shared_ptr<QNetworkAccessManager> &network);

    explicit AppController(AppControllerServices services, QObject *parent = nullptr);
    ~AppController() override;

    AppState &appState() const { return *m_appState; }

    // --- Start-up and lifecycle ---------------------------------------------
    // Runs once, queued at the end of construction: overlay, shortcuts, first
    // refreshes, sync heartbeat, onboarding, update check, engine warm-up.
    void startup();

    // --- Dictation events ----------------------------------------------------
    void handleCoordinatorEvent(const DictationCoordinatorEvent &event, AppState &appState,
                                UsageAnalyticsManaging &analyticsService);
    // Deletes the recording kept after no model could transcribe it, and the
    // failure that said so.
    void discardKeptRecording();

    // --- Transcript road (AppControllerDictation.cpp) ---------------------------
    // Receipt of the core's finished transcript: it becomes the pending
    // resolution and is typed into its target. An absent store means the
    // controller's own usage store.
    void handleInsertedTranscript(const TranscriptInsertionPayload &payload, UsageAnalyticsManaging *analyticsService);
    // Types `textToInsert` in a task of its own; success is finalised, a
    // failure becomes "Could not insert transcript. ..." and counts nowhere;
    // words not known to have arrived are said to be so, and kept as the
    // last transcript.
    void insertResolvedTranscript(const TranscriptInsertionPayload &payload, const QString &textToInsert,
                                  UsageAnalyticsManaging *analyticsService);
    // Records a typed dictation in the state, telemetry and usage store.
    // Without `ownsTheCards` (a newer transcript's road is open) the cards
    // on screen are left alone and no unknown-word prompt is offered.
    void finalizeTranscriptInsertion(const TranscriptInsertionPayload &payload,
                                     UsageAnalyticsManaging *analyticsService, bool ownsTheCards = true);
    void clearPendingGrammarResolution();
    // Ends the typing of a dictation's words (or of the text chosen on its
    // grammar card) under way, which leaves them on the clipboard; `then`
    // runs once that insertion has ended (at once on a later turn of the
    // event loop). Words handed over and not yet being typed (their grammar
    // check running, their card up, or their hand-over still on its way)
    // are ended the same way, before anything is typed. False, and nothing
    // done, when no dictation's words are on their way.
    bool interruptTranscriptInsertion(std::function<void()> then);
    // Puts the words kept at `index` of the state's untyped transcripts on
    // the clipboard and takes them out of the list; false, and kept, when
    // the clipboard would not take them.
    bool copyUntypedTranscript(qsizetype index);
    // "dictation_inserted" metadata of a finalised payload, without the gap keys.
    static corvelin::Metadata dictationTelemetryMetadata(const TranscriptInsertionPayload &payload);
    const std::optional<TranscriptInsertionPayload> &pendingTranscriptPayload() const
    {
        return m_pendingTranscriptPayload;
    }
    bool isAwaitingPostTranscriptionResolution() const { return m_isAwaitingPostTranscriptionResolution; }

    // --- Grammar suggestion and unknown words (AppControllerGrammar.cpp) -------
    // The grammar language: the settings' language unless "auto", else the
    // detected one, else "en".
    QString resolvedGrammarLanguage(const TranscriptInsertionPayload &payload) const;
    // Asks for a rewrite: none types the transcript, a trivial or auto-applied
    // one is typed at once, any other goes on the card (18 s, kept while hovered).
    // `generation` is the transcript's own: one ended before it was typed
    // goes no further.
    QCoro::Task<void> maybePresentGrammarSuggestion(TranscriptInsertionPayload payload, QString languageCode,
                                                    UsageAnalyticsManaging *analyticsService, quint64 generation);
    static QString normalizeForGrammarComparison(const QString &text, bool ignoringPunctuation, bool ignoringArticles);
    // The card's Apply and Skip (Skip also on expiry).
    void applyGrammarSuggestion();
    // A press of the shortcut while the grammar card waits for the user's
    // choice: the card is skipped (its words typed as dictated), `then` runs
    // once their typing has ended (on a later turn of the event loop), and
    // true is returned; false, and nothing done, when no card waits.
    bool settleWaitingGrammarCard(std::function<void()> then);
    void skipGrammarSuggestion();
    void scheduleGrammarSuggestionAutoDismiss();
    // Types the chosen text (or replaces the text typed earlier), finalises and
    // records the outcome; a failure becomes `errorMessagePrefix` + the reason.
    QCoro::Task<void> commitGrammarSuggestionSelection(QString selectedText, TranscriptInsertionPayload payload,
                                                       GrammarSuggestion suggestion,
                                                       GrammarSuggestionAction analyticsAction,
                                                       RecentActivityKind recentActivityKind,
                                                       QString recentActivityTitle, QString auditAction,
                                                       QString errorMessagePrefix);
    void prepareForGrammarSuggestionCommit();
    void recordGrammarAnalytics(GrammarSuggestionAction action, const GrammarSuggestion &suggestion,
                                const InsertedTranscriptSession &session);
    // After a finalised dictation: one prompt for the best unknown word.
    void maybePresentUnknownWordPrompt(const TranscriptInsertionPayload &payload);
    void clearUnknownWordPrompt();
    void setUnknownWordReplacementText(const QString &text);
    void addUnknownWordMapping();
    void skipUnknownWordPrompt();
    void neverAskUnknownWordPrompt();
    void recordUnknownWordPromptTelemetry(const QString &action, int candidateCount,
                                          const std::optional<TranscriptInsertionPayload> &payload);
    int grammarSuggestionLifetimeMs() const { return m_grammarSuggestionLifetimeMs; }
    // Tests shorten the card's 18 seconds.
    void setGrammarSuggestionLifetimeMs(int milliseconds) { m_grammarSuggestionLifetimeMs = milliseconds; }

    // --- Settings ------------------------------------------------------------
    // The single path for every change of the user's settings made on this
    // machine: windows, coordinators and the controller's own operations all
    // come through here, and a text field bound to it commits when editing
    // finishes (Return or focus leaving), never on each keystroke, so a
    // half-typed engine path is never warmed up and one edit leaves one audit
    // entry and one sync pass. Applies `change` to a copy, normalises it,
    // publishes, saves, queues sync changes, audits, re-registers the
    // shortcuts, refreshes the snapshot, warms up when the engine changed and
    // starts a forced sync pass.
    void updateSettings(const SettingsChange &change);
    // Shown while a change could be stored neither with the settings nor in
    // the sync journal (a full disk): it is lost if Quillane quits first.
    static QString settingsNotStoredMessage();
    void setGrammarSuggestionsEnabled(bool enabled);
    void enableGrammarSuggestionsFromOnboarding();
    void setAutoApplyGrammarSuggestionsEnabled(bool enabled);
    void setLaunchAtLoginEnabled(bool enabled);

    // --- Snapshot and analytics -----------------------------------------------
    void refreshEnvironmentSnapshot();
    // Asks again, silently, for shortcuts another program held (the recording flow's retry).
    void retryRefusedShortcuts();
    // Before the stores have been read (they load on a worker thread at
    // start) the refresh runs as soon as they are there.
    void refreshUsageAnalytics();
    void refreshGrammarAnalytics();
    void setUsageTrendPeriod(UsageTrendPeriod period);

    // --- Language cycling ----------------------------------------------------
    void cycleTranscriptionLanguage();
    static constexpr int transcriptionLanguageFeedbackMs = 1200;

    // --- Speech engine warm-up -----------------------------------------------
    void scheduleSelectedSpeechEngineWarmup();
    static bool shouldRefreshSelectedSpeechEngineWarmup(const AppSettings &previous, const AppSettings &next);
    void installGemmaRuntimeFromSettings();
    // A silent quarter second, 16 kHz mono 16-bit: 8,044 bytes.
    static QByteArray warmupAudioBytes();
    // Writes the warm-up recording into `folder` (default: the private
    // temporary folder) and returns its path; throws QuillaneError.
    static QString writeWarmupAudioFile(const QString &folder = QString());
    // True while a warm-up is between its start and its final snapshot refresh.
    bool isWarmupRunning() const { return m_warmupRunning; }
    // Bumped each time a warm-up finishes its snapshot refresh.
    int completedWarmups() const { return m_completedWarmups; }

    // --- Account session ---------------------------------------------------------
    // Browser sign-in; refused while one is already running, which is left to finish.
    void signInToAccountViaBrowser();
    void signOutOfAccount();
    void enableCloudSyncFromSignedInAccount();
    // Restores the stored session (refreshing it when it expires within 60 s).
    void restoreDesktopAccountSessionIfNeeded();
    // True while a browser sign-in, a restore or a sign-out is between its steps.
    bool isAccountOperationRunning() const { return *m_accountOperations > 0; }

    // --- Updates (AppControllerUpdates.cpp) --------------------------------------
    // Checks for a newer release in the background; an unforced check within
    // 900 s of the last one does nothing.
    void refreshAppUpdate(bool force);
    // Downloads and verifies the offered release's package, with progress.
    void downloadAvailableAppUpdate();
    // Opens the folder that holds the downloaded package.
    void revealDownloadedAppUpdate();
    // Hands the downloaded package to the desktop's package installer.
    void openDownloadedAppUpdate();
    // The running version: the application's version, else "dev".
    QString currentAppVersionDisplay() const;

    // --- Audit -----------------------------------------------------------------
    // One entry by "local-user" now; the 20 newest then go into the state.
    void recordAuditEvent(AuditEventAction action, const QString &entityType, const QString &entityID,
                          const QMap<QString, QString> &metadata);

    // --- Diagnostics -----------------------------------------------------------
    // The support report as sorted, indented JSON without a final line feed.
    QString diagnosticsJSON();
    qint64 staleTemporaryAudioFileCount(int maxAgeHours, const QString &folder = QString()) const;
    static const QString diagnosticsFallbackJSON;

    // --- Coordinators --------------------------------------------------------
    OrganizationManager &organizationManager() const { return *m_organizationManager; }
    HotbarManager &hotbarManager() const { return *m_hotbarManager; }
    RecordingFlowCoordinator &recordingFlowCoordinator() const { return *m_recordingFlowCoordinator; }
    CloudSyncCoordinator &cloudSyncCoordinator() const { return *m_cloudSyncCoordinator; }
    OnboardingCoordinator &onboardingCoordinator() const { return *m_onboardingCoordinator; }
    // None when the entry gave no presenter factory (tests without widgets).
    WindowPresenting *windowPresenter() const { return m_windowPresenter.get(); }
    // False without a window presenter.
    bool shouldPresentOnboardingFromMenuBar() const;

    // --- Services, for the coordinators and windows that follow ---------------
    SettingsStore &settingsStore() const { return *m_settingsStore; }
    OnboardingStore &onboardingStore() const { return *m_onboardingStore; }
    bool hadSavedOnboardingProgress() const { return m_hadSavedOnboardingProgress; }
    HotkeyManaging &hotkeyManager() const { return *m_hotkeyManager; }
    LaunchAtLoginManaging &launchAtLoginService() const { return *m_launchAtLoginService; }
    PermissionManaging &permissionService() const { return *m_permissionService; }
    EnvironmentBootstrapManaging &bootstrapService() const { return *m_bootstrapService; }
    ModelManaging &modelManager() const { return *m_modelManager; }
    ModelManaging &grammarModelManager() const { return *m_grammarModelManager; }
    UsageAnalyticsManaging &analyticsService() const { return *m_analyticsService; }
    GrammarAnalyticsManaging &grammarAnalyticsService() const { return *m_grammarAnalyticsService; }
    AuditLoggingManaging &auditLogService() const { return *m_auditLogService; }
    ComplianceValidating &complianceValidationService() const { return *m_complianceValidationService; }
    SyncQueueManaging &syncQueue() const { return *m_syncQueue; }
    SyncTransporting &syncTransport() const { return *m_syncTransport; }
    CloudSyncTokenProviding *firebaseAuthTokenProvider() const { return m_firebaseAuthTokenProvider.get(); }
    DesktopBrowserAuthManaging *desktopBrowserAuthService() const { return m_desktopBrowserAuthService.get(); }
    GoogleSignInManaging *googleSignInService() const { return m_googleSignInService.get(); }
    DesktopAccountSessionStore &desktopAccountSessionStore() const { return *m_desktopAccountSessionStore; }
    DictationCoordinator &coordinator() const { return *m_coordinator; }
    Transcribing &transcriber() const { return *m_transcriber; }
    GrammarSuggesting &grammarSuggestionService() const { return *m_grammarSuggestionService; }
    UnknownWordDetecting &unknownWordDetector() const { return *m_unknownWordDetector; }
    insertion::ApplicationTargetResolver &applicationTargetResolver() const { return *m_applicationTargetResolver; }
    AudioCapturing &audioCapture() const { return *m_audioCapture; }
    TextInserting &textInserter() const { return *m_textInserter; }
    RecordingOverlayPresenting *recordingOverlayPresenter() const { return m_recordingOverlayPresenter.get(); }
    // True once the usage and grammar stores have been read.
    bool isAnalyticsLoaded() const;

private:
    void startTrackingAppLifecycle();
    // Watches the folders models live in and those the engines are looked
    // for in, so a model, whisper-cli or llama.cpp's program placed or
    // removed by hand shows at once; a folder not there yet is watched from
    // its nearest existing parent until it appears.
    void watchInstallFolders();
    // The part of the snapshot a change of those folders can alter: the
    // models and the engines.
    void refreshInstalledParts();
    void refreshSpeechEngines();
    void refreshGrammarEngine();
    void synchronizeLaunchAtLoginPreference();
    void registerHotkeys();
    void setupHotbarManager(std::shared_ptr<desktop::Workspace> workspace);
    void setupRecordingFlowCoordinator();
    void setupOnboardingCoordinator();
    void installOverlayActions();
    void handleGrammarSuggestionExpiry();
    GrammarSuggestion grammarSuggestionOnCard() const;
    void pushRecentActivity(RecentActivityKind kind, const QString &title, const QString &subtitle);
    // A dictation that ended without its words typed: the message is shown
    // until a later dictation succeeds. Held-back words are still the last
    // transcript (the user pastes them from the clipboard).
    void showDictationFailure(const QString &message);
    void keepHeldBackTranscript(const QString &text, double confidence);
    // The typing of a dictation's words (or of the rewrite chosen on its
    // card) ended, and with it any interruption asked of it; an interrupted
    // one is told to the user, its words left on the clipboard.
    void endInterruptibleInsertion();
    void reportInterruptedInsertion(const QString &text, double confidence,
                                    const std::optional<TargetApplication> &target);
    // The words of a transcript ended before its typing began: they go on
    // the clipboard, and are kept and told as an interrupted insertion's are.
    void cutOffUntypedTranscript(const TranscriptInsertionPayload &payload);
    // The clipboard of the running desktop; false where there is none.
    static bool putOnClipboard(const QString &text);
    void clearDictationFailure();
    // Shows `state` as the outcome of a dictation's words, unless the next
    // dictation is under way (the last one's words ending once it has
    // begun): its own state is shown then.
    void showRoadState(const DictationState &state);
    void settleGrammarCommit(quint64 generation);
    void startTranscriptInsertion(const TranscriptInsertionPayload &payload, const QString &textToInsert,
                                  UsageAnalyticsManaging *analyticsService, quint64 generation);
    QCoro::Task<void> runTranscriptInsertion(TranscriptInsertionPayload payload, QString textToInsert,
                                             UsageAnalyticsManaging *analyticsService, quint64 generation);
    void presentTranscriptionLanguageFeedback(const QString &languageCode);
    void dismissTranscriptionLanguageFeedback();
    QCoro::Task<void> runSelectedSpeechEngineWarmup(quint64 generation, AppSettings settings);
    // Stops the warm-up's download of the model `previous` selected when
    // `next` selects another; its partial file goes with it.
    void stopWarmupOfUnselectedModel(const AppSettings &previous, const AppSettings &next);
    ModelManaging::ProgressHandler backgroundDownloadProgress(quint64 generation, const QString &model);
    void endBackgroundDownload(quint64 generation);
    // Says why the background download failed where it was shown, and logs it.
    void reportBackgroundDownloadFailure(const std::exception_ptr &failure);
    // A failed background download's error goes once the model is there.
    void clearBackgroundDownloadErrorNowResolved();
    QCoro::Task<void> prewarmSelectedSpeechEngine(QUrl modelURL, AppSettings settings);
    void removeUnfinishedWarmupAudio();
    void refreshRecentAuditEvents();
    void applyCloudSyncState();
    QCoro::Task<void> runBrowserSignIn();
    // An account operation that starts from the session the store holds.
    using StoredSessionOperation = QCoro::Task<void> (AppController::*)(std::optional<DesktopAccountSession>);
    void startStoredSessionOperation(StoredSessionOperation operation);
    QCoro::Task<void> runStoredSessionOperation(StoredSessionOperation operation);
    QCoro::Task<void> restoreStoredDesktopAccountSession(std::optional<DesktopAccountSession> session);
    QCoro::Task<void> signOutOfStoredAccount(std::optional<DesktopAccountSession> session);
    QCoro::Task<void> enableCloudSyncFromStoredAccount(std::optional<DesktopAccountSession> session);
    QCoro::Task<void> persistAndActivateDesktopAccountSession(DesktopAccountSession session,
                                                              bool attemptCloudSyncBootstrap);
    void applyDesktopAccountSession(const DesktopAccountSession &session);
    QCoro::Task<void> clearDesktopAccountSession();
    void bringAppToForegroundAfterBrowserSignIn();

    // Stores first: the settings providers of the services below read the
    // settings store, so it must outlive them.
    std::shared_ptr<UserDefaults> m_userDefaults;
    std::unique_ptr<SettingsStore> m_settingsStore;
    std::unique_ptr<DesktopAccountSessionStore> m_desktopAccountSessionStore;
    std::shared_ptr<CloudSyncSessionStoring> m_cloudSyncSessionStore;
    std::unique_ptr<OnboardingStore> m_onboardingStore;
    NowProvider m_clock;
    bool m_hadSavedOnboardingProgress = false;
    std::unique_ptr<HotkeyManaging> m_hotkeyManager;
    std::unique_ptr<LaunchAtLoginManaging> m_launchAtLoginService;
    std::unique_ptr<PermissionManaging> m_permissionService;
    std::unique_ptr<EnvironmentBootstrapManaging> m_bootstrapService;
    std::unique_ptr<BackgroundAnalytics> m_backgroundAnalytics;
    std::unique_ptr<UsageAnalyticsManaging> m_analyticsService;
    std::unique_ptr<GrammarAnalyticsManaging> m_grammarAnalyticsService;
    std::unique_ptr<AuditLoggingManaging> m_auditLogService;
    std::unique_ptr<ComplianceValidating> m_complianceValidationService;
    // The shared network access of the sync and sign-in services.
    std::shared_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<SyncTransporting> m_syncTransport;
    std::shared_ptr<SyncQueueManaging> m_syncQueue;
    std::shared_ptr<SyncArtifactDiffer> m_syncArtifactDiffer;
    std::shared_ptr<SyncReplaying> m_syncReplayService;
    std::shared_ptr<CloudSyncTokenProviding> m_firebaseAuthTokenProvider;
    std::unique_ptr<DesktopBrowserAuthManaging> m_desktopBrowserAuthService;
    std::shared_ptr<GoogleSignInManaging> m_googleSignInService;
    std::shared_ptr<ProfileSyncMerging> m_profileSyncMergeService;
    std::unique_ptr<insertion::ApplicationTargetResolver> m_applicationTargetResolver;
    // The update service; AppUpdateService over the deployment's Firebase
    // configuration when none was given.
    std::unique_ptr<AppUpdateManaging> m_appUpdateService;
    std::unique_ptr<AppState> m_appState;
    // Over the update service and the state, so it goes before either; built at first use.
    std::unique_ptr<AppUpdateOperations> m_appUpdateOperations;
    AppUpdateOperations &appUpdateOperations();
    std::unique_ptr<AudioCapturing> m_audioCapture;
    std::unique_ptr<TextInserting> m_textInserter;
    std::unique_ptr<RecordingOverlayPresenting> m_recordingOverlayPresenter;
    std::unique_ptr<ModelManaging> m_whisperModelManager;
    std::unique_ptr<ModelManaging> m_gemmaModelManager;
    std::unique_ptr<ModelManaging> m_modelManager;
    // The warm-up's own managers of the same model files, so that the
    // download of a model the user has moved away from stops alone: never a
    // dictation's, nor one the user started.
    std::unique_ptr<ModelManaging> m_warmupWhisperModelManager;
    std::unique_ptr<ModelManaging> m_warmupGemmaModelManager;
    std::unique_ptr<ModelManaging> m_warmupModelManager;
    std::unique_ptr<ModelManaging> m_grammarModelManager;
    std::unique_ptr<GrammarSuggesting> m_grammarSuggestionService;
    std::unique_ptr<UnknownWordDetecting> m_unknownWordDetector;
    // The controller's own transcriber (warm-up) and, separately, the one the
    // dictation coordinator runs, each with its own engines.
    std::unique_ptr<Transcribing> m_whisperTranscriber;
    std::unique_ptr<Transcribing> m_gemmaTranscriber;
    std::unique_ptr<Transcribing> m_transcriber;
    std::unique_ptr<Transcribing> m_dictationWhisperTranscriber;
    std::unique_ptr<Transcribing> m_dictationGemmaTranscriber;
    std::unique_ptr<Transcribing> m_dictationTranscriber;
    std::unique_ptr<TranscriptRefining> m_refiner;
    std::shared_ptr<CoordinatorEventHandler> m_coordinatorEventHandler;
    std::unique_ptr<DictationCoordinator> m_coordinator;

    // Coordinators, built after the controller's services. Waiting: the
    // onboarding coordinator and the window presenter.
    std::unique_ptr<HotbarManager> m_hotbarManager;
    std::unique_ptr<OrganizationManager> m_organizationManager;
    std::unique_ptr<RecordingFlowCoordinator> m_recordingFlowCoordinator;
    std::unique_ptr<CloudSyncCoordinator> m_cloudSyncCoordinator;
    std::unique_ptr<OnboardingCoordinator> m_onboardingCoordinator;
    WindowPresenterFactory m_windowPresenterFactory;
    // Built last; declared last so it goes first, before the views' controller state.
    std::unique_ptr<WindowPresenting> m_windowPresenter;

    QMetaObject::Connection m_appDidBecomeActiveObserver;
    QFileSystemWatcher m_installFolderWatcher;
    bool m_installFolderRefreshQueued = false;
    QTimer m_transcriptionLanguageFeedbackDismissTimer;
    quint64 m_warmupGeneration = 0;
    // The newest warm-up whose model preparation has ended: a report of its
    // download that arrives later shows nothing.
    quint64 m_warmupPreparationEnded = 0;
    // Warm-up recordings the engine still works on: a program that ends
    // meanwhile removes them, since the warm-up never resumes.
    QStringList m_warmupAudioFiles;
    bool m_warmupRunning = false;
    int m_completedWarmups = 0;
    bool m_usageRefreshPending = false;
    bool m_grammarRefreshPending = false;
    bool m_isAwaitingPostTranscriptionResolution = false;
    // The message of the last dictation that failed, while it may still be shown.
    std::optional<QString> m_dictationFailure;
    std::optional<TranscriptInsertionPayload> m_pendingTranscriptPayload;
    std::optional<TranscriptInsertionPayload> m_pendingUnknownWordPayload;
    // The grammar card's expiry; single-shot, restarted while hovered.
    QTimer m_grammarSuggestionDismissTimer;
    int m_grammarSuggestionLifetimeMs = 18000;
    // Counts received transcripts, so a commit can tell whether a newer one arrived meanwhile.
    quint64 m_transcriptGeneration = 0;
    // Dictations whose words are being typed, and what is to follow once
    // they have ended: the next dictation's press that interrupted them, or
    // that settled their grammar card.
    int m_insertionsRunning = 0;
    std::optional<std::function<void()>> m_afterRunningInsertion;
    // Interruptions asked of typing under way: an insertion that saw one and
    // still ended not known to have arrived (its keys had gone) keeps its
    // words as not typed, as a cut-off one does.
    quint64 m_insertionInterruptions = 0;
    // The transcript ended before it was typed: its grammar check and the
    // start of its typing, still to come, do nothing.
    quint64 m_cutOffGeneration = 0;
    // Transcripts the dictation coordinator has handed over whose event has
    // not been handled yet, and an interruption asked for meanwhile, which
    // ends the first of them as soon as it is handled.
    int m_transcriptsHandedOver = 0;
    std::optional<std::function<void()>> m_interruptAfterHandOver;
    // A handed-over transcript was handled: the coordinator's idle state that
    // follows it says nothing of that transcript's road, which may already
    // have ended (and left its message).
    bool m_handOverIdlePending = false;
    bool m_browserSignInRunning = false;
    std::shared_ptr<int> m_accountOperations = std::make_shared<int>(0);
};

} // namespace quillane
