#include "services/sync/OfflineSyncQueueService.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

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
    , m_stateKey(m_storageKey + QStringLiteral(".state"))
    , m_journalKey(m_storageKey + QStringLiteral(".journal"))
    , m_now(std::move(now))
{
    completeJournal();
    m_memory.queue = loadQueue(*m_userDefaults, m_storageKey);
    qint64 largest = 0;
    for (const SyncEnvelope &envelope : m_memory.queue) {
        largest = std::max(largest, envelope.logicalClock);
    }
    m_memory.logicalClockFloor = std::max(largest, loadClock(*m_userDefaults, m_clockKey));
    if (const auto state = m_userDefaults->data(m_stateKey)) {
        try {
            const QJsonObject object = json::parseObject(*state);
            const double stamp = object.value(QStringLiteral("stamp")).toDouble();
            if (std::isfinite(stamp) && stamp - m_now() <= maxStampAhead) {
                m_memory.stamp = stamp;
            }
            const QJsonValue cursor = object.value(QStringLiteral("commitTimeCursor"));
            if (cursor.isDouble() && std::isfinite(cursor.toDouble())) {
                m_memory.commitTimeCursor = cursor.toDouble();
            }
            m_memory.restoreUploadPending = object.value(QStringLiteral("restoreUploadPending")).toBool();
        } catch (const JsonError &) {
            // Read afresh: the account is read again from the start.
        }
    }
    // A time far beyond this computer's own (a damaged store, or one merged
    // by an earlier version) would win every comparison for good: forgotten.
    const auto plausible = [this](QHash<QString, Date> times) {
        times.removeIf([this](const QHash<QString, Date>::iterator it) { return !isPlausibleStamp(it.value()); });
        return times;
    };
    m_memory.itemDeletes = plausible(loadTimes(*m_userDefaults, m_itemDeletesKey));
    m_memory.settingFieldTimes = plausible(loadTimes(*m_userDefaults, m_settingTimesKey));
    // Changes queued by this computer, by this or an earlier version, were
    // stamped by it: later ones must be stamped above them.
    for (const SyncEnvelope &envelope : m_memory.queue) {
        if (isPlausibleStamp(envelope.updatedAt)) {
            m_memory.stamp = std::max(m_memory.stamp, envelope.updatedAt);
        }
    }
    for (const Date time : std::as_const(m_memory.settingFieldTimes)) {
        m_memory.stamp = std::max(m_memory.stamp, time);
    }
}

void OfflineSyncQueueService::completeJournal()
{
    const auto journal = m_userDefaults->data(m_journalKey);
    if (!journal) {
        return;
    }
    try {
        const QJsonObject writes = json::parseObject(*journal);
        for (auto it = writes.begin(); it != writes.end(); ++it) {
            if (it->isString()) {
                m_userDefaults->setData(it.key(), it->toString().toUtf8());
            }
        }
    } catch (const JsonError &) {
        // The journal is written whole or not at all; one that does not read
        // was never part of a unit.
    }
    m_userDefaults->remove(m_journalKey);
}

void OfflineSyncQueueService::sortQueue()
{
    stableSortBy(m_memory.queue, [](const SyncEnvelope &a, const SyncEnvelope &b) {
        if (a.logicalClock != b.logicalClock) {
            return a.logicalClock < b.logicalClock;
        }
        return a.updatedAt < b.updatedAt;
    });
}

void OfflineSyncQueueService::persist()
{
    write(queuePart);
}

void OfflineSyncQueueService::persistState()
{
    write(statePart);
}

void OfflineSyncQueueService::write(int parts)
{
    if (m_inUnit) {
        m_unitParts |= parts;
        return;
    }
    for (const auto &[key, bytes] : encoded(parts)) {
        m_userDefaults->setData(key, bytes);
    }
}

namespace {

QByteArray encodeTimes(const QHash<QString, Date> &times)
{
    // A JSON object keeps its keys sorted: inserted in that order, each key
    // goes at the end instead of moving the ones after it, and a full list
    // of remembered deletes is written at every delete.
    QStringList keys = times.keys();
    std::sort(keys.begin(), keys.end());
    QJsonObject object;
    for (const QString &key : std::as_const(keys)) {
        object.insert(key, times.value(key));
    }
    return json::compact(object);
}

} // namespace

std::vector<std::pair<QString, QByteArray>> OfflineSyncQueueService::encoded(int parts) const
{
    std::vector<std::pair<QString, QByteArray>> values;
    // A value that cannot be written (a time that is not a finite number)
    // is left out; memory keeps it for the next write.
    if (parts & queuePart) {
        try {
            values.emplace_back(m_storageKey, json::compact(syncEnvelopesToJson(m_memory.queue)));
            values.emplace_back(m_clockKey, QByteArray::number(m_memory.logicalClockFloor));
        } catch (const JsonError &) {
        }
    }
    if (parts & itemDeletesPart) {
        try {
            values.emplace_back(m_itemDeletesKey, encodeTimes(m_memory.itemDeletes));
        } catch (const JsonError &) {
        }
    }
    if (parts & settingTimesPart) {
        try {
            values.emplace_back(m_settingTimesKey, encodeTimes(m_memory.settingFieldTimes));
        } catch (const JsonError &) {
        }
    }
    if (parts & statePart) {
        QJsonObject state{{QStringLiteral("stamp"), m_memory.stamp},
                          {QStringLiteral("restoreUploadPending"), m_memory.restoreUploadPending}};
        if (m_memory.commitTimeCursor) {
            state.insert(QStringLiteral("commitTimeCursor"), *m_memory.commitTimeCursor);
        }
        values.emplace_back(m_stateKey, json::compact(state));
    }
    return values;
}

