// The decisions that need no desktop: which application counts as the target,
// and how an insertion or replacement edits a text.

#include "services/insertion/TargetMatching.h"
#include "services/insertion/TextEditPlanning.h"

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::insertion;
using desktop::FocusedText;
using desktop::RunningApplication;
using desktop::TextRange;

namespace {

// Takes its arguments in the same order as running(), so each table row shows both sides field by
// field. A pid of 0 stands for a process that is not known, as the rows with target(0, ...) below
// rely on.
TargetApplication target(qint32 pid, std::optional<QString> bundle, std::optional<QString> name)
{
    TargetApplication t;
    t.processIdentifier = pid;
    t.bundleIdentifier = std::move(bundle);
    t.localizedName = std::move(name);
    return t;
}

// Sets only the three identifying fields. isRegular and isActive keep their defaults, so a test
// about choosing between instances has to set them itself.
RunningApplication running(qint64 pid, std::optional<QString> bundle, std::optional<QString> name)
{
    RunningApplication app;
    app.processIdentifier = pid;
    app.bundleIdentifier = std::move(bundle);
    app.localizedName = std::move(name);
    return app;
}

// An absent field is not the same as s(""): displayName() skips an absent name but returns an
// empty one as it is.
const std::optional<QString> none;
// Decoding as UTF-8 matters for literals such as "héllo😀". In the resulting UTF-16 string é takes
// one unit and the emoji two, and the ranges and carets in these tests count those units.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// A paragraph whose selection goes on into the one before or after it.
FocusedText goesOn(QString value, TextRange selection, bool intoTheOneBefore)
{
    // The value holds the text of one paragraph only, so the flag is the sole sign that the
    // selection reaches further. The conditional below picks one of the two members to set, and
    // the other keeps its default.
    FocusedText text{std::move(value), selection, {}};
    (intoTheOneBefore ? text.selectionGoesOnBefore : text.selectionGoesOnAfter) = true;
    return text;
}

} // namespace

// The rows fix an order of evidence. An equal pid is not enough when a known identifier or name
// disagrees, since pids are reused. With a different pid an equal identifier still matches: 42
// against 77, both org.example.Mail, gives true. The name decides between different processes only
// when the target has neither pid nor identifier, so target(42, none, "Mail") does not match pid
// 77 named "Mail".
TEST(TargetMatchingTest, FrontmostIsTheTargetByProcessIdentifierOrNameOnlyWhenNothingElseIsKnown)
{
    struct Case {
        const char *what;
        TargetApplication target;
        RunningApplication frontmost;
        bool expected;
    };
    // Names are compared whole, without outer blanks and without regard to case: "mail " equals
    // "Mail", but "Sticky Notes" does not equal "Notes". The row with " " and "" is there because
    // both are equal once trimmed, and two blank names must still not match.
    const Case cases[] = {
        {"same process, same application", target(42, s("org.example.Mail"), s("Mail")),
         running(42, s("org.example.Mail"), s("Mail")), true},
        {"process id reused by another application", target(42, s("org.example.Mail"), s("Mail")),
         running(42, s("org.example.Chat"), s("Chat")), false},
        {"reused id, target known by name only", target(42, none, s("Mail")), running(42, s("chat"), s("Chat")), false},
        {"same id, target known by name only", target(42, none, s("Mail")), running(42, s("mail"), s("mail")), true},
        {"same id, nothing else known", target(42, none, none), running(42, s("x"), s("X")), true},
        {"another instance with the identifier", target(42, s("org.example.Mail"), none),
         running(77, s("org.example.Mail"), s("Mail")), true},
        {"name alone does not decide when the id is known", target(42, none, s("Mail")),
         running(77, s("mail"), s("Mail")), false},
        {"name alone does not decide when the identifier is known", target(0, s("org.example.Mail"), s("Mail")),
         running(77, s("other"), s("Mail")), false},
        {"name equal ignoring case and blanks", target(0, none, s("Mail")), running(77, none, s("mail ")), true},
        {"empty identifier counts as unknown", target(0, s(""), s("Mail")), running(77, s("x"), s("MAIL")), true},
        {"a name contained in the other never matches", target(0, none, s("Notes")),
         running(77, none, s("Sticky Notes")), false},
        {"nor one containing the other", target(0, none, s("Mail")), running(77, none, s("Mail Beta")), false},
        {"empty names never match", target(0, none, s(" ")), running(77, none, s("")), false},
        {"no process, no identifier, no name", target(0, none, none), running(77, s("x"), s("X")), false},
    };
    // EXPECT lets the remaining rows run after a failure, and the streamed text tells which row
    // failed.
    for (const Case &c : cases) {
        EXPECT_EQ(isTarget(c.target, c.frontmost), c.expected) << c.what;
    }
}

