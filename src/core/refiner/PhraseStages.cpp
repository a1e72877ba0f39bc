// Phrase replacement, false-start correction, personal dictionary, snippets.

#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/EnglishLexicon.h"
#include "core/refiner/RefinerText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillane {

using namespace refiner;

namespace {

// Characters trimmed from both sides of a correction marker.
bool isBacktrackTrimCharacter(QChar c)
{
    return QStringView(u" ,.:;!?-\n\t").contains(c);
}

// A character that closes a sentence when whitespace follows it.
bool isSentenceTerminator(QChar c)
{
    switch (c.unicode()) {
    case u'.':
    case u'!':
    case u'?':
    case u'\u2026':
    case u'\u3002':
    case u'\uFF01':
    case u'\uFF1F':
        return true;
    default:
        return false;
    }
}

const QSet<QString> &backtrackingStopWords()
{
    static const QSet<QString> words = {
        QStringLiteral("a"),     QStringLiteral("an"),    QStringLiteral("and"),  QStringLiteral("are"),
        QStringLiteral("as"),    QStringLiteral("at"),    QStringLiteral("be"),   QStringLiteral("but"),
        QStringLiteral("by"),    QStringLiteral("for"),   QStringLiteral("from"), QStringLiteral("i"),
        QStringLiteral("if"),    QStringLiteral("in"),    QStringLiteral("into"), QStringLiteral("is"),
        QStringLiteral("it"),    QStringLiteral("me"),    QStringLiteral("my"),   QStringLiteral("of"),
        QStringLiteral("on"),    QStringLiteral("or"),    QStringLiteral("so"),   QStringLiteral("that"),
        QStringLiteral("the"),   QStringLiteral("their"), QStringLiteral("them"), QStringLiteral("then"),
        QStringLiteral("there"), QStringLiteral("these"), QStringLiteral("they"), QStringLiteral("this"),
        QStringLiteral("to"),    QStringLiteral("we"),    QStringLiteral("with"), QStringLiteral("you"),
        QStringLiteral("your"),
    };
    return words;
}

// Skips phrases that cannot occur in the text without running their
// expression. Worth its set-up only for longer lists of phrases.
class AnchorFilter {
public:
    explicit AnchorFilter(size_t phraseCount)
        : m_enabled(phraseCount >= 16)
    {
    }

    bool mayMatch(const PhrasePattern &pattern, const QString &text)
    {
        if (!m_enabled || pattern.anchor.isEmpty()) {
            return true;
        }
        if (!m_index) {
            m_index.emplace(text);
        }
        return m_index->contains(pattern.anchor);
    }

    void textChanged() { m_index.reset(); }

private:
    bool m_enabled;
    std::optional<AsciiRunIndex> m_index;
};

// The words that take back what was just said.
enum class CorrectionMarker { actually, iMean, sorry };

struct MarkerOccurrence {
    qsizetype start = -1;
    qsizetype end = -1;
    CorrectionMarker marker = CorrectionMarker::actually;
};

// Text that carries the engine's punctuation (as opposed to raw lower-case
// words): a mark that closes a word. One inside a token ("1.5", "10:30")
// is the token's own, in raw words too.
bool isPunctuated(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (text.at(i).unicode()) {
        case u',':
        case u'.':
        case u';':
        case u':':
        case u'!':
        case u'?':
            if (i + 1 == text.size() || !isAlphanumeric(codePointAt(text, i + 1).value)) {
                return true;
            }
            break;
        default:
            break;
        }
    }
    return false;
}

// In punctuated text a correction marker is set off from what went before it
// ("..., sorry, ..."); said inside the sentence ("but actually the budget was
// fine", "said sorry, the driver ...") it is a word of the sentence.
bool isSetOffMarker(const QString &text, qsizetype start)
{
    qsizetype before = start;
    while (before > 0 && isWhitespace(text.at(before - 1).unicode())) {
        --before;
    }
    if (before == 0) {
        return true;
    }
    switch (text.at(before - 1).unicode()) {
    case u',':
    case u'.':
    case u'?':
    case u'!':
    case u';':
    case u'-':
    case u'\u2013':
    case u'\u2014':
        return true;
    default:
        return false;
    }
}

