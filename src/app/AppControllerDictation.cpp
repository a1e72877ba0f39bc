// The recording front (hotbar and recording flow coordinators, their wiring)
// and the road a finished transcript takes: receipt, typing into the target,
// and finalisation in the state, telemetry and usage statistics.

#include "app/AppController.h"

#include "app/HotbarManager.h"
#include "app/RecordingFlowCoordinator.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/WordCount.h"
#include "corvelin/AppAnalytics.h"
#include "platform/desktop/DesktopEntries.h"
#include "services/insertion/ApplicationTargetResolver.h"
#include "services/insertion/TargetMatching.h"
#include "services/observability/QuillaneObservability.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <qcorotask.h>
#include <qcorotimer.h>

namespace quillane {

namespace {

QString failureDescription(const std::exception &error)
{
    if (const auto *quillaneError = dynamic_cast<const QuillaneError *>(&error)) {
        return quillaneError->description();
    }
    return QString::fromUtf8(error.what());
}

bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

// --- Coordinators ---------------------------------------------------------------

void AppController::setupHotbarManager(std::shared_ptr<desktop::Workspace> workspace)
{
    QPointer<AppController> weak(this);
    auto installedEntries = std::make_shared<desktop::DesktopEntries>();
    m_hotbarManager = std::make_unique<HotbarManager>(
        *m_appState,
        [weak](const HotbarManager::SettingsChange &change) {
            if (weak) {
                weak->updateSettings(change);
            }
        },
        // The recording flow is built after the hotbar, and is there for any refusal.
        [weak](const QString &message) {
            if (weak && weak->m_recordingFlowCoordinator) {
                weak->m_recordingFlowCoordinator->reportRefusal(message);
            }
        },
        [weak]() -> std::optional<TargetApplication> {
            if (!weak) {
                return std::nullopt;
            }
            return weak->m_applicationTargetResolver->preferredInsertionTarget();
        },
        []() -> QWindow * {
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                if (window->title() == QStringLiteral("Dashboard")) {
                    return window;
                }
            }
            return nullptr;
        },
        [weak](const desktop::RunningApplication &application) {
            return weak && application.processIdentifier == QCoreApplication::applicationPid();
        },
        [weak](const desktop::RunningApplication &application) -> std::optional<TargetApplication> {
            if (!weak) {
                return std::nullopt;
            }
            return insertion::ApplicationTargetResolver::targetApplication(application);
        },
        std::move(workspace), [installedEntries](const QString &id) { return installedEntries->byID(id); });
    // The executable installs the application chooser (the dashboard's
    // dialog over installedApplications()); app/ shows no window itself.
}

void AppController::setupRecordingFlowCoordinator()
{
    QPointer<AppController> weak(this);
    RecordingFlowCallbacks callbacks;
    callbacks.refreshEnvironmentSnapshot = [weak] {
        if (weak) {
            weak->refreshEnvironmentSnapshot();
        }
    };
    callbacks.updateSettings = [weak](const std::function<void(AppSettings &)> &change) {
        if (weak) {
            weak->updateSettings(change);
        }
    };
    callbacks.cycleTranscriptionLanguage = [weak] {
        if (weak) {
            weak->cycleTranscriptionLanguage();
        }
    };
    callbacks.requestMicrophoneAccess = [weak] {
        if (weak && weak->m_onboardingCoordinator) {
            weak->m_onboardingCoordinator->requestMicrophoneAccess();
        }
    };
    callbacks.requestAccessibilityPrompt = [weak] {
        if (weak && weak->m_onboardingCoordinator) {
            weak->m_onboardingCoordinator->requestAccessibilityPrompt();
        }
    };
    callbacks.interruptInsertion = [weak](std::function<void()> then) {
        return weak && weak->interruptTranscriptInsertion(std::move(then));
    };
    callbacks.settleWaitingGrammarCard = [weak](std::function<void()> then) {
        return weak && weak->settleWaitingGrammarCard(std::move(then));
    };
    // No window may show the message yet: the log says why a shortcut is missing.
    callbacks.hotkeysRefused = [](const QString &message) {
        QuillaneObservability::log(TelemetryLevel::error, QStringLiteral("hotkey_registration_failed"), message);
    };
    m_recordingFlowCoordinator = std::make_unique<RecordingFlowCoordinator>(
        *m_appState, *m_coordinator, *m_hotkeyManager, *m_hotbarManager, m_recordingOverlayPresenter.get(),
        *m_applicationTargetResolver, *m_audioCapture, RecordingFlowConstants{}, std::move(callbacks));
}

void AppController::installOverlayActions()
{
    if (!m_recordingOverlayPresenter) {
        return;
    }
    QPointer<AppController> weak(this);
    auto bound = [weak](void (AppController::*operation)()) {
        return [weak, operation] {
            if (weak) {
                (weak->*operation)();
            }
        };
    };
    m_recordingOverlayPresenter->setGrammarActions(bound(&AppController::applyGrammarSuggestion),
                                                   bound(&AppController::skipGrammarSuggestion), [weak](bool enabled) {
                                                       if (weak) {
                                                           weak->setAutoApplyGrammarSuggestionsEnabled(enabled);
                                                       }
                                                   });
    m_recordingOverlayPresenter->setUnknownWordActions(
        bound(&AppController::addUnknownWordMapping), bound(&AppController::skipUnknownWordPrompt),
        bound(&AppController::neverAskUnknownWordPrompt), [weak](const QString &text) {
            if (weak) {
                weak->setUnknownWordReplacementText(text);
            }
        });
}

// --- Transcript road --------------------------------------------------------------

void AppController::handleInsertedTranscript(const TranscriptInsertionPayload &received,
                                             UsageAnalyticsManaging *analyticsService)
{
    TranscriptInsertionPayload payload = received;
    if (!payload.target) {
        payload.target = m_applicationTargetResolver->preferredInsertionTarget();
    }

    // A card still open from the previous dictation is settled first, as
    // skipped (its own text is typed), so its buttons can never apply an old
    // rewrite against this dictation's payload.
    if (m_appState->grammarSuggestion().isVisible && m_pendingTranscriptPayload) {
        skipGrammarSuggestion();
    }

    const quint64 generation = ++m_transcriptGeneration;
    m_pendingUnknownWordPayload.reset();
    m_appState->setUnknownWordPrompt(UnknownWordPromptState::inactive());

    m_pendingTranscriptPayload = payload;
    m_isAwaitingPostTranscriptionResolution = true;

    m_appState->setState(DictationState::processing(m_appState->settings().shouldShowProcessingIndicator()));

    if (m_appState->settings().grammarSuggestionsEnabled) {
        QCoro::Task<void> detached =
            maybePresentGrammarSuggestion(payload, resolvedGrammarLanguage(payload), analyticsService, generation);
        Q_UNUSED(detached);
        return;
    }
    startTranscriptInsertion(payload, payload.text, analyticsService, generation);
}

void AppController::insertResolvedTranscript(const TranscriptInsertionPayload &payload, const QString &textToInsert,
                                             UsageAnalyticsManaging *analyticsService)
{
    startTranscriptInsertion(payload, textToInsert, analyticsService, m_transcriptGeneration);
}

void AppController::startTranscriptInsertion(const TranscriptInsertionPayload &payload, const QString &textToInsert,
                                             UsageAnalyticsManaging *analyticsService, quint64 generation)
{
    QCoro::Task<void> detached = runTranscriptInsertion(payload, textToInsert, analyticsService, generation);
    Q_UNUSED(detached);
}

QCoro::Task<void> AppController::runTranscriptInsertion(TranscriptInsertionPayload payload, QString textToInsert,
                                                        UsageAnalyticsManaging *analyticsService, quint64 generation)
{
    // Started from the caller's call, but its work begins on a later turn of
    // the event loop, as a task of its own.
    QPointer<AppController> weak(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!weak) {
        co_return;
    }
    // A press (or Cancel) came first: the words were kept, and nothing is typed.
    if (generation == m_cutOffGeneration) {
        co_return;
    }
    if (m_recordingOverlayPresenter) {
        m_recordingOverlayPresenter->prepareForTextInsertion();
    }
    const std::optional<TargetApplication> target =
        payload.target ? payload.target : m_applicationTargetResolver->preferredInsertionTarget();

    std::optional<InsertedTranscriptSession> session;
    QString failure;
    bool heldBack = false;
    bool unconfirmed = false;
    bool cancelled = false;
    bool noWords = false;
    ++m_insertionsRunning;
    const quint64 interruptionsBefore = m_insertionInterruptions;
    try {
        session = co_await m_textInserter->insert(textToInsert, target);
    } catch (const OperationCancelled &) {
        cancelled = true;
    } catch (const std::exception &error) {
        failure = failureDescription(error);
        const auto *quillaneError = dynamic_cast<const QuillaneError *>(&error);
        noWords = quillaneError && quillaneError->kind() == QuillaneError::Kind::emptyTranscription;
        heldBack = QuillaneError::isHeldBack(error);
        unconfirmed = QuillaneError::isUnconfirmed(error);
    }
    if (!weak) {
        co_return;
    }
    endInterruptibleInsertion();
    if (cancelled) {
        clearPendingGrammarResolution();
        reportInterruptedInsertion(textToInsert, payload.transcriptionConfidence, target);
        co_return;
    }
    if (!session) {
        clearPendingGrammarResolution();
        // Whatever stopped them, words there were stay the user's to take
        // from the panel.
        if (!noWords) {
            keepHeldBackTranscript(textToInsert, payload.transcriptionConfidence);
        }
        if (unconfirmed && m_insertionInterruptions != interruptionsBefore) {
            m_appState->keepUntypedTranscript(textToInsert.trimmed());
        }
        // Words that may well have arrived are no failed insertion: the
        // message says what is known, and a user who pastes again on a
        // "could not insert" would have them twice.
        const QString message = unconfirmed ? failure : QStringLiteral("Could not insert transcript. ") + failure;
        // The insertion logged what it held back or could not confirm; any
        // other end is logged here.
        if (!heldBack && !unconfirmed) {
            QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("dictation_insertion_failed"), message,
                                       dictationTelemetryMetadata(payload));
        }
        showDictationFailure(message);
        // A practice ends here too: left running, the next ordinary
        // dictation's outcome would be taken for the practice's.
        m_onboardingCoordinator->handleDictationError(message);
        co_return;
    }

