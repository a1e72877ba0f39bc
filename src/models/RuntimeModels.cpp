/*
 * Builds, compares and partly serialises the plain values that carry one dictation from recording
 * to inserted text. Some constructors bring scores and a retry count into range, which holds only
 * until a public field is assigned directly. Equality is written by hand because most text goes
 * through sameText, while numbers, enums, identifiers and nested values use their own ==. Enums
 * travel as raw strings: toRaw gives the string, the FromRaw functions search for the enumerator
 * that yields it, and the JSON functions build on that pair. The only shared state is a few
 * function-local statics handed out by const reference.
 */
#include "models/RuntimeModels.h"

#include "models/ValueRules.h"

#include <algorithm>
#include <utility>

namespace quillane {

// A peak of 1.7 is stored as 1. Turning NaN into 0 also keeps the defaulted == usable, since a NaN
// peak would make a recording unequal to its own copy.
AudioRecording::AudioRecording(QUrl fileURL_, double durationSeconds_, double peakInputLevel_)
    : fileURL(std::move(fileURL_))
    , durationSeconds(durationSeconds_)
    , peakInputLevel(clampUnit(peakInputLevel_))
{
}

// A retry count of -2 becomes 0 and 3 stays 3, but durationMs is not checked, so a negative
// duration passes through unchanged.
TranscriptionResult::TranscriptionResult(QString text_, qint64 durationMs_, std::optional<QString> detectedLanguage_,
                                         double confidenceScore_, int retryCount_)
    : text(std::move(text_))
    , durationMs(durationMs_)
    , detectedLanguage(std::move(detectedLanguage_))
    , confidenceScore(clampUnit(confidenceScore_))
    , retryCount(std::max(0, retryCount_))
{
}

// The confidence is compared exactly, without a tolerance, so two results whose scores differ only
// by rounding are unequal.
bool TranscriptionResult::operator==(const TranscriptionResult &other) const
{
    return sameText(text, other.text) && durationMs == other.durationMs
        && sameText(detectedLanguage, other.detectedLanguage) && confidenceScore == other.confidenceScore
        && retryCount == other.retryCount;
}

bool ModelStatus::operator==(const ModelStatus &other) const
{
    return isReady == other.isReady && sameText(modelPath, other.modelPath)
        && sameText(expectedSHA256, other.expectedSHA256);
}

bool GrammarModelStatus::operator==(const GrammarModelStatus &other) const
{
    return isReady == other.isReady && sameText(modelPath, other.modelPath)
        && sameText(expectedSHA256, other.expectedSHA256) && sameText(artifactID, other.artifactID);
}

// The process identifier takes part, so the same application counts as a different target once it
// has been restarted under another process id.
bool TargetApplication::operator==(const TargetApplication &other) const
{
    return processIdentifier == other.processIdentifier && sameText(bundleIdentifier, other.bundleIdentifier)
        && sameText(localizedName, other.localizedName);
}

// These strings are what dictationTriggerSourceFromRaw matches against, so changing one makes
// values stored under the old string unreadable. The switch has no default, which lets a compiler
// warn when an enumerator lacks a case; the empty return is reached only by a value outside the
// enumerators.
QString toRaw(DictationTriggerSource source)
{
    switch (source) {
    case DictationTriggerSource::globalHotkey:
        return QStringLiteral("globalHotkey");
    case DictationTriggerSource::hotbarSlot:
        return QStringLiteral("hotbarSlot");
    case DictationTriggerSource::menuBarButton:
        return QStringLiteral("menuBarButton");
    case DictationTriggerSource::onboardingTest:
        return QStringLiteral("onboardingTest");
    case DictationTriggerSource::api:
        return QStringLiteral("api");
    }
    return {};
}

// The match is exact and case-sensitive: "api" is found, "API" gives nullopt. The list is spelled
// out here, so a new enumerator must be added both to it and to toRaw; if it is missing here, its
// string can be written but not read back.
std::optional<DictationTriggerSource> dictationTriggerSourceFromRaw(const QString &raw)
{
    for (const auto source :
         {DictationTriggerSource::globalHotkey, DictationTriggerSource::hotbarSlot,
          DictationTriggerSource::menuBarButton, DictationTriggerSource::onboardingTest, DictationTriggerSource::api}) {
        if (toRaw(source) == raw) {
            return source;
        }
    }
    return std::nullopt;
}

QJsonValue toJson(DictationTriggerSource source)
{
    return toRaw(source);
}

DictationTriggerSource dictationTriggerSourceFromJson(const QJsonValue &value)
{
    return json::enumFromValue(value, dictationTriggerSourceFromRaw, QStringLiteral("dictation trigger source"));
}

QString toRaw(IDEProvider provider)
{
    switch (provider) {
    case IDEProvider::cursor:
        return QStringLiteral("cursor");
    case IDEProvider::windsurf:
        return QStringLiteral("windsurf");
    case IDEProvider::vscode:
        return QStringLiteral("vscode");
    case IDEProvider::xcode:
        return QStringLiteral("xcode");
    case IDEProvider::unknown:
        return QStringLiteral("unknown");
    }
    return {};
}

// An unrecognised string gives nullopt and is not mapped to IDEProvider::unknown; only the literal
// string "unknown" yields that enumerator.
std::optional<IDEProvider> ideProviderFromRaw(const QString &raw)
{
    for (const auto provider : ideProviderAllCases()) {
        if (toRaw(provider) == raw) {
            return provider;
        }
    }
    return std::nullopt;
}

// Built on the first call and kept until the program ends, so callers may hold the reference.
// ideProviderFromRaw searches this list, so a provider left out of it cannot be parsed.
const std::vector<IDEProvider> &ideProviderAllCases()
{
    static const std::vector<IDEProvider> cases{IDEProvider::cursor, IDEProvider::windsurf, IDEProvider::vscode,
                                                IDEProvider::xcode, IDEProvider::unknown};
    return cases;
}

QJsonValue toJson(IDEProvider provider)
{
    return toRaw(provider);
}

IDEProvider ideProviderFromJson(const QJsonValue &value)
{
    return json::enumFromValue(value, ideProviderFromRaw, QStringLiteral("IDE provider"));
}

bool IDEContextSignal::operator==(const IDEContextSignal &other) const
{
    return provider == other.provider && sameText(workspacePath, other.workspacePath)
        && sameText(filePath, other.filePath) && sameText(language, other.language)
        && sameText(activeSymbols, other.activeSymbols);
}

// provider and activeSymbols go straight into the object, an empty symbol list included, because
// fromJson reads both with the require helpers. The three optional texts go through putOptional
// and are read back with optionalString.
QJsonObject IDEContextSignal::toJson() const
{
    QJsonObject object{
        {QStringLiteral("provider"), toRaw(provider)},
        {QStringLiteral("activeSymbols"), json::stringArray(activeSymbols)},
    };
    json::putOptional(object, QStringLiteral("workspacePath"), workspacePath);
    json::putOptional(object, QStringLiteral("filePath"), filePath);
    json::putOptional(object, QStringLiteral("language"), language);
    return object;
}

// The keys must stay identical to those in toJson. The signal starts from its defaults and is
// returned only after every field has been read, so a read that throws leaves no half-filled value
// with the caller.
IDEContextSignal IDEContextSignal::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("IDE context"));
    IDEContextSignal signal;
    signal.provider = json::requireEnum(object, QStringLiteral("provider"), ideProviderFromRaw);
    signal.workspacePath = json::optionalString(object, QStringLiteral("workspacePath"));
    signal.filePath = json::optionalString(object, QStringLiteral("filePath"));
    signal.language = json::optionalString(object, QStringLiteral("language"));
    signal.activeSymbols = json::requireStringArray(object, QStringLiteral("activeSymbols"));
    return signal;
}

