// Three computers of one account, edits made while some of them are offline,
// interleaved with the others' passes: every change reaches every computer and
// all three end with the same settings. Run once through the fake Firestore
// and once through the shared local sync file. The second scenario adds what
// used to lose data: pulls of many pages, a pull that fails in the middle of
// a pass, Quillane stopping between two pulls, deletes made offline against
// older and newer edits elsewhere, and a remote clock at the top of the range.
// The scenarios at the end each reproduce one way in which the order of
// events used to decide the outcome: an old offline settings change arriving
// last, a term edited while signed out, two changes stamped with one clock,
// and this computer's own clock stored at the top of the range.

#include "services/observability/SystemLog.h"
#include "services/sync/FirestoreSyncTransport.h"
#include "services/sync/LocalFileSyncTransport.h"
#include "SyncComputer.h"
#include "support/FakeFirestore.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace quillane;
using namespace quillane::test;

namespace {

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

// Writes envelopes straight into the shared remote store, as a computer
// outside the test would.
using Inject = std::function<void(const std::vector<SyncEnvelope> &)>;

SyncEnvelope remoteEnvelope(SyncEntityType type, const QString &entityID, const QString &payload, qint64 clock, Date at)
{
    SyncEnvelope e;
    e.id = makeUuid();
    e.entityType = type;
    e.entityID = entityID;
    e.payloadJSON = payload;
    e.logicalClock = clock;
    e.userID = "account-user";
    e.deviceID = "computer-elsewhere";
    e.updatedAt = at;
    return e;
}

SyncEnvelope remoteTerm(const QString &spoken, qint64 clock, Date at)
{
    const PersonalDictionaryTerm t = term(spoken, at);
    return remoteEnvelope(SyncEntityType::dictionaryTerm, uuidText(t.id), QString::fromUtf8(json::compact(t.toJson())),
                          clock, at);
}

SyncEnvelope remoteTheme(AppTheme theme, qint64 clock, Date at)
{
    AppSettings settings = AppSettings::defaultValue();
    settings.theme = theme;
    return remoteEnvelope(SyncEntityType::generalPreferences, "general-preferences",
                          QString::fromUtf8(json::compact(settings.cloudSettingsSnapshot().toJson())), clock, at);
}

// A change made on `computer` at wall time `at`.
void editAt(SyncComputer &computer, Date at, const std::function<void(AppSettings &)> &change)
{
    computer.clock = at - 1;
    computer.edit(change);
}

void rewriteTerm(SyncComputer &computer, Date at, const QString &spoken, const QString &written)
{
    editAt(computer, at, [&](AppSettings &s) {
        for (auto &t : s.personalDictionary) {
            if (t.spokenForm == spoken) {
                t.writtenForm = written;
                t.updatedAt = at;
            }
        }
    });
}

const PersonalDictionaryTerm *findTerm(const AppSettings &settings, const QString &spoken)
{
    for (const auto &t : settings.personalDictionary) {
        if (t.spokenForm == spoken) {
            return &t;
        }
    }
    return nullptr;
}

// The dictionary as readable lines, so that a difference shows which term.
// Sorted: the computer that made a change keeps its own order of the list.
std::vector<std::string> describe(const std::vector<PersonalDictionaryTerm> &terms)
{
    std::vector<std::string> lines;
    for (const auto &t : terms) {
        lines.push_back(QStringLiteral("%1 %2=%3 @%4")
                            .arg(uuidText(t.id), t.spokenForm, t.writtenForm)
                            .arg(t.updatedAt)
                            .toStdString());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

void expectConverged(SyncComputer &a, SyncComputer &b, SyncComputer &c)
{
    for (SyncComputer *computer : {&a, &b, &c}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_EQ(computer->state().cloudSyncStatus, CloudSyncStatus::synced());
        EXPECT_EQ(computer->state().syncQueueDepth, 0);
    }
    for (SyncComputer *computer : {&b, &c}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_EQ(describe(computer->settings.personalDictionary), describe(a.settings.personalDictionary));
        EXPECT_EQ(computer->settings.snippetTemplates, a.settings.snippetTemplates);
        EXPECT_EQ(computer->settings.styleProfiles, a.settings.styleProfiles);
        EXPECT_EQ(computer->settings.cloudSettingsSnapshot(), a.settings.cloudSettingsSnapshot());
        EXPECT_EQ(computer->settings.fillerRemovalAggressiveness, a.settings.fillerRemovalAggressiveness);
        EXPECT_EQ(computer->settings.enabledRefinementCommands, a.settings.enabledRefinementCommands);
    }
}

void runLossScenario(SyncComputer &a, SyncComputer &b, SyncComputer &c, const Inject &inject)
{
    a.signIn();
    b.signIn();
    c.signIn();

    // B adds 70 terms in one change (they go out 50 a pass), then a theme.
    editAt(b, 2000, [](AppSettings &s) {
        for (int i = 0; i < 70; ++i) {
            s.personalDictionary.push_back(term(QStringLiteral("bulk-%1").arg(i, 3, 10, QLatin1Char('0')), 2000));
        }
    });
    b.sync();
    ASSERT_EQ(b.state().syncQueueDepth, 0);
    editAt(b, 2100, [](AppSettings &s) { s.theme = AppTheme::dark; });

    // A's second pull times out: a later page, or the pull that confirms
    // it has caught up.
    a.network->failPullAt = 2;
    a.sync();
    EXPECT_EQ(a.state().cloudSyncStatus.kind(), CloudSyncStatus::Kind::error);
    // C stops while its second pull is in flight and starts again.
    c.network->stallPullAt = 2;
    {
        QCoro::Task<void> interrupted = c.coordinator->flushSyncQueue(true);
        ASSERT_TRUE(waitUntil([&] { return c.network->stalled; }));
        c.build();
        ASSERT_TRUE(waitUntil([&] { return !c.network->stalled; }));
        spin(10);
    }
    c.coordinator->restoreCloudSyncSessionIfNeeded();
    c.settle();
    a.sync();
    for (SyncComputer *computer : {&a, &c}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_EQ(computer->settings.personalDictionary.size(), 70u);
        EXPECT_EQ(computer->settings.theme, AppTheme::dark);
        EXPECT_EQ(computer->state().cloudSyncStatus, CloudSyncStatus::synced());
    }

    // Deletes made offline: A deletes two terms after B changed one of them
    // and before B changes the other. The later change wins on every computer.
    editAt(b, 3000, [](AppSettings &s) {
        s.personalDictionary.push_back(term("older-edit", 3000));
        s.personalDictionary.push_back(term("newer-edit", 3000));
    });
    a.sync();
    c.sync();
    a.network->online = false;
    rewriteTerm(b, 4000, "older-edit", "changed before the delete");
    editAt(a, 5000, [](AppSettings &s) {
        std::erase_if(s.personalDictionary,
                      [](const auto &t) { return t.spokenForm == "older-edit" || t.spokenForm == "newer-edit"; });
    });
    rewriteTerm(b, 6000, "newer-edit", "changed after the delete");
    c.sync();
    a.network->online = true;
    for (SyncComputer *computer : {&a, &b, &c, &a}) {
        computer->sync();
    }
    for (SyncComputer *computer : {&a, &b, &c}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_EQ(findTerm(computer->settings, "older-edit"), nullptr);
        const PersonalDictionaryTerm *newer = findTerm(computer->settings, "newer-edit");
        ASSERT_NE(newer, nullptr);
        EXPECT_EQ(newer->writtenForm, "changed after the delete");
    }

    // Some computer once wrote a clock at the very top of the range. It
    // must not stop everything written after it from being read.
    constexpr qint64 top = std::numeric_limits<qint64>::max();
    inject({remoteTheme(AppTheme::light, top, 7000), remoteTerm("from-the-top", top, 7000)});
    for (SyncComputer *computer : {&a, &b, &c}) {
        computer->sync();
    }
    editAt(b, 8000, [](AppSettings &s) {
        s.theme = AppTheme::system;
        s.personalDictionary.push_back(term("after-the-top", 8000));
    });
    for (SyncComputer *computer : {&a, &c, &b, &a, &c}) {
        computer->sync();
    }
    for (SyncComputer *computer : {&a, &b, &c}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_NE(findTerm(computer->settings, "after-the-top"), nullptr);
        EXPECT_EQ(findTerm(computer->settings, "from-the-top"), nullptr);
        EXPECT_EQ(computer->settings.theme, AppTheme::system);
        EXPECT_LT(computer->queue->logicalClockFloor(), top / 2);
    }
    expectConverged(a, b, c);
}

QJsonObject documentFields(const SyncEnvelope &envelope)
{
    QJsonObject fields;
    const FirestoreFields typed = FirestoreSyncCodec::fields(envelope);
    for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
        fields.insert(it.key(), it->toJson());
    }
    return fields;
}

// Documents as an earlier version wrote them: without a commit time.
void putDocuments(FakeFirestore &firestore, const std::vector<SyncEnvelope> &envelopes)
{
    for (const SyncEnvelope &envelope : envelopes) {
        firestore.putRawDocument(FirebaseRuntimeConfig().collectionID, "account-user", uuidText(envelope.id),
                                 documentFields(envelope));
    }
}

QJsonObject committedAtValue(Date at)
{
    return QJsonObject{{"timestampValue", FirestoreTimestampCodec::encode(at)}};
}

Date serverTime(FakeFirestore &firestore)
{
    return dateFromUnixSeconds(static_cast<double>(firestore.serverTimeMs()) / 1000.0);
}

struct FirestoreAccount {
    FirestoreAccount()
    {
        firestore.allowToken("token", "account-user");
        config.projectID = "quillane-test";
        config.pullLimit = 50;
    }
    // In process: for scenarios of thousands of requests.
    std::unique_ptr<SyncComputer> make(const QString &device, bool inProcess = false)
    {
        auto tokens = std::make_shared<GivenTokenProvider>("account-user", "token");
        auto transport = std::make_shared<FirestoreSyncTransport>(
            config, tokens, inProcess ? firestore.inProcessNetwork() : nullptr, server.url());
        auto computer = std::make_unique<SyncComputer>(device, transport, tokens);
        computer->quickSettle = inProcess;
        return computer;
    }
    // Signed in, reading `pagesPerPass` pages a pass.
    std::unique_ptr<SyncComputer> signedIn(const QString &device, int pagesPerPass)
    {
        auto computer = make(device);
        computer->pullPagesPerPass = pagesPerPass;
        computer->build();
        computer->signIn();
        return computer;
    }
    // Another writer of the account, outside the test's computers.
    void send(const std::vector<SyncEnvelope> &envelopes, size_t perCommit = 50)
    {
        auto tokens = std::make_shared<GivenTokenProvider>("account-user", "token");
        tokens->signedIn = true;
        FirestoreSyncTransport writer(config, tokens, firestore.inProcessNetwork(), server.url());
        for (size_t start = 0; start < envelopes.size(); start += perCommit) {
            runTask(writer.send(
                {envelopes.begin() + static_cast<std::ptrdiff_t>(start),
                 envelopes.begin() + static_cast<std::ptrdiff_t>(std::min(envelopes.size(), start + perCommit))}));
        }
    }
    FakeCloudServer server;
    FakeFirestore firestore{server};
    FirebaseRuntimeConfig config;
};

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
        // B changed the theme after A did offline: B's change is the newer,
        // however late A's arrives.
        EXPECT_EQ(computer->settings.theme, AppTheme::system);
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

TEST(ThreeComputerConvergence, NothingIsLostThroughFirestore)
{
    FirestoreAccount account;
    auto a = account.make("computer-a");
    auto b = account.make("computer-b");
    auto c = account.make("computer-c");
    runLossScenario(*a, *b, *c,
                    [&](const std::vector<SyncEnvelope> &envelopes) { putDocuments(account.firestore, envelopes); });
}

TEST(ThreeComputerConvergence, NothingIsLostThroughTheLocalSyncFile)
{
    ScopedXdgEnvironment xdg;
    const QString path = xdg.root() + "/shared/sync-control-plane.json";
    const auto make = [&](const QString &device) {
        return std::make_unique<SyncComputer>(device, std::make_shared<LocalFileSyncTransport>(path),
                                              std::make_shared<GivenTokenProvider>("account-user", "token"));
    };
    auto a = make("computer-a");
    auto b = make("computer-b");
    auto c = make("computer-c");
    runLossScenario(*a, *b, *c, [&](const std::vector<SyncEnvelope> &envelopes) {
        runTask(LocalFileSyncTransport(path).send(envelopes));
    });
}

TEST(ThreeComputerConvergence, ACatchUpLongerThanOnePassIsNotUpToDateUntilItHasEnded)
{
    FirestoreAccount account;
    // Two pages of 50 a pass, as twenty are in the program.
    auto a = account.signedIn("computer-a", 2);
    std::vector<SyncEnvelope> many;
    for (int i = 0; i < 220; ++i) {
        many.push_back(remoteTerm(QStringLiteral("term-%1").arg(i, 4, 10, QLatin1Char('0')), 100 + i, 500));
    }
    putDocuments(account.firestore, many);

    a->clock += 1;
    runTask(a->coordinator->flushSyncQueue(true));
    EXPECT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::syncing());
    EXPECT_LT(a->settings.personalDictionary.size(), 220u);
    // The next passes start by themselves and read the rest.
    a->settle();
    EXPECT_EQ(a->settings.personalDictionary.size(), 220u);
    EXPECT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::synced());
    EXPECT_EQ(a->coordinator->remoteLogicalClockCursor(), 100 + 219);
}

