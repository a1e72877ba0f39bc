// Phrase replacement, false-start correction, personal dictionary, snippets.

#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/RefinerText.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quillane {

using namespace refiner;

namespace {

// Characters trimmed from both sides of a correction marker.
bool isBacktrackTrimCharacter(QChar c)
{
    switch (c.unicode()) {
    case u' ':
    case u',':
    case u'.':
    case u':':
    case u';':
    case u'!':
    case u'?':
    case u'-':
    case u'\n':
    case u'\t':
        return true;
    default:
        return false;
    }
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

struct MarkerOccurrence {
    qsizetype start = -1;
    qsizetype end = -1;
};

// Text that carries the engine's punctuation (as opposed to raw lower-case words).
bool isPunctuated(const QString &text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u',':
        case u'.':
        case u';':
        case u':':
        case u'!':
        case u'?':
            return true;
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
    case u';':
    case u'-':
    case u'\u2013':
    case u'\u2014':
        return true;
    default:
        return false;
    }
}

// The last correction marker, of those that count as one, that starts latest.
MarkerOccurrence findLastMarker(const QString &text)
{
    static const std::array<QRegularExpression, 3> markers = {
        literalWordExpression(QStringLiteral("actually"), true),
        literalWordExpression(QStringLiteral("i mean"), true),
        literalWordExpression(QStringLiteral("sorry"), true),
    };
    const bool punctuated = isPunctuated(text);
    MarkerOccurrence chosen;
    const QRegularExpression::MatchOptions options = matchOptionsFor(text);
    for (const QRegularExpression &marker : markers) {
        if (!marker.isValid()) {
            continue;
        }
        MarkerOccurrence last;
        QRegularExpressionMatchIterator it = marker.globalMatch(text, 0, QRegularExpression::NormalMatch, options);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (!punctuated || isSetOffMarker(text, match.capturedStart())) {
                last = {match.capturedStart(), match.capturedEnd()};
            }
        }
        // Strictly greater: on equal starts the marker earlier in the list wins.
        if (last.start > chosen.start) {
            chosen = last;
        }
    }
    return chosen;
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

// The words of text[from, to) with where each starts.
std::vector<WordSpan> wordSpans(const QString &text, qsizetype from, qsizetype to, size_t limit = SIZE_MAX)
{
    std::vector<WordSpan> words;
    qsizetype i = from;
    while (i < to && words.size() < limit) {
        while (i < to && isWhitespace(text.at(i).unicode())) {
            ++i;
        }
        const qsizetype start = i;
        while (i < to && !isWhitespace(text.at(i).unicode())) {
            ++i;
        }
        if (i > start) {
            words.push_back({start, comparableWord(QStringView(text).mid(start, i - start))});
        }
    }
    return words;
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
    const MarkerOccurrence marker = findLastMarker(text);
    if (marker.start < 0) {
        return text;
    }

    // The prefix without the punctuation and blanks that lead up to the marker.
    qsizetype prefixBegin = 0;
    qsizetype prefixEnd = marker.start;
    while (prefixBegin < prefixEnd && isBacktrackTrimCharacter(text.at(prefixBegin))) {
        ++prefixBegin;
    }
    while (prefixEnd > prefixBegin && isBacktrackTrimCharacter(text.at(prefixEnd - 1))) {
        --prefixEnd;
    }

    // The false start is the sentence that holds the marker: sentences that
    // ended before it are kept as they were. Only whitespace can follow the
    // end of a sentence, so the marks and closing quotes before it are looked
    // at there alone, each run once.
    qsizetype falseStartBegin = prefixBegin;
    for (qsizetype i = prefixEnd - 1; i > prefixBegin; --i) {
        const QChar c = text.at(i);
        if (!isWhitespace(c.unicode())) {
            continue;
        }
        bool boundary = isLineBreak(c.unicode());
        if (!boundary) {
            qsizetype markAt = i - 1;
            while (markAt > prefixBegin && isClosingCharacter(text.at(markAt))) {
                --markAt;
            }
            boundary = isSentenceTerminator(text.at(markAt))
                && !(text.at(markAt) == u'.' && isTitleAbbreviation(text, markAt));
        }
        if (boundary) {
            falseStartBegin = i;
            break;
        }
    }
    while (falseStartBegin < prefixEnd && isWhitespace(text.at(falseStartBegin).unicode())) {
        ++falseStartBegin;
    }
    // Without an earlier sentence, the blanks and marks before the false start go with it.
    qsizetype keepUntil = falseStartBegin == prefixBegin ? 0 : falseStartBegin;
    const QString falseStart = text.mid(falseStartBegin, prefixEnd - falseStartBegin);

    // The restart keeps its own closing punctuation; only what joins it to
    // the marker is dropped.
    qsizetype restartBegin = marker.end;
    while (restartBegin < text.size() && isBacktrackTrimCharacter(text.at(restartBegin))) {
        ++restartBegin;
    }
    const QString restart = text.mid(restartBegin);
    qsizetype restartEnd = restart.size();
    while (restartEnd > 0 && isBacktrackTrimCharacter(restart.at(restartEnd - 1))) {
        --restartEnd;
    }
    const QString trimmedRestart = restart.left(restartEnd);

    if (countWords(falseStart) < 3 || countWords(trimmedRestart) < 3) {
        return text;
    }
    if (!hasBacktrackingRestartEvidence(falseStart, trimmedRestart)) {
        return text;
    }

    // The restart replaces the false start only from where its own opening
    // words were said ("thanks for the report, I will read it ..., sorry, I
    // will send ..." keeps the thanks); where they were not said, the whole
    // sentence goes.
    qsizetype replacedBegin = falseStartBegin;
    bool openingFound = false;
    const std::vector<WordSpan> opening = wordSpans(trimmedRestart, 0, trimmedRestart.size(), 2);
    if (opening.size() == 2 && !opening[0].comparable.isEmpty() && !opening[1].comparable.isEmpty()) {
        const std::vector<WordSpan> words = wordSpans(text, falseStartBegin, prefixEnd);
        for (size_t w = words.size(); w-- > 1;) {
            if (words[w - 1].comparable == opening[0].comparable && words[w].comparable == opening[1].comparable) {
                replacedBegin = words[w - 1].start;
                openingFound = true;
                break;
            }
        }
    }
    if (replacedBegin > falseStartBegin) {
        keepUntil = replacedBegin;
    }

    // The restart takes the replaced words' place, and with them their letter
    // case: a capital where a sentence began, none inside a sentence.
    QString corrected = restart;
    const CodePoint replacedFirst = codePointAt(text, replacedBegin);
    const CodePoint restartFirst = codePointAt(corrected, 0);
    if (QChar::isUpper(replacedFirst.value) && QChar::isLower(restartFirst.value)) {
        corrected.replace(0, restartFirst.length, QString::fromUcs4(&restartFirst.value, 1).toUpper());
    } else if (openingFound && QChar::isLower(replacedFirst.value) && QChar::isUpper(restartFirst.value)) {
        corrected.replace(0, restartFirst.length, QString::fromUcs4(&restartFirst.value, 1).toLower());
    }
    return text.left(keepUntil) + corrected;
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
        if (result.replaceAll(pattern.expression, content)) {
            filter.textChanged();
        }
    }
    return result.text();
}

} // namespace quillane
