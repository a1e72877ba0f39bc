// After a transcript: the grammar suggestion (ask the local grammar model,
// type a trivial or auto-applied rewrite at once, else show the card with its
// 18-second expiry that waits while the pointer rests on it), the commit of
// the chosen text, and the unknown-word prompt with its three answers.

#include "app/AppController.h"

#include "core/OperationCancelled.h"
#include "core/WordCount.h"
#include "corvelin/AppAnalytics.h"
#include "services/insertion/ApplicationTargetResolver.h"
#include "services/observability/QuillaneObservability.h"

#include <QRegularExpression>

#include <qcorotask.h>
#include <qcorotimer.h>

namespace quillane {

namespace {

// An app error brings its own description; any other exception gives its what() text, read as
// UTF-8.
QString failureDescription(const std::exception &error)
{
    if (const auto *quillaneError = dynamic_cast<const QuillaneError *>(&error)) {
        return quillaneError->description();
    }
    return QString::fromUtf8(error.what());
}

// True only for a string that is present and not empty, so callers may dereference the optional
// straight after it.
bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

QString trimmedLower(const QString &text)
{
    return text.trimmed().toLower();
}

} // namespace

// --- Grammar suggestion ---------------------------------------------------------

QString AppController::resolvedGrammarLanguage(const TranscriptInsertionPayload &payload) const
{
    // An explicit setting wins over the language detected in the transcript, and "en" is the last
    // resort. A setting of " FR " gives "fr", while an empty one or "Auto" falls through to the
    // detection.
    const QString configured = trimmedLower(m_appState->settings().transcriptionLanguage);
    if (!configured.isEmpty() && configured != QStringLiteral("auto")) {
        return configured;
    }
    if (payload.detectedLanguage) {
        const QString detected = trimmedLower(*payload.detectedLanguage);
        // A detected value of nothing but blanks counts as no detection and falls through to "en".
        if (!detected.isEmpty()) {
            return detected;
        }
    }
    return QStringLiteral("en");
}

// Reduces a text to a form fit only for testing equality. With both flags set, "The cat sat, on a
// mat." loses its case and final stop, then the comma and then the articles, and ends as "cat sat
// on mat".
QString AppController::normalizeForGrammarComparison(const QString &text, bool ignoringPunctuation,
                                                     bool ignoringArticles)
{
    // Unicode rules throughout: a no-break space is whitespace (French puts
    // one before "?"), and "ñ" is part of a word, so the "a" of "niña" is no article.
    constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), unicode);
    static const QRegularExpression sentenceEnd(QStringLiteral("[.!?]+$"), unicode);
    static const QRegularExpression punctuation(QStringLiteral("[,\\.;:!?'\"()\\[\\]{}]"), unicode);
    static const QRegularExpression articles(QStringLiteral("\\b(a|an|the)\\b"), unicode);
    // Composed first: a decomposed "ñ" (n and a combining tilde) would leave
    // the "a" after it looking like an article of its own.
    QString result = text.normalized(QString::NormalizationForm_C);
    result.replace(whitespace, QStringLiteral(" "));
    // Trimming comes before the sentence end is removed, because that pattern is anchored to the
    // end: the stop in "Yes. " would otherwise be missed.
    result = result.trimmed().toLower();
    // Goes whatever the flags say, so "Ready" and "ready?!" are equal even in the strictest
    // comparison. Marks inside the text stay: "v1.2." becomes "v1.2".
    result.replace(sentenceEnd, QString());
    if (ignoringPunctuation) {
        // A blank takes the place of each mark, so that "well,then" becomes two words and not
        // "wellthen".
        result.replace(punctuation, QStringLiteral(" "));
    }
    if (ignoringArticles) {
        result.replace(articles, QStringLiteral(" "));
    }
    // The replacements above can leave runs of blanks inside the text and blanks at its ends,
    // which would make equal texts differ.
    result.replace(whitespace, QStringLiteral(" "));
    return result.trimmed().normalized(QString::NormalizationForm_C);
}

