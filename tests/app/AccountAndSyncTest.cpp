/*
 * These tests run an AppController on private stores and check what ends up in its state, in the
 * settings file and in the fakes around it. The first group asks which transport the environment
 * or the deployment file selects. The next follows a settings change into the sync queue, the
 * journal kept when the settings cannot be written, and pages pulled from an in-process Firestore.
 * The last covers the account session through restore, refresh, sign-in and sign-out. Much of this
 * work finishes on the event loop, so a test waits for a condition before it asserts and again
 * after each action it starts.
 */
#include "AppControllerHarness.h"

#include "core/sync/SyncArtifactDiffer.h"
#include "platform/foundation/DeploymentSettings.h"
#include "services/sync/CloudSyncCoordinator.h"
#include "services/sync/FirestoreSyncTransport.h"
#include "services/sync/LocalFileSyncTransport.h"
#include "services/sync/NoopSyncTransport.h"
#include "services/sync/OfflineSyncQueueService.h"
#include "support/FakeFirestore.h"
#include "support/FaultyDefaults.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QWindow>

#include <qcorotimer.h>

#include <algorithm>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

// --- Transport choice -------------------------------------------------------------

TEST(DefaultSyncServices, TheEnvironmentNamesTheTransport)
{
    // The table fixes how a name is read: case and surrounding blanks do not count, so "FireBase"
    // and " firebase " both give Firestore. A value of blanks alone acts like an unset variable
    // and also gives Firestore, while an unknown name falls to the local file transport.
    struct Case {
        std::optional<QByteArray> value;
        const char *expected;
    } cases[] = {
        {std::nullopt, "firestore"},
        {QByteArray("FireBase"), "firestore"},
        {QByteArray("firestore"), "firestore"},
        {QByteArray("NOOP"), "noop"},
        {QByteArray(" firebase "), "firestore"},
        {QByteArray("carrier-pigeon"), "file"},
        {QByteArray("  "), "firestore"},
    };
    auto network = std::make_shared<QNetworkAccessManager>();
    for (const Case &c : cases) {
        // Declared outside the branch so that the override lasts until the services have been
        // built. Inside the if it would end at the closing brace, before defaultSyncServices reads
        // the variable.
        std::optional<ScopedEnv> env;
        const QByteArray saved = qgetenv("QUILLANE_SYNC_TRANSPORT");
        if (c.value) {
            env.emplace("QUILLANE_SYNC_TRANSPORT", *c.value);
        } else {
            qunsetenv("QUILLANE_SYNC_TRANSPORT");
        }
        // Three blanks must count as no client identifier at all. That is why the Firestore cases
        // expect a token provider but no Google sign-in service.
        ScopedEnv blankClient("FIREBASE_GOOGLE_OAUTH_CLIENT_ID", "   ");
        const auto services = AppController::defaultSyncServices(network);
        const QString name = c.value ? QString::fromLatin1(*c.value) : QStringLiteral("(unset)");
        if (QByteArray(c.expected) == "firestore") {
            EXPECT_TRUE(dynamic_cast<FirestoreSyncTransport *>(services.transport.get())) << name.toStdString();
            EXPECT_TRUE(services.authTokenProvider) << name.toStdString();
            EXPECT_FALSE(services.googleSignInService) << "a blank client identifier gives no Google sign-in";
        } else {
            // The dynamic_cast looks at the concrete class behind the transport pointer, so a
            // wrong choice shows up even though the transports share one interface.
            EXPECT_TRUE(QByteArray(c.expected) == "noop"
                            ? dynamic_cast<NoopSyncTransport *>(services.transport.get()) != nullptr
                            : dynamic_cast<LocalFileSyncTransport *>(services.transport.get()) != nullptr)
                << name.toStdString();
            EXPECT_FALSE(services.authTokenProvider) << name.toStdString();
            EXPECT_FALSE(services.googleSignInService);
        }
        env.reset();
        if (!c.value) {
            qputenv("QUILLANE_SYNC_TRANSPORT", saved);
        }
    }
}

// Like every other deployment value, the transport may come from
// deployment.conf; the environment still wins.
TEST(DefaultSyncServices, TheDeploymentFileNamesTheTransportToo)
{
    ScopedXdgEnvironment xdg;
    // The share folder is set to the private root, so the deployment.conf written next is the one
    // that is found. It needs xdg.root() and therefore comes after xdg.
    ScopedEnv share("QUILLANE_SHARE_DIR", QFile::encodeName(xdg.root()));
    writeFile(xdg.root() + "/deployment.conf", "QUILLANE_SYNC_TRANSPORT = noop\n");
    // The reload has to follow the write, so that the settings are taken from the new file and not
    // from what was read earlier in the process.
    DeploymentSettings::reload();
    auto network = std::make_shared<QNetworkAccessManager>();
    {
        // With the variable removed, only the file's "noop" can decide. Without this, a variable
        // set on the computer running the tests would win and hide the file.
        ScopedEnv unset("QUILLANE_SYNC_TRANSPORT", std::nullopt);
        EXPECT_TRUE(dynamic_cast<NoopSyncTransport *>(AppController::defaultSyncServices(network).transport.get()));
    }
    {
        // The file still says noop here, so getting the file transport shows that the environment
        // was asked first.
        ScopedEnv local("QUILLANE_SYNC_TRANSPORT", "local");
        EXPECT_TRUE(
            dynamic_cast<LocalFileSyncTransport *>(AppController::defaultSyncServices(network).transport.get()));
    }
    DeploymentSettings::reload();
}

