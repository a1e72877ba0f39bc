#pragma once

#include <QString>
#include <QtNumeric>

#include <limits>

namespace quillane {

// The words of a transcript: maximal runs of characters that are not
// whitespace (line breaks and no-break spaces count as whitespace).
inline int wordCount(const QString &text)
{
    int words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

// Adds a stored word count to a running total. Stored counts come from files
// the user (or another installation) may have edited, so an absurd value pins
// the total at the limit instead of overflowing.
inline qint64 addWordCount(qint64 total, qint64 words)
{
    qint64 sum = 0;
    if (qAddOverflow(total, words, &sum)) {
        return words > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return sum;
}

} // namespace quillane