// The user's change between two pages of a catch-up is merged into as it
// stands, not as the page before left the settings. Here it takes out the
// first term and puts in its place one that a later page brings too (as a
// copy of another computer's dictionary might): at the end it is there once.
TEST(ThreeComputerConvergence, AChangeBetweenThePagesOfACatchUpIsMergedIntoAsItStands)
{
    FirestoreAccount account;
    auto a = account.signedIn("computer-a", 1);
    std::vector<SyncEnvelope> many;
    for (int i = 0; i < 150; ++i) {
        many.push_back(remoteTerm(QStringLiteral("term-%1").arg(i, 4, 10, QLatin1Char('0')), 100 + i, 500 + i));
    }
    putDocuments(account.firestore, many);
    // A pass at a time until the first page is merged.
    for (int pass = 0; pass < 5 && a->settings.personalDictionary.empty(); ++pass) {
        a->clock += 1;
        runTask(a->coordinator->flushSyncQueue(true));
    }
    ASSERT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::syncing());
    ASSERT_FALSE(a->settings.personalDictionary.empty());
    ASSERT_LT(a->settings.personalDictionary.size(), 100u);

    const PersonalDictionaryTerm later = PersonalDictionaryTerm::fromJson(json::parse(many[140].payloadJSON->toUtf8()));
    a->edit([&](AppSettings &s) { s.personalDictionary.front() = later; });
    a->settle();
    EXPECT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::synced());
    EXPECT_EQ(findTerm(a->settings, "term-0000"), nullptr);
    QSet<QUuid> ids;
    for (const PersonalDictionaryTerm &t : a->settings.personalDictionary) {
        ids.insert(t.id);
    }
    EXPECT_EQ(ids.size(), 149);
    EXPECT_EQ(a->settings.personalDictionary.size(), 149u);
}

// More documents at one logical clock than two pages hold, one of them (at
// the end of the second page) with its clock written as a double by some
// other tool: the run is read a page at a time like any other, and nothing
// after that document is skipped.
TEST(ThreeComputerConvergence, ARunOfOneClockIsReadAPageAtATimeAndWhole)
{
    FirestoreAccount account;
    auto a = account.signedIn("computer-a", 2);
    const qint64 clock = a->queue->logicalClockFloor() + 1;
    std::vector<SyncEnvelope> run;
    for (int i = 0; i < 120; ++i) {
        run.push_back(remoteTerm(QStringLiteral("run-%1").arg(i, 3, 10, QLatin1Char('0')), clock, 500));
    }
    std::sort(run.begin(), run.end(),
              [](const SyncEnvelope &x, const SyncEnvelope &y) { return uuidText(x.id) < uuidText(y.id); });
    putDocuments(account.firestore, run);
    QJsonObject doubled = documentFields(run[99]);
    doubled.insert("logicalClock", QJsonObject{{"doubleValue", static_cast<double>(clock)}});
    account.firestore.putRawDocument(account.config.collectionID, "account-user", uuidText(run[99].id), doubled);
    putDocuments(account.firestore, {remoteTerm("after-the-run", clock + 1, 500)});

    const qsizetype queries = account.firestore.queryCount();
    a->clock += 1;
    runTask(a->coordinator->flushSyncQueue(true));
    // The count of what lies above the cursor, then the pass's two pages: by
    // commit time (these documents have none), then by clock.
    EXPECT_LE(account.firestore.queryCount() - queries, 3);
    EXPECT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::syncing());
    // Stopped in the middle of the run, Quillane starts again below it.
    ASSERT_TRUE(a->store->stored.has_value());
    EXPECT_LT(a->store->stored->lastRemoteClock, clock);
    a->restart();
    EXPECT_EQ(a->settings.personalDictionary.size(), 119u + 1u);
    EXPECT_NE(findTerm(a->settings, "run-119"), nullptr);
    EXPECT_NE(findTerm(a->settings, "after-the-run"), nullptr);
    EXPECT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::synced());
}

namespace {

// Three computers of one account on the fake Firestore, signed in and caught up.
struct ThreeOnFirestore {
    ThreeOnFirestore()
    {
        for (SyncComputer *computer : all()) {
            computer->signIn();
        }
        rounds();
    }
    std::vector<SyncComputer *> all() { return {a.get(), b.get(), c.get()}; }
    // Passes on every computer, twice over, in an order that changes round to round.
    void rounds()
    {
        for (SyncComputer *computer : {a.get(), b.get(), c.get(), a.get(), c.get(), b.get()}) {
            computer->sync();
        }
    }
    FirestoreAccount account;
    std::unique_ptr<SyncComputer> a = account.make("computer-a");
    std::unique_ptr<SyncComputer> b = account.make("computer-b");
    std::unique_ptr<SyncComputer> c = account.make("computer-c");
};

HotbarSlotAssignment assigned(int slot, const QString &app)
{
    HotbarSlotAssignment assignment;
    assignment.slotIndex = slot;
    assignment.bundleIdentifier = "org.example." + app;
    assignment.appName = app;
    return assignment;
}

} // namespace

TEST(ThreeComputerConvergence, AnOlderSettingsChangeNeverReplacesANewerOne)
{
    ThreeOnFirestore t;
    const bool pillBefore = t.a->settings.showsDesktopStatusPill;

    // A, offline, changes the theme and the filler strength; it quits and
    // starts again before it is back online.
    t.a->network->online = false;
    editAt(*t.a, 2000, [](AppSettings &s) {
        s.theme = AppTheme::dark;
        s.fillerRemovalAggressiveness = 0.3;
    });
    t.a->restart();

    // Later, B assigns slot 1, toggles the status pill and sets the filler strength too.
    editAt(*t.b, 3000, [&](AppSettings &s) {
        s.hotbarAssignments.push_back(assigned(1, "Editor"));
        s.showsDesktopStatusPill = !pillBefore;
        s.fillerRemovalAggressiveness = 0.9;
    });
    t.c->sync();
    t.a->network->online = true;
    t.rounds();

    for (SyncComputer *computer : t.all()) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        // Nobody changed the theme after A: A's change stands everywhere.
        EXPECT_EQ(computer->settings.theme, AppTheme::dark);
        EXPECT_EQ(computer->settings.assignment(1).appName, QString("Editor"));
        EXPECT_EQ(computer->settings.showsDesktopStatusPill, !pillBefore);
        EXPECT_EQ(computer->settings.fillerRemovalAggressiveness, 0.9);
    }
    expectConverged(*t.a, *t.b, *t.c);
}

TEST(ThreeComputerConvergence, ATermEditedWhileSignedOutDoesNotSplitTheComputers)
{
    ThreeOnFirestore t;
    editAt(*t.b, 2000, [](AppSettings &s) { s.personalDictionary.push_back(term("shared", 2000)); });
    t.rounds();
    ASSERT_NE(findTerm(t.a->settings, "shared"), nullptr);

    t.b->coordinator->signOutOfCloudSync();
    rewriteTerm(*t.b, 3000, "shared", "edited while signed out");
    editAt(*t.b, 3100, [](AppSettings &s) { s.personalDictionary.push_back(term("new while signed out", 3100)); });
    t.b->signIn();
    t.rounds();

    for (SyncComputer *computer : t.all()) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        const PersonalDictionaryTerm *shared = findTerm(computer->settings, "shared");
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(shared->writtenForm, "edited while signed out");
        EXPECT_NE(findTerm(computer->settings, "new while signed out"), nullptr);
    }
    expectConverged(*t.a, *t.b, *t.c);
}