TEST(TargetMatchingTest, DisplayNameAndPreferredInstance)
{
    // The fallback goes from name to bundle identifier to a fixed phrase. Only an absent name
    // moves on to the next step; the empty one in the second check comes back empty.
    EXPECT_EQ(displayName(target(1, s("org.example.Mail"), s("Mail"))), s("Mail"));
    EXPECT_EQ(displayName(target(1, s("org.example.Mail"), s(""))), s(""));
    EXPECT_EQ(displayName(target(1, s("org.example.Mail"), none)), s("org.example.Mail"));
    EXPECT_EQ(displayName(target(1, none, none)), s("target application"));

    // All three instances share the identifier "a", so the pid in the result is what tells which
    // one was chosen.
    RunningApplication background = running(1, s("a"), none);
    background.isRegular = false;
    RunningApplication regular = running(2, s("a"), none);
    RunningApplication active = running(3, s("a"), none);
    // The active instance is made non-regular on purpose: expecting pid 3 then shows that being
    // active outranks being regular.
    active.isRegular = false;
    active.isActive = true;
    // The preferred instance stands last in its list here and in the next check, so taking the
    // first element would fail. Each call drops the previous winner: active first, then regular,
    // then whatever is left, and an empty list gives no instance.
    EXPECT_EQ(preferredInstance({background, regular, active})->processIdentifier, 3);
    EXPECT_EQ(preferredInstance({background, regular})->processIdentifier, 2);
    EXPECT_EQ(preferredInstance({background})->processIdentifier, 1);
    EXPECT_FALSE(preferredInstance({}));
}

TEST(TextEditPlanningTest, InsertionReplacesTheSelectionOrLandsAtTheCaret)
{
    // newValue is the whole field after the edit, while replaced is the part of the old text that
    // gets overwritten. The caret ends right behind the inserted text, at the start of the range
    // plus the inserted length.
    struct Case {
        const char *what;
        std::optional<TextRange> selection;
        const char *value;
        const char *newValue;
        qsizetype caret;
        TextRange replaced;
    };
    // Clamping applies to both ends of the range. {9, 4} in a text of four units starts past the
    // end and becomes {4, 0}, an append. {-3, 1} lies wholly before the text and becomes {0, 0},
    // so the "a" is not replaced but pushed to the right.
    const Case cases[] = {
        {"caret between second and third", TextRange{2, 0}, "abcd", "abXcd", 3, {2, 0}},
        {"middle two selected", TextRange{1, 2}, "abcd", "aXd", 2, {1, 2}},
        {"no range reported: appended", std::nullopt, "abcd", "abcdX", 5, {4, 0}},
        {"range beyond the text is clamped", TextRange{9, 4}, "abcd", "abcdX", 5, {4, 0}},
        {"negative location is clamped", TextRange{-3, 1}, "abcd", "Xabcd", 1, {0, 0}},
        {"empty field", TextRange{0, 0}, "", "X", 1, {0, 0}},
    };
    for (const Case &c : cases) {
        const auto edit = planInsertion(FocusedText{s(c.value), c.selection, {}}, s("X"));
        EXPECT_EQ(edit.newValue, s(c.newValue)) << c.what;
        EXPECT_EQ(edit.caret, c.caret) << c.what;
        // Only that range is written: the rest of the field is not touched.
        EXPECT_EQ(edit.range, c.replaced) << c.what;
        // The replacement is the inserted text alone, so range and replacement together describe
        // the same edit as newValue.
        EXPECT_EQ(edit.replacement, s("X")) << c.what;
    }
    // UTF-16 throughout: the emoji moves the caret by two units.
    const auto emoji = planInsertion(FocusedText{s("ab"), TextRange{1, 0}, {}}, s("😀"));
    EXPECT_EQ(emoji.newValue, s("a😀b"));
    // The emoji starts at 1 and is two units long, so the caret lands at 1 + 2 = 3.
    EXPECT_EQ(emoji.caret, 3);
}

