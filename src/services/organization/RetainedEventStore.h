#pragma once

// The storage and retention rule shared by the usage and the grammar store:
// the events of the last `retentionMonths` calendar months, in recording
// order, written whole under one key after every change.

#include "models/JsonCoding.h"
#include "services/organization/AnalyticsCalendar.h"
#include "services/organization/StoredEventList.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillane {

template <typename Event>
class RetainedEventStore {
public:
    RetainedEventStore(std::shared_ptr<UserDefaults> userDefaults, QString storageKey, qint64 retentionMonths,
                       AnalyticsCalendar calendar, NowProvider nowProvider)
        : m_storage(std::move(userDefaults), std::move(storageKey))
        , m_retentionMonths(retentionMonths)
        , m_calendar(std::move(calendar))
        , m_nowProvider(nowProvider ? std::move(nowProvider) : NowProvider(&currentDate))
    {
        m_events = m_storage.load();
        refreshEvents();
    }

    const std::vector<Event> &events() const { return m_events; }
    const AnalyticsCalendar &calendar() const { return m_calendar; }
    const QString &storageKey() const { return m_storage.key(); }
    qint64 configuredRetentionMonths() const { return m_retentionMonths; }

protected:
    // Drops expired events; writes only when something was dropped.
    void refreshEvents()
    {
        if (prune(m_nowProvider())) {
            m_storage.persist(m_events);
        }
    }

    // Appends, drops expired events and writes in every case.
    void recordEvent(const Event &event)
    {
        m_events.push_back(event);
        m_storage.appended(m_events.back());
        prune(m_nowProvider());
        m_storage.persist(m_events);
    }

private:
    // Keeps, in order, the events not earlier than `now` minus the retention;
    // true when anything was dropped.
    bool prune(Date now)
    {
        const qint64 months = std::clamp<qint64>(m_retentionMonths, -120000, 120000);
        const std::optional<Date> cutOff = m_calendar.addingMonths(now, static_cast<int>(-months));
        if (!cutOff) {
            return false;
        }
        const auto expired = [&](const Event &event) { return event.timestamp < *cutOff; };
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
    std::vector<Event> m_events;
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