TEST(ThreeComputerConvergence, AChangeWithAClockAlreadyReadIsNotSkipped)
{
    ThreeOnFirestore t;
    ASSERT_EQ(t.a->queue->logicalClockFloor(), t.b->queue->logicalClockFloor());

    // B's change is stamped and on its way while A stamps the same clock,
    // sends its own and reads it back.
    t.b->network->holdSends = true;
    t.b->clock = 2000;
    AppSettings next = t.b->settings;
    next.personalDictionary.push_back(term("from-b", 2000));
    t.b->commitEdit(t.b->settings, next);
    QCoro::Task<void> inFlight = t.b->coordinator->flushSyncQueue(true);
    ASSERT_TRUE(waitUntil([&] { return t.b->network->sendHeld; }));

    editAt(*t.a, 2000, [](AppSettings &s) { s.personalDictionary.push_back(term("from-a", 2000)); });
    t.a->sync();
    ASSERT_EQ(t.a->coordinator->remoteLogicalClockCursor(), t.b->queue->pending(1).front().logicalClock);

    t.b->network->holdSends = false;
    t.b->settle();
    t.rounds();
    for (SyncComputer *computer : t.all()) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_NE(findTerm(computer->settings, "from-a"), nullptr);
        EXPECT_NE(findTerm(computer->settings, "from-b"), nullptr);
    }
    expectConverged(*t.a, *t.b, *t.c);
}

TEST(ThreeComputerConvergence, AClockStoredAtTheTopOfTheRangeComesBackSoItsChangesTravel)
{
    ThreeOnFirestore t;
    const qint64 highestRead = t.a->coordinator->remoteLogicalClockCursor();
    t.a->defaults->setData(t.a->queue->clockKey(), QByteArray::number(std::numeric_limits<qint64>::max()));
    // Started offline: the changes made are queued with the clock as stored.
    t.a->network->online = false;
    t.a->restart();
    editAt(*t.a, 2000, [](AppSettings &s) {
        s.personalDictionary.push_back(term("from-a", 2000));
        s.theme = AppTheme::dark;
    });
    ASSERT_EQ(t.a->queue->pending(1).front().logicalClock, std::numeric_limits<qint64>::max());
    t.a->network->online = true;
    t.rounds();
    editAt(*t.a, 3000, [](AppSettings &s) { s.personalDictionary.push_back(term("later-from-a", 3000)); });
    t.rounds();

    EXPECT_LT(t.a->queue->logicalClockFloor(), highestRead + 100);
    for (SyncComputer *computer : t.all()) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_NE(findTerm(computer->settings, "from-a"), nullptr);
        EXPECT_NE(findTerm(computer->settings, "later-from-a"), nullptr);
        EXPECT_EQ(computer->settings.theme, AppTheme::dark);
    }
    expectConverged(*t.a, *t.b, *t.c);
}

// C's clock runs a day ahead: once A and B have read its change, their next
// stamps are both "C's stamp + 1 ms". Two changes of one term made then,
// one on A and one on B, carry equal stamps, and every computer must pick
// the same one: a delete over a rewrite, and one of two rewrites.
TEST(ThreeComputerConvergence, ChangesOfOneTermStampedAlikeEndTheSameEverywhere)
{
    struct Case {
        const char *what;
        bool aDeletes;
    };
    for (const Case &scenario : {Case{"delete against rewrite", true}, Case{"rewrite against rewrite", false}}) {
        SCOPED_TRACE(scenario.what);
        ThreeOnFirestore t;
        editAt(*t.a, 2000, [](AppSettings &s) { s.personalDictionary.push_back(term("shared", 2000)); });
        t.rounds();
        editAt(*t.c, 2000 + 86400, [](AppSettings &s) { s.theme = AppTheme::dark; });
        t.rounds();

        const auto changeWithoutSync = [](SyncComputer &computer, const std::function<void(AppSettings &)> &change) {
            computer.clock = 2100;
            AppSettings next = computer.settings;
            change(next);
            computer.commitEdit(computer.settings, next);
        };
        changeWithoutSync(*t.a, [&](AppSettings &s) {
            for (auto &item : s.personalDictionary) {
                item.writtenForm = "from a";
            }
            if (scenario.aDeletes) {
                s.personalDictionary.clear();
            }
        });
        changeWithoutSync(*t.b, [](AppSettings &s) {
            for (auto &item : s.personalDictionary) {
                item.writtenForm = "from b";
            }
        });
        ASSERT_EQ(t.a->queue->pending(1).front().updatedAt, t.b->queue->pending(1).front().updatedAt);
        for (SyncComputer *computer : {t.a.get(), t.b.get(), t.c.get()}) {
            computer->sync();
        }
        t.rounds();
        if (scenario.aDeletes) {
            for (SyncComputer *computer : t.all()) {
                EXPECT_EQ(findTerm(computer->settings, "shared"), nullptr)
                    << computer->settings.deviceIdentifier.toStdString();
            }
        }
        expectConverged(*t.a, *t.b, *t.c);
    }
}

namespace {

// A document a newer version wrote: a change of a kind this one does not
// know, with a field of a kind it does not read, committed now.
QJsonObject newerVersionDocument(FakeFirestore &firestore, qint64 clock)
{
    SyncEnvelope e = remoteTerm(QStringLiteral("calendar-%1").arg(clock), clock, 1000);
    QJsonObject fields;
    const FirestoreFields typed = FirestoreSyncCodec::fields(e);
    for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
        fields.insert(it.key(), it->toJson());
    }
    fields.insert("entityType", QJsonObject{{"stringValue", "calendarEvent"}});
    fields.insert("allDay", QJsonObject{{"booleanValue", true}});
    fields.insert("committedAt",
                  QJsonObject{{"timestampValue",
                               FirestoreTimestampCodec::encode(
                                   dateFromUnixSeconds(static_cast<double>(firestore.serverTimeMs()) / 1000.0))}});
    firestore.putRawDocument(FirebaseRuntimeConfig().collectionID, "account-user", uuidText(e.id), fields);
    return fields;
}

} // namespace

// Full pages of documents this version cannot read: reading moves on past
// them, by clock and by commit time alike. First above every clock read (a
// newer version's changes), then another computer's change; then below it
// (written late), then a late change of a term. Both changes reach everybody,
// and later passes do not read those pages again and again.
TEST(ThreeComputerConvergence, PagesOfDocumentsANewerVersionWroteHoldNothingUp)
{
    ThreeOnFirestore t;
    t.account.firestore.advanceClock(5000);
    for (int i = 0; i < 50; ++i) {
        newerVersionDocument(t.account.firestore, t.a->queue->logicalClockFloor() + 1 + i);
    }
    t.account.firestore.advanceClock(5000);
    editAt(*t.c, 3000, [](AppSettings &s) { s.theme = AppTheme::dark; });

    t.account.firestore.advanceClock(5000);
    for (int i = 0; i < 50; ++i) {
        newerVersionDocument(t.account.firestore, 1);
    }
    t.account.firestore.advanceClock(1000);
    auto tokens = std::make_shared<GivenTokenProvider>("account-user", "token");
    tokens->signedIn = true;
    FirestoreSyncTransport late(t.account.config, tokens, nullptr, t.account.server.url());
    runTask(late.send({remoteTerm("written late", 2, 5000)}));
    t.account.firestore.advanceClock(5000);

    for (SyncComputer *computer : {t.a.get(), t.b.get()}) {
        computer->sync();
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_EQ(computer->settings.theme, AppTheme::dark);
        EXPECT_NE(findTerm(computer->settings, "written late"), nullptr);
        EXPECT_EQ(computer->state().cloudSyncStatus, CloudSyncStatus::synced());
    }
    t.account.firestore.advanceClock(5000);
    t.a->sync();
    const qsizetype reads = t.account.firestore.documentReads();
    for (int pass = 0; pass < 3; ++pass) {
        t.account.firestore.advanceClock(5000);
        t.a->sync();
    }
    EXPECT_LE(t.account.firestore.documentReads() - reads, 3 * 3);
    t.rounds();
    expectConverged(*t.a, *t.b, *t.c);
}

// Writes that land late, more than a pass reads: the pass that ends on a
// full page stores the exact place it read to (read well after those writes
// landed, nothing before it is left to read again), and the next pass goes on
// right after it.
TEST(ThreeComputerConvergence, APassEndingOnAFullPageStoresWhereItReadTo)
{
    ThreeOnFirestore t;
    t.a->pullPagesPerPass = 2;
    t.account.firestore.advanceClock(5000);
    t.a->restart();
    auto tokens = std::make_shared<GivenTokenProvider>("account-user", "token");
    tokens->signedIn = true;
    FirestoreSyncTransport late(t.account.config, tokens, nullptr, t.account.server.url());
    std::vector<QString> lastOfBatch;
    for (int batch = 0; batch < 3; ++batch) {
        t.account.firestore.advanceClock(5000);
        std::vector<SyncEnvelope> envelopes;
        QStringList ids;
        for (int i = 0; i < 50; ++i) {
            envelopes.push_back(remoteTerm(QStringLiteral("late-%1-%2").arg(batch).arg(i), 1, 1000));
            ids.append(uuidText(envelopes.back().id));
        }
        runTask(late.send(envelopes));
        // One commit, one time: its documents go by name.
        ids.sort();
        lastOfBatch.push_back(ids.last());
    }
    t.account.firestore.advanceClock(5000);
    const auto committedAt = [&](const QString &id) {
        return *FirestoreTimestampCodec::decode(
            t.account.firestore.documents(t.account.config.collectionID, "account-user")
                .value(id)
                .value("committedAt")
                .toObject()
                .value("timestampValue")
                .toString());
    };
    t.a->clock += 1;
    runTask(t.a->coordinator->flushSyncQueue(true));
    EXPECT_EQ(t.a->queue->commitTimePosition(), (CommitPosition{committedAt(lastOfBatch[1]), lastOfBatch[1]}));
    EXPECT_EQ(t.a->queue->commitTimeCursor(), committedAt(lastOfBatch[1]));
    EXPECT_EQ(t.a->settings.personalDictionary.size(), 100u);
    // Stored: Quillane starting again goes on from there too.
    const qsizetype reads = t.account.firestore.documentReads();
    t.a->restart();
    EXPECT_EQ(t.a->settings.personalDictionary.size(), 150u);
    EXPECT_LE(t.account.firestore.documentReads() - reads, 50 + 4);
}

