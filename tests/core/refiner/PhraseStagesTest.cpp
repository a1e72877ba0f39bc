// Phrase replacement, false-start correction, personal dictionary, snippets.

#include "RefinerTestSupport.h"

#include "core/refiner/RefinerText.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using quillane::DictionaryScope;
using quillane::LocalTranscriptRefiner;
using quillane::PersonalDictionaryTerm;
using quillane::SnippetTemplate;
using quillane::test::contextFor;
using quillane::test::TextCase;

namespace {

// Drives four rewriting stages of the refiner one at a time through its static functions, with no
// pipeline around them. Tables of input and expected text feed one call per row. replacePhrase is
// tested by itself first and later serves as the reference that applyDictionaryTerms must equal
// over a long dictionary. Two small builders make terms and snippets, so a row shows just the
// fields it is about. The tests share no state and may run in any order.
struct PhraseCase {
    const char *name;
    // Blanks at its ends are ignored, and a run of blanks inside it matches any whitespace in the
    // text, a line break included.
    QString phrase;
    QString replacement;
    QString text;
    // The opposite sense of a dictionary term's isCaseSensitive, so a caller that passes on that
    // flag has to negate it.
    bool caseInsensitive;
    QString expected;
};

// A match needs a word edge at both ends: a word character on one side and something else on the
// other. In "a #tag b#tag" the first # follows a blank, so it stays; the second follows b, which
// gives "a #tag bX". Vowel signs belong to the word, so the shorter Hindi phrase is not found
// inside the longer word.
TEST(ReplacePhrase, MatchesWholeWordsAndInsertsLiterally)
{
    const PhraseCase cases[] = {
        {"longer word untouched", "like", "", "I like likely things", true, "I  likely things"},
        {"any letter case", "gpt", "GPT", "Gpt gptx xgpt gpt.", true, "GPT gptx xgpt GPT."},
        {"case-sensitive", "Kube", "Kubernetes", "kube Kube", false, "kube Kubernetes"},
        {"words across a line break", "new york", "New York", "from new\nyork  city", true, "from New York  city"},
        {"phrase blanks collapse", "  new   york ", "NY", "new york", true, "NY"},
        {"leading non-word char needs a word before it", "#tag", "X", "a #tag b#tag", true, "a #tag bX"},
        {"pattern characters are literal", "a.b", "X", "a.b axb", true, "X axb"},
        {"replacement is literal", "price", "$1 \\ \\1 $0", "the price", true, "the $1 \\ \\1 $0"},
        {"blank phrase", "  ", "x", "text", true, "text"},
        {"Hindi word ending in a vowel sign", QString::fromUtf8("हिंदी"), "Hindi", QString::fromUtf8("मैं हिंदी बोलता हूँ"),
         true, QString::fromUtf8("मैं Hindi बोलता हूँ")},
        {"Hindi vowel sign continues the word", QString::fromUtf8("कम"), "less", QString::fromUtf8("कमी है"), true,
         QString::fromUtf8("कमी है")},
        {"Bengali word", QString::fromUtf8("বাংলা"), "Bangla", QString::fromUtf8("আমি বাংলা বলি"), true,
         QString::fromUtf8("আমি Bangla বলি")},
        {"accented word, other case", QString::fromUtf8("café"), "Cafe", QString::fromUtf8("CAFÉ cafés"), true,
         QString::fromUtf8("Cafe cafés")},
    };
    for (const PhraseCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::replacePhrase(c.phrase, c.replacement, c.text, c.caseInsensitive),
                  c.expected);
    }
}

