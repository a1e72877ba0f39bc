// The word classes the refiner's rules ask for, from the hand-written closed
// classes and from the table built out of WordNet.

#include "core/refiner/EnglishLexicon.h"
#include "core/refiner/WordNetLexicon.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

using quillane::refiner::isWord;
using quillane::refiner::WordClass;
namespace wordnet = quillane::refiner::wordnet;

namespace {

// Reads the packed table from front to back and looks each decoded word up again with classesOf(),
// so the plain walk and the lookup must agree. An entry holds the number of leading bytes it
// shares with the word before, the number of new bytes, those bytes themselves, and then
// kClassBytes bytes of classes.
TEST(Lexicon, EveryWordOfTheTableIsFoundWithItsClasses)
{
    const wordnet::Table &table = wordnet::table();
    // An empty table would skip the loop below, so its size is checked first.
    ASSERT_GT(table.blockCount, 1000u);
    // Lives across the rounds because an entry stores only where it departs from the word before
    // it. Entries can therefore be decoded only in order, starting from the first.
    std::string word;
    std::size_t words = 0;
    // The step is made in the body, in two parts: past the counts and the new bytes, then past the
    // classes. Both must match the table's layout exactly, or the next round takes letters for
    // counts.
    for (std::size_t at = 0; at < table.size;) {
        const std::size_t shared = table.entries[at];
        const std::size_t rest = table.entries[at + 1];
        // No entry can share more than the previous word has, and the first can share nothing.
        // Without this check resize() would pad the word with zero bytes and the damage would show
        // only later.
        ASSERT_LE(shared, word.size());
        word.resize(shared);
        // The length is passed along because the bytes in the table have no terminating null. With
        // "station" as the previous word, a shared count of 7 and the one new byte "s" would give
        // "stations".
        word.append(reinterpret_cast<const char *>(table.entries + at + 2), rest);
        at += 2 + rest;
        const std::uint32_t classes = wordnet::classesAt(table.entries + at);
        at += wordnet::kClassBytes;
        // ASSERT ends the test at the first mismatch; once the walk is out of step, the words
        // after it mean nothing either.
        ASSERT_EQ(wordnet::classesOf(word), classes) << word;
        ++words;
    }
    // Catches a table that is consistent in itself but has lost a large part of its words.
    EXPECT_GT(words, 50000u);
    // A word that is not in the table has no class at all, which reads as 0. The empty text must
    // give that too, and the other two probe towards either end of the alphabet.
    EXPECT_EQ(wordnet::classesOf(""), 0);
    EXPECT_EQ(wordnet::classesOf("zzzzzz"), 0);
    EXPECT_EQ(wordnet::classesOf("aaaaaa"), 0);
}

// Asks isWord() about single words, class by class. The rows that expect false mark where a class
// ends: "cancellation" is an act, but neither a thing nor an occasion. Classes may overlap, as
// "wedding" is both an act and an occasion.
TEST(Lexicon, OpenClassesComeFromWordNetWithTheirRegularEndings)
{
    // An underscore joins the parts of a compound, which is judged as a whole: "bronze_age" is an
    // era name though "bronze" is not, and "golden_age" is none either. Endings count for most
    // classes, so "ships" and "shipped" are verbs, but the AsListed classes want the listed form:
    // "sign" passes and "signs" does not, while "news" passes because it is listed with its "s".
    const struct {
        WordClass wordClass;
        // UTF-16 literals, so that "café" and the curly apostrophe in "they’re" reach isWord()
        // without a conversion that depends on the source encoding.
        const char16_t *word;
        bool is;
    } cases[] = {
        {WordClass::nounOfAThing, u"station", true},
        {WordClass::nounOfAThing, u"mother", true},
        {WordClass::nounOfAThing, u"release", true},
        {WordClass::nounOfAThing, u"Kitchens", true},
        {WordClass::nounOfAThing, u"cancellation", false},
        {WordClass::nounOfAnAct, u"cancellation", true},
        {WordClass::nounOfAnAct, u"wedding", true},
        {WordClass::nounOfAnOccasion, u"wedding", true},
        {WordClass::nounOfAnOccasion, u"appointment", true},
        {WordClass::nounOfAnOccasion, u"cancellation", false},
        {WordClass::nounOfAnOccasion, u"trial", false},
        {WordClass::nounOfAProcess, u"thaw", true},
        {WordClass::nounOfAnActivity, u"inspection", true},
        {WordClass::nounOfAnActivity, u"delivery", false},
        {WordClass::nounOfAnAgreement, u"contract", true},
        {WordClass::nounOfAnAgreement, u"warranties", true},
        {WordClass::nounOfAnAgreement, u"reply", false},
        {WordClass::nounOfAnAgreement, u"loan", true},
        {WordClass::nounOfAnAgreement, u"money", false},
        {WordClass::nounOfAnAgreement, u"deal", false},
        {WordClass::nounOfAMessage, u"checklist", true},
        {WordClass::nounOfAMessage, u"gap", false},
        {WordClass::nounOfAnAnimal, u"tapir", true},
        {WordClass::nounOfAnAnimal, u"heifers", true},
        {WordClass::nounOfAnAnimal, u"butcher", false},
        {WordClass::nounOfAPhenomenon, u"storm", true},
        {WordClass::nounOfAQuantity, u"peak", true},
        {WordClass::nounOfAState, u"quarantine", true},
        {WordClass::nounRarelyUsed, u"quarantine", true},
        {WordClass::nounRarelyUsed, u"suckling", true},
        {WordClass::nounRarelyUsed, u"meeting", false},
        {WordClass::nounOfAState, u"dormancy", true},
        {WordClass::nounOfATime, u"morning", true},
        {WordClass::nounOfASeason, u"Christmas", true},
        {WordClass::nounOfASeason, u"January", true},
        {WordClass::nounOfASeason, u"morning", false},
        {WordClass::nounOfAVerbsAct, u"test", true},
        {WordClass::nounAlsoOfAVerbsAct, u"return", true},
        {WordClass::nounAlsoOfAVerbsAct, u"call", false},
        {WordClass::chieflyAdjective, u"dry", true},
        {WordClass::chieflyAdjective, u"calmer", true},
        {WordClass::chieflyAdjective, u"busiest", true},
        {WordClass::chieflyAdjective, u"key", false},
        {WordClass::nounOrComparative, u"broker", true},
        {WordClass::nounOrComparative, u"calmer", false},
        {WordClass::nounOrComparative, u"station", false},
        {WordClass::adjectiveOfADuration, u"long", true},
        {WordClass::adjectiveOfADuration, u"brief", true},
        {WordClass::adjectiveOfADuration, u"lengthy", true},
        {WordClass::adjectiveOfADuration, u"hard", false},
        {WordClass::adjectiveOfAMeasure, u"narrow", true},
        {WordClass::adjectiveOfAMeasure, u"small", true},
        {WordClass::adjectiveOfAMeasure, u"hungry", false},
        {WordClass::adjectiveOfAMeasure, u"long", false},
        {WordClass::eraNameWithACapital, u"Perpendicular", true},
        {WordClass::eraNameWithACapital, u"Gothic", true},
        {WordClass::eraNameWithACapital, u"broker", false},
        {WordClass::eraName, u"Jurassic", true},
        {WordClass::eraName, u"Victorian", true},
        {WordClass::eraName, u"baroque", true},
        {WordClass::eraName, u"medieval", true},
        {WordClass::eraName, u"age", false},
        {WordClass::eraName, u"Arts_and_Crafts", true},
        {WordClass::eraName, u"Mesolithic", true},
        {WordClass::eraName, u"bronze", false},
        {WordClass::eraName, u"bronze_age", true},
        {WordClass::eraName, u"golden_age", false},
        {WordClass::compoundOfAMarkWord, u"sigmoid_colon", true},
        {WordClass::compoundOfAMarkWord, u"rest_period", true},
        {WordClass::compoundOfAMarkWord, u"station_period", false},
        {WordClass::eraName, u"art_deco", true},
        {WordClass::eraName, u"day", false},
        {WordClass::eraName, u"ice", false},
        {WordClass::eraName, u"Ming", false},
        {WordClass::eraNameAfterDeterminer, u"Ming", true},
        {WordClass::eraNameAfterDeterminer, u"Plantagenet", true},
        {WordClass::eraNameAfterDeterminer, u"dynasty", false},
        {WordClass::verbOfPuttingOrHaving, u"put", true},
        {WordClass::verbOfPuttingOrHaving, u"spooled", true},
        {WordClass::verbOfPuttingOrHaving, u"bought", true},
        {WordClass::verbOfPuttingOrHaving, u"know", false},
        {WordClass::verbTakingAClause, u"think", true},
        {WordClass::verbTakingAClause, u"guessed", true},
        {WordClass::verbTakingAClause, u"said", true},
        {WordClass::verbTakingAClause, u"try", false},
        {WordClass::verbTakingAClause, u"rains", false},
        {WordClass::verb, u"shipped", true},
        {WordClass::verb, u"ships", true},
        {WordClass::verb, u"went", true},
        {WordClass::verb, u"cooling_off", true},
        {WordClass::verb, u"washing_out", true},
        {WordClass::verb, u"cooling_over", false},
        {WordClass::verb, u"kitchen", false},
        {WordClass::verbAsListed, u"sign", true},
        {WordClass::verbAsListed, u"signs", false},
        {WordClass::gerund, u"lambing", true},
        {WordClass::gerund, u"evening", false},
        {WordClass::gerund, u"building", false},
        {WordClass::nounAsListed, u"news", true},
        {WordClass::nounAsListed, u"kids", false},
        {WordClass::unknownWord, u"deload", true},
        {WordClass::unknownWord, u"Diwali", true},
        {WordClass::unknownWord, u"station", false},
        {WordClass::unknownWord, u"café", true},
        {WordClass::determiner, u"The", true},
        {WordClass::auxiliaryContraction, u"they\u2019re", true},
        {WordClass::prepositionOfADuration, u"within", true},
    };
    for (const auto &c : cases) {
        // The view finds its length from the literal's terminating null. EXPECT lets the loop go
        // on, so one run shows all the words whose class has changed.
        EXPECT_EQ(isWord(c.wordClass, QStringView(c.word)), c.is) << QString::fromUtf16(c.word).toStdString();
    }
}

} // namespace