// planReplacement() takes the new text before the old one. The old text must match exactly, case
// included: "hellO" is not accepted for "hello", although the paste checks further down do ignore
// case.
TEST(TextEditPlanningTest, ReplacementFindsTheOldTextAtTheCaretOrInTheSelection)
{
    // "héllo😀" is seven units long: five letters and two for the emoji. With the caret at 11 the
    // old text is looked for from 11 - 7 = 4, which gives the range {4, 7} and, after the three
    // units of "bye", a caret at 7.
    const auto atCaret =
        planReplacement(FocusedText{s("say héllo😀 now"), TextRange{11, 0}, {}}, s("bye"), s("héllo😀"));
    ASSERT_TRUE(atCaret);
    EXPECT_EQ(atCaret->newValue, s("say bye now"));
    EXPECT_EQ(atCaret->caret, 7);
    EXPECT_EQ(atCaret->range, (TextRange{4, 7}));

    // The selection {4, 5} holds exactly "hello", so the old text is found inside it rather than
    // in front of it.
    const auto selected = planReplacement(FocusedText{s("say hello now"), TextRange{4, 5}, {}}, s("bye"), s("hello"));
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->newValue, s("say bye now"));

    // Without a reported range the end of the text serves as the caret: "say hello" has nine
    // units, so "hello" is found from 4.
    const auto atEnd = planReplacement(FocusedText{s("say hello"), std::nullopt, {}}, s("bye"), s("hello"));
    ASSERT_TRUE(atEnd);
    EXPECT_EQ(atEnd->newValue, s("say bye"));

    // The user edited the old text meanwhile: nothing is overwritten.
    EXPECT_FALSE(planReplacement(FocusedText{s("say hellO"), TextRange{9, 0}, {}}, s("bye"), s("hello")));
    // Five units are needed but only three lie before the caret. The start would be -2, so the
    // result must be empty.
    EXPECT_FALSE(planReplacement(FocusedText{s("llo"), TextRange{3, 0}, {}}, s("bye"), s("hello")));
}

// A paste counts when the text now reads as the earlier text with the selection replaced by the
// pasted words, ignoring case. "say " with the caret at 4 and "hello" must become "say hello";
// "hellosay " has the words in the wrong place and "say hellohello" has them once too often.
TEST(TextEditPlanningTest, APasteCountsOnlyByItsWordsWhereTheCaretOrSelectionWas)
{
    struct Case {
        const char *what;
        FocusedText before;
        const char *pasted;
        FocusedText now;
        bool shown;
    };
    // When the new text equals the old one, as with "HELLO" pasted over itself, the moved caret is
    // the evidence. It does not help "Thanks. ", where a real paste would have given "Thanks.
    // Thanks.". In the joined rows one side comes from a neighbouring paragraph that the earlier
    // state does not hold: "Second par end" loses its first ten units and becomes "First hello
    // end", so only "hello end" can be checked against it.
    const Case cases[] = {
        {"at the caret", FocusedText{s("say "), TextRange{4, 0}, {}}, "hello",
         FocusedText{s("say hello"), TextRange{9, 0}, {}}, true},
        {"over the selection", FocusedText{s("say bye now"), TextRange{4, 3}, {}}, "hello",
         FocusedText{s("say hello now"), TextRange{9, 0}, {}}, true},
        {"kept in capitals", FocusedText{s("CODE "), TextRange{5, 0}, {}}, "hello",
         FocusedText{s("CODE HELLO"), TextRange{10, 0}, {}}, true},
        {"over the very words in capitals, only the caret moved", FocusedText{s("HELLO"), TextRange{0, 5}, {}}, "hello",
         FocusedText{s("HELLO"), TextRange{5, 0}, {}}, true},
        {"no caret reported: at the end", FocusedText{s("say "), std::nullopt, {}}, "hello",
         FocusedText{s("say hello"), std::nullopt, {}}, true},
        {"the words already there, nothing changed", FocusedText{s("Thanks. "), TextRange{8, 0}, {}}, "Thanks.",
         FocusedText{s("Thanks. "), TextRange{8, 0}, {}}, false},
        {"the words already there, the caret moved", FocusedText{s("Thanks. "), TextRange{8, 0}, {}}, "Thanks.",
         FocusedText{s("Thanks. "), TextRange{0, 0}, {}}, false},
        {"the words elsewhere", FocusedText{s("say "), TextRange{4, 0}, {}}, "hello",
         FocusedText{s("hellosay "), TextRange{5, 0}, {}}, false},
        {"another change at the place", FocusedText{s("say "), TextRange{4, 0}, {}}, "hello",
         FocusedText{s("say x"), TextRange{5, 0}, {}}, false},
        {"the words twice", FocusedText{s("say "), TextRange{4, 0}, {}}, "hello",
         FocusedText{s("say hellohello"), TextRange{14, 0}, {}}, false},
        {"a selection from the paragraph before, joined", goesOn(s("Second par end"), TextRange{0, 10}, true), "hello",
         FocusedText{s("First hello end"), TextRange{11, 0}, {}}, true},
        {"a selection from the paragraph before, nothing came", goesOn(s("Second par end"), TextRange{0, 10}, true),
         "hello", FocusedText{s("Second par end"), TextRange{0, 10}, {}}, false},
        {"a selection into the paragraph after, joined", goesOn(s("First para"), TextRange{6, 4}, false), "hello",
         FocusedText{s("First hello end"), TextRange{11, 0}, {}}, true},
    };
    for (const Case &c : cases) {
        // The call takes the present state before the earlier one, the reverse of the table. Both
        // have the same type, so swapping them would still compile.
        EXPECT_EQ(pasteShownAt(c.now, c.before, s(c.pasted)), c.shown) << c.what;
    }
}