// --- Sync queueing on the settings path -------------------------------------------

// Cloud sync's Firebase session: the network service's stand-in.
class FakeTokenProvider final : public CloudSyncTokenProviding {
public:
    QCoro::Task<CloudSyncPersistedSession> signInWithCustomToken(QString customToken, QString fallbackEmail) override
    {
        // Counted before the session is returned, so a test can tell one cloud sign-in from two,
        // and can read which custom token arrived last.
        ++signIns;
        lastCustomToken = customToken;
        co_return CloudSyncPersistedSession{QStringLiteral("cloud-user"), fallbackEmail, QStringLiteral("refresh"),
                                            true, 0};
    }
    // The catch-up tests allow exactly this token for "cloud-user" on the fake Firestore. The
    // token, the user ID below and the allowToken calls have to change together, or the server
    // will not know the caller.
    QCoro::Task<QString> currentIDToken() override { co_return QStringLiteral("id-token"); }
    QString currentUserID() const override { return QStringLiteral("cloud-user"); }
    void restore(const CloudSyncPersistedSession &) override {}
    void signOut() override { ++signOuts; }

    int signIns = 0;
    int signOuts = 0;
    QString lastCustomToken;
};

// Being signed in is what makes changes queue, not the sync switch. The session comes from the
// store with syncEnabled false, and a change of theme must still add to the queue.
TEST(AppControllerSync, ChangesAreQueuedWhileSignedInEvenWithSyncSwitchedOff)
{
    ControllerHarness h;
    h.cloudSessions->stored = CloudSyncPersistedSession{QStringLiteral("cloud-user"), QStringLiteral("me@example.com"),
                                                        QStringLiteral("refresh"), /*syncEnabled*/ false, 0};
    AppController &controller = h.build(
        [](AppControllerServices &services) { services.authTokenProvider = std::make_shared<FakeTokenProvider>(); });
    // The stored session is restored asynchronously. A change made before this point would be made
    // signed out, and then nothing is queued, as the next test shows.
    ASSERT_TRUE(waitUntil([&] { return controller.appState().isCloudSyncSignedIn(); }));
    EXPECT_FALSE(controller.appState().cloudSyncEnabled());

    controller.updateSettings([](AppSettings &s) { s.theme = AppTheme::dark; });
    // At least one, because how many entries a single settings change makes is not the point here.
    // The next line is the strict one: the depth shown must equal the queue's own count.
    EXPECT_GE(controller.appState().syncQueueDepth(), 1);
    EXPECT_EQ(controller.appState().syncQueueDepth(), controller.syncQueue().count());
}

TEST(AppControllerSync, NothingIsQueuedWhenSignedOut)
{
    ControllerHarness h;
    AppController &controller = h.build();
    controller.updateSettings([](AppSettings &s) { s.theme = AppTheme::dark; });
    // The cloud session store is empty by default, so the controller stays signed out. Both the
    // queue and the depth shown for it have to stay at zero.
    EXPECT_EQ(controller.syncQueue().count(), 0);
    EXPECT_EQ(controller.appState().syncQueueDepth(), 0);
}

