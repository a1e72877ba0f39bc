#include "services/insertion/TextEditPlanning.h"

namespace quillane::insertion {

namespace {

desktop::TextRange clamp(qsizetype location, qsizetype length, qsizetype textLength)
{
    const qsizetype start = qBound<qsizetype>(0, location, textLength);
    const qsizetype end = qBound<qsizetype>(start, location + length, textLength);
    return {start, end - start};
}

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
    if (range.length < 1) {
        range.location = qMax<qsizetype>(0, range.location - expected.size());
        range.length = expected.size();
    }
    range = clamp(range.location, range.length, length);
    if (current.value.mid(range.location, range.length) != expected) {
        return std::nullopt;
    }
    return replaceRange(current.value, range, replacement);
}

bool pasteShownAt(const desktop::FocusedText &now, const desktop::FocusedText &before, const QString &pasted)
{
    if (!desktop::changedSince(now, before)) {
        return false;
    }
    const desktop::TextRange place = clampedSelection(before.selectedRange, before.value.size());
    const QStringView head = QStringView(before.value).left(place.location);
    const QStringView tail = QStringView(before.value).mid(place.location + place.length);
    const auto wordsAt = [&](qsizetype at) {
        return at >= 0 && at + pasted.size() <= now.value.size()
            && QStringView(now.value).mid(at, pasted.size()).compare(pasted, Qt::CaseInsensitive) == 0;
    };
    // A selection that went on into the paragraph before (or after) joined
    // the two: what comes before (or after) the words is that paragraph's.
    if (before.selectionGoesOnBefore && before.selectionGoesOnAfter) {
        return now.value.contains(pasted, Qt::CaseInsensitive);
    }
    if (before.selectionGoesOnBefore) {
        return now.value.endsWith(tail) && wordsAt(now.value.size() - tail.size() - pasted.size());
    }
    if (before.selectionGoesOnAfter) {
        return now.value.startsWith(head) && wordsAt(head.size());
    }
    return now.value.size() == head.size() + pasted.size() + tail.size() && now.value.startsWith(head)
        && now.value.endsWith(tail) && wordsAt(head.size());
}

} // namespace quillane::insertion
