#pragma once

// The values one dictation hands from service to service: the recorded audio,
// the engine's transcription, model status, the target application, the
// refiner's context and result, what was typed, the overlay's suggestion and
// unknown-word states, and the finished payload. Only the trigger source, the
// editor provider and the editor context have a JSON form.

#include "models/JsonCoding.h"
#include "models/RefinementModels.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

namespace quillane {

struct AudioRecording {
    AudioRecording() = default;
    // The peak is kept within 0…1 (NaN → 0); the duration is stored as given.
    AudioRecording(QUrl fileURL, double durationSeconds, double peakInputLevel = 0.5);

    QUrl fileURL;
    double durationSeconds = 0;
    double peakInputLevel = 0.5;

    bool operator==(const AudioRecording &other) const = default;
};

struct TranscriptionResult {
    TranscriptionResult() = default;
    // The confidence is kept within 0…1 (NaN → 0) and a negative retry count becomes 0.
    TranscriptionResult(QString text, qint64 durationMs, std::optional<QString> detectedLanguage = std::nullopt,
                        double confidenceScore = 0.5, int retryCount = 0);

    QString text;
    qint64 durationMs = 0;
    std::optional<QString> detectedLanguage;
    double confidenceScore = 0.5;
    int retryCount = 0;

    bool operator==(const TranscriptionResult &other) const;
};

struct ModelStatus {
    bool isReady = false;
    QString modelPath;
    // Hexadecimal SHA-256 of the expected file; may be empty.
    QString expectedSHA256;

    bool operator==(const ModelStatus &other) const;
};

struct GrammarModelStatus {
    bool isReady = false;
    QString modelPath;
    QString expectedSHA256;
    QString artifactID;

    bool operator==(const GrammarModelStatus &other) const;
};

struct TargetApplication {
    qint32 processIdentifier = 0;
    // The desktop entry id (or WM_CLASS) of the application.
    std::optional<QString> bundleIdentifier;
    std::optional<QString> localizedName;

    bool operator==(const TargetApplication &other) const;
};

enum class DictationTriggerSource { globalHotkey, hotbarSlot, menuBarButton, onboardingTest, api };

QString toRaw(DictationTriggerSource source);
std::optional<DictationTriggerSource> dictationTriggerSourceFromRaw(const QString &raw);
QJsonValue toJson(DictationTriggerSource source);
DictationTriggerSource dictationTriggerSourceFromJson(const QJsonValue &value);

enum class IDEProvider { cursor, windsurf, vscode, xcode, unknown };

QString toRaw(IDEProvider provider);
std::optional<IDEProvider> ideProviderFromRaw(const QString &raw);
const std::vector<IDEProvider> &ideProviderAllCases();
QJsonValue toJson(IDEProvider provider);
IDEProvider ideProviderFromJson(const QJsonValue &value);

struct IDEContextSignal {
    IDEProvider provider = IDEProvider::unknown;
    std::optional<QString> workspacePath;
    std::optional<QString> filePath;
    std::optional<QString> language;
    QStringList activeSymbols;

    bool operator==(const IDEContextSignal &other) const;
    QJsonObject toJson() const;
    static IDEContextSignal fromJson(const QJsonValue &value);
};

struct DictationContext {
    std::optional<TargetApplication> target;
    // Hotbar slot 1…9 that started the dictation.
    std::optional<int> slotIndex;
    QString locale = QStringLiteral("auto");
    DictationTriggerSource trigger = DictationTriggerSource::globalHotkey;
    Date startedAt = currentDate();
    bool isOfflineOnly = true;
    // Empty means the configured commands.
    std::vector<RefinementCommand> requestedCommands;
    std::optional<IDEContextSignal> ideContext;

    bool operator==(const DictationContext &other) const;
};

struct RefinedTranscript {
    QString rawText;
    QString refinedText;
    // The commands that changed the text, in the order they ran.
    std::vector<RefinementCommand> appliedCommands;

    bool operator==(const RefinedTranscript &other) const;
};

struct InsertedTranscriptSession {
    // A fresh identity and empty text.
    InsertedTranscriptSession();
    InsertedTranscriptSession(std::optional<TargetApplication> target, QString insertedText);
    InsertedTranscriptSession(QUuid id, std::optional<TargetApplication> target, QString insertedText);

    QUuid id;
    std::optional<TargetApplication> target;
    QString insertedText;
    // User-perceived characters (grapheme clusters) of insertedText: the
    // replacement path selects exactly this many characters again.
    qsizetype insertedCharacterCount = 0;

    bool operator==(const InsertedTranscriptSession &other) const;
};

struct GrammarSuggestion {
    QString originalText;
    QString suggestedText;
    QString languageCode;

    bool operator==(const GrammarSuggestion &other) const;
};

struct GrammarSuggestionState {
    bool isVisible = false;
    QString originalText;
    QString suggestedText;
    QString languageCode = QStringLiteral("en");
    std::optional<InsertedTranscriptSession> insertionSession;
    std::optional<Date> expiresAt;
    bool isApplying = false;
    bool isHovering = false;

    // The hidden card.
    static const GrammarSuggestionState &inactive();
    bool operator==(const GrammarSuggestionState &other) const;
};

struct UnknownWordCandidate {
    QString token;
    QString snippet;
    double score = 0;

    bool operator==(const UnknownWordCandidate &other) const;
};

struct UnknownWordPromptState {
    bool isVisible = false;
    std::optional<UnknownWordCandidate> candidate;
    QString replacementText;
    bool isApplying = false;
    bool isHovering = false;
    // Why the last "Add Mapping" was refused, shown on the card until the
    // replacement is edited; empty when nothing was refused.
    QString refusalMessage;

    // The hidden prompt.
    static const UnknownWordPromptState &inactive();
    bool operator==(const UnknownWordPromptState &other) const;
};

struct TranscriptInsertionPayload {
    TranscriptInsertionPayload() = default;
    // The confidence is kept within 0…1 (NaN → 0); word count and duration are stored as given.
    TranscriptInsertionPayload(QString text, int wordCount, double audioDurationSeconds,
                               std::optional<TargetApplication> target, std::optional<int> slotIndex,
                               std::optional<QString> rawText,
                               std::vector<RefinementCommand> appliedRefinementCommands = {},
                               double transcriptionConfidence = 0.5,
                               std::optional<InsertedTranscriptSession> insertionSession = std::nullopt,
                               std::optional<QString> detectedLanguage = std::nullopt);

    QString text;
    int wordCount = 0;
    double audioDurationSeconds = 0;
    std::optional<TargetApplication> target;
    std::optional<int> slotIndex;
    std::optional<QString> rawText;
    std::vector<RefinementCommand> appliedRefinementCommands;
    double transcriptionConfidence = 0.5;
    std::optional<InsertedTranscriptSession> insertionSession;
    std::optional<QString> detectedLanguage;

    bool operator==(const TranscriptInsertionPayload &other) const;
};

} // namespace quillane
