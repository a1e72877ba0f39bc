#pragma once

// Where words and sentences begin and end in a dictation, as the spoken-mark,
// list and filler stages see them. Words here are runs of letters, digits,
// hyphens and apostrophes ("30-day", "company's").

#include <QChar>
#include <QString>
#include <QStringView>

namespace quillane::refiner {

// The marks the spoken-mark and filler stages attach to the word before them.
constexpr QStringView kSentenceMarks = u",.;:!?";

bool isSentenceEndMark(QChar c);
// One of kSentenceMarks.
bool isMark(QChar c);

// A character of a word: a letter, a digit, a hyphen or an apostrophe.
inline bool isWordOfASentence(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'\'' || c == u'\u2019';
}

// The word that starts at `at`, and the word that ends at `end`.
QStringView wordStartingAt(const QString &text, qsizetype at);
QStringView wordEndingAt(const QString &text, qsizetype end);

// The whole word that ends, across blanks, before `start`, or nothing when
// a mark or another character that is no part of a word stands in between.
QStringView wordBefore(const QString &text, qsizetype start);
// The word that follows `end` across blanks, without the marks after it.
QStringView wordAfter(const QString &text, qsizetype end);
// The word that ends before `word`, a view into `text`.
QStringView wordBeforeWord(const QString &text, QStringView word);
// Where the next thing after `end`, across blanks, starts.
qsizetype nextAfterBlanks(const QString &text, qsizetype end);

// Whether `at` starts a line: only whitespace, a line break among it, stands before it.
bool startsALine(const QString &text, qsizetype at);

// A number said as a word ("seven", "twenty", "twenty-four") or written in digits.
bool isNumberWord(QStringView word);
// A number written in digits, maybe followed by more ("3", "3.5").
bool isNumeral(QStringView number);

} // namespace quillane::refiner