    TranscriptInsertionPayload finalized(textToInsert, wordCount(textToInsert), payload.audioDurationSeconds, target,
                                         payload.slotIndex, payload.rawText, payload.appliedRefinementCommands,
                                         payload.transcriptionConfidence, session, payload.detectedLanguage);
    finalizeTranscriptInsertion(finalized, analyticsService);
    clearPendingGrammarResolution();
}

Metadata AppController::dictationTelemetryMetadata(const TranscriptInsertionPayload &payload)
{
    Metadata metadata;
    metadata.insert(QStringLiteral("word_count"), TelemetryValue(payload.wordCount));
    metadata.insert(QStringLiteral("audio_duration_seconds"), TelemetryValue(payload.audioDurationSeconds));
    metadata.insert(QStringLiteral("had_refinement_commands"),
                    TelemetryValue(!payload.appliedRefinementCommands.empty()));
    metadata.insert(QStringLiteral("was_rewritten"),
                    TelemetryValue(!payload.rawText || *payload.rawText != payload.text));
    if (payload.slotIndex) {
        metadata.insert(QStringLiteral("slot_index"), TelemetryValue(*payload.slotIndex));
    }
    if (payload.target) {
        if (hasText(payload.target->bundleIdentifier)) {
            metadata.insert(QStringLiteral("target_bundle_identifier"),
                            TelemetryValue(*payload.target->bundleIdentifier));
        }
        if (hasText(payload.target->localizedName)) {
            metadata.insert(QStringLiteral("target_app_name"), TelemetryValue(*payload.target->localizedName));
        }
    }
    if (hasText(payload.detectedLanguage)) {
        metadata.insert(QStringLiteral("detected_language"), TelemetryValue(*payload.detectedLanguage));
    }
    if (!payload.appliedRefinementCommands.empty()) {
        TelemetryValue::Array commands;
        for (const RefinementCommand command : payload.appliedRefinementCommands) {
            commands.emplace_back(toRaw(command));
        }
        metadata.insert(QStringLiteral("refinement_commands"), TelemetryValue(commands));
    }
    return metadata;
}