// Decides what becomes of a transcript once the model has answered: typed as it is, typed as
// rewritten, or offered on the card. The payload and the language code are taken by value because
// the coroutine may still need them after its caller's own variables are gone.
QCoro::Task<void> AppController::maybePresentGrammarSuggestion(TranscriptInsertionPayload payload, QString languageCode,
                                                               UsageAnalyticsManaging *analyticsService,
                                                               quint64 generation)
{
    // The controller may be destroyed while the model is working. This pointer turns null then,
    // and it is tested after the wait before any member is touched.
    QPointer<AppController> weak(this);
    const std::optional<GrammarSuggestion> suggestion =
        co_await m_grammarSuggestionService->suggestion(payload.text, languageCode);
    if (!weak) {
        co_return;
    }
    // Ended by a press or Cancel while the model was asked: its words were
    // kept, and neither they nor a rewrite are typed.
    if (generation == m_cutOffGeneration) {
        co_return;
    }
    // Without a suggestion the transcript takes the ordinary insertion path, unchanged and under
    // the generation it came with.
    if (!suggestion) {
        startTranscriptInsertion(payload, payload.text, analyticsService, generation);
        co_return;
    }
    const bool trivial = [&] {
        for (const auto &[punctuation, articles] : {std::pair{false, false}, {true, false}, {true, true}}) {
            if (normalizeForGrammarComparison(suggestion->originalText, punctuation, articles)
                == normalizeForGrammarComparison(suggestion->suggestedText, punctuation, articles)) {
                return true;
            }
        }
        return false;
    }();
    if (trivial) {
        // A trivial rewrite is typed without asking, even when the auto-apply setting is off. It
        // is the suggested text that is typed, so its corrected case, punctuation and articles are
        // kept.
        co_await commitGrammarSuggestionSelection(
            suggestion->suggestedText, payload, *suggestion, GrammarSuggestionAction::applied,
            RecentActivityKind::grammarSuggestion, QStringLiteral("Auto-applied grammar suggestion"),
            QStringLiteral("auto_applied_trivial"), QStringLiteral("Could not auto-apply grammar suggestion."));
        co_return;
    }

    // The lifetime is in milliseconds and dates count in seconds: 18000 ms adds 18.0 s. The
    // divisor is a double, so a part of a second would not be cut off.
    const Date expiresAt = currentDate() + grammarSuggestionLifetimeMs() / 1000.0;
    if (m_appState->settings().autoApplyGrammarSuggestions) {
        m_pendingTranscriptPayload = payload;
        m_isAwaitingPostTranscriptionResolution = true;
        // The coroutine runs at once up to its first real wait and goes on by itself after the
        // task object is dropped. This method therefore returns without waiting for the words to
        // be typed.
        QCoro::Task<void> detached = commitGrammarSuggestionSelection(
            suggestion->suggestedText, payload, *suggestion, GrammarSuggestionAction::applied,
            RecentActivityKind::grammarSuggestion, QStringLiteral("Auto-applied grammar suggestion"),
            QStringLiteral("auto_applied"), QStringLiteral("Could not auto-apply grammar suggestion."));
        Q_UNUSED(detached);
        co_return;
    }

    GrammarSuggestionState card;
    card.isVisible = true;
    card.originalText = suggestion->originalText;
    card.suggestedText = suggestion->suggestedText;
    card.languageCode = suggestion->languageCode;
    card.expiresAt = expiresAt;
    m_appState->setGrammarSuggestion(card);

    // Nothing is typed while the card is up: the session is the one the
    // words will have.
    recordGrammarAnalytics(GrammarSuggestionAction::shown, *suggestion,
                           InsertedTranscriptSession(payload.target, payload.text));
    // The audit entry is filed under the target's bundle identifier, or under a fresh UUID when
    // there is none, so its entity is never empty.
    const QString entity = payload.target && hasText(payload.target->bundleIdentifier)
        ? *payload.target->bundleIdentifier
        : makeUuid().toString(QUuid::WithoutBraces);
    recordAuditEvent(AuditEventAction::updated, QStringLiteral("GrammarSuggestion"), entity,
                     {{QStringLiteral("action"), QStringLiteral("shown")}});
    scheduleGrammarSuggestionAutoDismiss();
}

// Starts the full wait from the beginning, whether the timer was idle or already running, so it
// serves both a new card and one kept open by the pointer.
void AppController::scheduleGrammarSuggestionAutoDismiss()
{
    m_grammarSuggestionDismissTimer.stop();
    // This runs again for each card and each extension. Without the unique connection the slot
    // would be connected once more each time, and one timeout would call it repeatedly.
    connect(&m_grammarSuggestionDismissTimer, &QTimer::timeout, this, &AppController::handleGrammarSuggestionExpiry,
            Qt::UniqueConnection);
    m_grammarSuggestionDismissTimer.setSingleShot(true);
    m_grammarSuggestionDismissTimer.setInterval(grammarSuggestionLifetimeMs());
    m_grammarSuggestionDismissTimer.start();
}

