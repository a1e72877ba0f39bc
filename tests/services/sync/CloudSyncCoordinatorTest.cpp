/*
 * Runs a sync coordinator against a shared local file or a loopback Firestore and checks the
 * published state, outbox, stored session and remote cursor after each step. With the file, a test
 * plays a second computer by writing envelopes that the coordinator then pulls; with Firestore, a
 * pass is held open on a delayed answer so that a sign-out or sign-in can cut into it. The work is
 * asynchronous, so tests let it finish through runTask, settle, spin or waitUntil before they
 * check results. Sign-in or restore comes before the steps that need a session.
 */
#include "services/sync/FirestoreSyncTransport.h"
#include "services/sync/LocalFileSyncTransport.h"
#include "SyncComputer.h"
#include "support/FakeFirestore.h"

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

// The non-empty refresh token matters: the same session with an empty one restores to signed out.
// The trailing 7 is the remote clock that a restore loads into the cursor.
const CloudSyncPersistedSession kStored{"account-user", "me@example.com", "refresh", true, 7};

// Members are initialised in declaration order, and each needs the ones above it: the file path
// comes from the xdg root, and the computer takes both the file and the tokens. Destruction runs
// in reverse, so the computer goes before what it uses.
struct LocalFileComputer {
    ScopedXdgEnvironment xdg;
    std::shared_ptr<LocalFileSyncTransport> file =
        std::make_shared<LocalFileSyncTransport>(xdg.root() + "/sync-control-plane.json");
    std::shared_ptr<GivenTokenProvider> tokens = std::make_shared<GivenTokenProvider>("account-user", "token");
    SyncComputer computer{"this-computer", file, tokens};

    // An envelope another computer wrote into the shared file.
    SyncEnvelope remote(qint64 clock, const QString &device = "other-computer", const QString &user = "account-user",
                        AppTheme theme = AppTheme::dark, Date at = 5000)
    {
        AppSettings settings = AppSettings::defaultValue();
        settings.theme = theme;
        SyncEnvelope e;
        e.id = makeUuid();
        e.entityType = SyncEntityType::generalPreferences;
        e.entityID = "general-preferences";
        // Only the theme is given a change time, the same as the envelope's updatedAt, so the
        // theme is the one field here that claims to be newer.
        e.payloadJSON = settingsRecordPayload(SyncEntityType::generalPreferences, settings,
                                              SettingFieldTimes{{"generalPreferences.theme", at}});
        e.logicalClock = clock;
        e.userID = user;
        e.deviceID = device;
        // By default changed after everything this computer made (its clock
        // stands at 1000 and on).
        e.updatedAt = at;
        // The send is run to its end before returning, so the envelope is already in the file when
        // the caller starts a pass.
        runTask(file->send({e}));
        return e;
    }

    void queueLocalChange()
    {
        // Goes straight into the outbox and leaves the settings alone, so a test can watch the
        // queue count without a settings change getting in the way.
        computer.queue->enqueue(computer.queue->makeEnvelope(SyncEntityType::generalPreferences, "general-preferences",
                                                             SyncOperation::upsert, "{}",
                                                             QStringLiteral("account-user"), {}, "this-computer"));
    }
};

// A computer signed in on a loopback Firestore, with a pass already waiting
// for a Firestore answer that comes `delayMs` late; `finished` turns true
// when that pass ends.
struct FirestoreComputerMidPass {
    // Sign-in has to come before the delayed answer is armed, or one of its own requests could use
    // that answer up and the pass started below would not wait.
    explicit FirestoreComputerMidPass(int delayMs)
    {
        computer.signIn();
        // The late answer is an ordinary 200 with an empty list. Only its delay matters: it keeps
        // the pass suspended while the test acts.
        HttpResponse late = HttpResponse::json(200, "[]");
        late.delayMs = delayMs;
        server.failNext("/v1/projects/", late);
        // The pointers are passed as parameters because a coroutine copies its parameters into its
        // frame, while captures would live in this temporary lambda and be gone after the first
        // suspension. The task starts at once, so the pass is already under way when the
        // constructor returns.
        [](SyncComputer *c, bool *done) -> QCoro::Task<void> {
            co_await c->coordinator->flushSyncQueue(true);
            *done = true;
        }(&computer, &finished);
    }
    // The running pass holds pointers to this object's computer and flag, so a copy would have a
    // flag that no pass ever sets.
    FirestoreComputerMidPass(const FirestoreComputerMidPass &) = delete;
    FirestoreComputerMidPass &operator=(const FirestoreComputerMidPass &) = delete;

