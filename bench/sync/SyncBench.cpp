// Cloud sync: merging 1,000 remote envelopes into settings that hold 1,000
// dictionary terms (goal: under 20 ms), one coordinator pass that sends 50
// envelopes to a loopback Firestore and pulls, and the document reads that
// a pass with nothing new costs on an account of 500 changes (Firestore
// bills every document a query returns, and one for a query that returns
// none; goal: a few, not the 50 of a re-read window).

#include "core/sync/ProfileSyncMergeService.h"
#include "core/sync/SyncReplayService.h"
#include "platform/foundation/UserDefaults.h"
#include "services/sync/CloudSyncCoordinator.h"
#include "services/sync/FirestoreSyncTransport.h"
#include "services/sync/OfflineSyncQueueService.h"
#include "support/FakeFirestore.h"

#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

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

// A loopback Firestore that knows one user's token, and a transport to it.
struct LoopbackFirestore {
    test::FakeCloudServer server;
    test::FakeFirestore firestore{server};
    std::shared_ptr<FixedTokenProvider> tokens = std::make_shared<FixedTokenProvider>();
    std::shared_ptr<FirestoreSyncTransport> transport;

    LoopbackFirestore()
    {
        firestore.allowToken(QStringLiteral("token"), QStringLiteral("user"));
        FirebaseRuntimeConfig config;
        config.projectID = QStringLiteral("quillane-test");
        transport = std::make_shared<FirestoreSyncTransport>(config, tokens, nullptr, server.url());
    }
};

// The measured computer: an empty outbox and default settings, signed in to
// the loopback Firestore and done with its first pass.
struct SignedInComputer {
    std::shared_ptr<OfflineSyncQueueService> queue =
        std::make_shared<OfflineSyncQueueService>(std::make_shared<InMemoryUserDefaults>());
    AppSettings settings = AppSettings::defaultValue();
    std::unique_ptr<CloudSyncCoordinator> coordinator;

    explicit SignedInComputer(LoopbackFirestore &cloud)
    {
        settings.deviceIdentifier = QStringLiteral("bench-computer");
        CloudSyncCoordinator::Hooks hooks;
        hooks.settings = [this] { return settings; };
        hooks.saveMergedSettings = [this](const AppSettings &merged) {
            settings = merged;
            return true;
        };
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

} // namespace
