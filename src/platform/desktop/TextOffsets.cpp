/*
 * Converts a position in a text between UTF-16 units and code points, walking from its start.
 */
#include "platform/desktop/TextOffsets.h"

namespace quillane::desktop {

qsizetype codePointsBefore(const QString &text, qsizetype utf16Offset)
{
    const qsizetype end = qBound<qsizetype>(0, utf16Offset, text.size());
    qsizetype count = 0;
    for (qsizetype i = 0; i < end; ++i) {
        // A low surrogate that follows a high one belongs to the same code point.
        if (text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()) {
            continue;
        }
        // An offset inside a pair counts the whole pair: after one plain letter, offsets 2 and 3
        // both give 2.
        ++count;
    }
    return count;
}

qsizetype utf16OffsetOf(const QString &text, qsizetype codePointOffset)
{
    if (codePointOffset <= 0) {
        return 0;
    }
    qsizetype seen = 0;
    qsizetype i = 0;
    while (i < text.size() && seen < codePointOffset) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        // An unpaired high surrogate advances one unit and still counts.
        i += pair ? 2 : 1;
        ++seen;
    }
    return i;
}

} // namespace quillane::desktop
