#include "services/sync/CloudSyncSessionStore.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace quillane {
namespace {

struct KeychainResult {
    QKeychain::Error error = QKeychain::NoError;
    QByteArray data;
};

// Runs one keychain job to its end. The jobs answer over D-Bus within
// milliseconds, or fail at once when no Secret Service is running.
KeychainResult runJob(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    KeychainResult result{job->error(), {}};
    if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job)) {
        result.data = read->binaryData();
    }
    delete job;
    return result;
}

std::optional<CloudSyncPersistedSession> decode(const QByteArray &data)
{
    try {
        return CloudSyncPersistedSession::fromJson(json::parse(data));
    } catch (const JsonError &) {
        return std::nullopt;
    }
}

bool writeKeychain(const QString &service, const QString &account, const QByteArray &data)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setBinaryData(data);
    return runJob(job).error == QKeychain::NoError;
}

} // namespace

CloudSyncSessionStore::CloudSyncSessionStore(std::shared_ptr<UserDefaults> userDefaults, QString key, QString account)
    : m_userDefaults(std::move(userDefaults))
    , m_key(std::move(key))
    , m_account(std::move(account))
{
}

std::optional<CloudSyncPersistedSession> CloudSyncSessionStore::load()
{
    if (m_loaded) {
        return m_session;
    }
    m_loaded = true;
    auto *read = new QKeychain::ReadPasswordJob(m_key);
    read->setKey(m_account);
    const KeychainResult result = runJob(read);
    if (result.error == QKeychain::NoError) {
        // A value that does not decode counts as absent and is left alone.
        m_session = decode(result.data);
        return m_session;
    }
    if (const auto legacy = m_userDefaults ? m_userDefaults->data(m_key) : std::nullopt) {
        m_session = decode(*legacy);
        if (m_session && writeKeychain(m_key, m_account, *legacy)) {
            m_userDefaults->remove(m_key);
        }
    }
    return m_session;
}

bool CloudSyncSessionStore::save(const CloudSyncPersistedSession &session)
{
    m_loaded = true;
    m_session = session;
    return writeKeychain(m_key, m_account, json::compact(session.toJson()));
}

void CloudSyncSessionStore::clear()
{
    m_loaded = true;
    m_session.reset();
    auto *job = new QKeychain::DeletePasswordJob(m_key);
    job->setKey(m_account);
    runJob(job);
    if (m_userDefaults) {
        m_userDefaults->remove(m_key);
    }
}

} // namespace quillane
