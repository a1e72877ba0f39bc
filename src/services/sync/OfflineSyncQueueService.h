#pragma once

// The persistent outbox of sync envelopes and this computer's logical clock,
// kept in user defaults under "quillane.sync-queue.v1" (the JSON array of
// queued envelopes), "quillane.sync-queue.v1.logical-clock" (the clock) and
// "quillane.sync-queue.v1.item-deletes" (when list items were last deleted,
// by item; the newest entries only) and "quillane.sync-queue.v1.setting-times"
// (when each field of the synced settings records last changed here).

#include "core/SyncServices.h"
#include "platform/foundation/UserDefaults.h"

#include <QHash>

#include <functional>
#include <memory>

namespace quillane {

class OfflineSyncQueueService final : public SyncQueueManaging {
public:
    static constexpr const char *defaultStorageKey = "quillane.sync-queue.v1";

    explicit OfflineSyncQueueService(std::shared_ptr<UserDefaults> userDefaults,
                                     QString storageKey = QString::fromLatin1(defaultStorageKey),
                                     NowProvider now = &currentDate);

    void enqueue(const SyncEnvelope &envelope) override;
    std::vector<SyncEnvelope> pending(qint64 limit) const override;
    void markSynced(const std::vector<QUuid> &ids) override;
    qint64 count() const override;
    SyncEnvelope makeEnvelope(SyncEntityType entityType, const QString &entityID, SyncOperation operation,
                              const std::optional<QString> &payloadJSON, const std::optional<QString> &userID,
                              const std::optional<QString> &orgID, const QString &deviceID) override;
    // Raises the clock; queued envelopes that are not above the observed
    // clock are stamped anew above it, in queue order (see the .cpp).
    void observeRemoteLogicalClock(qint64 clock) override;
    void clear() override;
    std::optional<Date> itemDeletedAt(const QString &itemKey) const override;
    void rememberItemDelete(const QString &itemKey, Date deletedAt) override;
    SettingFieldTimes settingFieldTimes() const override { return m_settingFieldTimes; }
    void setSettingFieldTimes(const SettingFieldTimes &times) override;
    bool bringRunawayClockBack(qint64 highestRead, qint64 maxStep) override;

    // How many item deletes are remembered; the oldest go first.
    static constexpr qsizetype maxRememberedItemDeletes = 2000;

    qint64 logicalClockFloor() const { return m_logicalClockFloor; }
    QString storageKey() const { return m_storageKey; }
    QString clockKey() const { return m_clockKey; }

private:
    void sortQueue();
    void persist();
    void persistItemDeletes();
    void persistSettingFieldTimes();
    qint64 nextLogicalClock();

    std::shared_ptr<UserDefaults> m_userDefaults;
    QString m_storageKey;
    QString m_clockKey;
    QString m_itemDeletesKey;
    QString m_settingTimesKey;
    NowProvider m_now;
    std::vector<SyncEnvelope> m_queue;
    qint64 m_logicalClockFloor = 0;
    QHash<QString, Date> m_itemDeletes;
    SettingFieldTimes m_settingFieldTimes;
};

} // namespace quillane
