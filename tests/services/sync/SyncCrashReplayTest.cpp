// Quillane stopping at every point where a change or a merge is being
// stored: after it starts again and the computers sync, they hold the same
// settings and nothing is left queued. So too in a catch-up whose pages wait
// to be stored with a later one. And a sign-in whose restore is cut
// short by a restart still sends what was added while signed out.

#include "services/sync/FirestoreSyncTransport.h"
#include "SyncComputer.h"
#include "support/FakeFirestore.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillane;
using namespace quillane::test;

namespace {

bool hasTerm(const AppSettings &settings, const QString &spoken)
{
    return std::any_of(settings.personalDictionary.begin(), settings.personalDictionary.end(),
                       [&](const PersonalDictionaryTerm &t) { return t.spokenForm == spoken; });
}

struct TwoComputers {
    explicit TwoComputers(int pullLimit = FirebaseRuntimeConfig().pullLimit)
    {
        firestore.allowToken("token", "account-user");
        config.projectID = "quillane-test";
        config.pullLimit = pullLimit;
        for (auto *computer : {&a, &b}) {
            auto tokens = std::make_shared<GivenTokenProvider>("account-user", "token");
            auto transport =
                std::make_shared<FirestoreSyncTransport>(config, tokens, firestore.inProcessNetwork(), server.url());
            *computer = std::make_unique<SyncComputer>(computer == &a ? "computer-a" : "computer-b", transport, tokens);
            (*computer)->quickSettle = true;
            SyncComputer *c = computer->get();
            c->store->frozen = [c] { return c->defaults->crashed(); };
            c->network->dead = [c] { return c->defaults->crashed(); };
            c->signIn();
        }
        a->sync();
    }
    void rounds()
    {
        for (SyncComputer *computer : {a.get(), b.get(), a.get(), b.get()}) {
            computer->sync();
        }
    }
    FakeCloudServer server;
    FakeFirestore firestore{server};
    FirebaseRuntimeConfig config;
    std::unique_ptr<SyncComputer> a;
    std::unique_ptr<SyncComputer> b;
};

void expectEqual(SyncComputer &a, SyncComputer &b, int crashAt)
{
    SCOPED_TRACE(crashAt);
    EXPECT_EQ(a.queue->count(), 0);
    EXPECT_EQ(b.queue->count(), 0);
    EXPECT_EQ(a.settings.cloudSettingsSnapshot(), b.settings.cloudSettingsSnapshot());
    EXPECT_EQ(a.settings.fillerRemovalAggressiveness, b.settings.fillerRemovalAggressiveness);
    EXPECT_EQ(a.settings.personalDictionary, b.settings.personalDictionary);
    EXPECT_EQ(a.state().cloudSyncStatus, CloudSyncStatus::synced());
    EXPECT_EQ(b.state().cloudSyncStatus, CloudSyncStatus::synced());
}

} // namespace

TEST(SyncCrashReplay, EveryCrashPointOfAChangeEndsWithTheComputersEqual)
{
    for (int crashAt = 0;; ++crashAt) {
        TwoComputers t;
        t.a->defaults->writes = 0;
        t.a->defaults->crashAfterWrites = crashAt;
        // A changes two fields and adds a term, and its pass sends them.
        t.a->edit([&](AppSettings &s) {
            s.theme = AppTheme::dark;
            s.fillerRemovalAggressiveness = 0.3;
            s.personalDictionary.push_back(term("kept", t.a->clock));
        });
        const bool completed = !t.a->defaults->crashed();
        t.a->defaults->crashAfterWrites = -1;
        t.a->restart();
        // B changes the theme afterwards: its change is the later one.
        t.b->clock = t.a->clock + 1000;
        t.b->edit([](AppSettings &s) { s.theme = AppTheme::system; });
        t.rounds();
        expectEqual(*t.a, *t.b, crashAt);
        EXPECT_EQ(t.b->settings.theme, AppTheme::system) << crashAt;
        if (completed) {
            EXPECT_TRUE(hasTerm(t.b->settings, "kept"));
            EXPECT_EQ(t.b->settings.fillerRemovalAggressiveness, 0.3);
            break;
        }
        ASSERT_LT(crashAt, 200);
    }
}

