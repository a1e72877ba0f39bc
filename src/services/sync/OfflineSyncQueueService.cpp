#include "services/sync/OfflineSyncQueueService.h"

#include "services/observability/SystemLog.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quillane {
namespace {

std::vector<SyncEnvelope> loadQueue(const std::optional<QByteArray> &data)
{
    if (!data) {
        return {};
    }
    try {
        return syncEnvelopesFromJson(json::parse(*data));
    } catch (const JsonError &) {
        return {};
    }
}

qint64 loadClock(const std::optional<QByteArray> &data)
{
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

QHash<QString, Date> loadTimes(const std::optional<QByteArray> &data)
{
    QHash<QString, Date> deletes;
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

std::vector<WholeListMark> loadWholeLists(const std::optional<QByteArray> &data)
{
    std::vector<WholeListMark> marks;
    if (!data) {
        return marks;
    }
    try {
        for (const QJsonValue &entry : json::requireArrayValue(json::parse(*data))) {
            const QJsonObject object = entry.toObject();
            const auto type = syncEntityTypeFromRaw(object.value(QStringLiteral("entityType")).toString());
            const QJsonValue madeAt = object.value(QStringLiteral("madeAt"));
            if (!type || !madeAt.isDouble() || !std::isfinite(madeAt.toDouble())) {
                continue;
            }
            WholeListMark mark{*type, madeAt.toDouble(), {}};
            for (const QJsonValue &item : object.value(QStringLiteral("items")).toArray()) {
                mark.items.append(item.toString());
            }
            mark.items.sort();
            marks.push_back(std::move(mark));
        }
    } catch (const JsonError &) {
        return {};
    }
    return marks;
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
    , m_wholeListsKey(m_storageKey + QStringLiteral(".whole-lists"))
    , m_now(std::move(now))
{
    completeJournal();
    m_memory.queue = loadQueue(stored(m_storageKey));
    qint64 largest = 0;
    for (const SyncEnvelope &envelope : m_memory.queue) {
        largest = std::max(largest, envelope.logicalClock);
    }
    m_memory.logicalClockFloor = std::max(largest, loadClock(stored(m_clockKey)));
    if (const auto state = stored(m_stateKey)) {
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
            // Absent in what earlier versions stored: reading goes on from the cursor.
            const QJsonObject position = object.value(QStringLiteral("commitTimePosition")).toObject();
            const QJsonValue positionTime = position.value(QStringLiteral("committedAt"));
            const QJsonValue positionID = position.value(QStringLiteral("documentID"));
            if (m_memory.commitTimeCursor && positionTime.isDouble() && std::isfinite(positionTime.toDouble())
                && positionID.isString() && !positionID.toString().isEmpty()) {
                m_memory.commitTimePosition = CommitPosition{positionTime.toDouble(), positionID.toString()};
            }
            m_memory.restoreUploadPending = object.value(QStringLiteral("restoreUploadPending")).toBool();
            // Whole numbers kept as text, as JSON numbers lose them beyond 2^53.
            const QJsonObject check = object.value(QStringLiteral("clockCheck")).toObject();
            const auto whole = [&](const char *key) {
                const QJsonValue value = check.value(QString::fromLatin1(key));
                bool ok = false;
                const qint64 number = value.toString().toLongLong(&ok);
                return value.isString() && ok ? std::optional<qint64>(number) : std::nullopt;
            };
            const QJsonValue countedAt = check.value(QStringLiteral("countedAt"));
            const auto above = whole("above");
            const auto atMost = whole("atMost");
            const auto counted = whole("counted");
            const auto met = whole("met");
            if (m_memory.commitTimeCursor && above && atMost && counted && met && countedAt.isDouble()
                && std::isfinite(countedAt.toDouble())) {
                m_memory.clockCheck =
                    ClockCheck{*above, *atMost, countedAt.toDouble(), *counted, *met, whole("highest")};
            }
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
    m_memory.wholeLists = loadWholeLists(stored(m_wholeListsKey));
    m_memory.itemDeletes = plausible(loadTimes(stored(m_itemDeletesKey)));
    m_memory.settingFieldTimes = plausible(loadTimes(stored(m_settingTimesKey)));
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
    std::map<QString, QByteArray> writes;
    try {
        const QJsonObject object = json::parseObject(*journal);
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it->isString()) {
                writes.emplace(it.key(), it->toString().toUtf8());
            }
        }
    } catch (const JsonError &) {
        // The journal is written whole or not at all; one that does not read
        // was never part of a unit.
        m_userDefaults->remove(m_journalKey);
        return;
    }
    // When a value still cannot be written (a read-only settings file), the
    // store stays the state before the unit (see writeWhole()). The journal
    // is kept, and what it holds is the state this run goes on from (the
    // settings too, see unwrittenValue()); the next write takes it along,
    // as it would within the run that failed to write it.
    QString failedKey;
    if (!writeWhole(writes, {}, &failedKey)) {
        const bool holdsSettings =
            std::any_of(writes.begin(), writes.end(), [this](const auto &entry) { return !isOwnKey(entry.first); });
        SystemLog::write(
            SystemLog::Type::error,
            QStringLiteral("Cloud sync could not yet store the changes it had kept to write (%1 cannot "
                           "be stored). It keeps them and goes on from them%2, and writes them with its "
                           "next change or when Quillane starts again.")
                .arg(isOwnKey(failedKey) ? QStringLiteral("its own state") : QStringLiteral("the settings"),
                     holdsSettings ? QStringLiteral(", the settings included") : QString()));
        m_journalStored = true;
        setUnwritten(std::move(writes), true);
        return;
    }
    m_userDefaults->remove(m_journalKey);
}

std::optional<QByteArray> OfflineSyncQueueService::stored(const QString &key) const
{
    if (auto kept = unwrittenValue(key)) {
        return kept;
    }
    return m_userDefaults->data(key);
}

std::optional<QByteArray> OfflineSyncQueueService::unwrittenValue(const QString &key) const
{
    QMutexLocker lock(&m_unwrittenMutex);
    const auto kept = m_unwritten.find(key);
    if (kept == m_unwritten.end()) {
        return std::nullopt;
    }
    return kept->second;
}

void OfflineSyncQueueService::setUnwritten(std::map<QString, QByteArray> values, bool kept)
{
    QMutexLocker lock(&m_unwrittenMutex);
    m_unwritten = std::move(values);
    m_unwrittenKept = kept || m_unwritten.empty();
}

bool OfflineSyncQueueService::isOwnKey(const QString &key) const
{
    return key == m_storageKey || key.startsWith(m_storageKey + QLatin1Char('.'));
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
    if (holdsKept()) {
        // The state written now would run ahead of the settings a kept
        // unit merged and has not stored: it waits for the unit that
        // stores them.
        m_keptParts |= parts;
        return;
    }
    // A unit of its own, written as every other one.
    const auto values = encoded(parts);
    storeUnit({values.begin(), values.end()}, {}, {}, {});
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
    if (parts & wholeListsPart) {
        QJsonArray marks;
        for (const WholeListMark &mark : m_memory.wholeLists) {
            marks.append(QJsonObject{{QStringLiteral("entityType"), toRaw(mark.type)},
                                     {QStringLiteral("madeAt"), mark.madeAt},
                                     {QStringLiteral("items"), QJsonArray::fromStringList(mark.items)}});
        }
        try {
            values.emplace_back(m_wholeListsKey, json::compact(marks));
        } catch (const JsonError &) {
        }
    }
    if (parts & statePart) {
        QJsonObject state{{QStringLiteral("stamp"), m_memory.stamp},
                          {QStringLiteral("restoreUploadPending"), m_memory.restoreUploadPending}};
        if (m_memory.commitTimeCursor) {
            state.insert(QStringLiteral("commitTimeCursor"), *m_memory.commitTimeCursor);
            if (m_memory.commitTimePosition && std::isfinite(m_memory.commitTimePosition->committedAt)) {
                state.insert(QStringLiteral("commitTimePosition"),
                             QJsonObject{{QStringLiteral("committedAt"), m_memory.commitTimePosition->committedAt},
                                         {QStringLiteral("documentID"), m_memory.commitTimePosition->documentID}});
            }
            if (const auto &check = m_memory.clockCheck) {
                QJsonObject stored{{QStringLiteral("above"), QString::number(check->above)},
                                   {QStringLiteral("atMost"), QString::number(check->atMost)},
                                   {QStringLiteral("countedAt"), check->countedAt},
                                   {QStringLiteral("counted"), QString::number(check->counted)},
                                   {QStringLiteral("met"), QString::number(check->met)}};
                if (check->highest) {
                    stored.insert(QStringLiteral("highest"), QString::number(*check->highest));
                }
                state.insert(QStringLiteral("clockCheck"), stored);
            }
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

void OfflineSyncQueueService::keepUnit(bool settingsChanged)
{
    m_inUnit = false;
    m_unitStart = {};
    m_keptParts |= m_unitParts;
    m_keptSettings = m_keptSettings || settingsChanged;
    m_unitParts = 0;
}

bool OfflineSyncQueueService::commitUnit(const QString &settingsKey, const QByteArray &settingsBytes,
                                         const std::function<bool()> &writeSettings)
{
    m_inUnit = false;
    m_unitStart = {};
    if (m_keptSettings && (settingsKey.isEmpty() || !writeSettings)) {
        // Kept units merged settings that only a unit storing them may
        // write: the state in memory has passed them (a read position, their
        // field times), so this unit's changes wait with them, whoever
        // commits it. What an earlier unit could not write is a whole state
        // of its own, settings included, and goes on its own.
        m_keptParts |= std::exchange(m_unitParts, 0);
        return storeUnit({}, {}, {}, {});
    }
    m_keptSettings = false;
    const auto values = encoded(m_unitParts | std::exchange(m_keptParts, 0));
    m_unitParts = 0;
    return storeUnit({values.begin(), values.end()}, settingsKey, settingsBytes, writeSettings);
}

bool OfflineSyncQueueService::writeWhole(const std::map<QString, QByteArray> &values,
                                         const std::function<bool()> &writeSettings, QString *failedKey)
{
    // The settings go first: their write also hands them to whoever reads
    // them from memory, which must see them even when it fails. The outbox
    // and its clock go next, the rest last.
    const auto rank = [this](const QString &key) {
        if (!isOwnKey(key)) {
            return 0;
        }
        if (key == m_storageKey) {
            return 1;
        }
        return key == m_clockKey ? 2 : 3;
    };
    std::vector<const std::pair<const QString, QByteArray> *> order;
    for (const auto &entry : values) {
        order.push_back(&entry);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto *a, const auto *b) { return rank(a->first) < rank(b->first); });
    std::vector<std::pair<QString, std::optional<QByteArray>>> before;
    for (const auto *entry : order) {
        const auto &[key, bytes] = *entry;
        std::optional<QByteArray> previous = m_userDefaults->data(key);
        const bool written = !isOwnKey(key) && writeSettings ? writeSettings() : m_userDefaults->setData(key, bytes);
        if (written) {
            before.emplace_back(key, std::move(previous));
            continue;
        }
        if (failedKey) {
            *failedKey = key;
        }
        // Whole or not at all: what was written goes back to what it was.
        bool restored = true;
        for (auto it = before.rbegin(); it != before.rend(); ++it) {
            if (it->second) {
                restored = m_userDefaults->setData(it->first, *it->second) && restored;
            } else {
                m_userDefaults->remove(it->first);
            }
        }
        if (!restored) {
            SystemLog::write(SystemLog::Type::error,
                             QStringLiteral("Cloud sync could not put back part of a change it could not store "
                                            "whole; the settings and its own state may disagree until its next "
                                            "change stores all of it."));
        }
        return false;
    }
    return true;
}

namespace {

// Appends `text` (valid UTF-8) as a JSON string the way Qt writes it: the
// quote, the backslash and the controls escaped, every other byte as it is.
void appendJsonString(QByteArray &out, QByteArrayView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.append('"');
    qsizetype plain = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        out.append(text.sliced(plain, i - plain));
        plain = i + 1;
        out.append('\\');
        switch (byte) {
        case '"':
            out.append('"');
            break;
        case '\\':
            out.append('\\');
            break;
        case '\b':
            out.append('b');
            break;
        case '\f':
            out.append('f');
            break;
        case '\n':
            out.append('n');
            break;
        case '\r':
            out.append('r');
            break;
        case '\t':
            out.append('t');
            break;
        default:
            out.append("u00").append(hex[byte >> 4]).append(hex[byte & 0xf]);
        }
    }
    out.append(text.sliced(plain));
    out.append('"');
}

} // namespace

QByteArray OfflineSyncQueueService::journalOf(const std::map<QString, QByteArray> &values)
{
    // The settings are in it whole, with every store of a long catch-up:
    // written straight from their bytes, not through a JSON object that
    // turns them into text and back. Bytes that are not valid UTF-8 (never
    // written here) go the long way, which reads them as Qt does.
    const bool direct = std::all_of(values.begin(), values.end(), [](const auto &entry) {
        return QByteArrayView(entry.second).isValidUtf8() && !entry.second.startsWith("\xEF\xBB\xBF");
    });
    if (!direct) {
        QJsonObject journal;
        for (const auto &[key, bytes] : values) {
            journal.insert(key, QString::fromUtf8(bytes));
        }
        return json::compact(journal);
    }
    // In the order of the keys, as a JSON object puts them.
    qsizetype size = 2;
    for (const auto &[key, bytes] : values) {
        size += key.size() + bytes.size() + 8;
    }
    QByteArray out;
    out.reserve(size + size / 16);
    out.append('{');
    bool first = true;
    for (const auto &[key, bytes] : values) {
        if (!first) {
            out.append(',');
        }
        first = false;
        appendJsonString(out, key.toUtf8());
        out.append(':');
        appendJsonString(out, bytes);
    }
    out.append('}');
    return out;
}

bool OfflineSyncQueueService::storeUnit(std::map<QString, QByteArray> values, const QString &settingsKey,
                                        const QByteArray &settingsBytes, const std::function<bool()> &writeSettings)
{
    // What an earlier unit could not write goes with this one, unless this
    // one has a newer value of it. The settings (the one key that is not the
    // queue's own) are written by this unit's own write when it has one.
    std::map<QString, QByteArray> unit = m_unwritten;
    for (auto &[key, bytes] : values) {
        unit.insert_or_assign(key, std::move(bytes));
    }
    const bool ownSettings = !settingsKey.isEmpty() && writeSettings;
    if (ownSettings) {
        unit.insert_or_assign(settingsKey, settingsBytes);
    }
    if (unit.empty()) {
        return true;
    }
    // Of more than one value, the journal is written first, so that a crash
    // part-way is completed at the next start; it holds all of the unit and
    // so replaces an earlier one whole.
    const bool journalFirst = unit.size() > 1 || m_journalStored;
    bool journalWritten = journalFirst && m_userDefaults->setData(m_journalKey, journalOf(unit));
    // The sync state never runs ahead of the settings as stored, nor they
    // ahead of it: a read position past a merged page, an outbox whose change
    // the settings lack, or settings holding a change that never goes out,
    // must not be kept without the rest. Where the journal could not be
    // written either (a nearly full disk), the unit is still written whole
    // or not at all.
    if (writeWhole(unit, ownSettings ? writeSettings : std::function<bool()>())) {
        if (journalWritten || m_journalStored) {
            m_userDefaults->remove(m_journalKey);
        }
        m_journalStored = false;
        if (!m_unwritten.empty()) {
            SystemLog::write(SystemLog::Type::info,
                             QStringLiteral("Cloud sync has stored the changes it had kept to write."));
        }
        setUnwritten({}, true);
        return true;
    }
    // Nothing of the unit is stored. Kept in the journal it outlives a
    // restart, whatever it holds: a change that queued nothing too.
    if (!journalFirst) {
        journalWritten = m_userDefaults->setData(m_journalKey, journalOf(unit));
    }
    // Where it could not be written, an earlier journal stays as it is: it
    // holds an earlier state whole, which a unit stored nowhere must not
    // take away.
    m_journalStored = m_journalStored || journalWritten;
    setUnwritten(std::move(unit), journalWritten);
    return false;
}

Date OfflineSyncQueueService::ownTime() const
{
    return std::max(m_now(), m_memory.stamp);
}

bool OfflineSyncQueueService::isPlausibleStamp(Date stamp) const
{
    // Against the wall clock alone, not the newest stamp read: a bound that
    // moved with what a computer had read would take a record on one
    // computer and refuse it on another that read the records in another
    // order, and they would never agree again.
    return std::isfinite(stamp) && stamp - m_now() <= maxStampAhead;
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

void OfflineSyncQueueService::setCommitTimePosition(std::optional<CommitPosition> position)
{
    if (position != m_memory.commitTimePosition) {
        m_memory.commitTimePosition = std::move(position);
        persistState();
    }
}

void OfflineSyncQueueService::setClockCheck(std::optional<ClockCheck> check)
{
    if (check != m_memory.clockCheck) {
        m_memory.clockCheck = std::move(check);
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
    const auto passed = [&](const SyncEnvelope &queued) { return !queued.keepsClock && queued.logicalClock <= clock; };
    if (clock <= m_memory.logicalClockFloor && std::none_of(m_memory.queue.begin(), m_memory.queue.end(), passed)) {
        return;
    }
    m_memory.logicalClockFloor = std::max(m_memory.logicalClockFloor, clock);
    // An envelope made while this computer was offline carries a clock that
    // other computers' pull cursors may already have passed; sent as it is,
    // they would never read it. Stamping the whole outbox anew above the
    // observed clock (keeping the queue's own order, so a later change of one
    // artifact still beats an earlier one) puts it where every cursor finds it.
    if (std::any_of(m_memory.queue.begin(), m_memory.queue.end(), passed)) {
        for (SyncEnvelope &queued : m_memory.queue) {
            if (!queued.keepsClock) {
                m_memory.logicalClockFloor = saturatingIncrement(m_memory.logicalClockFloor);
                queued.logicalClock = m_memory.logicalClockFloor;
            }
        }
        sortQueue();
    }
    persist();
}

void OfflineSyncQueueService::clear()
{
    // One unit, as every change: a sign-out is stored whole or not at all.
    const bool ownUnit = !m_inUnit;
    if (ownUnit) {
        beginUnit();
    }
    // Nothing of the account is kept after it, no read position either:
    // settings merged and not stored can no longer be passed.
    m_keptSettings = false;
    m_memory.queue.clear();
    persist();
    m_memory.commitTimeCursor.reset();
    m_memory.commitTimePosition.reset();
    m_memory.clockCheck.reset();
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
    if (!m_memory.wholeLists.empty()) {
        m_memory.wholeLists.clear();
        write(wholeListsPart);
    }
    if (ownUnit) {
        commitUnit({}, {}, {});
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
        if (!queued.keepsClock) {
            m_memory.logicalClockFloor = saturatingIncrement(m_memory.logicalClockFloor);
            queued.logicalClock = m_memory.logicalClockFloor;
        }
    }
    sortQueue();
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

void OfflineSyncQueueService::rememberWholeList(const WholeListMark &mark)
{
    if (std::find(m_memory.wholeLists.begin(), m_memory.wholeLists.end(), mark) != m_memory.wholeLists.end()) {
        return;
    }
    m_memory.wholeLists.push_back(mark);
    if (m_memory.wholeLists.size() > maxRememberedWholeLists) {
        // The oldest go, as for item deletes.
        std::stable_sort(m_memory.wholeLists.begin(), m_memory.wholeLists.end(),
                         [](const WholeListMark &a, const WholeListMark &b) { return a.madeAt > b.madeAt; });
        m_memory.wholeLists.resize(maxRememberedWholeLists);
    }
    write(wholeListsPart);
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