// A correction needs at least three words on each side of the marker, enough shared words, and a
// place in the earlier text where the restart's opening words were said. If one of these is
// missing, the text comes back exactly as it was.
TEST(BacktrackingCorrection, DropsOnlyTheFalseStart)
{
    // The cut starts at the last place where the opening words occur, not at the start of the
    // sentence. In "the quick brown fox jumps sorry quick brown lazy dog" it starts at "quick", so
    // "the" survives and the result is "the quick brown lazy dog".
    const TextCase cases[] = {
        {"restart shares send and report", "send the report to john sorry send the report to mary tomorrow",
         "send the report to mary tomorrow"},
        {"fewer than three words before", "Sorry about that one", "Sorry about that one"},
        {"fewer than three words after", "send the report to john sorry send it",
         "send the report to john sorry send it"},
        {"nothing shared", "I went to the store, actually the weather was lovely today",
         "I went to the store, actually the weather was lovely today"},
        {"restart keeps its full stop and the capital it replaces",
         "Send the report to John. Sorry, send the report to Mary tomorrow.", "Send the report to Mary tomorrow."},
        {"earlier sentences stay", "Hi Anna. Please send the report to John, actually send the report to Mary.",
         "Hi Anna. Please send the report to Mary."},
        {"a sentence closed inside quotes or brackets stays",
         "He said \"stop.\" It works (mostly.) Send the report to John, sorry, send the report to Mary.",
         "He said \"stop.\" It works (mostly.) Send the report to Mary."},
        {"a new line ends the sentence before", "Dear team,\nthe build is red today, sorry, the build is green today.",
         "Dear team,\nthe build is green today."},
        {"capitalised marker starting a sentence",
         "We meet on Monday at noon. Actually we meet on Tuesday at noon! See you.",
         "We meet on Tuesday at noon! See you."},
        {"the later marker decides, earlier text stays",
         "Sorry I am late. Book the train to Paris, actually book the train to Rome.",
         "Sorry I am late. Book the train to Rome."},
        {"i mean with two blanks is no marker", "we walk to the park i  mean walk to the park now",
         "we walk to the park i  mean walk to the park now"},
        {"i mean", "we walk to the park i mean walk to the park now", "we walk to the park now"},
        {"compares the first three restart tokens in order: no", "the quick brown fox jumps sorry lazy dog quick brown",
         "the quick brown fox jumps sorry lazy dog quick brown"},
        {"compares the first three restart tokens in order: yes",
         "the quick brown fox jumps sorry quick brown lazy dog", "the quick brown lazy dog"},
        {"marker inside a word", "the actuallyness of the actually", "the actuallyness of the actually"},
        {"no marker", "nothing to correct here", "nothing to correct here"},
        // The restart replaces from where its opening words were said, the last time.
        {"opening words said twice", "I will call you, I will send it today, sorry, I will send it tomorrow.",
         "I will call you, I will send it tomorrow."},
        {"opening words not said: nothing is replaced", "Book the early train to Paris, sorry, an early train to Rome.",
         "Book the early train to Paris, sorry, an early train to Rome."},
        {"a new sentence takes back the one before only when it says it again from its start",
         "Please send the report to John. Sorry. Send the report to Mary.",
         "Please send the report to John. Sorry. Send the report to Mary."},
        // In punctuated text a marker counts only where it is set off.
        {"set off by a dash", "Send the report to John - sorry - send the report to Mary.", "Send the report to Mary."},
        {"set off by a semicolon", "Send the report to John; sorry, send the report to Mary.",
         "Send the report to Mary."},
        {"titles end no sentence", "Mr. Smith will bring the cake, sorry, Mr. Smith will bring the wine.",
         "Mr. Smith will bring the wine."},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::applyBacktrackingCorrection(c.text), c.expected);
    }
}

