// The word diff of the grammar card: which tokens are marked and that the
// marked texts still read back as the inputs.

#include "ui/overlay/GrammarDiffBuilder.h"

#include <gtest/gtest.h>

namespace quillane::ui {
namespace {

using Mark = GrammarDiffMark;
using Runs = std::vector<std::pair<QString, Mark>>;

// Flattens a diff into pairs of text and mark. The pairs compare with ==, so one EXPECT_EQ checks
// the marks, the order and where one run ends and the next begins.
Runs runs(const GrammarDiffText &text)
{
    Runs result;
    for (const GrammarDiffRun &run : text) {
        result.emplace_back(run.text, run.mark);
    }
    return result;
}

TEST(GrammarDiffBuilderTest, TokensKeepTheirTrailingWhitespaceAndJoinBackToTheInput)
{
    // The two leading spaces follow no word, so they form a token of their own with an empty key.
    // After that a word takes the whitespace behind it, newline included. The key is the
    // lower-cased word without that whitespace but with its punctuation: "World.\n" gives
    // "world.".
    const auto tokens = GrammarDiffBuilder::tokenize(QStringLiteral("  Hello  World.\nnext"));
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0], (GrammarDiffBuilder::Token{QStringLiteral("  "), QString()}));
    EXPECT_EQ(tokens[1], (GrammarDiffBuilder::Token{QStringLiteral("Hello  "), QStringLiteral("hello")}));
    EXPECT_EQ(tokens[2], (GrammarDiffBuilder::Token{QStringLiteral("World.\n"), QStringLiteral("world.")}));
    EXPECT_EQ(tokens[3], (GrammarDiffBuilder::Token{QStringLiteral("next"), QStringLiteral("next")}));
    EXPECT_TRUE(GrammarDiffBuilder::tokenize(QString()).empty());
}

TEST(GrammarDiffBuilderTest, TextsEqualUpToCaseAndSpacingHaveNoMarks)
{
    for (const auto &[original, corrected] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("The cat sat"), QStringLiteral("The cat sat")},
             {QStringLiteral("The cat sat"), QStringLiteral("the CAT sat")},
             {QStringLiteral("The cat   sat"), QStringLiteral("The cat sat\n")},
             // Precomposed and decomposed accents are the same word.
             {QStringLiteral("caf\u00e9 ouvert"), QStringLiteral("cafe\u0301 ouvert")},
         }) {
        const GrammarDiffResult diff = GrammarDiffBuilder::build(original, corrected);
        for (const auto &run : diff.original) {
            EXPECT_EQ(run.mark, Mark::none) << original.toStdString();
        }
        for (const auto &run : diff.corrected) {
            EXPECT_EQ(run.mark, Mark::none) << corrected.toStdString();
        }
        // Matching goes by key, but each side must read back in its own spelling: "the CAT sat"
        // stays as it is on the corrected side although it matched "The cat sat".
        EXPECT_EQ(plainText(diff.original), original);
        EXPECT_EQ(plainText(diff.corrected), corrected);
    }
}

TEST(GrammarDiffBuilderTest, ChangedWordsAreMarkedWithTheirTrailingSpace)
{
    // The full stop belongs to the token, so "world" and "world." have different keys and the
    // whole word is marked on both sides, not just the stop.
    const GrammarDiffResult diff =
        GrammarDiffBuilder::build(QStringLiteral("Hello world"), QStringLiteral("Hello world."));
    EXPECT_EQ(runs(diff.original),
              (Runs{{QStringLiteral("Hello "), Mark::none}, {QStringLiteral("world"), Mark::removed}}));
    EXPECT_EQ(runs(diff.corrected),
              (Runs{{QStringLiteral("Hello "), Mark::none}, {QStringLiteral("world."), Mark::added}}));

    const GrammarDiffResult article =
        GrammarDiffBuilder::build(QStringLiteral("I have a idea"), QStringLiteral("I have an idea"));
    // Index 2 works because unmarked neighbours are not merged: "I " and "have " are runs 0 and 1.
    // Merging them would move the article to index 1.
    EXPECT_EQ(runs(article.original)[2], std::make_pair(QStringLiteral("a "), Mark::removed));
    EXPECT_EQ(runs(article.corrected)[2], std::make_pair(QStringLiteral("an "), Mark::added));
}

