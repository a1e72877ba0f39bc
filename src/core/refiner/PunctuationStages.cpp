// Spoken punctuation, numbered lists and filler words.

#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/EnglishLexicon.h"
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
    return isWord(WordClass::determiner, word) || isWord(WordClass::possessiveDeterminer, word);
}

bool isOrdinal(QStringView word)
{
    return isWord(WordClass::ordinal, word);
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
    return isWord(WordClass::periodCompound, word);
}

// A named era of history, art or the earth: "the Edo period", "the
// Jurassic period", "the postwar period".
bool isEraName(QStringView word)
{
    return isWord(WordClass::eraName, word);
}

// Words that name an era only after "the", "his" or the like, or a
// painter's or composer's name: "the Ming period", "Picasso's blue
// period", "his late period". Said after other words they are names,
// colours and times ("forward it to Ming period", "we're running late period").
bool isEraNameAfterADeterminer(QStringView word)
{
    return isWord(WordClass::eraNameAfterDeterminer, word);
}

bool isEraModifier(QStringView word)
{
    return isWord(WordClass::eraModifier, word);
}

// "Zara's", "the company's", "the parents'": a possessive, which a noun
// follows. Not "it's", "let's" or "that's".
bool isPossessive(QStringView word)
{
    auto isApostrophe = [](QChar c) { return c == u'\'' || c == u'\u2019'; };
    if (word.size() < 3) {
        return false;
    }
    if (isApostrophe(word.back())) {
        return word.at(word.size() - 2).toLower() == u's';
    }
    if (word.back().toLower() != u's' || !isApostrophe(word.at(word.size() - 2))) {
        return false;
    }
    return !containsWord({u"it", u"that", u"what", u"there", u"here", u"he", u"she", u"who", u"let", u"where", u"how",
                          u"when", u"why", u"this"},
                         word.chopped(2));
}

// "Picasso's", "Beethoven's": a name's possessive.
bool isNamesPossessive(QStringView word)
{
    return isPossessive(word) && word.front().isUpper() && word.back().toLower() == u's';
}

// What is counted by "each", "every" or "per" on its own: "every day
// period" and "ten dollars per person period" end with a dictated mark.
bool isCountedUnit(QStringView word)
{
    return isWord(WordClass::countedUnit, word);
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

// A possessive after these names a place on its own: "see you at Sarah's
// period", "back from the Smiths' comma".
bool namesAPlace(QStringView wordBeforePossessive)
{
    return containsWord({u"at", u"to", u"from", u"in", u"near", u"round", u"past", u"outside", u"inside"},
                        wordBeforePossessive);
}

// Words that open a noun phrase a few words before its noun: "a long
// period", "Zara's new line", "no grace period".
bool opensANounPhrase(QStringView word)
{
    return makesANoun(word) || isPossessive(word)
        || containsWord({u"some", u"no", u"what", u"whose", u"such", u"several", u"many", u"both", u"few"}, word);
}

bool isNumberWord(QStringView word)
{
    if (!word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); })) {
        return true;
    }
    return isWord(WordClass::numberWord, word);
}

// Words that never stand between a noun phrase's opening and its noun:
// pronouns, prepositions, conjunctions, auxiliaries and adverbs of time.
bool neverModifiesANoun(QStringView word)
{
    return containsWord(
        {u"i",         u"me",      u"you",   u"he",      u"him",    u"she",    u"it",      u"we",     u"us",
         u"they",      u"them",    u"to",    u"at",      u"in",     u"on",     u"for",     u"from",   u"with",
         u"by",        u"about",   u"over",  u"under",   u"after",  u"before", u"until",   u"till",   u"of",
         u"into",      u"onto",    u"off",   u"up",      u"down",   u"out",    u"through", u"during", u"within",
         u"without",   u"between", u"among", u"across",  u"around", u"near",   u"since",   u"via",    u"than",
         u"like",      u"as",      u"and",   u"or",      u"but",    u"so",     u"because", u"if",     u"when",
         u"while",     u"then",    u"not",   u"never",   u"now",    u"here",   u"there",   u"today",  u"tomorrow",
         u"yesterday", u"tonight", u"again", u"already", u"also",   u"too",    u"just",    u"please", u"thanks",
         u"yes",       u"who",     u"is",    u"was",     u"are",    u"were",   u"be",      u"been",   u"am",
         u"do",        u"does",    u"did",   u"has",     u"had",    u"have",   u"will",    u"would",  u"can",
         u"could",     u"should",  u"shall", u"may",     u"might",  u"must"},
        word);
}