// Words are split at apostrophes and hyphens and come out in lower case. "Don't" leaves "don",
// "it's" leaves nothing, and "café-ready" leaves two tokens. The ordered variant keeps the order
// spoken and lists a repeated word once.
TEST(BacktrackingCorrection, SignificantTokens)
{
    EXPECT_EQ(LocalTranscriptRefiner::significantBacktrackingTokens(
                  QString::fromUtf8("Don't send THE report, it's café-ready 42 ok")),
              (QSet<QString>{"don", "send", "report", QString::fromUtf8("café"), "ready"}));
    // A vowel sign or virama never splits a word.
    EXPECT_EQ(LocalTranscriptRefiner::orderedSignificantBacktrackingTokens(QString::fromUtf8("नमस्ते दुनिया नमस्ते")),
              (QStringList{QString::fromUtf8("नमस्ते"), QString::fromUtf8("दुनिया")}));
    // Length alone does not decide: "the" and "and" are as long as "don", which is kept, and still
    // they go.
    EXPECT_TRUE(LocalTranscriptRefiner::significantBacktrackingTokens("the and to it").isEmpty());
}

// In these cases two shared tokens among the restart's first three are enough and one is not. Both
// sides of the first case hold "send" and "report", so the differing name does no harm.
TEST(BacktrackingCorrection, RestartEvidence)
{
    EXPECT_TRUE(
        LocalTranscriptRefiner::hasBacktrackingRestartEvidence("send the report to john", "send the report to mary"));
    EXPECT_FALSE(LocalTranscriptRefiner::hasBacktrackingRestartEvidence("", "send the report"));
    // The earlier side has words here, but no significant ones, which must give the same answer as
    // an empty side.
    EXPECT_FALSE(LocalTranscriptRefiner::hasBacktrackingRestartEvidence("the and it", "send report now"));
    // Only the first three tokens of the restart count, in the order spoken.
    EXPECT_FALSE(
        LocalTranscriptRefiner::hasBacktrackingRestartEvidence("alpha beta gamma", "delta alpha epsilon beta"));
    // The first three tokens are alpha, delta and beta, two of them said before. In the case above
    // they are delta, alpha and epsilon, where alpha stands alone and the fourth token, beta,
    // comes too late.
    EXPECT_TRUE(LocalTranscriptRefiner::hasBacktrackingRestartEvidence("alpha beta gamma", "alpha delta beta epsilon"));
}

PersonalDictionaryTerm term(QString spoken, QString written, bool caseSensitive = false,
                            std::optional<QString> bundle = std::nullopt)
{
    PersonalDictionaryTerm t;
    t.spokenForm = std::move(spoken);
    t.writtenForm = std::move(written);
    t.isCaseSensitive = caseSensitive;
    // With no value the term belongs to no app and applies everywhere.
    t.bundleIdentifier = std::move(bundle);
    return t;
}

struct DictionaryCase {
    const char *name;
    std::vector<PersonalDictionaryTerm> terms;
    QString text;
    // The app that receives the text. Without a value, terms bound to an app must stay out.
    std::optional<QString> target;
    QString expected;
};

// Terms run one after another over the same text, so a later one sees what an earlier one wrote:
// with a to b and b to c, "a" ends as "c". For the same reason the first of two equal spoken forms
// wins, since it leaves no "x" for the second.
TEST(DictionaryTerms, AppliesTermsInOrder)
{
    // App identifiers are trimmed on both sides but compared with their letter case, so
    // "Org.KDE.Kate" does not meet "org.kde.kate". A blank written form disables its term, so a
    // dictionary entry cannot be used to delete a phrase.
    const DictionaryCase cases[] = {
        {"any letter case, whole words",
         {term("quillane", "Quillane")},
         "QUILLANE and quillanes",
         std::nullopt,
         "Quillane and quillanes"},
        {"case-sensitive capitalised form",
         {term("Kube", "Kubernetes", true)},
         "kube Kube",
         std::nullopt,
         "kube Kubernetes"},
        {"app term without a target",
         {term("ship it", "SHIP", false, "org.kde.kate")},
         "ship it",
         std::nullopt,
         "ship it"},
        {"app term, identifier differs in case",
         {term("ship it", "SHIP", false, "org.kde.kate")},
         "ship it",
         "Org.KDE.Kate",
         "ship it"},
        {"app term, identifiers trimmed",
         {term("ship it", "SHIP", false, " org.kde.kate ")},
         "ship it",
         "org.kde.kate  ",
         "SHIP"},
        {"blank identifier applies everywhere", {term("ship it", "SHIP", false, "  ")}, "ship it", "any.app", "SHIP"},
        {"two words across a line break",
         {term("pull request", "PR")},
         "open a pull\nrequest",
         std::nullopt,
         "open a PR"},
        {"written form is literal", {term("cost", "$1 \\0")}, "the cost", std::nullopt, "the $1 \\0"},
        {"later term rewrites an earlier result", {term("a", "b"), term("b", "c")}, "a", std::nullopt, "c"},
        {"first of two equal spoken forms wins", {term("x", "first"), term("x", "second")}, "x", std::nullopt, "first"},
        {"blank forms are skipped", {term(" ", "gone"), term("kept", "  ")}, "kept", std::nullopt, "kept"},
        {"forms are trimmed", {term("  open ai ", " OpenAI ")}, "open ai rocks", std::nullopt, "OpenAI rocks"},
    };
    for (const DictionaryCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::applyDictionaryTerms(c.terms, c.text, contextFor(c.target)), c.expected);
    }
}

