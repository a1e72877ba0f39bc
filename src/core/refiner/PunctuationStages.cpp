// Spoken punctuation, numbered lists and filler words.

#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/RefinerText.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

namespace quillane {

using namespace refiner;

namespace {

// Which spoken mark a rule turns into its symbol: some are also nouns in
// their own compounds ("billing period", "colon cancer", "comma separated").
enum class SpokenMark { exclamationMark, questionMark, fullStop, semicolon, newLine, period, comma, colon };

struct PhraseRule {
    QRegularExpression expression;
    QString replacement;
    SpokenMark mark;
};

const std::vector<PhraseRule> &spokenPunctuationRules()
{
    static const std::vector<PhraseRule> rules = [] {
        const std::vector<std::tuple<QString, QString, SpokenMark>> table = {
            {QStringLiteral("exclamation mark"), QStringLiteral("!"), SpokenMark::exclamationMark},
            {QStringLiteral("question mark"), QStringLiteral("?"), SpokenMark::questionMark},
            {QStringLiteral("full stop"), QStringLiteral("."), SpokenMark::fullStop},
            {QStringLiteral("semicolon"), QStringLiteral(";"), SpokenMark::semicolon},
            {QStringLiteral("new line"), QStringLiteral("\n"), SpokenMark::newLine},
            {QStringLiteral("newline"), QStringLiteral("\n"), SpokenMark::newLine},
            {QStringLiteral("period"), QStringLiteral("."), SpokenMark::period},
            {QStringLiteral("comma"), QStringLiteral(","), SpokenMark::comma},
            {QStringLiteral("colon"), QStringLiteral(":"), SpokenMark::colon},
        };
        std::vector<PhraseRule> compiled;
        for (const auto &[spoken, symbol, mark] : table) {
            compiled.push_back({spokenCommandExpression(spoken), symbol, mark});
        }
        return compiled;
    }();
    return rules;
}

constexpr QStringView kSentenceMarks = u",.;:!?";

bool isSentenceEndMark(QChar c)
{
    return c == u'.' || c == u'!' || c == u'?' || c == u'\u2026';
}

// Characters trimmed from both ends of a list item's content.
bool isListTrimCharacter(QChar c)
{
    switch (c.unicode()) {
    case u' ':
    case u',':
    case u'.':
    case u';':
    case u':':
    case u'-':
    case u'\n':
    case u'\t':
        return true;
    default:
        return false;
    }
}

QStringView trimListContent(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isListTrimCharacter(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isListTrimCharacter(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

bool isMark(QChar c)
{
    return kSentenceMarks.contains(c);
}

bool containsWord(std::initializer_list<QStringView> words, QStringView word)
{
    for (QStringView candidate : words) {
        if (word.compare(candidate, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The whole word that ends, across blanks, before `start`, or nothing when
// a mark or another character that is no part of a word stands in between.
QStringView wordBefore(const QString &text, qsizetype start)
{
    qsizetype end = start;
    while (end > 0 && isWhitespace(text.at(end - 1).unicode()) && !isLineBreak(text.at(end - 1).unicode())) {
        --end;
    }
    if (end == start) {
        return {};
    }
    // Letters, digits, hyphens and apostrophes: "30-day", "company's". Nouns
    // that make a compound are short; a longer run is not looked at.
    constexpr qsizetype kLongestWord = 16;
    qsizetype begin = end;
    while (begin > 0 && end - begin <= kLongestWord) {
        const QChar c = text.at(begin - 1);
        if (!c.isLetterOrNumber() && c != u'-' && c != u'\'' && c != u'\u2019') {
            break;
        }
        --begin;
    }
    if (begin == end || (begin > 0 && !isWhitespace(text.at(begin - 1).unicode()))) {
        return {};
    }
    return QStringView(text).mid(begin, end - begin);
}

// The word that follows `end` across blanks, without the marks after it.
QStringView wordAfter(const QString &text, qsizetype end)
{
    qsizetype begin = end;
    while (begin < text.size() && isWhitespace(text.at(begin).unicode()) && !isLineBreak(text.at(begin).unicode())) {
        ++begin;
    }
    if (begin == end) {
        return {};
    }
    qsizetype stop = begin;
    while (stop < text.size()
           && (text.at(stop).isLetterOrNumber() || text.at(stop) == u'-' || text.at(stop) == u'\''
               || text.at(stop) == u'\u2019')) {
        ++stop;
    }
    return QStringView(text).mid(begin, stop - begin);
}

// Words after which a spoken-mark word is a noun of the sentence ("a new
// line", "our new line of shoes", "the period", "every comma").
bool makesANoun(QStringView word)
{
    return containsWord({u"a", u"an", u"the", u"my", u"your", u"his", u"her", u"its", u"our", u"their", u"this",
                         u"that", u"these", u"those", u"every", u"each", u"which", u"any", u"another"},
                        word);
}

bool isOrdinal(QStringView word)
{
    return containsWord({u"first", u"second", u"third", u"fourth", u"fifth", u"sixth", u"seventh", u"eighth", u"ninth",
                         u"tenth", u"next", u"last", u"final", u"previous", u"following", u"current"},
                        word);
}

// A length of time said as one word: "30-day", "six-month", "two-week".
bool isTimeSpan(QStringView word)
{
    const qsizetype hyphen = word.indexOf(u'-');
    if (hyphen <= 0) {
        return false;
    }
    QStringView unit = word.mid(hyphen + 1);
    return containsWord({u"day", u"week", u"month", u"year", u"hour", u"minute", u"quarter"}, unit);
}

// The common heads of a span of time: "the billing period", "each pay
// period", "the washout period".
bool isTimeSpanHead(QStringView word)
{
    return containsWord(
        {u"billing",       u"notice",         u"trial",        u"grace",        u"holiday",      u"recovery",
         u"incubation",    u"retention",      u"probationary", u"probation",    u"waiting",      u"cooling-off",
         u"reporting",     u"accounting",     u"transition",   u"transitional", u"introductory", u"warranty",
         u"rental",        u"vesting",        u"review",       u"payment",      u"time",         u"study",
         u"evaluation",    u"fiscal",         u"financial",    u"school",       u"exam",         u"rest",
         u"gestation",     u"renewal",        u"contract",     u"consultation", u"comment",      u"election",
         u"campaign",      u"peak",           u"off-peak",     u"quiet",        u"critical",     u"given",
         u"specified",     u"limited",        u"extended",     u"same",         u"menstrual",    u"test",
         u"testing",       u"pilot",          u"training",     u"induction",    u"observation",  u"follow-up",
         u"return",        u"refund",         u"sample",       u"reference",    u"adjustment",   u"honeymoon",
         u"postoperative", u"post-operative", u"lock-in",      u"lockup",       u"pay",          u"payroll",
         u"sampling",      u"washout",        u"wash-out",     u"polling",      u"voting",       u"fasting",
         u"cooldown",      u"cool-down",      u"cooling",      u"cool-off",     u"blackout",     u"lockout",
         u"lockdown",      u"quarantine",     u"isolation",    u"enrollment",   u"enrolment",    u"registration",
         u"submission",    u"application",    u"nomination",   u"filing",       u"claims",       u"claim",
         u"bidding",       u"settlement",     u"subscription", u"license",      u"licence",      u"lease",
         u"loan",          u"repayment",      u"payback",      u"deferral",     u"deferment",    u"accrual",
         u"amortization",  u"amortisation",   u"depreciation", u"budget",       u"tax",          u"sales",
         u"promotional",   u"interim",        u"dosing",       u"treatment",    u"run-in",       u"burn-in",
         u"warm-up",       u"warmup",         u"healing",      u"monitoring",   u"baseline",     u"lookback",
         u"look-back",     u"holding",        u"maintenance",  u"freeze",       u"embargo",      u"exclusivity",
         u"onboarding",    u"ramp-up",        u"adaptation",   u"acclimation",  u"learning",     u"postpartum",
         u"post-partum",   u"perinatal",      u"neonatal",     u"postnatal",    u"prenatal",     u"antenatal",
         u"perioperative", u"latency",        u"refractory",   u"dormancy",     u"breeding",     u"nesting",
         u"spawning",      u"mating",         u"growing",      u"flowering",    u"hibernation",  u"exposure",
         u"orbital",       u"rotation",       u"rotational",   u"oscillation",  u"clock"},
        word);
}

// A named era of history, art or the earth: "the Edo period", "the
// Jurassic period", "the postwar period".
bool isEraName(QStringView word)
{
    return containsWord(
        {u"precambrian",   u"hadean",      u"archean",         u"archaean",     u"proterozoic",   u"ediacaran",
         u"cambrian",      u"ordovician",  u"silurian",        u"devonian",     u"carboniferous", u"mississippian",
         u"pennsylvanian", u"permian",     u"triassic",        u"jurassic",     u"cretaceous",    u"paleogene",
         u"palaeogene",    u"neogene",     u"tertiary",        u"quaternary",   u"paleozoic",     u"palaeozoic",
         u"mesozoic",      u"cenozoic",    u"paleocene",       u"eocene",       u"oligocene",     u"miocene",
         u"pliocene",      u"pleistocene", u"holocene",        u"interglacial", u"paleolithic",   u"palaeolithic",
         u"mesolithic",    u"neolithic",   u"chalcolithic",    u"megalithic",   u"minoan",        u"mycenaean",
         u"hellenistic",   u"ptolemaic",   u"pharaonic",       u"amarna",       u"achaemenid",    u"parthian",
         u"sasanian",      u"sassanid",    u"vedic",           u"mauryan",      u"mughal",        u"ottoman",
         u"byzantine",     u"umayyad",     u"abbasid",         u"fatimid",      u"mamluk",        u"carolingian",
         u"merovingian",   u"ottonian",    u"anglo-saxon",     u"viking",       u"medieval",      u"mediaeval",
         u"jomon",         u"yayoi",       u"kofun",           u"heian",        u"kamakura",      u"muromachi",
         u"sengoku",       u"momoyama",    u"azuchi-momoyama", u"edo",          u"tokugawa",      u"meiji",
         u"taisho",        u"showa",       u"heisei",          u"reiwa",        u"joseon",        u"goryeo",
         u"qing",          u"elizabethan", u"jacobean",        u"georgian",     u"regency",       u"victorian",
         u"edwardian",     u"hanoverian",  u"napoleonic",      u"renaissance",  u"reformation",   u"enlightenment",
         u"baroque",       u"rococo",      u"romanesque",      u"gothic",       u"neoclassical",  u"impressionist",
         u"expressionist", u"cubist",      u"modernist",       u"weimar",       u"soviet",        u"post-soviet",
         u"antebellum",    u"postbellum",  u"colonial",        u"precolonial",  u"pre-colonial",  u"postcolonial",
         u"post-colonial", u"interwar",    u"inter-war",       u"postwar",      u"post-war",      u"prewar",
         u"pre-war",       u"wartime"},
        word);
}

// Words that name an era only after "the", "his" or the like, or a
// painter's or composer's name: "the Ming period", "Picasso's blue
// period", "his late period". Said after other words they are names,
// colours and times ("forward it to Ming period", "we're running late period").
bool isEraNameAfterADeterminer(QStringView word)
{
    return containsWord({u"ming",     u"tang",     u"gupta", u"asuka",  u"song",  u"han",    u"yuan",   u"zhou",
                         u"shang",    u"qin",      u"tudor", u"stuart", u"roman", u"norman", u"saxon",  u"classical",
                         u"romantic", u"imperial", u"blue",  u"rose",   u"late",  u"early",  u"middle", u"mid"},
                        word);
}

bool isEraModifier(QStringView word)
{
    return containsWord({u"late", u"early", u"mid", u"middle"}, word);
}

// "Picasso's", "Beethoven's": a name's possessive, not "It's" or "That's".
bool isNamesPossessive(QStringView word)
{
    if (word.size() < 3 || !word.front().isUpper()) {
        return false;
    }
    const QChar apostrophe = word.at(word.size() - 2);
    if (word.back().toLower() != u's' || (apostrophe != u'\'' && apostrophe != u'\u2019')) {
        return false;
    }
    return !containsWord({u"it", u"that", u"what", u"there", u"here", u"he", u"she", u"who", u"let", u"where", u"how",
                          u"when", u"why", u"this"},
                         word.chopped(2));
}

// What is counted by "each", "every" or "per" on its own: "every day
// period" and "ten dollars per person period" end with a dictated mark.
bool isCountedUnit(QStringView word)
{
    return containsWord({u"day",       u"days",      u"week",    u"month",     u"year",     u"hour",    u"minute",
                         u"second",    u"night",     u"morning", u"afternoon", u"evening",  u"weekend", u"quarter",
                         u"person",    u"head",      u"user",    u"student",   u"child",    u"member",  u"guest",
                         u"customer",  u"employee",  u"item",    u"unit",      u"piece",    u"order",   u"visit",
                         u"click",     u"use",       u"one",     u"kilo",      u"kilogram", u"pound",   u"mile",
                         u"kilometer", u"kilometre", u"liter",   u"litre",     u"gallon",   u"share",   u"seat",
                         u"ticket",    u"page",      u"word",    u"game",      u"match",    u"round",   u"trip",
                         u"session",   u"class",     u"lesson",  u"team",      u"player",   u"copy",    u"box"},
                        word);
}

// Whether "period" after `word` (with `wordBeforeIt` before that) is the
// noun: a compound ("billing period", "30-day period"), a named era,
// optionally early, mid or late ("the late Baroque period", "the
// mid-Victorian period"), or whatever is counted in periods ("each pay
// period", "per dosing period").
bool namesAPeriod(QStringView word, QStringView wordBeforeIt)
{
    if (isOrdinal(word) || isTimeSpan(word) || isTimeSpanHead(word)) {
        return true;
    }
    QStringView era = word;
    for (QStringView prefix : {u"late-", u"early-", u"mid-"}) {
        if (era.startsWith(prefix, Qt::CaseInsensitive)) {
            era = era.mid(prefix.size());
            break;
        }
    }
    if (isEraName(era)) {
        return true;
    }
    if (isEraNameAfterADeterminer(era) && !wordBeforeIt.isEmpty()
        && (makesANoun(wordBeforeIt) || isNamesPossessive(wordBeforeIt) || isEraModifier(wordBeforeIt))) {
        return true;
    }
    const bool letters = std::all_of(word.begin(), word.end(), [](QChar c) { return c.isLetter() || c == u'-'; });
    return letters && containsWord({u"each", u"every", u"per"}, wordBeforeIt) && !isCountedUnit(word);
}

// The common compounds in which a mark word is a noun: the words that come
// before it (`word`, and `wordBeforeIt` before that), and those that come
// after it.
bool formsCompoundBefore(SpokenMark mark, QStringView word, QStringView wordBeforeIt)
{
    switch (mark) {
    case SpokenMark::period:
        return namesAPeriod(word, wordBeforeIt);
    case SpokenMark::comma:
        return containsWord(
            {u"oxford", u"serial", u"missing", u"extra", u"trailing", u"stray", u"decimal", u"inverted"}, word);
    case SpokenMark::colon:
        return containsWord({u"sigmoid", u"ascending", u"descending", u"transverse", u"spastic", u"double", u"missing",
                             u"extra", u"trailing", u"stray"},
                            word);
    case SpokenMark::semicolon:
        return containsWord({u"missing", u"extra", u"trailing", u"stray"}, word);
    case SpokenMark::newLine:
        return containsWord({u"trailing", u"leading", u"missing", u"extra", u"blank", u"empty", u"final", u"stray"},
                            word);
    case SpokenMark::questionMark:
    case SpokenMark::exclamationMark:
    case SpokenMark::fullStop:
        return false;
    }
    return false;
}

bool formsCompoundAfter(SpokenMark mark, QStringView word)
{
    switch (mark) {
    case SpokenMark::comma:
        return containsWord({u"separated", u"delimited", u"splice"}, word);
    case SpokenMark::colon:
        return containsWord({u"cancer", u"polyp", u"polyps", u"surgery", u"resection", u"wall", u"health", u"cleanse"},
                            word);
    case SpokenMark::questionMark:
        return containsWord({u"over", u"hangs", u"hanging", u"remains"}, word);
    case SpokenMark::newLine:
        return containsWord({u"of", u"character", u"characters", u"separated", u"delimited"}, word);
    case SpokenMark::period:
    case SpokenMark::exclamationMark:
    case SpokenMark::fullStop:
    case SpokenMark::semicolon:
        return false;
    }
    return false;
}

bool endsASentence(SpokenMark mark)
{
    return mark == SpokenMark::period || mark == SpokenMark::fullStop || mark == SpokenMark::questionMark
        || mark == SpokenMark::exclamationMark;
}

// Whether the engine punctuated the text: a sentence mark closes a word
// somewhere ("Done." or "Ready? Go"), not only inside a token ("3.5") or in
// a snippet's "Best regards,".
bool endsASentenceOfItsOwn(const QString &text)
{
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if ((c == u'.' || c == u'!' || c == u'?') && !isWhitespace(text.at(i - 1).unicode())
            && (i + 1 == text.size() || isWhitespace(text.at(i + 1).unicode()))) {
            return true;
        }
    }
    return false;
}

bool isOpeningQuote(QChar c)
{
    return c == u'"' || c == u'\'' || c == u'\u201C' || c == u'\u2018' || c == u'\u00AB';
}

bool isClosingQuote(QChar c)
{
    return c == u'"' || c == u'\'' || c == u'\u201D' || c == u'\u2019' || c == u'\u00BB';
}

// The spoken mark whose words begin at `at` ("period new line"), if any.
std::optional<SpokenMark> spokenMarkAt(const QString &text, qsizetype at, QRegularExpression::MatchOptions options)
{
    for (const PhraseRule &rule : spokenPunctuationRules()) {
        if (rule.expression.isValid()
            && rule.expression
                   .match(text, at, QRegularExpression::NormalMatch,
                          options | QRegularExpression::AnchorAtOffsetMatchOption)
                   .hasMatch()) {
            return rule.mark;
        }
    }
    return std::nullopt;
}

bool spokenMarkStartsAt(const QString &text, qsizetype at, QRegularExpression::MatchOptions options)
{
    return spokenMarkAt(text, at, options).has_value();
}

// Whether a word follows `end` in the same sentence: blanks, then a letter
// or digit that opens a word other than a spoken mark. With
// `lowerCaseOnly`, only a word in lower case counts (a capital opens the
// next sentence).
bool sentenceGoesOn(const QString &text, qsizetype end, bool lowerCaseOnly, QRegularExpression::MatchOptions options)
{
    qsizetype next = end;
    while (next < text.size() && isWhitespace(text.at(next).unicode()) && !isLineBreak(text.at(next).unicode())) {
        ++next;
    }
    if (next == end || next == text.size()) {
        return false;
    }
    const QChar c = text.at(next);
    const bool continues = lowerCaseOnly ? c.isLower() : c.isLetterOrNumber();
    return continues && !spokenMarkStartsAt(text, next, options);
}

// Whether `start` opens a sentence of the engine's: the text's start, or
// after the engine's own line break or sentence mark. Marks made from spoken
// words (flagged in `spoken`) open none, so "full stop new line" stays two marks.
bool opensEngineSentence(const QString &text, const std::vector<bool> &spoken, qsizetype start)
{
    auto isSpoken = [&](qsizetype at) { return size_t(at) < spoken.size() && spoken[size_t(at)]; };
    qsizetype before = start;
    while (before > 0 && isWhitespace(text.at(before - 1).unicode())) {
        --before;
        if (isLineBreak(text.at(before).unicode())) {
            return !isSpoken(before);
        }
    }
    if (before == 0) {
        return true;
    }
    if (before == start) {
        return false;
    }
    qsizetype markAt = before - 1;
    while (markAt > 0 && isClosingCharacter(text.at(markAt))) {
        --markAt;
    }
    const QChar mark = text.at(markAt);
    return (mark == u'.' || mark == u'!' || mark == u'?') && !isSpoken(markAt)
        && !(mark == u'.' && isTitleAbbreviation(text, markAt));
}

// What the whole dictation shows about its mark words.
struct Dictation {
    // The engine wrote its own marks, so a dictated sentence-ending mark
    // stands only where a sentence can end.
    bool punctuated = false;
    // Other spoken marks act in it: the person dictates marks, so a
    // sentence-ending mark word where its sentence ends is one too ("good
    // morning comma this is a test period").
    bool dictatesMarks = false;
};

// A word that opens a new sentence rather than going on with one, in raw
// words: "the meeting is over period see you tomorrow", "the office period
// thanks".
bool opensASentence(QStringView word)
{
    QString plain = word.toString();
    plain.replace(u'\u2019', u'\'');
    return containsWord({u"i",       u"i'm",   u"i'll", u"i've",   u"i'd",     u"we",     u"we're",  u"we'll",
                         u"we've",   u"we'd",  u"you",  u"you're", u"you'll",  u"you've", u"they",   u"they're",
                         u"they'll", u"he",    u"she",  u"he's",   u"she's",   u"it's",   u"let's",  u"please",
                         u"thanks",  u"thank", u"see",  u"bye",    u"goodbye", u"hi",     u"hello",  u"hey",
                         u"okay",    u"ok",    u"yes",  u"yeah",   u"no",      u"sorry",  u"cheers", u"regards",
                         u"talk",    u"call",  u"love", u"dear"},
                        plain);
}

// A verb's form, which ends a clause rather than opening a noun: "the
// meeting ended period", "the shop opens period", "that was period".
bool looksLikeAVerb(QStringView word)
{
    if (containsWord({u"is",    u"was",   u"are",   u"were",  u"be",    u"been",  u"has",   u"had",    u"have",
                      u"do",    u"does",  u"did",   u"will",  u"would", u"can",   u"could", u"should", u"may",
                      u"might", u"must",  u"shall", u"went",  u"came",  u"left",  u"ran",   u"won",    u"lost",
                      u"began", u"broke", u"fell",  u"got",   u"made",  u"said",  u"saw",   u"took",   u"gave",
                      u"sold",  u"paid",  u"sent",  u"spent", u"told",  u"wrote", u"ate",   u"quit",   u"shut"},
                     word)) {
        return true;
    }
    auto endsWith = [&](QStringView ending) { return word.endsWith(ending, Qt::CaseInsensitive); };
    return word.size() > 3
        && (endsWith(u"ed")
            || (endsWith(u"s") && !endsWith(u"ss") && !endsWith(u"us") && !endsWith(u"is") && !endsWith(u"ics")));
}

// Whether a determiner, and at most one word that is no verb, stand before
// the mark word: a noun phrase ("the period", "the cooldown period", "a
// test period"), not a clause ("the meeting ended period").
bool followsANounPhrase(QStringView before, QStringView beforeThat)
{
    if (before.isEmpty()) {
        return false;
    }
    if (makesANoun(before)) {
        return true;
    }
    return !beforeThat.isEmpty() && makesANoun(beforeThat) && (isTimeSpanHead(before) || !looksLikeAVerb(before));
}

// The word that ends before `word`, a view into `text`.
QStringView wordBeforeWord(const QString &text, QStringView word)
{
    return word.isEmpty() ? QStringView() : wordBefore(text, word.data() - text.constData());
}

// Where the next thing after `end`, across blanks, starts.
qsizetype nextAfterBlanks(const QString &text, qsizetype end)
{
    qsizetype next = end;
    while (next < text.size() && isWhitespace(text.at(next).unicode()) && !isLineBreak(text.at(next).unicode())) {
        ++next;
    }
    return next;
}

// Whether the engine's own comma, semicolon or colon follows: the sentence
// goes on ("In the Jurassic period, large sauropods ...").
bool engineMarkGoesOn(const QString &text, const std::vector<bool> &spoken, qsizetype end)
{
    const qsizetype next = nextAfterBlanks(text, end);
    if (next == text.size() || (size_t(next) < spoken.size() && spoken[size_t(next)])) {
        return false;
    }
    const QChar c = text.at(next);
    return c == u',' || c == u';' || c == u':';
}

// In raw words (no marks, no capitals), whether more words of the same
// sentence follow: a lower-case word that is no spoken mark and does not
// open a sentence of its own.
bool goesOnInRawWords(const QString &text, qsizetype end, QRegularExpression::MatchOptions options)
{
    if (!sentenceGoesOn(text, end, true, options)) {
        return false;
    }
    return !opensASentence(wordAfter(text, end));
}

// Whether the sentence ends with the mark word that ends at `end`: the text
// or the line ends, the engine's sentence mark, a closing quote or bracket,
// a spoken line break or a capital follows, or, in raw words, any word that
// does not go on with a noun phrase before it. Another spoken mark after it
// is the sentence's mark ("the billing period question mark").
bool sentenceEndsAfter(const QString &text, const std::vector<bool> &spoken, qsizetype end, bool punctuated,
                       bool nounPhraseBefore, QRegularExpression::MatchOptions options)
{
    const qsizetype next = nextAfterBlanks(text, end);
    if (next == text.size()) {
        return true;
    }
    const QChar c = text.at(next);
    if (size_t(next) < spoken.size() && spoken[size_t(next)]) {
        return isLineBreak(c.unicode());
    }
    if (isLineBreak(c.unicode()) || isSentenceEndMark(c) || isClosingCharacter(c)) {
        return true;
    }
    if (const std::optional<SpokenMark> following = spokenMarkAt(text, next, options)) {
        return *following == SpokenMark::newLine;
    }
    if (!c.isLetterOrNumber()) {
        return false;
    }
    const QStringView word = wordAfter(text, end);
    if (c.isUpper() && !opensASentence(word)) {
        return true;
    }
    if (punctuated) {
        return false;
    }
    return !nounPhraseBefore || opensASentence(word);
}

// Whether the mark word said at [start, end) is a word of the sentence
// rather than a dictated mark.
bool isWordOfTheSentence(const QString &text, const std::vector<bool> &spoken, qsizetype start, qsizetype end,
                         SpokenMark mark, const Dictation &dictation, QRegularExpression::MatchOptions options)
{
    // In quotes: "Period," she said.
    if (start > 0 && isOpeningQuote(text.at(start - 1))) {
        qsizetype after = end;
        while (after < text.size() && isMark(text.at(after))) {
            ++after;
        }
        if (after < text.size() && isClosingQuote(text.at(after))) {
            return true;
        }
    }
    const QStringView before = wordBefore(text, start);
    const QStringView beforeThat = wordBeforeWord(text, before);
    if (endsASentence(mark)) {
        // A sentence mark never stands where its sentence goes on.
        if (engineMarkGoesOn(text, spoken, end)) {
            return true;
        }
        const bool nounPhrase = followsANounPhrase(before, beforeThat);
        if (!dictation.punctuated && nounPhrase && goesOnInRawWords(text, end, options)) {
            return true;
        }
        if (dictation.dictatesMarks
            && sentenceEndsAfter(text, spoken, end, dictation.punctuated, nounPhrase, options)) {
            return false;
        }
    }
    if (!before.isEmpty() && (makesANoun(before) || formsCompoundBefore(mark, before, beforeThat))) {
        return true;
    }
    // "No" makes a noun only where the sentence goes on ("no comma here"):
    // at its end it is an answer ("The answer is no period").
    if (!before.isEmpty() && before.compare(u"no", Qt::CaseInsensitive) == 0
        && sentenceGoesOn(text, end, false, options)) {
        return true;
    }
    if (formsCompoundAfter(mark, wordAfter(text, end))) {
        return true;
    }
    // Opening a sentence that goes on: "Semicolon usage is tricky."
    if (opensEngineSentence(text, spoken, start) && sentenceGoesOn(text, end, false, options)) {
        return true;
    }
    return dictation.punctuated && endsASentence(mark) && sentenceGoesOn(text, end, true, options);
}

// The engine often writes its own mark beside a spoken one ("Hello comma, how
// are you question mark?", "Hello. Period."): one mark results. The spoken
// mark stands; the engine's marks directly after it go, and so do those that
// end the word before it. A spoken line break keeps the mark before it ("Hi
// Anna. New line. The ...") and drops only the engine's marks after it.
QString dropEngineMarksBesideSpoken(const QString &text, std::vector<bool> &spoken)
{
    const qsizetype n = text.size();
    std::vector<bool> drop(size_t(n), false);
    bool any = false;
    for (qsizetype p = 0; p < n; ++p) {
        if (!spoken[size_t(p)]) {
            continue;
        }
        const QChar c = text.at(p);
        const bool spokenMark = isMark(c);
        if (!spokenMark && !isLineBreak(c.unicode())) {
            continue;
        }
        for (qsizetype q = p + 1; q < n && isMark(text.at(q)) && !spoken[size_t(q)]; ++q) {
            drop[size_t(q)] = true;
            any = true;
        }
        if (!spokenMark) {
            continue;
        }
        qsizetype q = p;
        while (q > 0 && isWhitespace(text.at(q - 1).unicode()) && !isLineBreak(text.at(q - 1).unicode())) {
            --q;
        }
        if (q == p) {
            continue;
        }
        while (q > 0 && isMark(text.at(q - 1)) && !spoken[size_t(q - 1)]) {
            --q;
            drop[size_t(q)] = true;
            any = true;
        }
    }
    if (!any) {
        return text;
    }
    QString out;
    out.reserve(n);
    std::vector<bool> kept;
    kept.reserve(size_t(n));
    for (qsizetype p = 0; p < n; ++p) {
        if (!drop[size_t(p)]) {
            out += text.at(p);
            kept.push_back(spoken[size_t(p)]);
        }
    }
    spoken = std::move(kept);
    return out;
}

bool isNumeral(QStringView number)
{
    return !number.isEmpty() && number.at(0).isDigit();
}

// A number opens a list item only where a list is unmistakably dictated: at
// the start of a line, or at the start of a sentence or after a colon when it
// is set off as a list number ("One, call the bank. Two, pay the rent.", "1.
// Draft the plan. 2. Review it."). Anywhere else it is part of what was said
// ("One sec, two people are at the door.", "Tickets: one adult, two
// children."). It must also be a token of its own: a digit inside "1:30",
// "3.5", "1,000" or "v2.1" never starts an item.
enum class ListOpening { no, yes, whenLinesFollow };

// Whether `at` starts a line: only whitespace, a line break among it, stands before it.
bool startsALine(const QString &text, qsizetype at)
{
    while (at > 0 && isWhitespace(text.at(at - 1).unicode())) {
        if (isLineBreak(text.at(at - 1).unicode())) {
            return true;
        }
        --at;
    }
    return false;
}

ListOpening opensListItem(const QString &text, qsizetype start, qsizetype end)
{
    qsizetype i = end;
    while (i < text.size() && isListTrimCharacter(text.at(i)) && !isWhitespace(text.at(i).unicode())) {
        ++i;
    }
    if (i < text.size() && i > end && isWordCharacter(codePointAt(text, i).value)) {
        return ListOpening::no;
    }

    if (startsALine(text, start)) {
        return ListOpening::yes;
    }
    qsizetype before = start;
    while (before > 0 && isWhitespace(text.at(before - 1).unicode())) {
        --before;
    }
    if (before > 0) {
        if (before == start) {
            return ListOpening::no;
        }
        qsizetype markAt = before - 1;
        while (markAt > 0 && isClosingCharacter(text.at(markAt))) {
            --markAt;
        }
        const QChar mark = text.at(markAt);
        const bool sentenceStart = (mark == u'.' && !isTitleAbbreviation(text, markAt)) || mark == u'!' || mark == u'?';
        if (!sentenceStart && text.at(before - 1) != u':') {
            return ListOpening::no;
        }
    }
    // The text's first word opens a list like a sentence's, when set off;
    // otherwise only a list written line by line follows it ("one milk" and
    // a new line, "two eggs").
    const ListOpening unlessSetOff = before == 0 ? ListOpening::whenLinesFollow : ListOpening::no;

    if (end == text.size()) {
        return ListOpening::no;
    }
    const QChar next = text.at(end);
    if (next == u',' || next == u'.' || next == u':') {
        return ListOpening::yes;
    }
    if (next == u')' && isNumeral(QStringView(text).mid(start, end - start))) {
        return ListOpening::yes;
    }
    qsizetype blank = end;
    while (blank < text.size() && isWhitespace(text.at(blank).unicode()) && !isLineBreak(text.at(blank).unicode())) {
        ++blank;
    }
    return blank < text.size() && isLineBreak(text.at(blank).unicode()) ? ListOpening::yes : unlessSetOff;
}

struct NumberMatch {
    qsizetype start;
    qsizetype end;
    int number;
};

struct ListItem {
    int number;
    QString content;
};

} // namespace

namespace {

struct SpokenMarks {
    QString text;
    // Which characters are spoken marks: such a mark closes the word before
    // it even when a closing quote or bracket follows ("yes comma" -> "yes,").
    // Empty when none acted.
    std::vector<bool> spoken;
    // A sentence-ending mark word stayed a word that would be a mark in a
    // dictation that dictates its marks.
    bool markAmongDictatedMarks = false;
};

SpokenMarks replaceSpokenMarks(const QString &text, const Dictation &dictation)
{
    SpokenMarks marks{text, {}, false};
    QString &result = marks.text;
    std::vector<bool> &spoken = marks.spoken;
    QRegularExpression::MatchOptions options = matchOptionsFor(result);
    Dictation amongDictatedMarks = dictation;
    amongDictatedMarks.dictatesMarks = true;
    for (const PhraseRule &rule : spokenPunctuationRules()) {
        if (!rule.expression.isValid()) {
            continue;
        }
        QRegularExpressionMatchIterator it =
            rule.expression.globalMatch(result, 0, QRegularExpression::NormalMatch, options);
        if (!it.hasNext()) {
            continue;
        }
        QString next;
        next.reserve(result.size());
        std::vector<bool> nextSpoken;
        qsizetype last = 0;
        bool replaced = false;
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const qsizetype start = match.capturedStart();
            const qsizetype end = match.capturedEnd();
            if (isWordOfTheSentence(result, spoken, start, end, rule.mark, dictation, options)) {
                marks.markAmongDictatedMarks = marks.markAmongDictatedMarks
                    || (!dictation.dictatesMarks && endsASentence(rule.mark)
                        && !isWordOfTheSentence(result, spoken, start, end, rule.mark, amongDictatedMarks, options));
                continue;
            }
            if (spoken.empty()) {
                spoken.assign(size_t(result.size()), false);
            }
            replaced = true;
            next += QStringView(result).mid(last, start - last);
            nextSpoken.insert(nextSpoken.end(), spoken.begin() + last, spoken.begin() + start);
            next += rule.replacement;
            nextSpoken.insert(nextSpoken.end(), size_t(rule.replacement.size()), true);
            last = end;
        }
        if (!replaced) {
            continue;
        }
        next += QStringView(result).mid(last);
        nextSpoken.insert(nextSpoken.end(), spoken.begin() + last, spoken.end());
        result = std::move(next);
        spoken = std::move(nextSpoken);
        options = matchOptionsFor(result);
    }
    return marks;
}

} // namespace

QString LocalTranscriptRefiner::applySpokenPunctuation(const QString &text)
{
    Dictation dictation;
    dictation.punctuated = endsASentenceOfItsOwn(text);
    SpokenMarks marks = replaceSpokenMarks(text, dictation);
    // Where other marks were dictated, a sentence mark said at a sentence's
    // end is one too, whatever word comes before it: the same words again.
    if (!marks.spoken.empty() && marks.markAmongDictatedMarks) {
        dictation.dictatesMarks = true;
        marks = replaceSpokenMarks(text, dictation);
    }
    QString result = std::move(marks.text);
    if (!marks.spoken.empty()) {
        result = dropEngineMarksBesideSpoken(result, marks.spoken);
    }
    // A mark standing alone (as a spoken mark does) attaches to the word
    // before it; marks written inside a token stay as they are.
    return attachStandaloneMarks(result, kSentenceMarks, marks.spoken);
}

std::optional<int> LocalTranscriptRefiner::numberValue(const QString &token)
{
    static const QStringList words = {
        QStringLiteral("one"),  QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four"),
        QStringLiteral("five"), QStringLiteral("six"), QStringLiteral("seven"), QStringLiteral("eight"),
        QStringLiteral("nine"), QStringLiteral("ten"),
    };
    for (int i = 0; i < words.size(); ++i) {
        if (token == words.at(i) || token == QString::number(i + 1)) {
            return i + 1;
        }
    }
    return std::nullopt;
}

QString LocalTranscriptRefiner::applyNumberedListFormatting(const QString &text)
{
    static const QRegularExpression numbers =
        cachedExpression(QStringLiteral("(?<!%1)(one|two|three|four|five|six|seven|eight|nine|ten|[1-9]|10)(?!%1)")
                             .arg(wordClassPattern()),
                         true);
    if (!numbers.isValid()) {
        return text;
    }

    // Every number said, and of those the ones that open an item.
    std::vector<NumberMatch> said;
    std::vector<size_t> opening;
    std::optional<size_t> openingWhenLinesFollow;
    QRegularExpressionMatchIterator it =
        numbers.globalMatch(text, 0, QRegularExpression::NormalMatch, matchOptionsFor(text));
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const std::optional<int> value = numberValue(match.captured().toLower());
        if (!value) {
            continue;
        }
        const qsizetype start = match.capturedStart();
        const qsizetype end = match.capturedEnd();
        said.push_back({start, end, *value});
        switch (opensListItem(text, start, end)) {
        case ListOpening::yes:
            opening.push_back(said.size() - 1);
            break;
        case ListOpening::whenLinesFollow:
            openingWhenLinesFollow = said.size() - 1;
            break;
        case ListOpening::no:
            break;
        }
    }
    if (openingWhenLinesFollow && !opening.empty() && startsALine(text, said[opening.front()].start)) {
        opening.insert(opening.begin(), *openingWhenLinesFollow);
    }
    if (opening.size() < 2) {
        return text;
    }
    std::vector<NumberMatch> matches;
    // Whether each opening number has words of its own before the next
    // number said: counting ("One, two, buckle my shoe") is no list.
    std::vector<bool> hasOwnWords;
    for (size_t index : opening) {
        matches.push_back(said[index]);
        const qsizetype ownEnd = index + 1 < said.size() ? said[index + 1].start : text.size();
        qsizetype ownStart = said[index].end;
        if (ownStart < ownEnd && text.at(ownStart) == u')') {
            ++ownStart;
        }
        hasOwnWords.push_back(!trimListContent(QStringView(text).mid(ownStart, ownEnd - ownStart)).isEmpty());
    }

    // The words before the first item stay above the list. A number that
    // makes no item of its own (another number or the end follows it) stays
    // as a word where it was spoken.
    QString preamble = text.left(matches.front().start);
    std::vector<ListItem> items;
    const QStringView view(text);
    for (size_t m = 0; m < matches.size(); ++m) {
        const NumberMatch &match = matches[m];
        const qsizetype contentEnd = m + 1 < matches.size() ? matches[m + 1].start : text.size();
        qsizetype contentStart = match.end;
        // "1)" is written as "1." like every other item.
        if (contentStart < contentEnd && text.at(contentStart) == u')'
            && isNumeral(view.mid(match.start, match.end - match.start))) {
            ++contentStart;
        }
        const QStringView content = trimListContent(view.mid(contentStart, contentEnd - contentStart));
        if (!content.isEmpty() && hasOwnWords[m]) {
            items.push_back({match.number, content.toString()});
            continue;
        }
        const QStringView spoken = view.mid(match.start, match.end - match.start);
        if (items.empty()) {
            preamble += view.mid(match.start, contentEnd - match.start);
        } else {
            items.back().content += u' ';
            items.back().content += spoken;
        }
    }

    if (items.size() < 2 || items.front().number != 1) {
        return text;
    }
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        if (items[i].number >= items[i + 1].number) {
            return text;
        }
    }

    QStringList lines;
    const QString intro = preamble.trimmed();
    if (!intro.isEmpty()) {
        lines.append(intro);
    }
    for (const ListItem &item : items) {
        lines.append(QString::number(item.number) + QStringLiteral(". ") + item.content);
    }
    return lines.join(u'\n');
}

QString LocalTranscriptRefiner::applyFillerRemoval(const QString &text, double aggressiveness)
{
    if (!(aggressiveness > 0)) {
        return text;
    }

    struct Filler {
        QRegularExpression expression;
        double threshold;
        // "um" and "uh" are never words of their own; the others are also
        // ordinary words ("I like it", "do you know her") and go only where
        // commas set them off.
        bool anywhere;
    };
    static const std::vector<Filler> fillers = [] {
        const std::vector<std::tuple<QString, double, bool>> table = {
            {QStringLiteral("um"), 0.0, true},          {QStringLiteral("uh"), 0.0, true},
            {QStringLiteral("you know"), 0.35, false},  {QStringLiteral("like"), 0.55, false},
            {QStringLiteral("basically"), 0.75, false}, {QStringLiteral("literally"), 0.75, false},
        };
        std::vector<Filler> compiled;
        for (const auto &[phrase, threshold, anywhere] : table) {
            compiled.push_back({spokenCommandExpression(phrase), threshold, anywhere});
        }
        return compiled;
    }();
    // Runs of blanks collapse; line breaks are never touched.
    static const QRegularExpression blankRuns = cachedExpression(QStringLiteral("\\h{2,}"), false);

    struct Occurrence {
        qsizetype start;
        qsizetype end;
        bool anywhere;
    };
    std::vector<Occurrence> occurrences;
    const QRegularExpression::MatchOptions options = matchOptionsFor(text);
    for (const Filler &filler : fillers) {
        // "um" and "uh" go at any aggressiveness above zero; the others from their threshold.
        if ((filler.threshold > 0 && aggressiveness < filler.threshold) || !filler.expression.isValid()) {
            continue;
        }
        QRegularExpressionMatchIterator it =
            filler.expression.globalMatch(text, 0, QRegularExpression::NormalMatch, options);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            occurrences.push_back({match.capturedStart(), match.capturedEnd(), filler.anywhere});
        }
    }
    std::sort(occurrences.begin(), occurrences.end(),
              [](const Occurrence &a, const Occurrence &b) { return a.start < b.start; });
    // Interjections that begin with a filler are words: "Uh oh, we're about
    // to get wiped.", "uh huh" (hyphenated, as "uh-huh", no filler matches).
    static const QRegularExpression interjections[] = {spokenCommandExpression(QStringLiteral("uh oh")),
                                                       spokenCommandExpression(QStringLiteral("uh huh"))};
    std::vector<std::pair<qsizetype, qsizetype>> kept;
    for (const QRegularExpression &interjection : interjections) {
        if (!interjection.isValid()) {
            continue;
        }
        QRegularExpressionMatchIterator it =
            interjection.globalMatch(text, 0, QRegularExpression::NormalMatch, options);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            kept.emplace_back(match.capturedStart(), match.capturedEnd());
        }
    }
    if (!kept.empty()) {
        std::sort(kept.begin(), kept.end());
        std::vector<Occurrence> fillersOnly;
        size_t span = 0;
        for (const Occurrence &filler : occurrences) {
            while (span < kept.size() && kept[span].second <= filler.start) {
                ++span;
            }
            if (span == kept.size() || filler.start < kept[span].first) {
                fillersOnly.push_back(filler);
            }
        }
        occurrences = std::move(fillersOnly);
    }

    const qsizetype n = text.size();
    auto isBlank = [](QChar c) { return isWhitespace(c.unicode()) && !isLineBreak(c.unicode()); };
    auto endsSentence = [](QChar c) { return c == u'.' || c == u'!' || c == u'?' || isLineBreak(c.unicode()); };

    QString out;
    out.reserve(n);
    // A sentence that began with a capital still does once its opening filler is gone.
    bool capitalizeNext = false;
    auto append = [&](QStringView piece) {
        // Blanks left on both sides of a removed filler are one run: kept as
        // one blank at once (as the final tidy would), so that looking back
        // from the next filler never crosses the blanks of all before it.
        if (!out.isEmpty() && isBlank(out.back())) {
            qsizetype blanks = 0;
            while (blanks < piece.size() && isBlank(piece.at(blanks))) {
                ++blanks;
            }
            if (blanks > 0) {
                out.back() = u' ';
                piece = piece.mid(blanks);
            }
        }
        qsizetype i = 0;
        if (capitalizeNext) {
            while (i < piece.size() && isWhitespace(piece.at(i).unicode())) {
                ++i;
            }
            if (i < piece.size()) {
                capitalizeNext = false;
                // A word that carries its own capitals ("iPhone", "eBay") is written as it is.
                qsizetype wordEnd = i;
                while (wordEnd < piece.size() && !isWhitespace(piece.at(wordEnd).unicode())) {
                    ++wordEnd;
                }
                const QStringView word = piece.mid(i, wordEnd - i);
                if (word.toString() != word.toString().toLower()) {
                    out += piece;
                    return;
                }
                const CodePoint first = codePointAt(piece, i);
                out += piece.left(i);
                out += QString::fromUcs4(&first.value, 1).toUpper();
                i += first.length;
                out += piece.mid(i);
                return;
            }
        }
        out += piece;
    };

    qsizetype last = 0;
    // Set when the fillers just removed took the comma before them along:
    // a filler right after them stands behind that comma too ("was, like,
    // you know, huge").
    bool behindRemovedComma = false;
    for (const Occurrence &filler : occurrences) {
        if (filler.start < last) {
            continue;
        }
        const QStringView between = QStringView(text).mid(last, filler.start - last);
        if (!std::all_of(between.begin(), between.end(), isBlank)) {
            behindRemovedComma = false;
        }
        append(between);

        // What stands before the filler (in what is kept) and after it.
        qsizetype before = out.size();
        while (before > 0 && isBlank(out.at(before - 1))) {
            --before;
        }
        const bool commaBefore = before > 0 && out.at(before - 1) == u',';
        const bool startsSentence = !behindRemovedComma && (before == 0 || endsSentence(out.at(before - 1)));
        qsizetype after = filler.end;
        while (after < n && isBlank(text.at(after))) {
            ++after;
        }
        const bool commaAfter = after < n && text.at(after) == u',';
        const bool endsItsSentence = after == n || endsSentence(text.at(after));
        const bool behindComma = commaBefore || behindRemovedComma;
        // Set off: between two commas, or between a comma and the sentence's start or end.
        const bool setOff = ((behindComma || startsSentence) && commaAfter) || (behindComma && endsItsSentence);

        // The filler's own comma goes with it; a filler set off on both sides takes both.
        bool takesCommaBefore = false;
        bool takesCommaAfter = false;
        // A filler that is its whole sentence ("Um.") goes with the marks that close it.
        qsizetype marksEnd = after;
        if (filler.anywhere && startsSentence) {
            while (marksEnd < n && isSentenceEndMark(text.at(marksEnd))) {
                ++marksEnd;
            }
            if (marksEnd < n && !isWhitespace(text.at(marksEnd).unicode())) {
                marksEnd = after;
            }
        }
        // A question closed by a set-off filler asks with it ("It's a tough call, you know?").
        const bool closesQuestion = after < n && text.at(after) == u'?';
        if (filler.anywhere) {
            takesCommaAfter = commaAfter;
            takesCommaBefore = !commaAfter && commaBefore && endsItsSentence;
        } else if (setOff && !closesQuestion) {
            takesCommaBefore = commaBefore;
            takesCommaAfter = commaAfter;
        } else {
            append(QStringView(text).mid(filler.start, filler.end - filler.start));
            last = filler.end;
            behindRemovedComma = false;
            continue;
        }

        if (startsSentence && text.at(filler.start).isUpper()) {
            capitalizeNext = true;
        }
        if (takesCommaBefore) {
            out.truncate(before - 1);
        }
        behindRemovedComma = takesCommaAfter && (takesCommaBefore || behindRemovedComma);
        last = takesCommaAfter ? after + 1 : (marksEnd > after ? marksEnd : filler.end);
    }
    append(QStringView(text).mid(last));

    return replaceAllLiteral(attachStandaloneMarks(out, kSentenceMarks), blankRuns, u" ");
}

} // namespace quillane
