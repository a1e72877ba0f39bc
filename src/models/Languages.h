#pragma once

// Fixed vocabularies for transcription languages, speech engines, model
// presets, colour themes and whisper decoding profiles, with their display
// texts. Raw values are stored in the settings and the onboarding progress.

#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace quillane {

struct TranscriptionLanguageOption {
    // Lower-case two-letter code as passed to the engine; also the identity.
    QString code;
    QString displayName;
    QString shortLabel;

    const QString &id() const { return code; }

    // The supported languages in their fixed order (Afrikaans first). "auto" is not one of them.
    static const std::vector<TranscriptionLanguageOption> &supported();
    // Trimmed of white space and line ends, then lower-cased.
    static QString normalizedCode(const QString &code);
    static std::optional<TranscriptionLanguageOption> option(const QString &code);

    bool operator==(const TranscriptionLanguageOption &other) const = default;
};

// Whether a dictation in this language (a code such as "en" or "en-GB";
// "auto" or empty while it is not known) is English, or may be: English
// words and spacing are then the text's own.
bool isEnglishOrUnknownLanguage(const QString &language);

enum class SpeechEngineKind { whisper, gemma };

QString toRaw(SpeechEngineKind kind);
std::optional<SpeechEngineKind> speechEngineKindFromRaw(const QString &raw);
const std::vector<SpeechEngineKind> &speechEngineKindAllCases();
QJsonValue toJson(SpeechEngineKind kind);
SpeechEngineKind speechEngineKindFromJson(const QJsonValue &value);
QString displayName(SpeechEngineKind kind);
QString runtimeDisplayName(SpeechEngineKind kind);

enum class OnboardingModelPreset { base, medium, largeV3, gemmaE2B };

QString toRaw(OnboardingModelPreset preset);
std::optional<OnboardingModelPreset> onboardingModelPresetFromRaw(const QString &raw);
const std::vector<OnboardingModelPreset> &onboardingModelPresetAllCases();
// The presets offered for choice: every preset but gemmaE2B.
const std::vector<OnboardingModelPreset> &onboardingModelPresetVisibleCases();
QJsonValue toJson(OnboardingModelPreset preset);
OnboardingModelPreset onboardingModelPresetFromJson(const QJsonValue &value);
QString title(OnboardingModelPreset preset);
QString subtitle(OnboardingModelPreset preset);
QString artifactID(OnboardingModelPreset preset);
// The HTTPS address of the model file on the public model hub.
QString downloadURL(OnboardingModelPreset preset);
// No preset pins a checksum: always empty.
QString expectedSHA256(OnboardingModelPreset preset);
// No preset has an auxiliary artifact: always absent.
std::optional<QString> auxiliaryDownloadURL(OnboardingModelPreset preset);
std::optional<QString> auxiliaryExpectedSHA256(OnboardingModelPreset preset);
std::optional<QString> auxiliaryArtifactID(OnboardingModelPreset preset);
SpeechEngineKind speechEngineKind(OnboardingModelPreset preset);
// True when the model corrects grammar itself, so no separate grammar model is needed.
bool includesBundledGrammarCorrection(OnboardingModelPreset preset);

// Where the preset model files are published; every installation must use
// the same addresses, since the settings recognise a preset by its address.
namespace ModelHub {
inline constexpr const char *host = "https://huggingface.co";
inline constexpr const char *whisperAccount = "ggerganov";
inline constexpr const char *gemmaAccount = "litert-community";
} // namespace ModelHub

enum class AppTheme { system, light, dark };

QString toRaw(AppTheme theme);
std::optional<AppTheme> appThemeFromRaw(const QString &raw);
const std::vector<AppTheme> &appThemeAllCases();
QJsonValue toJson(AppTheme theme);
AppTheme appThemeFromJson(const QJsonValue &value);
QString title(AppTheme theme);

enum class WhisperDecodingProfile { balanced, accurate };

QString toRaw(WhisperDecodingProfile profile);
std::optional<WhisperDecodingProfile> whisperDecodingProfileFromRaw(const QString &raw);
const std::vector<WhisperDecodingProfile> &whisperDecodingProfileAllCases();
QJsonValue toJson(WhisperDecodingProfile profile);
WhisperDecodingProfile whisperDecodingProfileFromJson(const QJsonValue &value);
QString title(WhisperDecodingProfile profile);
QString subtitle(WhisperDecodingProfile profile);

} // namespace quillane