// A long dictionary skips terms whose leading ASCII run is absent from the
// case-folded text. That is exact only if every character that matches an
// ASCII letter case-insensitively folds to that letter.
TEST(DictionaryTerms, CaseFoldingAgreesWithCaseInsensitiveMatching)
{
    // Lets the regular expression engine say which characters match an ASCII letter, so the test
    // follows the engine in use and not a fixed list.
    const QRegularExpression anyAsciiLetter(QStringLiteral("^[a-z]$"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::UseUnicodePropertiesOption);
    int equivalents = 0;
    // Covers the range where one QChar holds one character. The counter must be wider than 16
    // bits, or it would wrap to zero before it reached the bound.
    for (char32_t c = 0; c < 0x10000; ++c) {
        // Surrogates are halves of a pair and not characters by themselves.
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const QString character = QString(QChar(char16_t(c)));
        if (!anyAsciiLetter.match(character).hasMatch()) {
            continue;
        }
        ++equivalents;
        const QString folded = character.toCaseFolded();
        // Must come before at(0) below, which needs a character to read. An assertion ends the
        // test here, where an expectation would go on.
        ASSERT_EQ(folded.size(), 1) << "U+" << std::hex << uint(c);
        ASSERT_TRUE(folded.at(0) >= u'a' && folded.at(0) <= u'z') << "U+" << std::hex << uint(c);
        // Checks the way back: the Kelvin sign folds to k, so ^k$ has to match the sign. The
        // letter needs no escaping, as it is known by now to lie between a and z.
        const QRegularExpression same(QStringLiteral("^") + folded + u'$',
                                      QRegularExpression::CaseInsensitiveOption
                                          | QRegularExpression::UseUnicodePropertiesOption);
        EXPECT_TRUE(same.match(character).hasMatch()) << "U+" << std::hex << uint(c);
    }
    EXPECT_GE(equivalents, 52 + 2); // the ASCII letters, the Kelvin sign and the long s
}

// Compares the dictionary stage with plain repeated calls of replacePhrase instead of with results
// written by hand, so any input can serve as a case.
TEST(DictionaryTerms, LongDictionaryMatchesLikeTermByTerm)
{
    // Some terms have no leading ASCII letters, such as "#tag", and some run into another letter,
    // such as "café" and "straße". "caf" and "teria" are parts of "caféteria" and must not match
    // inside it.
    const QStringList spoken = {
        "quill lane", "kube", "K8s",   "café", "caf", "straße",
        "user_id",    "c++",  "#tag",  "x.y",  "ok",  QString::fromUtf8("हिंदी"),
        "sync",       "s",    "teria", "id",   "Ab",  "new york",
        "42",         "a_b",
    };
    std::vector<PersonalDictionaryTerm> terms;
    for (qsizetype i = 0; i < spoken.size(); ++i) {
        // The index in the written form shows which term caused a difference. Every third term
        // from index 0 is case-sensitive: "quill lane" does not match "QUILL LANE", while "kube"
        // at index 1 matches in any case.
        terms.push_back(term(spoken.at(i), QStringLiteral("<%1>").arg(i), i % 3 == 0));
    }
    ASSERT_GE(terms.size(), 16u);

    const QStringList texts = {
        QString::fromUtf8("QUILL LANE and \u212Aube on \u212A8S"),
        QString::fromUtf8("caféteria or CAFÉ or caf, ſync SYNC"),
        QString::fromUtf8("STRASSE straße user_id USER_ID c++ x.y #tag b#tag"),
        QString::fromUtf8("ok okay OK, मैं हिंदी 42 420 a_b ab AB"),
        QString::fromUtf8("new\nyork id_ id s ſ S teria"),
    };
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    QStringList inputs = texts;
    for (int round = 0; round < 200; ++round) {
        QString text;
        for (int w = 0; w < 12; ++w) {
            QString word = spoken.at(random.bounded(int(spoken.size())));
            if (random.bounded(2)) {
                // Upper case can change the length: "straße" becomes "STRASSE", one letter longer.
                word = word.toUpper();
            }
            text += word + (random.bounded(4) == 0 ? QStringLiteral(",\n") : QStringLiteral(" "));
        }
        inputs.append(text);
    }
    for (const QString &text : inputs) {
        QString expected = text;
        for (const PersonalDictionaryTerm &t : terms) {
            // Each result is the input of the next term, so the order of the list counts here just
            // as in the dictionary stage.
            expected = LocalTranscriptRefiner::replacePhrase(t.spokenForm, t.writtenForm, expected, !t.isCaseSensitive);
        }
        EXPECT_EQ(LocalTranscriptRefiner::applyDictionaryTerms(terms, text, contextFor(std::nullopt)), expected)
            << quillane::test::visible(text);
    }
}

SnippetTemplate snippet(QString cue, QString content, bool enabled = true)
{
    SnippetTemplate s;
    s.title = "t";
    s.cuePhrase = std::move(cue);
    s.content = std::move(content);
    s.isEnabled = enabled;
    return s;
}

// Snippets run in list order over the same text: "one" becomes "two", which the second snippet
// turns into "three". A disabled snippet, or one with a blank cue or blank content, leaves the
// text alone.
TEST(SnippetTemplates, ExpandsEnabledCues)
{
    // A full stop after the cue goes when the content closes its own sentence, so "Shout." gives
    // "Go!". Three dots are no such full stop: "shout..." gives "Go!...".
    const struct {
        const char *name;
        std::vector<SnippetTemplate> snippets;
        QString text;
        QString expected;
    } cases[] = {
        {"cue in any case, content trimmed, inner line break kept",
         {snippet("my address", "  221B Baker Street\nLondon \n")},
         "send it to My Address please",
         "send it to 221B Baker Street\nLondon please"},
        {"disabled", {snippet("sig", "Best, Tom", false)}, "sig", "sig"},
        {"blank cue", {snippet("  ", "Best, Tom")}, "sig", "sig"},
        {"blank content", {snippet("sig", " \n ")}, "sig", "sig"},
        {"content is literal", {snippet("price tag", "$2 \\n")}, "price tag", "$2 \\n"},
        {"in list order", {snippet("one", "two"), snippet("two", "three")}, "one", "three"},
        // Content that ends its own sentence takes the engine's full stop after the cue.
        {"content closing its sentence",
         {snippet("my signature", "Best regards, Tom."), snippet("shout", "Go!")},
         "Thanks again. My signature. Shout. And shout... my signature",
         "Thanks again. Best regards, Tom. Go! And Go!... Best regards, Tom."},
        {"content without a closing mark keeps the engine's",
         {snippet("sig", "Best, Tom")},
         "Thanks. Sig.",
         "Thanks. Best, Tom."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::applySnippetTemplates(c.snippets, c.text), c.expected);
    }
}

} // namespace