// Quillane quit while a change it had made could not be stored (the settings
// file read-only), and starts while it still cannot: the settings it works
// with, and the ones its services read, are those it had kept, not the older
// file's; the first change once the file can be written stores them too.
TEST(AppControllerSync, SettingsThatCouldNotBeStoredBeforeAQuitAreTheOnesItStartsFrom)
{
    // Three things are laid out before the controller is built: an older settings file, a journal
    // holding the newer settings, and a store that refuses to write the settings key. The
    // controller must then prefer the journal, and drop it only once the settings have reached the
    // file.
    ControllerHarness h;
    const QString settingsKey = QString::fromLatin1(SettingsStore::defaultKey);
    const QString journalKey = QStringLiteral("quillane.sync-queue.v1.journal");
    AppSettings stored = AppSettings::defaultValue();
    stored.deviceIdentifier = QStringLiteral("this-computer");
    SettingsStore(h.defaults).save(stored);
    AppSettings kept = stored;
    kept.theme = AppTheme::dark;
    PersonalDictionaryTerm added;
    added.spokenForm = QStringLiteral("quillane");
    added.writtenForm = QStringLiteral("Quillane");
    kept.personalDictionary.push_back(added);
    // The journal is one JSON object whose members are named after stored keys, and each value is
    // the text that key would hold. The kept settings are therefore JSON inside a JSON string,
    // next to the queue's own state.
    h.writeStored(journalKey,
                  json::compact(QJsonObject{
                      {settingsKey, QString::fromUtf8(json::compact(kept.toJson()))},
                      {QStringLiteral("quillane.sync-queue.v1.state"), R"({"stamp":1000,"restoreUploadPending":true})"},
                  }));
    // The wrapper passes through to h.defaults and refuses only the key named here. The test can
    // still read and write the real file by going to h.defaults directly.
    auto readOnly = std::make_shared<FaultyDefaults>(h.defaults);
    readOnly->readOnlyKey = settingsKey;
    AppController &controller = h.build([&](AppControllerServices &services) {
        // Both members need the same wrapper, because build() has already filled them with the
        // plain defaults. If only one were replaced, the settings could still be written through
        // the other.
        services.userDefaults = readOnly;
        services.settingsStore = std::make_unique<SettingsStore>(readOnly);
    });
    EXPECT_EQ(controller.appState().settings().theme, AppTheme::dark);
    EXPECT_EQ(controller.appState().settings().personalDictionary, kept.personalDictionary);
    // The application state and the settings store are separate readers. Checking both shows that
    // services loading from the store do not get the older file's dictionary.
    EXPECT_EQ(controller.settingsStore().load().personalDictionary, kept.personalDictionary);
    // This flag is set only in the journal's state entry, so it proves that the queue was restored
    // from there along with the settings.
    EXPECT_TRUE(controller.syncQueue().restoreUploadPending());
    // While the settings key still refuses writes, the journal is the only lasting copy of the
    // newer settings and must not be removed.
    EXPECT_TRUE(h.defaults->data(journalKey).has_value());

    readOnly->readOnlyKey.clear();
    controller.updateSettings([](AppSettings &s) { s.fillerRemovalAggressiveness = 0.3; });
    // Read with a fresh store straight from h.defaults, past the wrapper, so this is what was
    // really stored. The theme and the term come from the journal, the 0.3 from the change just
    // made.
    const AppSettings written = SettingsStore(h.defaults).load();
    EXPECT_EQ(written.theme, AppTheme::dark);
    EXPECT_EQ(written.personalDictionary, kept.personalDictionary);
    EXPECT_EQ(written.fillerRemovalAggressiveness, 0.3);
    // Once the settings file holds everything the journal has no further use. Left behind, it
    // could put old settings over newer ones at a later start.
    EXPECT_FALSE(h.defaults->data(journalKey).has_value());
}

// A computer with a large dictionary catches up with hundreds of terms another
// one added, pages after pages: the settings the application holds, those its
// windows are told of and the settings file end with all of them, and the
// file is written a few times, not once a page.
TEST(AppControllerSync, ALongCatchUpReachesTheWindowsAndTheSettingsFileWhole)
{
    constexpr int own = 200;
    constexpr int added = 300;
    FakeCloudServer server;
    FakeFirestore firestore(server);
    firestore.allowToken("id-token", "cloud-user");
    FirebaseRuntimeConfig config;
    config.projectID = QStringLiteral("quillane-test");
    // With 20 to a pull, the 300 added terms need at least 15 pages. This is what the limit on
    // file writes at the end is measured against.
    config.pullLimit = 20;
    auto tokens = std::make_shared<FakeTokenProvider>();
    const auto withTerms = [](AppSettings settings, const QString &prefix, int count) {
        for (int i = 0; i < count; ++i) {
            PersonalDictionaryTerm term;
            term.spokenForm = prefix + QString::number(i);
            term.writtenForm = term.spokenForm;
            settings.personalDictionary.push_back(term);
        }
        return settings;
    };
    {
        // The other computer's terms, sent as it sends them.
        auto queue = std::make_shared<OfflineSyncQueueService>(std::make_shared<InMemoryUserDefaults>());
        AppSettings before = AppSettings::defaultValue();
        before.deviceIdentifier = QStringLiteral("other-computer");
        // The difference between the settings without and with the terms is what gets queued, so
        // the server receives the envelopes the application itself makes and not ones written by
        // hand for the test.
        SyncArtifactDiffer(queue).enqueueArtifactsIfNeeded(before, withTerms(before, QStringLiteral("added "), added),
                                                           true, QStringLiteral("cloud-user"));
        FirestoreSyncTransport writer(config, tokens, firestore.inProcessNetwork(), server.url());
        const std::vector<SyncEnvelope> pending = queue->pending(queue->count());
        // Sends at most 50 envelopes at a time, and std::min keeps the last batch inside the
        // vector. With 120 pending, the ranges would be 0 to 50, 50 to 100 and 100 to 120.
        for (size_t start = 0; start < pending.size(); start += 50) {
            const auto end = pending.begin() + static_cast<std::ptrdiff_t>(std::min(pending.size(), start + 50));
            // runTask finishes each send before the next starts, so everything is on the server
            // before this computer's controller exists.
            runTask(writer.send({pending.begin() + static_cast<std::ptrdiff_t>(start), end}));
        }
    }

    ControllerHarness h;
    AppSettings mine = withTerms(AppSettings::defaultValue(), QStringLiteral("own "), own);
    mine.deviceIdentifier = QStringLiteral("this-computer");
    SettingsStore(h.defaults).save(mine);
    h.cloudSessions->stored = CloudSyncPersistedSession{QStringLiteral("cloud-user"), QStringLiteral("me@example.com"),
                                                        QStringLiteral("refresh"), true, 0};
    // No key is made read-only here. The wrapper serves only to count the writes of each key on
    // their way to the real file.
    auto counted = std::make_shared<FaultyDefaults>(h.defaults);
    AppController &controller = h.build([&](AppControllerServices &services) {
        services.userDefaults = counted;
        services.settingsStore = std::make_unique<SettingsStore>(counted);
        services.authTokenProvider = tokens;
        services.syncTransport =
            std::make_shared<FirestoreSyncTransport>(config, tokens, firestore.inProcessNetwork(), server.url());
    });
    // Holds the dictionary size as it was at the latest settingsChanged. If the final terms were
    // merged without a signal, this would stay below the size the state reports.
    qsizetype told = 0;
    QObject::connect(&controller.appState(), &AppState::settingsChanged,
                     [&] { told = controller.appState().settings().personalDictionary.size(); });
    // Both conditions are needed: the status must say synced and this computer's own queued
    // changes must be gone. Either one alone could hold while work is still left.
    ASSERT_TRUE(waitUntil(
        [&] {
            return controller.appState().cloudSyncStatus() == CloudSyncStatus::synced()
                && controller.syncQueue().count() == 0;
        },
        60000));
    const size_t all = own + added;
    EXPECT_EQ(controller.appState().settings().personalDictionary.size(), all);
    EXPECT_EQ(told, qsizetype(all)) << "the windows were not told of the last terms";
    EXPECT_EQ(SettingsStore(h.defaults).load().personalDictionary.size(), all);
    // The count is taken from the wrapper both stores were given, so a write of the settings by
    // either route is included.
    const int settingsWrites = counted->writesOf[QString::fromLatin1(SettingsStore::defaultKey)];
    // In whole numbers 300 / 20 / 2 is 7, so at most 6 writes are allowed. One write for each of
    // the 15 or more pages would go well past that.
    EXPECT_LT(settingsWrites, added / config.pullLimit / 2) << "the settings file was written once a page";
}

