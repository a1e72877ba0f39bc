#pragma once

// What the sync tests share: the Firebase session as the coordinator and the
// Firestore transport see it (the real provider signs in against Identity
// Toolkit; here the session is simply given), a transport switch that takes a
// computer offline, and an in-memory session store.

#include "core/SyncServices.h"
#include "services/sync/SyncHttp.h"

#include <QTimer>

#include <qcorotimer.h>

#include <chrono>
#include <functional>

namespace quillane::test {

class GivenTokenProvider final : public CloudSyncTokenProviding {
public:
    GivenTokenProvider(QString userID, QString idToken)
        : m_userID(std::move(userID))
        , m_idToken(std::move(idToken))
    {
    }

    // How long a sign-in takes to answer, and whether it fails.
    std::chrono::milliseconds signInDelay{0};
    std::optional<QString> signInFailure;
    int tokenRequests = 0;
    bool signedIn = false;

    QCoro::Task<CloudSyncPersistedSession> signInWithCustomToken(QString, QString fallbackEmail) override
    {
        if (signInDelay.count() > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(signInDelay);
            co_await timer;
        }
        if (signInFailure) {
            throw std::runtime_error(signInFailure->toStdString());
        }
        signedIn = true;
        co_return CloudSyncPersistedSession{m_userID, fallbackEmail, QStringLiteral("refresh-") + m_userID, true, 0};
    }
    QCoro::Task<QString> currentIDToken() override
    {
        ++tokenRequests;
        co_return QString(m_idToken); // a copy: QCoro moves from an lvalue it returns
    }
    QString currentUserID() const override
    {
        if (!signedIn) {
            throw std::runtime_error("Enter your email and password to sign in to Quillane cloud sync.");
        }
        return m_userID;
    }
    void restore(const CloudSyncPersistedSession &) override { signedIn = true; }
    void signOut() override { signedIn = false; }

private:
    QString m_userID;
    QString m_idToken;
};

class MemorySessionStore final : public CloudSyncSessionStoring {
public:
    std::optional<CloudSyncPersistedSession> stored;
    bool failSaves = false;
    int saves = 0;
    // While it returns true the store takes no writes (the process has died).
    std::function<bool()> frozen;

    QCoro::Task<std::optional<CloudSyncPersistedSession>> load() override
    {
        co_return std::optional<CloudSyncPersistedSession>(stored);
    }
    QCoro::Task<bool> save(CloudSyncPersistedSession session) override
    {
        ++saves;
        if (!(frozen && frozen())) {
            stored = session;
        }
        co_return !failSaves;
    }
    QCoro::Task<void> clear() override
    {
        if (!(frozen && frozen())) {
            stored.reset();
        }
        co_return;
    }
};

// Passes through to a real transport while online; offline, every call fails
// as an unreachable network does. A held send is in flight: it reaches the
// store only once released.
class NetworkSwitch final : public SyncTransporting, public SyncPulling {
public:
    template <typename Transport>
    explicit NetworkSwitch(std::shared_ptr<Transport> transport)
        : m_sender(transport)
        , m_puller(transport)
    {
    }

    bool online = true;
    // While it returns true nothing goes out or comes in (the process has died).
    std::function<bool()> dead;
    // Counting from the next pull (1), the pull that times out.
    int failPullAt = 0;
    // Counting from the next pull (1), the pull that is still in flight when
    // Quillane stops: it waits until `stalled` has been seen, then fails.
    int stallPullAt = 0;
    bool stalled = false;
    int pulls = 0;
    bool holdSends = false;
    bool sendHeld = false;

    QCoro::Task<std::vector<QUuid>> send(std::vector<SyncEnvelope> envelopes) override
    {
        if (!online || (dead && dead())) {
            throw SyncNetworkError(QStringLiteral("Network is unreachable"));
        }
        while (holdSends) {
            sendHeld = true;
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(std::chrono::milliseconds(5));
            co_await timer;
        }
        sendHeld = false;
        co_return co_await m_sender->send(std::move(envelopes));
    }
    QCoro::Task<std::vector<SyncEnvelope>> fetchRemoteEnvelopes(qint64 after, std::optional<QString> device) override
    {
        auto fetch = fetchClockPage(after, std::move(device), std::nullopt);
        ClockPage page = co_await std::move(fetch);
        co_return std::move(page.envelopes);
    }
    QCoro::Task<ClockPage> fetchClockPage(qint64 after, std::optional<QString> device,
                                          std::optional<ClockRunPosition> within) override
    {
        if (!online || (dead && dead())) {
            throw SyncNetworkError(QStringLiteral("Network is unreachable"));
        }
        auto pulling = pull();
        co_await std::move(pulling);
        co_return co_await m_puller->fetchClockPage(after, std::move(device), std::move(within));
    }
    bool readsByCommitTime() const override { return m_puller->readsByCommitTime(); }
    QCoro::Task<CommittedPage> fetchCommittedSince(Date since, std::optional<CommitPosition> after,
                                                   std::optional<qint64> limit = std::nullopt,
                                                   std::optional<CommitPosition> through = std::nullopt) override
    {
        if (!online || (dead && dead())) {
            throw SyncNetworkError(QStringLiteral("Network is unreachable"));
        }
        auto pulling = pull();
        co_await std::move(pulling);
        co_return co_await m_puller->fetchCommittedSince(since, std::move(after), limit, std::move(through));
    }
    // Counts are reads too, but are not numbered with the pulls above.
    QCoro::Task<std::optional<CommittedCount>> countCommittedSince(
        Date since, std::optional<CommitPosition> after, std::optional<CommitPosition> through = std::nullopt) override
    {
        if (!online || (dead && dead())) {
            throw SyncNetworkError(QStringLiteral("Network is unreachable"));
        }
        co_return co_await m_puller->countCommittedSince(since, std::move(after), std::move(through));
    }
    QCoro::Task<std::optional<CommittedCount>> countClocksBetween(qint64 above, qint64 atMost) override
    {
        if (!online || (dead && dead())) {
            throw SyncNetworkError(QStringLiteral("Network is unreachable"));
        }
        co_return co_await m_puller->countClocksBetween(above, atMost);
    }
    QCoro::Task<std::optional<qint64>> countNamed(std::vector<QString> documentIDs, Date since,
                                                  std::optional<CommitPosition> after,
                                                  std::optional<CommitPosition> through) override
    {
        if (!online || (dead && dead())) {
            throw SyncNetworkError(QStringLiteral("Network is unreachable"));
        }
        co_return co_await m_puller->countNamed(std::move(documentIDs), since, std::move(after), std::move(through));
    }
    QCoro::Task<std::optional<qint64>> fetchHighestClock(qint64 atMost) override
    {
        if (!online || (dead && dead())) {
            throw SyncNetworkError(QStringLiteral("Network is unreachable"));
        }
        co_return co_await m_puller->fetchHighestClock(atMost);
    }

private:
    // One more pull: it fails or stalls where asked to.
    QCoro::Task<void> pull()
    {
        ++pulls;
        if (failPullAt > 0 && --failPullAt == 0) {
            throw SyncNetworkError(QStringLiteral("The request timed out."));
        }
        if (stallPullAt > 0 && --stallPullAt == 0) {
            stalled = true;
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(std::chrono::milliseconds(200));
            co_await timer;
            stalled = false;
            throw SyncNetworkError(QStringLiteral("Operation canceled"));
        }
    }

    std::shared_ptr<SyncTransporting> m_sender;
    std::shared_ptr<SyncPulling> m_puller;
};

} // namespace quillane::test
