#pragma once

// The persistence shared by the usage store, the grammar store and the audit
// log: one key holding the compact JSON array of every event.
//
// Two things go beyond a plain "encode everything, write it":
//  - The list remembers how long each element of the stored array is, and
//    what changed since (elements dropped, elements added), so recording one
//    event encodes that event and writes the new value from the stored one
//    plus the new element, rather than encoding a year of events again. The
//    stored text itself is not kept in memory: the value is spliced in the
//    store (UserDefaults::spliceData).
//  - A stored value that cannot be read still gives an empty list, but it is
//    copied aside under a key of its own before the first write replaces it,
//    so a year of history is never destroyed by one bad element.

#include "models/AnalyticsModels.h"
#include "models/AuditModels.h"
#include "models/JsonCoding.h"
#include "platform/foundation/UserDefaults.h"
#include "services/observability/QuillaneObservability.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillane {

// The number of keys of an event's own JSON form.
inline qsizetype encodedKeyCount(const UsageEvent &event)
{
    return 4 + event.slotIndex.has_value() + event.targetBundleIdentifier.has_value() + event.targetAppName.has_value();
}

inline qsizetype encodedKeyCount(const GrammarUsageEvent &event)
{
    return 5 + event.targetBundleIdentifier.has_value() + event.targetAppName.has_value();
}

inline qsizetype encodedKeyCount(const AuditEvent &event)
{
    return 7 + event.orgID.has_value();
}

// The element lengths of a stored compact JSON array and the changes made to
// the list since it was stored, which together say how to write the new
// array from the stored one.
class StoredArrayLayout {
public:
    bool isKnown() const { return m_known; }
    void forget();
    // Takes the layout of a stored array when it is compact (no white space
    // outside strings, nothing between the elements but single commas) and
    // written as this list writes it: one element per entry of `keyCounts`,
    // each with that many keys and an upper-case "id". The elements can then
    // be carried over as they are. False, and nothing known, otherwise.
    bool adopt(const QByteArray &text, const std::vector<qsizetype> &keyCounts);
    // The stored value is now exactly these elements.
    void stored(std::vector<quint32> lengths);

    void append(QByteArray element);
    // Keeps the elements of the list whose flag is true, in order.
    void retain(const std::vector<bool> &keep);

    // The size of the stored value the layout describes.
    qsizetype storedSize() const { return m_storedSize; }
    // The new value as pieces of the stored one and the added elements.
    std::vector<ValuePiece> pieces() const;
    // The pieces were written: they are the stored value now.
    void committed();

private:
    static qsizetype arraySize(qsizetype elementBytes, size_t count);

    // Of the elements of the stored value, in order.
    std::vector<quint32> m_lengths;
    // Per stored element, whether the list dropped it; empty while none is.
    std::vector<bool> m_dropped;
    std::vector<QByteArray> m_added;
    qsizetype m_storedSize = 0;
    bool m_known = false;
};

template <typename Event>
class StoredEventList {
public:
    StoredEventList(std::shared_ptr<UserDefaults> userDefaults, QString key)
        : m_userDefaults(std::move(userDefaults))
        , m_key(std::move(key))
    {
    }

    // The stored events; an empty list when nothing is stored or any part of it
    // cannot be read.
    static std::vector<Event> loadEvents(const UserDefaults &userDefaults, const QString &key)
    {
        std::vector<Event> events;
        const bool read = decode(userDefaults.data(key), [&](Event &&event) { events.push_back(std::move(event)); });
        return read ? events : std::vector<Event>{};
    }

