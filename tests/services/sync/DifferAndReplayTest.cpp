/*
 * Checks how differences between two settings values become queued envelopes, and how the queue is
 * then drained in batches. The differ compares old and new settings and enqueues envelopes for
 * what changed; the replay service hands pending envelopes to a transport and removes those it
 * acknowledges. Both work on the same kind of queue, kept here in in-memory defaults, so each test
 * starts empty. A scripted transport decides which envelopes count as delivered.
 */
#include "core/QuillaneError.h"
#include "core/sync/SyncArtifactDiffer.h"
#include "core/sync/SyncReplayService.h"
#include "platform/foundation/UserDefaults.h"
#include "services/sync/NoopSyncTransport.h"
#include "services/sync/OfflineSyncQueueService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

// The order checks below rely on this identifier sorting before kIDB, as 0F comes before 7C.
const QString kIDA = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kIDB = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

// Two calls with the same arguments give equal terms, so the differ sees no change between them;
// passing another updatedAt is enough to mark a term as edited.
PersonalDictionaryTerm term(const QString &id, const QString &spoken, Date updatedAt = 10)
{
    PersonalDictionaryTerm t;
    t.id = QUuid::fromString(id);
    t.spokenForm = spoken;
    t.updatedAt = updatedAt;
    return t;
}

struct DifferFixture {
    std::shared_ptr<OfflineSyncQueueService> queue =
        std::make_shared<OfflineSyncQueueService>(std::make_shared<InMemoryUserDefaults>());
    SyncArtifactDiffer differ{queue};
    AppSettings base = AppSettings::defaultValue();

    std::vector<SyncEnvelope> diff(const AppSettings &next, bool signedIn = true,
                                   std::optional<QString> user = QStringLiteral("user"))
    {
        // Clearing first means the result holds only what this call queued, so one fixture can
        // serve several comparisons against the same base.
        queue->clear();
        differ.enqueueArtifactsIfNeeded(base, next, signedIn, user);
        return queue->pending(100);
    }
};

// Acknowledges a scripted part of every batch.
class ScriptedTransport final : public SyncTransporting {
public:
    // Must be set before a batch is sent, as calling an empty std::function throws. Draining an
    // empty queue does not get this far.
    std::function<std::vector<QUuid>(const std::vector<SyncEnvelope> &)> answer;
    std::vector<size_t> batchSizes;
    // Only sending is overridden, so pulling through this transport uses the base class behaviour,
    // which the drain test expects to return nothing.
    QCoro::Task<std::vector<QUuid>> send(std::vector<SyncEnvelope> envelopes) override
    {
        batchSizes.push_back(envelopes.size());
        co_return answer(envelopes);
    }
};

std::vector<QUuid> ids(const std::vector<SyncEnvelope> &envelopes, size_t count)
{
    std::vector<QUuid> result;
    // Stops at the shorter of count and the batch size, so a script may ask for more than it was
    // given.
    for (size_t i = 0; i < std::min(count, envelopes.size()); ++i) {
        result.push_back(envelopes[i].id);
    }
    return result;
}

} // namespace

