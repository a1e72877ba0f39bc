/*
 * Pins down which words of a text the detector offers as unknown, in what order and with what
 * score. Tests that need real vocabulary share one en_US Enchant checker; tests of filtering,
 * ranking and tokenising inject a fake checker whose short word list makes the outcome predictable
 * and whose log shows which words got that far. The arguments to candidates() are the text, the
 * personal dictionary, the ignored words and the limit, and the results come back ranked, so order
 * is checked along with content.
 */
#include "services/language/UnknownWordDetector.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace quillane;

namespace {

// Knows exactly the words it is given, and counts how often it was asked.
class ListSpellChecker final : public SpellChecking {
public:
    explicit ListSpellChecker(QSet<QString> known)
        : m_known(std::move(known))
    {
    }
    bool isKnownWord(const QString &word) override
    {
        // Logged before lower-casing, so a test sees the exact spelling the detector passed in.
        asked.append(word);
        return m_known.contains(word.toLower());
    }
    QStringList asked;

private:
    QSet<QString> m_known;
};

std::shared_ptr<EnchantSpellChecker> realChecker()
{
    // A function-local static is built on first use and then shared, so the dictionary is loaded
    // once for all tests that call this.
    static auto checker = std::make_shared<EnchantSpellChecker>(QStringLiteral("en_US"));
    return checker;
}

PersonalDictionaryTerm term(const QString &spoken, const QString &written)
{
    PersonalDictionaryTerm t;
    t.spokenForm = spoken;
    t.writtenForm = written;
    return t;
}

QStringList tokens(const std::vector<UnknownWordCandidate> &candidates)
{
    QStringList list;
    for (const auto &c : candidates) {
        list << c.token;
    }
    return list;
}

} // namespace

TEST(EnchantSpellChecker, KnowsRealWordsAndNotInventedOnes)
{
    auto checker = realChecker();
    ASSERT_EQ(checker->dictionaryLanguage(), "en_US");
    for (const char *word : {"keyboard", "Wednesday", "don't", "don\u2019t", "colour"}) {
        if (QString(word) == "colour") {
            EXPECT_FALSE(checker->isKnownWord(QString::fromUtf8(word))) << "en_US spells it color";
            continue;
        }
        EXPECT_TRUE(checker->isKnownWord(QString::fromUtf8(word))) << word;
    }
    for (const char *word : {"kubectl", "Quillane", "grpcurl"}) {
        EXPECT_FALSE(checker->isKnownWord(QString::fromUtf8(word))) << word;
    }
}

TEST(UnknownWordDetector, FindsInventedWordsWithTheRealSpellChecker)
{
    UnknownWordDetector detector(realChecker());
    const auto found = detector.candidates(
        "Please run kubectl apply, then restart the Quillane daemon and check kubectl logs again.", {}, {}, 5);
    ASSERT_EQ(tokens(found), (QStringList{"kubectl", "Quillane"}));
    // Two occurrences of kubectl score 1.0 + 0.2 = 1.2, and the single Quillane stays at 1.0.
    EXPECT_DOUBLE_EQ(found[0].score, 1.2);
    EXPECT_DOUBLE_EQ(found[1].score, 1.0);
}

TEST(UnknownWordDetector, AHyphenatedWordIsACandidateOnlyWhenNoPartIsKnown)
{
    UnknownWordDetector detector(realChecker());
    EXPECT_TRUE(detector.candidates("a voice-driven editor with well-known shortcuts", {}, {}, 5).empty());
    // Only partly misspelled: one part is a word.
    EXPECT_TRUE(detector.candidates("the zorblat-driven pipeline and a fast-zorblat", {}, {}, 5).empty());
    EXPECT_EQ(tokens(detector.candidates("the zorblat-frimbel pipeline", {}, {}, 5)), QStringList{"zorblat-frimbel"});
}

TEST(UnknownWordDetector, FiltersBeforeAskingTheChecker)
{
    auto checker = std::make_shared<ListSpellChecker>(QSet<QString>{});
    UnknownWordDetector detector(checker);
    // Both forms protect their single words: "Kube" is covered by the written form and "control"
    // by the spoken one. The ignored entry "  blorp " matches Blorp and blorp despite its blanks
    // and case.
    const std::vector<PersonalDictionaryTerm> dictionary{term("cube control", "Kube Ctl"), term("x", "a b")};
    const auto found =
        detector.candidates("THE zyx Kube control Blorp and blorp ZYXX ok", dictionary, {"  blorp "}, 10);
    EXPECT_EQ(tokens(found), (QStringList{"zyx", "ZYXX"}));
    // Stop words, ignored words, protected dictionary words and two-letter words never reach the checker.
    EXPECT_EQ(checker->asked, (QStringList{"zyx", "ZYXX"}));
}