// The user changes the dictionary between two pages of a catch-up, here
// putting in place of the first term one a later page brings too (as a copy
// of another computer's dictionary might), through the application as every
// window changes the settings: the pages after it are merged into the
// settings as the user left them, and each term is there once at the end,
// in the application and in the settings file.
TEST(AppControllerSync, AChangeBetweenThePagesOfACatchUpIsMergedIntoAsItStands)
{
    // With 200 terms in pages of 20 there are at least ten pages, which leaves room to step in
    // after the first and still have some to come.
    constexpr int own = 20;
    constexpr int added = 200;
    FakeCloudServer server;
    FakeFirestore firestore(server);
    firestore.allowToken("id-token", "cloud-user");
    FirebaseRuntimeConfig config;
    config.projectID = QStringLiteral("quillane-test");
    config.pullLimit = 20;
    auto tokens = std::make_shared<FakeTokenProvider>();
    // Theirs changed after this computer's own: a page adds its terms
    // after the others, in order.
    const auto withTerms = [](AppSettings settings, const QString &prefix, int count, Date from) {
        for (int i = 0; i < count; ++i) {
            PersonalDictionaryTerm term;
            term.spokenForm = prefix + QString::number(i);
            term.writtenForm = term.spokenForm;
            // The dates follow the index: own terms run from 1700000000 to 1700000019 and the
            // others start at 1700001000. No two ranges meet, so the order in the dictionary is
            // predictable and front() is an own term.
            term.updatedAt = from + i;
            settings.personalDictionary.push_back(term);
        }
        return settings;
    };
    // Kept outside the sending block because the test later looks up, by ID, which of these very
    // terms has not arrived. Building the list a second time would give terms with other IDs.
    AppSettings theirs = AppSettings::defaultValue();
    theirs.deviceIdentifier = QStringLiteral("other-computer");
    theirs = withTerms(theirs, QStringLiteral("added "), added, 1700001000);
    {
        auto queue = std::make_shared<OfflineSyncQueueService>(std::make_shared<InMemoryUserDefaults>());
        AppSettings before = AppSettings::defaultValue();
        before.deviceIdentifier = theirs.deviceIdentifier;
        SyncArtifactDiffer(queue).enqueueArtifactsIfNeeded(before, theirs, true, QStringLiteral("cloud-user"));
        FirestoreSyncTransport writer(config, tokens, firestore.inProcessNetwork(), server.url());
        const std::vector<SyncEnvelope> pending = queue->pending(queue->count());
        for (size_t start = 0; start < pending.size(); start += 50) {
            const auto end = pending.begin() + static_cast<std::ptrdiff_t>(std::min(pending.size(), start + 50));
            runTask(writer.send({pending.begin() + static_cast<std::ptrdiff_t>(start), end}));
        }
    }

    ControllerHarness h;
    AppSettings mine = withTerms(AppSettings::defaultValue(), QStringLiteral("own "), own, 1700000000);
    mine.deviceIdentifier = QStringLiteral("this-computer");
    SettingsStore(h.defaults).save(mine);
    h.cloudSessions->stored = CloudSyncPersistedSession{QStringLiteral("cloud-user"), QStringLiteral("me@example.com"),
                                                        QStringLiteral("refresh"), true, 0};
    AppController &controller = h.build([&](AppControllerServices &services) {
        services.authTokenProvider = tokens;
        services.syncTransport =
            std::make_shared<FirestoreSyncTransport>(config, tokens, firestore.inProcessNetwork(), server.url());
    });
    // Returns a reference into the live state, so each call sees the pages merged so far. Whatever
    // has to outlast a change must be copied out first, as is done below for the term and the
    // replaced ID.
    const auto dictionary = [&]() -> const std::vector<PersonalDictionaryTerm> & {
        return controller.appState().settings().personalDictionary;
    };
    // Returns as soon as the first terms from the server are merged, when the size goes above 20.
    // The assertion after it makes sure that fewer than 220 are there, since otherwise no page
    // would be left to meet the change.
    ASSERT_TRUE(waitUntil([&] { return dictionary().size() > size_t(own); }, 60000));
    ASSERT_LT(dictionary().size(), size_t(own + added)) << "the catch-up ended before the user's change";
    // One of theirs still to come.
    const auto toCome = std::find_if(
        theirs.personalDictionary.begin(), theirs.personalDictionary.end(),
        [&](const PersonalDictionaryTerm &incoming) {
            return std::none_of(dictionary().begin(), dictionary().end(),
                                [&](const PersonalDictionaryTerm &term) { return term.id == incoming.id; });
        });
    // The iterator is dereferenced on the next line, which is only valid if a term was found.
    ASSERT_NE(toCome, theirs.personalDictionary.end());
    const PersonalDictionaryTerm later = *toCome;
    // Taken before the update, because afterwards the front entry is a different term and the old
    // ID could no longer be read from the dictionary.
    const QUuid replaced = dictionary().front().id;
    // Swaps one own term for one a later page will bring, so the size does not change now. When
    // that page comes, the term must be recognised as already present and not added again.
    controller.updateSettings([&](AppSettings &s) { s.personalDictionary.front() = later; });

    ASSERT_TRUE(waitUntil(
        [&] {
            return controller.appState().cloudSyncStatus() == CloudSyncStatus::synced()
                && controller.syncQueue().count() == 0;
        },
        60000));
    const auto eachOnce = [&](const std::vector<PersonalDictionaryTerm> &terms, const char *where) {
        SCOPED_TRACE(where);
        // A set drops repeated IDs while the vector keeps them. Equal sizes therefore mean that no
        // term is there twice.
        QSet<QUuid> ids;
        for (const PersonalDictionaryTerm &term : terms) {
            ids.insert(term.id);
        }
        // 20 own terms less the replaced one, plus 200 added, gives 219. A duplicate of the moved
        // term would make the vector 220 long with 219 distinct IDs, and merging into an outdated
        // copy could bring the replaced ID back.
        EXPECT_EQ(terms.size(), size_t(own - 1 + added));
        EXPECT_EQ(ids.size(), qsizetype(own - 1 + added));
        EXPECT_TRUE(ids.contains(later.id));
        EXPECT_FALSE(ids.contains(replaced));
    };
    eachOnce(dictionary(), "held");
    eachOnce(SettingsStore(h.defaults).load().personalDictionary, "stored");
}