TEST(SyncCrashReplay, EveryCrashPointOfAMergeEndsWithTheComputersEqual)
{
    for (int crashAt = 0;; ++crashAt) {
        TwoComputers t;
        t.b->edit([&](AppSettings &s) {
            s.theme = AppTheme::dark;
            s.fillerRemovalAggressiveness = 0.3;
            s.personalDictionary.push_back(term("from-b", t.b->clock));
        });
        // A, offline, changes the filler strength later than B did.
        t.a->network->online = false;
        t.a->clock += 100;
        t.a->edit([](AppSettings &s) { s.fillerRemovalAggressiveness = 0.9; });
        t.a->network->online = true;
        t.a->defaults->writes = 0;
        t.a->defaults->crashAfterWrites = crashAt;
        t.a->sync();
        const bool completed = !t.a->defaults->crashed();
        t.a->defaults->crashAfterWrites = -1;
        t.a->restart();
        t.rounds();
        expectEqual(*t.a, *t.b, crashAt);
        EXPECT_EQ(t.a->settings.theme, AppTheme::dark) << crashAt;
        EXPECT_EQ(t.a->settings.fillerRemovalAggressiveness, 0.9) << crashAt;
        EXPECT_TRUE(hasTerm(t.a->settings, "from-b")) << crashAt;
        if (completed) {
            break;
        }
        ASSERT_LT(crashAt, 200);
    }
}

// A large dictionary and a catch-up of several pages over several passes:
// the settings are stored with a later page, not with each, and wherever
// Quillane stops, nothing the other computer sent is lost. So too where
// storing a merged page is refused once (a settings file read-only for a
// moment) before a later page is kept, so that the next pass writes the
// refused one again; and where sync is paused while a catch-up by clock (of
// an earlier version's records) keeps pages, and Quillane quits then.
TEST(SyncCrashReplay, EveryCrashPointOfALongCatchUpEndsWithTheComputersEqual)
{
    enum class Then { nothingElse, aWriteIsRefused, syncIsPaused };
    struct Case {
        const char *what;
        Then then;
    };
    constexpr int pageSize = 5;
    constexpr int held = 100;
    constexpr int sent = 30;
    const auto byId = [](AppSettings &settings) {
        std::sort(settings.personalDictionary.begin(), settings.personalDictionary.end(),
                  [](const PersonalDictionaryTerm &x, const PersonalDictionaryTerm &y) { return x.id < y.id; });
    };
    for (const Case &row : {Case{"reading on", Then::nothingElse}, Case{"a write refused once", Then::aWriteIsRefused},
                            Case{"sync paused, then a quit", Then::syncIsPaused}}) {
        SCOPED_TRACE(row.what);
        for (int crashAt = 0;; ++crashAt) {
            TwoComputers t(pageSize);
            t.b->edit([&](AppSettings &s) {
                for (int i = 0; i < held; ++i) {
                    s.personalDictionary.push_back(term(QStringLiteral("held-%1").arg(i), t.b->clock));
                }
            });
            t.a->sync();
            ASSERT_EQ(t.a->settings.personalDictionary.size(), size_t(held));
            // Two pages a pass.
            t.a->pullPagesPerPass = 2;
            t.a->restart();
            if (row.then == Then::syncIsPaused) {
                // As an earlier version writes them: no commit time, clocks
                // above both cursors. Counted and never met by commit time,
                // they are read by clock.
                const qint64 above = std::max(t.a->queue->logicalClockFloor(), t.b->queue->logicalClockFloor()) + 1;
                for (int i = 0; i < sent; ++i) {
                    const PersonalDictionaryTerm added = term(QStringLiteral("sent-%1").arg(i), t.b->clock);
                    SyncEnvelope e;
                    e.id = makeUuid();
                    e.entityType = SyncEntityType::dictionaryTerm;
                    e.entityID = uuidText(added.id);
                    e.payloadJSON = QString::fromUtf8(json::compact(added.toJson()));
                    e.logicalClock = above + i;
                    e.userID = "account-user";
                    e.deviceID = "computer-of-an-earlier-version";
                    e.updatedAt = added.updatedAt;
                    QJsonObject fields;
                    const FirestoreFields typed = FirestoreSyncCodec::fields(e);
                    for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
                        fields.insert(it.key(), it->toJson());
                    }
                    t.firestore.putRawDocument(t.config.collectionID, "account-user", uuidText(e.id), fields);
                }
            } else {
                t.b->edit([&](AppSettings &s) {
                    for (int i = 0; i < sent; ++i) {
                        s.personalDictionary.push_back(term(QStringLiteral("sent-%1").arg(i), t.b->clock));
                    }
                });
            }
            t.a->defaults->writes = 0;
            t.a->defaults->writesOf.clear();
            t.a->defaults->crashAfterWrites = crashAt;
            if (row.then == Then::aWriteIsRefused) {
                t.a->defaults->readOnlyKey = t.a->settingsStore->key();
                t.a->defaults->readOnlyRefusals = 1;
            }
            bool keptWhenPaused = false;
            size_t heldWhenPaused = 0;
            if (row.then == Then::syncIsPaused) {
                for (int pass = 0; pass < 20 && !t.a->queue->holdsKept(); ++pass) {
                    t.a->clock += 1;
                    runTask(t.a->coordinator->flushSyncQueue(true));
                }
                keptWhenPaused = t.a->queue->holdsKept();
                heldWhenPaused = t.a->settings.personalDictionary.size();
                t.a->coordinator->setCloudSyncEnabled(false);
            } else {
                t.a->sync();
            }
            const bool completed = !t.a->defaults->crashed();
            const int settingsStored = t.a->defaults->writesOf[t.a->settingsStore->key()];
            t.a->defaults->crashAfterWrites = -1;
            t.a->defaults->readOnlyKey.clear();
            t.a->restart();
            if (row.then == Then::syncIsPaused) {
                if (completed) {
                    EXPECT_EQ(t.a->state().cloudSyncStatus.kind(), CloudSyncStatus::Kind::paused);
                    // Stored with the pause: no pass reads them again while paused.
                    EXPECT_EQ(t.a->settings.personalDictionary.size(), heldWhenPaused) << crashAt;
                }
                t.a->coordinator->setCloudSyncEnabled(true);
                t.a->settle();
            }
            // Before B reads (and sends again) what an earlier version wrote:
            // "Up to Date" on A means A holds all of it.
            t.a->sync();
            EXPECT_EQ(t.a->state().cloudSyncStatus, CloudSyncStatus::synced()) << crashAt;
            EXPECT_EQ(t.a->settings.personalDictionary.size(), size_t(held + sent)) << crashAt;
            t.rounds();
            // The order of a list is each computer's own: the items must be the same.
            byId(t.a->settings);
            byId(t.b->settings);
            expectEqual(*t.a, *t.b, crashAt);
            EXPECT_EQ(t.a->settings.personalDictionary.size(), size_t(held + sent)) << crashAt;
            if (completed) {
                if (row.then == Then::nothingElse) {
                    EXPECT_LT(settingsStored, sent / pageSize) << "the settings were stored with every page";
                }
                if (row.then == Then::syncIsPaused) {
                    EXPECT_TRUE(keptWhenPaused) << "no page was kept when sync was paused";
                }
                break;
            }
            ASSERT_LT(crashAt, 300);
        }
    }
}