TEST(UnknownWordDetector, RanksByRepetitionThenFirstAppearance)
{
    auto checker = std::make_shared<ListSpellChecker>(QSet<QString>{"word"});
    UnknownWordDetector detector(checker);
    // Zanzo occurs three times in three casings and scores 1.4, beating Florp with two, although
    // Florp comes first. The token keeps the spelling of its first occurrence.
    const auto found = detector.candidates("Florp word Zanzo word zanzo word ZANZO florp", {}, {}, 0);
    ASSERT_EQ(found.size(), 1u) << "a limit below one still gives one candidate";
    EXPECT_EQ(found[0].token, "Zanzo");
    EXPECT_DOUBLE_EQ(found[0].score, 1.4);
    EXPECT_EQ(checker->asked.filter(QRegularExpression("^zanzo$", QRegularExpression::CaseInsensitiveOption)).size(), 1)
        << "one check per lower-cased word";

    // Qwerp and Florp tie at one occurrence, so the earlier one wins the single place that a
    // negative limit leaves.
    const auto both = detector.candidates("word Qwerp word Florp", {}, {}, -3);
    EXPECT_EQ(tokens(both), QStringList{"Qwerp"});
    EXPECT_EQ(tokens(detector.candidates("word Qwerp word Florp", {}, {}, 2)), (QStringList{"Qwerp", "Florp"}));

    // Seven occurrences at 0.2 per repeat would give 2.2; the expected 1.8 shows that the score is
    // capped.
    std::vector<UnknownWordCandidate> many =
        detector.candidates("xyzzy xyzzy xyzzy xyzzy xyzzy xyzzy xyzzy", {}, {}, 3);
    ASSERT_EQ(many.size(), 1u);
    EXPECT_DOUBLE_EQ(many[0].score, 1.8);
}

TEST(UnknownWordDetector, TokensAndSnippets)
{
    auto checker = std::make_shared<ListSpellChecker>(QSet<QString>{});
    UnknownWordDetector detector(checker);
    // Inner apostrophes and hyphens stay inside one token.
    EXPECT_EQ(tokens(detector.candidates("flibber's snarf-blat", {}, {}, 5)), (QStringList{"flibber's", "snarf-blat"}));

    // The double blank and the blank line must each shrink to one space, and the snippet must stop
    // after seven words.
    const QString text = "Zorblax  appears\n\nat the very start of a much longer text that goes on and on";
    const auto found = detector.candidates(text, {}, {}, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].snippet, "Zorblax appears at the very start of");

    // A Hindi word with vowel signs is one word, never a piece of one.
    const auto hindi =
        detector.candidates(QString::fromUtf8("\u0928\u092e\u0938\u094d\u0924\u0947 zorblax"), {}, {}, 5);
    // The checker knows no words here, so the Hindi word is absent because the detector drops it,
    // not because the checker accepted it.
    EXPECT_EQ(tokens(hindi), QStringList{"zorblax"});
}

TEST(UnknownWordDetector, NoCrashOnLargeOrLetterlessInput)
{
    UnknownWordDetector detector(realChecker());
    EXPECT_TRUE(detector.candidates("", {}, {}, 3).empty());
    EXPECT_TRUE(detector.candidates("123 456 -- !!! 42.5", {}, {}, 3).empty());
    QString large;
    for (int i = 0; i < 8000; ++i) {
        QString word = QStringLiteral("blorf");
        // Spells i % 500 in base 26, lowest digit first: 0 adds nothing, 27 adds "bb". That makes
        // 500 distinct words, each repeated 16 times.
        for (int n = i % 500; n > 0; n /= 26) {
            word += QChar(u'a' + n % 26);
        }
        large += word + QStringLiteral(" zanzibar ");
    }
    const auto found = detector.candidates(large, {}, {}, 3);
    EXPECT_EQ(found.size(), 3u);
}
