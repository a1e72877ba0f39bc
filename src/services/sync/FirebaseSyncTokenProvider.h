#pragma once

// The Firebase token provider of the accounts services as cloud sync holds
// it: the coordinator and the Firestore transport share one instance.

#include "core/SyncServices.h"
#include "services/auth/FirebaseAuthTokenProvider.h"

#include <memory>

namespace quillane {

class FirebaseSyncTokenProvider final : public CloudSyncTokenProviding {
public:
    explicit FirebaseSyncTokenProvider(std::shared_ptr<FirebaseAuthTokenProvider> provider);

    QCoro::Task<CloudSyncPersistedSession> signInWithCustomToken(QString customToken, QString fallbackEmail) override;
    QCoro::Task<QString> currentIDToken() override;
    // Throws the provider's missing-credentials error without a session or
    // with a blank user identifier; nothing is sent.
    QString currentUserID() const override;
    void restore(const CloudSyncPersistedSession &session) override;
    void signOut() override;

    FirebaseAuthTokenProvider &provider() const { return *m_provider; }

private:
    std::shared_ptr<FirebaseAuthTokenProvider> m_provider;
};

} // namespace quillane
