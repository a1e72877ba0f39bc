/*
 * Answers whether an English word belongs to a given word class. It draws on two sources: a table
 * of hand-written words, built once into a hash of bit sets, and WordNet's table, whose classes
 * come as the bits of a 32-bit number. isWord() fetches the word's record from a small per-thread
 * cache, which folds the spelling and searches both sources when the word is new.
 * isOpenClassWord() then answers the classes drawn from WordNet, taking regular endings off where
 * the word alone does not settle it. For the remaining classes it gives no answer, and isWord()
 * reads the hand-written set instead.
 */
#include "core/refiner/EnglishLexicon.h"

#include "core/refiner/WordNetLexicon.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <array>
#include <bitset>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillane::refiner {

namespace {

// Holds only while particleBeforeAPurpose is the last enumerator of WordClass. A class added after
// it would get a bit past the end of ClassSet, and std::bitset's set() and test() throw
// std::out_of_range for such a bit.
constexpr size_t kClassCount = size_t(WordClass::particleBeforeAPurpose) + 1;

struct ClassWords {
    WordClass wordClass;
    // The list only refers to its array, which lives as long as the table entry does. lexicon()
    // copies the words into QStrings before the table goes.
    std::initializer_list<const char16_t *> words;
};

// Lower case, with the typewriter apostrophe.
using ClassSet = std::bitset<kClassCount>;

// Every hand-written word with the classes it is in.
const QHash<QString, ClassSet> &lexicon()
{
    // Built on the first call. C++ runs the initialiser of a local static once, even when several
    // threads arrive together, and the finished hash is const, so reading it afterwards needs no
    // lock.
    static const QHash<QString, ClassSet> classes = [] {
        // A word stands in as many rows as it has classes. closedClassesOf() folds the word it is
        // asked about but not these entries, so an entry with a capital or a curly apostrophe
        // would never be found. No ending is taken off for the hand-written classes either, so
        // each form needs its own entry, as "need" and "needs" have in verbTakingAMarkAsObject.
        const ClassWords table[] = {
            {WordClass::determiner,
             {u"a", u"an", u"the", u"this", u"that", u"these", u"those", u"every", u"each", u"which", u"any",
              u"another", u"some"}},
            {WordClass::possessiveDeterminer, {u"my", u"your", u"his", u"her", u"its", u"our", u"their", u"whose"}},
            {WordClass::subjectPronoun, {u"i", u"you", u"he", u"she", u"it", u"we", u"they"}},
            {WordClass::auxiliary, {u"am",  u"is",    u"are",   u"was",    u"were", u"be",    u"been", u"being",
                                    u"has", u"have",  u"had",   u"do",     u"does", u"did",   u"will", u"would",
                                    u"can", u"could", u"shall", u"should", u"may",  u"might", u"must"}},
            {WordClass::auxiliaryContraction,
             {u"i'm",   u"you're",  u"we're", u"they're", u"he's",  u"she's",  u"it's",  u"that's", u"there's",
              u"i'll",  u"you'll",  u"we'll", u"they'll", u"he'll", u"she'll", u"it'll", u"i've",   u"you've",
              u"we've", u"they've", u"i'd",   u"you'd",   u"we'd",  u"they'd", u"he'd",  u"she'd",  u"let's"}},
            {WordClass::negativeAuxiliary,
             {u"isn't", u"aren't", u"wasn't", u"weren't", u"don't", u"doesn't", u"didn't", u"haven't", u"hasn't",
              u"hadn't", u"won't", u"wouldn't", u"can't", u"couldn't", u"shouldn't", u"mustn't"}},
            {WordClass::particle, {u"up", u"down", u"out", u"off", u"over", u"on", u"back", u"away", u"around", u"by"}},
            {WordClass::auxiliaryOfMany,
             {u"do", u"are", u"were", u"have", u"don't", u"aren't", u"weren't", u"haven't"}},
            {WordClass::formOfBe,
             {u"am", u"is", u"are", u"was", u"were", u"be", u"been", u"being", u"i'm", u"im", u"you're", u"we're",
              u"they're", u"he's", u"she's"}},
            {WordClass::speakerPronoun, {u"i", u"we", u"you"}},
            {WordClass::objectPronoun, {u"me", u"you", u"him", u"her", u"it", u"us", u"them"}},
            {WordClass::preposition,
             {u"to",      u"at",      u"in",      u"on",      u"for",       u"from",       u"with",    u"by",
              u"about",   u"over",    u"under",   u"after",   u"before",    u"until",      u"till",    u"of",
              u"into",    u"onto",    u"off",     u"up",      u"down",      u"out",        u"through", u"during",
              u"within",  u"without", u"between", u"among",   u"amongst",   u"across",     u"around",  u"near",
              u"since",   u"via",     u"than",    u"like",    u"as",        u"throughout", u"despite", u"upon",
              u"toward",  u"towards", u"per",     u"along",   u"alongside", u"behind",     u"beside",  u"inside",
              u"outside", u"above",   u"below",   u"beneath", u"against",   u"beyond"}},
            {WordClass::placePreposition,
             {u"at", u"to", u"from", u"in", u"near", u"round", u"past", u"outside", u"inside"}},
            {WordClass::prepositionOfADuration, {u"during", u"throughout", u"within"}},
            {WordClass::prepositionOfTime,
             {u"during", u"through", u"throughout", u"within", u"outside", u"over", u"for", u"across", u"in", u"before",
              u"after", u"until", u"till"}},
            {WordClass::prepositionOfExtent,
             {u"during", u"through", u"throughout", u"within", u"over", u"across", u"in", u"outside"}},
            {WordClass::prepositionOfAPoint, {u"before", u"after", u"until", u"till"}},
            {WordClass::prepositionOfATopic, {u"of", u"about"}},
            {WordClass::partOfASpan,
             {u"end", u"start", u"beginning", u"middle", u"rest", u"remainder", u"length", u"duration", u"course",
              u"close", u"half", u"part"}},
            {WordClass::postDeterminer,
             {u"other", u"same", u"usual", u"more", u"less", u"much", u"enough", u"else", u"former", u"latter",
              u"own"}},
            {WordClass::indefiniteDeterminer,
             {u"a", u"an", u"another", u"some", u"any", u"no", u"several", u"few", u"many"}},
            {WordClass::nounMustFollow,
             {u"of", u"has", u"during", u"within", u"throughout", u"than", u"among", u"amongst", u"between", u"via",
              u"despite", u"upon", u"toward", u"towards", u"onto", u"whose", u"per"}},
            {WordClass::coordinatingConjunction, {u"and", u"or", u"nor"}},
            {WordClass::clauseOpener,
             {u"because", u"cause", u"cos", u"since", u"so", u"but", u"although", u"though", u"unless", u"whereas"}},
            {WordClass::conjunction,
             {u"and", u"or", u"nor", u"but", u"so", u"because", u"if", u"when", u"while", u"then", u"although",
              u"though", u"unless", u"whereas"}},
            {WordClass::adverb,
             {u"not", u"never", u"now", u"here", u"there", u"today", u"tomorrow", u"yesterday", u"tonight", u"again",
              u"already", u"also", u"too", u"just"}},
            {WordClass::degreeAdverb,
             {u"so", u"very", u"really", u"truly", u"terribly", u"deeply", u"awfully", u"too", u"sincerely",
              u"genuinely", u"extremely"}},
            {WordClass::verbOfFeelingOrSaying,
             {u"feel", u"feels", u"felt", u"feeling", u"say", u"says", u"said", u"saying"}},
            {WordClass::quantifier, {u"some", u"no", u"what", u"whose", u"such", u"several", u"many", u"both", u"few"}},
            {WordClass::article, {u"a", u"an", u"the"}},
            {WordClass::irregularPastVerb, {u"went", u"came", u"left",  u"ran",  u"won",   u"lost", u"began", u"broke",
                                            u"fell", u"got",  u"made",  u"said", u"saw",   u"took", u"gave",  u"sold",
                                            u"paid", u"sent", u"spent", u"told", u"wrote", u"ate",  u"quit",  u"shut"}},
            {WordClass::linkingVerb, {u"needs", u"means", u"seems", u"looks", u"goes", u"comes"}},
            {WordClass::sentenceOpener,
             {u"i",    u"i'm",     u"i'll",   u"i've",    u"i'd",    u"we",     u"we're",   u"we'll",   u"we've",
              u"we'd", u"you",     u"you're", u"you'll",  u"you've", u"they",   u"they're", u"they'll", u"he",
              u"she",  u"he's",    u"she's",  u"it's",    u"let's",  u"please", u"thanks",  u"thank",   u"see",
              u"bye",  u"goodbye", u"hi",     u"hello",   u"hey",    u"okay",   u"ok",      u"yes",     u"yeah",
              u"no",   u"sorry",   u"cheers", u"regards", u"talk",   u"call",   u"love",    u"dear",    u"don't"}},
            {WordClass::interjection, {u"please", u"thanks", u"yes"}},
            {WordClass::streetKind,
             {u"street",  u"st",        u"road",  u"rd",      u"lane",    u"ln",    u"avenue",   u"ave",
              u"drive",   u"close",     u"way",   u"court",   u"ct",      u"place", u"crescent", u"terrace",
              u"gardens", u"square",    u"grove", u"row",     u"walk",    u"hill",  u"park",     u"mews",
              u"rise",    u"boulevard", u"blvd",  u"parkway", u"highway", u"view",  u"green",    u"parade"}},
            {WordClass::questionWord, {u"what", u"where", u"when", u"why", u"who", u"how", u"which", u"whose"}},
            {WordClass::pastReportingVerb,
             {u"thought",  u"assumed",   u"expected",  u"heard",     u"believed", u"figured",
              u"guessed",  u"supposed",  u"imagined",  u"presumed",  u"reckoned", u"understood",
              u"hoped",    u"feared",    u"suspected", u"said",      u"claimed",  u"told",
              u"promised", u"predicted", u"forgot",    u"remembered"}},
            {WordClass::presentReportingVerb,
             {u"says", u"say", u"states", u"state", u"reads", u"shows", u"show", u"lists", u"claims", u"suggests",
              u"suggest", u"indicates", u"indicate", u"mentions", u"notes", u"reports", u"confirms"}},
            // Names of eras whose era WordNet lacks: names it does not hold at
            // all ("Heian", "Meiji", "interwar"); names it holds only as a
            // people, a place, a person or a plain adjective ("Edo": a city;
            // "Georgian": a person from Georgia; "postwar": after a war); and
            // names it knows as eras only in a sense it lists after another,
            // which the rules can trust only where said with a capital, so
            // not in raw words ("gothic", "ottoman", "enlightenment").
            {WordClass::eraName,
             {u"archaean",        u"ediacaran",    u"paleogene",     u"palaeogene",  u"neogene",       u"palaeozoic",
              u"interglacial",    u"chalcolithic", u"megalithic",    u"minoan",      u"mycenaean",     u"hellenistic",
              u"pharaonic",       u"amarna",       u"achaemenid",    u"parthian",    u"sasanian",      u"sassanid",
              u"vedic",           u"mauryan",      u"mughal",        u"ottoman",     u"abbasid",       u"fatimid",
              u"mamluk",          u"ottonian",     u"anglo-saxon",   u"viking",      u"jomon",         u"yayoi",
              u"kofun",           u"heian",        u"kamakura",      u"muromachi",   u"sengoku",       u"momoyama",
              u"azuchi-momoyama", u"edo",          u"tokugawa",      u"meiji",       u"taisho",        u"showa",
              u"heisei",          u"reiwa",        u"joseon",        u"goryeo",      u"jacobean",      u"georgian",
              u"regency",         u"edwardian",    u"napoleonic",    u"reformation", u"enlightenment", u"rococo",
              u"gothic",          u"neoclassical", u"expressionist", u"cubist",      u"modernist",     u"weimar",
              u"soviet",          u"antebellum",   u"postbellum",    u"colonial",    u"precolonial",   u"postcolonial",
              u"interwar",        u"inter-war",    u"postwar",       u"prewar",      u"wartime"}},
            {WordClass::eraNameAfterDeterminer,
             {u"tang", u"gupta", u"asuka", u"song", u"yuan", u"stuart", u"roman", u"saxon", u"classical", u"romantic",
              u"imperial", u"blue", u"rose", u"late", u"early", u"middle", u"mid"}},
            {WordClass::eraModifier, {u"late", u"early", u"mid", u"middle"}},
            {WordClass::ordinal,
             {u"first", u"second", u"third", u"fourth", u"fifth", u"sixth", u"seventh", u"eighth", u"ninth", u"tenth",
              u"next", u"last", u"final", u"previous", u"following", u"current"}},
            {WordClass::timeUnit,
             {u"second", u"minute", u"hour", u"day", u"night", u"week", u"fortnight", u"month", u"quarter", u"term",
              u"semester", u"season", u"year", u"decade", u"century"}},
            {WordClass::countedUnit,
             {u"day",      u"days",    u"week",      u"month",     u"year",      u"hour",     u"minute",   u"second",
              u"night",    u"morning", u"afternoon", u"evening",   u"weekend",   u"quarter",  u"person",   u"head",
              u"user",     u"student", u"child",     u"member",    u"guest",     u"customer", u"employee", u"item",
              u"unit",     u"piece",   u"order",     u"visit",     u"click",     u"use",      u"one",      u"kilo",
              u"kilogram", u"pound",   u"mile",      u"kilometer", u"kilometre", u"liter",    u"litre",    u"gallon",
              u"share",    u"seat",    u"ticket",    u"page",      u"word",      u"game",     u"match",    u"round",
              u"trip",     u"session", u"class",     u"lesson",    u"team",      u"player",   u"copy",     u"box"}},
            {WordClass::numberWord,
             {u"one",       u"two",      u"three",    u"four",    u"five",     u"six",      u"seven",   u"eight",
              u"nine",      u"ten",      u"eleven",   u"twelve",  u"thirteen", u"fourteen", u"fifteen", u"sixteen",
              u"seventeen", u"eighteen", u"nineteen", u"twenty",  u"thirty",   u"forty",    u"fifty",   u"sixty",
              u"seventy",   u"eighty",   u"ninety",   u"hundred", u"thousand"}},
            {WordClass::verbTakingAMarkAsObject,
             {u"need", u"needs", u"delete", u"deletes", u"insert", u"inserts", u"remove", u"removes", u"replace",
              u"replaces", u"include", u"includes", u"add", u"adds"}},
            {WordClass::indefiniteArticle, {u"a", u"an"}},
            {WordClass::interjectionAfterUh, {u"oh", u"huh"}},
            {WordClass::amountAfterA, {u"mile", u"dozen", u"hundred", u"thousand", u"million", u"couple", u"few"}},
            {WordClass::leadsToAVerb, {u"to", u"please", u"and", u"or"}},
            {WordClass::everyone, {u"everyone", u"everybody"}},
            {WordClass::conditionOpener, {u"when", u"whenever", u"if"}},
            {WordClass::formOfSay, {u"say", u"said"}},
            {WordClass::contractsItsS,
             {u"it", u"that", u"what", u"there", u"here", u"he", u"she", u"who", u"let", u"where", u"how", u"when",
              u"why", u"this"}},
            {WordClass::distributive, {u"each", u"every", u"per"}},
            {WordClass::describesAMark, {u"missing", u"extra", u"trailing", u"stray"}},
            {WordClass::kindOfComma, {u"oxford", u"serial", u"decimal", u"inverted"}},
            {WordClass::kindOfColon, {u"double"}},
            {WordClass::kindOfLineBreak, {u"leading", u"blank", u"empty", u"final"}},
            {WordClass::separatedByAMark, {u"separated", u"delimited"}},
            {WordClass::followsCommaInACompound, {u"splice"}},
            {WordClass::followsColonTheOrgan,
             {u"cancer", u"polyp", u"polyps", u"surgery", u"resection", u"wall", u"health", u"cleanse"}},
            {WordClass::followsQuestionMarkAsDoubt, {u"over", u"hangs", u"hanging", u"remains"}},
            {WordClass::followsNewLineInACompound, {u"of", u"character", u"characters"}},
            {WordClass::opensOneOfAKind, {u"a", u"an", u"another", u"one", u"no", u"some", u"any", u"every", u"each"}},
            {WordClass::prepositionOfMeans, {u"with", u"in", u"of", u"by", u"as", u"like", u"using"}},
            {WordClass::neverOpensASentence, {u"to", u"of", u"than"}},
            {WordClass::prepositionBeforeALesson, {u"in", u"before", u"after", u"until", u"for"}},
            {WordClass::verbOfASpan,
             {u"miss",      u"misses",   u"missed",    u"missing",    u"enter",     u"enters",    u"entered",
              u"entering",  u"extend",   u"extends",   u"extended",   u"extending", u"shorten",   u"shortens",
              u"shortened", u"lengthen", u"lengthens", u"lengthened", u"exceed",    u"exceeds",   u"exceeded",
              u"survive",   u"survives", u"survived",  u"outlast",    u"outlasts",  u"outlasted", u"serve",
              u"serves",    u"served",   u"spend",     u"spends",     u"spent"}},
            {WordClass::thanking, {u"thanks", u"thank", u"thankful", u"grateful", u"cheers"}},
            {WordClass::particleBeforeAPurpose, {u"in", u"out"}},
        };
        QHash<QString, ClassSet> built;
        for (const ClassWords &entry : table) {
            for (const char16_t *word : entry.words) {
                // operator[] creates an empty set for a word not met before and otherwise returns
                // the one it has, so the rows add up: "said" ends with four bits, from
                // verbOfFeelingOrSaying, irregularPastVerb, pastReportingVerb and formOfSay.
                built[QString::fromUtf16(word)].set(size_t(entry.wordClass));
            }
        }
        return built;
    }();
    return classes;
}

// The hand-written classes of a word in any letter case, either apostrophe.
ClassSet closedClassesOf(QStringView word)
{
    const QHash<QString, ClassSet> &words = lexicon();
    // Most words come in lower case with the typewriter apostrophe: looked up
    // in place, without a copy.
    const bool asStored = std::none_of(word.begin(), word.end(), [](QChar c) { return c.isUpper() || c == u'\u2019'; });
    // fromRawData() borrows the caller's letters, so this key must not outlive `word`; it serves
    // only the lookup below. Other spellings get a copy of their own: "Don’t" becomes "don’t" here
    // and "don't" after the replacement.
    QString key = asStored ? QString::fromRawData(word.data(), word.size()) : word.toString().toLower();
    if (!asStored) {
        key.replace(u'\u2019', u'\'');
    }
    const auto found = words.constFind(key);
    // A word in no row gets an empty set, for which a test of any class is false.
    return found == words.constEnd() ? ClassSet() : *found;
}

// A word as WordNet's table spells it: ASCII lower case with the typewriter
// apostrophe. Other letters are no word of its.
class FoldedWord {
public:
    // Stops at the first letter it cannot fold and leaves m_valid false, with the letters before
    // it still stored: "café" leaves "caf". view() therefore means something only after valid()
    // has returned true. Digits and spaces are refused in the same way.
    explicit FoldedWord(QStringView word)
    {
        // The loop below stores one letter per step without checking for room, so a word of more
        // than 48 has to be turned away first.
        if (word.size() > qsizetype(m_letters.size())) {
            return;
        }
        for (const QChar c : word) {
            char16_t u = c.unicode();
            if (u == u'\u2019') {
                u = u'\'';
            }
            if (u >= u'A' && u <= u'Z') {
                // Only A to Z are folded: 'B' is 0x42, less 0x41 plus 0x61 gives 0x62, which is
                // 'b'. An accented capital is left as it is and fails the next test.
                u = char16_t(u - u'A' + u'a');
            }
            // "_" joins the words of a name of several ("arts_and_crafts").
            if (!((u >= u'a' && u <= u'z') || u == u'-' || u == u'\'' || u == u'_')) {
                return;
            }
            // By now `u` is ASCII, so narrowing it to char loses nothing.
            m_letters[m_size++] = char(u);
        }
        // An empty word is not valid either; that is the state a KnownWord starts in.
        m_valid = m_size > 0;
    }