void OfflineSyncQueueService::beginUnit()
{
    if (m_inUnit) {
        throw std::logic_error("A sync write unit was begun inside another one");
    }
    m_inUnit = true;
    m_unitParts = 0;
    m_unitStart = m_memory;
}

void OfflineSyncQueueService::abandonUnit()
{
    m_inUnit = false;
    m_unitParts = 0;
    m_memory = std::move(m_unitStart);
    m_unitStart = {};
}

bool OfflineSyncQueueService::commitUnit(const QString &settingsKey, const QByteArray &settingsBytes,
                                         const std::function<void()> &writeSettings)
{
    m_inUnit = false;
    m_unitStart = {};
    const auto values = encoded(m_unitParts);
    m_unitParts = 0;
    const bool withSettings = !settingsKey.isEmpty() && writeSettings;
    const bool journaled = values.size() + (withSettings ? 1 : 0) > 1;
    bool written = true;
    if (journaled) {
        QJsonObject journal;
        for (const auto &[key, bytes] : values) {
            journal.insert(key, QString::fromUtf8(bytes));
        }
        if (withSettings) {
            journal.insert(settingsKey, QString::fromUtf8(settingsBytes));
        }
        written = m_userDefaults->setData(m_journalKey, json::compact(journal));
    }
    if (withSettings) {
        writeSettings();
    }
    for (const auto &[key, bytes] : values) {
        written = m_userDefaults->setData(key, bytes) && written;
    }
    if (journaled && written) {
        m_userDefaults->remove(m_journalKey);
    }
    return written;
}

Date OfflineSyncQueueService::ownTime() const
{
    return std::max(m_now(), m_memory.stamp);
}

bool OfflineSyncQueueService::isPlausibleStamp(Date stamp) const
{
    return std::isfinite(stamp) && stamp - ownTime() <= maxStampAhead;
}

Date OfflineSyncQueueService::nextStamp()
{
    const Date base = ownTime();
    Date stamp = base + 0.001;
    if (!(stamp > base)) {
        stamp = std::nextafter(base, std::numeric_limits<double>::infinity());
    }
    m_memory.stamp = stamp;
    persistState();
    return stamp;
}

bool OfflineSyncQueueService::observeStamp(Date stamp)
{
    if (!isPlausibleStamp(stamp)) {
        return false;
    }
    if (stamp > m_memory.stamp) {
        m_memory.stamp = stamp;
        persistState();
    }
    return true;
}

void OfflineSyncQueueService::setCommitTimeCursor(std::optional<Date> cursor)
{
    if (cursor != m_memory.commitTimeCursor) {
        m_memory.commitTimeCursor = cursor;
        persistState();
    }
}

void OfflineSyncQueueService::setRestoreUploadPending(bool pending)
{
    if (pending != m_memory.restoreUploadPending) {
        m_memory.restoreUploadPending = pending;
        persistState();
    }
}

void OfflineSyncQueueService::enqueue(const SyncEnvelope &envelope)
{
    if (envelope.operation == SyncOperation::remove) {
        if (const auto item = listItemKey(envelope)) {
            rememberItemDelete(*item, envelope.updatedAt);
        }
    }
    std::erase_if(m_memory.queue, [&](const SyncEnvelope &queued) { return queued.id == envelope.id; });
    m_memory.queue.push_back(envelope);
    m_memory.logicalClockFloor = std::max(m_memory.logicalClockFloor, envelope.logicalClock);
    sortQueue();
    persist();
}

std::vector<SyncEnvelope> OfflineSyncQueueService::pending(qint64 limit) const
{
    if (limit < 1) {
        return {};
    }
    const auto size = std::min<qint64>(limit, static_cast<qint64>(m_memory.queue.size()));
    return {m_memory.queue.begin(), m_memory.queue.begin() + size};
}

void OfflineSyncQueueService::markSynced(const std::vector<QUuid> &ids)
{
    if (ids.empty()) {
        return;
    }
    std::erase_if(m_memory.queue, [&](const SyncEnvelope &queued) {
        return std::find(ids.begin(), ids.end(), queued.id) != ids.end();
    });
    persist();
}

qint64 OfflineSyncQueueService::count() const
{
    return static_cast<qint64>(m_memory.queue.size());
}

