/*
 * Pins the fixed tables behind language choice, model presets, speech engines, themes and decoding
 * profiles. Languages are checked for content, order and forgiving lookup. Each preset is run
 * through the free functions that describe it, so that its title, artifact, engine and download
 * address stay consistent with one another. Raw names and JSON forms are checked more strictly
 * than language codes: they must match exactly, and wrong input gives an empty optional or a
 * JsonError.
 */
#include "models/Languages.h"

#include "models/JsonCoding.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

#include <QUrl>

using namespace quillane;

TEST(LanguagesTest, SupportedTableAndLookup)
{
    const auto &supported = TranscriptionLanguageOption::supported();
    // An assertion rather than an expectation, because front() on an empty table would be
    // undefined behaviour.
    ASSERT_EQ(supported.size(), 11u);
    EXPECT_EQ(supported.front().code, QStringLiteral("af"));
    QStringList codes;
    for (const auto &option : supported) {
        codes << option.code;
        EXPECT_EQ(option.shortLabel, option.code.toUpper());
    }
    // The order is part of the contract and is not alphabetical, so sorting the table would fail
    // here.
    EXPECT_EQ(codes, (QStringList{"af", "en", "zh", "hi", "es", "fr", "ar", "bn", "pt", "ru", "ur"}));

    const TranscriptionLanguageOption english{QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("EN")};
    // Lookup ignores case and surrounding whitespace, including tabs and line breaks.
    for (const char *query : {"en", "EN", "  en ", "\ten\n"}) {
        EXPECT_EQ(TranscriptionLanguageOption::option(QString::fromUtf8(query)), english) << query;
    }
    // The whole code has to match: "eng" does not find "en", and the space inside "e n" is not
    // removed. "auto" is not an entry of the table either.
    for (const char *query : {"de", "auto", "", "e n", "eng"}) {
        EXPECT_FALSE(TranscriptionLanguageOption::option(QString::fromUtf8(query))) << query;
    }
}

TEST(LanguagesTest, Presets)
{
    EXPECT_EQ(onboardingModelPresetAllCases().size(), 4u);
    // gemmaE2B is a full preset but is not among the visible ones, so code that lists choices and
    // code that handles stored values need different functions.
    EXPECT_EQ(onboardingModelPresetVisibleCases(),
              (std::vector<OnboardingModelPreset>{OnboardingModelPreset::base, OnboardingModelPreset::medium,
                                                  OnboardingModelPreset::largeV3}));
    EXPECT_EQ(onboardingModelPresetFromRaw(QStringLiteral("largeV3")), OnboardingModelPreset::largeV3);
    // The raw name is largeV3; the hyphenated spelling belongs to the artifact and file names.
    EXPECT_FALSE(onboardingModelPresetFromRaw(QStringLiteral("large-v3")));

    struct Case {
        OnboardingModelPreset preset;
        const char *title;
        const char *artifact;
        const char *fileName;
        SpeechEngineKind engine;
    };
    const Case cases[] = {
        {OnboardingModelPreset::base, "Basic", "whisper-base", "ggml-base.bin", SpeechEngineKind::whisper},
        {OnboardingModelPreset::medium, "Improved", "whisper-medium", "ggml-medium.bin", SpeechEngineKind::whisper},
        {OnboardingModelPreset::largeV3, "Best", "whisper-large-v3", "ggml-large-v3.bin", SpeechEngineKind::whisper},
        {OnboardingModelPreset::gemmaE2B, "Best", "gemma-4-e2b-litertlm", "gemma-4-E2B-it.litertlm",
         SpeechEngineKind::gemma},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(title(c.preset), QLatin1String(c.title));
        EXPECT_EQ(artifactID(c.preset), QLatin1String(c.artifact));
        EXPECT_EQ(speechEngineKind(c.preset), c.engine);
        // Bundled grammar correction goes with the engine, so among these presets only the Gemma
        // one has it.
        EXPECT_EQ(includesBundledGrammarCorrection(c.preset), c.engine == SpeechEngineKind::gemma);
        EXPECT_TRUE(expectedSHA256(c.preset).isEmpty());
        // No preset in the table has a second file to fetch, so its address, checksum and artifact
        // ID are absent together.
        EXPECT_FALSE(auxiliaryDownloadURL(c.preset));
        EXPECT_FALSE(auxiliaryExpectedSHA256(c.preset));
        EXPECT_FALSE(auxiliaryArtifactID(c.preset));
        EXPECT_FALSE(subtitle(c.preset).isEmpty());
        const QUrl url(downloadURL(c.preset));
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(url.fileName(), QLatin1String(c.fileName));
        EXPECT_EQ(onboardingModelPresetFromJson(toJson(c.preset)), c.preset);
    }
    EXPECT_EQ(downloadURL(OnboardingModelPreset::base),
              QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin"));
    // The whisper files share one publisher; the Gemma file has another.
    EXPECT_NE(QUrl(downloadURL(OnboardingModelPreset::gemmaE2B)).path().section('/', 1, 1),
              QUrl(downloadURL(OnboardingModelPreset::base)).path().section('/', 1, 1));
}

TEST(LanguagesTest, SmallVocabularies)
{
    EXPECT_EQ(displayName(SpeechEngineKind::whisper), QStringLiteral("Whisper"));
    EXPECT_EQ(runtimeDisplayName(SpeechEngineKind::whisper), QStringLiteral("whisper-cli"));
    EXPECT_EQ(displayName(SpeechEngineKind::gemma), QStringLiteral("Gemma"));
    EXPECT_EQ(runtimeDisplayName(SpeechEngineKind::gemma), QStringLiteral("LiteRT-LM"));

    EXPECT_EQ(appThemeAllCases().front(), AppTheme::system);
    QStringList themes;
    for (const auto theme : appThemeAllCases()) {
        // Joining the raw name and the title lets one comparison cover both values and the order
        // of the themes.
        themes << toRaw(theme) + QLatin1Char('=') + title(theme);
    }
    EXPECT_EQ(themes, (QStringList{"system=System", "light=Light", "dark=Dark"}));
    // "System" is the title and not the raw name, so the reader refuses it.
    EXPECT_THROW(appThemeFromJson(QJsonValue(QStringLiteral("System"))), JsonError);
    EXPECT_EQ(appThemeFromJson(QJsonValue(QStringLiteral("dark"))), AppTheme::dark);

    EXPECT_EQ(title(WhisperDecodingProfile::accurate), QStringLiteral("Accurate"));
    EXPECT_EQ(subtitle(WhisperDecodingProfile::balanced), QStringLiteral("Default decoding speed and quality."));
    EXPECT_EQ(whisperDecodingProfileFromJson(toJson(WhisperDecodingProfile::accurate)),
              WhisperDecodingProfile::accurate);
    // Engines are stored by name, so a number is refused and not taken as an index.
    EXPECT_THROW(speechEngineKindFromJson(QJsonValue(1)), JsonError);
}