// Thirty documents committed in one instant and 59 in the next, read while
// the second is inside the margin; one more committed in that second instant
// only becomes visible later. It is read once the margin has passed, however
// the reading again of those instants is cut short: by a restart between
// passes that read a page each, or by a page that fails. Nothing is "Up to
// Date" before it has been read.
TEST(ThreeComputerConvergence, AWriteVisibleLateInsideTheMarginIsReadWhateverCutsTheReadingAgainShort)
{
    enum class Cut { restart, failedPage };
    struct Case {
        const char *what;
        Cut cut;
    };
    for (const Case &row : {Case{"a restart, then passes of two pages", Cut::restart},
                            Case{"the read of the margin again fails", Cut::failedPage}}) {
        SCOPED_TRACE(row.what);
        ThreeOnFirestore t;
        t.account.firestore.advanceClock(5000);
        const qint64 floor = t.a->queue->logicalClockFloor();
        std::vector<SyncEnvelope> first;
        std::vector<SyncEnvelope> second;
        for (int i = 0; i < 30; ++i) {
            first.push_back(remoteTerm(QStringLiteral("first-%1").arg(i), floor + 1 + i, 1500));
        }
        for (int i = 0; i < 59; ++i) {
            second.push_back(remoteTerm(QStringLiteral("second-%1").arg(i), floor + 31 + i, 1500));
        }
        t.account.firestore.holdClock(true);
        t.account.send(first);
        t.account.firestore.holdClock(false);
        t.account.firestore.advanceClock(1000);
        t.account.firestore.holdClock(true);
        t.account.send(second, second.size());
        const Date secondAt = serverTime(t.account.firestore);
        t.a->sync();
        const size_t before = t.a->settings.personalDictionary.size();

        // Named among the second instant's documents, with a clock long read.
        QStringList names;
        for (const SyncEnvelope &envelope : second) {
            names.append(uuidText(envelope.id));
        }
        names.sort();
        QJsonObject late = documentFields(remoteTerm("visible-late", 1, 1500));
        late.insert("committedAt", committedAtValue(secondAt));
        t.account.firestore.putRawDocument(t.account.config.collectionID, "account-user", names[40] + "-late", late);
        t.account.firestore.holdClock(false);
        t.account.firestore.advanceClock(5000);

        if (row.cut == Cut::restart) {
            t.a->pullPagesPerPass = 2;
            t.a->restart();
        } else {
            // The pass reads the margin again first, just what a count
            // finds missing there: that read fails.
            t.a->network->failPullAt = 1;
            t.a->sync();
            EXPECT_EQ(t.a->state().cloudSyncStatus.kind(), CloudSyncStatus::Kind::error);
        }
        for (int pass = 0; pass < 2; ++pass) {
            t.account.firestore.advanceClock(5000);
            t.a->sync();
        }
        EXPECT_EQ(t.a->settings.personalDictionary.size(), before + 1);
        EXPECT_NE(findTerm(t.a->settings, "visible-late"), nullptr);
        EXPECT_EQ(t.a->state().cloudSyncStatus, CloudSyncStatus::synced());
    }
}

// Another tool wrote a document with a commit time in 2200. Reading by commit
// time never moves past the time of the read that found it: changes written
// later with low clocks still reach every computer, one signing in afterwards
// too, and the log says that the document's time was not taken.
TEST(ThreeComputerConvergence, ADocumentCommittedFarAheadHoldsNoReadingUp)
{
    QStringList logged;
    const SystemLog::Writer previousWriter =
        SystemLog::setWriter([&logged](SystemLog::Type, const QString &line) { logged.append(line); });
    ThreeOnFirestore t;
    t.account.firestore.advanceClock(5000);
    QJsonObject ahead = documentFields(remoteTerm("committed-in-2200", t.a->queue->logicalClockFloor() + 1, 1500));
    ahead.insert("committedAt", QJsonObject{{"timestampValue", "2200-01-01T00:00:00.000Z"}});
    t.account.firestore.putRawDocument(t.account.config.collectionID, "account-user", uuidText(makeUuid()), ahead);
    t.rounds();
    t.account.firestore.advanceClock(5000);
    t.account.send({remoteTerm("late-1", 1, 1600)});
    t.account.firestore.advanceClock(5000);
    t.rounds();
    auto d = t.account.make("computer-d");
    d->signIn();
    t.account.firestore.advanceClock(5000);
    t.account.send({remoteTerm("late-2", 2, 1700)});
    t.account.firestore.advanceClock(5000);
    t.rounds();
    d->sync();
    SystemLog::setWriter(previousWriter);

    for (SyncComputer *computer : {t.a.get(), t.b.get(), t.c.get(), d.get()}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_NE(findTerm(computer->settings, "committed-in-2200"), nullptr);
        EXPECT_NE(findTerm(computer->settings, "late-1"), nullptr);
        EXPECT_NE(findTerm(computer->settings, "late-2"), nullptr);
        EXPECT_EQ(computer->state().cloudSyncStatus, CloudSyncStatus::synced());
    }
    expectConverged(*t.a, *t.b, *t.c);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const QString &line) {
        return line.contains("implausib") && line.contains("commit time");
    })) << logged.join("\n").toStdString();
}

// Items added while signed out, more than one batch: all go out in the
// sign-in's pass, and "Up to Date" is never shown while some wait.
TEST(ThreeComputerConvergence, SignInSendsEverythingAddedWhileSignedOutAtOnce)
{
    FirestoreAccount account;
    auto a = account.make("computer-a");
    auto b = account.make("computer-b");
    a->signIn();
    for (int i = 0; i < 120; ++i) {
        b->settings.personalDictionary.push_back(term(QStringLiteral("local-%1").arg(i), 500));
    }
    b->settingsStore->save(b->settings);
    b->signIn();
    EXPECT_EQ(b->state().cloudSyncStatus, CloudSyncStatus::synced());
    EXPECT_EQ(b->queue->count(), 0);
    for (const CloudSyncState &state : b->published) {
        if (state.cloudSyncStatus == CloudSyncStatus::synced()) {
            EXPECT_EQ(state.syncQueueDepth, 0);
        }
    }
    a->sync();
    EXPECT_EQ(a->settings.personalDictionary.size(), 120u);
}

// A sign-in reads the account's documents once, not once by clock and
// again by commit time.
TEST(ThreeComputerConvergence, ASignInReadsEachDocumentOnce)
{
    FirestoreAccount account;
    auto a = account.make("computer-a");
    a->signIn();
    editAt(*a, 2000, [](AppSettings &s) {
        for (int i = 0; i < 300; ++i) {
            s.personalDictionary.push_back(term(QStringLiteral("term-%1").arg(i), 2000));
        }
    });
    for (int pass = 0; pass < 10 && a->queue->count() > 0; ++pass) {
        a->sync();
    }
    ASSERT_EQ(a->queue->count(), 0);
    const qsizetype documents = account.firestore.documents(account.config.collectionID, "account-user").size();
    account.firestore.advanceClock(60000);

    auto b = account.make("computer-b");
    const qsizetype before = account.firestore.documentReads();
    b->signIn();
    EXPECT_EQ(b->settings.personalDictionary.size(), 300u);
    // Each full page holds back its last clock for the next one.
    EXPECT_LE(account.firestore.documentReads() - before, documents + documents / 50 + 8);
}

// Bursts committed in one instant of the store's clock, longer than a pass
// reads (20 pages of 50): every computer reads them in a few passes, sends
// its own change meanwhile and ends up to date with all of them. And more
// documents at one logical clock than a page holds all reach every computer.
TEST(ThreeComputerConvergence, ABurstCommittedInOneInstantIsReadInAFewPasses)
{
    enum class Burst { ownAtSignIn, anotherWriter, oneClock };
    struct Case {
        const char *what;
        Burst burst;
        int terms;
    };
    for (const Case &row : {Case{"a computer's own terms, sent as it signs in", Burst::ownAtSignIn, 1100},
                            Case{"another writer's terms", Burst::anotherWriter, 1100},
                            Case{"another writer's terms at one clock", Burst::oneClock, 300}}) {
        SCOPED_TRACE(row.what);
        FirestoreAccount account;
        auto a = account.make("computer-a", true);
        auto b = account.make("computer-b", true);
        auto c = account.make("computer-c", true);
        a->signIn();
        b->signIn();
        std::vector<SyncEnvelope> terms;
        for (int i = 0; i < row.terms; ++i) {
            const qint64 clock = a->queue->logicalClockFloor() + 1 + (row.burst == Burst::oneClock ? 0 : i);
            terms.push_back(remoteTerm(QStringLiteral("burst-%1").arg(i, 4, 10, QLatin1Char('0')), clock, 500));
        }
        const qsizetype readsBefore = account.firestore.documentReads();
        if (row.burst == Burst::ownAtSignIn) {
            a->coordinator->signOutOfCloudSync();
            for (int i = 0; i < row.terms; ++i) {
                a->settings.personalDictionary.push_back(term(QStringLiteral("burst-%1").arg(i), 500));
            }
            a->settingsStore->save(a->settings);
            account.firestore.holdClock(true);
            a->signIn();
            // Sending 1,100 terms outlasts one settle on a loaded machine.
            for (int wait = 0; wait < 20 && a->queue->count() > 0; ++wait) {
                a->settle();
            }
            ASSERT_EQ(a->queue->count(), 0);
        } else {
            account.firestore.holdClock(row.burst == Burst::anotherWriter);
            account.send(terms);
        }
        account.firestore.holdClock(false);
        account.firestore.advanceClock(1);

        // A change made right after it, within the margin of the burst: it
        // goes out, and reaches the others, in the passes that read the burst.
        SyncComputer &writer = row.burst == Burst::ownAtSignIn ? *a : *b;
        editAt(writer, 2000, [](AppSettings &s) { s.theme = AppTheme::dark; });
        for (SyncComputer *computer : {a.get(), b.get()}) {
            computer->sync();
            SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
            EXPECT_EQ(computer->state().cloudSyncStatus, CloudSyncStatus::synced());
            EXPECT_EQ(computer->settings.personalDictionary.size(), static_cast<size_t>(row.terms));
            EXPECT_EQ(computer->settings.theme, AppTheme::dark);
        }
        c->signIn();
        // Reading it all outlasts one settle on a loaded machine too.
        for (int wait = 0; wait < 20 && c->state().cloudSyncStatus != CloudSyncStatus::synced(); ++wait) {
            c->settle();
        }
        EXPECT_EQ(c->settings.personalDictionary.size(), static_cast<size_t>(row.terms));
        // Each computer reads the burst by clock, by commit time and once
        // more when a late write among it would be visible; no more.
        account.firestore.advanceClock(5000);
        for (SyncComputer *computer : {a.get(), b.get(), c.get()}) {
            computer->sync();
        }
        EXPECT_LE(account.firestore.documentReads() - readsBefore, 3 * 3 * row.terms + 200);
        const qsizetype readsAfterBurst = account.firestore.documentReads();
        for (int pass = 0; pass < 2; ++pass) {
            account.firestore.advanceClock(5000);
            for (SyncComputer *computer : {a.get(), b.get(), c.get()}) {
                computer->sync();
            }
        }
        EXPECT_LE(account.firestore.documentReads() - readsAfterBurst, 2 * 3 * 3);
        expectConverged(*a, *b, *c);
    }
}