    // Called from the initialiser of the computer member, so it may use only members declared
    // above that one: server, firestore and tokens.
    std::shared_ptr<FirestoreSyncTransport> transport()
    {
        // The token and user must match what the token provider below hands out, since the fake
        // server ties the two together here.
        firestore.allowToken("token", "account-user");
        FirebaseRuntimeConfig config;
        config.projectID = "quillane-test";
        return std::make_shared<FirestoreSyncTransport>(config, tokens, nullptr, server.url());
    }

    FakeCloudServer server;
    FakeFirestore firestore{server};
    std::shared_ptr<GivenTokenProvider> tokens = std::make_shared<GivenTokenProvider>("account-user", "token");
    SyncComputer computer{"this-computer", transport(), tokens};
    // Initialised before the constructor body starts the pass, so a pass that ended early could
    // not have its result overwritten.
    bool finished = false;
};

} // namespace

TEST(CloudSyncCoordinator, SignInChecksAndFirstSyncOfAnEmptyAccount)
{
    LocalFileComputer f;
    SyncComputer &c = f.computer;
    DesktopAccountSession account;
    account.email = "me@example.com";
    // A token of nothing but white space counts as missing, so sign-in stops with the bootstrap
    // error.
    account.firebaseCustomToken = " \n";
    c.coordinator->signInToCloudSync(account);
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::error("missing-cloud-sync-bootstrap"));
    EXPECT_EQ(c.state().lastSyncError, QString("This account session did not include cloud sync bootstrap data."));

    // The first pass of an empty account queues everything and shows syncing;
    // the second sends it and the account is up to date.
    c.signIn();
    EXPECT_EQ(c.state().cloudSyncUserID, QString("account-user"));
    EXPECT_TRUE(c.state().hasCompletedInitialCloudRestore);
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::synced());
    EXPECT_EQ(c.state().syncQueueDepth, 0);
    // The two envelopes in the file are the two that the bootstrap pass queued, which is the depth
    // looked for below.
    EXPECT_EQ(runTask(f.file->fetchRemoteEnvelopes(0, std::nullopt)).size(), 2u);
    bool sawBootstrap = false;
    // The final state already shows an empty queue, so the moment in between can be found only in
    // the list of published states.
    for (const auto &state : c.published) {
        sawBootstrap =
            sawBootstrap || (state.cloudSyncStatus == CloudSyncStatus::syncing() && state.syncQueueDepth == 2);
    }
    EXPECT_TRUE(sawBootstrap);
    ASSERT_TRUE(c.store->stored.has_value());
    EXPECT_EQ(c.store->stored->refreshToken, "refresh-account-user");

    // A failing Firebase sign-in shows its own sentence.
    c.tokens->signInFailure = QStringLiteral("Firebase auth response was invalid: Missing refresh token.");
    c.signIn();
    EXPECT_EQ(c.state().cloudSyncStatus,
              CloudSyncStatus::error("Firebase auth response was invalid: Missing refresh token."));
}

TEST(CloudSyncCoordinator, NoTokenProviderMeansNoCloudSync)
{
    ScopedXdgEnvironment xdg;
    SyncComputer c("this-computer", std::make_shared<LocalFileSyncTransport>(xdg.root() + "/f.json"), nullptr);
    // The stored session would be good enough to restore, but without a token provider restoring
    // ends quietly signed out. Only an explicit sign-in reports an error.
    c.store->stored = kStored;
    c.coordinator->restoreCloudSyncSessionIfNeeded();
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::signedOut());
    c.signIn();
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::error("cloud-sync-unavailable"));
    EXPECT_EQ(c.state().lastSyncError, QString("Cloud sync is not available in this build."));
}