// What opens the noun phrase a mark word may end: going back over the words
// that may modify it ("a long period", "the Christmas period", "a second
// overtime period", "a two hour period") to a determiner, a possessive or
// a number, if one is there.
struct NounPhraseOpening {
    enum class Kind { none, determiner, number };
    Kind kind = Kind::none;
    // The words between the opening and the mark word.
    int modifiers = 0;
    QStringView word;
};

NounPhraseOpening nounPhraseOpeningBefore(const QString &text, qsizetype start)
{
    constexpr int kMostModifiers = 3;
    QStringView word = wordBefore(text, start);
    for (int modifiers = 0; !word.isEmpty() && modifiers <= kMostModifiers; ++modifiers) {
        if (opensANounPhrase(word)) {
            return {NounPhraseOpening::Kind::determiner, modifiers, word};
        }
        // A number right before the mark word is one of its own ("Two new
        // line cooks"); further back it describes, and a determiner still
        // opens the phrase ("a two hour period", not "fifteen love period").
        const bool number = isNumberWord(word);
        if (number && modifiers == 0) {
            return {NounPhraseOpening::Kind::number, modifiers, word};
        }
        if (!number && neverModifiesANoun(word)) {
            return {};
        }
        const QStringView previous = wordBeforeWord(text, word);
        // A verb's form ends a clause ("the meeting ended period"), except
        // right after the opening ("the extended period", "the Christmas period").
        if (looksLikeAVerb(word) && !opensANounPhrase(previous) && !isNumberWord(previous)) {
            return {};
        }
        word = previous;
    }
    return {};
}

// The mark a spoken comma, colon or semicolon makes.
QChar symbolOf(SpokenMark mark)
{
    switch (mark) {
    case SpokenMark::comma:
        return u',';
    case SpokenMark::colon:
        return u':';
    case SpokenMark::semicolon:
        return u';';
    default:
        return {};
    }
}

// Whether the sentence that `start` is in asks: its first word (within a
// few words back) is an auxiliary or a question word ("can you send me a
// refund question mark").
bool asks(const QString &text, qsizetype start)
{
    constexpr int kFarthest = 24;
    QStringView word = wordBefore(text, start);
    QStringView first;
    for (int words = 0; !word.isEmpty() && words < kFarthest; ++words) {
        first = word;
        word = wordBeforeWord(text, word);
    }
    if (first.isEmpty() || !word.isEmpty()) {
        return false;
    }
    const qsizetype firstStart = first.data() - text.constData();
    qsizetype before = firstStart;
    while (before > 0 && isWhitespace(text.at(before - 1).unicode()) && !isLineBreak(text.at(before - 1).unicode())) {
        --before;
    }
    if (before > 0 && !isLineBreak(text.at(before - 1).unicode()) && !isSentenceEndMark(text.at(before - 1))
        && text.at(before - 1) != u',') {
        return false;
    }
    return containsWord({u"can",   u"could", u"would",    u"will",     u"shall",    u"should", u"do",      u"does",
                         u"did",   u"is",    u"are",      u"was",      u"were",     u"have",   u"has",     u"had",
                         u"may",   u"might", u"must",     u"what",     u"where",    u"when",   u"why",     u"who",
                         u"how",   u"which", u"whose",    u"isn't",    u"aren't",   u"don't",  u"doesn't", u"didn't",
                         u"can't", u"won't", u"wouldn't", u"couldn't", u"shouldn't"},
                        first);
}