void AppController::showRoadState(const DictationState &state)
{
    // Words that end once the next dictation records (or is worked out):
    // the state shown stays that dictation's own.
    switch (m_coordinator->mode()) {
    case DictationCoordinator::Mode::recording:
        m_appState->setState(DictationState::recording());
        return;
    case DictationCoordinator::Mode::processing:
        m_appState->setState(DictationState::processing(m_appState->settings().shouldShowProcessingIndicator()));
        return;
    case DictationCoordinator::Mode::idle:
        break;
    }
    // Its microphone is opening: its recording state follows.
    if (m_coordinator->isBusyBetweenModes()) {
        return;
    }
    m_appState->setState(state);
}

void AppController::showDictationFailure(const QString &message)
{
    m_dictationFailure = message;
    m_appState->setLastError(message);
    showRoadState(DictationState::error(message));
}

void AppController::keepHeldBackTranscript(const QString &text, double confidence)
{
    m_appState->setLastTranscript(text);
    m_appState->setLastTranscriptionConfidence(confidence);
}

void AppController::clearDictationFailure()
{
    // Only the failure's own message goes: one said since (a refused
    // shortcut, a setting that could not be stored) is not answered by
    // words arriving.
    if (m_dictationFailure && m_appState->lastError() == m_dictationFailure) {
        m_appState->setLastError(std::nullopt);
    }
    m_dictationFailure.reset();
}

