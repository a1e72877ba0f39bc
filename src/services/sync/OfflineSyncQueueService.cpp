#include "services/sync/OfflineSyncQueueService.h"

#include <QJsonArray>

#include <algorithm>

namespace quillane {
namespace {

std::vector<SyncEnvelope> loadQueue(const UserDefaults &userDefaults, const QString &key)
{
    const auto data = userDefaults.data(key);
    if (!data) {
        return {};
    }
    try {
        return syncEnvelopesFromJson(json::parse(*data));
    } catch (const JsonError &) {
        return {};
    }
}

qint64 loadClock(const UserDefaults &userDefaults, const QString &key)
{
    const auto data = userDefaults.data(key);
    if (!data) {
        return 0;
    }
    try {
        const QJsonValue value = json::parse(*data);
        // Read through the exact integer helper so clocks near the top of the
        // 64-bit range survive a restart unchanged.
        return json::requireInt(QJsonObject{{QStringLiteral("clock"), value}}, QStringLiteral("clock"));
    } catch (const JsonError &) {
        return 0;
    }
}

QHash<QString, Date> loadTimes(const UserDefaults &userDefaults, const QString &key)
{
    QHash<QString, Date> deletes;
    const auto data = userDefaults.data(key);
    if (!data) {
        return deletes;
    }
    try {
        const QJsonObject object = json::parseObject(*data);
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it->isDouble()) {
                deletes.insert(it.key(), it->toDouble());
            }
        }
    } catch (const JsonError &) {
        return {};
    }
    return deletes;
}

} // namespace

OfflineSyncQueueService::OfflineSyncQueueService(std::shared_ptr<UserDefaults> userDefaults, QString storageKey,
                                                 NowProvider now)
    : m_userDefaults(std::move(userDefaults))
    , m_storageKey(std::move(storageKey))
    , m_clockKey(m_storageKey + QStringLiteral(".logical-clock"))
    , m_itemDeletesKey(m_storageKey + QStringLiteral(".item-deletes"))
    , m_settingTimesKey(m_storageKey + QStringLiteral(".setting-times"))
    , m_now(std::move(now))
{
    m_queue = loadQueue(*m_userDefaults, m_storageKey);
    qint64 largest = 0;
    for (const SyncEnvelope &envelope : m_queue) {
        largest = std::max(largest, envelope.logicalClock);
    }
    m_logicalClockFloor = std::max(largest, loadClock(*m_userDefaults, m_clockKey));
    m_itemDeletes = loadTimes(*m_userDefaults, m_itemDeletesKey);
    m_settingFieldTimes = loadTimes(*m_userDefaults, m_settingTimesKey);
}

void OfflineSyncQueueService::sortQueue()
{
    stableSortBy(m_queue, [](const SyncEnvelope &a, const SyncEnvelope &b) {
        if (a.logicalClock != b.logicalClock) {
            return a.logicalClock < b.logicalClock;
        }
        return a.updatedAt < b.updatedAt;
    });
}

void OfflineSyncQueueService::persist()
{
    QByteArray encoded;
    try {
        encoded = json::compact(syncEnvelopesToJson(m_queue));
    } catch (const JsonError &) {
        // Nothing is written; memory keeps the change for the next write.
        return;
    }
    m_userDefaults->setData(m_storageKey, encoded);
    m_userDefaults->setData(m_clockKey, QByteArray::number(m_logicalClockFloor));
}

void OfflineSyncQueueService::enqueue(const SyncEnvelope &envelope)
{
    if (envelope.operation == SyncOperation::remove) {
        if (const auto item = listItemKey(envelope)) {
            rememberItemDelete(*item, envelope.updatedAt);
        }
    }
    std::erase_if(m_queue, [&](const SyncEnvelope &queued) { return queued.id == envelope.id; });
    m_queue.push_back(envelope);
    m_logicalClockFloor = std::max(m_logicalClockFloor, envelope.logicalClock);
    sortQueue();
    persist();
}

std::vector<SyncEnvelope> OfflineSyncQueueService::pending(qint64 limit) const
{
    if (limit < 1) {
        return {};
    }
    const auto size = std::min<qint64>(limit, static_cast<qint64>(m_queue.size()));
    return {m_queue.begin(), m_queue.begin() + size};
}

void OfflineSyncQueueService::markSynced(const std::vector<QUuid> &ids)
{
    if (ids.empty()) {
        return;
    }
    std::erase_if(
        m_queue, [&](const SyncEnvelope &queued) { return std::find(ids.begin(), ids.end(), queued.id) != ids.end(); });
    persist();
}

qint64 OfflineSyncQueueService::count() const
{
    return static_cast<qint64>(m_queue.size());
}

qint64 OfflineSyncQueueService::nextLogicalClock()
{
    m_logicalClockFloor = saturatingIncrement(m_logicalClockFloor);
    persist();
    return m_logicalClockFloor;
}