// A "question mark" or "exclamation mark" after a noun phrase is its noun
// after an indefinite opening ("He just replied with a single question
// mark."), but a mark where the engine wrote the same mark after it, or
// where the sentence asks ("Can I get a refund question mark").
bool isAQuestionOrExclamationMark(const QString &text, qsizetype start, qsizetype end, SpokenMark mark,
                                  const NounPhraseOpening &opening)
{
    const qsizetype next = nextAfterBlanks(text, end);
    if (next < text.size() && text.at(next) == (mark == SpokenMark::questionMark ? u'?' : u'!')) {
        return false;
    }
    if (opening.kind != NounPhraseOpening::Kind::determiner
        || !containsWord({u"a", u"an", u"another", u"one", u"no", u"some", u"any", u"every", u"each"}, opening.word)) {
        return false;
    }
    // Said with what it is: "replied with a single question mark"; not
    // "have a great weekend exclamation mark".
    const qsizetype openingStart = opening.word.data() - text.constData();
    if (!containsWord({u"with", u"in", u"of", u"by", u"as", u"like", u"using"}, wordBefore(text, openingStart))) {
        return false;
    }
    return mark != SpokenMark::questionMark || !asks(text, start);
}

bool startsALine(const QString &text, qsizetype at);

// Whether the words between a noun phrase's opening and the mark word that
// starts at `start` say how long or what kind of span it is: "a long
// period", "the same period", "a second overtime period", "a two hour
// period".
bool describesASpanOfTime(const QString &text, qsizetype start, const NounPhraseOpening &opening)
{
    QStringView word = wordBefore(text, start);
    for (int modifier = 0; modifier < opening.modifiers && !word.isEmpty(); ++modifier) {
        const QStringView previous = wordBeforeWord(text, word);
        if (isWord(WordClass::describingWordOfTime, word) || isOrdinal(word) || isTimeSpanHead(word)
            || (isWord(WordClass::timeUnit, word) && isNumberWord(previous))) {
            return true;
        }
        word = previous;
    }
    return false;
}

// Whether a mark word after the noun phrase that ends before `start` is its
// noun. A sentence mark there is ("It was a long period.", "He replied with
// a single question mark."); a comma,
// colon, semicolon or line break, dictated, leads on to more words of the
// sentence, so there it is a noun only where the sentence or clause ends
// ("Delete the second comma.", "a healthy colon, so ...") or where it is
// what the sentence goes on about ("The Pythagorean comma is ...").
bool endsANounPhrase(const QString &text, const std::vector<bool> &spoken, qsizetype start, qsizetype end,
                     SpokenMark mark, bool punctuated, QRegularExpression::MatchOptions options)
{
    const QStringView before = wordBefore(text, start);
    const NounPhraseOpening opening = nounPhraseOpeningBefore(text, start);
    if (opening.kind == NounPhraseOpening::Kind::none || opening.modifiers == 0) {
        // "Two new line cooks started on Monday."; in raw words only where
        // the number opens the text or a line, as no list item does.
        if (mark != SpokenMark::newLine || opening.kind != NounPhraseOpening::Kind::number
            || !sentenceGoesOn(text, end, true, options)) {
            return false;
        }
        const qsizetype numberStart = opening.word.data() - text.constData();
        return punctuated || numberStart == 0 || startsALine(text, numberStart);
    }
    // A plural, or what is counted in days or the like, ends a whole noun
    // phrase: "in two weeks period", "pick up the kids period", "have a
    // nice day period"; but "a two hour period".
    // What the sentence goes on to say of it shows it is a noun all the
    // same: "the returns period is thirty days".
    const bool verbFollows = containsWord(
        {u"is",   u"was", u"are",   u"were", u"has", u"had",   u"will",  u"would", u"can",   u"could", u"should",
         u"must", u"may", u"might", u"does", u"did", u"needs", u"means", u"seems", u"looks", u"goes",  u"comes"},
        wordAfter(text, end));
    const bool plural = before.size() > 3 && before.front().isLower() && before.endsWith(u's')
        && !before.endsWith(u"ss") && !before.endsWith(u"us") && !before.endsWith(u"is");
    if (!verbFollows
        && (plural || (isCountedUnit(before) && !isOrdinal(before) && !isNumberWord(wordBeforeWord(text, before))))) {
        return false;
    }
    if (mark == SpokenMark::questionMark || mark == SpokenMark::exclamationMark) {
        return isAQuestionOrExclamationMark(text, start, end, mark, opening);
    }
    // "Full stop" is a noun only right after its determiner ("came to a full
    // stop"); "send me the file full stop" ends with the mark.
    if (mark == SpokenMark::fullStop) {
        return false;
    }
    // "Period" at a sentence's end is the dictated mark after most noun
    // phrases ("meet me at the station period"), and a noun only where what
    // describes it names a span of time.
    if (mark == SpokenMark::period) {
        return verbFollows || describesASpanOfTime(text, start, opening);
    }
    if (endsASentence(mark)) {
        return true;
    }
    const qsizetype next = nextAfterBlanks(text, end);
    if (next == text.size()) {
        return true;
    }
    const QChar c = text.at(next);
    if (isMark(c)) {
        // The engine's own comma after a dictated "comma" echoes it.
        return (size_t(next) >= spoken.size() || !spoken[size_t(next)]) && c != symbolOf(mark);
    }
    return verbFollows;
}

