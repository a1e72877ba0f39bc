#pragma once

// How the analytics stores hold a year of events in memory. A decoded event
// carries two optional texts of its own, and a busy year is a hundred
// thousand events naming a few dozen applications: held as `UsageEvent`s
// that is some 30 MB of mostly repeated names. Packed, each text is a number
// into one table of the store's distinct texts, and an event is a small flat
// record (56 bytes for a dictation).

#include "models/AnalyticsModels.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace quillane {

// The distinct texts of one store. A reference is 0 for "no text", else one
// more than the text's index. Texts are never removed: their number is that
// of the distinct names the store has ever seen, not of its events.
class StringTable {
public:
    static constexpr quint32 none = 0;

    quint32 intern(const QString &text);
    quint32 intern(const std::optional<QString> &text) { return text ? intern(*text) : none; }
    // The reference of `text` when the table holds it, else `none`.
    quint32 find(const QString &text) const { return m_refs.value(text, none); }

    const QString &text(quint32 ref) const { return m_texts[ref - 1]; }
    std::optional<QString> optionalText(quint32 ref) const
    {
        return ref == none ? std::nullopt : std::optional<QString>(text(ref));
    }
    // A present text that is not empty.
    bool isNamed(quint32 ref) const { return ref != none && !text(ref).isEmpty(); }
    // One past the largest reference.
    size_t end() const { return m_texts.size() + 1; }

private:
    std::vector<QString> m_texts;
    QHash<QString, quint32> m_refs;
};

struct PackedUsageEvent {
    QUuid id;
    Date timestamp = 0;
    qint64 wordCount = 0;
    double durationMinutes = 0;
    qint64 slotIndex = 0;
    quint32 targetBundleIdentifier = StringTable::none;
    quint32 targetAppName : 31 = StringTable::none;
    quint32 hasSlot : 1 = 0;
};

struct PackedGrammarUsageEvent {
    QUuid id;
    Date timestamp = 0;
    qint64 wordCount = 0;
    quint32 languageCode = StringTable::none;
    quint32 targetBundleIdentifier = StringTable::none;
    quint32 targetAppName = StringTable::none;
    GrammarSuggestionAction action = GrammarSuggestionAction::shown;
};

// What RetainedEventStore needs to know of an event type.
struct UsageEventPacking {
    using Event = UsageEvent;
    using Packed = PackedUsageEvent;

    static Packed pack(const Event &event, StringTable &strings);
    static Event unpack(const Packed &packed, const StringTable &strings);
    // The number of keys of the event's own JSON form.
    static qsizetype encodedKeyCount(const Packed &packed);
};

struct GrammarUsageEventPacking {
    using Event = GrammarUsageEvent;
    using Packed = PackedGrammarUsageEvent;

    static Packed pack(const Event &event, StringTable &strings);
    static Event unpack(const Packed &packed, const StringTable &strings);
    static qsizetype encodedKeyCount(const Packed &packed);
};

// The reference the dashboards group an event's application under: its
// display name, else its bundle identifier, else none ("Unknown"), an empty
// text counting as none.
template <typename Packed>
quint32 dashboardApplicationRef(const Packed &event, const StringTable &strings)
{
    if (strings.isNamed(event.targetAppName)) {
        return event.targetAppName;
    }
    if (strings.isNamed(event.targetBundleIdentifier)) {
        return event.targetBundleIdentifier;
    }
    return StringTable::none;
}

// Groups events by a text reference and keeps the groups in the order their
// first event came. `unnamed` is the text a reference of none stands for;
// when the table also holds that very text, both are one group, exactly as
// grouping the texts themselves would make them.
template <typename Entry>
class GroupsByRef {
public:
    GroupsByRef(const StringTable &strings, const QString &unnamed)
        : m_strings(strings)
        , m_unnamed(unnamed)
        , m_unnamedRef(strings.find(unnamed))
        , m_slots(strings.end(), 0)
    {
    }

    // The group of `ref`, made with `make(name)` for its first event.
    template <typename Make>
    Entry &at(quint32 ref, Make make)
    {
        if (ref == StringTable::none) {
            ref = m_unnamedRef;
        }
        size_t &slot = m_slots[ref];
        if (slot == 0) {
            m_entries.push_back(make(ref == StringTable::none ? m_unnamed : m_strings.text(ref)));
            slot = m_entries.size();
        }
        return m_entries[slot - 1];
    }

    std::vector<Entry> take() { return std::move(m_entries); }

private:
    const StringTable &m_strings;
    QString m_unnamed;
    quint32 m_unnamedRef;
    // 1 + the entry's index, 0 while a reference has none.
    std::vector<size_t> m_slots;
    std::vector<Entry> m_entries;
};

} // namespace quillane
