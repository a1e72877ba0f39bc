// Cloud sync: merging 1,000 remote envelopes into settings that hold 1,000
// dictionary terms (goal: under 20 ms), one coordinator pass that sends 50
// envelopes to a loopback Firestore and pulls, and the document reads that
// a pass with nothing new costs on an account of 500 changes (Firestore
// bills every document a query returns, and one for a query that returns
// none; goal: a few, not the 50 of a re-read window). Then the reads per
// document of catching up, and the presses of Sync Now it takes: a burst of
// 5,000 changes committed in one instant, at pull limits of 50, 250 and 500,
// and 30 days of another computer's changes read after 30 days offline, with
// 0, 10, 100 and 300 of them written late below the reader's cursor, or 10
// read but not merged (goal: one press, near one read per document, at most
// 1.1 with a hundred late), ten times as many changes, whose processor
// time should grow with them, ten times, not more, and a month in which one
// change is sent again while it is read (nothing tells whether the count
// took it where it lay before, so the month is read once more by clock: two
// readings, not more), and 3,000 and 30,000 changes with the settings
// stored by every page, as the application stores them (goal: the 30,000
// take at most 11 times the program's time of the 3,000). Each catch-up tells
// the processor time the loopback store took itself (store_cpu_ms), which is
// no part of the program's, and the catch-up's time without it (program_ms).

#include "core/sync/ProfileSyncMergeService.h"
#include "core/sync/SyncReplayService.h"
#include "platform/foundation/UserDefaults.h"
#include "services/sync/CloudSyncCoordinator.h"
#include "services/sync/FirestoreSyncTransport.h"
#include "services/storage/SettingsStore.h"
#include "services/sync/OfflineSyncQueueService.h"
#include "support/FakeFirestore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>
#include <utility>

using namespace quillane;