// Signed out, with the settings file read-only: a term added queues nothing,
// is used at once, and is still there when Quillane starts again.
TEST(AppControllerSync, AChangeThatQueuesNothingOutlivesARestartWhenTheSettingsCannotBeWritten)
{
    // Follows one read-only settings file through two runs of the application: first with the
    // journal still writable, then with nothing writable, and last with both working again.
    ControllerHarness h;
    const QString settingsKey = QString::fromLatin1(SettingsStore::defaultKey);
    AppSettings stored = AppSettings::defaultValue();
    stored.deviceIdentifier = QStringLiteral("this-computer");
    SettingsStore(h.defaults).save(stored);
    auto readOnly = std::make_shared<FaultyDefaults>(h.defaults);
    readOnly->readOnlyKey = settingsKey;
    const auto start = [&]() -> AppController & {
        // The old controller goes before the new one is built, as in a real restart, so the two
        // never work on the same files together. References to the earlier controller are invalid
        // from here on.
        h.controller.reset();
        return h.build([&](AppControllerServices &services) {
            services.userDefaults = readOnly;
            services.settingsStore = std::make_unique<SettingsStore>(readOnly);
        });
    };
    PersonalDictionaryTerm added;
    added.spokenForm = QStringLiteral("quillane");
    added.writtenForm = QStringLiteral("Quillane");
    AppController &controller = start();
    controller.updateSettings([&](AppSettings &s) { s.personalDictionary.push_back(added); });
    EXPECT_EQ(controller.syncQueue().count(), 0);
    // The file refused the change, yet the store already returns it, so services that load their
    // settings anew use the term without waiting for a restart.
    EXPECT_EQ(controller.settingsStore().load().personalDictionary, std::vector{added});

    AppController &restarted = start();
    EXPECT_EQ(restarted.appState().settings().personalDictionary, std::vector{added});
    EXPECT_EQ(restarted.settingsStore().load().personalDictionary, std::vector{added});
    // Settings held in the journal are not lost, so there is nothing to report. The error is kept
    // for the case below, where the change cannot be put anywhere.
    EXPECT_EQ(restarted.appState().lastError(), std::nullopt);

    // Where not even the journal can be written (a full disk), the user is
    // told; the next change stored once there is room stores both.
    readOnly->full = true;
    restarted.updateSettings([](AppSettings &s) { s.theme = AppTheme::dark; });
    EXPECT_EQ(restarted.appState().lastError(), AppController::settingsNotStoredMessage());
    readOnly->full = false;
    // Both obstacles have to go. With only the disk freed, the settings key would still refuse the
    // write.
    readOnly->readOnlyKey.clear();
    restarted.updateSettings([](AppSettings &s) { s.fillerRemovalAggressiveness = 0.3; });
    EXPECT_EQ(restarted.appState().lastError(), std::nullopt);
    // The file must now hold changes from three moments: the term from the first run, the theme
    // refused while the disk was full, and the 0.3 just set.
    const AppSettings written = SettingsStore(h.defaults).load();
    EXPECT_EQ(written.personalDictionary, std::vector{added});
    EXPECT_EQ(written.theme, AppTheme::dark);
    EXPECT_EQ(written.fillerRemovalAggressiveness, 0.3);
}

