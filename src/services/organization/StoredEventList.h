#pragma once

// The persistence shared by the usage store, the grammar store and the audit
// log: one key holding the compact JSON array of every event.
//
// Two things go beyond a plain "encode everything, write it":
//  - The encoded array is kept beside the list and changed element by element,
//    so recording one event re-encodes one event rather than a year of them.
//  - A stored value that cannot be read still gives an empty list, but it is
//    copied aside under a key of its own before the first write replaces it,
//    so a year of history is never destroyed by one bad element.

#include "models/AnalyticsModels.h"
#include "models/AuditModels.h"
#include "models/JsonCoding.h"
#include "platform/foundation/UserDefaults.h"
#include "services/observability/QuillaneObservability.h"

#include <QByteArray>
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

// A compact JSON array kept as text, with the offset of every element.
class EncodedJsonArray {
public:
    bool isBuilt() const { return m_built; }
    void invalidate();
    void rebuild(const std::vector<QByteArray> &elements);
    // Takes a stored array as it is when it is compact (no white space outside
    // strings, nothing between the elements but single commas) and written as
    // this list writes it: one element per entry of `keyCounts`, each with that
    // many keys and an upper-case "id". This spares start-up from encoding a
    // year of events again. False, and nothing taken, otherwise.
    bool adopt(const QByteArray &text, const std::vector<qsizetype> &keyCounts);
    void append(const QByteArray &element);
    // Keeps the elements whose flag is true, in order.
    void retain(const std::vector<bool> &keep);
    const QByteArray &text() const { return m_text; }
    size_t size() const { return m_starts.size(); }

private:
    qsizetype elementEnd(size_t index) const;

    QByteArray m_text;
    std::vector<qsizetype> m_starts;
    bool m_built = false;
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
        return decode(userDefaults.data(key)).value_or(std::vector<Event>{});
    }

    // Reads the stored list. An unreadable value is remembered so that the
    // next write can keep it.
    std::vector<Event> load()
    {
        const std::optional<QByteArray> stored = m_userDefaults->data(m_key);
        auto events = decode(stored);
        m_unreadable.reset();
        m_encoded.invalidate();
        if (!stored) {
            return {};
        }
        if (!events) {
            if (!stored->trimmed().isEmpty()) {
                m_unreadable = *stored;
                QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("analytics.storedListUnreadable"),
                                           QStringLiteral("Stored list could not be read; starting empty and keeping "
                                                          "the old value aside at the next write"),
                                           Metadata{{QStringLiteral("key"), m_key},
                                                    {QStringLiteral("bytes"), static_cast<qint64>(stored->size())}});
            }
            return {};
        }
        std::vector<qsizetype> keyCounts;
        keyCounts.reserve(events->size());
        for (const Event &event : *events) {
            keyCounts.push_back(encodedKeyCount(event));
        }
        m_encoded.adopt(*stored, keyCounts);
        return std::move(*events);
    }

    const QString &key() const { return m_key; }

    // Keep the encoded mirror in step with the caller's list.
    void appended(const Event &event)
    {
        if (!m_encoded.isBuilt()) {
            return;
        }
        try {
            m_encoded.append(json::compact(event.toJson()));
        } catch (const JsonError &) {
            m_encoded.invalidate();
        }
    }

    void retained(const std::vector<bool> &keep)
    {
        if (m_encoded.isBuilt()) {
            m_encoded.retain(keep);
        }
    }

    // Writes the whole list. Returns false when nothing was written.
    bool persist(const std::vector<Event> &events)
    {
        if (!m_encoded.isBuilt() || m_encoded.size() != events.size()) {
            std::vector<QByteArray> elements;
            elements.reserve(events.size());
            try {
                for (const Event &event : events) {
                    elements.push_back(json::compact(event.toJson()));
                }
            } catch (const JsonError &error) {
                QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("analytics.encodeFailed"),
                                           error.message(), Metadata{{QStringLiteral("key"), m_key}});
                m_encoded.invalidate();
                return false;
            }
            m_encoded.rebuild(elements);
        }
        if (m_unreadable && !setAside()) {
            return false;
        }
        if (!m_userDefaults->setData(m_key, m_encoded.text())) {
            QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("analytics.writeFailed"), std::nullopt,
                                       Metadata{{QStringLiteral("key"), m_key}});
            return false;
        }
        return true;
    }

    static std::optional<std::vector<Event>> decode(const std::optional<QByteArray> &stored)
    {
        if (!stored) {
            return std::vector<Event>{};
        }
        try {
            return json::decodeArray<Event>(json::parseArray(*stored), &Event::fromJson);
        } catch (const JsonError &) {
            return std::nullopt;
        }
    }

private:
    bool setAside()
    {
        const std::optional<QString> asideKey = copyAside(*m_userDefaults, m_key, *m_unreadable);
        if (!asideKey) {
            // Better to keep the old value in place than to lose it.
            QuillaneObservability::log(TelemetryLevel::error, QStringLiteral("analytics.setAsideFailed"),
                                       QStringLiteral("Could not keep the unreadable stored list; not replacing it"),
                                       Metadata{{QStringLiteral("key"), m_key}});
            return false;
        }
        QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("analytics.storedListSetAside"),
                                   QStringLiteral("Unreadable stored list kept under its own key before replacing it"),
                                   Metadata{{QStringLiteral("key"), m_key}, {QStringLiteral("asideKey"), *asideKey}});
        m_unreadable.reset();
        return true;
    }

    std::shared_ptr<UserDefaults> m_userDefaults;
    QString m_key;
    EncodedJsonArray m_encoded;
    std::optional<QByteArray> m_unreadable;
};

} // namespace quillane
