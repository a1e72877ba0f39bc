/*
 * Builds the application's services, state and coordinators and wires them together, then keeps
 * the shared state in step with what they report. The constructor takes injected services or makes
 * defaults, and each later part borrows from those made before it, so its order matters. Dictation
 * events enter through an event sink and handleCoordinatorEvent(), sync results through hooks, and
 * folder changes through a file watcher; all three end in setters on the one AppState. Most
 * configuration is read through callbacks at the moment of use, so a changed setting needs no
 * rebuilding. Start-up work that can wait is queued for later turns of the event loop.
 */
#include "app/AppController.h"

#include "services/updates/AppUpdateService.h"

#include "app/BackgroundAnalytics.h"
#include "app/LazySpellChecker.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/refiner/LocalTranscriptRefiner.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/DeploymentSettings.h"
#include "services/engines/EnvironmentBootstrapService.h"
#include "services/engines/ModelManagers.h"
#include "services/engines/SpeechTranscribers.h"
#include "services/engines/WhisperCppTranscriber.h"
#include "services/insertion/ApplicationTargetResolver.h"
#include "services/language/GrammarModelSuggestionService.h"
#include "services/language/SpellChecking.h"
#include "services/language/UnknownWordDetector.h"
#include "services/observability/QuillaneObservability.h"
#include "services/organization/ComplianceValidationService.h"
#include "services/organization/LocalAuditLogService.h"
#include "services/storage/OnboardingStore.h"
#include "services/storage/SettingsStore.h"
#include "services/system/GlobalHotkeyManager.h"
#include "services/system/PermissionService.h"
#include "core/sync/SyncArtifactDiffer.h"
#include "core/sync/SyncReplayService.h"
#include "services/auth/DesktopAccountSessionStore.h"
#include "services/auth/DesktopBrowserAuthService.h"
#include "services/auth/FirebaseAuthTokenProvider.h"
#include "services/auth/GoogleOAuthSignInService.h"
#include "services/sync/CloudSyncCoordinator.h"
#include "services/sync/FirebaseRuntimeConfig.h"
#include "services/sync/FirestoreSyncTransport.h"
#include "services/sync/LocalFileSyncTransport.h"
#include "services/sync/NoopSyncTransport.h"
#include "services/sync/OfflineSyncQueueService.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>

namespace quillane {

namespace {

// Copies the five fields out, so the result stays as it was when the settings behind the reference
// change later. That makes it fit to travel with a refinement already under way.
TranscriptRefinementConfig refinementConfigOf(const AppSettings &settings)
{
    TranscriptRefinementConfig config;
    config.enabledCommands = settings.enabledRefinementCommands;
    config.fillerRemovalAggressiveness = settings.fillerRemovalAggressiveness;
    config.personalDictionary = settings.personalDictionary;
    config.snippetTemplates = settings.snippetTemplates;
    config.styleProfiles = settings.styleProfiles;
    return config;
}

// Refines with the settings the application holds when a dictation asks:
// they can be newer than the settings file, which a long catch-up of sync
// stores with a later page, not with each. Taken on the thread that asks
// (the application's), where they live; refined on a worker as before.
class HeldSettingsRefiner final : public TranscriptRefining {
public:
    // The callable is kept and run once per refine(), so whatever it captures has to stay valid as
    // long as this object can be asked.
    explicit HeldSettingsRefiner(std::function<TranscriptRefinementConfig()> current)
        : m_current(std::move(current))
    {
    }

