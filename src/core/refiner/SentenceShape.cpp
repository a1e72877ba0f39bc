// Where words and sentences begin and end in a dictation, as the spoken-mark,
// list and filler stages see them.

#include "core/refiner/SentenceShape.h"

#include "core/refiner/EnglishLexicon.h"
#include "core/refiner/RefinerText.h"

#include <algorithm>

namespace quillane::refiner {

// The ellipsis ends a sentence but is not in kSentenceMarks, so isMark rejects it.
bool isSentenceEndMark(QChar c)
{
    return c == u'.' || c == u'!' || c == u'?' || c == u'\u2026';
}

bool isMark(QChar c)
{
    return kSentenceMarks.contains(c);
}

// The walk back needs to meet a line break, so the very start of the text gives false. In "a\n  b"
// the position of "b" gives true.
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

// Gives an empty view when no word character stands at `at`. The result points into `text`, which
// must outlive it.
QStringView wordStartingAt(const QString &text, qsizetype at)
{
    qsizetype end = at;
    while (end < text.size() && isWordOfASentence(text.at(end))) {
        ++end;
    }
    return QStringView(text).mid(at, end - at);
}

QStringView wordEndingAt(const QString &text, qsizetype end)
{
    qsizetype begin = end;
    while (begin > 0 && isWordOfASentence(text.at(begin - 1))) {
        --begin;
    }
    return QStringView(text).mid(begin, end - begin);
}

QStringView wordBefore(const QString &text, qsizetype start)
{
    qsizetype end = start;
    while (end > 0 && isWhitespace(text.at(end - 1).unicode()) && !isLineBreak(text.at(end - 1).unicode())) {
        --end;
    }
    // Without a blank in between, the word touches `start` and does not count as standing before
    // it.
    if (end == start) {
        return {};
    }
    // Letters, digits, hyphens and apostrophes: "30-day", "company's". Nouns
    // that make a compound are short; a longer run is not looked at.
    constexpr qsizetype kLongestWord = 16;
    qsizetype begin = end;
    while (begin > 0 && end - begin <= kLongestWord) {
        if (!isWordOfASentence(text.at(begin - 1))) {
            break;
        }
        --begin;
    }
    // The run must begin the text or follow whitespace: before "kg" in "3.5 kg" the "5" is refused
    // because of the point. A run cut short by the length limit fails here too, as a word
    // character still precedes it.
    if (begin == end || (begin > 0 && !isWhitespace(text.at(begin - 1).unicode()))) {
        return {};
    }
    return QStringView(text).mid(begin, end - begin);
}

QStringView wordAfter(const QString &text, qsizetype end)
{
    qsizetype begin = end;
    while (begin < text.size() && isWhitespace(text.at(begin).unicode()) && !isLineBreak(text.at(begin).unicode())) {
        ++begin;
    }
    if (begin == end) {
        return {};
    }
    return wordStartingAt(text, begin);
}

QStringView wordBeforeWord(const QString &text, QStringView word)
{
    // The offset comes from subtracting pointers, so `word` must view this same string's buffer,
    // not a copy. An empty view is turned away first because it may hold no such pointer.
    return word.isEmpty() ? QStringView() : wordBefore(text, word.data() - text.constData());
}

qsizetype nextAfterBlanks(const QString &text, qsizetype end)
{
    qsizetype next = end;
    // Stops at a line break and may return the text's size, so check before reading there.
    while (next < text.size() && isWhitespace(text.at(next).unicode()) && !isLineBreak(text.at(next).unicode())) {
        ++next;
    }
    return next;
}

bool isNumberWord(QStringView word)
{
    // all_of is true for an empty range, hence the separate test.
    if (!word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); })) {
        return true;
    }
    // "twenty-four", "thirty-six": tens and units joined.
    const qsizetype hyphen = word.indexOf(u'-');
    // Exactly one hyphen, not in front: "twenty-four" splits at 6 and both halves must be number
    // words.
    if (hyphen > 0 && word.indexOf(u'-', hyphen + 1) < 0) {
        return isWord(WordClass::numberWord, word.first(hyphen)) && isWord(WordClass::numberWord, word.mid(hyphen + 1));
    }
    return isWord(WordClass::numberWord, word);
}

bool isNumeral(QStringView number)
{
    // Only the first character is tested, so "3rd" passes too.
    return !number.isEmpty() && number.at(0).isDigit();
}

} // namespace quillane::refiner
