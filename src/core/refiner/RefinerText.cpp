/*
 * Turns phrases into regular expressions with explicit word boundaries, applies them to a text,
 * and cuts text into words, lines and characters. A phrase is split at whitespace, its words are
 * escaped, joined and framed by look-arounds, and the result is compiled once and kept in a
 * process-wide cache behind a mutex. RewrittenText then runs such expressions one after another,
 * carrying the match options that suit its current text. The character tests here and the class
 * patterns must accept the same characters, because the choice of look-around is made in C++ while
 * the match itself runs in PCRE2.
 */
#include "core/refiner/RefinerText.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTextBoundaryFinder>

namespace quillane::refiner {

namespace {

// Distinct user phrases seen by one process stay few (dictionary, snippets,
// fixed tables); the bound only guards against a pathological settings file.
constexpr qsizetype kMaxCachedExpressions = 8192;

bool isAsciiAlphanumeric(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Both the anchor in phrasePattern and the runs in AsciiRunIndex are cut with this test. If the
// two used different rules, a lookup could miss a phrase that does occur in the text.
bool isAsciiWordUnit(QChar c)
{
    return isAsciiAlphanumeric(c.unicode()) || c == u'_';
}

// Outside ASCII, the word and alphanumeric classes both take these; each adds
// its own few on top.
bool isLetterMarkOrDecimalDigit(QChar::Category category)
{
    switch (category) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
        return true;
    default:
        return false;
    }
}

} // namespace

// Keep this in step with wordClassPattern: boundedPattern asks this function which look-around to
// write, and the look-around then tests the pattern's class.
bool isWordCharacter(char32_t c)
{
    if (c < 0x80) {
        return isAsciiAlphanumeric(c) || c == '_';
    }
    // The zero-width non-joiner and joiner are format characters, so the category test below would
    // turn them down and split words that contain them.
    if (c == 0x200C || c == 0x200D) {
        return true;
    }
    const QChar::Category category = QChar::category(c);
    return isLetterMarkOrDecimalDigit(category) || category == QChar::Punctuation_Connector;
}

bool isAlphanumeric(char32_t c)
{
    if (c < 0x80) {
        return isAsciiAlphanumeric(c);
    }
    const QChar::Category category = QChar::category(c);
    // Letter-like and other numbers count here but not in isWordCharacter: a Roman numeral sign or
    // "½" is alphanumeric, yet no part of a word.
    return isLetterMarkOrDecimalDigit(category) || category == QChar::Number_Letter || category == QChar::Number_Other;
}

bool isWhitespace(char32_t c)
{
    return QChar::isSpace(c);
}

bool isLineBreak(char32_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The index must lie inside the text. For U+1F600, stored as D83D DE00, index 0 gives the whole
// value with length 2, while index 1 gives the bare DE00 with length 1, so callers step by the
// returned length.
CodePoint codePointAt(QStringView text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        return {QChar::surrogateToUcs4(c, text.at(i + 1)), 2};
    }
    return {c.unicode(), 1};
}

CodePoint codePointBefore(QStringView text, qsizetype i)
{
    const QChar c = text.at(i - 1);
    // The test for i >= 2 comes before the read at i - 2, so a low surrogate at the very start
    // comes back alone instead of reading before the text.
    if (c.isLowSurrogate() && i >= 2 && text.at(i - 2).isHighSurrogate()) {
        return {QChar::surrogateToUcs4(text.at(i - 2), c), 2};
    }
    return {c.unicode(), 1};
}

QString wordClassPattern()
{
    return QStringLiteral("[\\p{L}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}]");
}

QString whitespaceClassPattern()
{
    // U+0085 is named outright because splitWords cuts there through isWhitespace, so the pattern
    // between two words has to cross it as well.
    return QStringLiteral("[\\s\\x{85}]");
}

QString escapeLiteral(QStringView text)
{
    QString out;
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size();) {
        const CodePoint cp = codePointAt(text, i);
        const char32_t c = cp.value;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            out += QChar(char16_t(c));
        } else {
            // A hex escape never has a special meaning in a pattern, so no list of metacharacters
            // is needed: "." becomes \x{2e}. Walking by code point gives a surrogate pair one
            // escape, \x{1f600}, rather than two halves.
            out += QStringLiteral("\\x{%1}").arg(uint(c), 0, 16);
        }
        i += cp.length;
    }
    return out;
}

