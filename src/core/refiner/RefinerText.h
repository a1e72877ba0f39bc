#pragma once

// Text primitives shared by the refiner stages: character classes, literal
// phrase patterns with Unicode word boundaries, a process-wide pattern cache
// and literal replacement.
//
// PCRE2 (behind QRegularExpression) does not count combining marks as word
// characters, so its \b would cut a Hindi or Bengali word at every vowel
// sign. Word boundaries are therefore written as look-arounds over an
// explicit word-character class.

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace quillane::refiner {

// Letters, combining marks, decimal digits, connector punctuation, ZWJ/ZWNJ.
bool isWordCharacter(char32_t c);
// Letters, marks and numbers of any kind.
bool isAlphanumeric(char32_t c);
bool isWhitespace(char32_t c);
// Whitespace that ends a line (line feed, carriage return, vertical tab, form
// feed, next line, line and paragraph separators).
bool isLineBreak(char32_t c);

struct CodePoint {
    char32_t value = 0;
    qsizetype length = 1;
};
// The code point starting at i (a lone surrogate comes back as itself).
CodePoint codePointAt(QStringView text, qsizetype i);
// The code point ending just before i; i must be above 0.
CodePoint codePointBefore(QStringView text, qsizetype i);

// The pattern pieces used to build expressions.
QString wordClassPattern();
QString whitespaceClassPattern();

// Escapes every character that is not an ASCII letter, digit or underscore so
// that it matches itself literally.
QString escapeLiteral(QStringView text);

// A compiled expression, built once per process for each distinct pattern and
// flag. Always compiled with Unicode properties; safe to share across threads.
QRegularExpression cachedExpression(const QString &pattern, bool caseInsensitive);

// The expression that finds a phrase as whole words: its words escaped and
// joined by runs of whitespace, framed by word boundaries. Returns an invalid
// expression for a blank phrase. Cached per process.
QRegularExpression phraseExpression(const QString &phrase, bool caseInsensitive);
// A quote or bracket that may close a sentence or a spoken mark ("Stop." or (done!)).
bool isClosingCharacter(QChar c);

// Whether the full stop at `stop` closes a title ("Dr.", "Mr.", "Mrs.", "Ms.",
// "St."): such a stop ends no sentence.
bool isTitleAbbreviation(QStringView text, qsizetype stop);

// A spoken command or filler word, matched case-insensitively like a phrase,
// but never inside a hyphenated compound ("uh-huh", "comma-separated").
QRegularExpression spokenCommandExpression(const QString &phrase);

// A phrase's expression with its anchor: the leading run of ASCII letters,
// digits and underscores of the phrase's case-folded first word. Wherever the
// phrase matches, the case-folded text holds that anchor as a whole run (see
// AsciiRunIndex). Empty when the phrase starts otherwise; such phrases are
// always searched.
struct PhrasePattern {
    QRegularExpression expression;
    QString anchor;
};
PhrasePattern phrasePattern(const QString &phrase, bool caseInsensitive);

// The expression that finds a literal text (blanks included, exactly as
// written) framed by word boundaries. Cached per process.
QRegularExpression literalWordExpression(const QString &literal, bool caseInsensitive);

// Match options for a subject text: PCRE2 re-validates UTF-16 on every
// match, which costs more than the search itself on a short transcript; a
// text without surrogates is valid by construction and skips that check.
QRegularExpression::MatchOptions matchOptionsFor(const QString &text);

// Every non-overlapping match replaced by `replacement`, character for character.
QString replaceAllLiteral(const QString &text, const QRegularExpression &expression, QStringView replacement);

// A text rewritten by a sequence of literal replacements; the subject check
// is redone only when a replacement changed the text.
class RewrittenText {
public:
    explicit RewrittenText(QString text);
    // Returns whether anything was replaced. With `takesFullStopAfter`, a
    // single full stop right after a match is replaced along with it.
    bool replaceAll(const QRegularExpression &expression, QStringView replacement, bool takesFullStopAfter = false);
    const QString &text() const { return m_text; }
    QRegularExpression::MatchOptions options() const { return m_options; }

private:
    QString m_text;
    QRegularExpression::MatchOptions m_options;
};

// The maximal runs of ASCII letters, digits and underscores of a case-folded
// text: a quick, exact test of whether a phrase with an anchor can match at
// all, so that a long personal dictionary costs little per term.
class AsciiRunIndex {
public:
    explicit AsciiRunIndex(const QString &text);
    bool contains(const QString &anchor) const { return m_runs.contains(QStringView(anchor)); }

private:
    QString m_folded;
    QSet<QStringView> m_runs;
};

// The whitespace-separated words of a text.
QStringList splitWords(QStringView text);
qsizetype countWords(QStringView text);

// Unicode canonical equivalence.
bool canonicallyEqual(const QString &a, const QString &b);

// Grapheme cluster boundaries of a text, including 0 and the text's size.
std::vector<qsizetype> graphemeBoundaries(const QString &text);

// Upper-cases the first user-perceived character and lower-cases the rest.
QString capitalized(const QString &word);

// Moves every token made only of `marks` next to the word before it: the
// whitespace between is dropped, or kept after the token when it holds a line
// break (so a spoken line break is never lost). A token counts only when it
// stands between whitespace or at the end of the text; marks that touch other
// characters (3.5, example.com, 10:30) are left as written. A token whose
// first character is flagged in `spokenMarks` (one flag per character of the
// text, or none) also counts when only marks and closing quotes or brackets
// follow it: a spoken mark closes the word before it inside quotes too.
QString attachStandaloneMarks(const QString &text, QStringView marks, const std::vector<bool> &spokenMarks = {});

} // namespace quillane::refiner