// --- Account session ------------------------------------------------------------------

// The browser side of the sign-in: answers after a short while, like a user
// finishing in the browser.
class FakeBrowserAuth final : public DesktopBrowserAuthManaging {
public:
    QCoro::Task<DesktopAccountSession> signIn() override
    {
        // Counted before the pause, so a second call shows up at once even if it never gets to
        // finish.
        ++signIns;
        // The pause keeps the sign-in open long enough for a test to observe the signing-in state
        // and to click a second time.
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        if (failWith) {
            throw std::runtime_error(failWith->toStdString());
        }
        co_return session;
    }
    QCoro::Task<DesktopAccountSession> refresh(DesktopAccountSession old) override
    {
        ++refreshes;
        if (failWith) {
            throw std::runtime_error(failWith->toStdString());
        }
        // Keeps the user and the refresh token and replaces only the expiry and the access token.
        // The expiry follows the real clock, even where a test has given the controller a fixed
        // one.
        DesktopAccountSession renewed = old;
        renewed.expiresAt = currentDate() + 3600;
        renewed.accessToken = QStringLiteral("renewed");
        co_return renewed;
    }
    QCoro::Task<void> signOut(DesktopAccountSession) override
    {
        ++signOuts;
        co_return;
    }

    DesktopAccountSession session;
    // When set, both signIn and refresh throw with this text, and the tests expect the same text
    // in the account status.
    std::optional<QString> failWith;
    int signIns = 0;
    int refreshes = 0;
    int signOuts = 0;
};

// Makes a session that expires the given number of seconds from the real present. The display name
// is blank on purpose, so that a test can check it is shown as no name at all.
DesktopAccountSession accountSession(double secondsLeft, std::optional<QString> customToken = std::nullopt)
{
    DesktopAccountSession session;
    session.userID = QStringLiteral("user-1");
    session.email = QStringLiteral("me@example.com");
    session.displayName = QStringLiteral("   ");
    session.accessToken = QStringLiteral("access");
    session.refreshToken = QStringLiteral("refresh");
    session.expiresAt = currentDate() + secondsLeft;
    session.firebaseCustomToken = customToken;
    return session;
}

// The bytes as the account item holds them. Put there before the controller is built, they stand
// for a session left by an earlier run.
QByteArray stored(const DesktopAccountSession &session)
{
    return QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact);
}

class AccountSession : public ::testing::Test {
protected:
    AppController &build(bool withBrowserAuth)
    {
        return h.build([&](AppControllerServices &services) {
            services.authTokenProvider = tokens;
            if (withBrowserAuth) {
                auto service = std::make_unique<FakeBrowserAuth>();
                // The plain pointer is taken before ownership moves to the controller. It stays
                // usable only as long as that controller lives.
                browser = service.get();
                services.desktopBrowserAuthService = std::move(service);
            }
        });
    }
    void settle(AppController &controller)
    {
        // Used after build() too, because restoring the stored session is itself an account
        // operation and a sign-in started during it could be refused. A failed assertion here
        // leaves only this helper, and the test goes on.
        ASSERT_TRUE(waitUntil([&] { return !controller.isAccountOperationRunning(); }));
    }

    // A plain-http login address forms no browser sign-in configuration, so
    // without a service of its own a test has none.
    ScopedEnv noDeploymentSignIn{"QUILLANE_DESKTOP_AUTH_LOGIN_URL", "http://example.com/login"};
    // Declared after the login address override, so it is created later and destroyed earlier. A
    // controller therefore never sees the address without the override.
    ControllerHarness h;
    std::shared_ptr<FakeTokenProvider> tokens = std::make_shared<FakeTokenProvider>();
    FakeBrowserAuth *browser = nullptr;
};