// The settings file turns read-only while a computer merges others' changes
// and makes its own: nothing is lost on it, whether it starts again while the
// file is still read-only or after it can be written again.
TEST(ThreeComputerConvergence, AFailedSettingsWriteLosesNothing)
{
    for (const bool writableBeforeRestart : {true, false}) {
        SCOPED_TRACE(writableBeforeRestart ? "writable again before the restart" : "restarted while read-only");
        ThreeOnFirestore t;
        editAt(*t.b, 2000, [](AppSettings &s) { s.personalDictionary.push_back(term("kept", 2000)); });
        t.rounds();

        t.a->defaults->readOnlyKey = t.a->settingsStore->key();
        editAt(*t.b, 3000, [](AppSettings &s) {
            s.personalDictionary.push_back(term("from-b", 3000));
            s.theme = AppTheme::dark;
        });
        t.a->sync();
        editAt(*t.a, 4000, [](AppSettings &s) {
            std::erase_if(s.personalDictionary, [](const auto &item) { return item.spokenForm == "kept"; });
            s.fillerRemovalAggressiveness = 0.7;
        });
        editAt(*t.b, 5000, [](AppSettings &s) { s.personalDictionary.push_back(term("later-from-b", 5000)); });
        t.a->sync();
        // Added offline: nobody else has it when A stops.
        t.a->network->online = false;
        editAt(*t.a, 6000, [](AppSettings &s) { s.personalDictionary.push_back(term("from-a", 6000)); });
        if (writableBeforeRestart) {
            t.a->defaults->readOnlyKey.clear();
            t.a->sync();
        }
        t.a->restart();
        t.a->defaults->readOnlyKey.clear();
        t.a->network->online = true;
        t.rounds();

        for (SyncComputer *computer : t.all()) {
            SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
            EXPECT_NE(findTerm(computer->settings, "from-b"), nullptr);
            EXPECT_NE(findTerm(computer->settings, "later-from-b"), nullptr);
            EXPECT_NE(findTerm(computer->settings, "from-a"), nullptr);
            EXPECT_EQ(findTerm(computer->settings, "kept"), nullptr);
            EXPECT_EQ(computer->settings.theme, AppTheme::dark);
            EXPECT_EQ(computer->settings.fillerRemovalAggressiveness, 0.7);
        }
        expectConverged(*t.a, *t.b, *t.c);
    }
}

// A disk that fills between two writes, or is full, while a computer with a
// dozen changes queued offline (an outbox larger than its settings) adds a
// term: the term is stored with what it queued or not at all, never in the
// settings alone, where no other computer would ever get it. Freed, the disk
// takes it with the next sync; where Quillane stops before, it is lost on
// this computer too (as the user is told), and nowhere else.
TEST(ThreeComputerConvergence, ANearlyFullDiskNeverLeavesAChangeOnOneComputerAlone)
{
    struct Row {
        const char *name;
        bool roomForTheSettingsAlone;
        bool syncsOnceFreed;
    };
    for (const Row &row : {Row{"room for the settings, not the outbox", true, false},
                           Row{"room for the settings, not the outbox; a sync once freed", true, true},
                           Row{"full", false, false}, Row{"full; a sync once freed", false, true}}) {
        SCOPED_TRACE(row.name);
        ThreeOnFirestore t;
        SyncComputer &b = *t.b;
        b.network->online = false;
        for (int n = 0; n < 12; ++n) {
            editAt(b, 2000 + 10 * n, [&](AppSettings &s) {
                s.fillerRemovalAggressiveness = 0.1 + 0.01 * n;
                s.theme = n % 2 == 0 ? AppTheme::dark : AppTheme::light;
            });
        }
        const qint64 settingsSize = b.defaults->data(b.settingsStore->key())->size();
        ASSERT_GT(b.defaults->data(b.queue->storageKey())->size(), settingsSize + 400);
        b.defaults->room = row.roomForTheSettingsAlone ? settingsSize + 200 : 0;
        editAt(b, 3000, [](AppSettings &s) { s.personalDictionary.push_back(term("on-a-full-disk", 3000)); });
        EXPECT_NE(findTerm(b.settings, "on-a-full-disk"), nullptr) << "used at once";
        b.defaults->room.reset();
        if (row.syncsOnceFreed) {
            b.sync();
        }
        b.restart();
        b.network->online = true;
        t.rounds();

        for (SyncComputer *computer : t.all()) {
            SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
            EXPECT_EQ(findTerm(computer->settings, "on-a-full-disk") != nullptr, row.syncsOnceFreed);
            EXPECT_DOUBLE_EQ(computer->settings.fillerRemovalAggressiveness, 0.21);
        }
        expectConverged(*t.a, *t.b, *t.c);
    }
}

// A sign-in owes the account what only this computer holds. Made while the
// settings file is read-only, with the restore not yet read, and Quillane
// started again before the file can be written: the restore still comes,
// and sends what was added while signed out. Made while nothing can be
// written, though the keyring takes the session: the sign-in is not stored
// without what it owes, so the next start is signed out, and signing in
// again sends it.
TEST(ThreeComputerConvergence, ASignInWhoseStateCannotBeStoredStillSendsWhatOnlyThisComputerHolds)
{
    for (const bool diskFull : {false, true}) {
        SCOPED_TRACE(diskFull ? "every write fails" : "the settings file is read-only");
        ThreeOnFirestore t;
        t.a->coordinator->signOutOfCloudSync();
        editAt(*t.a, 2000, [](AppSettings &s) { s.personalDictionary.push_back(term("only-on-a", 2000)); });
        if (diskFull) {
            t.a->defaults->full = true;
            // The restore's first read fails.
            t.a->network->failPullAt = 1;
        } else {
            t.a->defaults->readOnlyKey = t.a->settingsStore->key();
            editAt(*t.a, 2500,
                   [](AppSettings &s) { s.personalDictionary.push_back(term("kept-while-read-only", 2500)); });
            t.a->network->online = false;
        }
        t.a->signIn();
        t.a->defaults->full = false;
        t.a->restart();
        if (diskFull) {
            EXPECT_FALSE(t.a->state().isCloudSyncSignedIn());
            if (!t.a->state().isCloudSyncSignedIn()) {
                t.a->signIn();
            }
        } else {
            EXPECT_TRUE(t.a->queue->restoreUploadPending());
        }
        t.a->defaults->readOnlyKey.clear();
        t.a->network->online = true;
        t.rounds();

        for (SyncComputer *computer : t.all()) {
            SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
            EXPECT_NE(findTerm(computer->settings, "only-on-a"), nullptr);
            if (!diskFull) {
                EXPECT_NE(findTerm(computer->settings, "kept-while-read-only"), nullptr);
            }
        }
        EXPECT_FALSE(t.a->queue->restoreUploadPending());
        EXPECT_FALSE(t.a->defaults->data(t.a->queue->journalKey()).has_value());
        expectConverged(*t.a, *t.b, *t.c);
    }
}

namespace {

// A whole personal dictionary in one document, as earlier versions and
// other tools write it.
SyncEnvelope wholeDictionary(const std::vector<PersonalDictionaryTerm> &terms, qint64 clock, Date at)
{
    QJsonArray items;
    for (const PersonalDictionaryTerm &t : terms) {
        items.append(t.toJson());
    }
    return remoteEnvelope(SyncEntityType::dictionaryTerm, "personal-dictionary",
                          QString::fromUtf8(json::compact(items)), clock, at);
}

} // namespace

// Whole-list documents from another writer follow the rules of single items
// whatever the order they arrive in: an item a list holds never comes back
// over a newer delete of it, and an item a list lacks is deleted only where
// it is older than the list. Every computer, and one signing in afterwards,
// ends the same.
TEST(ThreeComputerConvergence, AWholeListObeysTheRulesOfItsItemsInAnyOrder)
{
    enum class Arrives { afterTheItemChanges, beforeThemByClock };
    struct Case {
        const char *what;
        Arrives arrives;
        // Written as an earlier version wrote it: item times, no commit time.
        bool earlierFormat;
    };
    for (const Case &row :
         {Case{"the list's clock above the item changes", Arrives::afterTheItemChanges, false},
          Case{"the list's clock below them", Arrives::beforeThemByClock, false},
          Case{"an earlier version's list, its clock above them", Arrives::afterTheItemChanges, true},
          Case{"an earlier version's list, its clock below them", Arrives::beforeThemByClock, true}}) {
        SCOPED_TRACE(row.what);
        ThreeOnFirestore t;
        // x, deleted after the list was made; older, made before the list
        // and left out of it; newer, made after the list and left out of it.
        editAt(*t.a, 2000, [](AppSettings &s) {
            s.personalDictionary.push_back(term("x", 2000));
            s.personalDictionary.push_back(term("older", 2000));
        });
        t.rounds();
        const PersonalDictionaryTerm x = *findTerm(t.a->settings, "x");
        editAt(*t.a, 4000, [](AppSettings &s) {
            std::erase_if(s.personalDictionary, [](const auto &item) { return item.spokenForm == "x"; });
        });
        editAt(*t.b, 4000, [](AppSettings &s) { s.personalDictionary.push_back(term("newer", 4000)); });
        t.rounds();
        const qint64 clock = row.arrives == Arrives::afterTheItemChanges ? t.a->queue->logicalClockFloor() + 10 : 1;
        const SyncEnvelope list = wholeDictionary({x, term("y", 3000)}, clock, 3000);
        if (row.earlierFormat) {
            putDocuments(t.account.firestore, {list});
        } else {
            t.account.send({list});
        }
        t.rounds();
        auto d = t.account.make("computer-d");
        d->signIn();
        // Only a sign-in reads a list of an earlier version written below
        // every cursor; the others read it once it has written it again.
        t.rounds();
        for (SyncComputer *computer : {t.a.get(), t.b.get(), t.c.get(), d.get()}) {
            SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
            EXPECT_EQ(spokenForms(computer->settings), (std::set<QString>{"newer", "y"}));
        }
        expectConverged(*t.a, *t.b, *t.c);
    }
}

// Items a computer holds only because an old list brought them are the
// account's: signing in again does not send them as its own new changes.
TEST(ThreeComputerConvergence, ItemsFromAWholeListAreNotSentAgainAtSignIn)
{
    ThreeOnFirestore t;
    std::vector<PersonalDictionaryTerm> listed;
    for (int i = 0; i < 5; ++i) {
        listed.push_back(term(QStringLiteral("listed-%1").arg(i), 1500));
    }
    t.account.send({wholeDictionary(listed, t.a->queue->logicalClockFloor() + 1, 1500)});
    t.rounds();
    ASSERT_EQ(t.b->settings.personalDictionary.size(), 5u);
    const qsizetype documents = t.account.firestore.documents(t.account.config.collectionID, "account-user").size();
    t.b->coordinator->signOutOfCloudSync();
    t.b->signIn();
    t.rounds();
    EXPECT_EQ(t.account.firestore.documents(t.account.config.collectionID, "account-user").size(), documents);
    for (SyncComputer *computer : t.all()) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_EQ(describe(computer->settings.personalDictionary), describe(listed));
    }
}