    // A QCoro task runs in the caller until its first suspension, so m_current() is called on the
    // asking thread. The configuration is then held by value in the local refiner, which lives in
    // the coroutine frame until the awaited work is done. Taking both parameters by value keeps
    // them valid across that wait too.
    QCoro::Task<RefinedTranscript> refine(QString rawText, DictationContext context) override
    {
        LocalTranscriptRefiner refiner([config = m_current()] { return config; });
        co_return co_await refiner.refine(std::move(rawText), std::move(context));
    }

private:
    std::function<TranscriptRefinementConfig()> m_current;
};

constexpr qint64 analyticsRetentionMonths = 12;
constexpr qint64 auditRetentionLimit = 2000;
// Bounds what refreshRecentAuditEvents() puts in the state, separately from the 2000 given to the
// default log: with 500 entries stored, at most the 20 returned by recent() are shown.
constexpr qint64 recentAuditLimit = 20;
const QString whisperPinnedCommit = QStringLiteral("9f70a352f9c9c4209f3e8f79f4f4f0f6b27f2b7d");

// Only joins folder and file name, without looking whether the file is there. Presence is judged
// separately, by resolveModelPath() in refreshSpeechEngines().
QString gemmaModelFilePath()
{
    return QDir(EnvironmentBootstrapService::gemmaCacheDirectory()).filePath(GemmaModelManager::modelFileName);
}

// The speech services each read the last saved settings at every call, so a
// change reaches the next transcription without rebuilding anything.
struct SpeechServices {
    std::unique_ptr<Transcribing> whisper;
    std::unique_ptr<Transcribing> gemma;
    // Built on the two objects above, so it must not be used after they are gone. Being declared
    // last, it is destroyed first within this struct.
    std::unique_ptr<Transcribing> adaptive;
};

// The returned callback loads the settings at each call and holds the store as a plain pointer, so
// it must not be called once the store is destroyed.
SpeechEngineSettingsProvider speechEngineSettingsOf(SettingsStore *settingsStore)
{
    return [settingsStore] {
        const AppSettings settings = settingsStore->load();
        return SpeechEngineSettings{settings.selectedSpeechEngine(), settings.transcriptionLanguage};
    };
}

// Makes a new, independent set at each call; the constructor calls it twice, once for general use
// and once for the dictation coordinator. Returning or moving the set moves only the owning
// pointers. The transcribers themselves stay where they are on the heap, so what the adaptive one
// was given remains valid.
SpeechServices makeSpeechTranscriber(SettingsStore *settingsStore)
{
    SpeechServices services;
    services.whisper = std::make_unique<WhisperCppTranscriber>([settingsStore] {
        const AppSettings settings = settingsStore->load();
        return WhisperCppConfig{settings.whisperCLIPath, whisperPinnedCommit, settings.transcriptionLanguage,
                                settings.decodingProfile};
    });
    services.gemma = std::make_unique<GemmaLiteRTTranscriber>([] { return GemmaLiteRTConfig{gemmaModelFilePath()}; });
    services.adaptive = std::make_unique<AdaptiveSpeechTranscriber>(speechEngineSettingsOf(settingsStore),
                                                                    *services.whisper, *services.gemma);
    return services;
}

} // namespace

// Runs in dependency order: stores and sync parts, the state, model managers and transcribers, the
// coordinators, and last the first refreshes and the queued start-up. Moving a step up can hand a
// null member to whatever borrows it.
AppController::AppController(AppControllerServices services, QObject *parent)
    : QObject(parent)
{
    // These have no default below, so the caller must supply them. Q_ASSERT tests this only in
    // builds with assertions on. The other services may be left empty: they get a default, or stay
    // null where the code that uses them checks.
    Q_ASSERT(services.settingsStore && services.desktopAccountSessionStore && services.cloudSyncSessionStore
             && services.onboardingStore && services.bootstrapService && services.audioCapture && services.textInserter
             && services.launchAtLoginService && services.workspace && services.userDefaults
             && services.profileSyncMergeService);

    // Made first because the default sync services and the browser sign-in borrow this manager,
    // some through a raw pointer that does not keep it alive.
    m_network = std::make_shared<QNetworkAccessManager>();
    // The default set is built even when some services were injected; each of its parts is then
    // taken or passed over singly below. The Google sign-in service has no injected counterpart
    // and comes from here in every case.
    DefaultSyncServices defaultSync = defaultSyncServices(m_network);

    m_userDefaults = std::move(services.userDefaults);
    m_settingsStore = std::move(services.settingsStore);
    m_desktopAccountSessionStore = std::move(services.desktopAccountSessionStore);
    m_cloudSyncSessionStore = std::move(services.cloudSyncSessionStore);
    m_onboardingStore = std::move(services.onboardingStore);
    m_clock = services.clock ? std::move(services.clock) : NowProvider(&currentDate);
    m_windowPresenterFactory = std::move(services.windowPresenterFactory);
    // Asks the raw store whether a record exists under the key, whatever it contains. The progress
    // object loaded further down is a plain value and is used for its fields alone.
    m_hadSavedOnboardingProgress = m_userDefaults->data(QString::fromLatin1(OnboardingStore::key)).has_value();

    m_hotkeyManager =
        services.hotkeyManager ? std::move(services.hotkeyManager) : std::make_unique<GlobalHotkeyManager>();
    m_launchAtLoginService = std::move(services.launchAtLoginService);
    m_permissionService =
        services.permissionService ? std::move(services.permissionService) : std::make_unique<PermissionService>();
    m_bootstrapService = std::move(services.bootstrapService);

    // A year of usage events takes about half a second to read: the default
    // stores load on a worker thread once the shortcuts are registered (see
    // below), and whatever needs their data before then waits for it.
    if (!services.analyticsService || !services.grammarAnalyticsService) {
        // One loader serves both kinds of analytics. It is made when either service is missing, so
        // with just one injected, isAnalyticsLoaded() still waits for the loader on behalf of
        // both.
        m_backgroundAnalytics = std::make_unique<BackgroundAnalytics>(m_userDefaults, analyticsRetentionMonths);
    }
    m_analyticsService =
        services.analyticsService ? std::move(services.analyticsService) : m_backgroundAnalytics->makeUsageFacade();
    m_grammarAnalyticsService = services.grammarAnalyticsService ? std::move(services.grammarAnalyticsService)
                                                                 : m_backgroundAnalytics->makeGrammarFacade();
    m_auditLogService = services.auditLogService
        ? std::move(services.auditLogService)
        : std::make_unique<LocalAuditLogService>(m_userDefaults, LocalAuditLogService::kStorageKey,
                                                 auditRetentionLimit);
    m_complianceValidationService = services.complianceValidationService
        ? std::move(services.complianceValidationService)
        : std::make_unique<ComplianceValidationService>();

    m_syncTransport = services.syncTransport ? std::move(services.syncTransport) : defaultSync.transport;
    m_syncQueue =
        services.syncQueue ? std::move(services.syncQueue) : std::make_shared<OfflineSyncQueueService>(m_userDefaults);
    // Settings that a sync write unit could not store (a read-only file) are
    // the current ones, also after a restart: every reader of the settings,
    // and the next change made from them, starts from them.
    m_settingsStore->readUnwrittenFrom(
        [queue = std::weak_ptr<SyncQueueManaging>(m_syncQueue)](const QString &key) -> std::optional<QByteArray> {
            // The store's callback holds the queue weakly and so does not keep it alive. Once the
            // queue is gone the answer is nullopt, as for a key with nothing held back.
            const auto held = queue.lock();
            return held ? held->unwrittenValue(key) : std::nullopt;
        });
    m_syncArtifactDiffer = std::make_shared<SyncArtifactDiffer>(m_syncQueue);
    // The default replays from the very queue and transport chosen above, so both must be settled
    // first. An injected replay service is used as it comes, with whatever queue it was built on.
    m_syncReplayService = services.syncReplayService
        ? std::move(services.syncReplayService)
        : std::make_shared<SyncReplayService>(m_syncQueue, m_syncTransport);
    // May end up null: defaultSyncServices() fills in a token provider only for the Firebase
    // choices.
    m_firebaseAuthTokenProvider =
        services.authTokenProvider ? std::move(services.authTokenProvider) : defaultSync.authTokenProvider;
    // Three outcomes: the injected service, one built from the deployment's configuration, or
    // none. In the last case the member stays null, so code that offers browser sign-in has to
    // check it.
    if (services.desktopBrowserAuthService) {
        m_desktopBrowserAuthService = std::move(services.desktopBrowserAuthService);
    } else if (const auto config = DesktopAuthRuntimeConfig::fromDeployment()) {
        m_desktopBrowserAuthService = std::make_unique<DesktopBrowserAuthService>(*config, m_network.get());
    }
    m_googleSignInService = defaultSync.googleSignInService;
    m_profileSyncMergeService = std::move(services.profileSyncMergeService);

    m_applicationTargetResolver = std::make_unique<insertion::ApplicationTargetResolver>(services.workspace);

    m_appUpdateService = services.appUpdateService
        ? std::move(services.appUpdateService)
        : std::make_unique<AppUpdateService>(AppUpdateConfiguration::fromDeployment());

    // Loaded after readUnwrittenFrom() was installed, so the state starts from settings the queue
    // still holds unwritten and not from an older file.
    m_appState = std::make_unique<AppState>(m_settingsStore->load());
    m_audioCapture = std::move(services.audioCapture);
    m_textInserter = std::move(services.textInserter);
    // The inserter keeps this observer, so it refers to the state through a QPointer: a report
    // that arrives after the state was destroyed is dropped.
    m_textInserter->setWaitObserver([state = QPointer<AppState>(m_appState.get())](std::optional<QString> application) {
        if (state) {
            state->setWaitingForApplication(application);
        }
    });
    // A ready-made presenter wins over the factory. The factory needs the state, which is why this
    // cannot happen before m_appState exists. With neither, the member stays null and its users
    // test for that.
    m_recordingOverlayPresenter = std::move(services.recordingOverlayPresenter);
    if (!m_recordingOverlayPresenter && services.recordingOverlayPresenterFactory) {
        m_recordingOverlayPresenter = services.recordingOverlayPresenterFactory(*m_appState);
    }

    {
        const OnboardingProgress progress = m_onboardingStore->load();
        // Starts from the state's own onboarding value and overwrites only what was saved, so the
        // other fields keep their values. The result is set once, at the end, so nobody sees it
        // half filled.
        OnboardingState onboarding = m_appState->onboarding();
        onboarding.isCompleted = progress.isCompleted;
        onboarding.hasCompletedTestRecording = progress.hasCompletedTestRecording;
        onboarding.hasCompletedGuidedPractice = progress.hasCompletedGuidedPractice;
        onboarding.skippedGuidedPractice = progress.skippedGuidedPractice;
        onboarding.profile = progress.profile;
        onboarding.selectedModelPreset = progress.selectedModelPreset;
        // A saved choice of the experimental model counts only while its setting is on. With
        // gemmaE2B saved and enableExperimentalGemmaTesting off, the state gets largeV3; the saved
        // record is not rewritten here.
        if (onboarding.selectedModelPreset == OnboardingModelPreset::gemmaE2B
            && !m_appState->settings().enableExperimentalGemmaTesting) {
            onboarding.selectedModelPreset = OnboardingModelPreset::largeV3;
        }
        onboarding.lastCompletedStep = progress.lastCompletedStep;
        m_appState->setOnboarding(onboarding);
    }

    // The configuration callbacks below capture this plain pointer, so they may run only while
    // m_settingsStore owns this same object.
    SettingsStore *settingsStore = m_settingsStore.get();
    const SpeechEngineSettingsProvider speechEngineSettings = speechEngineSettingsOf(settingsStore);

    // Address, checksum and artifact come from a single load, so they describe the same model even
    // if the settings are saved between two calls. The address is passed through the mirror step
    // on every call, like the Gemma and grammar ones.
    const auto speechModelConfig = [settingsStore] {
        const AppSettings settings = settingsStore->load();
        return ModelConfig{OnboardingCoordinator::mirroredModelAddress(settings.modelDownloadURL), settings.modelSHA256,
                           artifactID(settings.activeSpeechModelPreset())};
    };
    m_whisperModelManager = std::make_unique<DefaultModelManager>(speechModelConfig);
    // The Gemma model comes from the same mirror as the speech and grammar models.
    const auto gemmaModelAddress = [] {
        return OnboardingCoordinator::mirroredModelAddress(downloadURL(OnboardingModelPreset::gemmaE2B));
    };
    m_gemmaModelManager =
        std::make_unique<GemmaModelManager>(&EnvironmentBootstrapService::gemmaCacheDirectory, gemmaModelAddress);
    m_modelManager = std::make_unique<AdaptiveSpeechModelManager>(speechEngineSettings, *m_whisperModelManager,
                                                                  *m_gemmaModelManager);
    // A second set of managers for warming up, built from the same callbacks. Both sets therefore
    // resolve the same model while keeping their own objects apart.
    m_warmupWhisperModelManager = std::make_unique<DefaultModelManager>(speechModelConfig);
    m_warmupGemmaModelManager =
        std::make_unique<GemmaModelManager>(&EnvironmentBootstrapService::gemmaCacheDirectory, gemmaModelAddress);
    m_warmupModelManager = std::make_unique<AdaptiveSpeechModelManager>(
        speechEngineSettings, *m_warmupWhisperModelManager, *m_warmupGemmaModelManager);
    m_grammarModelManager = services.grammarModelManager
        ? std::move(services.grammarModelManager)
        : std::make_unique<DefaultModelManager>([settingsStore] {
              const AppSettings settings = settingsStore->load();
              return ModelConfig{OnboardingCoordinator::mirroredModelAddress(settings.grammarModelDownloadURL),
                                 settings.grammarModelSHA256, settings.grammarModelArtifactID};
          });

    if (services.grammarSuggestionService) {
        m_grammarSuggestionService = std::move(services.grammarSuggestionService);
    } else {
        // Taken after m_grammarModelManager is settled, injected or not. The callback keeps this
        // plain pointer, so the manager must live as long as the suggestion service can ask it.
        ModelManaging *grammarModelManager = m_grammarModelManager.get();
        m_grammarSuggestionService =
            std::make_unique<GrammarModelSuggestionService>([settingsStore, grammarModelManager] {
                const AppSettings settings = settingsStore->load();
                // Asked anew at each call, so a model that finishes downloading is used by the
                // next suggestion without rebuilding the service.
                const ModelStatus status = grammarModelManager->currentStatus();
                GrammarModelSuggestionConfig config;
                // Both conditions must hold: with suggestions switched on but no standalone
                // grammar model required by the settings, this is false and the service is told to
                // stay off.
                config.suggestionsEnabled =
                    settings.grammarSuggestionsEnabled && settings.requiresStandaloneGrammarModel();
                config.grammarModelStatus = GrammarModelStatus{status.isReady, status.modelPath, status.expectedSHA256,
                                                               settings.grammarModelArtifactID};
                const QStringList &languages = AppSettings::defaultGrammarSupportedLanguages();
                config.supportedLanguageCodes = QSet<QString>(languages.begin(), languages.end());
                return config;
            });
    }
    m_unknownWordDetector = services.unknownWordDetector
        ? std::move(services.unknownWordDetector)
        : std::make_unique<UnknownWordDetector>(std::make_shared<LazySpellChecker>());

    {
        SpeechServices speech = makeSpeechTranscriber(settingsStore);
        m_whisperTranscriber = std::move(speech.whisper);
        m_gemmaTranscriber = std::move(speech.gemma);
        m_transcriber = std::move(speech.adaptive);
    }

    if (services.transcriptRefiner) {
        m_refiner = std::move(services.transcriptRefiner);
    } else {
        // The controller's state outlives the refiner it owns, and every
        // dictation that asks it: the settings are always there to take.
        m_refiner = std::make_unique<HeldSettingsRefiner>(
            [appState = m_appState.get()] { return refinementConfigOf(appState->settings()); });
    }

    // The coordinator wants its event sink at construction, before the real handling is set up.
    // The sink goes through this shared object, whose handle function is filled in right after the
    // coordinator is made.
    m_coordinatorEventHandler = std::make_shared<CoordinatorEventHandler>();
    {
        // The coordinator gets its own three transcribers, apart from those behind m_transcriber,
        // so dictation shares no transcriber object with other users. Both sets read the same
        // settings store.
        SpeechServices speech = makeSpeechTranscriber(settingsStore);
        m_dictationWhisperTranscriber = std::move(speech.whisper);
        m_dictationGemmaTranscriber = std::move(speech.gemma);
        m_dictationTranscriber = std::move(speech.adaptive);
    }
    m_coordinator = std::make_unique<DictationCoordinator>(
        *m_audioCapture, *m_dictationTranscriber, *m_refiner, *m_textInserter, *m_modelManager,
        [settingsStore] { return settingsStore->load().shouldShowProcessingIndicator(); },
        [weak = QPointer<AppController>(this),
         sink = CoordinatorEventHandler::eventSink(m_coordinatorEventHandler)](const DictationCoordinatorEvent &event) {
            // Counted as it leaves the coordinator, on this thread: a press
            // taken before the event is handled still finds the words on
            // their way.
            if (weak && event.kind() == DictationCoordinatorEvent::Case::transcriptInserted) {
                // Goes down again when handleCoordinatorEvent() takes the event. A count of 1
                // therefore means that one transcript has left the coordinator and its insertion
                // has not been handled yet.
                ++weak->m_transcriptsHandedOver;
            }
            sink(event);
        },
        AppPaths::temporaryFolder());
    {
        QPointer<AppController> weakController(this);
        QPointer<AppState> weakState(m_appState.get());
        UsageAnalyticsManaging *analytics = m_analyticsService.get();
        // Events are passed on only while both controller and state exist. The analytics pointer
        // is borrowed from m_analyticsService, so that member must not be replaced after this.
        m_coordinatorEventHandler->handle = [weakController, weakState,
                                             analytics](const DictationCoordinatorEvent &event) {
            if (weakController && weakState) {
                weakController->handleCoordinatorEvent(event, *weakState, *analytics);
            }
        };
    }

    // Coordinators, in their order.
    setupHotbarManager(services.workspace);
    {
        QPointer<AppController> weak(this);
        m_organizationManager = std::make_unique<OrganizationManager>(
            *m_appState,
            [weak](OrganizationManager::SettingsChange change) {
                if (weak) {
                    weak->updateSettings(change);
                }
            },
            // The recording flow is built next, and is there for any refusal.
            [weak](const QString &message) {
                if (weak && weak->m_recordingFlowCoordinator) {
                    weak->m_recordingFlowCoordinator->reportRefusal(message);
                }
            },
            [weak](AuditEventAction action, const QString &entityType, const QString &entityID,
                   const QMap<QString, QString> &metadata) {
                if (weak) {
                    weak->recordAuditEvent(action, entityType, entityID, metadata);
                }
            });
    }
    setupRecordingFlowCoordinator();
    setupOnboardingCoordinator();
    {
        QPointer<AppController> weak(this);
        CloudSyncCoordinator::Hooks hooks;
        hooks.settings = [weak] { return weak ? weak->m_appState->settings() : AppSettings::defaultValue(); };
        // A remote merge is stored as it is: it queues nothing and is not
        // audited here (the coordinator records its own entry).
        hooks.heldSettings = [weak]() -> AppSettings * { return weak ? &weak->m_appState->heldSettings() : nullptr; };
        // Goes with heldSettings above, which hands out the live object instead of a copy: the
        // version lets its user notice that the settings changed in between.
        hooks.heldSettingsVersion = [weak]() -> quint64 { return weak ? weak->m_appState->settingsVersion() : 0; };
        hooks.saveMergedSettings = [weak](const AppSettings &merged, const QByteArray &encoded) {
            if (!weak) {
                return false;
            }
            // Compares addresses, not contents. If the coordinator merged straight into the object
            // from heldSettings, there is nothing to copy and only the announcement is left; a
            // merge result held elsewhere is copied into the state.
            if (&merged == &weak->m_appState->settings()) {
                weak->m_appState->announceSettingsChangedInPlace();
            } else {
                weak->m_appState->setSettings(merged);
            }
            // Comes after the state was updated, so listeners already have the merged settings
            // even when storing them fails. The result goes back to the coordinator, which also
            // gets false when the controller no longer exists.
            return weak->m_settingsStore->save(merged, encoded);
        };
        hooks.settingsKey = m_settingsStore->key();
        // The state passed in is ignored, because applyCloudSyncState() reads it through
        // m_cloudSyncCoordinator. The hook therefore relies on that member being assigned, which
        // is so only after the constructor below has returned.
        hooks.onStateChanged = [weak](const CloudSyncState &) {
            if (weak) {
                weak->applyCloudSyncState();
            }
        };
        hooks.onRemoteSettingsApplied = [weak] {
            if (weak) {
                weak->registerHotkeys();
            }
            // Tested again because the controller may go away during registerHotkeys(); one test
            // for both calls would not cover the second.
            if (weak) {
                weak->refreshEnvironmentSnapshot();
            }
        };
        hooks.recordAuditEvent = [weak](AuditEventAction action, const QString &entityType, const QString &entityID,
                                        const QMap<QString, QString> &metadata) {
            if (weak) {
                weak->recordAuditEvent(action, entityType, entityID, metadata);
            }
        };
        m_cloudSyncCoordinator = std::make_unique<CloudSyncCoordinator>(
            m_syncQueue, m_syncArtifactDiffer, m_syncReplayService, m_firebaseAuthTokenProvider,
            m_cloudSyncSessionStore, m_profileSyncMergeService, std::move(hooks));
    }
    // The factory receives the whole controller, so it is called only now that the coordinators it
    // can reach through it exist. Without a factory there is no presenter, which startup() allows
    // for.
    if (m_windowPresenterFactory) {
        m_windowPresenter = m_windowPresenterFactory(*this);
    }
    installOverlayActions();

    // Gives the state real values before anything is shown. The two analytics refreshes that
    // follow only register themselves when the background loader is not done, so they do not hold
    // up construction.
    refreshEnvironmentSnapshot();
    refreshUsageAnalytics();
    refreshGrammarAnalytics();
    m_appState->setSyncQueueDepth(m_syncQueue->count());
    // The audit log is read by the start-up step, after the shortcuts.

    // On a later turn, as a background task: a controller torn down first
    // simply drops the request.
    QMetaObject::invokeMethod(
        this, [this] { refreshAppUpdate(false); }, Qt::QueuedConnection);
    restoreDesktopAccountSessionIfNeeded();
    m_cloudSyncCoordinator->restoreCloudSyncSessionIfNeeded();

    // Captured before tracking starts, so the application that was in front at launch is known
    // without waiting for the first switch between applications.
    m_applicationTargetResolver->captureInitialExternalApplication();
    m_applicationTargetResolver->startTracking();

    startTrackingAppLifecycle();
    connect(&m_installFolderWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        // A copy or a download changes the folder several times in a row: one refresh for them all.
        if (m_installFolderRefreshQueued) {
            return;
        }
        m_installFolderRefreshQueued = true;
        QTimer::singleShot(0, this, [this] {
            // Lowered before the refresh, not after it: a change reported while the refresh runs
            // then queues another one and is not lost.
            m_installFolderRefreshQueued = false;
            refreshInstalledParts();
        });
    });
    // Made now, so a model or an engine placed there by hand lands in a watched folder.
    QDir().mkpath(AppPaths::applicationSupport() + QStringLiteral("/models"));
    QDir().mkpath(EnvironmentBootstrapService::installDirectory());
    QDir().mkpath(EnvironmentBootstrapService::gemmaCacheDirectory());
    refreshGrammarEngine();
    // A second pass on purpose. The refresh above already set watches before these folders were
    // made, and for a missing folder it settled on an existing parent; now the watches move onto
    // the folders themselves.
    watchInstallFolders();

