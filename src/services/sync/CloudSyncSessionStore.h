#pragma once

// Keeps the cloud-sync session (it holds the Firebase refresh token) in the
// Secret Service, as the generic password of service
// "quillane.cloud-sync-session.v1", account "primary". A session still found
// in user defaults under that key (where earlier versions kept it) is moved
// into the Secret Service and removed there. Without a Secret Service the
// session lives in memory for this run only and save() says so.
//
// Every operation is asynchronous and none waits on a nested event loop: the
// Secret Service may be slow, locked behind an unlock prompt or not answer at
// all. The session is read from it once; afterwards the store answers from
// memory. Writes run one after the other in the order asked for; a write
// asked for while another runs replaces any that has not started yet.

#include "core/SyncServices.h"
#include "platform/foundation/UserDefaults.h"
#include "services/auth/SecretServiceItem.h"

#include <QObject>

#include <memory>

namespace quillane {

class CloudSyncSessionStore final : public QObject, public CloudSyncSessionStoring {
    Q_OBJECT

public:
    static constexpr const char *defaultKey = "quillane.cloud-sync-session.v1";
    static constexpr const char *defaultAccount = "primary";

    explicit CloudSyncSessionStore(std::shared_ptr<UserDefaults> userDefaults,
                                   QString key = QString::fromLatin1(defaultKey),
                                   QString account = QString::fromLatin1(defaultAccount));

    QCoro::Task<std::optional<CloudSyncPersistedSession>> load() override;
    QCoro::Task<bool> save(CloudSyncPersistedSession session) override;
    QCoro::Task<void> clear() override;

signals:
    // A write has ended; every write asked for up to `ticket` is done.
    void writeEnded(quint64 ticket, bool persisted);

private:
    struct Write {
        quint64 ticket = 0;
        // None removes the item.
        std::optional<QByteArray> data;
    };

    quint64 requestWrite(std::optional<QByteArray> data);
    QCoro::Task<void> runWrites();
    QCoro::Task<bool> writeOutcome(quint64 ticket);

    std::shared_ptr<UserDefaults> m_userDefaults;
    QString m_key;
    SecretServiceItem m_item;
    // What this run last read or wrote; the Secret Service is read once.
    bool m_loaded = false;
    std::optional<CloudSyncPersistedSession> m_session;

    std::optional<Write> m_nextWrite;
    bool m_writing = false;
    quint64 m_lastTicket = 0;
    quint64 m_endedTicket = 0;
    bool m_lastWritePersisted = true;
};

} // namespace quillane
