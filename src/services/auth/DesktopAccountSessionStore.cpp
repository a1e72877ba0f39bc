/*
 * Converts the account session to compact JSON and back, and passes the bytes to a replaceable
 * storage object. A session that could not be stored is held in m_unsaved, which load() prefers
 * over the storage; a later successful save() or a clear() empties it. Load and save turn storage
 * failures into a result, while clear() lets them through to the caller.
 */
#include "services/auth/DesktopAccountSessionStore.h"

#include "models/JsonCoding.h"

namespace quillane {

KeychainDesktopAccountSessionPersistence::KeychainDesktopAccountSessionPersistence(QString service, QString account)
    : m_item(std::move(service), std::move(account))
{
}

QCoro::Task<std::optional<QByteArray>> KeychainDesktopAccountSessionPersistence::load()
{
    co_return co_await m_item.load();
}

QCoro::Task<void> KeychainDesktopAccountSessionPersistence::save(QByteArray data)
{
    co_await m_item.save(std::move(data));
}

QCoro::Task<void> KeychainDesktopAccountSessionPersistence::clear()
{
    co_await m_item.clear();
}

DesktopAccountSessionStore::DesktopAccountSessionStore(std::shared_ptr<DesktopAccountSessionPersisting> persistence)
    : m_persistence(std::move(persistence))
{
}

QString DesktopAccountSessionStore::saveFailureMessage(const QString &reason)
{
    return QStringLiteral("Your Quillane sign-in could not be saved in the Secret Service (%1). You stay signed in "
                          "until Quillane quits; start a Secret Service such as GNOME Keyring or KWallet to stay "
                          "signed in.")
        .arg(reason);
}

QCoro::Task<std::optional<DesktopAccountSession>> DesktopAccountSessionStore::load()
{
    // The unsaved session is newer than whatever the storage still holds, so reading the storage
    // first would bring back an older one.
    if (m_unsaved) {
        co_return std::optional<DesktopAccountSession>(m_unsaved); // a copy: QCoro moves from an lvalue it returns
    }
    std::optional<QByteArray> data;
    try {
        data = co_await m_persistence->load();
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    if (!data) {
        co_return std::nullopt;
    }
    try {
        co_return DesktopAccountSession::fromJson(json::parse(*data));
    } catch (const JsonError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<SessionSaveResult> DesktopAccountSessionStore::save(DesktopAccountSession session)
{
    QByteArray data;
    try {
        data = json::compact(session.toJson());
    } catch (const JsonError &) {
        // A date that is not a finite number: the stored session stays as it was.
        m_unsaved = session;
        co_return SessionSaveResult{false, saveFailureMessage(QStringLiteral("the session could not be encoded"))};
    }
    QString reason;
    // AuthError derives from std::exception and has to be caught first, or its QString description
    // would be bypassed. The in-memory copy is dropped only after the storage has accepted the
    // data.
    try {
        co_await m_persistence->save(data);
        m_unsaved.reset();
        co_return SessionSaveResult{};
    } catch (const AuthError &error) {
        reason = error.description();
    } catch (const std::exception &error) {
        reason = QString::fromUtf8(error.what());
    }
    m_unsaved = session;
    co_return SessionSaveResult{false, saveFailureMessage(reason)};
}

QCoro::Task<void> DesktopAccountSessionStore::clear()
{
    // Dropped before the wait, so the in-memory copy is gone even when removing the stored item
    // throws.
    m_unsaved.reset();
    co_await m_persistence->clear();
}

} // namespace quillane