    m_recordingFlowCoordinator->bind();

    m_transcriptionLanguageFeedbackDismissTimer.setSingleShot(true);
    m_transcriptionLanguageFeedbackDismissTimer.setInterval(transcriptionLanguageFeedbackMs);
    connect(&m_transcriptionLanguageFeedbackDismissTimer, &QTimer::timeout, this,
            &AppController::dismissTranscriptionLanguageFeedback);

    // With deferStartup set, nothing here calls startup(), so shortcuts, overlay and the sync
    // heartbeat wait until the owner calls it. The analytics load below is queued in either case.
    if (!services.deferStartup) {
        QMetaObject::invokeMethod(this, &AppController::startup, Qt::QueuedConnection);
    }
    // Queued after the start-up step, so the shortcuts never wait for a
    // year of analytics being decoded beside them.
    if (m_backgroundAnalytics) {
        QMetaObject::invokeMethod(
            this, [this] { m_backgroundAnalytics->start(); }, Qt::QueuedConnection);
    }
}

// The QPointers in the hooks clear only in QObject's own destructor, after this body and after the
// members. A hook fired during teardown still finds its controller, so the order of the resets
// matters here and the weak checks do not replace it.
AppController::~AppController()
{
    // The microphone goes first, while every other part is still whole: Qt
    // 6.4's QAudioSource turns the event loop as it is destroyed, and what
    // that resumes (a warm-up, a start waiting for the microphone) may call
    // on any of them; as a member it would go after most of them. Nothing
    // calls on it afterwards: no event loop turns again in this destructor.
    m_audioCapture.reset();
    // Coordinators go next: they refer to the services declared before them.
    m_cloudSyncCoordinator.reset();
    m_organizationManager.reset();
    m_coordinator.reset();
    removeUnfinishedWarmupAudio();
}