void AppController::handleGrammarSuggestionExpiry()
{
    const GrammarSuggestionState &card = m_appState->grammarSuggestion();
    // The card may already have been answered when the timeout is handled; one that is closed or
    // being applied is left alone.
    if (!card.isVisible || card.isApplying) {
        return;
    }
    // Kept while the pointer rests on it: another full wait.
    if (card.isHovering) {
        scheduleGrammarSuggestionAutoDismiss();
        return;
    }
    // Running out of time counts as a skip: the original words are typed, not dropped.
    skipGrammarSuggestion();
}

// Rebuilds the suggestion from what the card shows. It has to be called before a commit begins,
// since the commit replaces the card with an inactive one.
GrammarSuggestion AppController::grammarSuggestionOnCard() const
{
    const GrammarSuggestionState &card = m_appState->grammarSuggestion();
    return GrammarSuggestion{card.originalText, card.suggestedText, card.languageCode};
}

void AppController::applyGrammarSuggestion()
{
    // A copy, because the flag is changed on it and then published through the setter.
    GrammarSuggestionState card = m_appState->grammarSuggestion();
    if (!card.isVisible || card.isApplying || !m_pendingTranscriptPayload) {
        return;
    }
    m_grammarSuggestionDismissTimer.stop();
    // Raised before the commit starts, so that a second press or an expiry finds the card already
    // taken and returns.
    card.isApplying = true;
    m_appState->setGrammarSuggestion(card);
    // The payload and the card's texts are copied into the coroutine's own parameters before its
    // body runs. That matters because its first step clears both the pending payload and the card
    // they come from.
    QCoro::Task<void> detached = commitGrammarSuggestionSelection(
        card.suggestedText, *m_pendingTranscriptPayload, grammarSuggestionOnCard(), GrammarSuggestionAction::applied,
        RecentActivityKind::grammarSuggestion, QStringLiteral("Applied grammar suggestion"), QStringLiteral("applied"),
        QStringLiteral("Could not apply grammar suggestion."));
    Q_UNUSED(detached);
}

// Declines the rewrite but still types the transcript, using the card's original text. The expiry
// and a dictation waiting to start come through here too, so all of them are recorded as skipped.
void AppController::skipGrammarSuggestion()
{
    const GrammarSuggestionState &card = m_appState->grammarSuggestion();
    if (!card.isVisible || !m_pendingTranscriptPayload) {
        return;
    }
    m_grammarSuggestionDismissTimer.stop();
    // The card is only a reference into the app state here. Its text outlives the closing of the
    // card because the coroutine takes its strings by value.
    QCoro::Task<void> detached = commitGrammarSuggestionSelection(
        card.originalText, *m_pendingTranscriptPayload, grammarSuggestionOnCard(), GrammarSuggestionAction::skipped,
        RecentActivityKind::grammarSuggestionSkipped, QStringLiteral("Skipped grammar suggestion"),
        QStringLiteral("skipped"), QStringLiteral("Could not insert transcript after skipping grammar suggestion."));
    Q_UNUSED(detached);
}

// Returns true when a waiting card was skipped and its words are on their way. False means that
// nothing was waiting, and the callback is then neither kept nor run, so the caller must go on by
// itself.
bool AppController::settleWaitingGrammarCard(std::function<void()> then)
{
    const GrammarSuggestionState &card = m_appState->grammarSuggestion();
    if (!card.isVisible || card.isApplying || !m_pendingTranscriptPayload) {
        return false;
    }
    // The next dictation waits for these words: typed while it records, they
    // would bring their application forward under the user's new sentence,
    // and could still be under way when its own words come.
    if (then) {
        // Stored before the skip, because the skip starts the insertion at once and could reach
        // its end before returning. An empty callback leaves an earlier stored one in place.
        m_afterRunningInsertion = std::move(then);
    }
    skipGrammarSuggestion();
    return true;
}

// --- Commit ---------------------------------------------------------------------------