SyncEnvelope OfflineSyncQueueService::makeEnvelope(SyncEntityType entityType, const QString &entityID,
                                                   SyncOperation operation, const std::optional<QString> &payloadJSON,
                                                   const std::optional<QString> &userID,
                                                   const std::optional<QString> &orgID, const QString &deviceID)
{
    SyncEnvelope envelope;
    envelope.id = makeUuid();
    envelope.logicalClock = nextLogicalClock();
    envelope.updatedAt = m_now();
    envelope.entityType = entityType;
    envelope.entityID = entityID;
    envelope.operation = operation;
    envelope.payloadJSON = payloadJSON;
    envelope.userID = userID;
    envelope.orgID = orgID;
    envelope.deviceID = deviceID;
    return envelope;
}

void OfflineSyncQueueService::observeRemoteLogicalClock(qint64 clock)
{
    if (clock <= m_logicalClockFloor && std::none_of(m_queue.begin(), m_queue.end(), [&](const SyncEnvelope &queued) {
            return queued.logicalClock <= clock;
        })) {
        return;
    }
    m_logicalClockFloor = std::max(m_logicalClockFloor, clock);
    // An envelope made while this computer was offline carries a clock that
    // other computers' pull cursors may already have passed; sent as it is,
    // they would never read it. Stamping the whole outbox anew above the
    // observed clock (keeping the queue's own order, so a later change of one
    // artifact still beats an earlier one) puts it where every cursor finds it.
    if (std::any_of(m_queue.begin(), m_queue.end(),
                    [&](const SyncEnvelope &queued) { return queued.logicalClock <= clock; })) {
        for (SyncEnvelope &queued : m_queue) {
            m_logicalClockFloor = saturatingIncrement(m_logicalClockFloor);
            queued.logicalClock = m_logicalClockFloor;
        }
    }
    persist();
}

void OfflineSyncQueueService::clear()
{
    m_queue.clear();
    persist();
    if (!m_itemDeletes.isEmpty()) {
        m_itemDeletes.clear();
        persistItemDeletes();
    }
    if (!m_settingFieldTimes.isEmpty()) {
        m_settingFieldTimes.clear();
        persistSettingFieldTimes();
    }
}

void OfflineSyncQueueService::setSettingFieldTimes(const SettingFieldTimes &times)
{
    if (times == m_settingFieldTimes) {
        return;
    }
    m_settingFieldTimes = times;
    persistSettingFieldTimes();
}

bool OfflineSyncQueueService::bringRunawayClockBack(qint64 highestRead, qint64 maxStep)
{
    highestRead = std::max<qint64>(highestRead, 0);
    if (m_logicalClockFloor <= highestRead
        || static_cast<quint64>(m_logicalClockFloor) - static_cast<quint64>(highestRead)
            <= static_cast<quint64>(maxStep)) {
        return false;
    }
    m_logicalClockFloor = highestRead;
    // Queued envelopes were stamped with the runaway clock; in queue order
    // they take the next clocks, so they still travel in the order made.
    for (SyncEnvelope &queued : m_queue) {
        m_logicalClockFloor = saturatingIncrement(m_logicalClockFloor);
        queued.logicalClock = m_logicalClockFloor;
    }
    persist();
    return true;
}

std::optional<Date> OfflineSyncQueueService::itemDeletedAt(const QString &itemKey) const
{
    const auto found = m_itemDeletes.constFind(itemKey);
    if (found == m_itemDeletes.cend()) {
        return std::nullopt;
    }
    return *found;
}

void OfflineSyncQueueService::rememberItemDelete(const QString &itemKey, Date deletedAt)
{
    const auto found = m_itemDeletes.constFind(itemKey);
    if (found != m_itemDeletes.cend() && !(deletedAt > *found)) {
        return;
    }
    m_itemDeletes.insert(itemKey, deletedAt);
    if (m_itemDeletes.size() > maxRememberedItemDeletes) {
        // The oldest deletes go: every computer has long merged them, and an
        // edit older still is no longer in flight anywhere.
        std::vector<std::pair<Date, QString>> byAge;
        byAge.reserve(static_cast<size_t>(m_itemDeletes.size()));
        for (auto it = m_itemDeletes.cbegin(); it != m_itemDeletes.cend(); ++it) {
            byAge.emplace_back(it.value(), it.key());
        }
        std::sort(byAge.begin(), byAge.end());
        const auto excess = static_cast<size_t>(m_itemDeletes.size() - maxRememberedItemDeletes);
        for (size_t i = 0; i < excess; ++i) {
            m_itemDeletes.remove(byAge[i].second);
        }
    }
    persistItemDeletes();
}

namespace {

void persistTimes(UserDefaults &userDefaults, const QString &key, const QHash<QString, Date> &times)
{
    QJsonObject object;
    for (auto it = times.cbegin(); it != times.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    try {
        userDefaults.setData(key, json::compact(object));
    } catch (const JsonError &) {
        // A time that is not a finite number: memory keeps it for the next write.
    }
}

} // namespace

void OfflineSyncQueueService::persistItemDeletes()
{
    persistTimes(*m_userDefaults, m_itemDeletesKey, m_itemDeletes);
}

void OfflineSyncQueueService::persistSettingFieldTimes()
{
    persistTimes(*m_userDefaults, m_settingTimesKey, m_settingFieldTimes);
}

} // namespace quillane