AppController::DefaultSyncServices AppController::defaultSyncServices(
    const std::shared_ptr<QNetworkAccessManager> &network)
{
    // Unset means "firebase", and case does not matter: "NoOp" picks the no-op transport and
    // "Firestore" the same branch as "firebase".
    const QString choice = DeploymentSettings::value(QStringLiteral("QUILLANE_SYNC_TRANSPORT"))
                               .value_or(QStringLiteral("firebase"))
                               .toLower();
    DefaultSyncServices services;
    // Returns with only the transport set. Token provider and Google sign-in stay null, and the
    // constructor passes those nulls on.
    if (choice == QLatin1String("noop")) {
        services.transport = std::make_shared<NoopSyncTransport>();
        return services;
    }
    if (choice == QLatin1String("firebase") || choice == QLatin1String("firestore")) {
        const FirebaseRuntimeConfig config = FirebaseRuntimeConfig::fromDeployment();
        // One provider is shared by the transport and the returned set, so both work with the same
        // sign-in. It gets the network manager as a raw pointer, while the transport is given
        // shared ownership.
        auto provider = std::make_shared<FirebaseAuthTokenProvider>(
            FirebaseAuthSettings{config.apiKey, config.authEmail, config.authPassword}, network.get());
        services.authTokenProvider = provider;
        services.googleSignInService = GoogleOAuthSignInService::create(config.googleOAuthClientID, network.get());
        services.transport = std::make_shared<FirestoreSyncTransport>(config, provider, network);
        return services;
    }
    // Reached by any other value, a misspelled one included: "fierbase" syncs to local files and
    // reports nothing.
    services.transport = std::make_shared<LocalFileSyncTransport>();
    return services;
}

