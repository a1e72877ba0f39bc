#pragma once

#include "platform/desktop/AccessibleTextEditor.h"

#include <QString>

#include <optional>

namespace quillane::insertion {

// The reported selection clamped to a text of `length` UTF-16 units; an
// element that reports none gets an insertion point at the end.
desktop::TextRange clampedSelection(const std::optional<desktop::TextRange> &reported, qsizetype length);

// The transcript replaces the selection (or lands at the caret), and the caret
// ends after it.
desktop::TextEdit planInsertion(const desktop::FocusedText &current, const QString &transcript);

// Swaps the previously inserted text for `replacement`: the selection when
// there is one, else the text just before the caret. Nothing when that text is
// no longer exactly `expected` (the user changed it meanwhile).
std::optional<desktop::TextEdit> planReplacement(const desktop::FocusedText &current, const QString &replacement,
                                                 const QString &expected);

} // namespace quillane::insertion
