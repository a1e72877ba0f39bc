/*
 * Turns differences between two states of the local settings, or one whole state, into envelopes
 * on the sync queue. Two settings records go out first, each as one upsert whose fields carry
 * their own times; the three item lists follow, one envelope per item. Both public entry points
 * work on a copy of the settings, write the new item times into it and return it. The caller has
 * to carry on with that returned copy, since the queued envelopes hold the same times. Without a
 * user nothing is queued and the copy comes back as it was.
 */
#include "core/sync/SyncArtifactDiffer.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

namespace quillane {
namespace {

// The encoder is passed as a function so that it runs inside the try block: a JsonError thrown
// while the object is being built is caught as well as one thrown while it is written as text.
std::optional<QString> encodedPayload(const std::function<QJsonObject()> &encode)
{
    try {
        return QString::fromUtf8(json::compact(encode()));
    } catch (const JsonError &) {
        // A value that cannot be written (a non-finite number) still travels
        // as an upsert without payload, which every reader ignores.
        return std::nullopt;
    }
}

// Ties a settings record to its fixed identifier and to the test that decides whether a change of
// settings concerns it.
struct SnapshotDescriptor {
    SyncEntityType entityType;
    QString entityID;
    std::function<bool(const AppSettings &, const AppSettings &)> hasChanges;
};

// Built once, on the first call, and shared afterwards. The order of the entries is the order in
// which the records are queued.
const std::vector<SnapshotDescriptor> &snapshotDescriptors()
{
    static const std::vector<SnapshotDescriptor> descriptors{
        {SyncEntityType::generalPreferences, QStringLiteral("general-preferences"),
         [](const AppSettings &previous, const AppSettings &next) {
             return !(previous.cloudSettingsSnapshot() == next.cloudSettingsSnapshot());
         }},
        {SyncEntityType::dictationPreferences, QStringLiteral("refinement-policy"),
         [](const AppSettings &previous, const AppSettings &next) {
             // The aggressiveness is compared with a tolerance, so a rounding difference alone
             // queues nothing: 0.5 against 0.50005 counts as equal, 0.5 against 0.501 as a change.
             return previous.enabledRefinementCommands != next.enabledRefinementCommands
                 || std::abs(previous.fillerRemovalAggressiveness - next.fillerRemovalAggressiveness) > 0.0001
                 || previous.unknownWordPromptsEnabled != next.unknownWordPromptsEnabled
                 || previous.unknownWordPromptLimitPerTranscript != next.unknownWordPromptLimitPerTranscript
                 || previous.ignoredUnknownWords != next.ignoredUnknownWords;
         }},
    };
    return descriptors;
}

// A settings record goes out with the times of its fields: the changed ones
// (or, for a first upload, the ones never stamped) take the envelope's time.
void enqueueSettingsRecord(SyncQueueManaging &queue, const SnapshotDescriptor &descriptor, const AppSettings *previous,
                           const AppSettings &next, const std::optional<QString> &userID, const QString &deviceID)
{
    // Made without a payload at first, because the payload needs the time that the envelope
    // receives here.
    SyncEnvelope envelope = queue.makeEnvelope(descriptor.entityType, descriptor.entityID, SyncOperation::upsert,
                                               std::nullopt, userID, std::nullopt, deviceID);
    SettingFieldTimes times = queue.settingFieldTimes();
    // A null previous state means a first upload: there is nothing to compare with, so only fields
    // without a time are stamped.
    if (previous) {
        stampChangedSettingsFields(descriptor.entityType, *previous, next, envelope.updatedAt, times);
    } else {
        stampUnstampedSettingsFields(descriptor.entityType, next, envelope.updatedAt, times);
    }
    // The queue gets the updated times back before the envelope is queued, so the next record or
    // change starts from them.
    queue.setSettingFieldTimes(times);
    envelope.payloadJSON = settingsRecordPayload(descriptor.entityType, next, times);
    queue.enqueue(envelope);
}

void enqueueOne(SyncQueueManaging &queue, SyncEntityType type, const QString &entityID, SyncOperation operation,
                const std::optional<QString> &payload, const std::optional<QString> &userID, const QString &deviceID)
{
    queue.enqueue(queue.makeEnvelope(type, entityID, operation, payload, userID, std::nullopt, deviceID));
}

template <typename Item>
std::vector<QUuid> sortedIDs(const QHash<QUuid, const Item *> &index)
{
    std::vector<QUuid> ids(index.keyBegin(), index.keyEnd());
    std::sort(ids.begin(), ids.end(), &uuidTextLess);
    return ids;
}

// An item goes out stamped by this computer's clock (see
// SyncQueueManaging::nextStamp), and keeps that stamp here too, so that every
// computer compares the same time: a change made after reading another one
// wins over it whatever the wall clocks say.
template <typename Item>
void enqueueItem(SyncQueueManaging &queue, Item &item, SyncEntityType type, const std::optional<QString> &userID,
                 const QString &deviceID)
{
    // The item's old time has to reach the queue before the envelope is made, because making the
    // envelope yields the new time.
    queue.observeStamp(item.updatedAt);
    SyncEnvelope envelope = queue.makeEnvelope(type, uuidText(item.id), SyncOperation::upsert, std::nullopt, userID,
                                               std::nullopt, deviceID);
    // Set before encoding: the lambda reads the item when it runs, and would otherwise write out
    // the old time.
    item.updatedAt = envelope.updatedAt;
    envelope.payloadJSON = encodedPayload([&] { return item.toJson(); });
    queue.enqueue(envelope);
}

// Matches items by identifier, not by position. With A and B before, and a changed B and a new C
// after, it queues upserts for B and C, then a removal for A. Items in next are stamped in place.
template <typename Item>
void enqueueCollectionDiff(SyncQueueManaging &queue, const std::vector<Item> &previous, std::vector<Item> &next,
                           SyncEntityType type, const std::optional<QString> &userID, const QString &deviceID)
{
    // A repeated identifier indexes its last item, in both lists alike.
    QHash<QUuid, const Item *> before;
    // Holds positions rather than pointers, as the matching item in next is modified later. Of
    // several items with one identifier, only the last is compared, sent and stamped.
    QHash<QUuid, size_t> after;
    for (const Item &item : previous) {
        before.insert(item.id, &item);
    }
    for (size_t index = 0; index < next.size(); ++index) {
        after.insert(next[index].id, index);
    }
    std::vector<QUuid> ids(after.keyBegin(), after.keyEnd());
    // A QHash has no dependable order, so the identifiers are sorted to queue the same changes in
    // the same order on each run.
    std::sort(ids.begin(), ids.end(), &uuidTextLess);
    for (const QUuid &id : ids) {
        Item &item = next[after.value(id)];
        const Item *old = before.value(id, nullptr);
        // A missing old item means an addition. Equal items are skipped and keep their time.
        if (old == nullptr || !(*old == item)) {
            enqueueItem(queue, item, type, userID, deviceID);
        }
    }
    for (const QUuid &id : sortedIDs(before)) {
        if (!after.contains(id)) {
            enqueueOne(queue, type, uuidText(id), SyncOperation::remove, std::nullopt, userID, deviceID);
        }
    }
}

// Queues each item without comparing, repeated identifiers included, and never queues a removal.
template <typename Item>
void enqueueCollectionSnapshot(SyncQueueManaging &queue, std::vector<Item> &items, SyncEntityType type,
                               const std::optional<QString> &userID, const QString &deviceID)
{
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Sorts positions instead of items, so the user's list keeps its order. The sort is stable, so
    // copies with one identifier go out in list order: identifiers C, A, C give positions 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return uuidTextLess(items[a].id, items[b].id); });
    for (const size_t index : order) {
        enqueueItem(queue, items[index], type, userID, deviceID);
    }
}

// An empty identifier counts as no user, just like an absent one.
bool hasUser(const std::optional<QString> &userID)
{
    return userID && !userID->isEmpty();
}

} // namespace

RefinementSyncPolicyPayload RefinementSyncPolicyPayload::from(const AppSettings &settings)
{
    // The values are matched by position, so their order has to follow the payload type.
    return {settings.enabledRefinementCommands, settings.fillerRemovalAggressiveness,
            settings.unknownWordPromptsEnabled, settings.unknownWordPromptLimitPerTranscript,
            settings.ignoredUnknownWords};
}

QJsonObject RefinementSyncPolicyPayload::toJson() const
{
    QJsonArray commands;
    for (RefinementCommand command : enabledRefinementCommands) {
        commands.append(toRaw(command));
    }
    return QJsonObject{
        {QStringLiteral("enabledRefinementCommands"), commands},
        {QStringLiteral("fillerRemovalAggressiveness"), json::number(fillerRemovalAggressiveness)},
        {QStringLiteral("unknownWordPromptsEnabled"), unknownWordPromptsEnabled},
        {QStringLiteral("unknownWordPromptLimitPerTranscript"), QJsonValue(unknownWordPromptLimitPerTranscript)},
        {QStringLiteral("ignoredUnknownWords"), json::stringArray(ignoredUnknownWords)},
    };
}

// The queue must not be null: both enqueue methods dereference it without a check once a user is
// given.
SyncArtifactDiffer::SyncArtifactDiffer(std::shared_ptr<SyncQueueManaging> syncQueue)
    : m_syncQueue(std::move(syncQueue))
{
}

AppSettings SyncArtifactDiffer::enqueueArtifactsIfNeeded(const AppSettings &previous, const AppSettings &next,
                                                         bool cloudSyncEnabled,
                                                         const std::optional<QString> &userID) const
{
    // Changes are detected on next, while new times are written only to this copy.
    AppSettings stamped = next;
    if (!cloudSyncEnabled || !hasUser(userID)) {
        return stamped;
    }
    SyncQueueManaging &queue = *m_syncQueue;
    const QString deviceID = next.deviceIdentifier;
    for (const SnapshotDescriptor &descriptor : snapshotDescriptors()) {
        if (descriptor.hasChanges(previous, next)) {
            enqueueSettingsRecord(queue, descriptor, &previous, next, userID, deviceID);
        }
    }
    // A mere reordering passes this test too, but with unique identifiers the diff by identifier
    // then finds nothing to queue: A, B turned into B, A sends no envelope.
    if (previous.personalDictionary != next.personalDictionary) {
        enqueueCollectionDiff(queue, previous.personalDictionary, stamped.personalDictionary,
                              SyncEntityType::dictionaryTerm, userID, deviceID);
    }
    if (previous.snippetTemplates != next.snippetTemplates) {
        enqueueCollectionDiff(queue, previous.snippetTemplates, stamped.snippetTemplates,
                              SyncEntityType::snippetTemplate, userID, deviceID);
    }
    if (previous.styleProfiles != next.styleProfiles) {
        enqueueCollectionDiff(queue, previous.styleProfiles, stamped.styleProfiles, SyncEntityType::styleProfile,
                              userID, deviceID);
    }
    return stamped;
}

// Takes no flag for cloud sync, unlike the method above, so the caller decides whether an upload
// is wanted. Each item gets a new time, even if it has not changed.
AppSettings SyncArtifactDiffer::enqueueFullSnapshot(const AppSettings &current,
                                                    const std::optional<QString> &userID) const
{
    AppSettings stamped = current;
    if (!hasUser(userID)) {
        return stamped;
    }
    SyncQueueManaging &queue = *m_syncQueue;
    const QString deviceID = current.deviceIdentifier;
    for (const SnapshotDescriptor &descriptor : snapshotDescriptors()) {
        // The null previous state selects the first-upload stamping, so fields that already have a
        // time keep it.
        enqueueSettingsRecord(queue, descriptor, nullptr, current, userID, deviceID);
    }
    enqueueCollectionSnapshot(queue, stamped.personalDictionary, SyncEntityType::dictionaryTerm, userID, deviceID);
    enqueueCollectionSnapshot(queue, stamped.snippetTemplates, SyncEntityType::snippetTemplate, userID, deviceID);
    enqueueCollectionSnapshot(queue, stamped.styleProfiles, SyncEntityType::styleProfile, userID, deviceID);
    return stamped;
}

} // namespace quillane