// The whitespace-separated token that ends, across blanks, before `start`.
QStringView tokenBefore(const QString &text, qsizetype start)
{
    qsizetype end = start;
    while (end > 0 && isWhitespace(text.at(end - 1).unicode())) {
        --end;
    }
    qsizetype begin = end;
    while (begin > 0 && !isWhitespace(text.at(begin - 1).unicode())) {
        --begin;
    }
    return QStringView(text).mid(begin, end - begin);
}

// "Sorry" said of someone ("I was sorry", "I'm so sorry", "he said sorry")
// is a word of the sentence, not a correction of it.
bool describesSomeone(const QString &text, qsizetype sorryStart)
{
    const QStringView before = tokenBefore(text, sorryStart);
    return isWord(WordClass::formOfBe, before) || isWord(WordClass::degreeAdverb, before)
        || isWord(WordClass::verbOfFeelingOrSaying, before) || before.compare(u"not", Qt::CaseInsensitive) == 0;
}

// Every correction marker that counts as one, in the order spoken.
std::vector<MarkerOccurrence> findMarkers(const QString &text)
{
    struct Marker {
        CorrectionMarker marker;
        QRegularExpression expression;
    };
    static const std::array<Marker, 3> markers = {
        Marker{CorrectionMarker::actually, literalWordExpression(QStringLiteral("actually"), true)},
        Marker{CorrectionMarker::iMean, literalWordExpression(QStringLiteral("i mean"), true)},
        Marker{CorrectionMarker::sorry, literalWordExpression(QStringLiteral("sorry"), true)},
    };
    const bool punctuated = isPunctuated(text);
    std::vector<MarkerOccurrence> found;
    const QRegularExpression::MatchOptions options = matchOptionsFor(text);
    for (const Marker &marker : markers) {
        if (!marker.expression.isValid()) {
            continue;
        }
        QRegularExpressionMatchIterator it =
            marker.expression.globalMatch(text, 0, QRegularExpression::NormalMatch, options);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (marker.marker == CorrectionMarker::sorry && describesSomeone(text, match.capturedStart())) {
                continue;
            }
            if (!punctuated || isSetOffMarker(text, match.capturedStart())) {
                found.push_back({match.capturedStart(), match.capturedEnd(), marker.marker});
            }
        }
    }
    // Stable: on equal starts the marker earlier in the list comes first.
    std::stable_sort(found.begin(), found.end(),
                     [](const MarkerOccurrence &a, const MarkerOccurrence &b) { return a.start < b.start; });
    return found;
}

// A word as compared between a false start and its restart: lower case,
// without the punctuation around it.
QString comparableWord(QStringView word)
{
    qsizetype begin = 0;
    qsizetype end = word.size();
    while (begin < end && !isAlphanumeric(codePointAt(word, begin).value)) {
        ++begin;
    }
    while (end > begin && !isAlphanumeric(codePointBefore(word, end).value)) {
        --end;
    }
    return word.mid(begin, end - begin).toString().toLower();
}

struct WordSpan {
    qsizetype start;
    QString comparable;
};

// A false start is said just before its marker, and a restart says it again
// in its first few words: looking further either way finds only unrelated
// repeats, and a bound keeps a long text with many markers linear.
constexpr size_t kFalseStartWords = 64;
constexpr size_t kRestartWords = 64;

// Whether the whitespace text[runBegin, runEnd) ends a sentence: it holds a
// line break, or a sentence mark (not a title's full stop) closes the word
// before it, also inside quotes or brackets.
bool endsSentence(const QString &text, qsizetype runBegin, qsizetype runEnd)
{
    for (qsizetype i = runBegin; i < runEnd; ++i) {
        if (isLineBreak(text.at(i).unicode())) {
            return true;
        }
    }
    if (runBegin == 0) {
        return false;
    }
    qsizetype markAt = runBegin - 1;
    while (markAt > 0 && isClosingCharacter(text.at(markAt))) {
        --markAt;
    }
    const QChar mark = text.at(markAt);
    return isSentenceTerminator(mark) && !(mark == u'.' && isTitleAbbreviation(text, markAt));
}