namespace {

PersonalDictionaryTerm term(int i, Date updatedAt)
{
    PersonalDictionaryTerm t;
    t.spokenForm = QStringLiteral("spoken form %1").arg(i);
    t.writtenForm = QStringLiteral("WrittenForm%1").arg(i);
    t.updatedAt = updatedAt;
    return t;
}

SyncEnvelope termEnvelope(const PersonalDictionaryTerm &t, qint64 clock)
{
    SyncEnvelope e;
    e.id = makeUuid();
    e.entityType = SyncEntityType::dictionaryTerm;
    e.entityID = uuidText(t.id);
    e.payloadJSON = QString::fromUtf8(json::compact(t.toJson()));
    e.logicalClock = clock;
    e.userID = QStringLiteral("user");
    e.deviceID = QStringLiteral("other-computer");
    e.updatedAt = t.updatedAt;
    return e;
}

// Half of the envelopes change terms the settings hold, half add new ones.
void BM_MergeThousandEnvelopesIntoThousandTerms(benchmark::State &state)
{
    AppSettings settings = AppSettings::defaultValue();
    for (int i = 0; i < 1000; ++i) {
        settings.personalDictionary.push_back(term(i, 100 + i));
    }
    std::vector<SyncEnvelope> envelopes;
    for (int i = 0; i < 500; ++i) {
        PersonalDictionaryTerm changed = settings.personalDictionary[static_cast<size_t>(i * 2)];
        changed.writtenForm += QStringLiteral(" (edited)");
        changed.updatedAt = 5000 + i;
        envelopes.push_back(termEnvelope(changed, i + 1));
        envelopes.push_back(termEnvelope(term(1000 + i, 6000 + i), 501 + i));
    }
    const ProfileSyncMergeService merge;
    for (auto _ : state) {
        AppSettings merged = merge.merge(settings, envelopes);
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_MergeThousandEnvelopesIntoThousandTerms)->Unit(benchmark::kMillisecond);

class FixedTokenProvider final : public CloudSyncTokenProviding {
public:
    QCoro::Task<CloudSyncPersistedSession> signInWithCustomToken(QString, QString email) override
    {
        co_return CloudSyncPersistedSession{QStringLiteral("user"), email, QStringLiteral("refresh"), true, 0};
    }
    QCoro::Task<QString> currentIDToken() override { co_return QStringLiteral("token"); }
    QString currentUserID() const override { return QStringLiteral("user"); }
    void restore(const CloudSyncPersistedSession &) override {}
    void signOut() override {}
};

class MemoryStore final : public CloudSyncSessionStoring {
public:
    std::optional<CloudSyncPersistedSession> session;
    QCoro::Task<std::optional<CloudSyncPersistedSession>> load() override
    {
        co_return std::optional<CloudSyncPersistedSession>(session);
    }
    QCoro::Task<bool> save(CloudSyncPersistedSession s) override
    {
        session = s;
        co_return true;
    }
    QCoro::Task<void> clear() override
    {
        session.reset();
        co_return;
    }
};

void settle(CloudSyncCoordinator &coordinator)
{
    for (int i = 0; i < 50 || coordinator.isSyncInFlight(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// A loopback Firestore that knows one user's token, and a transport to it
// (in process: for runs of thousands of requests).
struct LoopbackFirestore {
    test::FakeCloudServer server;
    test::FakeFirestore firestore{server};
    std::shared_ptr<FixedTokenProvider> tokens = std::make_shared<FixedTokenProvider>();
    FirebaseRuntimeConfig config;
    std::shared_ptr<FirestoreSyncTransport> transport;

    explicit LoopbackFirestore(qint64 pullLimit = FirebaseRuntimeConfig().pullLimit, bool inProcess = false)
    {
        firestore.allowToken(QStringLiteral("token"), QStringLiteral("user"));
        config.projectID = QStringLiteral("quillane-test");
        config.pullLimit = pullLimit;
        transport = std::make_shared<FirestoreSyncTransport>(
            config, tokens, inProcess ? firestore.inProcessNetwork() : nullptr, server.url());
    }

    // A change a newer version wrote: a kind of change this version does
    // not know, committed now.
    void putNewerVersionDocument(const SyncEnvelope &envelope)
    {
        QJsonObject fields;
        const FirestoreFields typed = FirestoreSyncCodec::fields(envelope);
        for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
            fields.insert(it.key(), it->toJson());
        }
        fields.insert(QStringLiteral("entityType"),
                      QJsonObject{{QStringLiteral("stringValue"), QStringLiteral("calendarEvent")}});
        fields.insert(QStringLiteral("committedAt"),
                      QJsonObject{{QStringLiteral("timestampValue"),
                                   FirestoreTimestampCodec::encode(
                                       dateFromUnixSeconds(static_cast<double>(firestore.serverTimeMs()) / 1000.0))}});
        firestore.putRawDocument(config.collectionID, QStringLiteral("user"), uuidText(envelope.id), fields);
    }

    // Another computer's changes, `perCommit` to a commit.
    void send(const std::vector<SyncEnvelope> &envelopes, size_t perCommit)
    {
        FirestoreSyncTransport writer(config, tokens, firestore.inProcessNetwork(), server.url());
        for (size_t start = 0; start < envelopes.size(); start += perCommit) {
            QCoro::waitFor(writer.send(
                {envelopes.begin() + static_cast<std::ptrdiff_t>(start),
                 envelopes.begin() + static_cast<std::ptrdiff_t>(std::min(envelopes.size(), start + perCommit))}));
        }
    }
};

// The measured computer: an empty outbox and default settings, signed in to
// the loopback Firestore and done with its first pass. With `storesSettings`,
// the settings are stored with the sync state whenever the coordinator stores
// them, as the application does.
struct SignedInComputer {
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<OfflineSyncQueueService> queue = std::make_shared<OfflineSyncQueueService>(defaults);
    SettingsStore store{defaults};
    AppSettings settings = AppSettings::defaultValue();
    // As the application counts its changes of the settings (not merges).
    quint64 settingsVersion = 0;
    std::unique_ptr<CloudSyncCoordinator> coordinator;
    // Called once, after the next merge is saved (what happens meanwhile).
    std::function<void()> afterMerge;

    explicit SignedInComputer(LoopbackFirestore &cloud, bool storesSettings = false)
    {
        settings.deviceIdentifier = QStringLiteral("bench-computer");
        CloudSyncCoordinator::Hooks hooks;
        hooks.settings = [this] { return settings; };
        hooks.heldSettings = [this] { return &settings; };
        hooks.heldSettingsVersion = [this] { return settingsVersion; };
        hooks.saveMergedSettings = [this, storesSettings](const AppSettings &merged, const QByteArray &encoded) {
            if (&merged != &settings) {
                settings = merged;
                ++settingsVersion;
            }
            if (afterMerge) {
                const std::function<void()> once = std::exchange(afterMerge, nullptr);
                once();
            }
            return !storesSettings || store.save(merged, encoded);
        };
        if (storesSettings) {
            hooks.settingsKey = store.key();
        }
        coordinator = std::make_unique<CloudSyncCoordinator>(
            queue, std::make_shared<SyncArtifactDiffer>(queue),
            std::make_shared<SyncReplayService>(queue, cloud.transport), cloud.tokens, std::make_shared<MemoryStore>(),
            std::make_shared<ProfileSyncMergeService>(), hooks);
        DesktopAccountSession account;
        account.email = QStringLiteral("me@example.com");
        account.firebaseCustomToken = QStringLiteral("custom");
        coordinator->signInToCloudSync(account);
        settle(*coordinator);
    }
    SignedInComputer(const SignedInComputer &) = delete;
    SignedInComputer &operator=(const SignedInComputer &) = delete;
};

void BM_PassOfFiftyEnvelopesAgainstLoopbackFirestore(benchmark::State &state)
{
    LoopbackFirestore cloud;
    SignedInComputer computer(cloud);
    OfflineSyncQueueService &queue = *computer.queue;
    CloudSyncCoordinator &coordinator = *computer.coordinator;

    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 50; ++i) {
            queue.enqueue(queue.makeEnvelope(SyncEntityType::dictionaryTerm, uuidText(makeUuid()),
                                             SyncOperation::upsert,
                                             QString::fromUtf8(json::compact(term(round * 50 + i, 10).toJson())),
                                             QStringLiteral("user"), std::nullopt, computer.settings.deviceIdentifier));
        }
        ++round;
        state.ResumeTiming();
        QCoro::waitFor(coordinator.flushSyncQueue(true));
        if (queue.count() != 0 || coordinator.state().cloudSyncStatus.kind() != CloudSyncStatus::Kind::synced) {
            state.SkipWithError("the pass did not send its batch");
            break;
        }
    }
}
BENCHMARK(BM_PassOfFiftyEnvelopesAgainstLoopbackFirestore)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DocumentReadsOfAnIdleSync(benchmark::State &state)
{
    LoopbackFirestore cloud;
    // Another computer wrote 500 changes, 50 to a commit.
    std::vector<SyncEnvelope> written;
    for (int i = 0; i < 500; ++i) {
        written.push_back(termEnvelope(term(i, 10), i + 1));
        if (written.size() == 50) {
            QCoro::waitFor(cloud.transport->send(written));
            written.clear();
        }
    }
    SignedInComputer computer(cloud);
    CloudSyncCoordinator &coordinator = *computer.coordinator;
    if (computer.settings.personalDictionary.size() != 500) {
        state.SkipWithError("the restore did not read the account");
        return;
    }
    // The first pass after the writes reads again what was committed in the
    // last two seconds before the restore's read (the margin); from then on
    // nothing new means next to nothing read.
    cloud.firestore.advanceClock(60000);
    QCoro::waitFor(coordinator.flushSyncQueue(true));
    qsizetype reads = 0;
    qsizetype passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Some time later: nothing written since.
        cloud.firestore.advanceClock(60000);
        const qsizetype before = cloud.firestore.documentReads();
        state.ResumeTiming();
        QCoro::waitFor(coordinator.flushSyncQueue(true));
        state.PauseTiming();
        reads += cloud.firestore.documentReads() - before;
        ++passes;
        state.ResumeTiming();
    }
    state.counters["document_reads"] = benchmark::Counter(static_cast<double>(reads) / static_cast<double>(passes));
}
BENCHMARK(BM_DocumentReadsOfAnIdleSync)->Unit(benchmark::kMillisecond)->Iterations(10);

// Sync Now pressed (a pass, and the passes it starts by itself) until the
// computer is up to date, a minute of the store's clock apart, and then
// twice more a minute later, when whatever was inside the margin of reading
// by commit time has been read again. The reads of all of them, and the presses.
struct CatchUp {
    qsizetype reads = 0;
    int presses = 0;
};

CatchUp catchUp(LoopbackFirestore &cloud, SignedInComputer &computer, size_t expectedTerms)
{
    const qsizetype before = cloud.firestore.documentReads();
    CatchUp result;
    while (result.presses < 50
           && (computer.settings.personalDictionary.size() < expectedTerms
               || computer.coordinator->state().cloudSyncStatus.kind() != CloudSyncStatus::Kind::synced)) {
        ++result.presses;
        QCoro::waitFor(computer.coordinator->flushSyncQueue(true));
        settle(*computer.coordinator);
        cloud.firestore.advanceClock(60000);
    }
    for (int pass = 0; pass < 2; ++pass) {
        cloud.firestore.advanceClock(60000);
        QCoro::waitFor(computer.coordinator->flushSyncQueue(true));
        settle(*computer.coordinator);
    }
    result.reads = cloud.firestore.documentReads() - before;
    return result;
}

void reportCatchUp(benchmark::State &state, const CatchUp &caughtUp, size_t documents, qint64 storeNs,
                   std::optional<qint64> elapsedNs = std::nullopt)
{
    state.counters["reads_per_document"] =
        benchmark::Counter(static_cast<double>(caughtUp.reads) / static_cast<double>(documents));
    state.counters["presses"] = benchmark::Counter(caughtUp.presses);
    state.counters["store_cpu_ms"] = benchmark::Counter(static_cast<double>(storeNs) / 1e6);
    if (elapsedNs) {
        // The catch-up's own time: what the store took to answer is no part of it.
        state.counters["program_ms"] = benchmark::Counter(static_cast<double>(*elapsedNs - storeNs) / 1e6);
    }
}

// Another computer's 5,000 terms committed in one instant of the store's
// clock (an import), read by a computer that is up to date otherwise.
void BM_DocumentReadsOfABurstInOneInstant(benchmark::State &state)
{
    constexpr size_t burst = 5000;
    for (auto _ : state) {
        state.PauseTiming();
        LoopbackFirestore cloud(state.range(0), true);
        SignedInComputer computer(cloud);
        std::vector<SyncEnvelope> terms;
        const qint64 clock = computer.queue->logicalClockFloor();
        for (size_t i = 0; i < burst; ++i) {
            terms.push_back(termEnvelope(term(static_cast<int>(i), 10), clock + 1 + static_cast<qint64>(i)));
        }
        cloud.firestore.advanceClock(60000);
        cloud.firestore.holdClock(true);
        cloud.send(terms, 500);
        state.ResumeTiming();
        // Sync Now pressed at once: read while the burst is inside the margin.
        const qsizetype before = cloud.firestore.documentReads();
        const qint64 storeBefore = cloud.firestore.handlingNanoseconds();
        QCoro::waitFor(computer.coordinator->flushSyncQueue(true));
        settle(*computer.coordinator);
        cloud.firestore.holdClock(false);
        CatchUp caughtUp = catchUp(cloud, computer, burst);
        caughtUp.reads = cloud.firestore.documentReads() - before;
        ++caughtUp.presses;
        state.PauseTiming();
        if (computer.settings.personalDictionary.size() != burst) {
            state.SkipWithError("the burst was not read whole");
            break;
        }
        reportCatchUp(state, caughtUp, burst, cloud.firestore.handlingNanoseconds() - storeBefore);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DocumentReadsOfABurstInOneInstant)
    ->Arg(50)
    ->Arg(250)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 30 days offline, while another computer made `perDay` changes a day, each
// sent on its own some minutes after the one before. Of them, `late` were
// written late with a low clock, and `setAside` are documents this version
// reads but does not merge (half a newer version's kind of change, half a
// clock implausibly far ahead), all spread over the month. Found only by
// commit time, the late ones should cost about a read each, not a second
// reading, and so should those set aside. With `sentAgain`, the month's last
// change is sent again once the catch-up has merged its first page (a
// commit whose answer was lost): the month is then read once more by clock.
// With `storesSettings`, the settings are stored as the application stores
// them.
void thirtyDayCatchUp(benchmark::State &state, int late, int setAside, int perDay = 100, bool sentAgain = false,
                      bool storesSettings = false)
{
    constexpr int days = 30;
    const int special = late + setAside;
    for (auto _ : state) {
        state.PauseTiming();
        LoopbackFirestore cloud(FirebaseRuntimeConfig().pullLimit, true);
        SignedInComputer computer(cloud, storesSettings);
        // Up to date before it goes: its cursor has passed its own first changes.
        cloud.firestore.advanceClock(60000);
        QCoro::waitFor(computer.coordinator->flushSyncQueue(true));
        qint64 clock = computer.queue->logicalClockFloor();
        int written = 0;
        QUuid lastSent;
        for (int change = 0; change < days * perDay; ++change) {
            cloud.firestore.advanceClock(86400 * 1000 / perDay);
            const bool isSpecial = written < special && change == (written + 1) * days * perDay / (special + 1);
            // The late ones first, then those set aside, each kind spread evenly.
            const bool writtenLate = isSpecial && written < late;
            const bool aside = isSpecial && !writtenLate;
            SyncEnvelope envelope = termEnvelope(term(change, 10 + change), writtenLate ? 1 : ++clock);
            if (aside && written % 2 == 0) {
                envelope.logicalClock = clock + (qint64(1) << 40);
            }
            if (aside && written % 2 == 1) {
                cloud.putNewerVersionDocument(envelope);
            } else {
                cloud.send({envelope}, 1);
            }
            lastSent = envelope.id;
            written += isSpecial ? 1 : 0;
        }
        if (sentAgain) {
            const QString last = uuidText(lastSent);
            computer.afterMerge = [&cloud, last] {
                QJsonObject fields =
                    cloud.firestore.documents(cloud.config.collectionID, QStringLiteral("user")).value(last);
                fields.insert(QStringLiteral("committedAt"),
                              QJsonObject{{QStringLiteral("timestampValue"),
                                           FirestoreTimestampCodec::encode(dateFromUnixSeconds(
                                               static_cast<double>(cloud.firestore.serverTimeMs() + 1) / 1000.0))}});
                cloud.firestore.putRawDocument(cloud.config.collectionID, QStringLiteral("user"), last, fields);
            };
        }
        const qint64 storeBefore = cloud.firestore.handlingNanoseconds();
        state.ResumeTiming();
        QElapsedTimer elapsed;
        elapsed.start();
        const auto expected = static_cast<size_t>(days * perDay - setAside);
        const CatchUp caughtUp = catchUp(cloud, computer, expected);
        const qint64 elapsedNs = elapsed.nsecsElapsed();
        state.PauseTiming();
        if (computer.settings.personalDictionary.size() != expected) {
            state.SkipWithError("the changes were not read whole");
            break;
        }
        reportCatchUp(state, caughtUp, static_cast<size_t>(days * perDay),
                      cloud.firestore.handlingNanoseconds() - storeBefore, elapsedNs);
        state.ResumeTiming();
    }
}

void BM_DocumentReadsOfAThirtyDayCatchUp(benchmark::State &state)
{
    thirtyDayCatchUp(state, static_cast<int>(state.range(0)), 0);
}
BENCHMARK(BM_DocumentReadsOfAThirtyDayCatchUp)
    ->Arg(0)
    ->Arg(10)
    ->Arg(100)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same month with a thousand changes a day: 30,000.
void BM_DocumentReadsOfAThirtyDayCatchUpOfThirtyThousandChanges(benchmark::State &state)
{
    thirtyDayCatchUp(state, 0, 0, 1000);
}
BENCHMARK(BM_DocumentReadsOfAThirtyDayCatchUpOfThirtyThousandChanges)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DocumentReadsOfAThirtyDayCatchUpWithDocumentsSetAside(benchmark::State &state)
{
    thirtyDayCatchUp(state, 0, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_DocumentReadsOfAThirtyDayCatchUpWithDocumentsSetAside)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_DocumentReadsOfAThirtyDayCatchUpWithADocumentSentAgain(benchmark::State &state)
{
    thirtyDayCatchUp(state, 0, 0, 100, true);
}
BENCHMARK(BM_DocumentReadsOfAThirtyDayCatchUpWithADocumentSentAgain)->Unit(benchmark::kMillisecond)->Iterations(1);

// 3,000 and 30,000 changes, the settings stored as the application stores them.
void BM_ThirtyDayCatchUpStoringTheSettings(benchmark::State &state)
{
    thirtyDayCatchUp(state, 0, 0, static_cast<int>(state.range(0)), false, true);
}
BENCHMARK(BM_ThirtyDayCatchUpStoringTheSettings)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