TEST(SyncArtifactDiffer, QueuesOnlyWhatChangedAndOnlyWhenSignedIn)
{
    DifferFixture f;
    AppSettings next = f.base;
    next.theme = AppTheme::dark;
    // Three ways of having no account: signed out, an empty user identifier and none at all. Each
    // must queue nothing, even though the theme did change.
    EXPECT_TRUE(f.diff(next, false).empty());
    EXPECT_TRUE(f.diff(next, true, QString()).empty());
    EXPECT_TRUE(f.diff(next, true, std::nullopt).empty());

    const auto themed = f.diff(next);
    ASSERT_EQ(themed.size(), 1u);
    EXPECT_EQ(themed[0].entityType, SyncEntityType::generalPreferences);
    EXPECT_EQ(themed[0].entityID, "general-preferences");
    EXPECT_EQ(themed[0].deviceID, next.deviceIdentifier);
    EXPECT_EQ(themed[0].userID, QString("user"));
    // The snapshot, with when each of its fields last changed: only the theme now.
    QJsonObject sent = json::parseObject(themed[0].payloadJSON->toUtf8());
    const QJsonObject times = sent.take("fieldUpdatedAt").toObject();
    EXPECT_EQ(sent, next.cloudSettingsSnapshot().toJson());
    EXPECT_EQ(times.value("theme").toDouble(), themed[0].updatedAt);
    EXPECT_EQ(times.value("showsDesktopStatusPill").toDouble(), 0.0);
    EXPECT_EQ(times.value("hotbarAssignments.1").toDouble(), 0.0);

    next = f.base;
    // The comparison has a tolerance: 0.60005 counts as unchanged from the base, while 0.6002 is
    // far enough away to be queued. This keeps rounding noise from causing sync traffic.
    next.fillerRemovalAggressiveness = 0.60005;
    EXPECT_TRUE(f.diff(next).empty());
    next.fillerRemovalAggressiveness = 0.6002;
    const auto policy = f.diff(next);
    ASSERT_EQ(policy.size(), 1u);
    EXPECT_EQ(policy[0].entityID, "refinement-policy");
    // QJsonObject returns its keys sorted, so the expected list has to stay in alphabetical order
    // when a field is added.
    EXPECT_EQ(json::parseObject(policy[0].payloadJSON->toUtf8()).keys(),
              (QStringList{"enabledRefinementCommands", "fieldUpdatedAt", "fillerRemovalAggressiveness",
                           "ignoredUnknownWords", "unknownWordPromptLimitPerTranscript", "unknownWordPromptsEnabled"}));

    next = f.base;
    // The order of the commands is part of their value, so reversing them is a change, unlike the
    // reordered dictionary in the next test.
    std::reverse(next.enabledRefinementCommands.begin(), next.enabledRefinementCommands.end());
    EXPECT_EQ(f.diff(next).size(), 1u);
}

TEST(SyncArtifactDiffer, ListItemsTravelOneByOneUpsertsBeforeDeletes)
{
    DifferFixture f;
    f.base.personalDictionary = {term(kIDA, "a"), term(kIDB, "b")};

    AppSettings reordered = f.base;
    // Terms are matched by identifier and not by position, so swapping them queues nothing.
    std::swap(reordered.personalDictionary[0], reordered.personalDictionary[1]);
    EXPECT_TRUE(f.diff(reordered).empty());

    AppSettings edited = f.base;
    edited.personalDictionary = {term(kIDB, "b", 11)}; // B touched, A removed
    const auto changes = f.diff(edited);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].operation, SyncOperation::upsert);
    EXPECT_EQ(changes[0].entityID, kIDB);
    EXPECT_EQ(changes[1].operation, SyncOperation::remove);
    EXPECT_EQ(changes[1].entityID, kIDA);
    EXPECT_FALSE(changes[1].payloadJSON.has_value());
    // Clocks are handed out in queue order: if the upsert of B gets n, the removal of A gets n +
    // 1, and receivers sorting by clock see the same order.
    EXPECT_EQ(changes[1].logicalClock, changes[0].logicalClock + 1);

    // New items go out in identifier order; a repeated identifier once, with the later item.
    f.base.personalDictionary.clear();
    AppSettings added = f.base;
    // B is listed first and A twice, so this covers both sorting and duplicates: A goes out first,
    // once, with the text "second".
    added.personalDictionary = {term(kIDB, "b"), term(kIDA, "first"), term(kIDA, "second")};
    const auto fresh = f.diff(added);
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0].entityID, kIDA);
    EXPECT_EQ(PersonalDictionaryTerm::fromJson(json::parse(fresh[0].payloadJSON->toUtf8())).spokenForm, "second");
}

TEST(SyncArtifactDiffer, FullSnapshotQueuesEveryArtifact)
{
    DifferFixture f;
    AppSettings current = f.base;
    current.personalDictionary = {term(kIDB, "b"), term(kIDA, "a")};
    current.snippetTemplates = {SnippetTemplate{}};
    // A snapshot needs an owner too; with an empty user identifier the queue stays empty.
    f.differ.enqueueFullSnapshot(current, QString());
    EXPECT_EQ(f.queue->count(), 0);
    f.differ.enqueueFullSnapshot(current, QStringLiteral("user"));
    const auto all = f.queue->pending(100);
    // Two preference records, two terms and one snippet make five. The terms were given as B, A
    // and go out as A, B.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].entityType, SyncEntityType::generalPreferences);
    EXPECT_EQ(all[1].entityType, SyncEntityType::dictationPreferences);
    EXPECT_EQ(all[2].entityID, kIDA);
    EXPECT_EQ(all[3].entityID, kIDB);
    EXPECT_EQ(all[4].entityType, SyncEntityType::snippetTemplate);
}