struct SentenceWords {
    std::vector<WordSpan> words;
    // Whether the first word is where its sentence begins.
    bool fromSentenceStart = false;
};

// The last words (at most `limit`) of the sentence that ends at `end`.
SentenceWords sentenceWordsBefore(const QString &text, qsizetype end, size_t limit)
{
    SentenceWords sentence;
    qsizetype i = end;
    while (true) {
        qsizetype wordStart = i;
        while (wordStart > 0 && !isWhitespace(text.at(wordStart - 1).unicode())) {
            --wordStart;
        }
        if (wordStart < i) {
            sentence.words.push_back({wordStart, comparableWord(QStringView(text).mid(wordStart, i - wordStart))});
        }
        qsizetype runBegin = wordStart;
        while (runBegin > 0 && isWhitespace(text.at(runBegin - 1).unicode())) {
            --runBegin;
        }
        if (runBegin == 0 || endsSentence(text, runBegin, wordStart)) {
            sentence.fromSentenceStart = true;
            break;
        }
        if (sentence.words.size() >= limit) {
            break;
        }
        i = runBegin;
    }
    std::reverse(sentence.words.begin(), sentence.words.end());
    return sentence;
}

// Whether a marker that starts at the end of `before` opens a sentence of its own.
bool opensSentence(const QString &before)
{
    qsizetype end = before.size();
    while (end > 0 && isWhitespace(before.at(end - 1).unicode())) {
        --end;
    }
    return end > 0 && end < before.size() && endsSentence(before, end, before.size());
}

// Whether the words before `from` report what someone thought, expected or
// heard ("I thought", "we assumed that", "they told me"), or what a
// document or another person says ("her chart says", "the report states",
// "according to the map"): what follows was said as reported.
bool reportsABelief(const std::vector<WordSpan> &words, size_t from)
{
    // A belief in the past, or what another says now. The speaker's own
    // present word ("I think the meeting is at four, actually, ...", "I say
    // ...") is corrected.
    auto isReportingVerb = [&](size_t at) {
        const QString &word = words[at].comparable;
        if (isWord(WordClass::pastReportingVerb, word)) {
            return true;
        }
        return isWord(WordClass::presentReportingVerb, word)
            && !(at > 0 && isWord(WordClass::speakerPronoun, words[at - 1].comparable));
    };
    const size_t at = from - 1;
    if (at > 0
        && (words[at].comparable == u"that" || isWord(WordClass::objectPronoun, words[at].comparable)
            || isWord(WordClass::everyone, words[at].comparable))) {
        if (isReportingVerb(at - 1)) {
            return true;
        }
    }
    if (isReportingVerb(at)) {
        return true;
    }
    // "According to the map, the trail is ...": a few words back.
    constexpr size_t kSourceWords = 6;
    for (size_t w = at; w > 0 && at - w < kSourceWords; --w) {
        if (words[w - 1].comparable == u"according" && words[w].comparable == u"to") {
            return true;
        }
    }
    return false;
}

// "When I say the roof leaks, I mean the roof leaks every time it rains":
// what the speaker says and then means is said twice for weight, not taken
// back.
bool saysWhatItMeans(const std::vector<WordSpan> &words)
{
    for (size_t w = 0; w + 2 < words.size(); ++w) {
        if (isWord(WordClass::conditionOpener, words[w].comparable)
            && isWord(WordClass::speakerPronoun, words[w + 1].comparable)
            && isWord(WordClass::formOfSay, words[w + 2].comparable)) {
            return true;
        }
    }
    return false;
}

// A word that opens a clause of its own: what follows it gives a reason or a
// contrast rather than saying again what came before.
bool opensAClause(const QString &word)
{
    return isWord(WordClass::clauseOpener, word);
}