TEST(GrammarDiffBuilderTest, TiesGiveUpTheFirstTextsToken)
{
    // 'x y' against 'y x': the first text's y is the one left out.
    const GrammarDiffResult swapped = GrammarDiffBuilder::build(QStringLiteral("x y"), QStringLiteral("y x"));
    // Keeping x or keeping y gives a common sequence of length one either way. Compared from the
    // ends, y meets x and the tie drops the first text's y; then x meets x and is kept.
    EXPECT_EQ(runs(swapped.original), (Runs{{QStringLiteral("x "), Mark::none}, {QStringLiteral("y"), Mark::removed}}));
    EXPECT_EQ(runs(swapped.corrected), (Runs{{QStringLiteral("y "), Mark::added}, {QStringLiteral("x"), Mark::none}}));

    // Both a's of the first text would give a sequence of length one. The pair holds the index in
    // the first text, then the one in the second, so {2, 0} says that the last a is the one
    // matched.
    const auto pairs = GrammarDiffBuilder::longestCommonSubsequencePairs(
        GrammarDiffBuilder::tokenize(QStringLiteral("a b a")), GrammarDiffBuilder::tokenize(QStringLiteral("a")));
    EXPECT_EQ(pairs, (std::vector<GrammarDiffBuilder::IndexPair>{{2, 0}}));
}

TEST(GrammarDiffBuilderTest, EmptySidesAndLeadingWhitespace)
{
    // An empty side yields no runs at all, not one empty run, while the other side is still split
    // into a run for each word.
    const GrammarDiffResult added = GrammarDiffBuilder::build(QString(), QStringLiteral("new words"));
    EXPECT_TRUE(added.original.empty());
    EXPECT_EQ(runs(added.corrected),
              (Runs{{QStringLiteral("new "), Mark::added}, {QStringLiteral("words"), Mark::added}}));

    const GrammarDiffResult removed = GrammarDiffBuilder::build(QStringLiteral("old"), QString());
    EXPECT_EQ(runs(removed.original), (Runs{{QStringLiteral("old"), Mark::removed}}));
    EXPECT_TRUE(removed.corrected.empty());

    // Leading whitespace is its own token, never matched and never marked.
    const GrammarDiffResult leading = GrammarDiffBuilder::build(QStringLiteral("  hi"), QStringLiteral("  hi"));
    EXPECT_EQ(runs(leading.original), (Runs{{QStringLiteral("  "), Mark::none}, {QStringLiteral("hi"), Mark::none}}));
}

TEST(GrammarDiffBuilderTest, MarkupIsJustText)
{
    // "<b>this</b>" holds no whitespace, so it is one token with its tags. Changing b to i changes
    // the key, and the last run is marked as a whole.
    const GrammarDiffResult diff =
        GrammarDiffBuilder::build(QStringLiteral("see <b>this</b>"), QStringLiteral("see <i>this</i>"));
    EXPECT_EQ(plainText(diff.corrected), QStringLiteral("see <i>this</i>"));
    EXPECT_EQ(diff.corrected.back().mark, Mark::added);
}

TEST(GrammarDiffBuilderTest, MarkColoursFollowTheScheme)
{
    // An invalid colour is how an unmarked run says that it has no background.
    EXPECT_FALSE(grammarDiffColors(Mark::none, false).background.isValid());
    for (bool dark : {false, true}) {
        const GrammarDiffColors removed = grammarDiffColors(Mark::removed, dark);
        // QColor stores its channels as integers, so 0.18 need not read back exactly. The
        // tolerance of 0.01 allows for the rounding and still tells 0.18 from 0.22.
        EXPECT_NEAR(removed.background.alphaF(), 0.18, 0.01);
        EXPECT_EQ(removed.foreground.alpha(), 255);
        EXPECT_NEAR(grammarDiffColors(Mark::added, dark).background.alphaF(), 0.22, 0.01);
    }
}

} // namespace
} // namespace quillane::ui