// Copies the coordinator's whole sync state into AppState, field by field and in this direction
// only. A new field in CloudSyncState has to be added here before the interface can show it.
void AppController::applyCloudSyncState()
{
    const CloudSyncState &sync = m_cloudSyncCoordinator->state();
    m_appState->setCloudSyncUserID(sync.cloudSyncUserID);
    m_appState->setCloudSyncEmail(sync.cloudSyncEmail);
    m_appState->setCloudSyncEnabled(sync.cloudSyncEnabled);
    m_appState->setHasCompletedInitialCloudRestore(sync.hasCompletedInitialCloudRestore);
    m_appState->setCloudSyncStatus(sync.cloudSyncStatus);
    m_appState->setLastSyncError(sync.lastSyncError);
    m_appState->setSyncQueueDepth(sync.syncQueueDepth);
    m_appState->setLastSyncAttemptAt(sync.lastSyncAttemptAt);
    m_appState->setLastSuccessfulCloudSyncAt(sync.lastSuccessfulCloudSyncAt);
    m_appState->setLastSyncAcknowledgedCount(sync.lastSyncAcknowledgedCount);
    m_appState->setLastSyncPulledCount(sync.lastSyncPulledCount);
    m_appState->setCloudSyncSessionWarning(sync.sessionStorageWarning);
    // A sync pass stores first what a change could not (see updateSettings()).
    if (m_appState->lastError() == settingsNotStoredMessage() && m_syncQueue->unwrittenSurvivesRestart()) {
        m_appState->setLastError(std::nullopt);
    }
}

// Without a background loader both analytics services were injected, and these count as loaded
// from the start.
bool AppController::isAnalyticsLoaded() const
{
    return !m_backgroundAnalytics || m_backgroundAnalytics->isLoaded();
}

// --- Start-up and lifecycle -----------------------------------------------------

