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
#include <limits>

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
// Quillane stops, nothing the other computer sent is lost.
TEST(SyncCrashReplay, EveryCrashPointOfALongCatchUpEndsWithTheComputersEqual)
{
    constexpr int pageSize = 5;
    constexpr int held = 100;
    constexpr int sent = 30;
    const auto byId = [](AppSettings &settings) {
        std::sort(settings.personalDictionary.begin(), settings.personalDictionary.end(),
                  [](const PersonalDictionaryTerm &x, const PersonalDictionaryTerm &y) { return x.id < y.id; });
    };
    for (int crashAt = 0;; ++crashAt) {
        TwoComputers t(pageSize);
        t.b->edit([&](AppSettings &s) {
            for (int i = 0; i < held; ++i) {
                s.personalDictionary.push_back(term(QStringLiteral("held-%1").arg(i), t.b->clock));
            }
        });
        t.a->sync();
        ASSERT_EQ(t.a->settings.personalDictionary.size(), size_t(held));
        // Two pages a pass, and no page stored for its time alone, however
        // slowly this machine runs.
        t.a->pullPagesPerPass = 2;
        t.a->storeDelayMs = std::numeric_limits<qint64>::max();
        t.a->restart();
        t.b->edit([&](AppSettings &s) {
            for (int i = 0; i < sent; ++i) {
                s.personalDictionary.push_back(term(QStringLiteral("sent-%1").arg(i), t.b->clock));
            }
        });
        t.a->defaults->writes = 0;
        t.a->defaults->writesOf.clear();
        t.a->defaults->crashAfterWrites = crashAt;
        t.a->sync();
        const bool completed = !t.a->defaults->crashed();
        const int settingsStored = t.a->defaults->writesOf[t.a->settingsStore->key()];
        t.a->defaults->crashAfterWrites = -1;
        t.a->restart();
        t.rounds();
        // The order of a list is each computer's own: the items must be the same.
        byId(t.a->settings);
        byId(t.b->settings);
        expectEqual(*t.a, *t.b, crashAt);
        EXPECT_EQ(t.a->settings.personalDictionary.size(), size_t(held + sent)) << crashAt;
        if (completed) {
            EXPECT_LT(settingsStored, sent / pageSize) << "the settings were stored with every page";
            break;
        }
        ASSERT_LT(crashAt, 200);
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
