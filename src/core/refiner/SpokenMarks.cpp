// Spoken punctuation: mark words said as marks become marks, mark words that
// are words of the sentence stay.

#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/EnglishLexicon.h"
#include "core/refiner/RefinerText.h"
#include "core/refiner/SentenceShape.h"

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

// Words after which a spoken-mark word is a noun of the sentence ("a new
// line", "our new line of shoes", "the period", "every comma").
bool makesANoun(QStringView word)
{
    return isWord(WordClass::determiner, word) || isWord(WordClass::possessiveDeterminer, word);
}

// A length of time said as one word: "30-day", "six-month", "two-week".
bool isTimeSpan(QStringView word)
{
    const qsizetype hyphen = word.indexOf(u'-');
    return hyphen > 0 && isWord(WordClass::timeUnit, word.mid(hyphen + 1));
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
    return !isWord(WordClass::contractsItsS, word.chopped(2));
}

// "Picasso's", "Beethoven's": a name's possessive.
bool isNamesPossessive(QStringView word)
{
    return isPossessive(word) && word.front().isUpper() && word.back().toLower() == u's';
}

// Whether "period" after `word` (with `wordBeforeIt` before that) is the
// noun: a compound ("billing period", "30-day period"), a named era,
// optionally early, mid or late ("the late Baroque period", "the
// mid-Victorian period"), or whatever is counted in periods ("each pay
// period", "per dosing period").
bool namesAPeriod(QStringView word, QStringView wordBeforeIt)
{
    if (isWord(WordClass::ordinal, word) || isTimeSpan(word)) {
        return true;
    }
    // "the New Year period", "the pre-launch period", "the post-match period".
    if ((word.compare(u"year", Qt::CaseInsensitive) == 0 && wordBeforeIt.compare(u"new", Qt::CaseInsensitive) == 0)
        || word.startsWith(u"pre-", Qt::CaseInsensitive) || word.startsWith(u"post-", Qt::CaseInsensitive)) {
        return true;
    }
    QStringView era = word;
    for (QStringView prefix : {u"late-", u"early-", u"mid-"}) {
        if (era.startsWith(prefix, Qt::CaseInsensitive)) {
            era = era.mid(prefix.size());
            break;
        }
    }
    if (isWord(WordClass::eraName, era)) {
        return true;
    }
    const bool afterADeterminer = !wordBeforeIt.isEmpty()
        && (makesANoun(wordBeforeIt) || isNamesPossessive(wordBeforeIt)
            || isWord(WordClass::eraModifier, wordBeforeIt));
    if (isWord(WordClass::eraNameAfterDeterminer, era) && afterADeterminer) {
        return true;
    }
    // A word said with a capital that names an era or a style in one of its
    // senses: "since the Perpendicular period"; not a name ("forward it to
    // Ming period").
    if (era.front().isUpper() && afterADeterminer && isWord(WordClass::eraNameWithACapital, era)) {
        return true;
    }
    const bool letters = std::all_of(word.begin(), word.end(), [](QChar c) { return c.isLetter() || c == u'-'; });
    return letters && isWord(WordClass::distributive, wordBeforeIt) && !isWord(WordClass::countedUnit, word);
}

// Whether a name of an era of several words ends before `start`, opened by
// "the" or the like: "the Arts and Crafts period", "the Middle Ages period".
bool followsANameOfAnEra(const QString &text, qsizetype start)
{
    constexpr int kLongestName = 4;
    QStringView words[kLongestName];
    QStringView word = wordBefore(text, start);
    for (int count = 0; count < kLongestName && !word.isEmpty(); ++count) {
        words[count] = word;
        if (count > 0) {
            QString name;
            for (int i = count; i >= 0; --i) {
                name += words[i].toString();
                name += i > 0 ? u"_" : u"";
            }
            const QStringView opening = wordBeforeWord(text, words[count]);
            if (isWord(WordClass::eraName, name)
                && (makesANoun(opening) || isNamesPossessive(opening) || isWord(WordClass::eraModifier, opening))) {
                return true;
            }
        }
        word = wordBeforeWord(text, word);
    }
    return false;
}

