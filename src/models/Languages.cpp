/*
 * Holds the fixed tables and texts behind the language, speech engine, model preset, theme and
 * decoding choices. Language codes are normalised before they are compared, so lookups ignore case
 * and outer spaces. Each enumeration gets its raw texts from the string-enum macro, while its
 * titles and other display texts come from separate functions that can change without affecting
 * stored values. A model preset also leads to an artifact ID, a download address and the engine
 * that runs it.
 */
#include "models/Languages.h"

#include "models/EnumCoding.h"

namespace quillane {

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. The codes must stay in lower case, because option() compares them with a lower-cased
// input.
const std::vector<TranscriptionLanguageOption> &TranscriptionLanguageOption::supported()
{
    static const std::vector<TranscriptionLanguageOption> options{
        {QStringLiteral("af"), QStringLiteral("Afrikaans"), QStringLiteral("AF")},
        {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("EN")},
        {QStringLiteral("zh"), QStringLiteral("Chinese"), QStringLiteral("ZH")},
        {QStringLiteral("hi"), QStringLiteral("Hindi"), QStringLiteral("HI")},
        {QStringLiteral("es"), QStringLiteral("Spanish"), QStringLiteral("ES")},
        {QStringLiteral("fr"), QStringLiteral("French"), QStringLiteral("FR")},
        {QStringLiteral("ar"), QStringLiteral("Arabic"), QStringLiteral("AR")},
        {QStringLiteral("bn"), QStringLiteral("Bengali"), QStringLiteral("BN")},
        {QStringLiteral("pt"), QStringLiteral("Portuguese"), QStringLiteral("PT")},
        {QStringLiteral("ru"), QStringLiteral("Russian"), QStringLiteral("RU")},
        {QStringLiteral("ur"), QStringLiteral("Urdu"), QStringLiteral("UR")},
    };
    return options;
}

QString TranscriptionLanguageOption::normalizedCode(const QString &code)
{
    // Only case and outer whitespace change: " EN " becomes "en", while "en-US" becomes "en-us"
    // and keeps its region.
    return code.trimmed().toLower();
}

// Needs the whole code to match, so " AF " finds Afrikaans but "en-US" finds nothing, even though
// isEnglishOrUnknownLanguage accepts it. The result is a copy of the table entry.
std::optional<TranscriptionLanguageOption> TranscriptionLanguageOption::option(const QString &code)
{
    const QString normalized = normalizedCode(code);
    for (const TranscriptionLanguageOption &candidate : supported()) {
        if (candidate.code == normalized) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool isEnglishOrUnknownLanguage(const QString &language)
{
    const QString code = TranscriptionLanguageOption::normalizedCode(language);
    // An empty code and "auto" name no language, so they count as unknown and give true. An
    // unlisted code such as "xx" is not treated as unknown and gives false.
    if (code.isEmpty() || code == QStringLiteral("auto")) {
        return true;
    }
    // The separator is part of the prefix, so "en-GB" and "en_GB" match after lower-casing, while
    // a longer code such as "eng" does not.
    return code == QStringLiteral("en") || code.startsWith(QStringLiteral("en-"))
        || code.startsWith(QStringLiteral("en_"));
}

QUILLANE_DEFINE_STRING_ENUM(SpeechEngineKind, speechEngineKind, {SpeechEngineKind::whisper, QStringLiteral("whisper")},
                            {SpeechEngineKind::gemma, QStringLiteral("gemma")})

QString displayName(SpeechEngineKind kind)
{
    // Anything other than whisper is shown as Gemma, so a third engine would need its own branch
    // here and in runtimeDisplayName.
    return kind == SpeechEngineKind::whisper ? QStringLiteral("Whisper") : QStringLiteral("Gemma");
}

QString runtimeDisplayName(SpeechEngineKind kind)
{
    return kind == SpeechEngineKind::whisper ? QStringLiteral("whisper-cli") : QStringLiteral("LiteRT-LM");
}

// The list order is the order onboardingModelPresetAllCases returns. It includes gemmaE2B, which
// the visible cases below leave out.
QUILLANE_DEFINE_STRING_ENUM(OnboardingModelPreset, onboardingModelPreset,
                            {OnboardingModelPreset::base, QStringLiteral("base")},
                            {OnboardingModelPreset::medium, QStringLiteral("medium")},
                            {OnboardingModelPreset::largeV3, QStringLiteral("largeV3")},
                            {OnboardingModelPreset::gemmaE2B, QStringLiteral("gemmaE2B")})

const std::vector<OnboardingModelPreset> &onboardingModelPresetVisibleCases()
{
    // gemmaE2B is missing here but still has a raw text, so a stored "gemmaE2B" can be read
    // although this list does not offer it.
    static const std::vector<OnboardingModelPreset> cases{OnboardingModelPreset::base, OnboardingModelPreset::medium,
                                                          OnboardingModelPreset::largeV3};
    return cases;
}

QString title(OnboardingModelPreset preset)
{
    switch (preset) {
    case OnboardingModelPreset::base:
        return QStringLiteral("Basic");
    case OnboardingModelPreset::medium:
        return QStringLiteral("Improved");
    // Two presets share this title, so it cannot identify a preset; the raw text or the artifact
    // ID can.
    case OnboardingModelPreset::largeV3:
    case OnboardingModelPreset::gemmaE2B:
        return QStringLiteral("Best");
    }
    return {};
}

QString subtitle(OnboardingModelPreset preset)
{
    switch (preset) {
    case OnboardingModelPreset::base:
        return QStringLiteral("Best for the lightest setup and the fastest local dictation.");
    case OnboardingModelPreset::medium:
        return QStringLiteral("Best for everyday use when you want a stronger balance of speed and accuracy.");
    case OnboardingModelPreset::largeV3:
        return QStringLiteral(
            "Best Whisper option for higher-quality transcription. Grammar still uses a separate local model.");
    case OnboardingModelPreset::gemmaE2B:
        return QStringLiteral(
            "Best for broader multilingual dictation, including Afrikaans. Grammar correction is included.");
    }
    return {};
}

// These IDs are separate from the raw texts: largeV3 has the raw text "largeV3" but the ID
// "whisper-large-v3". Changing one does not change the other.
QString artifactID(OnboardingModelPreset preset)
{
    switch (preset) {
    case OnboardingModelPreset::base:
        return QStringLiteral("whisper-base");
    case OnboardingModelPreset::medium:
        return QStringLiteral("whisper-medium");
    case OnboardingModelPreset::largeV3:
        return QStringLiteral("whisper-large-v3");
    case OnboardingModelPreset::gemmaE2B:
        return QStringLiteral("gemma-4-e2b-litertlm");
    }
    return {};
}

// Joins host, account and file path. The slash between host and account is added here and each
// path literal starts with its own, so the ModelHub constants should carry no slash at either end.
QString downloadURL(OnboardingModelPreset preset)
{
    const QString host = QString::fromLatin1(ModelHub::host);
    const QString whisper = host + QLatin1Char('/') + QString::fromLatin1(ModelHub::whisperAccount);
    switch (preset) {
    case OnboardingModelPreset::base:
        return whisper + QStringLiteral("/whisper.cpp/resolve/main/ggml-base.bin");
    case OnboardingModelPreset::medium:
        return whisper + QStringLiteral("/whisper.cpp/resolve/main/ggml-medium.bin");
    case OnboardingModelPreset::largeV3:
        return whisper + QStringLiteral("/whisper.cpp/resolve/main/ggml-large-v3.bin");
    case OnboardingModelPreset::gemmaE2B:
        return host + QLatin1Char('/') + QString::fromLatin1(ModelHub::gemmaAccount)
            + QStringLiteral("/gemma-4-E2B-it-litert-lm/resolve/main/gemma-4-E2B-it.litertlm");
    }
    return {};
}

QString expectedSHA256(OnboardingModelPreset)
{
    return QString();
}

// The answer is nullopt whichever preset is passed, so the parameter has no name and callers have
// to handle the absent case.
std::optional<QString> auxiliaryDownloadURL(OnboardingModelPreset)
{
    return std::nullopt;
}

std::optional<QString> auxiliaryExpectedSHA256(OnboardingModelPreset)
{
    return std::nullopt;
}

std::optional<QString> auxiliaryArtifactID(OnboardingModelPreset)
{
    return std::nullopt;
}

// Every preset except gemmaE2B maps to whisper, so a new preset for another engine must be added
// to this condition.
SpeechEngineKind speechEngineKind(OnboardingModelPreset preset)
{
    return preset == OnboardingModelPreset::gemmaE2B ? SpeechEngineKind::gemma : SpeechEngineKind::whisper;
}

bool includesBundledGrammarCorrection(OnboardingModelPreset preset)
{
    // Uses the same test as speechEngineKind, so this is true for exactly the presets that run on
    // gemma.
    return preset == OnboardingModelPreset::gemmaE2B;
}

QUILLANE_DEFINE_STRING_ENUM(AppTheme, appTheme, {AppTheme::system, QStringLiteral("system")},
                            {AppTheme::light, QStringLiteral("light")}, {AppTheme::dark, QStringLiteral("dark")})

QString title(AppTheme theme)
{
    // Unlike the two-way choices in this file, this switch names each theme, and a value outside
    // the enumeration gives an empty title.
    switch (theme) {
    case AppTheme::system:
        return QStringLiteral("System");
    case AppTheme::light:
        return QStringLiteral("Light");
    case AppTheme::dark:
        return QStringLiteral("Dark");
    }
    return {};
}

QUILLANE_DEFINE_STRING_ENUM(WhisperDecodingProfile, whisperDecodingProfile,
                            {WhisperDecodingProfile::balanced, QStringLiteral("balanced")},
                            {WhisperDecodingProfile::accurate, QStringLiteral("accurate")})

QString title(WhisperDecodingProfile profile)
{
    // Any profile other than balanced is labelled Accurate. The subtitle below makes the same
    // two-way choice, so a third profile has to be handled in both.
    return profile == WhisperDecodingProfile::balanced ? QStringLiteral("Balanced") : QStringLiteral("Accurate");
}

QString subtitle(WhisperDecodingProfile profile)
{
    return profile == WhisperDecodingProfile::balanced
        ? QStringLiteral("Default decoding speed and quality.")
        : QStringLiteral("Slower decode with stronger search and non-speech suppression.");
}

} // namespace quillane
