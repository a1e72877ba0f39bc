// The coordinator's clean-up of engine text and its retry rule, seen through
// whole dictations with the engine's answer scripted.

#include "DictationTestFixture.h"

#include "core/WordCount.h"
#include "core/refiner/LocalTranscriptRefiner.h"

#include <QScopeGuard>

#include <cmath>
#include <limits>

using namespace quillane;
using namespace quillane::test;

TEST_F(DictationTest, EngineTextIsCleanedBeforeAndAfterRefining)
{
    const struct {
        QString engine;
        std::optional<QString> refined; // absent: the refiner returns its input
        QString expectedRaw;            // what the refiner was given
        QString expectedInserted;       // empty: nothing inserted
    } cases[] = {
        {" [BLANK_AUDIO] ", std::nullopt, "", ""},
        {"[music]", std::nullopt, "", ""},
        {" \n\t ", std::nullopt, "", ""},
        {"Hello [MUSIC] world .", std::nullopt, "Hello world.", "Hello world."},
        {"Ok , so   we go !", std::nullopt, "Ok, so we go!", "Ok, so we go!"},
        // The engine's line breaks only separate its segments.
        {"one\ntwo [blank_audio] three ;", std::nullopt, "one two three;", "one two three;"},
        // Only a mark standing as a token of its own moves to the word before it.
        {"I use .NET , not .5 of it ...", std::nullopt, "I use .NET, not .5 of it...", "I use .NET, not .5 of it..."},
        // The refined text is cleaned too, and an empty one falls back to the engine text.
        {"hello there", QStringLiteral("Hello there , friend"), "hello there", "Hello there, friend"},
        {"hello there", QStringLiteral(" [MUSIC] "), "hello there", "hello there"},
        // The refiner's line breaks and empty lines stay; each line is cleaned on its own.
        {"hello there", QStringLiteral("  Dear team ,  \n\n  thanks   !\n.NET  "), "hello there",
         "Dear team,\n\nthanks!\n.NET"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.engine.toStdString());
        events.clear();
        payloads.clear();
        refiner.rawTexts.clear();
        refiner.refinedText = c.refined;
        transcriber.answers = {TranscriptionResult(c.engine, 10, std::nullopt, 0.9, 1)};
        dictate();
        ASSERT_EQ(refiner.rawTexts.size(), 1u);
        EXPECT_EQ(refiner.rawTexts[0], c.expectedRaw);
        if (c.expectedInserted.isEmpty()) {
            // No speech is not an error: the dictation just ends.
            EXPECT_EQ(events, (QStringList{"recording", "processing(true)", "idle"}));
        } else {
            EXPECT_EQ(events,
                      (QStringList{"recording", "processing(true)", "inserted: " + c.expectedInserted, "idle"}));
            ASSERT_EQ(payloads.size(), 1u);
            EXPECT_EQ(payloads[0].rawText, c.expectedRaw);
        }
        EXPECT_TRUE(recordingsOnDisk().isEmpty());
    }
}

