// Spoken punctuation, numbered lists and filler words.

#include "RefinerTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using quillane::LocalTranscriptRefiner;
using quillane::test::TextCase;

namespace {

// Checks three text stages of LocalTranscriptRefiner against exact expected strings: spoken marks,
// numbered lists and filler words. Each stage is called directly with literal input, so no test
// depends on another's output and there is no shared state or order to respect. The table tests
// walk their rows and compare the whole result, including leading, trailing and doubled blanks.
// Many rows expect the input back unchanged, because leaving ordinary words and tokens alone is as
// much a part of the contract as the rewriting.
TEST(SpokenPunctuation, TurnsSpokenMarksIntoMarks)
{
    // Spoken words become marks only as whole words, so "periodic table period" changes just its
    // last word. Marks the engine wrote beside a spoken one are dropped: in "really, question
    // mark? Fine; period." the comma, the extra question mark and the semicolon all go, giving
    // "really? Fine." A mark spoken after a line break moves in front of it, and the blanks from
    // both sides stay, hence the two blanks before "thanks".
    const TextCase cases[] = {
        {"comma attaches to the word before", "hello comma world", "hello, world"},
        {"capitalised two-word mark", "is it true Question Mark", "is it true?"},
        {"longer word untouched", "periodic table period", "periodic table."},
        {"marks in a row", "wait question mark exclamation mark really", "wait?! really"},
        {"every row", "z exclamation mark b full stop c semicolon d colon e newline f", "z! b. c; d: e \n f"},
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
        {"after an article, a possessive or a demonstrative, words", "his period, their colon, that comma",
         "his period, their colon, that comma"},
        {"the engine's own marks beside spoken ones go", "Yes comma, really, question mark? Fine; period.",
         "Yes, really? Fine."},
    };
    for (const TextCase &c : cases) {
        // EXPECT_EQ does not stop the loop, so several rows can fail in one run; the trace adds
        // the row name to each failure.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::applySpokenPunctuation(c.text), c.expected);
    }
}

// The result compares with both a number and nullopt, so zero is never used to signal failure. The
// lookup is case sensitive although the list stage accepts "ONE", so case has to be folded outside
// this function.
TEST(NumberedList, NumberValues)
{
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("one"), 1);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("1"), 1);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("seven"), 7);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("ten"), 10);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("10"), 10);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("One"), std::nullopt);
    // The range ends at ten in digits as well as words; 0 and 11 are the nearest values outside
    // it.
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("11"), std::nullopt);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("0"), std::nullopt);
    EXPECT_EQ(LocalTranscriptRefiner::numberValue("eleven"), std::nullopt);
}

TEST(NumberedList, FormatsDictatedLists)
{
    // A list needs at least two rising numbers beginning with one, otherwise the text comes back
    // whole: one, three, two is rejected entirely, while one, three is kept with its gap. A number
    // with no item of its own falls back into the previous item as a word, so "One, milk. Two.
    // Three, eggs." yields item 1 "milk Two" and then item 3. The mark that closes an item is
    // dropped when it becomes a line.
    const TextCase cases[] = {
        {"number words after marks", "One, milk. Two, eggs. Three, bread.", "1. milk\n2. eggs\n3. bread"},
        {"words and numerals in any case", "ONE, apples. 2, pears. Three, plums", "1. apples\n2. pears\n3. plums"},
        {"numerals closed by a bracket", "1) Draft the plan. 2) Review it.", "1. Draft the plan\n2. Review it"},
        {"one item per line", "one milk\ntwo eggs", "1. milk\n2. eggs"},
        {"words before the list stay above it", "Shopping list: One, milk. Two, eggs.",
         "Shopping list:\n1. milk\n2. eggs"},
        {"a gap keeps its numbers", "One, apples. Three, pears.", "1. apples\n3. pears"},
        {"a number without item stays a word", "One, milk. Two. Three, eggs.", "1. milk Two\n3. eggs"},
        {"a number at the end stays a word", "One, milk. Two, eggs. Three.", "1. milk\n2. eggs Three"},
        {"a number without item keeps the words after it", "One, unplug it. Two, wait. Three, 4 seconds more.",
         "1. unplug it\n2. wait Three, 4 seconds more"},
        {"a line numbered in turn may open with a number", "Go\n1 eggs\n2 8 Baker Street\n3 2 Mill Lane",
         "Go\n1. eggs\n2. 8 Baker Street\n3. 2 Mill Lane"},
        {"a number inside an item is part of it", "One, buy two apples. Two, call Anna.",
         "1. buy two apples\n2. call Anna"},
        {"falling numbers", "One, apple. Three, pears. Two, plums.", "One, apple. Three, pears. Two, plums."},
        {"not from one", "Two, eggs. Three, bread.", "Two, eggs. Three, bread."},
        {"numbers within a sentence", "I need one apple and two pears", "I need one apple and two pears"},
        {"one list number only", "One reason is that two people left.", "One reason is that two people left."},
        {"ten is one number", "nine, x. 10, y", "nine, x. 10, y"},
        {"numbers inside tokens are not list numbers", "1:30 with 2, people", "1:30 with 2, people"},
        {"decimals and versions", "1.5 and 2.0 of v2.1", "1.5 and 2.0 of v2.1"},
        {"longer words hold no number", "someone. bones. twos", "someone. bones. twos"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::applyNumberedListFormatting(c.text), c.expected);
    }
}