// A whole list with a low clock, made at 3000 without x; B, offline, edits x
// at 4000; then E signs in afresh at 5000. The list deleted x where it was
// read, but B's edit is later than the list: x comes back with it on every
// computer, and E sends no delete of an item it never had.
TEST(ThreeComputerConvergence, ASignInSendsNoDeleteOfAnItemItNeverHad)
{
    ThreeOnFirestore t;
    editAt(*t.a, 2000, [](AppSettings &s) { s.personalDictionary.push_back(term("x", 2000)); });
    t.rounds();
    t.b->network->online = false;
    rewriteTerm(*t.b, 4000, "x", "edited offline");
    t.account.send({wholeDictionary({term("y", 2500)}, 1, 3000)});
    t.account.firestore.advanceClock(5000);
    t.a->sync();
    t.c->sync();
    ASSERT_EQ(findTerm(t.a->settings, "x"), nullptr);

    auto e = t.account.make("computer-e");
    e->clock = 5000;
    e->signIn();
    int deletesFromE = 0;
    for (const QJsonObject &fields : t.account.firestore.documents(t.account.config.collectionID, "account-user")) {
        deletesFromE += fields.value("deviceID").toObject().value("stringValue") == "computer-e"
            && fields.value("operation").toObject().value("stringValue") == "delete";
    }
    EXPECT_EQ(deletesFromE, 0);

    t.b->network->online = true;
    t.rounds();
    e->sync();
    for (SyncComputer *computer : {t.a.get(), t.b.get(), t.c.get(), e.get()}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        const PersonalDictionaryTerm *x = findTerm(computer->settings, "x");
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->writtenForm, "edited offline");
        EXPECT_NE(findTerm(computer->settings, "y"), nullptr);
    }
    expectConverged(*t.a, *t.b, *t.c);
}

// A record stamped a century ahead is taken, one two centuries ahead is not,
// on every computer alike, whichever of them a computer happened to read
// first: here B reads the century first and the other record only after it
// (it was written with a lower clock), while the others read them the other
// way round. A later change by the user then reaches every computer.
TEST(ThreeComputerConvergence, AStampFarAheadIsJudgedAlikeWhateverWasReadBefore)
{
    constexpr Date year = 365.25 * 86400;
    // The theme as a current version writes it, stamped with its own time.
    const auto themeAt = [](AppTheme theme, qint64 clock, Date at) {
        SyncEnvelope e = remoteTheme(theme, clock, at);
        QJsonObject payload = json::parseObject(e.payloadJSON->toUtf8());
        payload.insert(kFieldUpdatedAtKey, QJsonObject{{"theme", at}});
        e.payloadJSON = QString::fromUtf8(json::compact(payload));
        return e;
    };
    ThreeOnFirestore t;
    const qint64 clock = t.a->queue->logicalClockFloor();
    t.account.send({themeAt(AppTheme::dark, clock + 10, t.a->clock + 100 * year)});
    t.b->sync();
    ASSERT_EQ(t.b->settings.theme, AppTheme::dark);
    t.account.send({themeAt(AppTheme::light, clock + 5, t.a->clock + 200 * year)});
    t.rounds();
    auto d = t.account.make("computer-d");
    d->signIn();
    for (SyncComputer *computer : {t.a.get(), t.b.get(), t.c.get(), d.get()}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_EQ(computer->settings.theme, AppTheme::dark);
    }

    editAt(*t.c, t.c->clock + 1000, [](AppSettings &s) { s.theme = AppTheme::system; });
    t.rounds();
    d->sync();
    for (SyncComputer *computer : {t.a.get(), t.b.get(), t.c.get(), d.get()}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_EQ(computer->settings.theme, AppTheme::system);
    }
    expectConverged(*t.a, *t.b, *t.c);
}

// Another tool wrote a document under a name of its own, not its envelope's
// identifier, and it ends a full page read by commit time. A change written
// late with a low clock after it still reaches every computer: the count
// that stands in for reading again compares the store's names with names.
TEST(ThreeComputerConvergence, ADocumentNamedApartFromItsIdHidesNoLateChange)
{
    ThreeOnFirestore t;
    t.account.firestore.advanceClock(5000);
    const qint64 floor = t.a->queue->logicalClockFloor();
    std::vector<SyncEnvelope> first;
    for (int i = 0; i < 49; ++i) {
        first.push_back(remoteTerm(QStringLiteral("first-%1").arg(i), floor + 1 + i, 1500));
    }
    t.account.send(first);
    t.account.firestore.advanceClock(1000);
    QJsonObject byHand = documentFields(remoteTerm("named-by-hand", floor + 50, 1500));
    byHand.insert("committedAt", committedAtValue(serverTime(t.account.firestore)));
    // Ordered before its identifier's text, whatever that is.
    t.account.firestore.putRawDocument(t.account.config.collectionID, "account-user", "0-written-by-hand", byHand);
    t.account.firestore.advanceClock(1000);
    std::vector<SyncEnvelope> more;
    for (int i = 0; i < 10; ++i) {
        more.push_back(remoteTerm(QStringLiteral("more-%1").arg(i), floor + 51 + i, 1500));
    }
    t.account.send(more);
    t.account.firestore.advanceClock(1000);
    t.account.send({remoteTerm("late", 1, 1500)});
    t.account.firestore.advanceClock(5000);

    t.rounds();
    auto d = t.account.make("computer-d");
    d->signIn();
    for (SyncComputer *computer : {t.a.get(), t.b.get(), t.c.get(), d.get()}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_EQ(computer->settings.personalDictionary.size(), 61u);
        EXPECT_NE(findTerm(computer->settings, "late"), nullptr);
        EXPECT_NE(findTerm(computer->settings, "named-by-hand"), nullptr);
    }
    expectConverged(*t.a, *t.b, *t.c);
}

namespace {

// A computer still running the version before commit and field times, as
// that version decided: it reads by clock after its cursor, keeps per
// artifact the envelope with the greatest clock (then time, then
// identifier), applies a settings record whole, replaces its whole
// dictionary with a whole list, and keeps the later of two copies of a term.
struct EarlierVersionComputer {
    explicit EarlierVersionComputer(FirestoreAccount &account)
    {
        auto tokens = std::make_shared<GivenTokenProvider>("account-user", "token");
        tokens->signedIn = true;
        transport = std::make_unique<FirestoreSyncTransport>(account.config, tokens, nullptr, account.server.url());
    }
    void sync()
    {
        for (;;) {
            const std::vector<SyncEnvelope> pulled = runTask(transport->fetchRemoteEnvelopes(cursor, std::nullopt));
            if (pulled.empty()) {
                return;
            }
            QMap<QString, SyncEnvelope> kept;
            for (const SyncEnvelope &envelope : pulled) {
                cursor = std::max(cursor, envelope.logicalClock);
                const QString key = envelope.artifactKey();
                kept.insert(key,
                            kept.contains(key) ? SyncConflictResolver::resolve(kept.value(key), envelope) : envelope);
            }
            std::vector<SyncEnvelope> winners(kept.begin(), kept.end());
            sortByClockTimeAndID(winners);
            for (const SyncEnvelope &envelope : winners) {
                apply(envelope);
            }
        }
    }
    void apply(const SyncEnvelope &envelope)
    {
        if (envelope.operation != SyncOperation::upsert || !envelope.payloadJSON) {
            return;
        }
        const QJsonValue payload = json::parse(envelope.payloadJSON->toUtf8());
        if (envelope.entityType == SyncEntityType::generalPreferences) {
            settings.applyCloudSettingsSnapshot(CloudSettingsSnapshot::fromJson(payload));
        } else if (envelope.entityType == SyncEntityType::dictionaryTerm
                   && envelope.entityID == "personal-dictionary") {
            settings.personalDictionary =
                json::decodeArray<PersonalDictionaryTerm>(payload.toArray(), &PersonalDictionaryTerm::fromJson);
        } else if (envelope.entityType == SyncEntityType::dictionaryTerm) {
            PersonalDictionaryTerm incoming = PersonalDictionaryTerm::fromJson(payload);
            incoming.id = QUuid::fromString(envelope.entityID);
            auto &list = settings.personalDictionary;
            const auto found =
                std::find_if(list.begin(), list.end(), [&](const auto &item) { return item.id == incoming.id; });
            if (found == list.end()) {
                list.push_back(incoming);
            } else if (!(found->updatedAt > incoming.updatedAt)) {
                *found = incoming;
            }
        }
    }
    std::unique_ptr<FirestoreSyncTransport> transport;
    qint64 cursor = 0;
    AppSettings settings = AppSettings::defaultValue();
};

} // namespace

// Written again so that every computer of this version reads it, an
// earlier version's record keeps its own clock: a computer still running
// that version, which lets the greater clock win and takes a record or a
// list whole, never reads the copy as a newer change over what it holds.
TEST(ThreeComputerConvergence, ACopyOfAnEarlierVersionsRecordUndoesNothingOnThatVersion)
{
    enum class Record { wholeList, settings };
    struct Case {
        const char *what;
        Record record;
    };
    for (const Case &row :
         {Case{"a whole dictionary", Record::wholeList}, Case{"the general preferences", Record::settings}}) {
        SCOPED_TRACE(row.what);
        ThreeOnFirestore t;
        EarlierVersionComputer earlier(t.account);
        if (row.record == Record::wholeList) {
            editAt(*t.b, 4000, [](AppSettings &s) { s.personalDictionary.push_back(term("newer", 4000)); });
        } else {
            editAt(*t.b, 4000, [](AppSettings &s) { s.theme = AppTheme::system; });
        }
        t.rounds();
        earlier.sync();
        // Written late by a computer of that version, below every cursor.
        t.account.firestore.advanceClock(5000);
        putDocuments(t.account.firestore,
                     {row.record == Record::wholeList ? wholeDictionary({term("older", 3000)}, 1, 3000)
                                                      : remoteTheme(AppTheme::dark, 1, 3000)});
        auto d = t.account.make("computer-d");
        d->signIn();
        t.account.firestore.advanceClock(5000);
        t.rounds();
        earlier.sync();
        if (row.record == Record::wholeList) {
            EXPECT_NE(findTerm(earlier.settings, "newer"), nullptr);
        } else {
            EXPECT_EQ(earlier.settings.theme, AppTheme::system);
        }
        expectConverged(*t.a, *t.b, *t.c);
    }
}

namespace {

// Quillane upgraded from the version before commit and field times: signed
// in with the cursor and clock where that version left them, settings never
// stamped.
void upgradedFromTheEarlierVersion(SyncComputer &computer, qint64 cursor)
{
    computer.defaults->setData(computer.queue->clockKey(), QByteArray::number(cursor));
    computer.store->stored = CloudSyncPersistedSession{"account-user", "me@example.com", "refresh", true, cursor};
    computer.restart();
}

} // namespace