// A word that a noun must follow: a preposition that never ends its
// sentence ("lots of period charm", "during period six") or "has" ("the
// house has period features"), or, before a
// comma, colon, semicolon or line break, a verb that takes what follows as
// its object ("The strimmer needs new line before ...").
bool needsANounAfter(QStringView word, QStringView wordBeforeIt, SpokenMark mark)
{
    // "put new line on the reel", "pick up some new line": a fishing or
    // trimmer line is fitted and bought.
    if (mark == SpokenMark::newLine
        && (isWord(WordClass::verbOfFittingOrBuying, word)
            || (word.compare(u"up", Qt::CaseInsensitive) == 0
                && containsWord({u"pick", u"picks", u"picked", u"picking"}, wordBeforeIt)))) {
        return true;
    }
    if (containsWord({u"of", u"has", u"during", u"within", u"throughout", u"than", u"among", u"amongst", u"between",
                      u"via", u"despite", u"upon", u"toward", u"towards", u"onto", u"whose", u"per"},
                     word)) {
        return true;
    }
    return !endsASentence(mark)
        && containsWord({u"need", u"needs", u"delete", u"deletes", u"insert", u"inserts", u"remove", u"removes",
                         u"replace", u"replaces", u"include", u"includes", u"add", u"adds"},
                        word);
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
        // No sentence opens with these: "a cooling off period to cancel".
        if (!dictation.punctuated && sentenceGoesOn(text, end, true, options)
            && containsWord({u"to", u"of", u"than"}, wordAfter(text, end))) {
            return true;
        }
        if (dictation.dictatesMarks
            && sentenceEndsAfter(text, spoken, end, dictation.punctuated, nounPhrase, options)) {
            return false;
        }
    }
    if (!before.isEmpty()
        && (makesANoun(before) || (isPossessive(before) && !namesAPlace(beforeThat))
            || formsCompoundBefore(mark, before, beforeThat) || needsANounAfter(before, beforeThat, mark))) {
        return true;
    }
    // In raw words a word that opens a sentence after it shows where one
    // ended: "call the office period thanks".
    if ((dictation.punctuated || !opensASentence(wordAfter(text, end)))
        && endsANounPhrase(text, spoken, start, end, mark, dictation.punctuated, options)) {
        return true;
    }
    // A lesson's period, numbered: "a maths test in period two".
    if (mark == SpokenMark::period && containsWord({u"in", u"before", u"after", u"until", u"for"}, before)
        && isNumberWord(wordAfter(text, end))) {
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

// A house number: a numeral, a blank and a street's name in capitals that
// ends with what kind of street it is ("1 Mill Lane", "14 High Street,
// Leeds"). Addresses said line by line make no list, unless the lines are
// numbered in turn: then they are a list whatever they name.
bool opensAnAddress(const QString &text, qsizetype start, qsizetype end)
{
    if (!isNumeral(QStringView(text).mid(start, end - start)) || end >= text.size() || text.at(end) != u' ') {
        return false;
    }
    constexpr int kLongestName = 5;
    qsizetype at = end;
    QStringView last;
    int words = 0;
    while (words <= kLongestName) {
        while (at < text.size() && text.at(at) == u' ') {
            ++at;
        }
        if (at == text.size() || !text.at(at).isUpper()) {
            break;
        }
        qsizetype wordEnd = at;
        while (wordEnd < text.size()
               && (text.at(wordEnd).isLetter() || text.at(wordEnd) == u'-' || text.at(wordEnd) == u'\'')) {
            ++wordEnd;
        }
        if (wordEnd == at) {
            break;
        }
        last = QStringView(text).mid(at, wordEnd - at);
        ++words;
        at = wordEnd;
        if (at < text.size() && !isWhitespace(text.at(at).unicode())) {
            break;
        }
    }
    return words >= 2
        && containsWord({u"street",  u"st",        u"road",  u"rd",      u"lane",    u"ln",    u"avenue",   u"ave",
                         u"drive",   u"close",     u"way",   u"court",   u"ct",      u"place", u"crescent", u"terrace",
                         u"gardens", u"square",    u"grove", u"row",     u"walk",    u"hill",  u"park",     u"mews",
                         u"rise",    u"boulevard", u"blvd",  u"parkway", u"highway", u"view",  u"green",    u"parade"},
                        last);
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
    bool address = false;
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
        said.push_back({start, end, *value, opensAnAddress(text, start, end)});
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
    // Lines numbered one, two, three in turn are a list; otherwise a house
    // number opens no item ("1 Mill Lane" and "4 Mill Lane" on two lines).
    bool numberedInTurn = opening.size() >= 2;
    for (size_t i = 0; i < opening.size() && numberedInTurn; ++i) {
        const qsizetype at = said[opening[i]].start;
        numberedInTurn = said[opening[i]].number == int(i) + 1
            && (startsALine(text, at) || QStringView(text).left(at).trimmed().isEmpty());
    }
    if (!numberedInTurn) {
        opening.erase(std::remove_if(opening.begin(), opening.end(), [&](size_t index) { return said[index].address; }),
                      opening.end());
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

namespace {

constexpr double kLikeThreshold = 0.55;

bool isAndOr(QStringView word)
{
    return containsWord({u"and", u"or"}, word);
}

// The word that starts at `at` (letters, apostrophes and hyphens).
QStringView wordAt(const QString &text, qsizetype at)
{
    qsizetype end = at;
    while (end < text.size()
           && (text.at(end).isLetter() || text.at(end) == u'\'' || text.at(end) == u'\u2019' || text.at(end) == u'-')) {
        ++end;
    }
    return QStringView(text).mid(at, end - at);
}

// The word that ends at `end` (letters, apostrophes and hyphens).
QStringView tokenEndingAt(const QString &text, qsizetype end)
{
    qsizetype begin = end;
    while (begin > 0
           && (text.at(begin - 1).isLetter() || text.at(begin - 1) == u'\'' || text.at(begin - 1) == u'\u2019'
               || text.at(begin - 1) == u'-')) {
        --begin;
    }
    return QStringView(text).mid(begin, end - begin);
}

// Words that a comma never follows: articles, auxiliaries, prepositions and
// subject pronouns are always followed by more of their phrase.
bool neverTakesACommaAfter(QStringView word)
{
    return containsWord({u"is",   u"was",   u"are", u"were",  u"be",     u"been", u"am",   u"the",   u"a",
                         u"an",   u"to",    u"of",  u"and",   u"or",     u"in",   u"on",   u"at",    u"for",
                         u"with", u"from",  u"by",  u"my",    u"your",   u"his",  u"our",  u"their", u"its",
                         u"will", u"would", u"can", u"could", u"should", u"must", u"have", u"has",   u"had",
                         u"do",   u"does",  u"did", u"i",     u"we",     u"they", u"he",   u"she"},
                        word);
}

// Whether the word that ends at `end` must lead on to more of its clause,
// so that no comma follows it: "The boiler is, um, leaking", "They're, uh,
// still comparing us", "Can you, um, send it".
bool leadsOnToMore(const QString &text, qsizetype end)
{
    const QStringView word = tokenEndingAt(text, end);
    if (neverTakesACommaAfter(word) || isWord(WordClass::auxiliaryContraction, word)) {
        return true;
    }
    if (!isWord(WordClass::subjectPronoun, word)) {
        return false;
    }
    qsizetype before = word.data() - text.constData();
    while (before > 0 && text.at(before - 1) == u' ') {
        --before;
    }
    return isWord(WordClass::auxiliary, tokenEndingAt(text, before))
        || isWord(WordClass::auxiliaryContraction, tokenEndingAt(text, before));
}

// Whether "like" that ends at `end`, set off by commas, says "about" of a
// quantity: "packed, like, thirty people", "took, like, an hour".
bool approximates(const QString &text, qsizetype end)
{
    qsizetype at = end;
    while (at < text.size() && text.at(at) == u' ') {
        ++at;
    }
    if (at == text.size() || text.at(at) != u',') {
        return false;
    }
    ++at;
    while (at < text.size() && text.at(at) == u' ') {
        ++at;
    }
    if (at < text.size() && text.at(at).isDigit()) {
        return true;
    }
    const QStringView word = wordAt(text, at);
    if (isNumberWord(word) || containsWord({u"a", u"an"}, word)) {
        qsizetype next = at + word.size();
        while (next < text.size() && text.at(next) == u' ') {
            ++next;
        }
        return !containsWord({u"a", u"an"}, word)
            || containsWord({u"hour", u"minute", u"day", u"week", u"month", u"year", u"mile", u"dozen", u"hundred",
                             u"thousand", u"million", u"couple", u"few"},
                            wordAt(text, next));
    }
    return false;
}

// Whether "like" at [start, end), set off by commas, is one of the verbs of
// a run said one after another, each a word of its own, ending with "and"
// or "or": "subscribe, like, and share", "Like, comment and share".
bool isVerbInARun(const QString &text, qsizetype start, qsizetype end)
{
    auto skipBlanks = [&](qsizetype at) {
        while (at < text.size() && text.at(at) == u' ') {
            ++at;
        }
        return at;
    };
    // Before: the run's start, or a single word after the sentence's start,
    // a comma or "to".
    qsizetype before = start;
    while (before > 0 && text.at(before - 1) == u' ') {
        --before;
    }
    const bool opensSentence =
        before == 0 || isSentenceEndMark(text.at(before - 1)) || isLineBreak(text.at(before - 1).unicode());
    if (!opensSentence) {
        if (text.at(before - 1) != u',') {
            return false;
        }
        const QStringView item = tokenEndingAt(text, before - 1);
        if (item.isEmpty() || !item.front().isLetter()) {
            return false;
        }
        qsizetype itemStart = item.data() - text.constData();
        while (itemStart > 0 && text.at(itemStart - 1) == u' ') {
            --itemStart;
        }
        if (itemStart > 0 && text.at(itemStart - 1) != u',' && !isSentenceEndMark(text.at(itemStart - 1))
            && !isLineBreak(text.at(itemStart - 1).unicode())
            && !containsWord({u"to", u"please", u"and", u"or"}, tokenEndingAt(text, itemStart))) {
            return false;
        }
    }
    // After: single words between commas up to "and" or "or" and the last verb.
    qsizetype at = skipBlanks(end);
    if (at == text.size() || text.at(at) != u',') {
        return false;
    }
    constexpr int kLongestRun = 6;
    for (int items = 0; items < kLongestRun; ++items) {
        at = skipBlanks(at + 1);
        QStringView word = wordAt(text, at);
        if (word.isEmpty()) {
            return false;
        }
        if (isAndOr(word)) {
            return !wordAt(text, skipBlanks(at + word.size())).isEmpty();
        }
        at = skipBlanks(at + word.size());
        if (at < text.size() && text.at(at) == u',') {
            continue;
        }
        word = wordAt(text, at);
        return isAndOr(word) && !wordAt(text, skipBlanks(at + word.size())).isEmpty();
    }
    return false;
}

} // namespace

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
            {QStringLiteral("you know"), 0.35, false},  {QStringLiteral("like"), kLikeThreshold, false},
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
        bool like;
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
            occurrences.push_back(
                {match.capturedStart(), match.capturedEnd(), filler.anywhere, filler.threshold == kLikeThreshold});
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
            // Both commas are the filler's where no comma can follow the word
            // before it ("The boiler is, um, leaking"); "So, um, yes" keeps one.
            takesCommaBefore = commaBefore && (commaAfter ? leadsOnToMore(out, before - 1) : endsItsSentence);
        } else if (setOff && !closesQuestion
                   && !(filler.like
                        && (isVerbInARun(text, filler.start, filler.end) || approximates(text, filler.end)))) {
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