void AppController::prepareForGrammarSuggestionCommit()
{
    // With the payload and the card gone, a late press on apply or skip finds nothing to act on.
    // Whoever starts a commit must have copied both before this runs.
    m_pendingTranscriptPayload.reset();
    m_isAwaitingPostTranscriptionResolution = false;
    m_appState->setGrammarSuggestion(GrammarSuggestionState::inactive());
    if (m_recordingOverlayPresenter) {
        m_recordingOverlayPresenter->prepareForTextInsertion();
    }
    // Set after the card has closed, so the processing state stands while the words are being
    // typed.
    m_appState->setState(DictationState::processing(m_appState->settings().shouldShowProcessingIndicator()));
}

// Keeps the list newest first. Once it is at the limit, each new item pushes out the oldest, which
// is the last one.
void AppController::pushRecentActivity(RecentActivityKind kind, const QString &title, const QString &subtitle)
{
    std::vector<RecentActivityItem> items = m_appState->recentActivityItems();
    RecentActivityItem item;
    item.kind = kind;
    item.title = title;
    item.subtitle = subtitle;
    items.insert(items.begin(), item);
    // The size is checked after the insertion, so the list that gets published never exceeds the
    // limit.
    if (items.size() > size_t(AppState::recentActivityLimit)) {
        items.resize(size_t(AppState::recentActivityLimit));
    }
    m_appState->setRecentActivityItems(items);
}

// Types the chosen text and then takes one of three ends: cancelled, failed or inserted. Each of
// them settles the pending resolution. Everything is passed by value because callers may drop the
// task and return while the insertion is still waiting.
QCoro::Task<void> AppController::commitGrammarSuggestionSelection(
    QString selectedText, TranscriptInsertionPayload payload, GrammarSuggestion suggestion,
    GrammarSuggestionAction analyticsAction, RecentActivityKind recentActivityKind, QString recentActivityTitle,
    QString auditAction, QString errorMessagePrefix)
{
    QPointer<AppController> weak(this);
    // Done before the first wait, so the card is closed by the time a caller that does not await
    // this gets control back.
    prepareForGrammarSuggestionCommit();
    // A newer transcript may arrive while this one is typed; its pending
    // resolution must survive this commit's end.
    const quint64 generation = m_transcriptGeneration;

    std::optional<InsertedTranscriptSession> session;
    QString failure;
    bool failed = false;
    bool heldBack = false;
    bool unconfirmed = false;
    bool cancelled = false;
    // Every transcript reaches the card untyped: the chosen text is the
    // first thing typed, never a replacement of words already there.
    const std::optional<TargetApplication> target =
        payload.target ? payload.target : m_applicationTargetResolver->preferredInsertionTarget();
    // It may wait on an application that does not answer, as a dictation's
    // words may: Cancel or the next press ends it the same way.
    ++m_insertionsRunning;
    // Compared again after a failure, to tell whether an interruption came while this insertion
    // was under way.
    const quint64 interruptionsBefore = m_insertionInterruptions;
    try {
        session = co_await m_textInserter->insert(selectedText, target);
    } catch (const OperationCancelled &) {
        // This handler stands before the general one because the first match wins: a cancelled
        // insertion must not be counted or shown as a failure.
        cancelled = true;
    } catch (const std::exception &error) {
        failed = true;
        // The text and both kinds of failure are read here because the exception is gone once the
        // handler ends, while the reporting happens further down.
        failure = failureDescription(error);
        heldBack = QuillaneError::isHeldBack(error);
        unconfirmed = QuillaneError::isUnconfirmed(error);
    }
    if (!weak) {
        co_return;
    }
    // Placed ahead of the branches so that the cancelled, failed and inserted ends all pass
    // through it.
    endInterruptibleInsertion();
    if (cancelled) {
        settleGrammarCommit(generation);
        reportInterruptedInsertion(selectedText, payload.transcriptionConfidence, target);
        co_return;
    }

    // An insertion that throws nothing but returns no session also counts as failed. The code
    // after this block dereferences the session and relies on this check.
    if (failed || !session) {
        GrammarSuggestionState card = m_appState->grammarSuggestion();
        // The generation is compared first, so that a failure of this older text does not release
        // a card belonging to a newer transcript.
        if (generation == m_transcriptGeneration && card.isVisible && card.isApplying) {
            card.isApplying = false;
            m_appState->setGrammarSuggestion(card);
        }
        pushRecentActivity(RecentActivityKind::grammarSuggestionFailed, QStringLiteral("Grammar suggestion failed"),
                           suggestion.originalText);
        recordGrammarAnalytics(GrammarSuggestionAction::replacementFailed, suggestion,
                               InsertedTranscriptSession(payload.target, selectedText));
        settleGrammarCommit(generation);
        // Whatever stopped them, the chosen words stay the user's to take
        // from the panel, as a dictation's do.
        keepHeldBackTranscript(selectedText, payload.transcriptionConfidence);
        // Both conditions are needed: an unconfirmed insertion without an interruption since the
        // count was taken passes this by, and so does any other failure.
        if (unconfirmed && m_insertionInterruptions != interruptionsBefore) {
            m_appState->keepUntypedTranscript(selectedText.trimmed());
        }
        // An unconfirmed insertion is reported in its own words, since "Could not apply" would
        // claim more than is known. Other failures follow the prefix, as in "Could not apply
        // grammar suggestion. " and then the reason.
        const QString message = unconfirmed ? failure : errorMessagePrefix + QLatin1Char(' ') + failure;
        // The insertion logged what it held back or could not confirm; any
        // other end is logged here.
        if (!heldBack && !unconfirmed) {
            QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("dictation_insertion_failed"), message,
                                       dictationTelemetryMetadata(payload));
        }
        showDictationFailure(message);
        co_return;
    }

    // The words are counted afresh, because a rewrite may have more or fewer than the transcript.
    // The raw text, confidence, duration and detected language are still those of the dictation.
    TranscriptInsertionPayload finalized(selectedText, wordCount(selectedText), payload.audioDurationSeconds,
                                         payload.target, payload.slotIndex, payload.rawText,
                                         payload.appliedRefinementCommands, payload.transcriptionConfidence, session,
                                         payload.detectedLanguage);
    // This commit's own card closed when it began. A card up now belongs to
    // a newer transcript (its grammar answer may come before this text is
    // typed): it stays, and so does that transcript's pending resolution.
    const bool ownsTheCards = generation == m_transcriptGeneration;
    finalizeTranscriptInsertion(finalized, nullptr, ownsTheCards);
    pushRecentActivity(recentActivityKind, recentActivityTitle, selectedText);
    recordGrammarAnalytics(analyticsAction, suggestion, *session);
    settleGrammarCommit(generation);
    recordAuditEvent(AuditEventAction::updated, QStringLiteral("GrammarSuggestion"),
                     session->id.toString(QUuid::WithoutBraces), {{QStringLiteral("action"), auditAction}});
}