// Sync paused while a pass of a long catch-up reads: the pass ends with a
// page kept for the next one, which does not run while paused. What it
// merged is stored as it ends, so a restart while paused shows it too.
// Where the last documents read were committed longer than the margin of
// reading by commit time before the pass (a slow machine), the pass first
// reads that margin again, which merges nothing: the user pauses once a page
// has changed the settings, however many reads came before it.
TEST(SyncCrashReplay, APauseDuringAPassOfALongCatchUpStoresWhatItMerged)
{
    constexpr int held = 100;
    constexpr int sent = 30;
    for (const qint64 storeTimeMoved : {qint64(0), qint64(1000 * CloudSyncCoordinator::commitTimeMargin) + 1000}) {
        SCOPED_TRACE(storeTimeMoved);
        TwoComputers t(5);
        t.b->edit([&](AppSettings &s) {
            for (int i = 0; i < held; ++i) {
                s.personalDictionary.push_back(term(QStringLiteral("held-%1").arg(i), t.b->clock));
            }
        });
        t.a->sync();
        t.a->pullPagesPerPass = 2;
        t.a->restart();
        t.b->edit([&](AppSettings &s) {
            for (int i = 0; i < sent; ++i) {
                s.personalDictionary.push_back(term(QStringLiteral("sent-%1").arg(i), t.b->clock));
            }
        });
        t.firestore.advanceClock(storeTimeMoved);
        SyncComputer *a = t.a.get();
        // The user pauses while the pass waits for its next read after a
        // page that changed the settings.
        const int appliedBefore = a->remoteApplied;
        a->network->dead = [a, appliedBefore] {
            if (a->remoteApplied > appliedBefore && a->state().cloudSyncEnabled) {
                a->coordinator->setCloudSyncEnabled(false);
            }
            return false;
        };
        a->clock += 1;
        runTask(a->coordinator->flushSyncQueue(false));
        a->settle();
        a->network->dead = {};
        ASSERT_FALSE(a->state().cloudSyncEnabled);
        const size_t merged = a->settings.personalDictionary.size();
        ASSERT_GT(merged, size_t(held));
        ASSERT_LT(merged, size_t(held + sent));
        EXPECT_FALSE(a->queue->holdsKept());

        a->restart();
        EXPECT_EQ(a->state().cloudSyncStatus.kind(), CloudSyncStatus::Kind::paused);
        EXPECT_EQ(a->settings.personalDictionary.size(), merged);
        a->coordinator->setCloudSyncEnabled(true);
        a->settle();
        a->sync();
        EXPECT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::synced());
        EXPECT_EQ(a->settings.personalDictionary.size(), size_t(held + sent));
    }
}