    bool valid() const { return m_valid; }
    std::string_view view() const { return {m_letters.data(), m_size}; }

private:
    std::array<char, 48> m_letters{};
    std::size_t m_size = 0;
    bool m_valid = false;
};

// The classes of `stem` + `ending` + `rest` (a stem that has lost a regular
// ending and got back the letters it had before it, and the words of a name
// of several that follow it).
std::uint32_t classesOf(std::string_view stem, std::string_view ending, std::string_view rest = {})
{
    // No ending in the tables below gets back more letters than it loses, so whatever is made from
    // a FoldedWord of up to 48 letters fits. The size test covers longer input by answering 0,
    // meaning no classes, instead of writing past the array.
    std::array<char, 52> joined{};
    if (stem.size() + ending.size() + rest.size() > joined.size()) {
        return 0;
    }
    auto at = std::copy(stem.begin(), stem.end(), joined.begin());
    at = std::copy(ending.begin(), ending.end(), at);
    std::copy(rest.begin(), rest.end(), at);
    return wordnet::classesOf({joined.data(), stem.size() + ending.size() + rest.size()});
}

// `ending` is cut off and `restored` put in its place: {"ies", "y"} turns "carries" into "carry".
struct Ending {
    std::string_view ending;
    std::string_view restored;
};

// WordNet's own rules for the regular endings of verbs and adjectives.
constexpr Ending kVerbEndings[] = {{"s", ""},   {"ies", "y"}, {"es", "e"},  {"es", ""},
                                   {"ed", "e"}, {"ed", ""},   {"ing", "e"}, {"ing", ""}};
// Each pair that fits is tried, because the spelling alone does not tell which letters were
// dropped. "happier" gives "happi", "happie" and "happy", and WordNet's table decides which of
// them have classes.
constexpr Ending kAdjectiveEndings[] = {{"er", ""},   {"est", ""},  {"er", "e"},
                                        {"est", "e"}, {"ier", "y"}, {"iest", "y"}};
// The "ing" pairs of kVerbEndings on their own, so that "walks" and "walked", which the verb kind
// takes back to "walk", are not counted as gerunds.
constexpr Ending kGerundEndings[] = {{"ing", "e"}, {"ing", ""}};
// The bare "s" also fits where a longer ending does: "buses" gives "buse" by the first pair and
// "bus" by the second.
constexpr Ending kPluralEndings[] = {{"s", ""},      {"ses", "s"},   {"xes", "x"}, {"zes", "z"},
                                     {"ches", "ch"}, {"shes", "sh"}, {"ies", "y"}};

// The kinds of regular ending a word may have lost.
enum class EndingKind { verb, adjective, gerund, plural };
// Must equal the number of enumerators in EndingKind, since it sizes KnownWord::withEnding, which
// is indexed by the kind.
constexpr std::size_t kEndingKinds = 4;

std::span<const Ending> endingsOf(EndingKind kind)
{
    switch (kind) {
    case EndingKind::verb:
        return kVerbEndings;
    case EndingKind::adjective:
        return kAdjectiveEndings;
    case EndingKind::gerund:
        return kGerundEndings;
    case EndingKind::plural:
        return kPluralEndings;
    }
    // Reached only by a value outside the enumerators; the empty span gives the caller's loop
    // nothing to try.
    return {};
}

// All the lexicon knows of one word: its hand-written classes, WordNet's,
// and WordNet's for the words its regular endings come from, found when
// first asked.
struct KnownWord {
    ClassSet closed;
    FoldedWord folded{QStringView()};
    // 0 both when WordNet's table gives the word no class and when `folded` is not valid.
    // isOpenClassWord() tells the two apart by asking valid() first.
    std::uint32_t classes = 0;
    std::array<std::uint32_t, kEndingKinds> withEnding{};
    // Bit n is set once withEnding[n] has been worked out. The separate mark is needed because 0
    // is a proper result there too: the endings led to no class.
    std::uint8_t endingsFound = 0;

