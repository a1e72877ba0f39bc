#pragma once

#include "platform/desktop/AccessibleTextEditor.h"

#include <QString>
#include <QStringList>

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

// Whether `now` shows `pasted` arrived where `before` had its caret or
// selection: the text before and after that place as it was, the words in
// between (in any case: a field may keep its text in capitals), and some
// change seen (over a selection of the very words, only the caret moves).
// Words found anywhere else, or already there, are no sign of the paste.
// Where the selection went on into the paragraph before (or after), that
// paragraph joins this one: only the text on the other side is known.
bool pasteShownAt(const desktop::FocusedText &now, const desktop::FocusedText &before, const QString &pasted);

// The same for a paste of several lines into a document that makes each line
// a paragraph of its own (as an office suite does, and as Enter does there):
// `now` is the focused paragraph after it, which holds the last line and the
// text that followed the place; `earlier` the paragraphs just before it, in
// document order, one per line before the last: the first line after the
// text that preceded the place, then each line alone.
bool pasteShownInParagraphs(const desktop::FocusedText &now, const QStringList &earlier,
                            const desktop::FocusedText &before, const QString &pasted);

} // namespace quillane::insertion