// The common compounds in which a mark word is a noun: the words that come
// before it (`word`, and `wordBeforeIt` before that), and those that come
// after it.
bool formsCompoundBefore(SpokenMark mark, QStringView word, QStringView wordBeforeIt)
{
    // One the dictionary lists: "the sigmoid colon", "a rest period".
    static constexpr QStringView kNounOf[] = {u"_period", u"_colon", u"_comma", u"_semicolon"};
    const int kind = mark == SpokenMark::period ? 0
        : mark == SpokenMark::colon             ? 1
        : mark == SpokenMark::comma             ? 2
        : mark == SpokenMark::semicolon         ? 3
                                                : -1;
    if (kind >= 0 && !word.isEmpty()
        && isWord(WordClass::compoundOfAMarkWord, word.toString() + kNounOf[kind].toString())) {
        return true;
    }
    switch (mark) {
    case SpokenMark::period:
        return namesAPeriod(word, wordBeforeIt);
    case SpokenMark::comma:
        return isWord(WordClass::kindOfComma, word) || isWord(WordClass::describesAMark, word);
    case SpokenMark::colon:
        return isWord(WordClass::kindOfColon, word) || isWord(WordClass::describesAMark, word);
    case SpokenMark::semicolon:
        return isWord(WordClass::describesAMark, word);
    case SpokenMark::newLine:
        return isWord(WordClass::kindOfLineBreak, word) || isWord(WordClass::describesAMark, word);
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
        return isWord(WordClass::separatedByAMark, word) || isWord(WordClass::followsCommaInACompound, word);
    case SpokenMark::colon:
        return isWord(WordClass::followsColonTheOrgan, word);
    case SpokenMark::questionMark:
        return isWord(WordClass::followsQuestionMarkAsDoubt, word);
    case SpokenMark::newLine:
        return isWord(WordClass::separatedByAMark, word) || isWord(WordClass::followsNewLineInACompound, word);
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

// Whether the engine punctuated the words: a sentence mark of its own closes
// a word inside the text ("Done. Next" or "Ready? Go"), not only inside a
// token ("3.5") or in a snippet's "Best regards,". The mark that ends the
// text says nothing of the words before it: an engine ends nearly every
// utterance with one, also where the speaker dictated the marks inside.
bool endsASentenceOfItsOwn(const QString &text)
{
    qsizetype last = text.size();
    while (last > 0 && (isWhitespace(text.at(last - 1).unicode()) || isClosingCharacter(text.at(last - 1)))) {
        --last;
    }
    while (last > 0 && isSentenceEndMark(text.at(last - 1))) {
        --last;
    }
    for (qsizetype i = 1; i < last; ++i) {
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
    // The engine wrote its own sentence marks inside the words, so a
    // comma, colon, semicolon or line break word after a noun phrase is the
    // noun more often (a sentence mark word is judged alike either way).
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
    return isWord(WordClass::sentenceOpener, word);
}

// Whether the words after `end` open a clause of their own, so that a
// sentence ended before them: a word that opens sentences, a subject and its
// verb ("it leaves at noon", "the horses are fed"), or a verb as commands say
// it, with its object ("sign it today", "call the office").
bool opensAClause(const QString &text, qsizetype end)
{
    const QStringView word = wordAfter(text, end);
    if (word.isEmpty()) {
        return false;
    }
    if (opensASentence(word)) {
        return true;
    }
    auto after = [&](QStringView w) { return wordAfter(text, w.data() - text.constData() + w.size()); };
    auto isVerbForm = [](QStringView w) {
        return isWord(WordClass::verb, w) || isWord(WordClass::auxiliary, w) || isWord(WordClass::negativeAuxiliary, w);
    };
    const QStringView next = after(word);
    if (isWord(WordClass::subjectPronoun, word)) {
        return isVerbForm(next);
    }
    // A subject of its own with its verb: "the horses are fed".
    if (makesANoun(word)) {
        constexpr int kLongestSubject = 3;
        QStringView w = next;
        for (int words = 0; words < kLongestSubject && !w.isEmpty(); ++words, w = after(w)) {
            if (words > 0 && isVerbForm(w)) {
                return true;
            }
        }
        return false;
    }
    return isWord(WordClass::verbAsListed, word) && !isWord(WordClass::auxiliary, word)
        && (isWord(WordClass::objectPronoun, next) || makesANoun(next));
}

// A verb's form, which ends a clause rather than opening a noun: "the
// meeting ended period", "the shop opens period", "that was period".
bool looksLikeAVerb(QStringView word)
{
    if (isWord(WordClass::auxiliary, word) || isWord(WordClass::irregularPastVerb, word)) {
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
    // "more period pieces", "some period features".
    if (makesANoun(before) || isWord(WordClass::quantifier, before) || isWord(WordClass::postDeterminer, before)) {
        return true;
    }
    return !beforeThat.isEmpty() && makesANoun(beforeThat)
        && (!looksLikeAVerb(before) || isWord(WordClass::nounOfAnAct, before)
            || isWord(WordClass::nounOfAState, before));
}

// A possessive after these names a place on its own: "see you at Sarah's
// period", "back from the Smiths' comma".
bool namesAPlace(QStringView wordBeforePossessive)
{
    return isWord(WordClass::placePreposition, wordBeforePossessive);
}

// Whether a possessive after `wordBeforeIt` names a place on its own: "at
// Sarah's", "at my mum's", "to the Smiths'". An animal's names none: "in
// the tapir's colon".
bool possessiveNamesAPlace(const QString &text, QStringView possessive, QStringView wordBeforeIt)
{
    const QStringView owner = possessive.back().toLower() == u's' ? possessive.chopped(2) : possessive.chopped(1);
    if (isWord(WordClass::nounOfAnAnimal, owner)) {
        return false;
    }
    if (namesAPlace(wordBeforeIt)) {
        return true;
    }
    return (isWord(WordClass::article, wordBeforeIt) || isWord(WordClass::possessiveDeterminer, wordBeforeIt))
        && namesAPlace(wordBeforeWord(text, wordBeforeIt));
}

// Words that open a noun phrase a few words before its noun: "a long
// period", "Zara's new line", "no grace period".
bool opensANounPhrase(QStringView word)
{
    return makesANoun(word) || isPossessive(word) || isWord(WordClass::quantifier, word);
}

// Words that never stand between a noun phrase's opening and its noun:
// pronouns, prepositions, conjunctions, auxiliaries and adverbs of time.
bool neverModifiesANoun(QStringView word)
{
    return isWord(WordClass::subjectPronoun, word) || isWord(WordClass::objectPronoun, word)
        || isWord(WordClass::preposition, word) || isWord(WordClass::conjunction, word)
        || isWord(WordClass::adverb, word) || isWord(WordClass::auxiliary, word)
        || isWord(WordClass::interjection, word) || word.compare(u"who", Qt::CaseInsensitive) == 0;
}

// Whether `particle` after `ing` makes with it the "-ing" of a verb of two
// words that the dictionary lists ("cooling off", "winding down").
bool isParticleOfAnIng(QStringView ing, QStringView particle)
{
    if (!ing.endsWith(u"ing", Qt::CaseInsensitive) || !isWord(WordClass::preposition, particle)) {
        return false;
    }
    return isWord(WordClass::verb, ing.toString() + u'_' + particle.toString());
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
    // The particles of verbs of two words, which count with their verb.
    int particles = 0;
    for (int modifiers = 0; !word.isEmpty() && modifiers - particles <= kMostModifiers; ++modifiers) {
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
        const QStringView previous = wordBeforeWord(text, word);
        // The "-ing" of a verb of two words describes as one word does ("a
        // cooling off period", "a winding down period").
        if (isParticleOfAnIng(previous, word)) {
            ++particles;
            word = previous;
            continue;
        }
        if (!number && neverModifiesANoun(word)) {
            return {};
        }
        // A verb's form ends a clause ("the meeting ended period"), except
        // right after the opening ("the extended period", "the Christmas period").
        if (looksLikeAVerb(word) && !opensANounPhrase(previous) && !isNumberWord(previous)) {
            return {};
        }
        word = previous;
    }
    return {};
}

// Whether the sentence goes on to say something of the noun phrase that
// ends with the mark word: "the returns period is thirty days".
bool saysMoreOfIt(const QString &text, qsizetype end)
{
    const QStringView following = wordAfter(text, end);
    // A mark word names one thing: "do" or "are" after it says nothing of
    // it, and opens a sentence of its own ("... period do not block the
    // drive"), as "don't" does ("... period don't miss it").
    if (isWord(WordClass::auxiliaryOfMany, following)) {
        return false;
    }
    return isWord(WordClass::auxiliary, following)
        || (isWord(WordClass::negativeAuxiliary, following) && !opensASentence(following))
        || isWord(WordClass::linkingVerb, following);
}

bool isDescribingWord(QStringView word);

// Whether `word` opens the object of a verb: a determiner, a quantifier, a number, an
// object pronoun, or a plural noun that nothing else could be said of
// ("eclipses"; not "are", "to", "like").
bool opensAnObject(QStringView word)
{
    if (makesANoun(word) || isWord(WordClass::quantifier, word) || isNumberWord(word)
        || isWord(WordClass::objectPronoun, word)) {
        return true;
    }
    if (word.size() < 4 || !word.endsWith(u's') || word.endsWith(u"ss") || isWord(WordClass::auxiliary, word)
        || isWord(WordClass::linkingVerb, word) || isWord(WordClass::preposition, word)
        || isWord(WordClass::subjectPronoun, word) || isWord(WordClass::conjunction, word)) {
        return false;
    }
    return isWord(WordClass::nounOfAThing, word) || isWord(WordClass::nounOfAnAct, word)
        || isWord(WordClass::nounOfAState, word) || isWord(WordClass::nounOfAPhenomenon, word)
        || isWord(WordClass::nounOfAQuantity, word) || isWord(WordClass::nounOfATime, word);
}

// Whether the words after `end` say something of a subject that stood before
// them: a verb said of it, or a preposition's phrase and then a verb, with no
// subject of their own ("the cooling off period on the quote is fourteen
// days"), so no sentence can start there.
bool predicateFollowsAPhrase(const QString &text, qsizetype end)
{
    constexpr int kLongestPhrase = 6;
    QStringView word = wordAfter(text, end);
    // A verb that says what its subject does, with no subject of its own:
    // "cooling off period applies to all sales" (no command says "applies").
    if (word.size() > 3 && word.endsWith(u's') && !word.endsWith(u"ss") && isWord(WordClass::verb, word)
        && !isWord(WordClass::verbAsListed, word) && !isWord(WordClass::nounAsListed, word) && !opensASentence(word)) {
        return true;
    }
    // A verb the dictionary lists as a plural noun too ("links", "dates")
    // says what its subject does only when its object follows straight on:
    // "the Saros period links eclipses", not "... period links are in the
    // chat".
    if (word.size() > 3 && word.endsWith(u's') && !word.endsWith(u"ss") && isWord(WordClass::verb, word)
        && !isWord(WordClass::verbAsListed, word) && isWord(WordClass::nounAsListed, word) && !opensASentence(word)
        && opensAnObject(wordAfter(text, word.data() - text.constData() + word.size()))) {
        return true;
    }
    // An auxiliary and what it says of its subject, a verb's form, a
    // describing word or a number, with no subject between them, so no
    // question: "the statute of limitations period has passed"; not "...
    // period is that ok", "... period has anyone got the key".
    if ((isWord(WordClass::auxiliary, word) || isWord(WordClass::negativeAuxiliary, word)) && !opensASentence(word)
        && !isWord(WordClass::auxiliaryOfMany, word)) {
        const QStringView next = wordAfter(text, word.data() - text.constData() + word.size());
        const bool saysOfItsSubject = isWord(WordClass::verb, next) || isDescribingWord(next) || isNumberWord(next)
            || isWord(WordClass::degreeAdverb, next) || isWord(WordClass::adverb, next);
        return saysOfItsSubject && !isWord(WordClass::subjectPronoun, next) && !makesANoun(next)
            && !isWord(WordClass::objectPronoun, next) && !opensASentence(next);
    }
    if (!isWord(WordClass::preposition, word) || isWord(WordClass::subjectPronoun, word)) {
        return false;
    }
    for (int words = 0; words < kLongestPhrase; ++words) {
        const qsizetype wordEnd = word.data() - text.constData() + word.size();
        if (wordEnd < text.size() && !isWhitespace(text.at(wordEnd).unicode())) {
            return false; // a mark ends the phrase
        }
        word = wordAfter(text, wordEnd);
        if (word.isEmpty() || word.front().isUpper() || isWord(WordClass::subjectPronoun, word)
            || isWord(WordClass::sentenceOpener, word)) {
            return false;
        }
        if (isWord(WordClass::auxiliary, word) || isWord(WordClass::negativeAuxiliary, word)
            || isWord(WordClass::linkingVerb, word)) {
            return true;
        }
    }
    return false;
}

// Whether `word` opens a sentence: the text's start, a line break or a
// sentence mark stands before it.
bool startsASentence(const QString &text, QStringView word)
{
    qsizetype at = word.data() - text.constData();
    while (at > 0 && isWhitespace(text.at(at - 1).unicode()) && !isLineBreak(text.at(at - 1).unicode())) {
        --at;
    }
    return at == 0 || isLineBreak(text.at(at - 1).unicode()) || isSentenceEndMark(text.at(at - 1));
}

// Whether a noun phrase of a few words ends with the mark word said at
// [start, end), where the sentence goes on with a preposition or a verb: a
// determiner and words that describe its noun ("a code freeze period until
// the release"), or, opening the sentence, a noun on its own ("incubation
// period is usually ...").
bool followsALongerNounPhrase(const QString &text, qsizetype start, qsizetype end)
{
    // The sentence goes on from it, with what it says of it or where.
    const QStringView following = wordAfter(text, end);
    if (!saysMoreOfIt(text, end) && !isWord(WordClass::preposition, following)) {
        return false;
    }
    const NounPhraseOpening opening = nounPhraseOpeningBefore(text, start);
    if (opening.kind == NounPhraseOpening::Kind::determiner && opening.modifiers >= 2) {
        return true;
    }
    const QStringView before = wordBefore(text, start);
    return !before.isEmpty() && startsASentence(text, before) && isWord(WordClass::nounAsListed, before)
        && !opensASentence(before);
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
    return isWord(WordClass::auxiliary, first) || isWord(WordClass::negativeAuxiliary, first)
        || isWord(WordClass::questionWord, first);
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
    if (opening.kind != NounPhraseOpening::Kind::determiner || !isWord(WordClass::opensOneOfAKind, opening.word)) {
        return false;
    }
    // Said with what it is: "replied with a single question mark"; not
    // "have a great weekend exclamation mark".
    const qsizetype openingStart = opening.word.data() - text.constData();
    if (!isWord(WordClass::prepositionOfMeans, wordBefore(text, openingStart))) {
        return false;
    }
    return mark != SpokenMark::questionMark || !asks(text, start);
}

// A describing word: an adjective, as English mostly uses it ("long",
// "calmer", "dormant", "same"), not a noun that can also describe ("key",
// "home").
bool isDescribingWord(QStringView word)
{
    return isWord(WordClass::chieflyAdjective, word);
}

// Whether "period" was said earlier in the sentence as a noun that the
// sentence goes on from with a preposition or a verb: the same word again
// names a span too ("We compared the treatment period with the baseline
// period.").
bool spokeOfAPeriodBefore(const QString &text, const NounPhraseOpening &opening)
{
    QStringView word = wordBeforeWord(text, opening.word);
    for (; !word.isEmpty(); word = wordBeforeWord(text, word)) {
        if (word.compare(u"period", Qt::CaseInsensitive) == 0) {
            const qsizetype end = word.data() - text.constData() + word.size();
            return saysMoreOfIt(text, end) || isWord(WordClass::preposition, wordAfter(text, end));
        }
    }
    return false;
}

// What the noun before "period" names, as the lexicon knows it: whether it
// can have a span of time, and of what kind.
struct NounOfASpan {
    // Mostly an act, an event or a process ("renewal", "wedding", "erosion"),
    // and of those mostly a process ("cooling", "thaw") or an activity
    // carried on for a while ("trial", "inspection").
    bool act = false;
    bool process = false;
    bool activity = false;
    bool state = false;
    bool phenomenon = false;
    bool quantity = false;
    // Mostly an agreement or a pledge, in force for a while ("contract").
    bool agreement = false;
    // Mostly a time ("morning", "probation").
    bool time = false;
    // Mostly, or next, an occasion people come to ("concert", "appointment").
    bool occasion = false;
    // A word the dictionary lists as a noun of its verb's act or state
    // ("test", "consultation"), or mostly something else and next that
    // ("return").
    bool ofAVerbsAct = false;
    bool alsoOfAVerbsAct = false;
    // The "-ing" of a verb, as the lexicon's gerund ("lambing", "cooling")
    // or whatever else the dictionary lists it as ("suckling").
    bool gerund = false;
    bool verbsIng = false;
    // A form of a verb too: "show", "storm"; not "cancellation".
    bool verb = false;
    bool rarelyANoun = false;
    bool unknown = false;
    // The "-ing" of a verb that goes on for a while, not an occasion: "a
    // curing period", "after the cooling period"; not "after the wedding
    // period".
    bool lastingGerund = false;

    // Something that lasts: a state, a process, a phenomenon, an amount, an
    // agreement in force, the "-ing" of a lasting verb ("quarantine", "thaw",
    // "storm", "peak", "contract", "settling").
    bool lastingKind() const { return state || process || phenomenon || quantity || agreement || lastingGerund; }
    // Any act the phrase can span ("the test period", "the billing period").
    bool anyAct() const { return act || state || gerund || ofAVerbsAct; }
    // What lasts, or is carried on for a while and named apart from its verb
    // ("a trial", "the inspection"), or an act English seldom names ("the
    // refit"); not an act done once ("the delivery"), one said as its verb
    // is ("the repair") or an occasion ("the wedding").
    bool spanOfWhatLasts() const { return !occasion && (lastingKind() || (activity && !verb) || (act && rarelyANoun)); }
    // Besides that, the span an act has of its own: the "-ing" of a verb the
    // dictionary knows as no act of its own ("the billing period"), a word
    // that names its verb's act besides what it mostly names ("the return
    // period"), or any act named apart from its verb ("cancellation",
    // "consultation"); never an occasion ("the appointment").
    bool spanOfItsOwn() const
    {
        if (occasion) {
            return false;
        }
        return spanOfWhatLasts() || (gerund && !act) || alsoOfAVerbsAct || ((act || ofAVerbsAct) && !verb);
    }
};

NounOfASpan nounOfASpan(QStringView word)
{
    NounOfASpan noun;
    noun.act = isWord(WordClass::nounOfAnAct, word);
    noun.process = isWord(WordClass::nounOfAProcess, word);
    noun.activity = isWord(WordClass::nounOfAnActivity, word);
    noun.state = isWord(WordClass::nounOfAState, word);
    noun.phenomenon = isWord(WordClass::nounOfAPhenomenon, word);
    noun.quantity = isWord(WordClass::nounOfAQuantity, word);
    noun.agreement = isWord(WordClass::nounOfAnAgreement, word);
    noun.time = isWord(WordClass::nounOfATime, word);
    noun.occasion = isWord(WordClass::nounOfAnOccasion, word);
    noun.ofAVerbsAct = isWord(WordClass::nounOfAVerbsAct, word);
    noun.alsoOfAVerbsAct = isWord(WordClass::nounAlsoOfAVerbsAct, word);
    noun.gerund = isWord(WordClass::gerund, word);
    noun.verb = isWord(WordClass::verb, word);
    noun.verbsIng = noun.verb && word.endsWith(u"ing", Qt::CaseInsensitive);
    noun.rarelyANoun = isWord(WordClass::nounRarelyUsed, word);
    noun.unknown = isWord(WordClass::unknownWord, word);
    noun.lastingGerund = noun.gerund && !noun.occasion;
    return noun;
}

// "end", "middle", "day", "weeks": a part of a span of time, or a stretch of it.
bool isPartOfASpan(QStringView word)
{
    if (isWord(WordClass::partOfASpan, word) || isWord(WordClass::timeUnit, word)) {
        return true;
    }
    return word.size() > 3 && word.endsWith(u's') && isWord(WordClass::timeUnit, word.chopped(1));
}

// Whether "for" (`governing`) gives a purpose, not a span, by the words
// before it: thanks ("thanks for the help", "thank you for the tasting"), or
// an errand ("booked in for a check-up", "out for a walk").
bool givesAPurpose(const QString &text, QStringView governing)
{
    if (governing.compare(u"for", Qt::CaseInsensitive) != 0) {
        return false;
    }
    QStringView before = wordBeforeWord(text, governing);
    if (isWord(WordClass::particleBeforeAPurpose, before)) {
        return true;
    }
    // "thanks for", "thank you for", "thanks again for", "thank you so much for".
    constexpr int kWordsBetween = 3;
    for (int words = 0; words <= kWordsBetween && !before.isEmpty(); ++words) {
        if (isWord(WordClass::thanking, before)) {
            return true;
        }
        if (!isWord(WordClass::objectPronoun, before) && !isWord(WordClass::adverb, before)
            && !isWord(WordClass::degreeAdverb, before) && !isWord(WordClass::postDeterminer, before)) {
            return false;
        }
        before = wordBeforeWord(text, before);
    }
    return false;
}

// Whether `word` is a verb that has, needs or gets what follows it ("had a",
// "needs a", "ran a"): one of a kind after it is its object; after a form of
// "be" it is what the subject is ("the match was a washout").
bool hasOneOfAKind(QStringView word)
{
    return isWord(WordClass::verb, word) && !isWord(WordClass::formOfBe, word) && !isWord(WordClass::preposition, word);
}

// Whether "period" that starts at `start`, ending the noun phrase that
// `opening` opens, names a span of time, decided from the whole phrase:
// - how long or which span it is: "a two hour period", "the third period";
// - what kind of span it is, said by a describing word: "a calmer period",
//   "a proper deload period";
// - a preposition that a span follows governs it: "within the launch period";
// - what the span is of, where that is a season, an act, a state, a process,
//   a phenomenon or an amount rather than a thing, a place or a person: "the
//   Christmas period", "the lambing period", "the return period", "the end
//   of the notice period", "outside the peak period";
// - what the preposition before the phrase makes of it: "for" gives how long
//   only what lasts ("for the storm period"), and "after", "before" and
//   "until" point at an occasion as at a place ("after the appointment").
// After a thing, a place or a person it is the mark: "meet me at the station
// period", "we shipped the release period", "see you at the quiet end period".
bool namesASpanOfTime(const QString &text, qsizetype start, const NounPhraseOpening &opening)
{
    QStringView last = wordBefore(text, start);
    bool described = false;
    bool describedNotBySize = false;
    QStringView word = last;
    // A verb of two words names its act by its "-ing": "the cooling off
    // period" is that of the cooling.
    if (isParticleOfAnIng(wordBeforeWord(text, last), last)) {
        last = wordBeforeWord(text, last);
    }
    for (int modifier = 0; modifier < opening.modifiers && !word.isEmpty(); ++modifier) {
        const QStringView previous = wordBeforeWord(text, word);
        if (isWord(WordClass::ordinal, word) || isTimeSpan(word)
            || (isWord(WordClass::timeUnit, word) && isNumberWord(previous))) {
            return true;
        }
        // How long it lasts: "a long washout period", "a brief cooling period".
        if (modifier > 0 && isWord(WordClass::adjectiveOfADuration, word)) {
            return true;
        }
        described = described || (modifier > 0 && (isDescribingWord(word) || isWord(WordClass::nounOfASeason, word)));
        describedNotBySize = describedNotBySize
            || (modifier > 0 && isDescribingWord(word) && !isWord(WordClass::adjectiveOfAMeasure, word));
        word = previous;
    }
    QStringView governing =
        opening.kind == NounPhraseOpening::Kind::determiner ? wordBeforeWord(text, opening.word) : QStringView();
    // A name's possessive opens the phrase after its own determiner: "during
    // the Mother's Day period".
    if (isPossessive(opening.word) && makesANoun(governing)) {
        governing = wordBeforeWord(text, governing);
    }
    if (isWord(WordClass::prepositionOfADuration, governing)) {
        return true;
    }
    // What thanks are for, or an errand's purpose, is no span, however it
    // is described: "thanks again for the hard work period".
    if (givesAPurpose(text, governing)) {
        return false;
    }
    // "The same" or "the usual" stands for a noun of its own ("the room was
    // the same period", "no more period"), except where time governs it
    // ("over the same period").
    if (isWord(WordClass::postDeterminer, last)) {
        return isWord(WordClass::prepositionOfTime, governing);
    }
    // "A cooler period", but "send it to the broker period": a noun that
    // reads as a comparative only by its ending is the noun after a
    // preposition of place or means.
    if (isDescribingWord(last)
        && !(isWord(WordClass::nounOrComparative, last) && isWord(WordClass::preposition, governing)
             && !isWord(WordClass::prepositionOfTime, governing))) {
        return true;
    }
    if (isWord(WordClass::nounOfASeason, last)) {
        return true;
    }
    const bool ofTime = isWord(WordClass::prepositionOfTime, governing) && !givesAPurpose(text, governing);
    const NounOfASpan noun = nounOfASpan(last);
    // What English seldom says as a noun, after a preposition of time, is
    // the span of itself or of its verb's doing, whatever else the
    // dictionary lists it as: "for the probation period", "for the suckling
    // period" (an infant, mostly, in the dictionary).
    if (ofTime && noun.rarelyANoun && (noun.time || noun.verbsIng)) {
        return true;
    }
    // A thing, a place or a person, or a time of the day or the week ("have
    // a lovely evening period").
    if (isWord(WordClass::nounOfAThing, last) || isWord(WordClass::nounOfATime, last)) {
        return false;
    }
    // A describing word further back says what kind of span a word names
    // that is a span itself, an act or a state, or a word the dictionary
    // does not know ("a careful break-in period", "a proper deload period");
    // not of a message or a quality ("a quick update period").
    if (described && (noun.act || noun.state || noun.gerund || noun.unknown)) {
        return true;
    }
    // So does one after a preposition that spans a time and names no place
    // (through, over, across, during), of any noun but a thing, what
    // surrounds one or a writing gone through item by item, where it says no
    // size, as of a place: "through the hungry gap period"; not "in the main
    // menu period", "through the narrow gap period", "through the whole
    // checklist period".
    if (describedNotBySize && isWord(WordClass::prepositionOfExtent, governing)
        && !isWord(WordClass::placePreposition, governing) && !noun.phenomenon
        && !isWord(WordClass::nounOfAMessage, last)) {
        return true;
    }
    if (spokeOfAPeriodBefore(text, opening)) {
        return true;
    }
    // A part of the span, or a day or a week of it: "the end of the notice
    // period", "the last day of the pay period".
    if (isWord(WordClass::prepositionOfATopic, governing) && isPartOfASpan(wordBeforeWord(text, governing))) {
        return true;
    }
    // A word the dictionary does not know, or an act it knows only as its
    // verb, after a preposition of time: "for the Diwali period", "until the
    // nesting period".
    if (ofTime && (noun.unknown || (noun.gerund && !isWord(WordClass::nounAsListed, last)))) {
        return true;
    }
    const bool spansWhatFollows =
        isWord(WordClass::prepositionOfExtent, governing) || isWord(WordClass::prepositionOfATopic, governing);
    // One of a kind: the span of the "-ing" of a lasting verb ("needs a
    // curing period"); after "for", "after", "before" or "until", of what
    // lasts ("for a refurbishment period", "after a quarantine period", "for
    // a trial period"); after a verb that has one, of a verb's doing that
    // English seldom names as a noun, where the noun mostly names no act done
    // once, or of a word the dictionary does not know and no name ("had a
    // washout period", "had a dieback period", "had a cooldown period"). Not
    // of an act done once ("needs a service period", "had a blowout period")
    // or of what one is in ("in a hurry period").
    if (isWord(WordClass::indefiniteDeterminer, opening.word)) {
        return noun.lastingGerund || (ofTime && !spansWhatFollows && noun.spanOfWhatLasts())
            || (hasOneOfAKind(governing) && !noun.occasion
                && ((noun.rarelyANoun && noun.ofAVerbsAct && !noun.act) || (noun.unknown && last.front().isLower())));
    }
    // Spanned by what governs it: "in the test period", "outside the peak
    // period", "about the renewal period"; not what surrounds one ("caught in
    // the storm period"), nor a word mostly of things, though first of a
    // state ("the book is in the press period").
    if (spansWhatFollows) {
        return !noun.phenomenon && (noun.anyAct() || noun.quantity) && !isWord(WordClass::nounMostlyOfThings, last);
    }
    // "For" gives how long only of what lasts ("for the storm period", "for
    // the trial period", "for the refit period"); of an act done once, an
    // occasion or an act said as its verb is, it gives the purpose ("waiting
    // for the delivery period", "ready for the show period", "paid for the
    // repair period").
    if (ofTime && governing.compare(u"for", Qt::CaseInsensitive) == 0) {
        return noun.spanOfWhatLasts();
    }
    // "After", "before" and "until" point at an occasion ("see you after the
    // show period", "I'll ring you after the appointment period"), and name
    // the span of what lasts, or of an act named apart from its verb ("after
    // the cancellation period").
    if (ofTime) {
        return noun.spanOfItsOwn();
    }
    // Other prepositions give a place or a means, and "for" after thanks or
    // an errand gives a purpose: "see you at the wedding period", "thanks for
    // the help period", "booked in for a check-up period".
    if (isWord(WordClass::preposition, governing)) {
        return false;
    }
    // The phrase is all the sentence says ("The sampling period.").
    if (governing.isEmpty()) {
        return noun.anyAct();
    }
    // A verb governs it, which does an act or ends one as often as it spans
    // one ("we won the game period", "I missed the call period"), except the
    // "-ing" of a verb the dictionary knows as no act of its own ("changed
    // the billing period"); a verb that takes spans takes that of what
    // lasts, or of an act ("missed the renewal period", "missed the return
    // period").
    if (noun.gerund && !noun.act) {
        return true;
    }
    return isWord(WordClass::verbOfASpan, governing) && noun.spanOfItsOwn();
}

// A plural, or what is counted in days or the like, ends a whole noun
// phrase before the mark word that starts at `start`: "in two weeks period",
// "pick up the kids period", "have a nice day period"; but "a two hour
// period", "the Christmas period", "the Mother's Day period" (a name), and a
// noun all the same where the sentence goes on to say something of it.
bool endsAWholeNounPhrase(const QString &text, qsizetype start, qsizetype end)
{
    const QStringView before = wordBefore(text, start);
    const bool plural = before.size() > 3 && before.front().isLower() && before.endsWith(u's')
        && !before.endsWith(u"ss") && !before.endsWith(u"us") && !before.endsWith(u"is")
        && !isWord(WordClass::nounAsListed, before);
    return !saysMoreOfIt(text, end)
        && (plural
            || (before.front().isLower() && isWord(WordClass::countedUnit, before)
                && !isWord(WordClass::ordinal, before) && !isNumberWord(wordBeforeWord(text, before))));
}

// Whether "period" said at [start, end) is the noun of a span of time that
// the noun phrase before it names ("during the holiday period", "a calmer
// period").
bool periodNamesASpan(const QString &text, qsizetype start, qsizetype end)
{
    const NounPhraseOpening opening = nounPhraseOpeningBefore(text, start);
    return opening.kind != NounPhraseOpening::Kind::none && opening.modifiers > 0
        && !endsAWholeNounPhrase(text, start, end) && namesASpanOfTime(text, start, opening);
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
    if (endsAWholeNounPhrase(text, start, end)) {
        return false;
    }
    const bool verbFollows = saysMoreOfIt(text, end);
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
        return verbFollows || namesASpanOfTime(text, start, opening);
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

// Whether what follows a "new line" said at [.., end) shows it is the
// break: another line break, or lines numbered in turn, the one after it or
// the one before it ("things to order new line one nails new line two
// screws", "... new line two thread new line three book cloth").
bool opensNumberedLines(const QString &text, qsizetype end, QRegularExpression::MatchOptions options)
{
    const qsizetype next = nextAfterBlanks(text, end);
    if (next < text.size()
        && (isLineBreak(text.at(next).unicode()) || spokenMarkAt(text, next, options) == SpokenMark::newLine)) {
        return true;
    }
    const std::optional<int> number = LocalTranscriptRefiner::numberValue(wordAfter(text, end).toString().toLower());
    if (!number) {
        return false;
    }
    static const QRegularExpression nextLine = cachedExpression(
        QStringLiteral("(?:\\bnew\\s+line\\b|\\bnewline\\b|\\n)\\s*(%1+)").arg(wordClassPattern()), true);
    // The line before is near: an item is a few words.
    constexpr qsizetype kLongestItem = 300;
    QRegularExpressionMatchIterator it = nextLine.globalMatch(text, std::max<qsizetype>(0, end - kLongestItem),
                                                              QRegularExpression::NormalMatch, options);
    while (it.hasNext()) {
        const QRegularExpressionMatch line = it.next();
        const std::optional<int> itsNumber = LocalTranscriptRefiner::numberValue(line.captured(1).toLower());
        if ((line.capturedStart() >= end && itsNumber == *number + 1)
            || (line.capturedEnd() < end && itsNumber == *number - 1)) {
            return true;
        }
    }
    return false;
}

// Whether `word` is a verb of putting or having, or one said again
// ("respool", "restring"), where no determiner or possessive makes a noun of
// it: "put", "loaded", "bought"; not "the order new line".
bool putsOrHas(const QString &text, QStringView word)
{
    const QStringView before = wordBeforeWord(text, word);
    if (makesANoun(before) || isPossessive(before)) {
        return false;
    }
    const bool again = word.size() > 4 && word.startsWith(u"re", Qt::CaseInsensitive)
        && isWord(WordClass::verbOfPuttingOrHaving, word.mid(2));
    return again || isWord(WordClass::verbOfPuttingOrHaving, word);
}

// Whether the words after a "new line" said at [.., end) go on with the
// clause before it, as they do after a verb's object, or the sentence ends
// there: a preposition ("put new line on the reel"), when ("loaded new line
// this morning", "... tomorrow"), the end ("I bought new line."); not a
// number or a clause of its own ("Offers new line 1 free coffee", "thanks
// for coming new line see you").
bool clauseGoesOnAfter(const QString &text, qsizetype end)
{
    const qsizetype at = nextAfterBlanks(text, end);
    if (at == text.size() || isSentenceEndMark(text.at(at))) {
        return true;
    }
    const QStringView next = wordAfter(text, end);
    if (next.isEmpty()) {
        return false;
    }
    if (isWord(WordClass::preposition, next) || isWord(WordClass::adverb, next)) {
        return true;
    }
    const QStringView then = wordAfter(text, next.data() - text.constData() + next.size());
    return (isWord(WordClass::ordinal, next) || isWord(WordClass::determiner, next))
        && (isWord(WordClass::timeUnit, then) || isWord(WordClass::nounOfATime, then));
}

// Whether `verb` opens an item of a list right after its number, and the
// next number follows the "new line" said after it at [.., end): as the
// break, "new line" would leave the item its verb alone and lose the words
// that are its object ("one, buy new line two, fix the reel").
bool itemWouldBeItsVerbAlone(const QString &text, QStringView verb, qsizetype end,
                             QRegularExpression::MatchOptions options)
{
    qsizetype at = verb.data() - text.constData();
    while (at > 0 && isWhitespace(text.at(at - 1).unicode()) && !isLineBreak(text.at(at - 1).unicode())) {
        --at;
    }
    if (at > 0 && text.at(at - 1) == u',') {
        --at;
    }
    QStringView number = wordEndingAt(text, at);
    // The comma may still be the word said for it ("one comma buy").
    if (spokenMarkAt(text, number.data() - text.constData(), options) == SpokenMark::comma) {
        number = wordBeforeWord(text, number);
    }
    const std::optional<int> item = LocalTranscriptRefiner::numberValue(number.toString().toLower());
    const std::optional<int> next = LocalTranscriptRefiner::numberValue(wordAfter(text, end).toString().toLower());
    return item && next && *next > *item;
}

// Whether a "new line" said at [start, end) after `word` (and `wordBeforeIt`
// before that) names a fishing or trimmer line, the object of what comes
// before it: a verb of putting or having whose clause goes on after it
// ("put new line on the reel", "I picked up new line at the garden
// centre"), or "with", which a noun always follows ("fill the spool with
// new line"). Never where lines follow it.
bool namesAFishingLine(const QString &text, QStringView word, QStringView wordBeforeIt, qsizetype end,
                       QRegularExpression::MatchOptions options)
{
    const bool particle = word.compare(u"up", Qt::CaseInsensitive) == 0;
    const bool verb = putsOrHas(text, word) || (particle && putsOrHas(text, wordBeforeIt));
    const bool object = (verb
                         && (clauseGoesOnAfter(text, end)
                             || itemWouldBeItsVerbAlone(text, particle ? wordBeforeIt : word, end, options)))
        || word.compare(u"with", Qt::CaseInsensitive) == 0;
    return object && !opensNumberedLines(text, end, options);
}

// A word that a noun must follow: a preposition that never ends its
// sentence ("lots of period charm", "during period six") or "has" ("the
// house has period features"), or, before a comma, colon, semicolon or line
// break, a verb that takes what follows as its object ("The strimmer needs
// new line before ...").
bool needsANounAfter(QStringView word, SpokenMark mark)
{
    if (isWord(WordClass::nounMustFollow, word)) {
        return true;
    }
    return !endsASentence(mark) && isWord(WordClass::verbTakingAMarkAsObject, word);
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
    return !opensAClause(text, end);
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
    return !nounPhraseBefore || opensAClause(text, end);
}

// Whether a question said in raw words ends with the "question mark" said
// at [start, end) before a condition that answers it goes on ("Did the vet
// check the falcon question mark if not comma book him"). A mark that a
// describing word or an ordinal picks out is the noun ("did you remove the
// second question mark if there was one"); a person or a thing is what the
// question is of ("can you pay the plumber question mark when he comes").
bool asksBeforeACondition(const QString &text, qsizetype start, qsizetype end, SpokenMark mark)
{
    const QStringView before = wordBefore(text, start);
    const bool picksOut =
        isWord(WordClass::ordinal, before) || (isDescribingWord(before) && !isWord(WordClass::nounOfAThing, before));
    return mark == SpokenMark::questionMark && isWord(WordClass::conditionOpener, wordAfter(text, end)) && !picksOut
        && asks(text, start);
}

// What the words before a sentence mark word leave unsaid, which the words
// after it may give.
enum class Unsaid {
    nothing,
    // A verb straight after its subject, which has no object or complement
    // yet: "They wore", "The family wants", "The leather is".
    objectOfAVerb,
    // A preposition with no noun yet: "shows them in".
    nounOfAPreposition,
    // A noun phrase opened and described, with no noun yet: "a 1920s".
    nounOfAModifier,
};

// Whether `word` is the subject of the verb after it: a subject pronoun, or
// a noun that a determiner or a possessive opens, maybe across a word that
// describes it ("the family", "our client", "the tattoo artist").
bool isSubjectBefore(const QString &text, QStringView word)
{
    if (isWord(WordClass::subjectPronoun, word)) {
        return true;
    }
    // A name or a word said as one opens the sentence on its own: "Grandma",
    // "Priya"; not a command's verb ("Check").
    if (!word.isEmpty() && startsASentence(text, word) && !isWord(WordClass::verbAsListed, word)
        && (isWord(WordClass::unknownWord, word)
            || (isWord(WordClass::nounAsListed, word) && !isWord(WordClass::chieflyAdjective, word)))) {
        return true;
    }
    if (!isWord(WordClass::noun, word) || isWord(WordClass::chieflyAdjective, word)) {
        return false;
    }
    constexpr int kMostDescribingWords = 1;
    QStringView opening = wordBeforeWord(text, word);
    for (int words = 0;
         words < kMostDescribingWords && !opening.isEmpty() && !makesANoun(opening) && !isPossessive(opening)
         && !neverModifiesANoun(opening) && (isWord(WordClass::noun, opening) || isDescribingWord(opening));
         ++words) {
        opening = wordBeforeWord(text, opening);
    }
    return makesANoun(opening) || isPossessive(opening);
}

// Whether `verb` is in its present form with "-s", which says what goes
// on, not what happened: "runs", "wants"; not "won", "drew", "agreed".
bool isPresentWithS(QStringView verb)
{
    return verb.endsWith(u's', Qt::CaseInsensitive) && !verb.endsWith(u"ss", Qt::CaseInsensitive)
        && !isWord(WordClass::irregularPastVerb, verb);
}

// Whether `verb`, said straight after its subject, ends its clause as the
// report of something done: a verb most of whose uses take no object, in a
// form other than the present's "-s" ("The flight landed", "She agreed",
// "We slept"). A habit is said with what it is done to ("the railway runs
// period carriages on Sundays"); what happened is said on its own, before
// what follows from it ("The parcel arrived period invoice in the box").
bool reportsWhatHappened(QStringView verb)
{
    return isWord(WordClass::verbMostlyWithoutAnObject, verb) && !isPresentWithS(verb);
}

Unsaid unsaidBefore(const QString &text, qsizetype start)
{
    const QStringView before = wordBefore(text, start);
    if (before.isEmpty()) {
        return Unsaid::nothing;
    }
    const QStringView beforeThat = wordBeforeWord(text, before);
    // A decade or a describing word after "a" or "the" describes the noun
    // to come: "a 1920s", "the original".
    const bool decade = before.size() > 2 && before.endsWith(u's', Qt::CaseInsensitive)
        && std::all_of(before.begin(), before.end() - 1, [](QChar c) { return c.isDigit(); });
    if ((decade || isDescribingWord(before)) && opensANounPhrase(beforeThat)) {
        return Unsaid::nounOfAModifier;
    }
    // Not a particle that ends its verb's phrase ("let them out", "the game
    // is over"), nor a place that "be" says one is at ("the cows are in").
    if (isWord(WordClass::preposition, before) && !isWord(WordClass::particle, before)
        && !isWord(WordClass::formOfBe, beforeThat)) {
        return Unsaid::nounOfAPreposition;
    }
    // An auxiliary other than "be" stands for a verb said before it ("yes
    // we can", "I did").
    const bool verb = isWord(WordClass::formOfBe, before)
        || (isWord(WordClass::verb, before) && !isWord(WordClass::auxiliary, before)
            && !isWord(WordClass::negativeAuxiliary, before) && !isWord(WordClass::preposition, before));
    if (verb && isSubjectBefore(text, beforeThat)) {
        return Unsaid::objectOfAVerb;
    }
    return Unsaid::nothing;
}

// Whether the words after `end` are a noun phrase of the same sentence with
// no verb of its own: a noun or a describing word, then a preposition, a
// clause that says what it is ("that makes ..."), "and", or the sentence's
// end ("period costume for the shoot", "period correct for a book", "period
// lighting."), so no sentence opens there. A subject and its verb, or a
// command and its object, open one ("... period lunch is at one", "...
// period call the office").
bool nounPhraseWithoutAVerbFollows(const QString &text, qsizetype end, Unsaid unsaid,
                                   QRegularExpression::MatchOptions options)
{
    if (!sentenceGoesOn(text, end, true, options)) {
        return false;
    }
    const QStringView first = wordAfter(text, end);
    // A described noun still needs its noun; a verb or a preposition takes a
    // describing word as well ("is period correct", "in period dress").
    const bool gives = isWord(WordClass::noun, first) || (unsaid != Unsaid::nounOfAModifier && isDescribingWord(first));
    if (!gives || opensASentence(first) || neverModifiesANoun(first) || makesANoun(first) || isNumberWord(first)
        || isWord(WordClass::negativeAuxiliary, first) || isWord(WordClass::questionWord, first)) {
        return false;
    }
    const qsizetype firstEnd = first.data() - text.constData() + first.size();
    const qsizetype at = nextAfterBlanks(text, firstEnd);
    if (at == text.size() || isMark(text.at(at)) || isLineBreak(text.at(at).unicode())
        || spokenMarkStartsAt(text, at, options)) {
        return true;
    }
    const QStringView next = wordAfter(text, firstEnd);
    if (next.isEmpty()) {
        return false;
    }
    // "Pain that makes ...": a clause of the noun; "call that number": a
    // command's object.
    if (next.compare(u"that", Qt::CaseInsensitive) == 0 || next.compare(u"which", Qt::CaseInsensitive) == 0) {
        const QStringView then = wordAfter(text, next.data() - text.constData() + next.size());
        return looksLikeAVerb(then) || isWord(WordClass::negativeAuxiliary, then);
    }
    if (opensAClause(text, end)) {
        return false;
    }
    // When: "period dramas every Friday", "period cars next week".
    const QStringView then = wordAfter(text, next.data() - text.constData() + next.size());
    const bool when = (makesANoun(next) || isWord(WordClass::ordinal, next))
        && (isWord(WordClass::timeUnit, then) || isWord(WordClass::nounOfATime, then));
    return when || next.compare(u"who", Qt::CaseInsensitive) == 0 || isWord(WordClass::coordinatingConjunction, next)
        || isWord(WordClass::preposition, next);
}

// Whether the words from `end` on name one occasion and when it is, a note
// of its own that drops its article as notes do ("party at eight", "concert
// on Sunday", "match next Tuesday", "dinner tonight"): a verb's object would
// need its article, and a noun that "period" describes is rarely an
// occasion named once.
bool occasionAndItsTimeFollow(const QString &text, qsizetype end)
{
    const QStringView occasion = wordAfter(text, end);
    if (!isWord(WordClass::nounOfAnOccasion, occasion) || !isWord(WordClass::nounAsListed, occasion)) {
        return false;
    }
    const QStringView next = wordAfter(text, occasion.data() - text.constData() + occasion.size());
    const qsizetype nextEnd = next.data() - text.constData() + next.size();
    const QStringView then = next.isEmpty() ? QStringView() : wordAfter(text, nextEnd);
    auto endsAfter = [&](QStringView word) {
        const qsizetype at = nextAfterBlanks(text, word.data() - text.constData() + word.size());
        return at == text.size() || isMark(text.at(at)) || isLineBreak(text.at(at).unicode());
    };
    // One time, not a habit ("period dramas on Sundays").
    auto oneTime = [&](QStringView word) {
        return isWord(WordClass::nounOfATime, word) && !word.endsWith(u's', Qt::CaseInsensitive);
    };
    if (next.compare(u"at", Qt::CaseInsensitive) == 0) {
        return isNumberWord(then) && endsAfter(then);
    }
    const bool onOrNext = next.compare(u"on", Qt::CaseInsensitive) == 0
        || next.compare(u"next", Qt::CaseInsensitive) == 0 || next.compare(u"this", Qt::CaseInsensitive) == 0;
    return (onOrNext && oneTime(then) && endsAfter(then)) || (oneTime(next) && endsAfter(next));
}

// Whether the words before `start`, back to the sentence's start, are only
// a phrase that a preposition of time opens ("Across the audit", "After the
// storm"), and the words after `end` a clause with its subject, which the
// phrase says when of: "Across the audit period we found three errors". The
// mark would leave the phrase standing as a sentence. A phrase of place,
// which people do say as a sentence ("At the station period we're late"),
// or a command after it, keeps the mark.
bool phraseOfTimeOpensTheClauseAfter(const QString &text, qsizetype start, qsizetype end)
{
    constexpr int kLongestPhrase = 5;
    QStringView word = wordBefore(text, start);
    for (int words = 0; words < kLongestPhrase && !word.isEmpty(); ++words) {
        if (startsASentence(text, word)) {
            const QStringView subject = wordAfter(text, end);
            return words > 0 && isWord(WordClass::prepositionOfTime, word) && !isWord(WordClass::placePreposition, word)
                && word.compare(u"for", Qt::CaseInsensitive) != 0
                && (isWord(WordClass::subjectPronoun, subject) || makesANoun(subject)) && opensAClause(text, end);
        }
        if (isWord(WordClass::auxiliary, word) || isWord(WordClass::negativeAuxiliary, word)
            || isWord(WordClass::subjectPronoun, word) || isWord(WordClass::objectPronoun, word)
            || isWord(WordClass::conjunction, word) || isWord(WordClass::preposition, word)) {
            return false;
        }
        word = wordBeforeWord(text, word);
    }
    return false;
}

// Whether neither side of a sentence mark word said at [start, end) stands
// as a sentence without it: the words before leave a verb's object, a
// preposition's noun or a described noun unsaid, and the words after give
// it with no verb of their own ("They wore period costume for the shoot",
// "She wants a 1920s period bob"); or a phrase of time waits for the clause
// after it.
bool eachSideNeedsTheOther(const QString &text, qsizetype start, qsizetype end, SpokenMark mark,
                           QRegularExpression::MatchOptions options)
{
    // A question ends where it is asked: "are you coming question mark
    // dinner at eight"; an "exclamation mark" names no kind of thing, so it
    // ends what was said before it ("we won exclamation mark party at
    // eight").
    if ((mark == SpokenMark::questionMark && asks(text, start)) || mark == SpokenMark::exclamationMark) {
        return false;
    }
    const Unsaid unsaid = unsaidBefore(text, start);
    const QStringView verb = wordBefore(text, start);
    // What was done, then what comes of it: "We won period party at eight".
    const bool doneThenAnOccasion =
        unsaid == Unsaid::objectOfAVerb && !isPresentWithS(verb) && occasionAndItsTimeFollow(text, end);
    // What happened, then a note that drops its article, as notes do: "The
    // parcel arrived period invoice in the box". A plural, which needs no
    // article, is as often the object such a verb takes too ("The society
    // ran period trains for the gala").
    const bool happenedThenANote = unsaid == Unsaid::objectOfAVerb && reportsWhatHappened(verb)
        && isWord(WordClass::nounAsListed, wordAfter(text, end));
    if (unsaid != Unsaid::nothing && !doneThenAnOccasion && !happenedThenANote
        && nounPhraseWithoutAVerbFollows(text, end, unsaid, options)) {
        return true;
    }
    return phraseOfTimeOpensTheClauseAfter(text, start, end);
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
    // The engine's own marks say where its sentences end, not whether the
    // speaker dictated one: the engine writes a dictated "period" as the
    // word, and goes on in lower case after it. A sentence mark word is
    // judged by the words around it ("I checked the logs period the error is
    // gone" in any case, with or without the engine's marks); the engine's
    // marks count for the other mark words.
    const bool punctuated = dictation.punctuated && !endsASentence(mark);
    if (endsASentence(mark)) {
        // A sentence mark never stands where its sentence goes on.
        if (engineMarkGoesOn(text, spoken, end) || eachSideNeedsTheOther(text, start, end, mark, options)) {
            return true;
        }
        const bool nounPhrase = followsANounPhrase(before, beforeThat) || followsALongerNounPhrase(text, start, end);
        if (!punctuated && nounPhrase && goesOnInRawWords(text, end, options)
            && !asksBeforeACondition(text, start, end, mark)) {
            return true;
        }
        // Nor where what follows says something of the words before: "the
        // cooling off period on the quote is fourteen days"; not where they
        // are a clause that reports what happened, of which it says nothing
        // ("The flight landed period bags are on belt three").
        const bool clauseBefore = reportsWhatHappened(before) && isSubjectBefore(text, beforeThat);
        if (!punctuated && !clauseBefore && sentenceGoesOn(text, end, true, options)
            && predicateFollowsAPhrase(text, end)) {
            return true;
        }
        // No sentence opens with these: "a cooling off period to cancel".
        if (!punctuated && sentenceGoesOn(text, end, true, options)
            && isWord(WordClass::neverOpensASentence, wordAfter(text, end))) {
            return true;
        }
        if (dictation.dictatesMarks && sentenceEndsAfter(text, spoken, end, punctuated, nounPhrase, options)) {
            return false;
        }
    }
    // Between lines numbered in turn, "new line" before the next number is the
    // break, whatever the item ended with: "... from trench a new line two
    // bone ..." (a letter, not the article).
    if (mark == SpokenMark::newLine && LocalTranscriptRefiner::numberValue(wordAfter(text, end).toString().toLower())
        && opensNumberedLines(text, end, options)) {
        return false;
    }
    if (!before.isEmpty()
        && (makesANoun(before) || (isPossessive(before) && !possessiveNamesAPlace(text, before, beforeThat))
            || formsCompoundBefore(mark, before, beforeThat) || needsANounAfter(before, mark)
            || (mark == SpokenMark::newLine && namesAFishingLine(text, before, beforeThat, end, options)))) {
        return true;
    }
    if (mark == SpokenMark::period && followsANameOfAnEra(text, start)) {
        return true;
    }
    // What the phrase before "period" names shows it is a span of time even
    // where a new sentence may follow: "during the holiday period we ship on
    // Saturdays".
    if (mark == SpokenMark::period && periodNamesASpan(text, start, end)) {
        return true;
    }
    // In raw words a word that opens a sentence after it shows where one
    // ended: "call the office period thanks".
    if ((punctuated || !opensAClause(text, end))
        && endsANounPhrase(text, spoken, start, end, mark, punctuated, options)) {
        return true;
    }
    // A lesson's period, numbered: "a maths test in period two".
    if (mark == SpokenMark::period && isWord(WordClass::prepositionBeforeALesson, before)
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
    return false;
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

// Whether the engine wrote the text with capitals: its first letter is one.
// Raw lower-case words stay as they are.
bool writtenWithCapitals(const QString &text)
{
    const auto letter = std::find_if(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
    return letter != text.end() && letter->isUpper();
}

// In text written with capitals, the sentence after a dictated ".", "?" or
// "!" on the same line starts with one: "I checked the logs period the error
// is gone" -> "I checked the logs. The error is gone". A word that carries
// capitals of its own ("iPhone") is left as it is.
void capitalizeAfterSpokenMarks(QString &text, const std::vector<bool> &spoken)
{
    if (!writtenWithCapitals(text)) {
        return;
    }
    for (qsizetype p = 0; p < text.size(); ++p) {
        const QChar c = text.at(p);
        if (!spoken[size_t(p)] || !(c == u'.' || c == u'?' || c == u'!')) {
            continue;
        }
        const qsizetype next = nextAfterBlanks(text, p + 1);
        if (next == p + 1 || next == text.size() || !text.at(next).isLower()) {
            continue;
        }
        const QStringView word = wordStartingAt(text, next);
        if (std::none_of(word.begin(), word.end(), [](QChar letter) { return letter.isUpper(); })) {
            text[next] = text.at(next).toUpper();
        }
    }
}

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
        capitalizeAfterSpokenMarks(result, marks.spoken);
    }
    // A mark standing alone (as a spoken mark does) attaches to the word
    // before it; marks written inside a token stay as they are.
    return attachStandaloneMarks(result, kSentenceMarks, marks.spoken);
}

} // namespace quillane