QRegularExpression cachedExpression(const QString &pattern, bool caseInsensitive)
{
    static QMutex mutex;
    static QHash<QString, QRegularExpression> cache;

    // The prefix keeps the case-sensitive and case-insensitive builds of one pattern apart in the
    // shared map.
    const QString key = (caseInsensitive ? QStringLiteral("i:") : QStringLiteral("c:")) + pattern;
    QMutexLocker lock(&mutex);
    if (auto it = cache.constFind(key); it != cache.constEnd()) {
        return *it;
    }
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseInsensitive) {
        options |= QRegularExpression::CaseInsensitiveOption;
    }
    QRegularExpression expression(pattern, options);
    // Compile now, under the lock, so that copies handed to other threads only read it.
    expression.optimize();
    // A full cache is emptied as a whole rather than entry by entry. Copies already handed out
    // stay usable, since QRegularExpression is implicitly shared and each copy holds its own
    // reference.
    if (cache.size() >= kMaxCachedExpressions) {
        cache.clear();
    }
    cache.insert(key, expression);
    return expression;
}

namespace {

// The list must not be empty, and neither may its first and last pieces, because their edge
// characters are read. An edge that is a word character forbids another one beyond it; any other
// edge requires one, as \b would. So "cat" is not found in "cats", and "-x" is found in "a-x" but
// not after a blank.
QString boundedPattern(const QStringList &pieces, QStringView joiner)
{
    const QString word = wordClassPattern();
    const QString &first = pieces.front();
    const QString &last = pieces.back();
    // Whole code points are classified, so a letter outside the basic plane is not mistaken for a
    // surrogate half.
    const bool startsWithWord = isWordCharacter(codePointAt(first, 0).value);
    const bool endsWithWord = isWordCharacter(codePointBefore(last, last.size()).value);

    QString pattern = (startsWithWord ? QStringLiteral("(?<!") : QStringLiteral("(?<=")) + word + u')';
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            // The joiner goes in unescaped, as pattern syntax; only the pieces are literal text.
            pattern += joiner;
        }
        pattern += escapeLiteral(pieces.at(i));
    }
    pattern += (endsWithWord ? QStringLiteral("(?!") : QStringLiteral("(?=")) + word + u')';
    return pattern;
}

} // namespace

QRegularExpression literalWordExpression(const QString &literal, bool caseInsensitive)
{
    if (literal.isEmpty()) {
        // An unclosed group does not compile, which makes the expression invalid on purpose;
        // replaceMatches checks for that and replaces nothing.
        return QRegularExpression(QStringLiteral("("));
    }
    // With a single piece there is no joiner, and blanks are escaped like other characters: "a b"
    // with one space does not match two.
    return cachedExpression(boundedPattern(QStringList{literal}, {}), caseInsensitive);
}

PhrasePattern phrasePattern(const QString &phrase, bool caseInsensitive)
{
    static QMutex mutex;
    // This second cache is keyed by the raw phrase, so a hit skips the splitting and pattern
    // building and also returns the anchor. One mutex guards both maps, index 1 being the
    // case-insensitive one.
    static QHash<QString, PhrasePattern> caches[2];

    QHash<QString, PhrasePattern> &cache = caches[caseInsensitive ? 1 : 0];
    {
        // The lock ends with this block, so the phrase is built without it and cachedExpression
        // takes its own lock separately. Two threads may build the same phrase at once; the later
        // insert just stores an equal value.
        QMutexLocker lock(&mutex);
        if (auto it = cache.constFind(phrase); it != cache.constEnd()) {
            return *it;
        }
    }

    PhrasePattern built;
    const QStringList words = splitWords(phrase);
    if (words.isEmpty()) {
        built.expression = QRegularExpression(QStringLiteral("("));
    } else {
        const QString pattern = boundedPattern(words, QString(whitespaceClassPattern() + u'+'));
        built.expression = cachedExpression(pattern, caseInsensitive);
        // Folded because AsciiRunIndex folds its text too; without it "Qt" would never be found
        // among the runs.
        const QString folded = words.front().toCaseFolded();
        qsizetype end = 0;
        while (end < folded.size() && isAsciiWordUnit(folded.at(end))) {
            ++end;
        }
        if (isWordCharacter(codePointAt(words.front(), 0).value)) {
            // "co-op" gives the anchor "co", and "élan" gives an empty one because its first
            // character is not ASCII.
            built.anchor = folded.left(end);
        }
    }

    QMutexLocker lock(&mutex);
    if (cache.size() >= kMaxCachedExpressions) {
        cache.clear();
    }
    cache.insert(phrase, built);
    return built;
}

