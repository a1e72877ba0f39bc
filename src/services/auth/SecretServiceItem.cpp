/*
 * Reads, writes and deletes one keychain entry with QtKeychain jobs awaited as coroutines. load(),
 * save() and clear() each build a fresh job with makeJob(), wait for it in run() and then turn its
 * error code into a result or an AccountKeychainError. The job has to outlive its finished signal,
 * because the outcome is read from it afterwards.
 */
#include "services/auth/SecretServiceItem.h"

#include <qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace quillane {

namespace {

template <typename JobType>
using JobPointer = std::unique_ptr<JobType, void (*)(QObject *)>;

template <typename JobType>
JobPointer<JobType> makeJob(const QString &service, const QString &account)
{
    // Released with deleteLater() rather than delete, since the coroutine may resume, and drop the
    // job, while the job is still emitting its finished signal.
    JobPointer<JobType> job(new JobType(service), [](QObject *object) { object->deleteLater(); });
    // By default a job deletes itself after finishing, which would clash with the owning pointer
    // and with reading error() afterwards.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

QCoro::Task<void> run(QKeychain::Job *job)
{
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

} // namespace

AccountKeychainError::AccountKeychainError(int status, const QString &description)
    : AuthError(description)
    , m_status(status)
{
}

AccountKeychainError AccountKeychainError::unexpectedStatus(int status, const QString &message)
{
    return AccountKeychainError(
        status, QStringLiteral("The Secret Service could not be used (status %1): %2").arg(status).arg(message));
}

SecretServiceItem::SecretServiceItem(QString service, QString account)
    : m_service(std::move(service))
    , m_account(std::move(account))
{
}

QCoro::Task<std::optional<QByteArray>> SecretServiceItem::load() const
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, m_account);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        throw AccountKeychainError::unexpectedStatus(job->error(), job->errorString());
    }
    co_return job->textData().toUtf8();
}

QCoro::Task<void> SecretServiceItem::save(QByteArray data) const
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, m_account);
    // The entry is stored as text, so only valid UTF-8 comes back from load() byte for byte.
    job->setTextData(QString::fromUtf8(data));
    co_await run(job.get());
    if (job->error() != QKeychain::NoError) {
        throw AccountKeychainError::unexpectedStatus(job->error(), job->errorString());
    }
}

QCoro::Task<void> SecretServiceItem::clear() const
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, m_account);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        throw AccountKeychainError::unexpectedStatus(job->error(), job->errorString());
    }
}

} // namespace quillane