// An earlier version's settings record written late, below every cursor:
// the computers that read it (one signing in) and those whose cursors had
// passed it end with the same settings.
TEST(ThreeComputerConvergence, AnEarlierVersionsSettingsRecordBelowTheCursorsReachesEveryComputer)
{
    FirestoreAccount account;
    auto a = account.make("computer-a");
    auto b = account.make("computer-b");
    upgradedFromTheEarlierVersion(*a, 6);
    upgradedFromTheEarlierVersion(*b, 6);
    account.firestore.advanceClock(5000);
    // As that version wrote it: no times of its fields, no commit time.
    putDocuments(account.firestore, {remoteTheme(AppTheme::dark, 3, 1500)});
    a->sync();
    b->sync();
    auto c = account.make("computer-c");
    c->signIn();
    account.firestore.advanceClock(5000);
    for (SyncComputer *computer : {a.get(), b.get(), c.get(), a.get(), b.get()}) {
        computer->sync();
    }
    for (SyncComputer *computer : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(computer->settings.theme, AppTheme::dark) << computer->settings.deviceIdentifier.toStdString();
    }
    expectConverged(*a, *b, *c);
}

// B is offline while A reads past clock 8; then an earlier version's term
// lands late at clock 3, between their cursors. B reads it; A, whose cursor
// had passed it, must get it too without anybody signing in.
TEST(ThreeComputerConvergence, AnEarlierVersionsChangeBetweenTwoCursorsReachesBoth)
{
    ThreeOnFirestore t;
    const qint64 bCursor = t.b->coordinator->remoteLogicalClockCursor();
    t.b->network->online = false;
    for (int i = 0; i < 5; ++i) {
        addTerm(*t.a, QStringLiteral("from-a-%1").arg(i));
    }
    t.c->sync();
    ASSERT_GT(t.a->coordinator->remoteLogicalClockCursor(), bCursor + 2);
    t.account.firestore.advanceClock(5000);
    putDocuments(t.account.firestore, {remoteTerm("earlier-version", bCursor + 1, 1500)});
    t.b->network->online = true;
    t.account.firestore.advanceClock(5000);
    t.rounds();
    for (SyncComputer *computer : t.all()) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_NE(findTerm(computer->settings, "earlier-version"), nullptr);
    }
    expectConverged(*t.a, *t.b, *t.c);
}

// A computer away while another one sent 300 changes one by one, a few or a
// tenth of them written late with a low clock (found only by commit time):
// one pass of Sync Now brings it up to date, reading each change about once,
// not everything after the first late one a second time.
// And where one change is sent again while the catch-up reads (a commit
// whose answer was lost): nothing tells whether the count took it where it
// lay before (see ADocumentWrittenAgainByAnotherToolNeverStandsInForAnUnreadOne),
// so it is not counted as met there, and the month is read once more by
// clock: two readings, not more.
TEST(ThreeComputerConvergence, ChangesWrittenLateAreReadInOnePassAtAboutOneReadEach)
{
    struct Case {
        int late;
        bool sentAgain;
    };
    for (const Case c : {Case{2, false}, Case{30, false}, Case{2, true}}) {
        SCOPED_TRACE(testing::Message() << c.late << (c.sentAgain ? " sent again" : ""));
        FirestoreAccount account;
        auto a = account.signedIn("computer-a", c.sentAgain ? 1 : CloudSyncCoordinator::maxPullPagesPerPass);
        a->sync();
        const qint64 floor = a->queue->logicalClockFloor();
        QString last;
        for (int i = 0; i < 300; ++i) {
            account.firestore.advanceClock(60000);
            const bool writtenLate = i % (300 / c.late) == 300 / c.late / 2;
            const SyncEnvelope change =
                remoteTerm(QStringLiteral("term-%1").arg(i), writtenLate ? 1 : floor + 1 + i, 1500);
            account.send({change});
            last = uuidText(change.id);
        }
        account.firestore.advanceClock(60000);
        const qsizetype before = account.firestore.documentReads();
        a->clock += 1;
        runTask(a->coordinator->flushSyncQueue(true));
        if (c.sentAgain) {
            // After the first page: the last change committed anew.
            ASSERT_LT(a->settings.personalDictionary.size(), 300u);
            QJsonObject fields = account.firestore.documents(account.config.collectionID, "account-user").value(last);
            fields.insert("committedAt", committedAtValue(serverTime(account.firestore)));
            account.firestore.putRawDocument(account.config.collectionID, "account-user", last, fields);
            a->settle();
        }
        EXPECT_EQ(a->settings.personalDictionary.size(), 300u);
        EXPECT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::synced());
        EXPECT_LE(account.firestore.documentReads() - before, (c.sentAgain ? 2 : 1) * 300 * 11 / 10);
    }
}

// A pass that ends on a full page of changes committed a moment ago, and the
// margin in which a write committed just before them may still become
// visible passes before the next one: that stretch is read again once, and
// the computer is up to date, however few pages a pass reads. (Seen on a
// loaded machine: passes of one page each asked for what follows, found it
// empty and the margin passed, and ended before reading it again, pass after
// pass.)
TEST(ThreeComputerConvergence, AMarginThatPassesBetweenTwoPassesIsReadAgainOnce)
{
    FirestoreAccount account;
    auto a = account.signedIn("computer-a", 1);
    a->sync();
    const qint64 floor = a->queue->logicalClockFloor();
    std::vector<SyncEnvelope> page;
    for (int i = 0; i < account.config.pullLimit; ++i) {
        page.push_back(remoteTerm(QStringLiteral("term-%1").arg(i), floor + 1 + i, 1500));
    }
    account.firestore.advanceClock(60000);
    account.send(page);
    const qsizetype before = account.firestore.documentReads();
    a->clock += 1;
    runTask(a->coordinator->flushSyncQueue(true));
    ASSERT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::syncing());
    account.firestore.advanceClock(5000);
    a->settle();
    EXPECT_EQ(a->settings.personalDictionary.size(), page.size());
    EXPECT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::synced());
    EXPECT_LE(account.firestore.documentReads() - before, qsizetype(page.size()) + 20);
}

// A catch-up longer than a pass sends this computer's own change meanwhile;
// cut short by Quillane stopping, it goes on where it stood after the start:
// nothing read before is read again, by clock or by commit time.
TEST(ThreeComputerConvergence, ACatchUpCutShortByARestartGoesOnWhereItStood)
{
    FirestoreAccount account;
    auto a = account.signedIn("computer-a", 1);
    account.firestore.advanceClock(5000);
    a->sync();
    const qint64 floor = a->queue->logicalClockFloor();
    std::vector<SyncEnvelope> terms;
    for (int i = 0; i < 150; ++i) {
        terms.push_back(remoteTerm(QStringLiteral("term-%1").arg(i), floor + 1 + i, 1500));
    }
    account.send(terms);
    account.firestore.advanceClock(5000);
    const qsizetype before = account.firestore.documentReads();
    a->clock += 1;
    AppSettings changed = a->settings;
    changed.theme = AppTheme::dark;
    a->commitEdit(a->settings, changed);
    runTask(a->coordinator->flushSyncQueue(true));
    ASSERT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::syncing());
    ASSERT_EQ(a->settings.personalDictionary.size(), 50u);
    EXPECT_EQ(a->queue->count(), 0);
    // Stamped above everything there: a computer reading by clock alone reads it.
    qint64 themeClock = 0;
    for (const QJsonObject &fields : account.firestore.documents(account.config.collectionID, "account-user")) {
        if (fields.value("entityType").toObject().value("stringValue") == "generalPreferences") {
            themeClock = std::max(
                themeClock, fields.value("logicalClock").toObject().value("integerValue").toString().toLongLong());
        }
    }
    EXPECT_GT(themeClock, floor + 150);
    a->restart();
    EXPECT_EQ(a->settings.personalDictionary.size(), 150u);
    EXPECT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::synced());
    EXPECT_LE(account.firestore.documentReads() - before, 150 + 10);
}

// Between two passes of one reading, another tool (a console, a retention
// rule) deletes a document the computer has read, and a change is written
// late with a low clock. The one never hides the other: the late change
// reaches the computer before it says "Up to Date". Read as a catch-up, and
// read by a sign-in, each over several passes.
TEST(ThreeComputerConvergence, ADeletedDocumentNeverHidesALateOne)
{
    enum class Reading { catchUp, signIn };
    struct Case {
        const char *what;
        Reading reading;
    };
    for (const Case &row : {Case{"a catch-up", Reading::catchUp}, Case{"a sign-in", Reading::signIn}}) {
        SCOPED_TRACE(row.what);
        ThreeOnFirestore t;
        const QString collection = t.account.config.collectionID;
        const qint64 floor = t.a->queue->logicalClockFloor();
        const auto writeTerms = [&](const QString &prefix, qint64 firstClock) {
            std::vector<SyncEnvelope> terms;
            for (int i = 0; i < 60; ++i) {
                terms.push_back(remoteTerm(QStringLiteral("%1-%2").arg(prefix).arg(i, 2, 10, QLatin1Char('0')),
                                           firstClock + i, 1500));
            }
            t.account.send(terms);
            t.account.firestore.advanceClock(5000);
            return terms;
        };
        // Deleted by another tool once read, and a change written late in its stead.
        const auto deleteAndWriteLate = [&](const SyncEnvelope &read) {
            ASSERT_TRUE(t.account.firestore.deleteDocument(collection, "account-user", uuidText(read.id)));
            QJsonObject late = documentFields(remoteTerm("late", 1, 1500));
            late.insert("committedAt", committedAtValue(serverTime(t.account.firestore)));
            t.account.firestore.putRawDocument(collection, "account-user", uuidText(makeUuid()), late);
            t.account.firestore.advanceClock(5000);
        };
        std::unique_ptr<SyncComputer> d;
        SyncComputer *reader = t.a.get();
        if (row.reading == Reading::catchUp) {
            // A page a pass: the reading of 120 changes takes three.
            t.a->pullPagesPerPass = 1;
            t.account.firestore.advanceClock(5000);
            t.a->restart();
            const std::vector<SyncEnvelope> terms = writeTerms("first", floor + 1);
            writeTerms("second", floor + 61);
            t.a->clock += 1;
            runTask(t.a->coordinator->flushSyncQueue(true));
            ASSERT_EQ(t.a->state().cloudSyncStatus, CloudSyncStatus::syncing());
            ASSERT_NE(findTerm(t.a->settings, "first-00"), nullptr);
            deleteAndWriteLate(terms.front());
            t.a->settle();
        } else {
            // A page a pass, the sign-in's reading stops twice on a pull that
            // times out: after its first page, and after the page that holds
            // the first changes written since it began.
            writeTerms("before", floor + 1);
            d = t.account.make("computer-d");
            d->pullPagesPerPass = 1;
            d->build();
            d->network->failPullAt = 3;
            d->signIn();
            const std::vector<SyncEnvelope> terms = writeTerms("during", floor + 61);
            d->network->failPullAt = 2;
            d->sync();
            ASSERT_EQ(d->state().cloudSyncStatus.kind(), CloudSyncStatus::Kind::error);
            ASSERT_NE(findTerm(d->settings, "during-00"), nullptr);
            deleteAndWriteLate(terms.front());
            d->sync();
            reader = d.get();
        }
        EXPECT_NE(findTerm(reader->settings, "late"), nullptr);
        EXPECT_EQ(reader->state().cloudSyncStatus, CloudSyncStatus::synced());
        t.rounds();
        for (SyncComputer *computer : t.all()) {
            SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
            EXPECT_NE(findTerm(computer->settings, "late"), nullptr);
        }
    }
}