// Ends a commit without disturbing a newer transcript. A commit begun at generation 4 clears the
// pending resolution if the counter is still 4. If it has reached 5, the payload waiting now
// belongs to the newer one and is left alone.
void AppController::settleGrammarCommit(quint64 generation)
{
    if (generation == m_transcriptGeneration) {
        clearPendingGrammarResolution();
        return;
    }
    // The newer transcript's road is still open: it keeps its payload and
    // its processing state.
    if (m_isAwaitingPostTranscriptionResolution) {
        m_appState->setState(DictationState::processing(m_appState->settings().shouldShowProcessingIndicator()));
    }
}

// The event is recorded before the figures are read back, so the dashboard already includes it.
// The word count is that of the original text, whichever text was chosen.
void AppController::recordGrammarAnalytics(GrammarSuggestionAction action, const GrammarSuggestion &suggestion,
                                           const InsertedTranscriptSession &session)
{
    const std::optional<TargetApplication> &target = session.target;
    m_grammarAnalyticsService->record(GrammarUsageEvent(
        currentDate(), action, suggestion.languageCode, target ? target->bundleIdentifier : std::nullopt,
        target ? target->localizedName : std::nullopt, wordCount(suggestion.originalText)));
    // One time serves both the snapshot and the trend, so the two cannot fall on different sides
    // of a day's end.
    const Date now = currentDate();
    m_appState->setGrammarSnapshot(m_grammarAnalyticsService->dashboardSnapshot(now));
    m_appState->setGrammarTrendBuckets(m_grammarAnalyticsService->trend(m_appState->usageTrendPeriod(), now));
}

// --- Unknown words ----------------------------------------------------------------------