    void learn(QStringView word)
    {
        closed = closedClassesOf(word);
        folded = FoldedWord(word);
        classes = folded.valid() ? wordnet::classesOf(folded.view()) : 0;
        // One object serves many words in turn, so withEnding may still hold the results of the
        // last one. Clearing the marks makes them void without wiping the array.
        endingsFound = 0;
    }

    // The classes of the words `kind`'s endings take this word back to.
    std::uint32_t classesWithEnding(EndingKind kind)
    {
        // One bit for each kind: verb 1, adjective 2, gerund 4, plural 8.
        const auto bit = std::uint8_t(1u << unsigned(kind));
        if ((endingsFound & bit) == 0) {
            std::uint32_t found = 0;
            // A verb of several words takes its ending on its first word
            // ("cooling_off": "cool_off").
            const std::string_view whole = folded.view();
            // Without a "_" find() returns npos, so `word` is the whole and `rest` is empty. With
            // one, "cooling_off" splits into "cooling" and "_off", and `rest` is joined on again
            // after the ending has been replaced. The other kinds look for their ending at the end
            // of the whole name.
            const std::string_view word = kind == EndingKind::verb ? whole.substr(0, whole.find('_')) : whole;
            const std::string_view rest = whole.substr(word.size());
            for (const Ending &e : endingsOf(kind)) {
                // At least two letters must remain. "king" has four, and 4 > 3 + 1 is false, so it
                // is not cut to "k"; "using" has five and yields "use" and "us".
                if (word.size() > e.ending.size() + 1 && word.ends_with(e.ending)) {
                    // The classes of all candidates are merged, so the result does not show which
                    // of them gave a bit.
                    found |= classesOf(word.substr(0, word.size() - e.ending.size()), e.restored, rest);
                }
            }
            withEnding[std::size_t(kind)] = found;
            endingsFound |= bit;
        }
        return withEnding[std::size_t(kind)];
    }
};

// The rules ask of a few words many times over (the word before a mark word,
// its neighbours): the words asked last on this thread are answered again
// without a search, for the hand-written classes and WordNet's alike.
class RecentWords {
public:
    // The reference points into the cache and holds good only until the next call, which may fill
    // the same slot or m_long with another word. Keys are compared as written, so "The" and "the"
    // are separate entries with the same classes.
    KnownWord &wordFor(QStringView word)
    {
        if (word.size() > qsizetype(kLongestKept)) {
            // Words over kLongestKept do not fit a slot. They share this one record and are
            // learned anew on each call, even when the same word is asked twice in a row.
            m_long.learn(word);
            return m_long;
        }
        const std::u16string_view key(word.utf16(), std::size_t(word.size()));
        // A word has just one slot it can be in, so two words whose hashes agree modulo 128 put
        // each other out. That costs a new search but gives no wrong answer, because the letters
        // are compared next.
        Slot &slot = m_slots[std::hash<std::u16string_view>{}(key) % m_slots.size()];
        // The size is tested first: an empty slot says 24 while a key here has at most 23 letters,
        // so its blank letters are never compared.
        if (slot.size == key.size() && std::u16string_view(slot.word.data(), slot.size) == key) {
            return slot.known;
        }
        slot.known.learn(word);
        // The letters are copied because `word` is only a view of the caller's text, which may
        // have changed or gone by the next call. Remains of a longer word behind them do no harm,
        // as slot.size limits what is read.
        std::copy(key.begin(), key.end(), slot.word.begin());
        slot.size = key.size();
        return slot.known;
    }

private:
    static constexpr std::size_t kLongestKept = 23;
    struct Slot {
        std::array<char16_t, kLongestKept> word{};
        // No word is this long: an empty slot matches nothing.
        std::size_t size = kLongestKept + 1;
        KnownWord known;
    };
    std::array<Slot, 128> m_slots{};
    KnownWord m_long;
};

// A class of WordNet's, asked of a word or, where the table does not hold
// it, of the word its regular ending comes from.
std::optional<bool> isOpenClassWord(WordClass wordClass, KnownWord &known)
{
    using namespace wordnet;
    // Set for the classes that stand for one sort of noun in WordNet's table, which all share the
    // plural rule further down. The other classes answered here leave it 0 and have rules of their
    // own.
    std::uint32_t noun = 0;
    switch (wordClass) {
    case WordClass::nounOfAThing:
        noun = nounOfAThing;
        break;
    case WordClass::nounOfAnAct:
        noun = nounOfAnAct;
        break;
    case WordClass::nounOfAProcess:
        noun = nounOfAProcess;
        break;
    case WordClass::nounOfAnActivity:
        noun = nounOfAnActivity;
        break;
    case WordClass::nounOfAPhenomenon:
        noun = nounOfAPhenomenon;
        break;
    case WordClass::nounOfAQuantity:
        noun = nounOfAQuantity;
        break;
    case WordClass::nounOfAnOccasion:
        noun = nounOfAnOccasion;
        break;
    case WordClass::nounOfAnAgreement:
        noun = nounOfAnAgreement;
        break;
    case WordClass::nounRarelyUsed:
        noun = nounRarelyUsed;
        break;
    case WordClass::nounOfAMessage:
        noun = nounOfAMessage;
        break;
    case WordClass::nounOfAnAnimal:
        noun = nounOfAnAnimal;
        break;
    case WordClass::nounOfAState:
        noun = nounOfAState;
        break;
    case WordClass::nounOfATime:
        noun = nounOfATime;
        break;
    case WordClass::nounOfASeason:
        noun = nounOfASeason;
        break;
    case WordClass::nounMostlyOfThings:
        noun = nounMostlyOfThings;
        break;
    case WordClass::nounOfAVerbsAct:
        noun = nounOfAVerbsAct;
        break;
    case WordClass::nounAlsoOfAVerbsAct:
        noun = nounAlsoOfAVerbsAct;
        break;
    // Answered from WordNet too, but not by the shared noun rule. A new class that WordNet is to
    // answer has to be named in this switch, or the default below passes it on to the hand-written
    // words.
    case WordClass::compoundOfAMarkWord:
    case WordClass::eraName:
    case WordClass::eraNameAfterDeterminer:
    case WordClass::eraNameWithACapital:
    case WordClass::adjectiveOfADuration:
    case WordClass::adjectiveOfAMeasure:
    case WordClass::nounAsListed:
    case WordClass::noun:
    case WordClass::unknownWord:
    case WordClass::chieflyAdjective:
    case WordClass::nounOrComparative:
    case WordClass::verb:
    case WordClass::verbTakingAClause:
    case WordClass::verbOfPuttingOrHaving:
    case WordClass::verbMostlyWithoutAnObject:
    case WordClass::verbAsListed:
    case WordClass::gerund:
        break;
    default:
        // No answer, which is not the same as false: isWord() goes on to the hand-written set.
        return std::nullopt;
    }
    if (!known.folded.valid()) {
        // A word the table cannot spell, such as "café" or "3d", has no class there and so counts
        // as unknown. Returning here also keeps the rules below from reading the partial letters
        // of a word that failed to fold.
        return wordClass == WordClass::unknownWord;
    }
    const std::string_view w = known.folded.view();
    const std::uint32_t classes = known.classes;
    // What counts as being a noun at all. The rules below use it to see whether the table knows
    // the word itself as a noun before they trust its plural ending.
    constexpr std::uint32_t anyNoun = nounOfAThing | nounOfAnAct | nounOfAState | nounOfATime | nounOfAPhenomenon
        | nounOfAQuantity | nounOfAnotherKind;
    // One of the wanted bits is enough. The calls below stand to the right of `||` or `&&`, so
    // endings are searched only when the word's own classes leave the question open.
    auto withEnding = [&](EndingKind kind, std::uint32_t wanted) {
        return (known.classesWithEnding(kind) & wanted) != 0;
    };
    if (wordClass == WordClass::nounAsListed) {
        // Only the word itself counts. WordClass::noun, below, also accepts a plural the table
        // lacks, if its singular is there: "ponies" by way of "pony".
        return (classes & anyNoun) != 0;
    }
    if (wordClass == WordClass::noun) {
        return (classes & anyNoun) != 0 || withEnding(EndingKind::plural, anyNoun);
    }
    if (wordClass == WordClass::unknownWord) {
        constexpr std::uint32_t any = 0xffffffffu;
        // Unknown means that neither the word nor anything its endings lead back to has a class.
        // Gerunds need no test of their own, as their endings are among the verb's. The
        // hand-written set is not asked, so a word in lexicon() can still be unknown here.
        return classes == 0 && !withEnding(EndingKind::plural, any) && !withEnding(EndingKind::verb, any)
            && !withEnding(EndingKind::adjective, any);
    }
    if (noun != 0) {
        // The singular is asked only when the word itself is no noun of any kind. If the table
        // lists "glasses" as a noun, its own classes decide, and those of "glass" are not mixed
        // in.
        return (classes & noun) != 0 || ((classes & anyNoun) == 0 && withEnding(EndingKind::plural, noun));
    }
    switch (wordClass) {
    case WordClass::eraName:
        // Era names have both sources, and the hand-written one must be asked here, because any
        // answer returned from this function keeps isWord() from asking it. No ending is taken
        // off.
        return (classes & nameOfAnEra) != 0 || known.closed.test(size_t(wordClass));
    case WordClass::eraNameAfterDeterminer:
        return (classes & nameOfAnEraAfterADeterminer) != 0 || known.closed.test(size_t(wordClass));
    case WordClass::eraNameWithACapital:
        // Folding has dropped the letter case, so "Gothic" and "gothic" get the same answer;
        // whether the word was written with a capital has to be checked by the caller.
        return (classes & nameOfAnEraWithACapital) != 0;
    case WordClass::adjectiveOfADuration:
        return (classes & adjectiveOfADuration) != 0;
    case WordClass::adjectiveOfAMeasure:
        return (classes & adjectiveOfAMeasure) != 0;
    case WordClass::compoundOfAMarkWord:
        return (classes & compoundOfAMarkWord) != 0;
    case WordClass::chieflyAdjective:
        return (classes & chieflyAdjective) != 0 || withEnding(EndingKind::adjective, chieflyAdjective);
    case WordClass::nounOrComparative:
        // For a word that can be read both ways, such as "cooler", if the table has it as a noun
        // and "cool" as chiefly an adjective. A word that is itself chiefly an adjective is ruled
        // out.
        return (classes & anyNoun) != 0 && (classes & chieflyAdjective) == 0
            && withEnding(EndingKind::adjective, chieflyAdjective);
    case WordClass::verb:
        // Unlike the plural rule, this one and the verb rules after it try the endings even when
        // the table lists the word itself, as long as that entry lacks the wanted class.
        return (classes & verb) != 0 || withEnding(EndingKind::verb, verb);
    case WordClass::verbTakingAClause:
        return (classes & verbTakingAClause) != 0 || withEnding(EndingKind::verb, verbTakingAClause);
    case WordClass::verbOfPuttingOrHaving:
        return (classes & verbOfPuttingOrHaving) != 0 || withEnding(EndingKind::verb, verbOfPuttingOrHaving);
    case WordClass::verbMostlyWithoutAnObject:
        return (classes & verbMostlyWithoutAnObject) != 0 || withEnding(EndingKind::verb, verbMostlyWithoutAnObject);
    case WordClass::verbAsListed:
        // The word has to be listed as it stands: "walked" does not count by way of "walk", as it
        // does for WordClass::verb.
        return (classes & verb) != 0;
    case WordClass::gerund:
        // A noun of a thing or a time is ruled out first, so "building" or "evening" is no gerund
        // where the table classes it so. Otherwise the word must be a listed verb in "ing" or lead
        // back to one: "making" loses "ing", gets "e" and is found as "make".
        return (classes & (nounOfAThing | nounOfATime)) == 0
            && (((classes & verb) != 0 && w.ends_with("ing")) || withEnding(EndingKind::gerund, verb));
    default:
        // A class named in the first switch but given no rule here would be false for all words
        // that reach this point, without a look at the hand-written set.
        return false;
    }
}

} // namespace

// Letter case and the kind of apostrophe make no difference to the answer, since both sources fold
// them.
bool isWord(WordClass wordClass, QStringView word)
{
    if (word.isEmpty()) {
        // An empty word is in no class, not even unknownWord. Without this return it would count
        // as unknown, because an empty FoldedWord is not valid.
        return false;
    }
    // Each thread has its own cache, so filling a slot needs no lock and `known` cannot be
    // overwritten by another thread while it is in use.
    thread_local RecentWords recent;
    KnownWord &known = recent.wordFor(word);
    // This tests whether there is an answer, not whether it is true: a false from WordNet's rules
    // is final and does not fall through to the hand-written set.
    if (const std::optional<bool> open = isOpenClassWord(wordClass, known)) {
        return *open;
    }
    return known.closed.test(size_t(wordClass));
}

} // namespace quillane::refiner