TEST(CloudSyncCoordinator, RestoreKeepsTheSameAccountsQueuedChanges)
{
    LocalFileComputer f;
    SyncComputer &c = f.computer;
    // An empty refresh token cannot renew the session, so the restore ends signed out even though
    // the user and email are present.
    c.store->stored = CloudSyncPersistedSession{"account-user", "me@example.com", "", true, 0};
    c.coordinator->restoreCloudSyncSessionIfNeeded();
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::signedOut());

    // Changes queued in the last run, plus one of another account.
    f.queueLocalChange();
    c.queue->enqueue(c.queue->makeEnvelope(SyncEntityType::dictionaryTerm, "x", SyncOperation::remove, {},
                                           QStringLiteral("someone-else"), {}, "this-computer"));
    c.store->stored = kStored;
    c.build();
    c.coordinator->restoreCloudSyncSessionIfNeeded();
    // Read before settle, because the cursor must already be in place when the restore returns; a
    // pass starting from 0 would read the whole history again.
    EXPECT_EQ(c.coordinator->remoteLogicalClockCursor(), 7);
    c.settle();
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::synced());
    EXPECT_EQ(c.state().syncQueueDepth, 0);
    const auto sent = runTask(f.file->fetchRemoteEnvelopes(0, std::nullopt));
    // One envelope arrives although two were queued. Together with the queue depth of 0 this shows
    // that the other account's change was dropped, neither sent under this user nor left behind.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].userID, QString("account-user"));
}

TEST(CloudSyncCoordinator, PassGuardsAndTheSyncSwitch)
{
    LocalFileComputer f;
    SyncComputer &c = f.computer;
    // Without a session the switch does nothing at all: the flag stays false and no state is
    // published.
    c.coordinator->setCloudSyncEnabled(true);
    EXPECT_FALSE(c.state().cloudSyncEnabled);
    EXPECT_TRUE(c.published.empty());

    c.signIn();
    c.coordinator->setCloudSyncEnabled(false);
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::paused());
    EXPECT_FALSE(c.store->stored->syncEnabled);
    // Pausing also removes the heartbeat timer, so there is nothing left to wake a pass on
    // schedule.
    EXPECT_EQ(c.coordinator->syncHeartbeatTimer(), nullptr);

    // Unforced passes wait while paused; a forced pass runs and ends paused.
    f.queueLocalChange();
    runTask(c.coordinator->flushSyncQueue(false));
    EXPECT_EQ(c.queue->count(), 1);
    c.sync();
    EXPECT_EQ(c.queue->count(), 0);
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::paused());

    c.coordinator->setCloudSyncEnabled(true);
    ASSERT_NE(c.coordinator->syncHeartbeatTimer(), nullptr);
    // The interval is in milliseconds: 86400 * 1000 is one day.
    EXPECT_EQ(c.coordinator->syncHeartbeatTimer()->interval(), 86400 * 1000);
    // No pass is asked for here; turning the switch back on is enough to bring the status from
    // paused to synced.
    c.settle();
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::synced());
}

// On a full disk a merge is neither stored nor journaled, so the cursor
// stays where it was stored; the user's pause is stored all the same (the
// session lives in the keyring), and a restart starts paused and reads again.
TEST(CloudSyncCoordinator, APauseOnAFullDiskIsRememberedWithTheStoredCursor)
{
    LocalFileComputer f;
    SyncComputer &c = f.computer;
    c.signIn();
    // Taken while the disk still has room, so it is the last cursor whose merged data was really
    // stored.
    const qint64 storedCursor = c.store->stored->lastRemoteClock;
    // Must be set before the pass, so that the merge it makes cannot be written.
    c.defaults->full = true;
    f.remote(storedCursor + 40);
    c.sync();
    // These two checks make sure the test is in the case it means to cover: the merge is held in
    // memory only and would be lost in a restart.
    ASSERT_TRUE(c.queue->holdsUnwritten());
    ASSERT_FALSE(c.queue->unwrittenSurvivesRestart());

    c.coordinator->setCloudSyncEnabled(false);
    ASSERT_TRUE(c.store->stored);
    EXPECT_FALSE(c.store->stored->syncEnabled);
    // Storing storedCursor + 40 here would make the next run start after the other computer's
    // envelope and never see the dark theme.
    EXPECT_EQ(c.store->stored->lastRemoteClock, storedCursor);

    c.defaults->full = false;
    c.restart();
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::paused());
    c.coordinator->setCloudSyncEnabled(true);
    c.settle();
    EXPECT_EQ(c.settings.theme, AppTheme::dark);
    EXPECT_EQ(c.coordinator->remoteLogicalClockCursor(), storedCursor + 40);
}