void AppController::maybePresentUnknownWordPrompt(const TranscriptInsertionPayload &payload)
{
    const AppSettings &settings = m_appState->settings();
    if (!settings.unknownWordPromptsEnabled) {
        clearUnknownWordPrompt();
        return;
    }
    // Only one question is put at a time: with a grammar card up no prompt is raised, and the
    // prompt state is left as it is.
    if (m_appState->grammarSuggestion().isVisible) {
        return;
    }
    const std::vector<UnknownWordCandidate> candidates =
        m_unknownWordDetector->candidates(payload.text, settings.personalDictionary, settings.ignoredUnknownWords,
                                          int(settings.unknownWordPromptLimitPerTranscript));
    if (candidates.empty()) {
        clearUnknownWordPrompt();
        return;
    }
    // Kept until the prompt is answered, because the telemetry and audit entries for the answer
    // need its target and word count.
    m_pendingUnknownWordPayload = payload;
    UnknownWordPromptState prompt;
    prompt.isVisible = true;
    // One word is asked about per transcript, the first candidate. The telemetry below still gives
    // the full number, so three candidates mean one prompt and a count of 3.
    prompt.candidate = candidates.front();
    m_appState->setUnknownWordPrompt(prompt);
    recordUnknownWordPromptTelemetry(QStringLiteral("shown"), int(candidates.size()), payload);
    const QString entity = payload.target && hasText(payload.target->bundleIdentifier)
        ? *payload.target->bundleIdentifier
        : QStringLiteral("unknown");
    recordAuditEvent(AuditEventAction::updated, QStringLiteral("UnknownWordPrompt"), entity,
                     {{QStringLiteral("action"), QStringLiteral("shown")},
                      {QStringLiteral("candidateCount"), QString::number(candidates.size())}});
}

// Also drops the pending payload, so an answer has to record its telemetry before calling this.
void AppController::clearUnknownWordPrompt()
{
    m_pendingUnknownWordPayload.reset();
    UnknownWordPromptState prompt = m_appState->unknownWordPrompt();
    if (prompt.isVisible && prompt.isApplying) {
        prompt.isApplying = false;
        m_appState->setUnknownWordPrompt(prompt);
    }
    m_appState->setUnknownWordPrompt(UnknownWordPromptState::inactive());
}

void AppController::setUnknownWordReplacementText(const QString &text)
{
    UnknownWordPromptState prompt = m_appState->unknownWordPrompt();
    // An edit that arrives after the prompt has closed is dropped and does not bring it back.
    if (!prompt.isVisible) {
        return;
    }
    // A refusal was about the text before this edit.
    if (prompt.replacementText != text) {
        prompt.refusalMessage.clear();
    }
    prompt.replacementText = text;
    m_appState->setUnknownWordPrompt(prompt);
}

// Turns the answer into a personal dictionary term. The checks come first and leave the prompt
// open when they fail, so the user can correct the text and try again.
void AppController::addUnknownWordMapping()
{
    UnknownWordPromptState prompt = m_appState->unknownWordPrompt();
    if (!prompt.isVisible || prompt.isApplying || !prompt.candidate) {
        return;
    }
    const QString replacement = prompt.replacementText.trimmed();
    // Said on the card, where the user typed, and wherever the last error shows.
    auto refuse = [this, &prompt](const QString &message) {
        prompt.refusalMessage = message;
        m_appState->setUnknownWordPrompt(prompt);
        m_recordingFlowCoordinator->reportRefusal(message);
    };
    if (replacement.isEmpty()) {
        refuse(QStringLiteral("Enter a replacement before adding a dictionary mapping."));
        return;
    }
    const QString token = prompt.candidate->token;
    // Case is ignored, so a replacement that changes only capitals is refused as well: "Redis" for
    // "redis" does not pass.
    if (replacement.compare(token, Qt::CaseInsensitive) == 0) {
        refuse(QStringLiteral("Replacement must be different from the detected word."));
        return;
    }
    // Asked before the applying flag is raised, so a denied change leaves the prompt open for
    // another answer.
    if (!m_organizationManager->authorizeDictionaryMutation(DictionaryScope::personal, TeamResourceAction::create)) {
        return;
    }
    // Published before the settings are written, so that a second press meanwhile stops at the
    // guard above.
    prompt.isApplying = true;
    m_appState->setUnknownWordPrompt(prompt);

    PersonalDictionaryTerm term;
    term.spokenForm = token;
    term.writtenForm = replacement;
    term.isCaseSensitive = false;
    term.scope = DictionaryScope::personal;
    term.updatedAt = currentDate();
    // A pair that is already there is not added twice, whatever its case: with "postgress" to
    // "Postgres" stored, "Postgress" to "postgres" adds nothing. The same word with another
    // replacement, such as "PostgreSQL", becomes a further term.
    updateSettings([term](AppSettings &settings) {
        for (const PersonalDictionaryTerm &existing : settings.personalDictionary) {
            if (existing.scope == DictionaryScope::personal
                && existing.spokenForm.compare(term.spokenForm, Qt::CaseInsensitive) == 0
                && existing.writtenForm.compare(term.writtenForm, Qt::CaseInsensitive) == 0) {
                return;
            }
        }
        settings.personalDictionary.push_back(term);
    });
    pushRecentActivity(RecentActivityKind::personalization, QStringLiteral("Added dictionary mapping"),
                       token + QStringLiteral(" \u2192 ") + replacement);
    recordUnknownWordPromptTelemetry(QStringLiteral("added_mapping"), 1, m_pendingUnknownWordPayload);
    recordAuditEvent(AuditEventAction::created, QStringLiteral("PersonalDictionaryTerm"),
                     term.id.toString(QUuid::WithoutBraces),
                     {{QStringLiteral("source"), QStringLiteral("unknown_word_prompt")},
                      {QStringLiteral("spokenForm"), token},
                      {QStringLiteral("writtenForm"), replacement}});
    // Comes last, because the telemetry above still reads the pending payload.
    clearUnknownWordPrompt();
}