// startedAt is part of the comparison, so two dictations with the same settings but different
// start times are unequal. requestedCommands is compared element by element, so the same commands
// in another order also differ.
bool DictationContext::operator==(const DictationContext &other) const
{
    return target == other.target && slotIndex == other.slotIndex && sameText(locale, other.locale)
        && trigger == other.trigger && startedAt == other.startedAt && isOfflineOnly == other.isOfflineOnly
        && requestedCommands == other.requestedCommands && ideContext == other.ideContext;
}

bool RefinedTranscript::operator==(const RefinedTranscript &other) const
{
    return sameText(rawText, other.rawText) && sameText(refinedText, other.refinedText)
        && appliedCommands == other.appliedCommands;
}

// Delegates to the three-argument constructor, so that the character count is computed in one
// place for each way of building a session.
InsertedTranscriptSession::InsertedTranscriptSession()
    : InsertedTranscriptSession(makeUuid(), std::nullopt, QString())
{
}

// Each call makes a new id, so two sessions built from the same target and text still compare
// unequal. Pass the id explicitly to recreate an existing session.
InsertedTranscriptSession::InsertedTranscriptSession(std::optional<TargetApplication> target_, QString insertedText_)
    : InsertedTranscriptSession(makeUuid(), std::move(target_), std::move(insertedText_))
{
}

