/*
 * Checks the rules that the runtime value types apply when they are constructed, and the JSON form
 * of trigger sources and IDE context. Constructors are called with out-of-range, missing or
 * negative arguments, and the stored fields show which are corrected and which are kept as given.
 * Further tests cover character counting, equality of inserted sessions and the shared inactive
 * states. The JSON tests write, read back and then try input that must be refused.
 */
#include "models/RuntimeModels.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

#include <cmath>
#include <limits>

using namespace quillane;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(RuntimeModelsTest, LevelsAndConfidencesClampToUnitRange)
{
    // given goes to the constructor; held is what the field must contain afterwards.
    struct Case {
        double given;
        double held;
    };
    // NaN needs handling of its own: it compares false with both bounds, so a plain clamp would
    // return it unchanged. The expected result is 0.0, the low end. Infinities go to the nearer
    // bound, and 0.3 must come through untouched.
    const Case cases[] = {{1.7, 1.0},
                          {-0.2, 0.0},
                          {kNaN, 0.0},
                          {0.3, 0.3},
                          {1.0, 1.0},
                          {std::numeric_limits<double>::infinity(), 1.0},
                          {-std::numeric_limits<double>::infinity(), 0.0}};
    for (const Case &c : cases) {
        // The clamped value is the third argument here, the fourth of TranscriptionResult and the
        // eighth of TranscriptInsertionPayload. All three types must follow the same rule.
        EXPECT_EQ(AudioRecording(QUrl(), 1.0, c.given).peakInputLevel, c.held) << c.given;
        EXPECT_EQ(TranscriptionResult(QString(), 0, std::nullopt, c.given).confidenceScore, c.held) << c.given;
        EXPECT_EQ(TranscriptInsertionPayload(QString(), 0, 0, {}, {}, {}, {}, c.given).transcriptionConfidence, c.held)
            << c.given;
    }
}

TEST(RuntimeModelsTest, DefaultsAndUnchangedFields)
{
    // Without a level the recording takes 0.5, the middle of the range. The negative duration is
    // stored as it is, since only the level is clamped.
    const AudioRecording recording(QUrl::fromLocalFile(QStringLiteral("/tmp/a.wav")), -2.5);
    EXPECT_EQ(recording.peakInputLevel, 0.5);
    EXPECT_EQ(recording.durationSeconds, -2.5);

    // The confidence 1.2 drops to 1.0 and the retry count -3 rises to 0, but the duration of -40
    // ms is kept.
    const TranscriptionResult result(QStringLiteral("hi"), -40, QStringLiteral("en"), 1.2, -3);
    EXPECT_EQ(result.confidenceScore, 1.0);
    EXPECT_EQ(result.retryCount, 0);
    EXPECT_EQ(result.durationMs, -40);
    EXPECT_EQ(TranscriptionResult(QStringLiteral("hi"), 5).confidenceScore, 0.5);

    // Of the negative numbers passed here, only the final confidence is corrected, from -1 to 0.0;
    // the word count and the audio duration keep their sign.
    const TranscriptInsertionPayload payload(QStringLiteral("x"), -4, -1.5, {}, 3, {}, {}, -1);
    EXPECT_EQ(payload.transcriptionConfidence, 0.0);
    EXPECT_EQ(payload.wordCount, -4);
    EXPECT_EQ(payload.audioDurationSeconds, -1.5);
    EXPECT_EQ(TranscriptInsertionPayload(QStringLiteral("x"), 1, 1, {}, {}, {}).transcriptionConfidence, 0.5);
}

TEST(RuntimeModelsTest, InsertedCharacterCountIsUserPerceivedCharacters)
{
    struct Case {
        QString text;
        qsizetype count;
    };
    // The count follows what a reader sees as one character, not QString::size(). The family is 8
    // UTF-16 units, three pairs and two joiners, yet counts as 1; the thumb with skin tone takes 4
    // units and counts as 1, so with the space, o and k the total is 4. A carriage return plus
    // line feed is also one, which makes the last text 3.
    const Case cases[] = {
        {QStringLiteral("hello"), 5},
        {QString::fromUtf8("e\u0301"), 1},                                    // e + combining acute
        {QString::fromUtf8("\U0001F1E9\U0001F1EA"), 1},                       // flag: two regional indicators
        {QString::fromUtf8("\U0001F44D\U0001F3FD ok"), 4},                    // emoji with skin tone, space, o, k
        {QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 1}, // family ZWJ sequence
        {QString::fromUtf8("\u0928\u092E\u0938\u094D\u0924\u0947"), 3},       // Hindi "namaste": na, ma, ste
        {QString(), 0},
        {QStringLiteral("a\r\nb"), 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(InsertedTranscriptSession(std::nullopt, c.text).insertedCharacterCount, c.count)
            << c.text.toStdString();
    }
}

TEST(RuntimeModelsTest, InsertedSessionsAreIdentifiedByTheirId)
{
    // Without an id argument each session gets a new one, so two sessions with the same text
    // remain distinct.
    const InsertedTranscriptSession a(std::nullopt, QStringLiteral("same"));
    const InsertedTranscriptSession b(std::nullopt, QStringLiteral("same"));
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a, b);
    // Passing an existing id in front recreates the same session, which then compares equal.
    const InsertedTranscriptSession c(a.id, std::nullopt, QStringLiteral("same"));
    EXPECT_EQ(a, c);
    // Canonically equivalent texts are the same text.
    const InsertedTranscriptSession composed(a.id, std::nullopt, QString::fromUtf8("caf\u00e9"));
    // A plain QString comparison would tell these two apart: the composed text has 4 code units
    // and the decomposed one 5.
    const InsertedTranscriptSession decomposed(a.id, std::nullopt, QString::fromUtf8("cafe\u0301"));
    EXPECT_EQ(composed, decomposed);
}