TEST(CloudSyncCoordinator, PullsMergeOthersChangesAndCountNothingThatChangesNothing)
{
    LocalFileComputer f;
    SyncComputer &c = f.computer;
    c.signIn();
    // Kept to show further down that 40 lies above the clocks of the sign-in's own envelopes;
    // otherwise a cursor of 40 would prove little.
    const qint64 ownClock = runTask(f.file->fetchRemoteEnvelopes(0, std::nullopt)).back().logicalClock;

    // Only this computer's own change, which it holds already: cursor and
    // clock rise, nothing changes and nothing is counted.
    f.remote(40, "this-computer", "account-user", c.settings.theme, 1000);
    c.sync();
    EXPECT_EQ(c.coordinator->remoteLogicalClockCursor(), 40);
    EXPECT_EQ(c.state().lastSyncPulledCount, 0);
    EXPECT_EQ(c.remoteApplied, 0);
    // The new envelope is made only to read the clock and is not queued. Having seen 40, the local
    // clock hands out 41, so later local changes sort after what was pulled.
    EXPECT_EQ(c.queue->makeEnvelope(SyncEntityType::auditEvent, "", SyncOperation::remove, {}, {}, {}, "").logicalClock,
              41);
    EXPECT_GT(40, ownClock);

    // The defaults apply: another device, the dark theme and a change time of 5000, so this one
    // does change the settings and is counted once.
    f.remote(50);
    c.sync();
    EXPECT_EQ(c.settings.theme, AppTheme::dark);
    EXPECT_EQ(c.state().lastSyncPulledCount, 1);
    EXPECT_EQ(c.remoteApplied, 1);
    EXPECT_EQ(c.audits, std::vector<QString>{"RemoteSync/settings/1"});
    EXPECT_EQ(c.store->stored->lastRemoteClock, 50);
}

TEST(CloudSyncCoordinator, SignOutClearsSessionOutboxAndCursorButNotTheLastAttempt)
{
    LocalFileComputer f;
    SyncComputer &c = f.computer;
    c.signIn();
    f.remote(30);
    c.sync();
    const auto attempt = c.state().lastSyncAttemptAt;
    ASSERT_TRUE(attempt.has_value());
    // Leaves something in the outbox, so that the count of 0 after signing out comes from clearing
    // it.
    f.queueLocalChange();
    c.coordinator->signOutOfCloudSync();
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::signedOut());
    EXPECT_FALSE(c.store->stored.has_value());
    EXPECT_EQ(c.queue->count(), 0);
    // Back to 0 so that the next sign-in, perhaps with another account, reads from the start.
    EXPECT_EQ(c.coordinator->remoteLogicalClockCursor(), 0);
    EXPECT_EQ(c.state().lastSyncAttemptAt, attempt);
    EXPECT_FALSE(c.state().lastSuccessfulCloudSyncAt.has_value());
    EXPECT_FALSE(c.tokens->signedIn);
}

TEST(CloudSyncCoordinator, ASessionThatCannotBeSavedIsShown)
{
    LocalFileComputer f;
    // Sign-in and the first pass still succeed when the session cannot be saved; the failure shows
    // up as a warning beside the synced status.
    f.computer.store->failSaves = true;
    f.computer.signIn();
    EXPECT_TRUE(f.computer.state().sessionStorageWarning.has_value());
    EXPECT_EQ(f.computer.state().cloudSyncStatus, CloudSyncStatus::synced());
}

