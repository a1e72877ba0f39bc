/*
 * Keeps the audit trail in memory, oldest first, on top of a stored list that is read on first
 * use. Recording appends the event, trims from the front and then persists, and the storage object
 * is told of each change in that same order. Reading walks the list backwards to give the newest
 * first.
 */
#include "services/organization/LocalAuditLogService.h"

#include "services/observability/QuillaneObservability.h"

#include <algorithm>
#include <cmath>

namespace quillane {

LocalAuditLogService::LocalAuditLogService(std::shared_ptr<UserDefaults> userDefaults, QString storageKey,
                                           qint64 retentionLimit)
    : m_storage(std::move(userDefaults), std::move(storageKey))
    , m_retentionLimit(retentionLimit)
{
}

void LocalAuditLogService::ensureLoaded() const
{
    if (m_loaded) {
        return;
    }
    // Set before the read, so a failed load is not tried again and the log goes on from an empty
    // list.
    m_loaded = true;
    // A list longer than the limit (written under another limit) stays whole
    // until the next record trims it.
    const bool read = m_storage.load([this](AuditEvent &&event) {
        m_events.push_back(std::move(event));
        return encodedKeyCount(m_events.back());
    });
    // Drops the events already added before the read failed, so no partial list remains.
    if (!read) {
        m_events = {};
    }
}

const std::vector<AuditEvent> &LocalAuditLogService::events() const
{
    ensureLoaded();
    return m_events;
}

std::vector<AuditEvent> LocalAuditLogService::loadEvents(const UserDefaults &userDefaults, const QString &key)
{
    return StoredEventList<AuditEvent>::loadEvents(userDefaults, key);
}

void LocalAuditLogService::record(const AuditEvent &event)
{
    if (!std::isfinite(event.createdAt)) {
        QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("audit.eventRefused"),
                                   QStringLiteral("Audit event without a valid time was not recorded"),
                                   Metadata{{QStringLiteral("entityType"), event.entityType}});
        return;
    }
    // Must precede the append: loading afterwards would put the stored, older events behind the
    // new one.
    ensureLoaded();
    m_events.push_back(event);
    m_storage.appended(m_events.back());
    // With a limit of 2000, a stored list of 2500 grows to 2501 and loses its 501 oldest. A
    // negative limit makes the excess larger than the list, hence the `min` below.
    const qint64 excess = static_cast<qint64>(m_events.size()) - m_retentionLimit;
    if (excess > 0) {
        const auto dropped = static_cast<size_t>(std::min<qint64>(excess, static_cast<qint64>(m_events.size())));
        // Sized before the erase, because the flags describe the list as it was before trimming,
        // one per event.
        std::vector<bool> keep(m_events.size(), true);
        std::fill_n(keep.begin(), dropped, false);
        m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(dropped));
        m_storage.retained(keep);
    }
    m_storage.persist(m_events);
}

std::vector<AuditEvent> LocalAuditLogService::recent(qint64 limit) const
{
    ensureLoaded();
    // Limits below 2, zero and negatives included, ask for one event; an empty log still returns
    // an empty list.
    const qint64 wanted = limit < 2 ? 1 : limit;
    const auto count = static_cast<size_t>(std::min<qint64>(wanted, static_cast<qint64>(m_events.size())));
    return std::vector<AuditEvent>(m_events.rbegin(), m_events.rbegin() + static_cast<std::ptrdiff_t>(count));
}

} // namespace quillane