// Documents this version reads but does not merge, among 300 changes: a
// newer version's kind of change, and a clock implausibly far ahead. Each
// costs one read: not again with every later pass, nor after a restart.
TEST(ThreeComputerConvergence, DocumentsReadButNotMergedCostOneReadEach)
{
    FirestoreAccount account;
    auto a = account.signedIn("computer-a", CloudSyncCoordinator::maxPullPagesPerPass);
    a->sync();
    const qint64 floor = a->queue->logicalClockFloor();
    for (int i = 0; i < 300; ++i) {
        account.firestore.advanceClock(60000);
        if (i % 30 == 15) {
            newerVersionDocument(account.firestore, floor + 1 + i);
        } else {
            const qint64 clock = i % 30 == 0 ? floor + (qint64(1) << 40) : floor + 1 + i;
            account.send({remoteTerm(QStringLiteral("term-%1").arg(i), clock, 1500)});
        }
    }
    account.firestore.advanceClock(60000);
    qsizetype reads = account.firestore.documentReads();
    a->sync();
    EXPECT_EQ(a->settings.personalDictionary.size(), 280u);
    EXPECT_EQ(a->state().cloudSyncStatus, CloudSyncStatus::synced());
    EXPECT_LE(account.firestore.documentReads() - reads, 300 * 11 / 10);
    // Later passes, the second of them Quillane starting again.
    for (int pass = 0; pass < 3; ++pass) {
        account.firestore.advanceClock(60000);
        reads = account.firestore.documentReads();
        if (pass == 1) {
            a->restart();
        } else {
            a->sync();
        }
        EXPECT_LE(account.firestore.documentReads() - reads, 4) << "pass " << pass;
    }
}

// After a catch-up counted what lies above the clock cursors, and before
// reading by commit time reached it, another tool writes again a document
// both computers read long ago, now with a clock above their cursors. It
// lay below them when counted, so it was not counted: met where it lies
// now, it would stand in for an earlier version's record above both
// cursors, which reading by commit time never finds. Both read that record
// before they say "Up to Date".
TEST(ThreeComputerConvergence, ADocumentWrittenAgainByAnotherToolNeverStandsInForAnUnreadOne)
{
    FirestoreAccount account;
    auto a = account.signedIn("computer-a", 1);
    auto b = account.signedIn("computer-b", 1);
    account.firestore.advanceClock(5000);
    const SyncEnvelope old =
        remoteTerm("written-again", std::max(a->queue->logicalClockFloor(), b->queue->logicalClockFloor()) + 1, 1500);
    account.send({old});
    account.firestore.advanceClock(5000);
    a->sync();
    b->sync();
    const qint64 top = std::max(a->coordinator->remoteLogicalClockCursor(), b->coordinator->remoteLogicalClockCursor());
    ASSERT_GE(std::min(a->coordinator->remoteLogicalClockCursor(), b->coordinator->remoteLogicalClockCursor()),
              old.logicalClock);

    // Above both cursors: an earlier version's record, and more than a page of changes.
    account.firestore.advanceClock(5000);
    putDocuments(account.firestore, {remoteTerm("earlier-version", top + 1, 1500)});
    std::vector<SyncEnvelope> more;
    for (int i = 0; i < 60; ++i) {
        more.push_back(remoteTerm(QStringLiteral("more-%1").arg(i), top + 2 + i, 1500));
    }
    account.send(more);
    account.firestore.advanceClock(5000);
    for (SyncComputer *computer : {a.get(), b.get()}) {
        // The count, then the first page.
        computer->clock += 1;
        runTask(computer->coordinator->flushSyncQueue(true));
        ASSERT_EQ(computer->state().cloudSyncStatus, CloudSyncStatus::syncing());
    }
    QJsonObject fields =
        account.firestore.documents(account.config.collectionID, "account-user").value(uuidText(old.id));
    ASSERT_FALSE(fields.isEmpty());
    fields.insert("logicalClock", QJsonObject{{"integerValue", QString::number(top + 100)}});
    fields.insert("committedAt", committedAtValue(serverTime(account.firestore)));
    account.firestore.putRawDocument(account.config.collectionID, "account-user", uuidText(old.id), fields);
    account.firestore.advanceClock(5000);
    for (SyncComputer *computer : {a.get(), b.get()}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        computer->settle();
        EXPECT_NE(findTerm(computer->settings, "earlier-version"), nullptr);
        EXPECT_NE(findTerm(computer->settings, "more-59"), nullptr);
        EXPECT_EQ(computer->state().cloudSyncStatus, CloudSyncStatus::synced());
    }
}

// X's commit of a term goes through but its answer is lost, so X sends it
// again later; Y read it within the margin, and another writer's change
// committed just before it became visible only after Y's read. When Y reads
// the margin again, the document sent again (gone further on, so out of the
// stretch read again) never stands in for the late one: Y reads it before it
// says "Up to Date", as X and a computer signing in do.
TEST(ThreeComputerConvergence, ADocumentSentAgainNeverHidesALateOne)
{
    ThreeOnFirestore t;
    SyncComputer &x = *t.a;
    SyncComputer &y = *t.b;
    FakeFirestore &store = t.account.firestore;
    store.advanceClock(5000);
    store.holdClock(true);
    // Committed first, with a clock long read; visible 1.5 s after its stamp.
    store.delayVisibility(1500);
    t.account.send({remoteTerm("late", 1, 1500)});
    store.advanceClock(100);
    store.loseCommitAnswers(1);
    addTerm(x, "sent-again");
    ASSERT_EQ(x.state().cloudSyncStatus.kind(), CloudSyncStatus::Kind::error);
    ASSERT_EQ(x.queue->count(), 1);

    store.advanceClock(200);
    y.sync();
    ASSERT_NE(findTerm(y.settings, "sent-again"), nullptr);
    ASSERT_EQ(findTerm(y.settings, "late"), nullptr);

    store.advanceClock(1500);
    x.sync();
    ASSERT_EQ(x.queue->count(), 0);
    store.advanceClock(3000);
    y.sync();
    EXPECT_NE(findTerm(y.settings, "late"), nullptr);
    EXPECT_EQ(y.state().cloudSyncStatus, CloudSyncStatus::synced());

    store.holdClock(false);
    store.advanceClock(5000);
    t.rounds();
    auto d = t.account.make("computer-d");
    d->build();
    d->signIn();
    for (SyncComputer *computer : {t.a.get(), t.b.get(), t.c.get(), d.get()}) {
        SCOPED_TRACE(computer->settings.deviceIdentifier.toStdString());
        EXPECT_NE(findTerm(computer->settings, "late"), nullptr);
        EXPECT_NE(findTerm(computer->settings, "sent-again"), nullptr);
    }
    expectConverged(*t.a, *t.b, *t.c);
}

// Every count answer the transport cannot read leaves the reading to a read:
// it costs reads and loses nothing. A count of none in the form the service
// documents (a read time and no result) is none. Through each, another
// computer's change and one written late with a low clock reach the reader,
// which ends "Up to Date".
TEST(ThreeComputerConvergence, ACountThatCannotBeReadNeverStopsSync)
{
    struct Case {
        const char *what;
        // In place of the service's own answer (none: the service's own).
        FakeFirestore::CountAnswer answer;
        bool readable;
    };
    const auto counted = [](const QJsonObject &count) {
        return [count](qint64, const QString &readTime) {
            return HttpResponse::json(
                200,
                QJsonDocument(QJsonArray{QJsonObject{
                                  {"result", QJsonObject{{"aggregateFields", QJsonObject{{"documents", count}}}}},
                                  {"readTime", readTime}}})
                    .toJson(QJsonDocument::Compact));
        };
    };
    const auto refused = [](int status, const char *body) {
        return [status, body](qint64, const QString &) { return HttpResponse::json(status, body); };
    };
    const Case cases[] = {
        {"the service's own answers", {}, true},
        {"a count written as a double", counted(QJsonObject{{"doubleValue", 1.0}}), false},
        {"a count written as text", counted(QJsonObject{{"stringValue", "1"}}), false},
        {"an empty stream", [](qint64, const QString &) { return HttpResponse::json(200, "[]"); }, false},
        {"an answer that is no list", [](qint64, const QString &) { return HttpResponse::json(200, "{}"); }, false},
        {"an index the aggregation lacks",
         refused(400,
                 R"({"error":{"code":400,"message":"The query requires an index.","status":"FAILED_PRECONDITION"}})"),
         false},
        {"a rule that refuses it", refused(403, R"({"error":{"code":403,"status":"PERMISSION_DENIED"}})"), false},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        ThreeOnFirestore t;
        t.account.firestore.answerCountsWith(row.answer);
        auto tokens = std::make_shared<GivenTokenProvider>("account-user", "token");
        tokens->signedIn = true;
        FirestoreSyncTransport transport(t.account.config, tokens, t.account.firestore.inProcessNetwork(),
                                         t.account.server.url());
        const qint64 top = std::numeric_limits<qint64>::max();
        const auto some = runTask(transport.countClocksBetween(0, top / 2));
        EXPECT_EQ(some.has_value(), row.readable);
        if (row.readable) {
            EXPECT_GT(some->documents, 0);
            // Nothing matches: a read time and no result, the documented form of none.
            const auto none = runTask(transport.countClocksBetween(top / 2, top));
            ASSERT_TRUE(none.has_value());
            EXPECT_EQ(none->documents, 0);
            EXPECT_GT(none->readTime, 0);
        }
        for (int pass = 0; pass < 2; ++pass) {
            t.account.firestore.advanceClock(5000);
            addTerm(*t.b, QStringLiteral("from-b-%1").arg(pass));
            t.account.send({remoteTerm(QStringLiteral("late-%1").arg(pass), 1, 1500)});
            t.account.firestore.advanceClock(5000);
            t.a->sync();
            EXPECT_NE(findTerm(t.a->settings, QStringLiteral("from-b-%1").arg(pass)), nullptr) << pass;
            EXPECT_NE(findTerm(t.a->settings, QStringLiteral("late-%1").arg(pass)), nullptr) << pass;
            EXPECT_EQ(t.a->state().cloudSyncStatus, CloudSyncStatus::synced()) << pass;
        }
        t.rounds();
        expectConverged(*t.a, *t.b, *t.c);
    }
}