void AppController::neverAskUnknownWordPrompt()
{
    const UnknownWordPromptState prompt = m_appState->unknownWordPrompt();
    if (!prompt.isVisible || !prompt.candidate) {
        return;
    }
    const QString token = prompt.candidate->token;
    updateSettings([token](AppSettings &settings) {
        const QString word = trimmedLower(token);
        // Stored trimmed and in lower case, the same form the settings path gives this list, so
        // "Foo" is not added beside "foo".
        if (!word.isEmpty() && !settings.ignoredUnknownWords.contains(word)) {
            settings.ignoredUnknownWords.append(word);
        }
    });
    recordUnknownWordPromptTelemetry(QStringLiteral("ignored_forever"), 1, m_pendingUnknownWordPayload);
    // Copied out of the pending payload, which is cleared at the end of this method.
    const std::optional<TargetApplication> target =
        m_pendingUnknownWordPayload ? m_pendingUnknownWordPayload->target : std::nullopt;
    recordAuditEvent(
        AuditEventAction::updated, QStringLiteral("UnknownWordPrompt"),
        target && hasText(target->bundleIdentifier) ? *target->bundleIdentifier : QStringLiteral("unknown"),
        {{QStringLiteral("action"), QStringLiteral("ignored_forever")}, {QStringLiteral("token"), token.toLower()}});
    clearUnknownWordPrompt();
}

// Changes no settings, so the same word can be asked about again after a later transcript.
void AppController::skipUnknownWordPrompt()
{
    if (!m_appState->unknownWordPrompt().isVisible) {
        return;
    }
    recordUnknownWordPromptTelemetry(QStringLiteral("skipped"), 1, m_pendingUnknownWordPayload);
    clearUnknownWordPrompt();
}

// The log and the analytics event receive the same metadata: the action, the counts and the
// target's names. Neither the word in question nor the transcript's text is put in.
void AppController::recordUnknownWordPromptTelemetry(const QString &action, int candidateCount,
                                                     const std::optional<TranscriptInsertionPayload> &payload)
{
    Metadata metadata;
    metadata.insert(QStringLiteral("action"), TelemetryValue(action));
    metadata.insert(QStringLiteral("candidate_count"), TelemetryValue(candidateCount));
    if (payload) {
        metadata.insert(QStringLiteral("word_count"), TelemetryValue(payload->wordCount));
        if (payload->target) {
            // Empty names are left out altogether, so a key that is present has a value.
            if (hasText(payload->target->bundleIdentifier)) {
                metadata.insert(QStringLiteral("target_bundle_identifier"),
                                TelemetryValue(*payload->target->bundleIdentifier));
            }
            if (hasText(payload->target->localizedName)) {
                metadata.insert(QStringLiteral("target_app_name"), TelemetryValue(*payload->target->localizedName));
            }
        }
    }
    QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("unknown_word_prompt"), std::nullopt, metadata);
    corvelin::AppAnalytics::shared().track(QStringLiteral("unknown_word_prompt"), corvelin::AnalyticsEventKind::action,
                                           metadata);
}

} // namespace quillane
