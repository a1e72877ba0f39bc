#pragma once

#include <QString>
#include <QStringList>

#include <qcorotask.h>

#include <functional>
#include <optional>

namespace quillane::desktop {

// A range of a text in UTF-16 units, as QString counts.
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;

    bool operator==(const TextRange &other) const = default;
};

// Where a text was read: the same element can be read again without
// searching the application for its focus once more.
struct TextElement {
    QString service;
    QString path;
    // Whether the length given with an insertion counts UTF-16 units (Qt)
    // instead of UTF-8 bytes.
    bool insertLengthInUtf16 = false;
    // A paragraph of a document (an office suite's): the lines of a paste
    // or of typing each become a paragraph of their own, the last one
    // focused, where a line break written into it stays inside it.
    bool paragraph = false;
};

// What an element's text offsets count. The protocol says code points, but Qt,
// and office suites whatever toolkit they name, count UTF-16 units. The two
// differ only past a character outside the Basic Multilingual Plane (an
// emoji), so the element's own character count against the text it returns
// tells them apart.
enum class OffsetUnits {
    // The text holds no such character: both count alike.
    either,
    codePoints,
    utf16,
    // The count matches neither: no offset of it can be trusted.
    unknown,
};

// What the focused text element holds.
struct FocusedText {
    QString value;
    // The selection, or the caret as an empty range, in UTF-16 units of
    // `value`; nothing when the element reports neither. An element that did
    // not say in time where they are gives no FocusedText at all.
    std::optional<TextRange> selectedRange;
    TextElement element;
    OffsetUnits units = OffsetUnits::either;
    // The selection goes on into the element before (or after) this one, as
    // one across a paragraph break of a document does: `selectedRange` is
    // only its part in `value`. Set only where the focused element is
    // looked for, not where it is read again.
    bool selectionGoesOnBefore = false;
    bool selectionGoesOnAfter = false;
};

// Whether the element shows any change since `before`: other text, or the
// same text with the caret or selection moved (a field that keeps its text in
// capitals, given the very words it had selected, changes nothing else).
inline bool changedSince(const FocusedText &now, const FocusedText &before)
{
    return now.value != before.value
        || (before.selectedRange && now.selectedRange && *now.selectedRange != *before.selectedRange);
}

// What a read of the focused text found.
struct FocusedTextRead {
    // Nothing when there is no focused editable text, or no answer in time.
    std::optional<FocusedText> text;
    // The application did not answer in time: whether it has such an element
    // is not known (a busy application, not one without accessible text).
    bool unanswered = false;
    // The focused field belongs to an application whose fields are not read
    // at all (Firefox, whose view of its page lags behind it).
    bool unreadable = false;
    // The application answered that nothing in its windows has the focus (or
    // it has no window): keys sent to it land in no field it can name.
    bool namedNothing = false;
    // Whether the focused field says it takes text (a read-only one does
    // not), read or not; nothing when no field was found.
    std::optional<bool> editable;
};

// One change of the element's text: `range` of the current value (UTF-16
// units) gives way to `replacement`. `newValue` is the whole value after it,
// and `caret` where the caret goes then (UTF-16 offset).
struct TextEdit {
    TextRange range;
    QString replacement;
    QString newValue;
    qsizetype caret = 0;
};

// Decides the edit from what the element holds; nothing leaves it untouched.
using TextEditPlanner = std::function<std::optional<TextEdit>(const FocusedText &)>;

// How a write into the focused element ended.
enum class TextEditResult {
    // The new value is in the element.
    written,
    // Nothing was written: no such element, the planner declined, or the
    // application refused the write or does not hold the new value after it.
    notWritten,
    // The application took the write, or left it unanswered, and the element
    // did not show it within the watch for a late write (or did not answer
    // the read-back at all): it may still apply the write later. So too
    // where it shows only the deletion of the range: the words may yet come
    // into the gap.
    undetermined,
    // The focused element holds text but says it takes none (read-only):
    // nothing was tried.
    notEditable,
    // The range was deleted and the application refused the replacement;
    // what the deletion removed was put back, so the element holds its old
    // text.
    restored,
    // The range was deleted, the application refused the replacement, and
    // what the deletion removed could not be put back.
    removedOnly,
};

// Writes into the focused editable text element of another application through
// the accessibility interface.
class AccessibleTextEditor {
public:
    virtual ~AccessibleTextEditor() = default;

    // Whether this process can reach the accessibility interface at all.
    virtual QCoro::Task<bool> isTrusted() = 0;

    // Finds the focused, editable text element of process `processIdentifier`,
    // reads it, asks `planner` for the edit and makes it as typing would:
    // deletes the range and inserts the replacement at its place, so the rest
    // of the text keeps its formatting and the application's undo takes back
    // just this change. An element that takes only a whole new value gets
    // that. Then it moves the caret (that write's result does not count). Every write is
    // checked by reading the value back: a late but applied write that got
    // no answer still counts as written. A write the application took, or
    // left unanswered, is watched for a while; not shown by then, it is
    // undetermined and nothing else is written, since the application may
    // still apply it. Only a write it refused is followed by another. Where
    // only the deletion of a refused replacement went in, the deleted text is
    // put back instead of anything else being written.
    // Nothing is written into an element whose offsets cannot be told
    // (see OffsetUnits), nor lines into a document's paragraph (they would
    // stay inside it, where typing or a paste makes each a paragraph). Finding and reading the element is bounded in
    // time, so a slow application gets the paste instead. The planner is called on the main thread, from within this
    // task, once the element has been read (and again before a whole new value is written).
    virtual QCoro::Task<TextEditResult> editFocusedText(qint64 processIdentifier, TextEditPlanner planner) = 0;

    // Reads the focused editable text element of the process without
    // changing it, and says whether the focused field takes text at all. It
    // is bounded in time, far longer than the search above: a reading is
    // what tells whether a paste may go and afterwards whether it arrived,
    // and a browser's page of thousands of rows, or a busy machine, takes
    // seconds to name its focused field. A search the attempt above left
    // unanswered is waited for, not asked again. An application that
    // answers at once is not waited for any longer; one that answers that
    // nothing has the focus, or that it has no window, is asked again only
    // for a moment.
    virtual QCoro::Task<FocusedTextRead> focusedText(qint64 processIdentifier) = 0;

    // Reads the element a FocusedText came from once more, without searching
    // for the focus; nothing when it no longer answers within `timeoutMs`.
    virtual QCoro::Task<std::optional<FocusedText>> readAgain(TextElement element, int timeoutMs) = 0;

    // The texts of the `count` elements just before `element` in the element
    // holding it (the paragraphs before a document's paragraph), in document
    // order; nothing when there are fewer, or not all answer within
    // `timeoutMs`.
    virtual QCoro::Task<std::optional<QStringList>> textsBefore(TextElement element, int count, int timeoutMs) = 0;

    // Ends every wait for an application's answer now under way, and every
    // one begun after it until resumeWaits(): the calls end as unanswered,
    // a reading asks no more and nothing more is written. Writes already sent
    // are not taken back.
    virtual void abandonWaits() = 0;
    virtual void resumeWaits() = 0;

    // Told true when a wait for an application's answer begins (a call it has
    // not answered yet, a page that says it is busy) and false when it ends.
    using AnswerWaitObserver = std::function<void(bool waiting)>;
    virtual void setAnswerWaitObserver(AnswerWaitObserver observer) = 0;
};

} // namespace quillane::desktop