QRegularExpression phraseExpression(const QString &phrase, bool caseInsensitive)
{
    return phrasePattern(phrase, caseInsensitive).expression;
}

QRegularExpression spokenCommandExpression(const QString &phrase)
{
    const QStringList words = splitWords(phrase);
    if (words.isEmpty()) {
        return QRegularExpression(QStringLiteral("("));
    }
    const QString word = wordClassPattern();
    // The outer look-arounds refuse a hyphen only when a word character stands on its far side:
    // "uh-huh" is skipped, while "uh - well" still matches "uh".
    const QString pattern = QStringLiteral("(?<!") + word + QStringLiteral("-)")
        + boundedPattern(words, QString(whitespaceClassPattern() + u'+')) + QStringLiteral("(?!-") + word + u')';
    return cachedExpression(pattern, true);
}

bool isClosingCharacter(QChar c)
{
    switch (c.unicode()) {
    case u'"':
    case u'\'':
    case u')':
    case u']':
    case u'}':
    case u'\u201D':
    case u'\u2019':
        return true;
    default:
        return false;
    }
}

bool isTitleAbbreviation(QStringView text, qsizetype stop)
{
    for (QStringView abbreviation : {u"Dr", u"Mr", u"Mrs", u"Ms", u"St"}) {
        const qsizetype begin = stop - abbreviation.size();
        // In "Hi Mr." the stop is at 5, so "Mr" is compared from 3, and the space before it lets
        // it count. In "Harms." the "ms" also fits, but the "r" before it shows that it is only
        // the tail of a longer word.
        if (begin >= 0 && text.mid(begin, abbreviation.size()).compare(abbreviation, Qt::CaseInsensitive) == 0
            && (begin == 0 || !isWordCharacter(codePointBefore(text, begin).value))) {
            return true;
        }
    }
    return false;
}

QRegularExpression::MatchOptions matchOptionsFor(const QString &text)
{
    const char16_t *data = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    unsigned surrogates = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // Surrogates, D800 to DFFF, share their top five bits, so one mask finds both halves.
        // Pairing is not examined: a well-formed emoji also keeps the subject check on.
        surrogates |= unsigned((data[i] & 0xF800u) == 0xD800u);
    }
    return surrogates ? QRegularExpression::NoMatchOption : QRegularExpression::DontCheckSubjectStringMatchOption;
}

namespace {

// Returns whether anything matched; `out` then holds the rewritten text.
bool replaceMatches(const QString &text, const QRegularExpression &expression, QStringView replacement,
                    QRegularExpression::MatchOptions options, bool takesFullStopAfter, QString &out)
{
    if (!expression.isValid() || text.isEmpty()) {
        return false;
    }
    // The options must have been computed for this very text, since they may tell PCRE2 to skip
    // its validity check.
    QRegularExpressionMatchIterator it = expression.globalMatch(text, 0, QRegularExpression::NormalMatch, options);
    if (!it.hasNext()) {
        return false;
    }
    out.clear();
    out.reserve(text.size() + replacement.size());
    qsizetype last = 0;
    const QStringView view(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += view.mid(last, match.capturedStart() - last);
        // Inserted as it stands, so a backslash or "\1" in the replacement is plain text and not a
        // group reference.
        out += replacement;
        last = match.capturedEnd();
        // One full stop, not an ellipsis.
        if (takesFullStopAfter && last < text.size() && text.at(last) == u'.'
            && (last + 1 == text.size() || text.at(last + 1) != u'.')) {
            // Copying resumes at `last`, so moving it past the stop drops the stop. In "X. Go" the
            // stop goes with the match; in "X..." it stays.
            ++last;
        }
    }
    out += view.mid(last);
    return true;
}

} // namespace