TEST_F(AccountSession, WithoutBrowserSignInTheButtonSaysSo)
{
    // The fixture's login address is not an https one: no configuration forms.
    AppController &controller = h.build([](AppControllerServices &) {});
    ASSERT_EQ(controller.desktopBrowserAuthService(), nullptr);
    controller.signInToAccountViaBrowser();
    // Checked without waiting, as the refusal happens within the call itself. The user gets a
    // sentence, while the status carries a short code.
    EXPECT_EQ(controller.appState().lastAccountError(),
              QStringLiteral("Browser sign-in is not configured for this build."));
    EXPECT_EQ(controller.appState().accountStatus(),
              DesktopAccountStatus::error(QStringLiteral("account-sign-in-unavailable")));
}

// A second click while the browser is open leaves the first sign-in to finish.
TEST_F(AccountSession, ASecondSignInWhileOneRunsIsRefused)
{
    AppController &controller = build(true);
    settle(controller);
    browser->session = accountSession(3600, QStringLiteral("custom"));
    controller.signInToAccountViaBrowser();
    // The status changes before the call returns, not when the browser answers, so the button can
    // react at once.
    EXPECT_EQ(controller.appState().accountStatus(), DesktopAccountStatus::signingIn());
    controller.signInToAccountViaBrowser();
    settle(controller);
    EXPECT_EQ(browser->signIns, 1);
    EXPECT_EQ(controller.appState().accountStatus(), DesktopAccountStatus::signedIn());
    EXPECT_EQ(controller.appState().accountUserID(), QStringLiteral("user-1"));
    EXPECT_FALSE(controller.appState().accountDisplayName().has_value()) << "a blank name shows as none";
    ASSERT_TRUE(h.accountItem->data.has_value());
    // The custom token signs in to cloud sync too.
    ASSERT_TRUE(waitUntil([&] { return tokens->signIns == 1; }));
    EXPECT_EQ(tokens->lastCustomToken, QStringLiteral("custom"));

    // Signed in again later: cloud sync is already signed in, so it is left alone.
    ASSERT_TRUE(waitUntil([&] { return controller.appState().isCloudSyncSignedIn(); }));
    controller.signInToAccountViaBrowser();
    settle(controller);
    // That something does not happen cannot be waited for. These 50 ms give an unwanted second
    // cloud sign-in the time to show itself before the counts are compared.
    spin(50);
    EXPECT_EQ(browser->signIns, 2);
    EXPECT_EQ(tokens->signIns, 1);
}

TEST_F(AccountSession, AFailedSignInKeepsTheStoredSession)
{
    h.accountItem->data = stored(accountSession(3600));
    AppController &controller = build(true);
    settle(controller);
    browser->failWith = QStringLiteral("The browser sign-in was cancelled.");
    controller.signInToAccountViaBrowser();
    settle(controller);
    EXPECT_EQ(controller.appState().accountStatus(),
              DesktopAccountStatus::error(QStringLiteral("The browser sign-in was cancelled.")));
    EXPECT_EQ(controller.appState().lastAccountError(), QStringLiteral("The browser sign-in was cancelled."));
    EXPECT_TRUE(h.accountItem->data.has_value());
    // The status reports the error, but the user is still known: a new sign-in that fails takes
    // nothing away from the session restored at the start.
    EXPECT_EQ(controller.appState().accountUserID(), QStringLiteral("user-1"));
}

TEST_F(AccountSession, RestoreRefreshesOnlyWithinTheLastMinute)
{
    // A refresh is due with 60 seconds or less left, so 60.001 gives none while 60 and 59.999 give
    // one. Without a browser service nothing can be renewed: a session 10 seconds past its end is
    // forgotten, and one with an hour left is used as it is.
    struct Case {
        double secondsLeft;
        bool withBrowserAuth;
        int refreshes;
        DesktopAccountStatus status;
        bool kept;
    } cases[] = {
        {60.001, true, 0, DesktopAccountStatus::signedIn(), true},
        {60, true, 1, DesktopAccountStatus::signedIn(), true},
        {59.999, true, 1, DesktopAccountStatus::signedIn(), true},
        {-10, false, 0, DesktopAccountStatus::signedOut(), false},
        {3600, false, 0, DesktopAccountStatus::signedIn(), true},
    };
    // A fixed clock: the boundary case expires exactly 60 s from "now".
    const Date now = currentDate();
    for (const Case &c : cases) {
        ControllerHarness local;
        DesktopAccountSession session = accountSession(0);
        // Set from the same fixed "now" the controller is given. The expiry from accountSession(0)
        // follows the running clock and would shift the boundary by a few moments.
        session.expiresAt = now + c.secondsLeft;
        local.accountItem->data = stored(session);
        FakeBrowserAuth *service = nullptr;
        AppController &controller = local.build([&](AppControllerServices &services) {
            services.clock = [now] { return now; };
            if (c.withBrowserAuth) {
                auto fake = std::make_unique<FakeBrowserAuth>();
                service = fake.get();
                services.desktopBrowserAuthService = std::move(fake);
            }
        });
        // Makes sure that the cases meant to have no service really have none, which depends on
        // the fixture's login address.
        ASSERT_EQ(controller.desktopBrowserAuthService() != nullptr, c.withBrowserAuth);
        ASSERT_TRUE(waitUntil([&] { return !controller.isAccountOperationRunning(); }));
        SCOPED_TRACE(c.secondsLeft);
        EXPECT_EQ(controller.appState().accountStatus(), c.status);
        // Holds for the expired session as well: it ends as an ordinary sign-out, not as an error
        // shown to the user.
        EXPECT_FALSE(controller.appState().lastAccountError().has_value());
        EXPECT_EQ(local.accountItem->data.has_value(), c.kept);
        if (service) {
            EXPECT_EQ(service->refreshes, c.refreshes);
        }
    }
}