TEST(SyncReplayService, DrainsOneBatchAndKeepsWhatWasNotAcknowledged)
{
    auto queue = std::make_shared<OfflineSyncQueueService>(std::make_shared<InMemoryUserDefaults>());
    auto transport = std::make_shared<ScriptedTransport>();
    SyncReplayService replay(queue, transport);
    transport->answer = [](const std::vector<SyncEnvelope> &batch) { return ids(batch, batch.size()); };

    // With nothing queued the report is empty and the transport is not called, as the empty list
    // of batch sizes shows.
    EXPECT_EQ(runTask(replay.drainOnce(50)), SyncDrainReport::empty());
    EXPECT_TRUE(transport->batchSizes.empty());

    for (int i = 0; i < 120; ++i) {
        queue->enqueue(queue->makeEnvelope(SyncEntityType::dictionaryTerm, QString::number(i), SyncOperation::upsert,
                                           {}, QStringLiteral("u"), {}, QStringLiteral("d")));
    }
    // The report reads attempted, acknowledged, still queued, message. Of 120 envelopes the first
    // drain sends 50 and leaves 70, the second leaves 20, and the third sends just those 20.
    EXPECT_EQ(runTask(replay.drainOnce(50)), (SyncDrainReport{50, 50, 70, std::nullopt}));
    runTask(replay.drainOnce(50));
    EXPECT_EQ(runTask(replay.drainOnce(50)), (SyncDrainReport{20, 20, 0, std::nullopt}));

    for (int i = 0; i < 10; ++i) {
        queue->enqueue(queue->makeEnvelope(SyncEntityType::dictionaryTerm, QString::number(i), SyncOperation::upsert,
                                           {}, QStringLiteral("u"), {}, QStringLiteral("d")));
    }
    const auto queued = queue->pending(10);
    // Three acknowledged plus one identifier that is not queued: counted, removes nothing.
    transport->answer = [](const std::vector<SyncEnvelope> &batch) {
        auto result = ids(batch, 3);
        result.push_back(makeUuid());
        return result;
    };
    // Ten were sent and four identifiers came back, but only three of them matched the queue, so
    // seven remain. Acknowledged and removed counts can therefore differ.
    EXPECT_EQ(runTask(replay.drainOnce(50)), (SyncDrainReport{10, 4, 7, std::nullopt}));
    // The unacknowledged envelopes keep their order, so the fourth one queued is now at the front.
    EXPECT_EQ(queue->pending(1).front().id, queued[3].id);

    transport->answer = [](const std::vector<SyncEnvelope> &) { return std::vector<QUuid>{}; };
    // A limit of 0 is raised to 1, so a drain still makes progress; the recorded batch size shows
    // it, since seven envelopes were waiting.
    runTask(replay.drainOnce(0));
    EXPECT_EQ(transport->batchSizes.back(), 1u);
    EXPECT_TRUE(runTask(replay.pullRemote(0, std::nullopt)).empty());
}

TEST(SyncReplayService, NoopTransportReportsItsMessageAndPullsNothing)
{
    auto queue = std::make_shared<OfflineSyncQueueService>(std::make_shared<InMemoryUserDefaults>());
    for (int i = 0; i < 4; ++i) {
        queue->enqueue(queue->makeEnvelope(SyncEntityType::snippetTemplate, QString::number(i), SyncOperation::remove,
                                           {}, QStringLiteral("u"), {}, QStringLiteral("d")));
    }
    SyncReplayService replay(queue, std::make_shared<NoopSyncTransport>());
    // All four count as attempted and none as acknowledged, so they stay queued for a transport
    // that can deliver them, and the message says why.
    EXPECT_EQ(runTask(replay.drainOnce(50)),
              (SyncDrainReport{4, 0, 4, QStringLiteral("Sync transport is not configured.")}));
    EXPECT_TRUE(runTask(replay.pullRemote(5, QStringLiteral("d"))).empty());
}
