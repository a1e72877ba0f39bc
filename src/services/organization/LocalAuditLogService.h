#pragma once

#include "core/AnalyticsServices.h"
#include "platform/foundation/UserDefaults.h"
#include "services/organization/StoredEventList.h"

#include <memory>

namespace quillane {

// The bounded local audit trail: the newest `retentionLimit` events, written
// whole after every new one. Main thread only.
class LocalAuditLogService final : public AuditLoggingManaging {
public:
    static inline const QString kStorageKey = QStringLiteral("quillane.audit-log.v1");
    static constexpr qint64 kDefaultRetentionLimit = 2000;

    LocalAuditLogService(std::shared_ptr<UserDefaults> userDefaults, QString storageKey, qint64 retentionLimit);

    static std::vector<AuditEvent> loadEvents(const UserDefaults &userDefaults, const QString &key);

    qint64 retentionLimit() const override { return m_retentionLimit; }
    // An event whose time is not a finite number is refused.
    void record(const AuditEvent &event) override;
    std::vector<AuditEvent> recent(qint64 limit) const override;

    const std::vector<AuditEvent> &events() const;

private:
    // The stored log is read on first use, not when the service is built: the
    // program builds it before it registers its shortcuts.
    void ensureLoaded() const;

    mutable StoredEventList<AuditEvent> m_storage;
    qint64 m_retentionLimit;
    mutable std::vector<AuditEvent> m_events;
    mutable bool m_loaded = false;
};

} // namespace quillane