void AppController::startup()
{
    // From here on the order matters: the shortcuts are registered before the audit log is read,
    // so reading it cannot delay them. The overlay is shown earlier still, and the warm-up of the
    // speech engine comes last.
    QuillaneObservability::appLaunched();
    synchronizeLaunchAtLoginPreference();
    if (m_recordingOverlayPresenter) {
        m_recordingOverlayPresenter->show();
    }
    registerHotkeys();
    refreshEnvironmentSnapshot();
    refreshUsageAnalytics();
    refreshGrammarAnalytics();
    m_appState->setSyncQueueDepth(m_syncQueue->count());
    refreshRecentAuditEvents();
    // Both are needed: sync switched on but signed out starts neither the heartbeat nor a first
    // pass. The pass is queued, so the rest of start-up does not wait for it.
    if (m_appState->cloudSyncEnabled() && m_appState->isCloudSyncSignedIn()) {
        m_cloudSyncCoordinator->startSyncHeartbeat();
        QPointer<CloudSyncCoordinator> coordinator(m_cloudSyncCoordinator.get());
        QMetaObject::invokeMethod(
            this,
            [coordinator]() {
                if (coordinator) {
                    // The task starts with the call and runs on after this handle is dropped;
                    // nothing waits for its result. The QPointer is needed because the queued call
                    // is tied to the controller and not to the coordinator.
                    QCoro::Task<void> firstPass = coordinator->flushSyncQueue(false);
                    Q_UNUSED(firstPass);
                }
            },
            Qt::QueuedConnection);
    }
    m_onboardingCoordinator->syncOnboardingState(true);
    refreshAppUpdate(true);
    if (m_windowPresenter) {
        m_windowPresenter->presentOnboardingWindowIfNeeded(false);
    }
    scheduleSelectedSpeechEngineWarmup();
}

// The saved preference decides and the system is brought in line with it. Equal values return
// early, so an ordinary start changes nothing in the system.
void AppController::synchronizeLaunchAtLoginPreference()
{
    const bool wanted = m_appState->settings().launchAtLogin;
    if (wanted == m_launchAtLoginService->isEnabled()) {
        return;
    }
    // A failure is reported and start-up goes on. The preference is left as it was, so the next
    // start finds the difference and tries again.
    try {
        m_launchAtLoginService->setEnabled(wanted);
        m_appState->clearErrorIfNeeded();
    } catch (const std::exception &error) {
        m_recordingFlowCoordinator->reportRefusal(QStringLiteral("Could not sync Launch at Login. ")
                                                  + QString::fromUtf8(error.what()));
    }
}

void AppController::startTrackingAppLifecycle()
{
    // The signal exists only on QGuiApplication. Under a plain QCoreApplication, or with none,
    // there is nothing to follow and the method does nothing.
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application) {
        return;
    }
    // Drops the connection of an earlier call, so calling this twice does not refresh twice per
    // activation. On the first call the handle is empty and this has no effect.
    disconnect(m_appDidBecomeActiveObserver);
    m_appDidBecomeActiveObserver =
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) {
                return;
            }
            QPointer<AppController> weak(this);
            // Queued so that the refresh, which looks at files and permissions, runs on a later
            // turn and not inside Qt's signal.
            QMetaObject::invokeMethod(
                this,
                [weak] {
                    if (weak) {
                        weak->refreshEnvironmentSnapshot();
                        weak->refreshAppUpdate(false);
                    }
                },
                Qt::QueuedConnection);
        });
}

void AppController::registerHotkeys()
{
    m_recordingFlowCoordinator->registerHotkeys();
}

// --- Dictation events -------------------------------------------------------------

void AppController::handleCoordinatorEvent(const DictationCoordinatorEvent &event, AppState &appState,
                                           UsageAnalyticsManaging &analyticsService)
{
    // A press (or Cancel) taken while the words were refined, whose run then
    // handed over nothing (no words, a failure, a cancel): what it was for
    // follows now, with nothing to end.
    if (event.kind() != DictationCoordinatorEvent::Case::transcriptInserted && m_transcriptsHandedOver == 0
        && m_coordinator->mode() != DictationCoordinator::Mode::processing) {
        // The exchange empties the slot first, so the request runs at most once. The outer
        // optional says that an interruption came, while the function inside may be empty, meaning
        // that nothing is to follow. The timer lets this event finish before it runs.
        if (auto then = std::exchange(m_interruptAfterHandOver, std::nullopt); then && *then) {
            QTimer::singleShot(0, this, std::move(*then));
        }
    }
    switch (event.kind()) {
    case DictationCoordinatorEvent::Case::stateChanged: {
        const DictationState &state = event.state();
        // Read and lowered on every state change, so the flag covers only the first one after an
        // insertion. After transcriptInserted, the next idle is swallowed and a second idle gets
        // through; if recording comes first, the flag is dropped and recording is shown.
        const bool followsHandOver = std::exchange(m_handOverIdlePending, false);
        // Leaves the whole method, so for a swallowed idle the onboarding is not told, the error
        // is not cleared and the kept-recording flag at the end is not refreshed.
        if (state.kind() == DictationState::Case::idle
            && (m_isAwaitingPostTranscriptionResolution || followsHandOver)) {
            return;
        }
        appState.setState(state);
        m_onboardingCoordinator->handleDictationStateChanged(state);
        if (state.kind() == DictationState::Case::idle) {
            appState.clearErrorIfNeeded();
        }
        break;
    }
    case DictationCoordinatorEvent::Case::transcriptInserted:
        // Undoes the count made as the event left the coordinator, 1 back to 0 for a single
        // dictation. The test keeps the count from going below zero.
        if (m_transcriptsHandedOver > 0) {
            --m_transcriptsHandedOver;
        }
        handleInsertedTranscript(event.payload(), &analyticsService);
        // Raised after the transcript was handled, for the coordinator's idle that follows: the
        // insertion's own result stays on show and is not replaced by it.
        m_handOverIdlePending = true;
        // A press (or Cancel) came while this event was on its way.
        if (auto then = std::exchange(m_interruptAfterHandOver, std::nullopt)) {
            // Runs after handleInsertedTranscript(), so there is an insertion to interrupt by
            // then. An empty function is passed on as well, unlike above: the interruption itself
            // still has to happen.
            interruptTranscriptInsertion(std::move(*then));
        }
        break;
    case DictationCoordinatorEvent::Case::error:
        QuillaneObservability::log(TelemetryLevel::error, QStringLiteral("dictation_error"), event.message());
        showDictationFailure(event.message());
        m_onboardingCoordinator->handleDictationError(event.message());
        break;
    }
    // Asked after each event that gets this far, because any of them can have made the coordinator
    // keep a recording or let one go.
    appState.setHasKeptRecording(m_coordinator->hasKeptRecording());
}

