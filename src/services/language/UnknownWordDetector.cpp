/*
 * Turns a transcript into a short ranked list of words worth offering for the dictionary.
 * candidates() walks the regex matches from left to right, drops stop words, ignored words and
 * words the personal dictionary covers, and puts the rest to isUnknown(). Each distinct
 * lower-cased token is judged once and listed at most once; repeats only raise its score. The list
 * is then sorted and cut to the limit, each word carrying a piece of the text around its first
 * occurrence. The regexes and the stop-word set are built on first use and kept, while verdicts
 * last for one call.
 */
#include "services/language/UnknownWordDetector.h"

#include <QCollator>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace quillane {
namespace {

// A word boundary as the platform's Unicode word rules draw it: word
// characters include combining marks, so a Devanagari or Bengali vowel sign
// never splits a word (PCRE2's own \b would split it).
#define QUILLANE_WORD_CHAR "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}]"
// True where exactly one side is a word character. Both alternatives are lookarounds, so the
// boundary adds no text to the match.
#define QUILLANE_BOUNDARY                                                                                              \
    "(?:(?<=" QUILLANE_WORD_CHAR ")(?!" QUILLANE_WORD_CHAR ")|(?<!" QUILLANE_WORD_CHAR ")(?=" QUILLANE_WORD_CHAR "))"

// A token is a letter followed by at least two letters, apostrophes or hyphens. Digits and
// combining marks count for the boundary but cannot be part of a token, so "covid19" gives no
// match rather than "covid". In "well- " the regex gives the hyphen back, as no boundary lies
// between a hyphen and a space, and yields "well".
const QRegularExpression &tokenRegex()
{
    static const QRegularExpression regex(
        QStringLiteral(QUILLANE_BOUNDARY "[\\p{L}][\\p{L}'\\x{2019}-]{2,}" QUILLANE_BOUNDARY),
        QRegularExpression::UseUnicodePropertiesOption);
    return regex;
}

const QRegularExpression &whitespaceRun()
{
    static const QRegularExpression regex(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return regex;
}

// Entries must be lower-case, because they are compared with the lower-cased token.
const QSet<QString> &stopWords()
{
    static const QSet<QString> words = [] {
        const char *list[] = {
            "about",   "after", "again",    "all",   "also",  "and",    "any",   "are",   "around", "because", "been",
            "before",  "being", "between",  "both",  "but",   "can",    "could", "did",   "does",   "doing",   "done",
            "down",    "each",  "for",      "from",  "get",   "got",    "had",   "has",   "have",   "here",    "how",
            "i'll",    "i'm",   "i've",     "into",  "its",   "just",   "like",  "make",  "more",   "most",    "much",
            "need",    "new",   "not",      "now",   "okay",  "only",   "other", "our",   "out",    "over",    "please",
            "really",  "right", "said",     "same",  "see",   "should", "since", "some",  "still",  "such",    "take",
            "than",    "that",  "the",      "their", "them",  "then",   "there", "these", "they",   "this",    "those",
            "through", "today", "tomorrow", "under", "use",   "very",   "want",  "well",  "were",   "what",    "when",
            "where",   "which", "while",    "with",  "would", "yeah",   "yes",   "you",   "your"};
        QSet<QString> set;
        for (const char *word : list) {
            set.insert(QString::fromLatin1(word));
        }
        return set;
    }();
    return words;
}

// Breaks both forms of each term into runs of letters and keeps runs of two or more, lower-cased.
// A form "Zorblat node4x" protects "zorblat" and "node"; the lone "x" is dropped.
QSet<QString> protectedDictionaryTokens(const std::vector<PersonalDictionaryTerm> &dictionary)
{
    QSet<QString> tokens;
    auto addRuns = [&tokens](const QString &text) {
        QString run;
        auto flush = [&] {
            if (run.size() >= 2) {
                tokens.insert(run.toLower());
            }
            run.clear();
        };
        for (const QChar ch : text) {
            if (ch.isLetter()) {
                run += ch;
            } else {
                flush();
            }
        }
        // A run that reaches the end of the text has no following character to flush it.
        flush();
    };
    for (const auto &term : dictionary) {
        addRuns(term.spokenForm);
        addRuns(term.writtenForm);
    }
    return tokens;
}

bool hasLetter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar ch) { return ch.isLetter(); });
}

// The offset `count` grapheme clusters away from `from` (negative: backwards).
qsizetype moveByGraphemes(const QString &text, qsizetype from, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(from);
    qsizetype position = from;
    for (int i = 0; i < std::abs(count); ++i) {
        const qsizetype next = count > 0 ? finder.toNextBoundary() : finder.toPreviousBoundary();
        // The finder returns -1 once it runs out of text, so a word near an edge gets all the text
        // there is on that side.
        if (next < 0) {
            return count > 0 ? text.size() : 0;
        }
        position = next;
    }
    return position;
}

