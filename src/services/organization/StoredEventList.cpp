#include "services/organization/StoredEventList.h"

namespace quillane {

void EncodedJsonArray::invalidate()
{
    m_text.clear();
    m_starts.clear();
    m_built = false;
}

void EncodedJsonArray::rebuild(const std::vector<QByteArray> &elements)
{
    qsizetype total = 2;
    for (const QByteArray &element : elements) {
        total += element.size() + 1;
    }
    m_text.clear();
    m_text.reserve(total);
    m_starts.clear();
    m_starts.reserve(elements.size());
    m_text.append('[');
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            m_text.append(',');
        }
        m_starts.push_back(m_text.size());
        m_text.append(elements[i]);
    }
    m_text.append(']');
    m_built = true;
}

bool EncodedJsonArray::adopt(const QByteArray &text, const std::vector<qsizetype> &keyCounts)
{
    invalidate();
    const size_t expectedCount = keyCounts.size();
    const qsizetype size = text.size();
    if (size < 2 || text.front() != '[' || text.back() != ']') {
        return false;
    }
    std::vector<qsizetype> starts;
    starts.reserve(expectedCount);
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
    const auto elementDone = [&] { return starts.size() <= expectedCount && keys == keyCounts[starts.size() - 1]; };
    const char *data = text.constData();
    for (qsizetype i = 1; i < size - 1; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                if (stringIsKey) {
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
    if (depth != 0 || inString || starts.size() != expectedCount || (!starts.empty() && !elementDone())) {
        return false;
    }
    m_text = text;
    m_starts = std::move(starts);
    m_built = true;
    return true;
}

void EncodedJsonArray::append(const QByteArray &element)
{
    // The text is usually shared with the store that was just written; make
    // the one unavoidable copy with room to spare rather than copying twice.
    if (!m_text.isDetached() || m_text.capacity() < m_text.size() + element.size() + 2) {
        m_text.reserve(m_text.size() + element.size() + 2 + m_text.size() / 8);
    }
    m_text.chop(1);
    if (!m_starts.empty()) {
        m_text.append(',');
    }
    m_starts.push_back(m_text.size());
    m_text.append(element);
    m_text.append(']');
}

qsizetype EncodedJsonArray::elementEnd(size_t index) const
{
    // Followed by a comma, or by the closing bracket for the last one.
    return index + 1 < m_starts.size() ? m_starts[index + 1] - 1 : m_text.size() - 1;
}

void EncodedJsonArray::retain(const std::vector<bool> &keep)
{
    const size_t count = m_starts.size();
    size_t firstKept = 0;
    while (firstKept < count && !keep[firstKept]) {
        ++firstKept;
    }
    bool restKept = true;
    for (size_t i = firstKept; i < count; ++i) {
        restKept = restKept && keep[i];
    }
    if (firstKept == 0 && restKept) {
        return;
    }
    if (restKept) {
        // The usual case: the oldest events expired. Drop the head in place.
        if (firstKept == count) {
            m_text = QByteArrayLiteral("[]");
            m_starts.clear();
            return;
        }
        // Cut "[e0,…,eN" and turn the comma before the first kept element into
        // the opening bracket: removing from the front only moves the start.
        const qsizetype cut = m_starts[firstKept] - 1;
        m_text.remove(0, cut);
        m_text[0] = '[';
        m_starts.erase(m_starts.begin(), m_starts.begin() + static_cast<std::ptrdiff_t>(firstKept));
        for (qsizetype &start : m_starts) {
            start -= cut;
        }
        return;
    }
    QByteArray text;
    text.reserve(m_text.size());
    std::vector<qsizetype> starts;
    text.append('[');
    for (size_t i = 0; i < count; ++i) {
        if (!keep[i]) {
            continue;
        }
        if (!starts.empty()) {
            text.append(',');
        }
        starts.push_back(text.size());
        text.append(m_text.constData() + m_starts[i], elementEnd(i) - m_starts[i]);
    }
    text.append(']');
    m_text = std::move(text);
    m_starts = std::move(starts);
}

} // namespace quillane
