#pragma once

// Keeps every sync envelope in one JSON file on this machine
// ({"version": 1, "envelopes": [...]}), merged by identifier on send and read
// above a logical clock on pull. The file is only ever replaced whole.

#include "core/SyncServices.h"

#include <stdexcept>

namespace quillane {

class LocalFileSyncTransportError : public std::runtime_error {
public:
    explicit LocalFileSyncTransportError(const QString &description)
        : std::runtime_error(description.toStdString())
    {
    }
};

class LocalFileSyncTransport final : public SyncTransporting, public SyncPulling {
public:
    struct StorePayload {
        qint64 version = 1;
        std::vector<SyncEnvelope> envelopes;
    };

    // $XDG_DATA_HOME/Quillane/sync-control-plane.json
    static QString defaultStoreURL();

    explicit LocalFileSyncTransport(QString filePath = defaultStoreURL());

    QCoro::Task<std::vector<QUuid>> send(std::vector<SyncEnvelope> envelopes) override;
    QCoro::Task<std::vector<SyncEnvelope>> fetchRemoteEnvelopes(qint64 afterLogicalClock,
                                                                std::optional<QString> excludingDeviceID) override;

    QString filePath() const { return m_filePath; }

private:
    StorePayload load() const;
    void persist(const StorePayload &payload) const;

    QString m_filePath;
};

} // namespace quillane