QString snippetAround(const QString &text, qsizetype start, qsizetype length)
{
    // Work on a window around the token: the boundary finder analyses its whole
    // input, and 32 clusters fit well inside 512 code units either side.
    const qsizetype windowStart = std::max<qsizetype>(0, start - 512);
    // Positions are relative to the window from here on. For a seven-unit token at offset 1000,
    // the window covers 488 to 1519 and the token starts at 512 inside it.
    const qsizetype windowEnd = std::min<qsizetype>(text.size(), start + length + 512);
    const QString window = text.mid(windowStart, windowEnd - windowStart);
    // Counting in grapheme clusters keeps the cut from splitting an emoji or an accented letter.
    const qsizetype from = moveByGraphemes(window, start - windowStart, -32);
    const qsizetype to = moveByGraphemes(window, start - windowStart + length, 32);
    return window.mid(from, to - from).trimmed().replace(whitespaceRun(), QStringLiteral(" "));
}

// Token, snippet and offset belong to the first occurrence and stay unchanged; later ones touch
// only the count and the score. The offset counts UTF-16 code units in the whole transcript, not
// in the snippet window.
struct RankedCandidate {
    QString token;
    QString snippet;
    double score = 1.0;
    int occurrences = 1;
    qsizetype firstUtf16Offset = 0;
};

} // namespace

UnknownWordDetector::UnknownWordDetector(std::shared_ptr<SpellChecking> spellChecker)
    : m_spellChecker(std::move(spellChecker))
{
}

bool UnknownWordDetector::isUnknown(SpellChecking &checker, const QString &token)
{
    // The whole token goes first, so a compound the dictionary does list is accepted without
    // looking at its parts.
    if (checker.isKnownWord(token)) {
        return false;
    }
    // A compound the dictionary lacks is unknown only as a whole: with one
    // known part ("voice-driven", "zorblat-driven") it is only partly
    // misspelled, and no word to offer for the dictionary.
    if (token.contains(QLatin1Char('-'))) {
        const QStringList parts = token.split(QLatin1Char('-'), Qt::SkipEmptyParts);
        // none_of is true for an empty list, but tokens from the regex start with a letter and so
        // have at least one part.
        return std::none_of(parts.cbegin(), parts.cend(),
                            [&](const QString &part) { return checker.isKnownWord(part); });
    }
    return true;
}

std::vector<UnknownWordCandidate> UnknownWordDetector::candidates(
    const QString &transcript, const std::vector<PersonalDictionaryTerm> &existingDictionary,
    const QStringList &ignoredWords, int limit)
{
    // A limit of zero or below still allows one candidate.
    const int effectiveLimit = std::max(limit, 1);

    QSet<QString> ignored;
    for (const QString &word : ignoredWords) {
        ignored.insert(word.trimmed().toLower());
    }
    const QSet<QString> protectedTokens = protectedDictionaryTokens(existingDictionary);

    QHash<QString, bool> verdicts; // lower-cased token -> unknown
    QHash<QString, int> indexByKey;
    std::vector<RankedCandidate> ranked;

    QRegularExpressionMatchIterator matches = tokenRegex().globalMatch(transcript);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString token = match.captured(0);
        const QString normalized = token.toLower();
        // These set lookups come before the spell checker, so words already settled never reach
        // it.
        if (normalized.size() < 3 || stopWords().contains(normalized) || ignored.contains(normalized)
            || protectedTokens.contains(normalized) || !hasLetter(normalized)) {
            continue;
        }
        auto verdict = verdicts.constFind(normalized);
        if (verdict == verdicts.cend()) {
            // The first spelling met decides for all later ones that differ only in case. Without
            // a spell checker the verdict is false, so no candidates come out.
            verdict = verdicts.insert(normalized, m_spellChecker && isUnknown(*m_spellChecker, token));
        }
        if (!verdict.value()) {
            continue;
        }
        const auto existing = indexByKey.constFind(normalized);
        if (existing == indexByKey.cend()) {
            // Stores an index, not a pointer, since a later push_back may move the vector's
            // elements.
            indexByKey.insert(normalized, static_cast<int>(ranked.size()));
            ranked.push_back(RankedCandidate{token,
                                             snippetAround(transcript, match.capturedStart(0), match.capturedLength(0)),
                                             1.0, 1, match.capturedStart(0)});
        } else {
            RankedCandidate &candidate = ranked[static_cast<size_t>(existing.value())];
            candidate.occurrences += 1;
            // One occurrence scores 1.0, two 1.2, three 1.4; from the fifth on the score stays at
            // 1.8, and such words are ordered by position alone.
            candidate.score = 1.0 + std::min(0.2 * (candidate.occurrences - 1), 0.8);
        }
    }

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Higher scores come first, and among equal scores the word heard earlier. Comparing the
    // doubles exactly works because equal counts go through the same arithmetic.
    std::stable_sort(ranked.begin(), ranked.end(), [&collator](const RankedCandidate &a, const RankedCandidate &b) {
        if (a.score != b.score) {
            return a.score > b.score;
        }
        if (a.firstUtf16Offset != b.firstUtf16Offset) {
            return a.firstUtf16Offset < b.firstUtf16Offset;
        }
        return collator.compare(a.token, b.token) < 0;
    });

    std::vector<UnknownWordCandidate> result;
    // The cut comes after the sort, so a word repeated late in the transcript can displace an
    // earlier single one.
    for (const RankedCandidate &candidate : ranked) {
        if (static_cast<int>(result.size()) >= effectiveLimit) {
            break;
        }
        result.push_back(UnknownWordCandidate{candidate.token, candidate.snippet, candidate.score});
    }
    return result;
}

} // namespace quillane