void AppController::discardKeptRecording()
{
    if (!m_coordinator->hasKeptRecording()) {
        return;
    }
    m_coordinator->discardKeptRecording();
    m_appState->setHasKeptRecording(false);
    QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("kept_recording_discarded"), std::nullopt);
    // Worked out before clearDictationFailure() touches the values compared. The first test is
    // needed as well: two empty optionals are equal, and no error at all must not count as this
    // failure being shown.
    const bool saidSo = m_dictationFailure && m_appState->lastError() == m_dictationFailure;
    clearDictationFailure();
    // Goes back to idle only if the error on show was this dictation's. An error from another
    // source stays, although the recording is gone.
    if (saidSo && m_appState->state().kind() == DictationState::Case::error) {
        m_appState->setState(DictationState::idle());
    }
}

// --- Snapshot and analytics -------------------------------------------------------

void AppController::retryRefusedShortcuts()
{
    m_recordingFlowCoordinator->retryRefusedHotkeys();
}

// The full refresh, used at start-up, on activation and after remote settings were applied. It
// differs from refreshInstalledParts() in that it also reads the permissions, so a change to one
// usually belongs in the other.
void AppController::refreshEnvironmentSnapshot()
{
    watchInstallFolders();
    m_appState->setPermissions(m_permissionService->currentPermissions());
    m_appState->setIsModelReady(m_modelManager->currentStatus().isReady);
    clearBackgroundDownloadErrorNowResolved();
    m_appState->setIsGrammarModelReady(m_grammarModelManager->currentStatus().isReady);
    refreshSpeechEngines();
    refreshGrammarEngine();
    if (m_onboardingCoordinator) {
        m_onboardingCoordinator->syncOnboardingState(false);
        m_onboardingCoordinator->clearPreparationErrorNowResolved();
    }
}

// Run from the folder watcher. Permissions are left out, since a change in an install folder says
// nothing about them.
void AppController::refreshInstalledParts()
{
    // Watched before looking: a file that lands in a folder just created is
    // then either seen now or reported by the new watch.
    watchInstallFolders();
    m_appState->setIsModelReady(m_modelManager->currentStatus().isReady);
    clearBackgroundDownloadErrorNowResolved();
    m_appState->setIsGrammarModelReady(m_grammarModelManager->currentStatus().isReady);
    refreshSpeechEngines();
    refreshGrammarEngine();
    // Comes after the readiness flags are set, so the onboarding is brought up to date against the
    // new values and not those from before the change.
    if (m_onboardingCoordinator) {
        m_onboardingCoordinator->syncOnboardingState(false);
        m_onboardingCoordinator->clearPreparationErrorNowResolved();
    }
}

void AppController::refreshSpeechEngines()
{
    // Flag and path are set from the same lookup, so they agree: no engine found gives false with
    // an empty path, and a found one gives true with its path. The Gemma model below follows the
    // same rule.
    const auto whisper = WhisperCppTranscriber::resolveExecutablePath(m_appState->settings().whisperCLIPath);
    m_appState->setIsWhisperCLIReady(whisper.has_value());
    m_appState->setResolvedWhisperCLIPath(whisper.value_or(QString()));
    m_appState->setWhisperCLISearchFolders(WhisperCppTranscriber::searchFolders());
    const auto gemma = GemmaLiteRTTranscriber::resolveModelPath(EnvironmentBootstrapService::gemmaCacheDirectory());
    m_appState->setIsGemmaRuntimeReady(gemma.has_value());
    m_appState->setResolvedGemmaModelPath(gemma.value_or(QString()));
}

void AppController::refreshGrammarEngine()
{
    m_appState->setGrammarEngineMissingReason(GrammarModelSuggestionService::findGrammarEngine().missingReason);
}

// Collects every folder an engine or model can come from, reduces each to a folder that exists,
// and changes the watcher only by the difference. Repeated calls are therefore cheap in watches,
// and each refresh can start with one.
void AppController::watchInstallFolders()
{
    QStringList candidates{AppPaths::applicationSupport() + QStringLiteral("/models"),
                           EnvironmentBootstrapService::gemmaCacheDirectory(),
                           EnvironmentBootstrapService::installDirectory()};
    if (const auto bundled = EnvironmentBootstrapService::bundledGrammarRuntimeDirectory()) {
        candidates << *bundled;
    }
    candidates << EnvironmentBootstrapService::engineFolders();
    // The engine may also come from any absolute folder of PATH, or from the
    // folder of the path the user set for whisper-cli.
    for (const QString &folder : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Relative entries are skipped, as they would depend on the working directory. A PATH of
        // "/usr/bin:tools::/opt/bin" adds /usr/bin and /opt/bin.
        if (QDir::isAbsolutePath(folder)) {
            candidates << folder;
        }
    }
    const QString configuredEngine = m_appState->settings().whisperCLIPath.trimmed();
    // A bare command name has no folder of its own and is found through PATH, so only an absolute
    // path counts: "/opt/whisper/whisper-cli" adds /opt/whisper.
    if (QDir::isAbsolutePath(configuredEngine)) {
        candidates << QFileInfo(configuredEngine).path();
    }
    // A folder that does not exist yet is watched from its nearest existing
    // parent (~/.local/bin is missing on a fresh Debian account): creating it
    // changes that parent, and the refresh that follows moves the watch onto
    // the folder itself, so the parent's other changes stop counting.
    QStringList wanted;
    for (const QString &candidate : std::as_const(candidates)) {
        // Brings different spellings of a folder to one form, "/opt/bin/" and "/opt/bin" for
        // example, because the lists below are compared as plain strings.
        QString folder = QDir::cleanPath(candidate);
        while (!QFileInfo(folder).isDir()) {
            const QString parent = QFileInfo(folder).path();
            // The root is its own parent, so the climb would never end without this. Otherwise it
            // goes up one step at a time: with /home/u/.local missing, /home/u/.local/bin leads to
            // /home/u/.local and then to /home/u.
            if (parent == folder) {
                break;
            }
            folder = parent;
        }
        // Tested again because the climb can also end at the break, without a folder. Duplicates
        // are common, since several missing folders can share one existing parent.
        if (QFileInfo(folder).isDir() && !wanted.contains(folder)) {
            wanted << folder;
        }
    }
    // Compared with the watcher's own list and not a remembered one: Qt stops watching a folder
    // that was deleted, so one that was made again is missing here and gets added back.
    const QStringList watched = m_installFolderWatcher.directories();
    QStringList gone;
    for (const QString &folder : watched) {
        if (!wanted.contains(folder)) {
            gone << folder;
        }
    }
    // Only folders no longer wanted are removed, so a kept folder has no moment without a watch.
    // The emptiness tests avoid calling Qt with an empty list, which it warns about.
    if (!gone.isEmpty()) {
        m_installFolderWatcher.removePaths(gone);
    }
    QStringList added;
    for (const QString &folder : std::as_const(wanted)) {
        if (!watched.contains(folder)) {
            added << folder;
        }
    }
    if (!added.isEmpty()) {
        m_installFolderWatcher.addPaths(added);
    }
}