    // Reads the stored list, handing each event to `take` in order. False when
    // the stored value cannot be read: the caller then drops what it took and
    // starts empty, and the value is copied aside at the next write.
    bool load(const std::function<qsizetype(Event &&)> &take)
    {
        m_unreadable = false;
        m_layout.forget();
        const std::optional<QByteArray> stored = m_userDefaults->data(m_key);
        if (!stored) {
            // Nothing stored: the first write is a whole one.
            return true;
        }
        std::vector<qsizetype> keyCounts;
        const bool read = decode(stored, [&](Event &&event) { keyCounts.push_back(take(std::move(event))); });
        if (!read) {
            if (!stored->trimmed().isEmpty()) {
                m_unreadable = true;
                QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("analytics.storedListUnreadable"),
                                           QStringLiteral("Stored list could not be read; starting empty and keeping "
                                                          "the old value aside at the next write"),
                                           Metadata{{QStringLiteral("key"), m_key},
                                                    {QStringLiteral("bytes"), static_cast<qint64>(stored->size())}});
            }
            return false;
        }
        m_layout.adopt(*stored, keyCounts);
        return true;
    }

    const QString &key() const { return m_key; }

    // Keep the layout in step with the caller's list.
    void appended(const Event &event)
    {
        if (!m_layout.isKnown()) {
            return;
        }
        try {
            m_layout.append(json::compact(event.toJson()));
        } catch (const JsonError &) {
            m_layout.forget();
        }
    }

    void retained(const std::vector<bool> &keep)
    {
        if (m_layout.isKnown()) {
            m_layout.retain(keep);
        }
    }

    // Writes the list of `count` events, of which `encode(i)` gives the i-th
    // element (it may throw JsonError). Only what changed is encoded when the
    // stored value is the one this list last read or wrote. Returns false
    // when nothing was written.
    bool persist(size_t count, const std::function<QJsonObject(size_t)> &encode)
    {
        if (m_unreadable && !setAside()) {
            return false;
        }
        if (m_layout.isKnown()) {
            switch (m_userDefaults->spliceData(m_key, m_layout.storedSize(), m_layout.pieces())) {
            case UserDefaults::SpliceResult::written:
                m_layout.committed();
                return true;
            case UserDefaults::SpliceResult::failed:
                writeFailed();
                return false;
            case UserDefaults::SpliceResult::stale:
                // Changed behind the list's back: write the whole list.
                m_layout.forget();
                break;
            }
        }
        return persistWhole(count, encode);
    }

    bool persist(const std::vector<Event> &events)
    {
        return persist(events.size(), [&](size_t index) { return events[index].toJson(); });
    }

    static bool decode(const std::optional<QByteArray> &stored, const std::function<void(Event &&)> &take)
    {
        if (!stored) {
            return true;
        }
        try {
            const QJsonArray array = json::parseArray(*stored);
            for (qsizetype i = 0; i < array.size(); ++i) {
                take(Event::fromJson(array.at(i)));
            }
            return true;
        } catch (const JsonError &) {
            return false;
        }
    }

private:
    bool persistWhole(size_t count, const std::function<QJsonObject(size_t)> &encode)
    {
        QByteArray text;
        std::vector<quint32> lengths;
        lengths.reserve(count);
        try {
            text.append('[');
            for (size_t i = 0; i < count; ++i) {
                if (i > 0) {
                    text.append(',');
                }
                const QByteArray element = json::compact(encode(i));
                lengths.push_back(static_cast<quint32>(element.size()));
                text.append(element);
            }
            text.append(']');
        } catch (const JsonError &error) {
            QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("analytics.encodeFailed"),
                                       error.message(), Metadata{{QStringLiteral("key"), m_key}});
            return false;
        }
        if (!m_userDefaults->setData(m_key, text)) {
            writeFailed();
            return false;
        }
        m_layout.stored(std::move(lengths));
        return true;
    }

    void writeFailed()
    {
        QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("analytics.writeFailed"), std::nullopt,
                                   Metadata{{QStringLiteral("key"), m_key}});
    }

    // Copies the value that could not be read aside. It is read again here
    // rather than kept since the start: it is what the write would replace,
    // and a year of unreadable text need not stay in memory until then.
    bool setAside()
    {
        const std::optional<QByteArray> stored = m_userDefaults->data(m_key);
        if (stored && !stored->trimmed().isEmpty()) {
            const std::optional<QString> asideKey = copyAside(*m_userDefaults, m_key, *stored);
            if (!asideKey) {
                // Better to keep the old value in place than to lose it.
                QuillaneObservability::log(
                    TelemetryLevel::error, QStringLiteral("analytics.setAsideFailed"),
                    QStringLiteral("Could not keep the unreadable stored list; not replacing it"),
                    Metadata{{QStringLiteral("key"), m_key}});
                return false;
            }
            QuillaneObservability::log(
                TelemetryLevel::warning, QStringLiteral("analytics.storedListSetAside"),
                QStringLiteral("Unreadable stored list kept under its own key before replacing it"),
                Metadata{{QStringLiteral("key"), m_key}, {QStringLiteral("asideKey"), *asideKey}});
        }
        m_unreadable = false;
        return true;
    }

    std::shared_ptr<UserDefaults> m_userDefaults;
    QString m_key;
    StoredArrayLayout m_layout;
    bool m_unreadable = false;
};

} // namespace quillane