// The count is taken from the member insertedText, not from the parameter, which has already been
// moved from. This relies on insertedText being declared before insertedCharacterCount, because
// members are initialised in declaration order. An "e" followed by a combining accent is two
// QString units but counts as 1. Assigning insertedText later does not update the count.
InsertedTranscriptSession::InsertedTranscriptSession(QUuid id_, std::optional<TargetApplication> target_,
                                                     QString insertedText_)
    : id(id_)
    , target(std::move(target_))
    , insertedText(std::move(insertedText_))
    , insertedCharacterCount(graphemeCount(insertedText))
{
}

bool InsertedTranscriptSession::operator==(const InsertedTranscriptSession &other) const
{
    return id == other.id && target == other.target && sameText(insertedText, other.insertedText)
        && insertedCharacterCount == other.insertedCharacterCount;
}

bool GrammarSuggestion::operator==(const GrammarSuggestion &other) const
{
    return sameText(originalText, other.originalText) && sameText(suggestedText, other.suggestedText)
        && sameText(languageCode, other.languageCode);
}

// Returns one shared default-constructed state. Equality covers the remaining fields too, so a
// state that is merely not visible but still holds an old suggestion does not equal inactive().
const GrammarSuggestionState &GrammarSuggestionState::inactive()
{
    static const GrammarSuggestionState state;
    return state;
}

bool GrammarSuggestionState::operator==(const GrammarSuggestionState &other) const
{
    return isVisible == other.isVisible && sameText(originalText, other.originalText)
        && sameText(suggestedText, other.suggestedText) && sameText(languageCode, other.languageCode)
        && insertionSession == other.insertionSession && expiresAt == other.expiresAt && isApplying == other.isApplying
        && isHovering == other.isHovering;
}

// The score is compared as stored, with no clamping, so a candidate whose score is NaN is unequal
// even to itself.
bool UnknownWordCandidate::operator==(const UnknownWordCandidate &other) const
{
    return sameText(token, other.token) && sameText(snippet, other.snippet) && score == other.score;
}

const UnknownWordPromptState &UnknownWordPromptState::inactive()
{
    static const UnknownWordPromptState state;
    return state;
}

bool UnknownWordPromptState::operator==(const UnknownWordPromptState &other) const
{
    return isVisible == other.isVisible && candidate == other.candidate
        && sameText(replacementText, other.replacementText) && isApplying == other.isApplying
        && isHovering == other.isHovering && refusalMessage == other.refusalMessage;
}

// The initialisers follow the declaration order of the members. Only the confidence is adjusted:
// 1.4 is stored as 1, whereas a word count of -3 would stay -3.
TranscriptInsertionPayload::TranscriptInsertionPayload(QString text_, int wordCount_, double audioDurationSeconds_,
                                                       std::optional<TargetApplication> target_,
                                                       std::optional<int> slotIndex_, std::optional<QString> rawText_,
                                                       std::vector<RefinementCommand> appliedRefinementCommands_,
                                                       double transcriptionConfidence_,
                                                       std::optional<InsertedTranscriptSession> insertionSession_,
                                                       std::optional<QString> detectedLanguage_)
    : text(std::move(text_))
    , wordCount(wordCount_)
    , audioDurationSeconds(audioDurationSeconds_)
    , target(std::move(target_))
    , slotIndex(slotIndex_)
    , rawText(std::move(rawText_))
    , appliedRefinementCommands(std::move(appliedRefinementCommands_))
    , transcriptionConfidence(clampUnit(transcriptionConfidence_))
    , insertionSession(std::move(insertionSession_))
    , detectedLanguage(std::move(detectedLanguage_))
{
}

// Through insertionSession this also compares the session id, so payloads with identical text from
// separate insertions are unequal. An absent optional equals only another absent one for target,
// slotIndex and insertionSession.
bool TranscriptInsertionPayload::operator==(const TranscriptInsertionPayload &other) const
{
    return sameText(text, other.text) && wordCount == other.wordCount
        && audioDurationSeconds == other.audioDurationSeconds && target == other.target && slotIndex == other.slotIndex
        && sameText(rawText, other.rawText) && appliedRefinementCommands == other.appliedRefinementCommands
        && transcriptionConfidence == other.transcriptionConfidence && insertionSession == other.insertionSession
        && sameText(detectedLanguage, other.detectedLanguage);
}

} // namespace quillane
