#pragma once

#include <QString>

namespace quillane::desktop {

// Accessibility offsets count Unicode code points; QString counts UTF-16 units.
// Both conversions clamp to the text and never split a surrogate pair.
qsizetype codePointsBefore(const QString &text, qsizetype utf16Offset);
qsizetype utf16OffsetOf(const QString &text, qsizetype codePointOffset);

} // namespace quillane::desktop
