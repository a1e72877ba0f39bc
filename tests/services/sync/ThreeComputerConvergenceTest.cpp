// Three computers of one account, edits made while some of them are offline,
// interleaved with the others' passes: every change reaches every computer and
// all three end with the same settings. Run once through the fake Firestore
// and once through the shared local sync file.

#include "services/sync/FirestoreSyncTransport.h"
#include "services/sync/LocalFileSyncTransport.h"
#include "SyncComputer.h"
#include "support/FakeFirestore.h"

#include <gtest/gtest.h>

#include <set>

using namespace quillane;
using namespace quillane::test;

namespace {

PersonalDictionaryTerm term(const QString &spoken, Date updatedAt)
{
    PersonalDictionaryTerm t;
    t.spokenForm = spoken;
    t.writtenForm = spoken;
    t.updatedAt = updatedAt;
    return t;
}

std::set<QString> spokenForms(const AppSettings &settings)
{
    std::set<QString> forms;
    for (const auto &t : settings.personalDictionary) {
        forms.insert(t.spokenForm);
    }
    return forms;
}

void addTerm(SyncComputer &computer, const QString &spoken)
{
    computer.edit([&](AppSettings &s) { s.personalDictionary.push_back(term(spoken, computer.clock)); });
}

void runScenario(SyncComputer &a, SyncComputer &b, SyncComputer &c)
{
    a.signIn();
    b.signIn();
    c.signIn();
    for (SyncComputer *computer : {&a, &b, &c}) {
        ASSERT_EQ(computer->state().cloudSyncStatus, CloudSyncStatus::synced())
            << computer->settings.deviceIdentifier.toStdString();
    }

    // A goes offline and changes things; its passes fail and keep the outbox.
    a.network->online = false;
    addTerm(a, "alpha");
    a.edit([](AppSettings &s) { s.theme = AppTheme::dark; });
    EXPECT_EQ(a.state().cloudSyncStatus.kind(), CloudSyncStatus::Kind::error);
    EXPECT_EQ(a.state().syncQueueDepth, 2);

    // B works online for a while, which moves every cursor well past A's clocks.
    addTerm(b, "bravo-1");
    addTerm(b, "bravo-2");
    b.edit([](AppSettings &s) { s.theme = AppTheme::system; });
    c.sync();

    // C goes offline too and edits; A comes back and syncs; B deletes a term.
    c.network->online = false;
    addTerm(c, "charlie");
    c.edit([](AppSettings &s) { s.fillerRemovalAggressiveness = 0.9; });
    a.network->online = true;
    a.sync();
    b.edit([](AppSettings &s) {
        std::erase_if(s.personalDictionary, [](const auto &t) { return t.spokenForm == "bravo-2"; });
    });
    addTerm(b, "bravo-3");
    c.network->online = true;
    c.sync();

    // One more round for everybody.
    for (SyncComputer *computer : {&a, &b, &c, &a, &b}) {
        computer->sync();
    }

    const std::set<QString> expected{"alpha", "bravo-1", "bravo-3", "charlie"};
    for (SyncComputer *computer : {&a, &b, &c}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_EQ(computer->state().cloudSyncStatus, CloudSyncStatus::synced());
        EXPECT_EQ(computer->state().syncQueueDepth, 0);
        EXPECT_EQ(spokenForms(computer->settings), expected);
        // A's offline theme was the last change made to it on any computer
        // that others could see, and it was stamped above B's when it went out.
        EXPECT_EQ(computer->settings.theme, AppTheme::dark);
        EXPECT_EQ(computer->settings.fillerRemovalAggressiveness, 0.9);
    }
    EXPECT_EQ(a.settings.personalDictionary, b.settings.personalDictionary);
    EXPECT_EQ(b.settings.personalDictionary, c.settings.personalDictionary);
}

} // namespace

TEST(ThreeComputerConvergence, ThroughFirestore)
{
    FakeCloudServer server;
    FakeFirestore firestore(server);
    firestore.allowToken("token", "account-user");
    FirebaseRuntimeConfig config;
    config.projectID = "quillane-test";
    config.pullLimit = 50;
    const auto make = [&](const QString &device) {
        auto tokens = std::make_shared<GivenTokenProvider>("account-user", "token");
        auto transport = std::make_shared<FirestoreSyncTransport>(config, tokens, nullptr, server.url());
        return std::make_unique<SyncComputer>(device, transport, tokens);
    };
    auto a = make("computer-a");
    auto b = make("computer-b");
    auto c = make("computer-c");
    runScenario(*a, *b, *c);
}

TEST(ThreeComputerConvergence, ThroughTheLocalSyncFile)
{
    ScopedXdgEnvironment xdg;
    const auto make = [&](const QString &device) {
        auto transport = std::make_shared<LocalFileSyncTransport>(xdg.root() + "/shared/sync-control-plane.json");
        return std::make_unique<SyncComputer>(device, transport,
                                              std::make_shared<GivenTokenProvider>("account-user", "token"));
    };
    auto a = make("computer-a");
    auto b = make("computer-b");
    auto c = make("computer-c");
    runScenario(*a, *b, *c);
}