qint64 OfflineSyncQueueService::nextLogicalClock()
{
    m_memory.logicalClockFloor = saturatingIncrement(m_memory.logicalClockFloor);
    persist();
    return m_memory.logicalClockFloor;
}

SyncEnvelope OfflineSyncQueueService::makeEnvelope(SyncEntityType entityType, const QString &entityID,
                                                   SyncOperation operation, const std::optional<QString> &payloadJSON,
                                                   const std::optional<QString> &userID,
                                                   const std::optional<QString> &orgID, const QString &deviceID)
{
    SyncEnvelope envelope;
    envelope.id = makeUuid();
    envelope.logicalClock = nextLogicalClock();
    envelope.updatedAt = nextStamp();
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
    if (clock <= m_memory.logicalClockFloor
        && std::none_of(m_memory.queue.begin(), m_memory.queue.end(),
                        [&](const SyncEnvelope &queued) { return queued.logicalClock <= clock; })) {
        return;
    }
    m_memory.logicalClockFloor = std::max(m_memory.logicalClockFloor, clock);
    // An envelope made while this computer was offline carries a clock that
    // other computers' pull cursors may already have passed; sent as it is,
    // they would never read it. Stamping the whole outbox anew above the
    // observed clock (keeping the queue's own order, so a later change of one
    // artifact still beats an earlier one) puts it where every cursor finds it.
    if (std::any_of(m_memory.queue.begin(), m_memory.queue.end(),
                    [&](const SyncEnvelope &queued) { return queued.logicalClock <= clock; })) {
        for (SyncEnvelope &queued : m_memory.queue) {
            m_memory.logicalClockFloor = saturatingIncrement(m_memory.logicalClockFloor);
            queued.logicalClock = m_memory.logicalClockFloor;
        }
    }
    persist();
}

void OfflineSyncQueueService::clear()
{
    m_memory.queue.clear();
    persist();
    m_memory.commitTimeCursor.reset();
    m_memory.restoreUploadPending = false;
    persistState();
    if (!m_memory.itemDeletes.isEmpty()) {
        m_memory.itemDeletes.clear();
        persistItemDeletes();
    }
    if (!m_memory.settingFieldTimes.isEmpty()) {
        m_memory.settingFieldTimes.clear();
        persistSettingFieldTimes();
    }
}

void OfflineSyncQueueService::setSettingFieldTimes(const SettingFieldTimes &times)
{
    if (times == m_memory.settingFieldTimes) {
        return;
    }
    m_memory.settingFieldTimes = times;
    persistSettingFieldTimes();
}

bool OfflineSyncQueueService::bringRunawayClockBack(qint64 highestRead, qint64 maxStep)
{
    highestRead = std::max<qint64>(highestRead, 0);
    if (m_memory.logicalClockFloor <= highestRead
        || static_cast<quint64>(m_memory.logicalClockFloor) - static_cast<quint64>(highestRead)
            <= static_cast<quint64>(maxStep)) {
        return false;
    }
    m_memory.logicalClockFloor = highestRead;
    // Queued envelopes were stamped with the runaway clock; in queue order
    // they take the next clocks, so they still travel in the order made.
    for (SyncEnvelope &queued : m_memory.queue) {
        m_memory.logicalClockFloor = saturatingIncrement(m_memory.logicalClockFloor);
        queued.logicalClock = m_memory.logicalClockFloor;
    }
    persist();
    return true;
}

std::optional<Date> OfflineSyncQueueService::itemDeletedAt(const QString &itemKey) const
{
    const auto found = m_memory.itemDeletes.constFind(itemKey);
    if (found == m_memory.itemDeletes.cend()) {
        return std::nullopt;
    }
    return *found;
}

void OfflineSyncQueueService::rememberItemDelete(const QString &itemKey, Date deletedAt)
{
    const auto found = m_memory.itemDeletes.constFind(itemKey);
    if (found != m_memory.itemDeletes.cend() && !(deletedAt > *found)) {
        return;
    }
    m_memory.itemDeletes.insert(itemKey, deletedAt);
    if (m_memory.itemDeletes.size() > maxRememberedItemDeletes) {
        // The oldest deletes go: every computer has long merged them, and an
        // edit older still is no longer in flight anywhere.
        std::vector<std::pair<Date, QString>> byAge;
        byAge.reserve(static_cast<size_t>(m_memory.itemDeletes.size()));
        for (auto it = m_memory.itemDeletes.cbegin(); it != m_memory.itemDeletes.cend(); ++it) {
            byAge.emplace_back(it.value(), it.key());
        }
        std::sort(byAge.begin(), byAge.end());
        const auto excess = static_cast<size_t>(m_memory.itemDeletes.size() - maxRememberedItemDeletes);
        for (size_t i = 0; i < excess; ++i) {
            m_memory.itemDeletes.remove(byAge[i].second);
        }
    }
    persistItemDeletes();
}

void OfflineSyncQueueService::persistItemDeletes()
{
    write(itemDeletesPart);
}

void OfflineSyncQueueService::persistSettingFieldTimes()
{
    write(settingTimesPart);
}

} // namespace quillane
