/*
 * Tracks where each element of a stored JSON array lies, so that a changed list can be written by
 * reusing stretches of the old text. adopt() or stored() sets the lengths, append() and retain()
 * note changes against them, pieces() describes the new value, and committed() makes that value
 * the new base once it is written. Offsets are not kept but summed from the lengths, so these must
 * match the stored bytes exactly.
 */
#include "services/organization/StoredEventList.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace quillane {

void StoredArrayLayout::forget()
{
    m_lengths = {};
    m_dropped = {};
    m_added = {};
    m_storedSize = 0;
    m_known = false;
}

qsizetype StoredArrayLayout::arraySize(qsizetype elementBytes, size_t count)
{
    // The brackets and a comma between each two elements.
    return 2 + elementBytes + (count > 0 ? static_cast<qsizetype>(count) - 1 : 0);
}

void StoredArrayLayout::stored(std::vector<quint32> lengths)
{
    // Summed before the move below empties `lengths`. Lengths 7 and 7 give 2 + 14 + 1 = 17 bytes.
    m_storedSize = arraySize(std::accumulate(lengths.cbegin(), lengths.cend(), qsizetype(0)), lengths.size());
    m_lengths = std::move(lengths);
    m_lengths.shrink_to_fit();
    m_dropped = {};
    m_added = {};
    m_known = true;
}

// Walks the bytes once, following strings and nesting depth, and notes where each element starts.
// Forgetting first means that each early return leaves no layout, and the next write is then a
// whole one.
bool StoredArrayLayout::adopt(const QByteArray &text, const std::vector<qsizetype> &keyCounts)
{
    forget();
    const size_t expectedCount = keyCounts.size();
    const qsizetype size = text.size();
    if (size < 2 || text.front() != '[' || text.back() != ']') {
        return false;
    }
    std::vector<qsizetype> starts;
    starts.reserve(expectedCount);
    // "[]" has no element; in a longer text the first one starts right after the bracket.
    if (size > 2) {
        starts.push_back(1);
    }
    // Besides the element bounds, the scan checks each element's own keys: as
    // many as its event writes (so no null and no key of someone else's), and
    // an "id" without lower-case letters.
    int depth = 0;
    bool inString = false;
    bool expectKey = false;
    bool stringIsKey = false;
    bool nextValueIsID = false;
    bool stringIsID = false;
    qsizetype stringStart = 0;
    qsizetype keys = 0;
    // The count is compared first because it guards the index into keyCounts when the text has too
    // many elements.
    const auto elementDone = [&] { return starts.size() <= expectedCount && keys == keyCounts[starts.size() - 1]; };
    const char *data = text.constData();
    for (qsizetype i = 1; i < size - 1; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so that \" does not end the string.
                ++i;
            } else if (c == '"') {
                inString = false;
                if (stringIsKey) {
                    // Decided at the closing quote, when the key's length is known; the flag lasts
                    // until the next comma at depth 1.
                    nextValueIsID = i - stringStart == 2 && data[stringStart] == 'i' && data[stringStart + 1] == 'd';
                }
            } else if (stringIsID && c >= 'a' && c <= 'z') {
                return false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            stringStart = i + 1;
            stringIsKey = depth == 1 && expectKey;
            stringIsID = depth == 1 && !expectKey && nextValueIsID;
            if (stringIsKey) {
                ++keys;
                expectKey = false;
            }
            break;
        case '{':
        case '[':
            ++depth;
            // Only an element's own object starts with a key to count. Inside nested values the
            // depth is above 1, so their keys are passed over.
            expectKey = depth == 1 && c == '{';
            break;
        case '}':
        case ']':
            --depth;
            break;
        case ',':
            if (depth == 0) {
                if (!elementDone()) {
                    return false;
                }
                starts.push_back(i + 1);
                keys = 0;
            } else if (depth == 1) {
                expectKey = true;
                nextValueIsID = false;
            }
            break;
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            // Compact text only, inside the elements as well as between them.
            return false;
        default:
            break;
        }
        if (depth < 0) {
            return false;
        }
    }
    // The last element has no comma after it, so its keys are checked here.
    if (depth != 0 || inString || starts.size() != expectedCount || (!starts.empty() && !elementDone())) {
        return false;
    }
    std::vector<quint32> lengths(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        // Each element is followed by a comma, or by the closing bracket for the last one.
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] - 1 : size - 1;
        // In [{"a":1},{"b":2}] the starts are 1 and 9 and the size is 17, giving 8 - 1 = 7 and 16
        // - 9 = 7.
        lengths[i] = static_cast<quint32>(end - starts[i]);
    }
    stored(std::move(lengths));
    // The sum uses the narrowed lengths, so an element too long for 32 bits shows up here as a
    // mismatch.
    if (m_storedSize != size) {
        forget();
        return false;
    }
    return true;
}

