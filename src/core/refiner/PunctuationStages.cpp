// Spoken punctuation, numbered lists and filler words.

#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/RefinerText.h"

#include <algorithm>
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
    while (stop < text.size() && (text.at(stop).isLetterOrNumber() || text.at(stop) == u'-')) {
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

// The common compounds in which a mark word is a noun: the words that come
// before it, and those that come after it.
bool formsCompoundBefore(SpokenMark mark, QStringView word)
{
    switch (mark) {
    case SpokenMark::period:
        return isOrdinal(word) || isTimeSpan(word)
            || containsWord({u"billing",       u"notice",         u"trial",       u"grace",        u"holiday",
                             u"recovery",      u"incubation",     u"retention",   u"probationary", u"probation",
                             u"waiting",       u"cooling-off",    u"reporting",   u"accounting",   u"transition",
                             u"transitional",  u"introductory",   u"warranty",    u"rental",       u"vesting",
                             u"review",        u"payment",        u"time",        u"study",        u"evaluation",
                             u"fiscal",        u"financial",      u"school",      u"exam",         u"rest",
                             u"gestation",     u"renewal",        u"contract",    u"consultation", u"comment",
                             u"election",      u"campaign",       u"peak",        u"off-peak",     u"quiet",
                             u"critical",      u"given",          u"specified",   u"limited",      u"extended",
                             u"same",          u"menstrual",      u"test",        u"testing",      u"pilot",
                             u"training",      u"induction",      u"observation", u"follow-up",    u"return",
                             u"refund",        u"sample",         u"reference",   u"adjustment",   u"honeymoon",
                             u"postoperative", u"post-operative", u"lock-in",     u"lockup"},
                            word);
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

// Whether another spoken mark begins at `at` ("period new line").
bool spokenMarkStartsAt(const QString &text, qsizetype at, QRegularExpression::MatchOptions options)
{
    for (const PhraseRule &rule : spokenPunctuationRules()) {
        if (rule.expression.isValid()
            && rule.expression
                   .match(text, at, QRegularExpression::NormalMatch,
                          options | QRegularExpression::AnchorAtOffsetMatchOption)
                   .hasMatch()) {
            return true;
        }
    }
    return false;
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

// Whether the mark word said at [start, end) is a word of the sentence
// rather than a dictated mark. `punctuated`: the engine wrote its own marks,
// so a dictated sentence-ending mark stands only where a sentence can end.
bool isWordOfTheSentence(const QString &text, const std::vector<bool> &spoken, qsizetype start, qsizetype end,
                         SpokenMark mark, bool punctuated, QRegularExpression::MatchOptions options)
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
    if (!before.isEmpty() && (makesANoun(before) || formsCompoundBefore(mark, before))) {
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
    return punctuated && endsASentence(mark) && sentenceGoesOn(text, end, true, options);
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

QString LocalTranscriptRefiner::applySpokenPunctuation(const QString &text)
{
    // Which characters are spoken marks: such a mark closes the word before
    // it even when a closing quote or bracket follows ("yes comma" -> "yes,").
    QString result = text;
    std::vector<bool> spoken;
    QRegularExpression::MatchOptions options = matchOptionsFor(result);
    const bool punctuated = endsASentenceOfItsOwn(text);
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
            if (isWordOfTheSentence(result, spoken, match.capturedStart(), match.capturedEnd(), rule.mark, punctuated,
                                    options)) {
                continue;
            }
            if (spoken.empty()) {
                spoken.assign(size_t(result.size()), false);
            }
            replaced = true;
            next += QStringView(result).mid(last, match.capturedStart() - last);
            nextSpoken.insert(nextSpoken.end(), spoken.begin() + last, spoken.begin() + match.capturedStart());
            next += rule.replacement;
            nextSpoken.insert(nextSpoken.end(), size_t(rule.replacement.size()), true);
            last = match.capturedEnd();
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
    if (!spoken.empty()) {
        result = dropEngineMarksBesideSpoken(result, spoken);
    }
    // A mark standing alone (as a spoken mark does) attaches to the word
    // before it; marks written inside a token stay as they are.
    return attachStandaloneMarks(result, kSentenceMarks, spoken);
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
