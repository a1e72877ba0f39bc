// The sync services wired as the application wires them for Firestore: the
// accounts' Firebase token provider (signing in against a loopback Identity
// Toolkit) shared by the coordinator and the Firestore transport.

#include "core/sync/ProfileSyncMergeService.h"
#include "core/sync/SyncReplayService.h"
#include "services/auth/FirebaseAuthTokenProvider.h"
#include "services/observability/SystemLog.h"
#include "services/sync/CloudSyncCoordinator.h"
#include "services/sync/FirestoreSyncTransport.h"
#include "services/sync/OfflineSyncQueueService.h"
#include "SyncTestSupport.h"
#include "support/FakeFirestore.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

// Identity Toolkit's custom-token sign-in and Secure Token's refresh, enough
// for one account.
void addFirebaseAuth(FakeCloudServer &server)
{
    // The fake Firestore answers on the same server, so this route claims just the two auth calls
    // and gives nullopt for the rest.
    server.addRoutes([](const HttpRequest &request) -> std::optional<HttpResponse> {
        if (request.path == "/v1/accounts:signInWithCustomToken"
            && request.json().object().value("token").toString() == "custom-token") {
            // The id and refresh tokens both contain "secret", as does the access token further
            // down, so one search of the log covers all three.
            return HttpResponse::json(200, R"({"idToken":"secret-id-token","refreshToken":"secret-refresh-token",
                "expiresIn":"3600","localId":"firebase-user","email":"me@example.com"})");
        }
        if (request.path == "/v1/token" && request.body.contains("refresh_token=secret-refresh-token")) {
            // The refresh hands back the same id token as the sign-in, so the one token allowed in
            // the fake Firestore stays valid after the restart.
            return HttpResponse::json(200, R"({"id_token":"secret-id-token","refresh_token":"secret-refresh-token",
                "expires_in":"3600","user_id":"firebase-user"})");
        }
        return std::nullopt;
    });
}

} // namespace

TEST(FirebaseWiring, SignInThenAPassThroughFirestoreWithNoTokenInAnyLogLine)
{
    QStringList lines;
    const auto previousWriter =
        SystemLog::setWriter([&lines](SystemLog::Type, const QString &line) { lines.append(line); });

    FakeCloudServer server;
    addFirebaseAuth(server);
    FakeFirestore firestore(server);
    firestore.allowToken("secret-id-token", "firebase-user");

    auto network = std::make_shared<QNetworkAccessManager>();
    auto provider =
        std::make_shared<FirebaseAuthTokenProvider>(FirebaseAuthSettings{"api-key", std::nullopt, std::nullopt},
                                                    network.get(), currentDate, server.url(), server.url());
    // Before a sign-in there is no user to name, and the provider throws instead of returning an
    // empty identifier.
    EXPECT_THROW(provider->currentUserID(), FirebaseAuthError);

    FirebaseRuntimeConfig config;
    config.projectID = "quillane-test";
    auto transport = std::make_shared<FirestoreSyncTransport>(config, provider, network, server.url());
    auto queue = std::make_shared<OfflineSyncQueueService>(std::make_shared<InMemoryUserDefaults>());
    auto store = std::make_shared<MemorySessionStore>();
    AppSettings settings = AppSettings::defaultValue();
    settings.deviceIdentifier = "this-computer";
    CloudSyncState state;
    int publications = 0;
    CloudSyncCoordinator::Hooks hooks;
    // The hooks refer to settings, state and publications by reference. The coordinator is
    // declared after them and so is destroyed first.
    hooks.settings = [&] { return settings; };
    hooks.saveMergedSettings = [&](const AppSettings &merged, const QByteArray &) {
        settings = merged;
        return true;
    };
    hooks.onStateChanged = [&](const CloudSyncState &published) {
        state = published;
        ++publications;
    };
    // Coordinator, differ and replay service share one queue, and the coordinator and the
    // transport share one provider. Signing in through the coordinator is therefore what gives the
    // transport its token.
    CloudSyncCoordinator coordinator(queue, std::make_shared<SyncArtifactDiffer>(queue),
                                     std::make_shared<SyncReplayService>(queue, transport), provider, store,
                                     std::make_shared<ProfileSyncMergeService>(), hooks);

    DesktopAccountSession account;
    account.email = "me@example.com";
    account.accessToken = "secret-access-token";
    account.firebaseCustomToken = "custom-token";
    coordinator.signInToCloudSync(account);
    // The pass is still running when the sign-in call returns, so the test polls the published
    // state for up to 10 seconds and prints the status and last error on a timeout.
    ASSERT_TRUE(waitUntil([&] { return state.cloudSyncStatus == CloudSyncStatus::synced(); }, 10000))
        << state.cloudSyncStatus.title().toStdString() << " " << state.lastSyncError.value_or("").toStdString();
    EXPECT_EQ(state.cloudSyncUserID, QString("firebase-user"));
    EXPECT_EQ(firestore.documents("quillaneSyncEnvelopes", "firebase-user").size(), 2);
    // The restart below depends on this stored refresh token, because signing out empties the
    // provider but the store keeps its session.
    EXPECT_EQ(store->stored->refreshToken, "secret-refresh-token");

    // A restart: the stored session is restored, the first request refreshes.
    provider->signOut();
    // The state still says synced from the first pass, so the status alone would end the wait at
    // once. Asking for at least two further publications, 8 when before is 6, and for no pass in
    // flight ties the wait to the restored session.
    const int before = publications;
    coordinator.restoreCloudSyncSessionIfNeeded();
    ASSERT_TRUE(waitUntil(
        [&] {
            return publications > before + 1 && state.cloudSyncStatus == CloudSyncStatus::synced()
                && !coordinator.isSyncInFlight();
        },
        10000));
    EXPECT_EQ(provider->currentUserID(), "firebase-user");
    const auto requests = server.http().requests();
    // Signing in uses another path, so a request to /v1/token shows that the refresh token was
    // exchanged.
    EXPECT_TRUE(
        std::any_of(requests.begin(), requests.end(), [](const HttpRequest &r) { return r.path == "/v1/token"; }));

    SystemLog::setWriter(previousWriter);
    // The lines cover both passes, the sign-in and the restore with its refresh.
    for (const QString &line : lines) {
        EXPECT_FALSE(line.contains("secret")) << line.toStdString();
    }
}