TEST_F(DictationTest, AWeakFirstResultIsTranscribedOnceMore)
{
    const struct {
        QString text;
        double confidence;
        int retryCount;
        double peak;
        int expectedRuns;
    } cases[] = {
        {"Hi", 0.1, 1, 0.0, 1},                                           // the transcriber already retried
        {"Hi", 0.9, 0, 0.5, 2},                                           // one short word
        {"Hello", 0.9, 0, 0.5, 1},                                        // five characters are enough
        {"Hi there", 0.9, 0, 0.5, 1},                                     // two words
        {"  Hi  \n", 0.9, 0, 0.5, 2},                                     // trimmed first
        {"héllo", 0.9, 0, 0.5, 1},                                        // e + combining accent is one character
        {"👍🏽👍🏽", 0.9, 0, 0.5, 2},                                     // two characters, eight UTF-16 units
        {"two words", 0.9, 0, 0.1, 1},                                    // a peak of exactly 0.1 is not low
        {"two words", 0.9, 0, 0.0999, 2}, {"two words", 0.25, 0, 0.5, 1}, // a confidence of exactly 0.25 is not low
        {"two words", 0.2499, 0, 0.5, 2}, {"", 0.9, 0, 0.5, 2},           // nothing at all
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 conf %2 retries %3 peak %4")
                         .arg(c.text)
                         .arg(c.confidence)
                         .arg(c.retryCount)
                         .arg(c.peak)
                         .toStdString());
        transcriber.calls.clear();
        payloads.clear();
        capture.peakInputLevel = c.peak;
        // The second answer is used whatever it says.
        transcriber.answers = {TranscriptionResult(c.text, 10, QStringLiteral("en"), c.confidence, c.retryCount),
                               TranscriptionResult(QStringLiteral("second run"), 10, QStringLiteral("de"), 0.1, 0)};
        dictate();
        ASSERT_EQ(int(transcriber.calls.size()), c.expectedRuns);
        if (c.expectedRuns == 2) {
            EXPECT_EQ(transcriber.calls[1], transcriber.calls[0]);
            ASSERT_EQ(payloads.size(), 1u);
            EXPECT_EQ(payloads[0].text, QStringLiteral("second run"));
            EXPECT_EQ(payloads[0].detectedLanguage, QStringLiteral("de"));
            EXPECT_DOUBLE_EQ(payloads[0].transcriptionConfidence, 0.1);
        }
    }
}

// The refiner a user really has, so that what it lays out on purpose (a spoken
// "new line", a numbered list, a snippet's lines, tokens such as ".NET") is
// what the payload carries, what it knows of the language is the engine's, and
// what it takes away entirely is not typed.
TEST_F(DictationTest, TheRealRefinersLayoutReachesThePayload)
{
    SnippetTemplate signature;
    signature.title = QStringLiteral("Signature");
    signature.cuePhrase = QStringLiteral("my signature");
    signature.content = QStringLiteral("Best regards,\nJane Doe");
    TranscriptRefinementConfig config = TranscriptRefinementConfig::defaultConfig();
    config.snippetTemplates = {signature};
    LocalTranscriptRefiner realRefiner([config] { return config; });
    coordinator = std::make_unique<DictationCoordinator>(
        capture, transcriber, realRefiner, inserter, models, [] { return true; },
        [this](const DictationCoordinatorEvent &event) { record(event); }, folder.path());
    const auto dropCoordinator = qScopeGuard([this] { coordinator.reset(); });

    const struct {
        QString engine;
        std::optional<QString> language;
        QString inserted; // empty: nothing inserted
    } cases[] = {
        {"shopping list new line one milk new line two eggs", std::nullopt, "shopping list\n1. milk\n2. eggs"},
        {"thanks for the review my signature", std::nullopt, "thanks for the review Best regards,\nJane Doe"},
        {"I use .NET at work", std::nullopt, "I use .NET at work"},
        // "um" is German for "at": no English filler in a German dictation.
        {"Der Zug fährt um acht Uhr ab.", QStringLiteral("de"), "Der Zug fährt um acht Uhr ab."},
        {"Um, der Zug.", QStringLiteral("en"), "Der Zug."},
        // Spoken marks and the spacing around marks are English too.
        {"Est-ce que tu peux acheter du pain ?", QStringLiteral("fr"), "Est-ce que tu peux acheter du pain ?"},
        {"Le colon a construit sa maison.", QStringLiteral("fr"), "Le colon a construit sa maison."},
        {"Is it ready ?", QStringLiteral("en"), "Is it ready?"},
        {"Um.", std::nullopt, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.engine.toStdString());
        events.clear();
        payloads.clear();
        transcriber.answers = {TranscriptionResult(c.engine, 10, c.language, 0.9, 1)};
        dictate();
        if (c.inserted.isEmpty()) {
            EXPECT_EQ(events, (QStringList{"recording", "processing(true)", "idle"}));
            EXPECT_TRUE(payloads.empty());
            continue;
        }
        ASSERT_EQ(payloads.size(), 1u);
        EXPECT_EQ(payloads[0].text.toStdString(), c.inserted.toStdString());
        EXPECT_EQ(payloads[0].wordCount, wordCount(c.inserted));
    }
}