QString replaceAllLiteral(const QString &text, const QRegularExpression &expression, QStringView replacement)
{
    RewrittenText rewritten(text);
    rewritten.replaceAll(expression, replacement);
    return rewritten.text();
}

// The options are worked out from m_text because the parameter has been moved from by then. This
// relies on m_text being declared before m_options.
RewrittenText::RewrittenText(QString text)
    : m_text(std::move(text))
    , m_options(matchOptionsFor(m_text))
{
}

bool RewrittenText::replaceAll(const QRegularExpression &expression, QStringView replacement, bool takesFullStopAfter)
{
    QString out;
    if (!replaceMatches(m_text, expression, replacement, m_options, takesFullStopAfter, out)) {
        return false;
    }
    m_text = std::move(out);
    // A replacement can bring in surrogates, so options kept from the old text could skip a check
    // that the new one needs.
    m_options = matchOptionsFor(m_text);
    return true;
}

// The runs are views into m_folded, not copies, so that string must stay unchanged for as long as
// they are used. "It's 5" gives the runs "it", "s" and "5".
AsciiRunIndex::AsciiRunIndex(const QString &text)
    : m_folded(text.toCaseFolded())
{
    const QStringView folded(m_folded);
    qsizetype start = -1;
    // The extra step at i == size closes a run that reaches the end of the text.
    for (qsizetype i = 0; i <= folded.size(); ++i) {
        const bool inRun = i < folded.size() && isAsciiWordUnit(folded.at(i));
        if (inRun && start < 0) {
            start = i;
        } else if (!inRun && start >= 0) {
            m_runs.insert(folded.mid(start, i - start));
            start = -1;
        }
    }
}

// Blank text gives an empty list, and repeated whitespace adds no empty words; boundedPattern
// depends on the latter.
QStringList splitWords(QStringView text)
{
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size();) {
        const CodePoint cp = codePointAt(text, i);
        if (isWhitespace(cp.value)) {
            if (start >= 0) {
                words.append(text.mid(start, i - start).toString());
                start = -1;
            }
        } else if (start < 0) {
            start = i;
        }
        i += cp.length;
    }
    if (start >= 0) {
        words.append(text.mid(start).toString());
    }
    return words;
}