// Whether the restart text[begin, end) adds to what was said: "also" or a
// closing "too" or "as well" that the replaced words did not have.
bool addsToWhatWasSaid(const QString &text, qsizetype begin, qsizetype end, const std::vector<WordSpan> &words,
                       size_t from)
{
    auto saidBefore = [&](QStringView word) {
        for (size_t w = from; w < words.size(); ++w) {
            if (words[w].comparable.compare(word, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    };
    // Only the restart's own sentence counts.
    qsizetype stop = begin;
    while (stop < end) {
        const QChar c = text.at(stop);
        if (isSentenceTerminator(c) || isLineBreak(c.unicode())) {
            break;
        }
        ++stop;
    }
    const QStringList restart = splitWords(QStringView(text).mid(begin, stop - begin));
    for (qsizetype i = 0; i < restart.size(); ++i) {
        const QString word = comparableWord(restart.at(i));
        const bool closing = i + 1 == restart.size() || restart.at(i).endsWith(u',');
        if ((word == u"also" || (closing && word == u"too")) && !saidBefore(word)) {
            return true;
        }
        if (closing && word == u"well" && i > 0 && comparableWord(restart.at(i - 1)) == u"as" && !saidBefore(word)) {
            return true;
        }
    }
    return false;
}

// How many of the restart's words its sentence has: up to the first that a
// sentence mark closes, or to the end of the text; 0 where it goes on past
// the words read.
size_t restartSentenceLength(const QString &text, const std::vector<WordSpan> &restartWords)
{
    for (size_t i = 0; i < restartWords.size(); ++i) {
        qsizetype wordEnd = restartWords[i].start;
        while (wordEnd < text.size() && !isWhitespace(text.at(wordEnd).unicode())) {
            ++wordEnd;
        }
        qsizetype next = wordEnd;
        while (next < text.size() && isWhitespace(text.at(next).unicode())) {
            ++next;
        }
        if (next == text.size() || endsSentence(text, wordEnd, next)) {
            return i + 1;
        }
    }
    return 0;
}

// Whether the restart says its false start's whole sentence again from its
// opening word with a word or two changed ("The job is on Monday. Sorry, the
// job is on Tuesday.", "Order 300 slates, sorry, order 400 slates."): the
// words before and after the change are the sentence's own, and the change
// is no longer than what it replaces would allow for a slip.
bool restatesTheSentence(const SentenceWords &falseStart, const std::vector<WordSpan> &restartWords,
                         size_t restartLength)
{
    constexpr size_t kMostChanged = 2;
    const std::vector<WordSpan> &said = falseStart.words;
    if (!falseStart.fromSentenceStart || restartLength == 0 || said.empty()
        || said[0].comparable != restartWords[0].comparable) {
        return false;
    }
    size_t same = 0;
    while (same < said.size() && same < restartLength && said[same].comparable == restartWords[same].comparable) {
        ++same;
    }
    size_t sameAtTheEnd = 0;
    while (sameAtTheEnd + same < said.size() && sameAtTheEnd + same < restartLength
           && said[said.size() - 1 - sameAtTheEnd].comparable
               == restartWords[restartLength - 1 - sameAtTheEnd].comparable) {
        ++sameAtTheEnd;
    }
    const size_t changedSaid = said.size() - same - sameAtTheEnd;
    const size_t changedRestart = restartLength - same - sameAtTheEnd;
    return same + sameAtTheEnd >= 2 && changedSaid >= 1 && changedRestart >= 1 && changedSaid <= kMostChanged
        && changedRestart <= kMostChanged;
}

// Whether the false start's words from `from` are a clause that a comma or
// a semicolon set off from the words before it, and the restart says that
// clause again from its opening word with a word or two changed.
bool restatesAClause(const QString &before, const std::vector<WordSpan> &words, size_t from,
                     const std::vector<WordSpan> &restartWords, size_t restartLength)
{
    if (from == 0) {
        return false;
    }
    qsizetype at = words[from].start;
    while (at > 0 && isWhitespace(before.at(at - 1).unicode())) {
        --at;
    }
    if (at == 0 || (before.at(at - 1) != u',' && before.at(at - 1) != u';')) {
        return false;
    }
    SentenceWords clause;
    clause.words.assign(words.begin() + std::ptrdiff_t(from), words.end());
    clause.fromSentenceStart = true;
    return restatesTheSentence(clause, restartWords, restartLength);
}

// One false start and its restart, when the restart says it again.
struct Correction {
    // Where the replaced words begin in the text corrected so far.
    qsizetype replacedBegin = -1;
    // Where the restart begins in the original text.
    qsizetype restartBegin = -1;
};

// `before` is the text corrected so far, up to the marker; the restart
// follows the marker in `text`.
std::optional<Correction> findCorrection(const QString &before, const QString &text, const MarkerOccurrence &marker)
{
    qsizetype prefixEnd = before.size();
    while (prefixEnd > 0 && isBacktrackTrimCharacter(before.at(prefixEnd - 1))) {
        --prefixEnd;
    }
    const SentenceWords falseStart = sentenceWordsBefore(before, prefixEnd, kFalseStartWords);
    if (falseStart.words.size() < 3) {
        return std::nullopt;
    }

    Correction correction;
    correction.restartBegin = marker.end;
    while (correction.restartBegin < text.size() && isBacktrackTrimCharacter(text.at(correction.restartBegin))) {
        ++correction.restartBegin;
    }
    std::vector<WordSpan> restartWords;
    qsizetype restartEnd = correction.restartBegin;
    while (restartEnd < text.size() && restartWords.size() < kRestartWords) {
        while (restartEnd < text.size() && isWhitespace(text.at(restartEnd).unicode())) {
            ++restartEnd;
        }
        const qsizetype start = restartEnd;
        while (restartEnd < text.size() && !isWhitespace(text.at(restartEnd).unicode())) {
            ++restartEnd;
        }
        if (restartEnd > start) {
            restartWords.push_back({start, comparableWord(QStringView(text).mid(start, restartEnd - start))});
        }
    }
    if (restartEnd == text.size()) {
        while (restartEnd > correction.restartBegin && isBacktrackTrimCharacter(text.at(restartEnd - 1))) {
            --restartEnd;
        }
    }
    const QString restart = text.mid(correction.restartBegin, restartEnd - correction.restartBegin);
    if (countWords(restart) < 3) {
        return std::nullopt;
    }
    const QString &first = restartWords[0].comparable;
    const QString &second = restartWords[1].comparable;
    if (first.isEmpty() || second.isEmpty()) {
        return std::nullopt;
    }

    // The restart replaces the words from where its own opening words were
    // said. A marker that opens a new sentence takes back the sentence before
    // only when the restart says that sentence again from its start ("Send
    // the report to Mary. Sorry, send the report to Alex."); otherwise it goes
    // on from what was said ("I thought the restaurant was closed. Actually,
    // the restaurant was open until ten.").
    const std::vector<WordSpan> &words = falseStart.words;
    if (marker.marker == CorrectionMarker::iMean && saysWhatItMeans(words)) {
        return std::nullopt;
    }
    const size_t restartLength = restartSentenceLength(text, restartWords);
    const bool restates = restatesTheSentence(falseStart, restartWords, restartLength);
    std::optional<size_t> from;
    if (opensSentence(before)) {
        if (falseStart.fromSentenceStart && words[0].comparable == first && words[1].comparable == second) {
            from = 0;
        }
    } else {
        for (size_t w = words.size(); w-- > 1;) {
            if (words[w - 1].comparable == first && words[w].comparable == second) {
                from = w - 1;
                break;
            }
        }
    }
    if (!from && restates) {
        from = 0;
    }
    if (!from) {
        return std::nullopt;
    }
    // A restart takes back only what it says again in its place. What stands
    // before the words it says again stays, and so the correction would make
    // a statement of what someone thought or heard say the fact ("I thought
    // the match was at three, actually, the match was at two."): the
    // belief was said as meant. A restart that goes on with a reason ("I
    // can't come tonight. Sorry, I can't come because I'm working late.")
    // or adds to what was said ("I like the blue one, I mean, I like the
    // green one too.") replaces nothing.
    if (*from > 0 && reportsABelief(words, *from)) {
        return std::nullopt;
    }
    size_t same = 0;
    while (*from + same < words.size() && same < restartWords.size()
           && words[*from + same].comparable == restartWords[same].comparable) {
        ++same;
    }
    if (same < restartWords.size() && opensAClause(restartWords[same].comparable)) {
        return std::nullopt;
    }
    if (addsToWhatWasSaid(text, correction.restartBegin, restartEnd, words, *from)) {
        return std::nullopt;
    }
    correction.replacedBegin = words[*from].start;
    // Short common words say little: a restart must also say again two of
    // the longer words it replaces, so "Send it to Mary. Sorry, send it to
    // Alex." (only "send") is left as it was said.
    // A sentence said again whole with a word changed is evidence enough,
    // and so is a clause set off by a comma, said again from its opening
    // word with a word or two changed ("the feed is at three, actually, the
    // feed is at four", "I'll drain it tomorrow, sorry, I'll drain it on
    // Friday").
    if (!(restates && *from == 0) && !restatesAClause(before, words, *from, restartWords, restartLength)
        && !LocalTranscriptRefiner::hasBacktrackingRestartEvidence(
            before.mid(correction.replacedBegin, prefixEnd - correction.replacedBegin), restart)) {
        return std::nullopt;
    }
    return correction;
}

} // namespace

QString LocalTranscriptRefiner::replacePhrase(const QString &phrase, const QString &replacement, const QString &text,
                                              bool caseInsensitive)
{
    if (phrase.trimmed().isEmpty()) {
        return text;
    }
    return replaceAllLiteral(text, phraseExpression(phrase, caseInsensitive), replacement);
}

QString LocalTranscriptRefiner::applyBacktrackingCorrection(const QString &text)
{
    const std::vector<MarkerOccurrence> markers = findMarkers(text);
    if (markers.empty()) {
        return text;
    }

    // Markers apply in the order spoken, each to the text as corrected by
    // those before it, so a restart that is itself corrected again leaves
    // only the last one.
    QString out;
    out.reserve(text.size());
    qsizetype consumed = 0;
    // The first character of `out` that is not a blank or a mark (-1: none yet).
    qsizetype firstContent = -1;
    auto append = [&](qsizetype from, qsizetype to) {
        const qsizetype at = out.size();
        out += QStringView(text).mid(from, to - from);
        for (qsizetype i = at; firstContent < 0 && i < out.size(); ++i) {
            if (!isBacktrackTrimCharacter(out.at(i))) {
                firstContent = i;
            }
        }
    };
    bool corrected = false;
    for (const MarkerOccurrence &marker : markers) {
        if (marker.start < consumed) {
            continue;
        }
        append(consumed, marker.start);
        consumed = marker.start;
        const std::optional<Correction> correction = findCorrection(out, text, marker);
        if (!correction) {
            continue;
        }
        corrected = true;

        // The restart takes the replaced words' place, and with them their
        // letter case: a capital where a sentence began, none inside one.
        // Without an earlier sentence, the blanks and marks before the false
        // start go with it.
        const CodePoint replacedFirst = codePointAt(out, correction->replacedBegin);
        const CodePoint restartFirst = codePointAt(text, correction->restartBegin);
        out.truncate(correction->replacedBegin == firstContent ? 0 : correction->replacedBegin);
        if (firstContent >= out.size()) {
            firstContent = -1;
        }
        QString opening = QString::fromUcs4(&restartFirst.value, 1);
        if (QChar::isUpper(replacedFirst.value) && QChar::isLower(restartFirst.value)) {
            opening = opening.toUpper();
        } else if (QChar::isLower(replacedFirst.value) && QChar::isUpper(restartFirst.value)) {
            opening = opening.toLower();
        }
        if (firstContent < 0) {
            firstContent = out.size();
        }
        out += opening;
        consumed = correction->restartBegin + restartFirst.length;
    }
    if (!corrected) {
        return text;
    }
    append(consumed, text.size());
    return out;
}

QStringList LocalTranscriptRefiner::orderedSignificantBacktrackingTokens(const QString &text)
{
    const QString lower = text.toLower();
    const std::vector<qsizetype> bounds = graphemeBoundaries(lower);
    const QSet<QString> &stopWords = backtrackingStopWords();

    QStringList tokens;
    QSet<QString> seen;
    qsizetype tokenStart = -1;
    qsizetype tokenGraphemes = 0;
    auto finish = [&](qsizetype end) {
        if (tokenStart >= 0 && tokenGraphemes >= 3) {
            QString token = lower.mid(tokenStart, end - tokenStart);
            if (!stopWords.contains(token) && !seen.contains(token)) {
                seen.insert(token);
                tokens.append(std::move(token));
            }
        }
        tokenStart = -1;
        tokenGraphemes = 0;
    };
    for (size_t g = 0; g + 1 < bounds.size(); ++g) {
        const qsizetype from = bounds[g];
        const qsizetype to = bounds[g + 1];
        bool alphanumeric = false;
        for (qsizetype i = from; i < to && !alphanumeric;) {
            const CodePoint cp = codePointAt(lower, i);
            alphanumeric = isAlphanumeric(cp.value);
            i += cp.length;
        }
        if (alphanumeric) {
            if (tokenStart < 0) {
                tokenStart = from;
            }
            ++tokenGraphemes;
        } else {
            finish(from);
        }
    }
    finish(lower.size());
    return tokens;
}

QSet<QString> LocalTranscriptRefiner::significantBacktrackingTokens(const QString &text)
{
    const QStringList tokens = orderedSignificantBacktrackingTokens(text);
    return QSet<QString>(tokens.begin(), tokens.end());
}

bool LocalTranscriptRefiner::hasBacktrackingRestartEvidence(const QString &prefix, const QString &suffix)
{
    const QSet<QString> prefixTokens = significantBacktrackingTokens(prefix);
    const QStringList suffixTokens = orderedSignificantBacktrackingTokens(suffix);
    if (prefixTokens.isEmpty() || suffixTokens.isEmpty()) {
        return false;
    }
    // The restart's first three significant tokens, in the order spoken.
    int shared = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, suffixTokens.size()); ++i) {
        if (prefixTokens.contains(suffixTokens.at(i))) {
            ++shared;
        }
    }
    return shared >= 2;
}

