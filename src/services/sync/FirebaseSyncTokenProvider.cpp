/*
 * Adapts the shared accounts token provider to the interface cloud sync uses, by forwarding each
 * call; the session state stays in that provider, so whoever shares it sees the same sign-in.
 */
#include "services/sync/FirebaseSyncTokenProvider.h"

namespace quillane {

FirebaseSyncTokenProvider::FirebaseSyncTokenProvider(std::shared_ptr<FirebaseAuthTokenProvider> provider)
    : m_provider(std::move(provider))
{
}

QCoro::Task<CloudSyncPersistedSession> FirebaseSyncTokenProvider::signInWithCustomToken(QString customToken,
                                                                                       QString fallbackEmail)
{
    // The coroutine holds its own reference, so the provider outlives the wait even if this object
    // is destroyed meanwhile.
    const auto provider = m_provider;
    auto signingIn = provider->signInWithCustomToken(customToken, fallbackEmail);
    CloudSyncPersistedSession session = co_await std::move(signingIn);
    co_return session;
}

QCoro::Task<QString> FirebaseSyncTokenProvider::currentIDToken()
{
    const auto provider = m_provider;
    auto asking = provider->currentIDToken();
    QString token = co_await std::move(asking);
    co_return token;
}

QString FirebaseSyncTokenProvider::currentUserID() const
{
    const auto &session = m_provider->sessionToken();
    // Trimming serves the blank test alone; the identifier is returned as stored.
    if (!session || session->user.userID.trimmed().isEmpty()) {
        throw FirebaseAuthError::missingCredentials();
    }
    return session->user.userID;
}

void FirebaseSyncTokenProvider::restore(const CloudSyncPersistedSession &session)
{
    m_provider->restore(session);
}

void FirebaseSyncTokenProvider::signOut()
{
    m_provider->signOut();
}

} // namespace quillane
