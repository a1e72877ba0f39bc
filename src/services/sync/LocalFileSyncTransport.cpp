/*
 * Merges outgoing envelopes into a JSON store on disk and filters that store for pulls. Nothing is
 * cached between calls: send and fetchRemoteEnvelopes both begin with load, and a send that has
 * envelopes rewrites the entire content through persist. Failures to read, decode, encode or write
 * surface as LocalFileSyncTransportError.
 */
#include "services/sync/LocalFileSyncTransport.h"

#include "platform/foundation/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QSaveFile>

namespace quillane {

QString LocalFileSyncTransport::defaultStoreURL()
{
    return AppPaths::applicationSupport() + QStringLiteral("/sync-control-plane.json");
}

LocalFileSyncTransport::LocalFileSyncTransport(QString filePath)
    : m_filePath(std::move(filePath))
{
}

// A missing file counts as an empty store at version 1, but one that cannot be opened or decoded
// throws: taken as empty, it would be overwritten by the next send with only the new envelopes.
LocalFileSyncTransport::StorePayload LocalFileSyncTransport::load() const
{
    if (!QFileInfo::exists(m_filePath)) {
        return {};
    }
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw LocalFileSyncTransportError(
            QStringLiteral("The local sync file %1 could not be read: %2").arg(m_filePath, file.errorString()));
    }
    try {
        const QJsonObject object = json::parseObject(file.readAll());
        StorePayload payload;
        payload.version = json::requireInt(object, QStringLiteral("version"));
        payload.envelopes = syncEnvelopesFromJson(json::requireArray(object, QStringLiteral("envelopes")));
        return payload;
    } catch (const JsonError &error) {
        throw LocalFileSyncTransportError(
            QStringLiteral("The local sync file %1 could not be decoded: %2").arg(m_filePath, error.message()));
    }
}

void LocalFileSyncTransport::persist(const StorePayload &payload) const
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw LocalFileSyncTransportError(QStringLiteral("The folder %1 could not be created.").arg(folder));
    }
    QByteArray bytes;
    try {
        bytes = json::compact(QJsonObject{{QStringLiteral("version"), QJsonValue(payload.version)},
                                          {QStringLiteral("envelopes"), syncEnvelopesToJson(payload.envelopes)}});
    } catch (const JsonError &error) {
        throw LocalFileSyncTransportError(
            QStringLiteral("The local sync file could not be encoded: %1").arg(error.message()));
    }
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed open or
    // a short write leaves the earlier store in place.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw LocalFileSyncTransportError(
            QStringLiteral("The local sync file %1 could not be written: %2").arg(m_filePath, file.errorString()));
    }
}

QCoro::Task<std::vector<QUuid>> LocalFileSyncTransport::send(std::vector<SyncEnvelope> envelopes)
{
    if (envelopes.empty()) {
        co_return std::vector<QUuid>{};
    }
    StorePayload store = load();
    // A file written by another program may hold one identifier twice; the
    // later entry stands, as for two incoming envelopes with one identifier.
    QHash<QUuid, SyncEnvelope> byID;
    for (SyncEnvelope &envelope : store.envelopes) {
        byID.insert(envelope.id, std::move(envelope));
    }
    std::vector<QUuid> acknowledged;
    for (const SyncEnvelope &envelope : envelopes) {
        // The incoming envelope wins without a look at the clocks: a stored one at clock 9 gives
        // way to the same identifier at clock 5. An identifier sent twice is acknowledged twice.
        byID.insert(envelope.id, envelope);
        acknowledged.push_back(envelope.id);
    }
    store.envelopes.assign(byID.cbegin(), byID.cend());
    // QHash iterates in no fixed order; sorting here sets the order in which fetchRemoteEnvelopes
    // returns envelopes, as it does not sort.
    sortByClockTimeAndID(store.envelopes);
    persist(store);
    co_return acknowledged;
}

QCoro::Task<std::vector<SyncEnvelope>> LocalFileSyncTransport::fetchRemoteEnvelopes(
    qint64 afterLogicalClock, std::optional<QString> excludingDeviceID)
{
    const StorePayload store = load();
    std::vector<SyncEnvelope> envelopes;
    for (const SyncEnvelope &envelope : store.envelopes) {
        // The bound is exclusive: with 7 given, an envelope at clock 7 is skipped and one at 8 is
        // returned.
        if (envelope.logicalClock > afterLogicalClock
            && (!excludingDeviceID || envelope.deviceID != *excludingDeviceID)) {
            envelopes.push_back(envelope);
        }
    }
    co_return envelopes;
}

} // namespace quillane
