// Spoken punctuation, numbered lists and filler words.

#include "RefinerTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using quillane::LocalTranscriptRefiner;
using quillane::test::TextCase;

namespace {

TEST(SpokenPunctuation, TurnsSpokenMarksIntoMarks)
{
    const TextCase cases[] = {
        {"comma attaches to the word before", "hello comma world", "hello, world"},
        {"capitalised two-word mark", "is it true Question Mark", "is it true?"},
        {"longer word untouched", "periodic table period", "periodic table."},
        {"marks in a row", "wait question mark exclamation mark really", "wait?! really"},
        {"every row", "a exclamation mark b full stop c semicolon d colon e newline f", "a! b. c; d: e \n f"},
        {"new line leaves its line break", "hello new line world", "hello \n world"},
        {"mark before a spoken line break", "Dear Anna comma new line thanks", "Dear Anna, \n thanks"},
        {"mark after a spoken line break keeps the break", "Dear Anna new line comma thanks", "Dear Anna, \n  thanks"},
        {"engine-written standalone mark", "hello , world", "hello, world"},
        {"spoken mark before a closing quote or bracket",
         "she said \"yes comma\" then (see below period) and \"done period\" ok",
         "she said \"yes,\" then (see below.) and \"done.\" ok"},
        {"marks inside tokens stay",
         "It costs 3.5 dollars at 10:30 for 1,000 people, e.g. on example.com or jane@example.com with v2.1 ok",
         "It costs 3.5 dollars at 10:30 for 1,000 people, e.g. on example.com or jane@example.com with v2.1 ok"},
        {"a mark opening a token stays", "I use .NET and :) daily", "I use .NET and :) daily"},
        {"nothing spoken", "plain words", "plain words"},
        {"hyphenated compounds are words", "a comma-separated list and a colon-free name",
         "a comma-separated list and a colon-free name"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::applySpokenPunctuation(c.text), c.expected);
    }
}

TEST(NumberedList, NumberValues)
{
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("one"), 1);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("1"), 1);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("seven"), 7);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("ten"), 10);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("10"), 10);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("One"), std::nullopt);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("11"), std::nullopt);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("0"), std::nullopt);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("eleven"), std::nullopt);
}

TEST(NumberedList, FormatsSpokenLists)
{
    const TextCase cases[] = {
        {"number words", "one milk two eggs three bread", "1. milk\n2. eggs\n3. bread"},
        {"words and numerals in any case", "ONE apples 2 pears Three plums", "1. apples\n2. pears\n3. plums"},
        {"words before the list stay above it", "my shopping list one milk two eggs",
         "my shopping list\n1. milk\n2. eggs"},
        {"engine punctuation around numbers", "Shopping list: One, milk. Two, eggs.",
         "Shopping list:\n1. milk\n2. eggs"},
        {"prose with rising numbers not from one", "I need two apples and three pears",
         "I need two apples and three pears"},
        {"falling numbers", "one apple three pears two plums", "one apple three pears two plums"},
        {"a gap keeps its numbers", "one apples three pears", "1. apples\n3. pears"},
        {"a number without item stays a word", "one milk two three eggs", "1. milk two\n3. eggs"},
        {"a number at the end stays a word", "one milk two eggs three", "1. milk\n2. eggs three"},
        {"one number", "one milk please", "one milk please"},
        {"ten is one number", "nine x 10 y", "nine x 10 y"},
        {"numbers inside tokens are not list numbers", "meet at 1:30 with 2 people", "meet at 1:30 with 2 people"},
        {"decimals and versions", "version 1.5 and 2.0 of v2.1", "version 1.5 and 2.0 of v2.1"},
        {"longer words hold no number", "someone bones twos", "someone bones twos"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::applyNumberedListFormatting(c.text), c.expected);
    }
}

TEST(FillerRemoval, RemovesFillersByAggressiveness)
{
    const struct {
        const char *name;
        double aggressiveness;
        QString text;
        QString expected;
    } cases[] = {
        {"0.34: um and uh only", 0.34, "um I uh you know like it", " I you know like it"},
        {"0.35 adds you know", 0.35, "um I uh you know like it", " I like it"},
        {"0.55 adds like", 0.55, "um I uh you know like it", " I it"},
        {"0.74 keeps basically", 0.74, "basically it is literally done", "basically it is literally done"},
        {"0.75 adds basically and literally", 0.75, "basically it is literally done", " it is done"},
        {"any letter case", 0.6, "UM so Like this", " so this"},
        {"zero changes nothing, blanks included", 0.0, "um  so", "um  so"},
        {"negative changes nothing", -1.0, "um  so", "um  so"},
        {"not a number changes nothing", std::numeric_limits<double>::quiet_NaN(), "um  so", "um  so"},
        {"comma at the start stays", 0.6, "um, hello", ", hello"},
        {"comma attaches to the word before", 0.6, "so um, yes", "so, yes"},
        {"hyphenated compounds are words", 1.0, "uh-huh, a like-minded team", "uh-huh, a like-minded team"},
        {"a filler between commas leaves one comma", 0.6, "So, um, I think, you know, it works",
         "So, I think, it works"},
        {"longer words untouched", 1.0, "umbrella likely uhh", "umbrella likely uhh"},
        {"tidies blanks without fillers", 0.6, "a   b", "a b"},
        {"line breaks survive", 0.6, "first line \n um second  line", "first line \n second line"},
        {"list lines survive", 0.6, "1. milk\n2. eggs", "1. milk\n2. eggs"},
        {"a mark opening a token stays", 0.6, "I use .NET daily", "I use .NET daily"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::applyFillerRemoval(c.text, c.aggressiveness), c.expected);
    }
}

} // namespace