// Before the data is loaded this only leaves one callback with the loader and returns; the figures
// then arrive later, through a second run of this method.
void AppController::refreshUsageAnalytics()
{
    if (!isAnalyticsLoaded()) {
        // However many refreshes are asked for while loading, one callback is registered: three
        // early calls lead to a single refresh.
        if (!m_usageRefreshPending) {
            m_usageRefreshPending = true;
            QPointer<AppController> weak(this);
            m_backgroundAnalytics->whenLoaded(this, [weak] {
                if (weak && weak->m_usageRefreshPending) {
                    // Lowered before the call, so that the refresh can register itself again if
                    // the data should still not be loaded.
                    weak->m_usageRefreshPending = false;
                    weak->refreshUsageAnalytics();
                }
            });
        }
        return;
    }
    // Retention comes first, so that the snapshot and the trend below are taken after it was
    // applied.
    m_analyticsService->refreshRetention();
    m_appState->setUsageSnapshot(m_analyticsService->dashboardSnapshot(currentDate()));
    m_appState->setUsageTrendBuckets(m_analyticsService->trend(m_appState->usageTrendPeriod(), currentDate()));
}

// Works like refreshUsageAnalytics() but with its own pending flag, so that one being registered
// does not hold back the other. The trend uses the same period from the state, which keeps both
// charts on one time span.
void AppController::refreshGrammarAnalytics()
{
    if (!isAnalyticsLoaded()) {
        if (!m_grammarRefreshPending) {
            m_grammarRefreshPending = true;
            QPointer<AppController> weak(this);
            // Registered after the usage refresh, so it runs after it.
            m_backgroundAnalytics->whenLoaded(this, [weak] {
                if (weak && weak->m_grammarRefreshPending) {
                    weak->m_grammarRefreshPending = false;
                    weak->refreshGrammarAnalytics();
                }
            });
        }
        return;
    }
    m_grammarAnalyticsService->refreshRetention();
    m_appState->setGrammarSnapshot(m_grammarAnalyticsService->dashboardSnapshot(currentDate()));
    m_appState->setGrammarTrendBuckets(m_grammarAnalyticsService->trend(m_appState->usageTrendPeriod(), currentDate()));
}

// Stores the period first, so later refreshes keep to it. Unlike them it does not put itself off
// while analytics are loading; it asks the services at once.
void AppController::setUsageTrendPeriod(UsageTrendPeriod period)
{
    m_appState->setUsageTrendPeriod(period);
    m_appState->setUsageTrendBuckets(m_analyticsService->trend(period, currentDate()));
    m_appState->setGrammarTrendBuckets(m_grammarAnalyticsService->trend(period, currentDate()));
}

// --- Language cycling -------------------------------------------------------------

void AppController::cycleTranscriptionLanguage()
{
    if (m_appState->state().kind() == DictationState::Case::recording) {
        // The recording goes on, and so does its state: the next press of the
        // main shortcut must still stop it.
        m_recordingFlowCoordinator->reportRefusal(
            QStringLiteral("Stop recording before switching transcription languages."));
        return;
    }
    const AppSettings &settings = m_appState->settings();
    // Copies made before updateSettings(), because the reference above shows the live settings and
    // would change with them. The step below needs at least one language in this list.
    const QStringList languages = AppSettings::normalizedConfiguredTranscriptionLanguages(
        settings.configuredTranscriptionLanguages, settings.transcriptionLanguage);
    const QString current = AppSettings::normalizedTranscriptionLanguage(settings.transcriptionLanguage);
    const qsizetype position = languages.indexOf(current);
    // Wraps round at the end: with "en" and "de" configured, "en" gives (0 + 1) % 2 = 1, "de", and
    // "de" gives 0, "en" again. A current language not in the list, such as "auto", has position
    // -1 and leads to the first entry.
    const qsizetype next = position < 0 ? 0 : (position + 1) % languages.size();
    const QString announced = languages.at(next);
    // A single language is left alone only while it is already the active one:
    // from "auto" the press makes it active, so that the notice names the
    // language the next dictation really uses.
    if (announced != current) {
        updateSettings([languages, announced](AppSettings &change) {
            change.configuredTranscriptionLanguages = languages;
            change.transcriptionLanguage = announced;
        });
        m_appState->clearErrorIfNeeded();
    }
    // Shown even when nothing changed, so a press with a single language configured still gets an
    // answer.
    presentTranscriptionLanguageFeedback(announced);
}

// Shows the overlay whether or not the status pill is switched on;
// dismissTranscriptionLanguageFeedback() puts that right when the timer fires.
void AppController::presentTranscriptionLanguageFeedback(const QString &languageCode)
{
    m_appState->presentTranscriptionLanguageFeedback(languageCode);
    if (m_recordingOverlayPresenter) {
        m_recordingOverlayPresenter->setVisible(true);
    }
    // Restarting the timer cancels the pending dismissal.
    m_transcriptionLanguageFeedbackDismissTimer.start();
}

void AppController::dismissTranscriptionLanguageFeedback()
{
    m_appState->setTranscriptionLanguageSwitchFeedback(std::nullopt);
    // The setting is read when the notice ends, not when it began. With the pill switched on the
    // overlay stays; otherwise it was up only for the notice and is hidden again.
    if (!m_appState->settings().showsDesktopStatusPill && m_recordingOverlayPresenter) {
        m_recordingOverlayPresenter->setVisible(false);
    }
}

// --- Audit ------------------------------------------------------------------------

void AppController::recordAuditEvent(AuditEventAction action, const QString &entityType, const QString &entityID,
                                     const QMap<QString, QString> &metadata)
{
    // Each entry gets a fresh identifier and the same fixed actor, "local-user". The visible list
    // is read back from the log straight after, so it follows whatever the log really kept.
    m_auditLogService->record(AuditEvent(makeUuid(), action, QStringLiteral("local-user"), std::nullopt, entityType,
                                         entityID, metadata, currentDate()));
    refreshRecentAuditEvents();
}

void AppController::refreshRecentAuditEvents()
{
    m_appState->setRecentAuditEvents(m_auditLogService->recent(recentAuditLimit));
}

} // namespace quillane