TEST(RuntimeModelsTest, InactiveStates)
{
    const GrammarSuggestionState &grammar = GrammarSuggestionState::inactive();
    EXPECT_FALSE(grammar.isVisible);
    EXPECT_EQ(grammar.languageCode, QStringLiteral("en"));
    EXPECT_TRUE(grammar.originalText.isEmpty());
    EXPECT_FALSE(grammar.insertionSession.has_value());
    EXPECT_FALSE(grammar.expiresAt.has_value());
    // Compares addresses, not values: every call must return the same shared object.
    EXPECT_EQ(&grammar, &GrammarSuggestionState::inactive());

    const UnknownWordPromptState &prompt = UnknownWordPromptState::inactive();
    EXPECT_FALSE(prompt.isVisible);
    EXPECT_FALSE(prompt.candidate.has_value());
    EXPECT_TRUE(prompt.replacementText.isEmpty());
    // The inactive prompt has to match a default-constructed one, so a changed member default must
    // keep the two in step.
    EXPECT_EQ(prompt, UnknownWordPromptState{});
}

TEST(RuntimeModelsTest, TriggerSourceAndProviderRawValues)
{
    // Only the first element names std::pair; that fixes the element type of the list, and the
    // remaining braces convert to it.
    for (const auto &[source, raw] : {std::pair{DictationTriggerSource::globalHotkey, "globalHotkey"},
                                      {DictationTriggerSource::hotbarSlot, "hotbarSlot"},
                                      {DictationTriggerSource::menuBarButton, "menuBarButton"},
                                      {DictationTriggerSource::onboardingTest, "onboardingTest"},
                                      {DictationTriggerSource::api, "api"}}) {
        EXPECT_EQ(toRaw(source), QLatin1String(raw));
        EXPECT_EQ(dictationTriggerSourceFromJson(toJson(source)), source);
    }
    EXPECT_FALSE(dictationTriggerSourceFromRaw(QStringLiteral("GlobalHotkey")));
    // Reading from JSON throws for an unknown name as well as for a number, whereas the raw lookup
    // above reports a miss through an empty result.
    EXPECT_THROW(dictationTriggerSourceFromJson(QJsonValue(QStringLiteral("keyboard"))), JsonError);
    EXPECT_THROW(dictationTriggerSourceFromJson(QJsonValue(3)), JsonError);

    QStringList raws;
    for (const IDEProvider provider : ideProviderAllCases()) {
        raws << toRaw(provider);
        EXPECT_EQ(ideProviderFromJson(toJson(provider)), provider);
    }
    // The order is part of the check, with "unknown" last.
    EXPECT_EQ(raws, (QStringList{"cursor", "windsurf", "vscode", "xcode", "unknown"}));
    EXPECT_FALSE(ideProviderFromRaw(QStringLiteral("VSCode")));
}

TEST(RuntimeModelsTest, IdeContextSignalJson)
{
    // Unset optionals leave no key behind, but the symbol list is written even when it is empty.
    const IDEContextSignal minimal{IDEProvider::cursor, {}, {}, {}, {}};
    EXPECT_EQ(json::compact(minimal.toJson()), QByteArray(R"({"activeSymbols":[],"provider":"cursor"})"));

    const IDEContextSignal full{IDEProvider::vscode,
                                QStringLiteral("/w"),
                                QStringLiteral("/w/a.cpp"),
                                QStringLiteral("cpp"),
                                {QStringLiteral("main"), QStringLiteral("Foo")}};
    EXPECT_EQ(json::compact(full.toJson()),
              QByteArray(R"({"activeSymbols":["main","Foo"],"filePath":"/w/a.cpp","language":"cpp",)"
                         R"("provider":"vscode","workspacePath":"/w"})"));
    for (const IDEContextSignal &signal : {minimal, full}) {
        EXPECT_EQ(IDEContextSignal::fromJson(signal.toJson()), signal);
    }

    // Null optionals read as absent; unknown keys are ignored.
    EXPECT_EQ(
        IDEContextSignal::fromJson(json::parse(R"({"provider":"cursor","activeSymbols":[],"filePath":null,"x":1})")),
        minimal);

    // A missing activeSymbols is refused although an empty list is fine. The unrecognised "zed" is
    // an error too and does not fall back to the provider called unknown. The others are a wrongly
    // cased provider, no provider, a symbol that is not text, a numeric language and an array in
    // place of the object.
    for (const char *bad : {R"({"provider":"cursor"})", R"({"provider":"zed","activeSymbols":[]})",
                            R"({"provider":"Cursor","activeSymbols":[]})", R"({"activeSymbols":[]})",
                            R"({"provider":"cursor","activeSymbols":[1]})",
                            R"({"provider":"cursor","activeSymbols":[],"language":5})", R"([])"}) {
        EXPECT_THROW(IDEContextSignal::fromJson(json::parse(bad)), JsonError) << bad;
    }
}