TEST_F(AccountSession, AFailedRefreshForgetsTheSession)
{
    // 30 seconds left is inside the last minute, so restoring has to refresh. Unlike a failed new
    // sign-in, a failed refresh also removes the stored session.
    h.accountItem->data = stored(accountSession(30));
    AppController &controller = h.build([&](AppControllerServices &services) {
        auto fake = std::make_unique<FakeBrowserAuth>();
        // Set before the controller takes the service, because the restore that follows building
        // it is what calls refresh.
        fake->failWith = QStringLiteral("The session has expired.");
        services.desktopBrowserAuthService = std::move(fake);
    });
    settle(controller);
    EXPECT_EQ(controller.appState().accountStatus(),
              DesktopAccountStatus::error(QStringLiteral("The session has expired.")));
    EXPECT_FALSE(h.accountItem->data.has_value());
}

TEST_F(AccountSession, SignOutClearsLocallyThenTellsTheBackend)
{
    h.accountItem->data = stored(accountSession(3600));
    AppController &controller = build(true);
    settle(controller);
    ASSERT_EQ(controller.appState().accountStatus(), DesktopAccountStatus::signedIn());

    controller.signOutOfAccount();
    settle(controller);
    // The backend is told on its own schedule, so the call is waited for and not assumed to be
    // over when the account operation is.
    ASSERT_TRUE(waitUntil([&] { return browser->signOuts == 1; }));
    EXPECT_FALSE(controller.appState().accountUserID().has_value());
    EXPECT_FALSE(controller.appState().isAccountSignedIn());
    EXPECT_EQ(controller.appState().accountStatus(), DesktopAccountStatus::signedOut());
    EXPECT_FALSE(h.accountItem->data.has_value());
    EXPECT_EQ(tokens->signOuts, 1);

    // Nothing stored: still a local sign-out, and no remote call.
    controller.signOutOfAccount();
    settle(controller);
    spin(50);
    // The session was cleared the first time, so there is none to hand to the backend and the
    // count stays at 1.
    EXPECT_EQ(browser->signOuts, 1);
}

TEST_F(AccountSession, CloudSyncFromTheAccountNeedsASession)
{
    AppController &controller = build(true);
    settle(controller);
    controller.enableCloudSyncFromSignedInAccount();
    settle(controller);
    EXPECT_EQ(controller.appState().lastSyncError(), QStringLiteral("Sign in to your Quillane account first."));
    EXPECT_EQ(controller.appState().cloudSyncStatus(),
              CloudSyncStatus::error(QStringLiteral("missing-account-session")));

    // A session without a custom token still asks the coordinator, which reports it.
    h.accountItem->data = stored(accountSession(3600));
    controller.enableCloudSyncFromSignedInAccount();
    settle(controller);
    // The status is already an error from the first attempt, so waiting for the kind alone would
    // succeed at once. The message has to differ from the earlier one too.
    ASSERT_TRUE(waitUntil([&] {
        return controller.appState().cloudSyncStatus().kind() == CloudSyncStatus::Kind::error
            && controller.appState().cloudSyncStatus().message() != QStringLiteral("missing-account-session");
    }));
}

// Back from the browser, the window that comes to the front is one that can
// take the focus, not the overlay shown before it (which refuses the focus).
TEST_F(AccountSession, ASignInBringsTheFirstWindowThatTakesTheFocusToTheFront)
{
    // Shown before the settings window, so simply taking the first window would choose the
    // overlay. The choice has to respect WindowDoesNotAcceptFocus.
    QWindow overlay;
    overlay.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    overlay.show();
    QWindow settingsWindow;
    settingsWindow.setTitle(QStringLiteral("Settings"));
    settingsWindow.show();
    {
        // The browser takes the focus, then leaves none to this process.
        QWindow browserWindow;
        browserWindow.show();
        browserWindow.requestActivate();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    // If the settings window already had the focus, the final check would pass without the
    // controller doing anything.
    ASSERT_NE(QGuiApplication::focusWindow(), &settingsWindow);

    AppController &controller = build(true);
    settle(controller);
    browser->session = accountSession(3600);
    controller.signInToAccountViaBrowser();
    settle(controller);
    ASSERT_EQ(controller.appState().accountStatus(), DesktopAccountStatus::signedIn());
    // The window system passes on a change of focus through events, so it is waited for and not
    // read right after the sign-in.
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == &settingsWindow; }));
}

} // namespace
