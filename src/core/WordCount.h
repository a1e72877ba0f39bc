#pragma once

#include <QString>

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

} // namespace quillane
