#include "services/sync/CloudSyncSessionStore.h"

#include <QPointer>

#include <qcorosignal.h>

namespace quillane {
namespace {

std::optional<CloudSyncPersistedSession> decode(const QByteArray &data)
{
    try {
        return CloudSyncPersistedSession::fromJson(json::parse(data));
    } catch (const JsonError &) {
        return std::nullopt;
    }
}

} // namespace

CloudSyncSessionStore::CloudSyncSessionStore(std::shared_ptr<UserDefaults> userDefaults, QString key, QString account)
    : m_userDefaults(std::move(userDefaults))
    , m_key(key)
    , m_item(std::move(key), std::move(account))
{
}

QCoro::Task<std::optional<CloudSyncPersistedSession>> CloudSyncSessionStore::load()
{
    if (m_loaded) {
        co_return std::optional<CloudSyncPersistedSession>(m_session); // a copy: QCoro moves from an lvalue it returns
    }
    QPointer<CloudSyncSessionStore> self(this);
    std::optional<QByteArray> data;
    try {
        data = co_await m_item.load();
    } catch (const std::exception &) {
        // No Secret Service, or it refused: read as nothing stored there.
    }
    if (!self) {
        co_return std::nullopt;
    }
    // A save or clear that came while the Secret Service was read wins.
    if (m_loaded) {
        co_return std::optional<CloudSyncPersistedSession>(m_session);
    }
    m_loaded = true;
    if (data) {
        // A value that does not decode counts as absent and is left alone.
        m_session = decode(*data);
        co_return std::optional<CloudSyncPersistedSession>(m_session);
    }
    if (const auto legacy = m_userDefaults ? m_userDefaults->data(m_key) : std::nullopt) {
        m_session = decode(*legacy);
        if (m_session) {
            // Removed from user defaults once the Secret Service holds it.
            requestWrite(*legacy);
        }
    }
    co_return std::optional<CloudSyncPersistedSession>(m_session);
}

QCoro::Task<bool> CloudSyncSessionStore::save(CloudSyncPersistedSession session)
{
    m_loaded = true;
    m_session = session;
    const quint64 ticket = requestWrite(json::compact(session.toJson()));
    co_return co_await writeOutcome(ticket);
}

QCoro::Task<void> CloudSyncSessionStore::clear()
{
    m_loaded = true;
    m_session.reset();
    if (m_userDefaults) {
        m_userDefaults->remove(m_key);
    }
    const quint64 ticket = requestWrite(std::nullopt);
    co_await writeOutcome(ticket);
}

quint64 CloudSyncSessionStore::requestWrite(std::optional<QByteArray> data)
{
    const quint64 ticket = ++m_lastTicket;
    m_nextWrite = Write{ticket, std::move(data)};
    if (!m_writing) {
        QCoro::Task<void> detached = runWrites();
        Q_UNUSED(detached);
    }
    return ticket;
}

QCoro::Task<void> CloudSyncSessionStore::runWrites()
{
    QPointer<CloudSyncSessionStore> self(this);
    m_writing = true;
    while (m_nextWrite) {
        const Write write = *m_nextWrite;
        m_nextWrite.reset();
        bool persisted = true;
        try {
            if (write.data) {
                co_await m_item.save(*write.data);
            } else {
                co_await m_item.clear();
            }
        } catch (const std::exception &) {
            persisted = false;
        }
        if (!self) {
            co_return;
        }
        if (persisted && write.data && m_userDefaults) {
            // The Secret Service holds the session now; a copy an earlier
            // version left in user defaults must not outlive it.
            m_userDefaults->remove(m_key);
        }
        m_endedTicket = write.ticket;
        m_lastWritePersisted = persisted;
        emit writeEnded(write.ticket, persisted);
        if (!self) {
            co_return;
        }
    }
    m_writing = false;
}

QCoro::Task<bool> CloudSyncSessionStore::writeOutcome(quint64 ticket)
{
    QPointer<CloudSyncSessionStore> self(this);
    while (self && m_endedTicket < ticket) {
        co_await qCoro(this, &CloudSyncSessionStore::writeEnded);
    }
    co_return self &&m_lastWritePersisted;
}

} // namespace quillane
