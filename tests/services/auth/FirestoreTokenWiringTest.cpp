/*
 * Runs sign-in, send, restart and pull against fakes that share one in-process server. The auth
 * backend reports each ID token it issues to the Firestore fake, so a request is accepted only
 * with a token that came from that backend. One provider signs in and serves the sender; a second
 * one receives nothing but the persisted session and serves the puller. The request log then shows
 * in which order the pull did its work.
 */
#include "AuthTestSupport.h"

#include "services/auth/FirebaseAuthTokenProvider.h"
#include "services/sync/FirestoreSyncTransport.h"
#include "support/FakeAuthBackend.h"
#include "support/FakeFirestore.h"

using namespace quillane;
using namespace quillane::test;

// The token provider as the Firestore transport uses it: a signed-in session
// sends, and after a restart the restored session refreshes before it pulls.
TEST(FirestoreTokenWiringTest, ARestoredSessionRefreshesBeforeItsFirstPull)
{
    FakeCloudServer server;
    FakeAuthBackend backend(server);
    FakeFirestore firestore(server, QStringLiteral("quillane-test"));
    // Registered before the sign-in, so that the first token is announced as well as the one the
    // later refresh brings.
    backend.onIDTokenIssued(
        [&](const QString &idToken, const QString &userID) { firestore.allowToken(idToken, userID); });
    backend.addCustomToken("custom-ada", {"uid-ada", "ada@example.com"});
    QNetworkAccessManager network;
    FirebaseRuntimeConfig config;
    config.apiKey = backend.apiKey();
    config.projectID = QStringLiteral("quillane-test");
    const auto makeProvider = [&] {
        return std::make_shared<FirebaseAuthTokenProvider>(FirebaseAuthSettings{config.apiKey, {}, {}}, &network,
                                                           currentDate, backend.root(), backend.root());
    };

    auto provider = makeProvider();
    const CloudSyncPersistedSession stored = runTask(provider->signInWithCustomToken("custom-ada", "ada@example.com"));
    SyncEnvelope envelope;
    envelope.id = makeUuid();
    envelope.entityID = QStringLiteral("general");
    envelope.payloadJSON = QStringLiteral("{}");
    envelope.logicalClock = 7;
    envelope.userID = QStringLiteral("uid-ada");
    envelope.deviceID = QStringLiteral("device-a");
    envelope.updatedAt = 800000000;
    FirestoreSyncTransport sender(config, provider, {}, server.url());
    EXPECT_EQ(runTask(sender.send({envelope})), std::vector<QUuid>{envelope.id});

    // A second provider plays the restarted app: all it takes over from the first is the stored
    // session.
    auto restored = makeProvider();
    restored->restore(stored);
    FirestoreSyncTransport puller(config, restored, {}, server.url());
    // Drops the sign-in and send traffic, so that index 0 below is the first request the pull
    // itself causes.
    server.http().clearRequests();
    const std::vector<SyncEnvelope> pulled = runTask(puller.fetchRemoteEnvelopes(0, std::nullopt));
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_EQ(pulled.size(), 1u);
    EXPECT_EQ(pulled.front().id, envelope.id);
    const auto requests = server.http().requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.at(0).path, FakeAuthBackend::kSecureTokenPath);
    EXPECT_TRUE(requests.at(1).path.endsWith(":runQuery"));
}