TEST(FillerRemoval, RemovesFillersByAggressiveness)
{
    // Holds a filler from every tier, each set off by commas, so rows sharing this text differ
    // only through the threshold. "So" is not a filler; it takes over the capital once "Um" is
    // gone, and the blank after "Um," remains at the front.
    const QString setOff = "Um, so, you know, it is, like, done, basically.";
    const struct {
        const char *name;
        // Thresholds are inclusive, which is why values sit on both sides of 0.35 and 0.75. Zero,
        // negative and NaN must skip even the blank tidying. NaN needs its own row because every
        // ordered comparison with it is false, so a plain "<= 0" guard would let it through.
        double aggressiveness;
        QString text;
        QString expected;
    } cases[] = {
        {"0.34: um and uh only", 0.34, setOff, " So, you know, it is, like, done, basically."},
        {"0.35 adds you know", 0.35, setOff, " So it is, like, done, basically."},
        {"0.55 adds like", 0.55, setOff, " So it is done, basically."},
        {"0.74 keeps basically and literally", 0.74, "It is, literally, done, basically.",
         "It is, literally, done, basically."},
        {"0.75 adds basically and literally", 0.75, setOff, " So it is done."},
        {"zero changes nothing, blanks included", 0.0, "um  so", "um  so"},
        {"negative changes nothing", -1.0, "um  so", "um  so"},
        {"not a number changes nothing", std::numeric_limits<double>::quiet_NaN(), "um  so", "um  so"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::applyFillerRemoval(c.text, c.aggressiveness), c.expected);
    }
}

TEST(FillerRemoval, TakesTheFillersOwnCommaAlong)
{
    // Comma handling depends on the filler. Removing "um" between commas leaves one, "So, yes.",
    // whereas "like" takes both, "It was huge." Words such as "like" go only when set off by
    // marks, and "Basically." alone survives although "Um." disappears with its full stop. The row
    // starting "1. like" shows that a formatted list can pass through without losing its numbers
    // or line breaks.
    const TextCase cases[] = {
        {"um anywhere, in any case", "UM so uh this", " So this"},
        {"um takes the comma after it", "so um, yes", "so yes"},
        {"um between commas leaves one", "So, um, yes.", "So, yes."},
        {"um closing a sentence takes the comma before it", "It was good, um. Next.", "It was good. Next."},
        {"a sentence that began with a capital still does", "Um, hello there. Uh, you know, it works.",
         " Hello there. It works."},
        {"a lower-case start stays lower case", "um, hello", " hello"},
        {"between commas both go", "It was, like, huge.", "It was huge."},
        {"at a sentence's end", "It was huge, you know. Yes.", "It was huge. Yes."},
        {"closing a question it asks", "It was huge, you know? Yes.", "It was huge, you know? Yes."},
        {"a filler that is its whole sentence goes with its mark", "Um. Hello. Uh?", " Hello. "},
        {"fillers in a row", "It was, like, you know, um, huge.", "It was huge."},
        {"not set off: ordinary words", "I like it, you know the way. Like I said, they like it.",
         "I like it, you know the way. Like I said, they like it."},
        {"a filler alone in its sentence stays", "Basically.", "Basically."},
        {"hyphenated compounds are words", "uh-huh, a like-minded team", "uh-huh, a like-minded team"},
        {"longer words untouched", "umbrella, likely, uhh", "umbrella, likely, uhh"},
        {"tidies blanks without fillers", "a   b", "a b"},
        {"line breaks survive", "first line \n um second  line", "first line \n second line"},
        {"list lines survive", "1. like, milk\n2. eggs", "1. milk\n2. eggs"},
        {"a mark opening a token stays", "I use .NET daily", "I use .NET daily"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        // 1.0 lies above the highest threshold tested, 0.75, so every filler tier is active and a
        // surviving word is kept by its context.
        EXPECT_EQ(LocalTranscriptRefiner::applyFillerRemoval(c.text, 1.0), c.expected);
    }
}

} // namespace