QString LocalTranscriptRefiner::applyDictionaryTerms(const std::vector<PersonalDictionaryTerm> &terms,
                                                     const QString &text, const DictationContext &context)
{
    std::optional<QString> target;
    if (context.target && context.target->bundleIdentifier) {
        target = context.target->bundleIdentifier->trimmed();
    }

    RewrittenText result(text);
    AnchorFilter filter(terms.size());
    for (const PersonalDictionaryTerm &term : terms) {
        if (term.bundleIdentifier) {
            const QString restriction = term.bundleIdentifier->trimmed();
            if (!restriction.isEmpty() && (!target || *target != restriction)) {
                continue;
            }
        }
        const QString spoken = term.spokenForm.trimmed();
        const QString written = term.writtenForm.trimmed();
        if (spoken.isEmpty() || written.isEmpty()) {
            continue;
        }
        const PhrasePattern pattern = phrasePattern(spoken, !term.isCaseSensitive);
        if (!filter.mayMatch(pattern, result.text())) {
            continue;
        }
        if (result.replaceAll(pattern.expression, written)) {
            filter.textChanged();
        }
    }
    return result.text();
}

QString LocalTranscriptRefiner::applySnippetTemplates(const std::vector<SnippetTemplate> &snippets, const QString &text)
{
    RewrittenText result(text);
    AnchorFilter filter(snippets.size());
    for (const SnippetTemplate &snippet : snippets) {
        if (!snippet.isEnabled) {
            continue;
        }
        const QString cue = snippet.cuePhrase.trimmed();
        const QString content = snippet.content.trimmed();
        if (cue.isEmpty() || content.isEmpty()) {
            continue;
        }
        const PhrasePattern pattern = phrasePattern(cue, true);
        if (!filter.mayMatch(pattern, result.text())) {
            continue;
        }
        // Content that closes its own sentence ("Best regards, Tom.") stands
        // in for the full stop the engine wrote after the cue.
        const QChar closing = content.back();
        const bool closesSentence = closing == u'.' || closing == u'!' || closing == u'?' || closing == u'\u2026';
        if (result.replaceAll(pattern.expression, content, closesSentence)) {
            filter.textChanged();
        }
    }
    return result.text();
}

} // namespace quillane
