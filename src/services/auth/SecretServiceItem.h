#pragma once

// One generic-password item (service, account) in the Secret Service, through
// QtKeychain. Never falls back to a plain file: with no Secret Service running
// every call fails with AccountKeychainError, and callers decide what that
// means (the session stores keep the session in memory for the run).

#include "services/auth/AuthHttp.h"

#include <QByteArray>
#include <QString>

#include <qcorotask.h>

#include <optional>

namespace quillane {

class AccountKeychainError : public AuthError {
public:
    // `status` is QtKeychain's error code.
    static AccountKeychainError unexpectedStatus(int status, const QString &message);
    int status() const { return m_status; }

private:
    AccountKeychainError(int status, const QString &description);
    int m_status;
};

class SecretServiceItem {
public:
    SecretServiceItem(QString service, QString account);

    const QString &service() const { return m_service; }
    const QString &account() const { return m_account; }

    // The stored bytes; none when there is no such item.
    QCoro::Task<std::optional<QByteArray>> load() const;
    // Creates the item or replaces its content.
    QCoro::Task<void> save(QByteArray data) const;
    // A missing item counts as removed.
    QCoro::Task<void> clear() const;

private:
    QString m_service;
    QString m_account;
};

} // namespace quillane
