// The settings path and the small setters built on it.

#include "app/AppController.h"

#include "core/sync/SyncWriteUnit.h"
#include "services/observability/SystemLog.h"
#include "services/storage/SettingsStore.h"
#include "services/sync/CloudSyncCoordinator.h"

namespace quillane {

namespace {

// Keeps the first appearance of each word and its order. Since words are compared after trimming
// and lowering, " Foo", "foo", "" and "Bar" give "foo" and "bar".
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

// Applied to every change that goes through updateSettings, so the setters need not check these
// rules themselves.
void normalizeForUpdate(AppSettings &settings)
{
    settings.shortcut = settings.shortcut.normalized();
    settings.languageCycleShortcut = settings.languageCycleShortcut.normalized();
    settings.transcriptionLanguage = AppSettings::normalizedTranscriptionLanguage(settings.transcriptionLanguage);
    // Must follow the line above, because the list is worked out with the language that has just
    // been normalized.
    settings.configuredTranscriptionLanguages = AppSettings::normalizedConfiguredTranscriptionLanguages(
        settings.configuredTranscriptionLanguages, settings.transcriptionLanguage);
    settings.hotbarAssignments = AppSettings::normalizedHotbarAssignments(settings.hotbarAssignments);
    // The limit is at least 1, so 0 or -3 becomes 1. Switching the prompts off is a setting of its
    // own.
    if (settings.unknownWordPromptLimitPerTranscript < 1) {
        settings.unknownWordPromptLimitPerTranscript = 1;
    }
    settings.ignoredUnknownWords = normalizedIgnoredWords(settings.ignoredUnknownWords);
    settings.normalizeUnsupportedSpeechModelSelection();
    // Overrules a change that switched either option on in the same update, so the two flags stay
    // off while correction comes bundled.
    if (settings.includesBundledGrammarCorrection()) {
        settings.grammarSuggestionsEnabled = false;
        settings.autoApplyGrammarSuggestions = false;
    }
}

} // namespace

// Kept in one place because updateSettings also compares the last error with this exact text, to
// know whether the message is its own to clear.
QString AppController::settingsNotStoredMessage()
{
    return QStringLiteral("Your settings could not be saved (is the disk full?). Your changes last until Quillane "
                          "quits unless they can be saved before.");
}

// The change is made on a copy, normalized, stored, and only then acted upon. The previous
// settings are kept because the sync queue, the audit count and the warm-up decisions all compare
// the two.
void AppController::updateSettings(const SettingsChange &change)
{
    const AppSettings previous = m_appState->settings();
    AppSettings next = previous;
    change(next);
    normalizeForUpdate(next);

    // Queued while signed in to cloud sync, whether or not sync is switched
    // on, and stored with what it queued as one unit.
    const StoredSettingsChange stored = storeLocalSettingsChange(
        *m_syncQueue, *m_syncArtifactDiffer, previous, next, m_appState->isCloudSyncSignedIn(),
        m_appState->cloudSyncUserID(), m_settingsStore->key(), [this](const AppSettings &settings) {
            // The running app takes the new settings before the save is tried, so a full disk does
            // not undo the user's change for this session.
            m_appState->setSettings(settings);
            return m_settingsStore->save(settings);
        });
    // The steps below work with the settings that came back from storing, not with the copy
    // prepared above.
    next = stored.settings;
    // Three ends are told apart. What would be lost at a quit is logged and shown to the user,
    // what is kept for the next start is only logged, and a successful write needs no message.
    if (!m_syncQueue->unwrittenSurvivesRestart()) {
        // Kept nowhere but in memory: said to the user, as it is lost at a quit.
        SystemLog::write(SystemLog::Type::error,
                         QStringLiteral("The settings or the changes queued for cloud sync could not be stored, nor "
                                        "kept aside for the next start (the disk may be full). Quillane goes on with "
                                        "them and writes them with the next change or sync that can be stored; if it "
                                        "quits before, they are lost."));
        m_appState->setLastError(settingsNotStoredMessage());
    } else {
        if (!stored.written) {
            SystemLog::write(SystemLog::Type::error,
                             QStringLiteral("The settings or the changes queued for cloud sync could not be stored. "
                                            "Quillane keeps what it could not write and writes it again with the "
                                            "next change and when it starts again."));
        }
        // Only this method's own message is withdrawn; an error from elsewhere stays on show.
        if (m_appState->lastError() == settingsNotStoredMessage()) {
            m_appState->setLastError(std::nullopt);
        }
    }
    m_appState->setSyncQueueDepth(m_syncQueue->count());

    recordAuditEvent(AuditEventAction::updated, QStringLiteral("AppSettings"), QStringLiteral("local"),
                     {{QStringLiteral("source"), QStringLiteral("local")},
                      {QStringLiteral("changed"), QString::number(next.changedFieldCount(previous))}});

    registerHotkeys();
    refreshEnvironmentSnapshot();
    // The model no longer selected is stopped before a warm-up for the new choice is scheduled.
    stopWarmupOfUnselectedModel(previous, next);
    if (shouldRefreshSelectedSpeechEngineWarmup(previous, next)) {
        scheduleSelectedSpeechEngineWarmup();
    }

    QPointer<AppController> weak(this);
    // Queued, so the flush runs from the event loop after this call has returned, and not inside
    // the setter that caused it. The coordinator is looked up only then, as it may be absent.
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
    // When no separate grammar model is needed, the option is stored as off whatever was asked,
    // and no model is prepared.
    if (!m_appState->settings().requiresStandaloneGrammarModel()) {
        updateSettings([](AppSettings &settings) { settings.grammarSuggestionsEnabled = false; });
        return;
    }
    updateSettings([enabled](AppSettings &settings) { settings.grammarSuggestionsEnabled = enabled; });
    // The choice is stored first, and preparation starts only when switching on without a ready
    // model.
    if (enabled && !m_appState->isGrammarModelReady()) {
        m_onboardingCoordinator->prepareGrammarModel(false);
    }
}

void AppController::enableGrammarSuggestionsFromOnboarding()
{
    // Decides from the settings being changed and not from the value of a caller. Unlike the
    // setter above, it does not start preparing the model.
    updateSettings(
        [](AppSettings &settings) { settings.grammarSuggestionsEnabled = settings.requiresStandaloneGrammarModel(); });
}

void AppController::setAutoApplyGrammarSuggestionsEnabled(bool enabled)
{
    // A request to switch on does not last while correction is bundled, because normalizing the
    // update turns it off again.
    updateSettings([enabled](AppSettings &settings) { settings.autoApplyGrammarSuggestions = enabled; });
}

void AppController::setLaunchAtLoginEnabled(bool enabled)
{
    try {
        // The user's own choice: it may switch on again an entry that was
        // switched off in the desktop's start-up settings.
        m_launchAtLoginService->setEnabledByUser(enabled);
    } catch (const std::exception &error) {
        // The setting is left as it was when the service refuses, so it does not claim a start-up
        // entry that could not be changed.
        m_recordingFlowCoordinator->reportRefusal(QStringLiteral("Could not update Launch at Login. ")
                                                  + QString::fromUtf8(error.what()));
        return;
    }
    // Cleared before the update, because the update may report a storage failure of its own that
    // must stay visible.
    m_appState->clearErrorIfNeeded();
    updateSettings([enabled](AppSettings &settings) { settings.launchAtLogin = enabled; });
}

} // namespace quillane