qsizetype countWords(QStringView text)
{
    qsizetype count = 0;
    bool inWord = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Single code units are enough here: surrogate halves are not whitespace, so the count
        // agrees with splitWords.
        const bool space = isWhitespace(text.at(i).unicode());
        if (!space && !inWord) {
            ++count;
        }
        inWord = !space;
    }
    return count;
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    // Identical strings need no normalizing. Otherwise "é" as one code point and "e" with a
    // combining acute compare equal once both are composed.
    if (a == b) {
        return true;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

std::vector<qsizetype> graphemeBoundaries(const QString &text)
{
    std::vector<qsizetype> boundaries;
    boundaries.push_back(0);
    if (text.isEmpty()) {
        return boundaries;
    }
    // Below U+0300 nothing extends a character, so every code unit is one
    // character of its own, except a carriage return followed by a line feed.
    bool simple = true;
    for (qsizetype i = 0; i < text.size() && simple; ++i) {
        simple = text.at(i).unicode() < 0x300;
    }
    if (simple) {
        for (qsizetype i = 1; i <= text.size(); ++i) {
            // A line feed after a carriage return gets no boundary before it: "a\r\nb" gives 0, 1,
            // 3, 4.
            if (i < text.size() && text.at(i) == u'\n' && text.at(i - 1) == u'\r') {
                continue;
            }
            boundaries.push_back(i);
        }
        return boundaries;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder starts at 0, which is already in the list, and returns -1 when it runs out, which
    // ends the loop.
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        boundaries.push_back(next);
    }
    if (boundaries.back() != text.size()) {
        boundaries.push_back(text.size());
    }
    return boundaries;
}

QString capitalized(const QString &word)
{
    if (word.isEmpty()) {
        return word;
    }
    // The second unit is tested as well because a combining mark there would belong to the first
    // character. A leading carriage return goes to the finder, as it may form one character with a
    // line feed.
    if (word.at(0).unicode() < 0x300 && (word.size() == 1 || word.at(1).unicode() < 0x300) && word.at(0) != u'\r') {
        return word.left(1).toUpper() + word.mid(1).toLower();
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    qsizetype firstEnd = finder.toNextBoundary();
    if (firstEnd <= 0) {
        firstEnd = word.size();
    }
    return word.left(firstEnd).toUpper() + word.mid(firstEnd).toLower();
}

QString attachStandaloneMarks(const QString &text, QStringView marks, const std::vector<bool> &spokenMarks)
{
    const QStringView view(text);
    const qsizetype n = view.size();
    auto isMark = [&](QChar c) { return marks.contains(c); };
    auto isClosing = [](QChar c) { return isClosingCharacter(c); };

    // Quick exit: no mark preceded by whitespace means nothing to move.
    bool candidate = false;
    for (qsizetype i = 1; i < n && !candidate; ++i) {
        // Every move made below needs a mark directly after whitespace, so a text without one can
        // be returned as it is.
        candidate = isMark(view.at(i)) && isWhitespace(view.at(i - 1).unicode());
    }
    if (!candidate) {
        return text;
    }

    QString out;
    out.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        if (!isWhitespace(view.at(i).unicode())) {
            qsizetype j = i;
            while (j < n && !isWhitespace(view.at(j).unicode())) {
                ++j;
            }
            // A word is copied whole together with any marks inside or at its end, so "3.5" is
            // never examined as a mark token.
            out += view.mid(i, j - i);
            i = j;
            continue;
        }
        qsizetype runEnd = i;
        bool hasLineBreak = false;
        while (runEnd < n && isWhitespace(view.at(runEnd).unicode())) {
            hasLineBreak = hasLineBreak || isLineBreak(view.at(runEnd).unicode());
            ++runEnd;
        }
        qsizetype tokenEnd = runEnd;
        // Both flags start out true and stay so for an empty token, which is why `attach` also
        // requires tokenEnd > runEnd; otherwise trailing whitespace would be dropped.
        bool onlyMarks = true;
        bool marksThenClosing = true;
        while (tokenEnd < n && !isWhitespace(view.at(tokenEnd).unicode())) {
            const QChar c = view.at(tokenEnd);
            onlyMarks = onlyMarks && isMark(c);
            marksThenClosing = marksThenClosing && (isMark(c) || isClosing(c));
            ++tokenEnd;
        }
        // The flags are indexed by position in the original text, not in `out`. The size test lets
        // the vector be empty or shorter than the text.
        const bool spokenFirst =
            size_t(runEnd) < spokenMarks.size() && spokenMarks[size_t(runEnd)] && isMark(view.at(runEnd));
        // Whitespace at the very start has no word before it, so nothing attaches there. A token
        // like .\" with its closing quote moves only if its mark was flagged as spoken.
        const bool attach = i > 0 && tokenEnd > runEnd && (onlyMarks || (spokenFirst && marksThenClosing));
        if (!attach) {
            // Only the whitespace is copied here; the token itself is taken by the word branch on
            // the next turn.
            out += view.mid(i, runEnd - i);
            i = runEnd;
            continue;
        }
        out += view.mid(runEnd, tokenEnd - runEnd);
        if (hasLineBreak) {
            // "Hi , Bob" becomes "Hi, Bob", but with a line feed before the comma the comma moves
            // up and the line feed follows it.
            out += view.mid(i, runEnd - i);
        }
        i = tokenEnd;
    }
    return out;
}

} // namespace quillane::refiner
