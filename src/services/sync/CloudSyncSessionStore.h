#pragma once

// Keeps the cloud-sync session (it holds the Firebase refresh token) in the
// Secret Service, as the generic password of service
// "quillane.cloud-sync-session.v1", account "primary". A session still found
// in user defaults under that key (where earlier versions kept it) is moved
// into the Secret Service and removed there. Without a Secret Service the
// session lives in memory for this run only and save() says so.

#include "core/SyncServices.h"
#include "platform/foundation/UserDefaults.h"

#include <memory>

namespace quillane {

class CloudSyncSessionStore final : public CloudSyncSessionStoring {
public:
    static constexpr const char *defaultKey = "quillane.cloud-sync-session.v1";
    static constexpr const char *defaultAccount = "primary";

    explicit CloudSyncSessionStore(std::shared_ptr<UserDefaults> userDefaults,
                                   QString key = QString::fromLatin1(defaultKey),
                                   QString account = QString::fromLatin1(defaultAccount));

    std::optional<CloudSyncPersistedSession> load() override;
    bool save(const CloudSyncPersistedSession &session) override;
    void clear() override;

private:
    std::shared_ptr<UserDefaults> m_userDefaults;
    QString m_key;
    QString m_account;
    // What this run last read or wrote; the Secret Service is asked once.
    bool m_loaded = false;
    std::optional<CloudSyncPersistedSession> m_session;
};

} // namespace quillane
