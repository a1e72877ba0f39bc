#pragma once

// What travels between the user's computers: one envelope per changed
// artifact. The envelope JSON is shared with other installations (the outbox
// and the local sync file store it), so keys and raw values are fixed.

#include "models/JsonCoding.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <algorithm>
#include <limits>
#include <numeric>
#include <functional>
#include <optional>
#include <vector>

namespace quillane {

enum class SyncEntityType {
    generalPreferences,
    dictationPreferences,
    dictionaryTerm,
    snippetTemplate,
    styleProfile,
    organizationProfile,
    organizationMembership,
    organizationMembers,
    organizationPolicy,
    auditEvent,
};

QString toRaw(SyncEntityType type);
std::optional<SyncEntityType> syncEntityTypeFromRaw(const QString &raw);

enum class SyncOperation { upsert, remove };

// "upsert" or "delete".
QString toRaw(SyncOperation operation);
std::optional<SyncOperation> syncOperationFromRaw(const QString &raw);

struct SyncEnvelope {
    QUuid id;
    SyncEntityType entityType = SyncEntityType::generalPreferences;
    QString entityID;
    SyncOperation operation = SyncOperation::upsert;
    std::optional<QString> payloadJSON;
    qint64 logicalClock = 0;
    std::optional<QString> userID;
    std::optional<QString> orgID;
    QString deviceID;
    Date updatedAt = 0;
    // When the remote store committed the envelope, by the store's own clock
    // (absent for envelopes not read from a store that keeps it, and for
    // records written by earlier versions). Not part of the envelope's
    // identity: it is neither compared nor written to the envelope JSON.
    std::optional<Date> committedAt;
    // The document's name in the remote store, where it was read from one:
    // another tool may name a document apart from its `id`. Not part of the
    // envelope's identity either.
    std::optional<QString> documentID;
    // A record of another writer sent again unchanged (see
    // CloudSyncCoordinator): it keeps its own logical clock however far the
    // outbox's clock moves on. Kept in the outbox's JSON only.
    bool keepsClock = false;

    bool operator==(const SyncEnvelope &other) const
    {
        return id == other.id && entityType == other.entityType && entityID == other.entityID
            && operation == other.operation && payloadJSON == other.payloadJSON && logicalClock == other.logicalClock
            && userID == other.userID && orgID == other.orgID && deviceID == other.deviceID
            && updatedAt == other.updatedAt;
    }

    // "entityType:entityID", the artifact the envelope changes.
    QString artifactKey() const;

    QJsonObject toJson() const;
    // Throws JsonError when a required key is missing or mistyped, an enum
    // value is unknown, the id is no UUID or the clock is no 64-bit integer.
    static SyncEnvelope fromJson(const QJsonValue &value);
};

// For an envelope that changes one item of a list (a dictionary term,
// snippet or style profile named by its bare UUID, in either case): the
// item's kind and upper-case identifier, the same whichever computer wrote it.
// None for whole lists and every other kind.
std::optional<QString> listItemKey(const SyncEnvelope &envelope);
// When a list item change was made, as the merge compares it: an upsert's own
// "updatedAt" from its payload, a delete's envelope time. None for an upsert
// whose payload holds no readable time.
std::optional<Date> listItemChangeTime(const SyncEnvelope &envelope);
// A whole list in one document, as earlier versions and other tools write a
// personal dictionary ("personal-dictionary"), snippet list
// ("personal-snippets") or style-profile list ("style-profiles").
bool isWholeList(const SyncEnvelope &envelope);
// The items of a whole list's upsert as changes of one item each (its
// identifier and payload, the list's envelope otherwise): the list holds
// each at the time of its own last change. Empty for anything else.
std::vector<SyncEnvelope> wholeListItems(const SyncEnvelope &envelope);
// What a whole list says of the items it lacks: each item of its kind last
// changed no later than the list was made, and not in it, was deleted then.
// Remembered, it judges an item change that arrives after the list the same
// way as one that was there before it.
struct WholeListMark {
    SyncEntityType type = SyncEntityType::dictionaryTerm;
    Date madeAt = 0;
    // The item keys (see listItemKey()) the list holds.
    QStringList items;
    bool operator==(const WholeListMark &other) const = default;
    // Whether the list deleted the change of the item `itemKey` made at `changedAt`.
    bool deletes(const QString &itemKey, std::optional<Date> changedAt) const;
};
// The mark of a whole list's upsert (a readable one) or delete (it holds nothing).
std::optional<WholeListMark> wholeListMark(const SyncEnvelope &envelope);
// The whole list without the items `keep` refuses (by item key and change time).
SyncEnvelope wholeListKeeping(const SyncEnvelope &envelope,
                              const std::function<bool(const QString &itemKey, std::optional<Date> changedAt)> &keep);

QJsonArray syncEnvelopesToJson(const std::vector<SyncEnvelope> &envelopes);
// One unreadable element fails the whole list.
std::vector<SyncEnvelope> syncEnvelopesFromJson(const QJsonValue &value);

// Orders identifiers as their upper-case canonical texts compare, without
// building the texts.
bool uuidTextLess(const QUuid &a, const QUuid &b);

// A stable sort that moves every element once: it orders indices, then
// gathers. Cheaper for records of many strings than swapping them around, and
// it keeps GCC's optimiser from warning about moved-from optional members.
template <typename T, typename Less>
void stableSortBy(std::vector<T> &items, Less less)
{
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(items[a], items[b]); });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const size_t index : order) {
        sorted.push_back(std::move(items[index]));
    }
    items = std::move(sorted);
}

// Stable order by logical clock, then update time, then identifier text.
void sortByClockTimeAndID(std::vector<SyncEnvelope> &envelopes);

struct SyncDrainReport {
    qint64 attempted = 0;
    qint64 acknowledged = 0;
    qint64 remaining = 0;
    std::optional<QString> errorMessage;

    static SyncDrainReport empty() { return {}; }
    bool operator==(const SyncDrainReport &other) const = default;
};

// How far ahead of this computer's wall clock a stamp read elsewhere may lie:
// the same bound as for logical clocks, in seconds (about 136 years). A
// computer's clock that is off by a year stays well inside it; a stamp beyond
// it (a damaged store, 1e300) is not taken, as no later change could ever beat
// it. The bound does not move with the stamps a computer has read, so every
// computer judges a record alike whatever it read before.
inline constexpr double maxStampAhead = 4294967296.0;

// Logical clocks only grow; at the top of the 64-bit range they stay there
// instead of wrapping to a negative value.
inline qint64 saturatingIncrement(qint64 clock)
{
    return clock == std::numeric_limits<qint64>::max() ? clock : clock + 1;
}

} // namespace quillane