// A merge whose write is refused (the settings file read-only, kept in the
// journal; or a full disk, kept nowhere), then a pause, which stores the
// session again in the keyring, then a restart, wherever Quillane stops:
// the session keeps the cursor stored before the merge, so nothing the
// merge held is skipped, and the computers end equal.
TEST(SyncCrashReplay, ASessionStoredAgainAfterARefusedWriteSkipsNothing)
{
    for (const bool diskFull : {false, true}) {
        SCOPED_TRACE(diskFull ? "the disk is full" : "the settings file is read-only");
        for (int crashAt = 0;; ++crashAt) {
            TwoComputers t;
            const qint64 storedCursor = t.a->store->stored->lastRemoteClock;
            t.b->edit([&](AppSettings &s) {
                s.theme = AppTheme::dark;
                s.personalDictionary.push_back(term("from-b", t.b->clock));
            });
            t.a->defaults->writes = 0;
            t.a->defaults->crashAfterWrites = crashAt;
            if (diskFull) {
                t.a->defaults->full = true;
            } else {
                t.a->defaults->readOnlyKey = t.a->settingsStore->key();
            }
            t.a->sync();
            const bool completed = !t.a->defaults->crashed();
            if (completed) {
                ASSERT_TRUE(t.a->queue->holdsUnwritten()) << crashAt;
                EXPECT_EQ(t.a->queue->unwrittenSurvivesRestart(), !diskFull) << crashAt;
            }
            const int savesBefore = t.a->store->saves;
            t.a->coordinator->setCloudSyncEnabled(false);
            if (completed) {
                EXPECT_GT(t.a->store->saves, savesBefore) << crashAt;
                EXPECT_FALSE(t.a->store->stored->syncEnabled) << crashAt;
                EXPECT_EQ(t.a->store->stored->lastRemoteClock, storedCursor) << crashAt;
            }
            t.a->defaults->crashAfterWrites = -1;
            t.a->restart();
            if (completed) {
                EXPECT_EQ(t.a->state().cloudSyncStatus, CloudSyncStatus::paused()) << crashAt;
                // Kept in the journal, the merge is read from there.
                EXPECT_EQ(hasTerm(t.a->settings, "from-b"), !diskFull) << crashAt;
            }
            t.a->defaults->full = false;
            t.a->defaults->readOnlyKey.clear();
            t.a->coordinator->setCloudSyncEnabled(true);
            t.a->settle();
            t.rounds();
            expectEqual(*t.a, *t.b, crashAt);
            EXPECT_TRUE(hasTerm(t.a->settings, "from-b")) << crashAt;
            EXPECT_EQ(t.a->settings.theme, AppTheme::dark) << crashAt;
            if (completed) {
                break;
            }
            ASSERT_LT(crashAt, 200);
        }
    }
}

TEST(SyncCrashReplay, ARestartDuringTheRestoreAfterSignInStillSendsWhatWasAddedWhileSignedOut)
{
    TwoComputers t;
    t.b->coordinator->signOutOfCloudSync();
    t.b->edit([&](AppSettings &s) { s.personalDictionary.push_back(term("added-signed-out", t.b->clock)); });
    // The first read after signing in fails, and Quillane stops before the next pass.
    t.b->network->failPullAt = 1;
    t.b->signIn();
    EXPECT_EQ(t.b->state().cloudSyncStatus.kind(), CloudSyncStatus::Kind::error);
    t.b->restart();
    t.rounds();
    EXPECT_TRUE(hasTerm(t.a->settings, "added-signed-out"));
    expectEqual(*t.a, *t.b, -1);
}