TEST(CloudSyncCoordinator, ALateAnswerNeverOutlivesASignOut)
{
    // A sign-in still waiting for Firebase when the user signs out.
    LocalFileComputer f;
    SyncComputer &c = f.computer;
    c.tokens->signInDelay = std::chrono::milliseconds(300);
    DesktopAccountSession account;
    account.email = "me@example.com";
    account.firebaseCustomToken = "custom-token";
    c.coordinator->signInToCloudSync(account);
    // The times must nest: 50 ms gets the sign-in waiting, the sign-out comes well within its 300
    // ms delay, and the 600 ms after that outlast it, so the late answer has arrived before the
    // checks.
    spin(50);
    c.coordinator->signOutOfCloudSync();
    spin(600);
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::signedOut());
    EXPECT_FALSE(c.store->stored.has_value());

    // A pass waiting for a slow Firestore answer when the user signs out: its
    // results are dropped, and a trigger meanwhile changes nothing.
    FirestoreComputerMidPass pass(400);
    SyncComputer &slow = pass.computer;
    ASSERT_TRUE(slow.coordinator->isSyncInFlight());
    const size_t publishedBefore = slow.published.size();
    // A pass is already in flight, so even a forced one returns without publishing, and the count
    // of published states stays the same.
    runTask(slow.coordinator->flushSyncQueue(true));
    EXPECT_EQ(slow.published.size(), publishedBefore);
    slow.coordinator->signOutOfCloudSync();
    // The checks below mean something only once the late answer has been handled, so the test
    // waits for the pass itself to end, not just for the sign-out.
    ASSERT_TRUE(waitUntil([&] { return pass.finished; }, 5000));
    EXPECT_EQ(slow.state().cloudSyncStatus, CloudSyncStatus::signedOut());
    EXPECT_FALSE(slow.state().lastSuccessfulCloudSyncAt.has_value());
    EXPECT_FALSE(slow.store->stored.has_value());
}

TEST(CloudSyncCoordinator, TermsAddedWhileSignedOutGoOutAfterSignIn)
{
    LocalFileComputer f;
    SyncComputer &c = f.computer;
    PersonalDictionaryTerm theirs;
    theirs.spokenForm = "theirs";
    theirs.updatedAt = 10;
    SyncEnvelope remote;
    remote.id = makeUuid();
    remote.entityType = SyncEntityType::dictionaryTerm;
    remote.entityID = uuidText(theirs.id);
    remote.payloadJSON = QString::fromUtf8(json::compact(theirs.toJson()));
    remote.logicalClock = 12;
    remote.userID = "account-user";
    remote.deviceID = "other-computer";
    remote.updatedAt = 10;
    runTask(f.file->send({remote}));

    PersonalDictionaryTerm mine;
    mine.spokenForm = "mine";
    mine.updatedAt = 20;
    // Put directly into the settings with no session, so nothing has queued this term; the sign-in
    // has to find it and send it.
    c.settings.personalDictionary = {mine};
    c.signIn();

    EXPECT_EQ(c.settings.personalDictionary.size(), 2u);
    EXPECT_EQ(c.settings.theme, AppSettings::defaultValue().theme);
    // Fetching after clock 12 leaves out the other computer's envelope, which sits at exactly 12,
    // so only what this computer sent remains.
    const auto stored = runTask(f.file->fetchRemoteEnvelopes(12, std::nullopt));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].entityID, uuidText(mine.id));
    EXPECT_EQ(stored[0].deviceID, "this-computer");
    // The pull raised the local clock past 12 before the term was stamped, so other computers that
    // have read up to 12 will still receive it.
    EXPECT_GT(stored[0].logicalClock, 12);
}

TEST(CloudSyncCoordinator, AFailedSignInDuringAPassLeavesLaterPassesRunning)
{
    FirestoreComputerMidPass pass(300);
    SyncComputer &c = pass.computer;
    // Makes the second sign-in fail while the first session's pass is still waiting for its
    // answer.
    c.tokens->signInFailure = QStringLiteral("Firebase auth response was invalid: HTTP 400: ");
    DesktopAccountSession account;
    account.email = "me@example.com";
    account.firebaseCustomToken = "custom-token";
    c.coordinator->signInToCloudSync(account);
    ASSERT_TRUE(waitUntil([&] { return pass.finished; }, 5000));
    c.settle();
    EXPECT_FALSE(c.coordinator->isSyncInFlight());

    // Still signed in with the earlier session: a later pass runs and completes.
    const auto queries = pass.firestore.queryCount();
    c.sync();
    EXPECT_GT(pass.firestore.queryCount(), queries);
    EXPECT_EQ(c.state().cloudSyncStatus, CloudSyncStatus::synced());
}
