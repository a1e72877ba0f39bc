#pragma once

// The storage and retention rule shared by the usage and the grammar store:
// the events of the last `retentionMonths` calendar months, in recording
// order, stored whole under one key after every change and held packed in
// memory (PackedEvents.h).

#include "models/JsonCoding.h"
#include "services/organization/AnalyticsCalendar.h"
#include "services/organization/PackedEvents.h"
#include "services/organization/StoredEventList.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillane {

template <typename Packing>
class RetainedEventStore {
public:
    using Event = typename Packing::Event;
    using Packed = typename Packing::Packed;

    RetainedEventStore(std::shared_ptr<UserDefaults> userDefaults, QString storageKey, qint64 retentionMonths,
                       AnalyticsCalendar calendar, NowProvider nowProvider)
        : m_storage(std::move(userDefaults), std::move(storageKey))
        , m_retentionMonths(retentionMonths)
        , m_calendar(std::move(calendar))
        , m_nowProvider(nowProvider ? std::move(nowProvider) : NowProvider(&currentDate))
    {
        const bool read = m_storage.load([this](Event &&event) {
            m_events.push_back(Packing::pack(event, m_strings));
            return Packing::encodedKeyCount(m_events.back());
        });
        if (!read) {
            m_events = {};
            m_strings = {};
        }
        m_events.shrink_to_fit();
        refreshEvents();
    }

    // The events as records of their own, in order (a copy: the store holds
    // them packed).
    std::vector<Event> events() const
    {
        std::vector<Event> events;
        events.reserve(m_events.size());
        for (const Packed &packed : m_events) {
            events.push_back(Packing::unpack(packed, m_strings));
        }
        return events;
    }
    size_t eventCount() const { return m_events.size(); }
    const AnalyticsCalendar &calendar() const { return m_calendar; }
    const QString &storageKey() const { return m_storage.key(); }
    qint64 configuredRetentionMonths() const { return m_retentionMonths; }

protected:
    const std::vector<Packed> &packedEvents() const { return m_events; }
    const StringTable &strings() const { return m_strings; }
    Event unpacked(const Packed &packed) const { return Packing::unpack(packed, m_strings); }

    // Drops expired events; writes only when something was dropped.
    void refreshEvents()
    {
        if (prune(m_nowProvider())) {
            persist();
        }
    }

    // Appends, drops expired events and writes in every case.
    void recordEvent(const Event &event)
    {
        m_events.push_back(Packing::pack(event, m_strings));
        m_storage.appended(event);
        prune(m_nowProvider());
        persist();
    }

private:
    void persist()
    {
        m_storage.persist(m_events.size(),
                          [this](size_t index) { return Packing::unpack(m_events[index], m_strings).toJson(); });
    }

    // Keeps, in order, the events not earlier than `now` minus the retention;
    // true when anything was dropped.
    bool prune(Date now)
    {
        const qint64 months = std::clamp<qint64>(m_retentionMonths, -120000, 120000);
        const std::optional<Date> cutOff = m_calendar.addingMonths(now, static_cast<int>(-months));
        if (!cutOff) {
            return false;
        }
        const auto expired = [&](const Packed &event) { return event.timestamp < *cutOff; };
        const auto firstExpired = std::find_if(m_events.begin(), m_events.end(), expired);
        if (firstExpired == m_events.end()) {
            return false;
        }
        std::vector<bool> keep(m_events.size());
        for (size_t i = 0; i < m_events.size(); ++i) {
            keep[i] = !expired(m_events[i]);
        }
        m_events.erase(std::remove_if(firstExpired, m_events.end(), expired), m_events.end());
        m_storage.retained(keep);
        return true;
    }

    StoredEventList<Event> m_storage;
    qint64 m_retentionMonths;
    AnalyticsCalendar m_calendar;
    NowProvider m_nowProvider;
    StringTable m_strings;
    std::vector<Packed> m_events;
};

// The name the dashboards group an event's application under: its display
// name, else its bundle identifier, else "Unknown" (an empty one counts as none).
template <typename Event>
QString dashboardApplicationName(const Event &event)
{
    if (event.targetAppName && !event.targetAppName->isEmpty()) {
        return *event.targetAppName;
    }
    if (event.targetBundleIdentifier && !event.targetBundleIdentifier->isEmpty()) {
        return *event.targetBundleIdentifier;
    }
    return QStringLiteral("Unknown");
}

} // namespace quillane
