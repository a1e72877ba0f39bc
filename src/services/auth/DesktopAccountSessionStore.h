#pragma once

// Keeps the account session of the browser sign-in between launches: the
// session as JSON in one Secret Service item. The session holds tokens, so it
// is never written anywhere else. When the Secret Service cannot take it, the
// session is kept in memory for this run and the save reports the failure in
// words the user is shown.

#include "models/AccountModels.h"
#include "services/auth/SecretServiceItem.h"

#include <QString>

#include <qcorotask.h>

#include <memory>
#include <optional>

namespace quillane {

// The byte storage behind the store.
class DesktopAccountSessionPersisting {
public:
    virtual ~DesktopAccountSessionPersisting() = default;
    virtual QCoro::Task<std::optional<QByteArray>> load() = 0;
    virtual QCoro::Task<void> save(QByteArray data) = 0;
    virtual QCoro::Task<void> clear() = 0;
};

class KeychainDesktopAccountSessionPersistence final : public DesktopAccountSessionPersisting {
public:
    static QString defaultService() { return QStringLiteral("ai.quillane.desktop-account-session"); }
    static QString defaultAccount() { return QStringLiteral("primary"); }

    explicit KeychainDesktopAccountSessionPersistence(QString service = defaultService(),
                                                      QString account = defaultAccount());

    QCoro::Task<std::optional<QByteArray>> load() override;
    QCoro::Task<void> save(QByteArray data) override;
    QCoro::Task<void> clear() override;

private:
    SecretServiceItem m_item;
};

// What a save achieved.
struct SessionSaveResult {
    // False when the session lives in memory only, until Quillane quits.
    bool persisted = true;
    // For the user when not persisted; empty otherwise.
    QString message;
};

class DesktopAccountSessionStore {
public:
    explicit DesktopAccountSessionStore(std::shared_ptr<DesktopAccountSessionPersisting> persistence =
                                            std::make_shared<KeychainDesktopAccountSessionPersistence>());

    // The stored session; none when there is none, the Secret Service cannot
    // be read or the stored value does not decode (it is then left alone).
    QCoro::Task<std::optional<DesktopAccountSession>> load();
    // Never throws; see SessionSaveResult.
    QCoro::Task<SessionSaveResult> save(DesktopAccountSession session);
    // Forgets the in-memory copy and removes the stored item; throws
    // AccountKeychainError when the item could not be removed.
    QCoro::Task<void> clear();

    DesktopAccountSessionPersisting &persistence() { return *m_persistence; }

    // The text shown when a session could not be saved.
    static QString saveFailureMessage(const QString &reason);

private:
    std::shared_ptr<DesktopAccountSessionPersisting> m_persistence;
    std::optional<DesktopAccountSession> m_unsaved;
};

} // namespace quillane
