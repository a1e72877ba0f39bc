/*
 * Plans text edits as pure values and judges, from readings taken before and after a paste,
 * whether the words arrived. Nothing here touches a field: callers apply the returned edit or act
 * on the verdict. Both halves rest on the same clamped selection, which splits the old text into
 * what precedes the place, what is replaced and what follows. Positions and lengths count UTF-16
 * units throughout.
 */
#include "services/insertion/TextEditPlanning.h"

namespace quillane::insertion {

namespace {

// The end is taken from the unclamped location, so a range that starts too early loses its outside
// part instead of sliding right: location -3, length 5 gives {0, 2}. Likewise {8, 5} in a text of
// 10 gives {8, 2}, and a negative length becomes 0.
desktop::TextRange clamp(qsizetype location, qsizetype length, qsizetype textLength)
{
    const qsizetype start = qBound<qsizetype>(0, location, textLength);
    const qsizetype end = qBound<qsizetype>(start, location + length, textLength);
    return {start, end - start};
}

// Expects a range already clamped to the value. Replacing {3, 2} in "ab cd" with "xyz" gives "ab
// xyz" and caret 6.
desktop::TextEdit replaceRange(const QString &value, desktop::TextRange range, const QString &with)
{
    desktop::TextEdit edit;
    edit.range = range;
    edit.replacement = with;
    edit.newValue = value.left(range.location) + with + value.mid(range.location + range.length);
    edit.caret = range.location + with.size();
    return edit;
}

} // namespace

desktop::TextRange clampedSelection(const std::optional<desktop::TextRange> &reported, qsizetype length)
{
    if (!reported) {
        return {length, 0};
    }
    return clamp(reported->location, reported->length, length);
}

desktop::TextEdit planInsertion(const desktop::FocusedText &current, const QString &transcript)
{
    return replaceRange(current.value, clampedSelection(current.selectedRange, current.value.size()), transcript);
}

std::optional<desktop::TextEdit> planReplacement(const desktop::FocusedText &current, const QString &replacement,
                                                 const QString &expected)
{
    const qsizetype length = current.value.size();
    desktop::TextRange range = clampedSelection(current.selectedRange, length);
    // With only a caret, the range reaches back by the expected length: caret 8 in "Hi there" with
    // "there" expected gives {3, 5}.
    if (range.length < 1) {
        range.location = qMax<qsizetype>(0, range.location - expected.size());
        range.length = expected.size();
    }
    // The expected text can be longer than the field, so the range built above needs clamping
    // again; the shortened piece then fails the comparison. That comparison is case-sensitive,
    // unlike the paste checks below.
    range = clamp(range.location, range.length, length);
    if (current.value.mid(range.location, range.length) != expected) {
        return std::nullopt;
    }
    return replaceRange(current.value, range, replacement);
}

namespace {

bool sameWords(QStringView text, QStringView words)
{
    return text.compare(words, Qt::CaseInsensitive) == 0;
}

} // namespace

bool pasteShownInParagraphs(const desktop::FocusedText &now, const QStringList &earlier,
                            const desktop::FocusedText &before, const QString &pasted)
{
    const QStringList lines = pasted.split(QLatin1Char('\n'));
    // Two lines or more with one earlier paragraph per line but the last also guarantee that the
    // first and last entries used below exist.
    if (lines.size() < 2 || earlier.size() != lines.size() - 1) {
        return false;
    }
    // The paragraph read before, as it was, is no sign of the paste.
    if (now.element.service == before.element.service && now.element.path == before.element.path
        && !desktop::changedSince(now, before)) {
        return false;
    }
    const desktop::TextRange place = clampedSelection(before.selectedRange, before.value.size());
    const QStringView head = QStringView(before.value).left(place.location);
    const QStringView tail = QStringView(before.value).mid(place.location + place.length);
    // Where the selection went on into the paragraph before (or after), what
    // precedes the first line (or follows the last) is that paragraph's.
    const QString &first = earlier.constFirst();
    const QString &lastLine = lines.constLast();
    // The exact length leaves no room for extra text between the kept part and the pasted line.
    // With "Dear Ann", the caret at 5 and "Bob\nHi " pasted, the first paragraph must be "Dear
    // Bob" (5 + 3) and the last "Hi Ann" (3 + 3).
    const bool firstShown = before.selectionGoesOnBefore ? first.endsWith(lines.constFirst(), Qt::CaseInsensitive)
                                                         : first.size() == head.size() + lines.constFirst().size()
            && first.startsWith(head) && sameWords(QStringView(first).mid(head.size()), lines.constFirst());
    const bool lastShown = before.selectionGoesOnAfter ? now.value.startsWith(lastLine, Qt::CaseInsensitive)
                                                       : now.value.size() == lastLine.size() + tail.size()
            && now.value.endsWith(tail) && sameWords(QStringView(now.value).left(lastLine.size()), lastLine);
    if (!firstShown || !lastShown) {
        return false;
    }
    // Only the lines between first and last are left, each compared as a whole paragraph; a paste
    // of two lines has none.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        if (!sameWords(earlier.at(i), lines.at(i))) {
            return false;
        }
    }
    return true;
}

bool pasteShownAt(const desktop::FocusedText &now, const desktop::FocusedText &before, const QString &pasted)
{
    if (!desktop::changedSince(now, before)) {
        return false;
    }
    const desktop::TextRange place = clampedSelection(before.selectedRange, before.value.size());
    const QStringView head = QStringView(before.value).left(place.location);
    const QStringView tail = QStringView(before.value).mid(place.location + place.length);
    // The bounds are checked first because a position counted back from the end turns negative
    // when the field is too short for the words and the tail together.
    const auto wordsAt = [&](qsizetype at) {
        return at >= 0 && at + pasted.size() <= now.value.size()
            && QStringView(now.value).mid(at, pasted.size()).compare(pasted, Qt::CaseInsensitive) == 0;
    };
    // A selection that went on into the paragraph before (or after) joined
    // the two: what comes before (or after) the words is that paragraph's.
    if (before.selectionGoesOnBefore && before.selectionGoesOnAfter) {
        // Neither neighbouring paragraph's text is known, so no position can be worked out and
        // finding the words anywhere in the changed text has to do.
        return now.value.contains(pasted, Qt::CaseInsensitive);
    }
    if (before.selectionGoesOnBefore) {
        // Counted from the end, as the joined text in front has unknown length: "intro new end"
        // with tail " end" puts "new" at 13 - 4 - 3 = 6.
        return now.value.endsWith(tail) && wordsAt(now.value.size() - tail.size() - pasted.size());
    }
    if (before.selectionGoesOnAfter) {
        return now.value.startsWith(head) && wordsAt(head.size());
    }
    // The total length keeps head and tail from overlapping in a short text and rules out
    // additions elsewhere: "big " pasted at 4 in "one two" must give exactly 4 + 4 + 3 = 11 units.
    return now.value.size() == head.size() + pasted.size() + tail.size() && now.value.startsWith(head)
        && now.value.endsWith(tail) && wordsAt(head.size());
}

} // namespace quillane::insertion