void AppController::finalizeTranscriptInsertion(const TranscriptInsertionPayload &payload,
                                                UsageAnalyticsManaging *analyticsService, bool ownsTheCards)
{
    m_appState->applyInsertedTranscript(payload, ownsTheCards);
    clearDictationFailure();

    UsageAnalyticsManaging &store = analyticsService ? *analyticsService : *m_analyticsService;
    const Date now = currentDate();
    const std::optional<UsageEvent> previous = store.mostRecentEvent();

    Metadata metadata = dictationTelemetryMetadata(payload);
    if (previous) {
        const double gap = now - previous->timestamp;
        metadata.insert(QStringLiteral("hours_since_previous_usage"), TelemetryValue(gap / 3600.0));
        metadata.insert(QStringLiteral("days_since_previous_usage"), TelemetryValue(gap / 86400.0));
        if (gap >= 86400.0) {
            QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("usage_gap_detected"), std::nullopt,
                                       metadata);
            corvelin::AppAnalytics::shared().track(QStringLiteral("usage_gap_detected"),
                                                   corvelin::AnalyticsEventKind::action, metadata);
        }
    }
    QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("dictation_inserted"), std::nullopt, metadata);
    corvelin::AppAnalytics::shared().track(QStringLiteral("dictation_inserted"), corvelin::AnalyticsEventKind::action,
                                           metadata);

    const std::optional<TargetApplication> &target = payload.target;
    store.record(
        UsageEvent(makeUuid(), now, payload.slotIndex ? std::optional<qint64>(*payload.slotIndex) : std::nullopt,
                   target ? target->bundleIdentifier : std::nullopt, target ? target->localizedName : std::nullopt,
                   payload.wordCount, payload.audioDurationSeconds / 60.0));

    const Date refreshedAt = currentDate();
    m_appState->setUsageSnapshot(store.dashboardSnapshot(refreshedAt));
    m_appState->setUsageTrendBuckets(store.trend(m_appState->usageTrendPeriod(), refreshedAt));

    showRoadState(DictationState::idle());

    m_onboardingCoordinator->handleTranscriptInserted();
    if (ownsTheCards) {
        maybePresentUnknownWordPrompt(payload);
    }
}