TEST(TextEditPlanningTest, PastedLinesCountByTheParagraphsTheyMade)
{
    // Two line breaks make three paragraphs: two are expected in earlier, and the last one is the
    // focused text in now.
    const QString lines = s("Shopping:\nEggs\nFlour");
    struct Case {
        const char *what;
        FocusedText before;
        // The paragraphs above the focused one, in reading order, so the last entry is its direct
        // neighbour.
        QStringList earlier;
        FocusedText now;
        bool shown;
    };
    // The caret splits the paragraph into "Second par" and " end". The first pasted line joins the
    // front part and the last line joins the rest, giving "Second parShopping:", "Eggs" and "Flour
    // end".
    const FocusedText atCaret{s("Second par end"), TextRange{10, 0}, {}};
    // Most refused rows spoil one piece of that result: a middle line, the text in front, the text
    // behind or the number of paragraphs. In the last two rows the selection crosses a paragraph
    // border, so the "First " or the " end" that appears was not in the earlier text and must not
    // lead to a refusal.
    const Case cases[] = {
        {"at the caret",
         atCaret,
         {s("Second parShopping:"), s("Eggs")},
         FocusedText{s("Flour end"), TextRange{5, 0}, {}},
         true},
        {"over a selection",
         FocusedText{s("Second par end"), TextRange{7, 3}, {}},
         {s("Second Shopping:"), s("Eggs")},
         FocusedText{s("Flour end"), TextRange{5, 0}, {}},
         true},
        {"kept in capitals",
         atCaret,
         {s("Second parSHOPPING:"), s("EGGS")},
         FocusedText{s("FLOUR end"), TextRange{5, 0}, {}},
         true},
        {"keys lost: the paragraph as it was", atCaret, {s("First"), s("Eggs")}, atCaret, false},
        {"a line missing",
         atCaret,
         {s("Second parShopping:"), s("Milk")},
         FocusedText{s("Flour end"), TextRange{5, 0}, {}},
         false},
        {"the text before the caret changed",
         atCaret,
         {s("SecondShopping:"), s("Eggs")},
         FocusedText{s("Flour end"), TextRange{5, 0}, {}},
         false},
        {"the text after the caret changed",
         atCaret,
         {s("Second parShopping:"), s("Eggs")},
         FocusedText{s("Flour"), TextRange{5, 0}, {}},
         false},
        {"too few paragraphs read", atCaret, {s("Eggs")}, FocusedText{s("Flour end"), TextRange{5, 0}, {}}, false},
        {"a selection from the paragraph before",
         goesOn(s("Second par end"), TextRange{0, 10}, true),
         {s("First Shopping:"), s("Eggs")},
         FocusedText{s("Flour end"), TextRange{5, 0}, {}},
         true},
        {"a selection into the paragraph after",
         goesOn(s("First para"), TextRange{6, 4}, false),
         {s("First Shopping:"), s("Eggs")},
         FocusedText{s("Flour end"), TextRange{5, 0}, {}},
         true},
    };
    for (const Case &c : cases) {
        // The earlier paragraphs stand between the present and the former state, and the pasted
        // text comes last with its line breaks still in it.
        EXPECT_EQ(pasteShownInParagraphs(c.now, c.earlier, c.before, lines), c.shown) << c.what;
    }
}