void StoredArrayLayout::append(QByteArray element)
{
    m_added.push_back(std::move(element));
}

// `keep` has one flag per element still in the list, the stored ones first and then the added
// ones. Elements dropped earlier have no flag, so `index` does not move for them: with three
// stored, the second already dropped, and one added, keep[1] is the third stored element and
// keep[2] the added one.
void StoredArrayLayout::retain(const std::vector<bool> &keep)
{
    if (std::find(keep.cbegin(), keep.cend(), false) == keep.cend()) {
        return;
    }
    size_t index = 0;
    for (size_t i = 0; i < m_lengths.size(); ++i) {
        if (!m_dropped.empty() && m_dropped[i]) {
            continue;
        }
        if (!keep[index++]) {
            if (m_dropped.empty()) {
                m_dropped.assign(m_lengths.size(), false);
            }
            m_dropped[i] = true;
        }
    }
    std::vector<QByteArray> added;
    for (QByteArray &element : m_added) {
        if (keep[index++]) {
            added.push_back(std::move(element));
        }
    }
    m_added = std::move(added);
}

// Alternates literal text with ranges of the old value. With three stored elements of 7 bytes, the
// second dropped, and X added, the pieces are "[", 7 bytes from 1, ",", 7 bytes from 17, and
// ",X]".
std::vector<ValuePiece> StoredArrayLayout::pieces() const
{
    std::vector<ValuePiece> pieces;
    QByteArray text("[");
    bool first = true;
    // Runs of kept stored elements are carried over whole, commas included.
    qsizetype offset = 1;
    qsizetype runStart = -1;
    qsizetype runEnd = 0;
    const auto closeRun = [&] {
        if (runStart < 0) {
            return;
        }
        if (!first) {
            text.append(',');
        }
        pieces.push_back(ValuePiece::bytes(std::exchange(text, QByteArray())));
        pieces.push_back(ValuePiece::stored(runStart, runEnd - runStart));
        first = false;
        runStart = -1;
    };
    for (size_t i = 0; i < m_lengths.size(); ++i) {
        const qsizetype start = offset;
        // Moves past dropped elements too, since offsets refer to the old value, where they still
        // stand; the 1 is the comma.
        offset += static_cast<qsizetype>(m_lengths[i]) + 1;
        if (!m_dropped.empty() && m_dropped[i]) {
            closeRun();
            continue;
        }
        if (runStart < 0) {
            runStart = start;
        }
        runEnd = start + static_cast<qsizetype>(m_lengths[i]);
    }
    // A run that reaches the last stored element has no dropped one after it to close it.
    closeRun();
    for (const QByteArray &element : m_added) {
        if (!first) {
            text.append(',');
        }
        text.append(element);
        first = false;
    }
    text.append(']');
    pieces.push_back(ValuePiece::bytes(std::move(text)));
    return pieces;
}

// To be called only after the pieces were written. The lengths are gathered in the order pieces()
// wrote the elements, and stored() then clears the noted changes.
void StoredArrayLayout::committed()
{
    std::vector<quint32> lengths;
    lengths.reserve(m_lengths.size() + m_added.size());
    for (size_t i = 0; i < m_lengths.size(); ++i) {
        if (m_dropped.empty() || !m_dropped[i]) {
            lengths.push_back(m_lengths[i]);
        }
    }
    for (const QByteArray &element : m_added) {
        lengths.push_back(static_cast<quint32>(element.size()));
    }
    stored(std::move(lengths));
}

} // namespace quillane