void AppController::endInterruptibleInsertion()
{
    --m_insertionsRunning;
    // The press that interrupted it, or settled its grammar card, follows
    // once the last insertion running has its outcome in the state, so it
    // sees those dictations ended and nothing is typed while it records.
    if (m_insertionsRunning > 0) {
        return;
    }
    if (auto then = std::exchange(m_afterRunningInsertion, std::nullopt)) {
        QTimer::singleShot(0, this, std::move(*then));
    }
}

void AppController::reportInterruptedInsertion(const QString &text, double confidence,
                                               const std::optional<TargetApplication> &target)
{
    keepHeldBackTranscript(text, confidence);
    // The next dictation replaces the Last Transcript, and its paste the
    // clipboard: these words stay reachable on their own until copied.
    m_appState->keepUntypedTranscript(text.trimmed());
    const QString name = target ? insertion::displayName(*target) : QStringLiteral("the target application");
    const QString message = QStringLiteral("Nothing was typed into %1. The transcript is on the clipboard.").arg(name);
    m_dictationFailure = message;
    m_appState->setLastError(message);
    m_onboardingCoordinator->handleDictationError(message);
}

bool AppController::interruptTranscriptInsertion(std::function<void()> then)
{
    if (m_insertionsRunning > 0) {
        if (then) {
            m_afterRunningInsertion = std::move(then);
        }
        ++m_insertionInterruptions;
        m_textInserter->cancel();
        return true;
    }
    // Handed over, its typing not begun: the grammar model is being asked,
    // its card waits, or its task has yet to start. It ends here, as typing
    // would have, and what follows need not wait for the model.
    if (m_isAwaitingPostTranscriptionResolution && m_pendingTranscriptPayload) {
        const TranscriptInsertionPayload payload = *m_pendingTranscriptPayload;
        m_cutOffGeneration = m_transcriptGeneration;
        m_grammarSuggestionDismissTimer.stop();
        clearPendingGrammarResolution();
        cutOffUntypedTranscript(payload);
        if (then) {
            QTimer::singleShot(0, this, std::move(then));
        }
        return true;
    }
    // Being refined, or handed over with its event still queued: it is
    // ended once handled, a moment from now.
    if (m_transcriptsHandedOver > 0 || m_coordinator->isRefining()) {
        m_interruptAfterHandOver = std::move(then);
        return true;
    }
    return false;
}

void AppController::cutOffUntypedTranscript(const TranscriptInsertionPayload &payload)
{
    const QString text = payload.text.trimmed();
    const std::optional<TargetApplication> target =
        payload.target ? payload.target : m_applicationTargetResolver->preferredInsertionTarget();
    const bool kept = putOnClipboard(text);
    QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("text_insertion_cancelled"),
                               kept ? QStringLiteral("nothing typed; transcript left on the clipboard")
                                    : QStringLiteral("nothing typed; transcript could not be put on the clipboard"));
    reportInterruptedInsertion(text, payload.transcriptionConfidence, target);
}

bool AppController::putOnClipboard(const QString &text)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return false;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    return clipboard->text(QClipboard::Clipboard) == text;
}

bool AppController::copyUntypedTranscript(qsizetype index)
{
    const QStringList kept = m_appState->untypedTranscripts();
    if (index < 0 || index >= kept.size() || !putOnClipboard(kept.at(index))) {
        return false;
    }
    m_appState->takeUntypedTranscript(index);
    return true;
}

void AppController::clearPendingGrammarResolution()
{
    m_pendingTranscriptPayload.reset();
    m_isAwaitingPostTranscriptionResolution = false;
    GrammarSuggestionState grammar = m_appState->grammarSuggestion();
    if (grammar.isVisible && grammar.isApplying) {
        grammar.isApplying = false;
        m_appState->setGrammarSuggestion(grammar);
    }
    m_appState->setGrammarSuggestion(GrammarSuggestionState::inactive());
    showRoadState(DictationState::idle());
}

} // namespace quillane
