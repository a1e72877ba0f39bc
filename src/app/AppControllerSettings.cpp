// The settings path and the small setters built on it.

#include "app/AppController.h"

#include "core/sync/SyncArtifactDiffer.h"
#include "services/storage/SettingsStore.h"
#include "services/sync/CloudSyncCoordinator.h"

namespace quillane {

namespace {

QStringList normalizedIgnoredWords(const QStringList &words)
{
    QStringList result;
    for (const QString &word : words) {
        const QString normalized = word.trimmed().toLower();
        if (!normalized.isEmpty() && !result.contains(normalized)) {
            result.append(normalized);
        }
    }
    return result;
}

void normalizeForUpdate(AppSettings &settings)
{
    settings.shortcut = settings.shortcut.normalized();
    settings.languageCycleShortcut = settings.languageCycleShortcut.normalized();
    settings.transcriptionLanguage = AppSettings::normalizedTranscriptionLanguage(settings.transcriptionLanguage);
    settings.configuredTranscriptionLanguages = AppSettings::normalizedConfiguredTranscriptionLanguages(
        settings.configuredTranscriptionLanguages, settings.transcriptionLanguage);
    settings.hotbarAssignments = AppSettings::normalizedHotbarAssignments(settings.hotbarAssignments);
    if (settings.unknownWordPromptLimitPerTranscript < 1) {
        settings.unknownWordPromptLimitPerTranscript = 1;
    }
    settings.ignoredUnknownWords = normalizedIgnoredWords(settings.ignoredUnknownWords);
    settings.normalizeUnsupportedSpeechModelSelection();
    if (settings.includesBundledGrammarCorrection()) {
        settings.grammarSuggestionsEnabled = false;
        settings.autoApplyGrammarSuggestions = false;
    }
}

} // namespace

void AppController::updateSettings(const SettingsChange &change)
{
    const AppSettings previous = m_appState->settings();
    AppSettings next = previous;
    change(next);
    normalizeForUpdate(next);

    // Queued while signed in to cloud sync, whether or not sync is switched
    // on. The settings, the queued changes and their stamps are stored as
    // one unit: a crash between them must not leave a change here that never
    // goes out, or one that goes out without being kept here.
    m_syncQueue->beginUnit();
    next = m_syncArtifactDiffer->enqueueArtifactsIfNeeded(previous, next, m_appState->isCloudSyncSignedIn(),
                                                          m_appState->cloudSyncUserID());
    m_appState->setSettings(next);
    QByteArray settingsBytes;
    try {
        settingsBytes = json::compact(next.toJson());
    } catch (const JsonError &) {
        settingsBytes.clear();
    }
    m_syncQueue->commitUnit(settingsBytes.isEmpty() ? QString() : m_settingsStore->key(), settingsBytes,
                            [this, &next] { m_settingsStore->save(next); });
    if (settingsBytes.isEmpty()) {
        m_settingsStore->save(next);
    }
    m_appState->setSyncQueueDepth(m_syncQueue->count());

    recordAuditEvent(AuditEventAction::updated, QStringLiteral("AppSettings"), QStringLiteral("local"),
                     {{QStringLiteral("source"), QStringLiteral("local")},
                      {QStringLiteral("changed"), QString::number(next.changedFieldCount(previous))}});

    registerHotkeys();
    refreshEnvironmentSnapshot();
    if (shouldRefreshSelectedSpeechEngineWarmup(previous, next)) {
        scheduleSelectedSpeechEngineWarmup();
    }

    QPointer<AppController> weak(this);
    QMetaObject::invokeMethod(
        this,
        [weak] {
            if (weak && weak->m_cloudSyncCoordinator) {
                weak->m_cloudSyncCoordinator->flushSyncQueueManually();
            }
        },
        Qt::QueuedConnection);
}

void AppController::setGrammarSuggestionsEnabled(bool enabled)
{
    if (!m_appState->settings().requiresStandaloneGrammarModel()) {
        updateSettings([](AppSettings &settings) { settings.grammarSuggestionsEnabled = false; });
        return;
    }
    updateSettings([enabled](AppSettings &settings) { settings.grammarSuggestionsEnabled = enabled; });
    if (enabled && !m_appState->isGrammarModelReady()) {
        m_onboardingCoordinator->prepareGrammarModel(false);
    }
}

void AppController::enableGrammarSuggestionsFromOnboarding()
{
    updateSettings(
        [](AppSettings &settings) { settings.grammarSuggestionsEnabled = settings.requiresStandaloneGrammarModel(); });
}

void AppController::setAutoApplyGrammarSuggestionsEnabled(bool enabled)
{
    updateSettings([enabled](AppSettings &settings) { settings.autoApplyGrammarSuggestions = enabled; });
}

void AppController::setLaunchAtLoginEnabled(bool enabled)
{
    try {
        // The user's own choice: it may switch on again an entry that was
        // switched off in the desktop's start-up settings.
        m_launchAtLoginService->setEnabledByUser(enabled);
    } catch (const std::exception &error) {
        const QString message = QStringLiteral("Could not update Launch at Login. ") + QString::fromUtf8(error.what());
        m_appState->setLastError(message);
        m_appState->setState(DictationState::error(message));
        return;
    }
    m_appState->clearErrorIfNeeded();
    updateSettings([enabled](AppSettings &settings) { settings.launchAtLogin = enabled; });
}

} // namespace quillane
