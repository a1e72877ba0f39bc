#include "core/sync/ProfileSyncMergeService.h"

#include "core/sync/SyncReplayService.h"
#include "models/ValueRules.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace quillane {
namespace {

template <typename T>
std::optional<T> decode(const std::optional<QString> &payload, T (*fromJson)(const QJsonValue &))
{
    if (!payload) {
        return std::nullopt;
    }
    try {
        return fromJson(json::parse(payload->toUtf8()));
    } catch (const JsonError &) {
        return std::nullopt;
    }
}

template <typename T>
std::optional<std::vector<T>> decodeList(const std::optional<QString> &payload, T (*fromJson)(const QJsonValue &))
{
    if (!payload) {
        return std::nullopt;
    }
    try {
        return json::decodeArray<T>(json::requireArrayValue(json::parse(payload->toUtf8())), fromJson);
    } catch (const JsonError &) {
        return std::nullopt;
    }
}

// The refinement policy with every key optional (missing or null gives the
// default); a key of the wrong type makes the whole payload unreadable.
struct RefinementPolicyReading {
    std::vector<RefinementCommand> commands;
    double aggressiveness = 0.6;
    bool promptsEnabled = true;
    qint64 promptLimit = 1;
    QStringList ignoredWords;

    static RefinementPolicyReading fromJson(const QJsonValue &value)
    {
        const QJsonObject object = json::requireObject(value, QStringLiteral("refinement policy"));
        RefinementPolicyReading reading;
        if (const auto names = json::optionalArray(object, QStringLiteral("enabledRefinementCommands"))) {
            for (const QJsonValue &name : *names) {
                if (!name.isString()) {
                    throw JsonError(QStringLiteral("enabledRefinementCommands holds a value that is not a string"));
                }
                // Names this version does not know are dropped; order and repeats stay.
                if (const auto command = refinementCommandFromRaw(name.toString())) {
                    reading.commands.push_back(*command);
                }
            }
        }
        reading.aggressiveness =
            json::optionalDouble(object, QStringLiteral("fillerRemovalAggressiveness")).value_or(0.6);
        reading.promptsEnabled = json::optionalBool(object, QStringLiteral("unknownWordPromptsEnabled")).value_or(true);
        reading.promptLimit =
            json::optionalInt(object, QStringLiteral("unknownWordPromptLimitPerTranscript")).value_or(1);
        if (const auto words = json::optionalArray(object, QStringLiteral("ignoredUnknownWords"))) {
            for (const QJsonValue &word : *words) {
                if (!word.isString()) {
                    throw JsonError(QStringLiteral("ignoredUnknownWords holds a value that is not a string"));
                }
                reading.ignoredWords.append(word.toString());
            }
        }
        return reading;
    }
};

void applyRefinementPolicy(const RefinementPolicyReading &policy, AppSettings &settings)
{
    settings.enabledRefinementCommands = policy.commands;
    settings.fillerRemovalAggressiveness = std::clamp(policy.aggressiveness, 0.0, 1.0);
    settings.unknownWordPromptsEnabled = policy.promptsEnabled;
    settings.unknownWordPromptLimitPerTranscript = std::max<qint64>(policy.promptLimit, 1);
    QStringList words;
    for (const QString &word : policy.ignoredWords) {
        const QString cleaned = word.trimmed().toLower();
        if (!cleaned.isEmpty()) {
            words.append(cleaned);
        }
    }
    settings.ignoredUnknownWords = words;
}

void resetRefinementPolicy(AppSettings &settings)
{
    settings.enabledRefinementCommands = refinementCommandDefaultLocalPipeline();
    settings.fillerRemovalAggressiveness = 0.6;
    settings.unknownWordPromptsEnabled = true;
    settings.unknownWordPromptLimitPerTranscript = 1;
    settings.ignoredUnknownWords.clear();
}

std::optional<QUuid> itemID(const QString &entityID)
{
    const QUuid id = QUuid::fromString(entityID);
    // QUuid also reads a braced form; an entity ID must be the bare 36 characters.
    if (id.isNull() || entityID.size() != 36) {
        return std::nullopt;
    }
    return id;
}

template <typename Item>
bool itemLess(const Item &a, const Item &b)
{
    if (a.updatedAt != b.updatedAt) {
        return a.updatedAt < b.updatedAt;
    }
    return uuidTextLess(a.id, b.id);
}

// The list sorted stably by update time, then identifier, after the item at
// `index` changed (or was appended there). While the other items are already
// in that order, which holds after the first upsert, the changed item alone
// moves to where a stable sort would put it; otherwise the whole list is sorted.
template <typename Item>
void placeAfterChange(std::vector<Item> &list, size_t index)
{
    Item changed = std::move(list[index]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    if (!std::is_sorted(list.begin(), list.end(), &itemLess<Item>)) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(changed));
        stableSortBy(list, &itemLess<Item>);
        return;
    }
    // Among items that compare equal, a stable sort keeps the original order:
    // the changed item goes after those that stood before it.
    const auto lower = std::lower_bound(list.begin(), list.end(), changed, &itemLess<Item>) - list.begin();
    const auto upper = std::upper_bound(list.begin(), list.end(), changed, &itemLess<Item>) - list.begin();
    const auto position = std::clamp(static_cast<std::ptrdiff_t>(index), lower, upper);
    list.insert(list.begin() + position, std::move(changed));
}

// The item's JSON text, which breaks a tie between two copies changed at
// the same time.
template <typename Item>
QByteArray itemText(const Item &item)
{
    try {
        return json::compact(item.toJson());
    } catch (const JsonError &) {
        return {};
    }
}

// Of two copies of one item, the later change wins; on equal times the
// greater JSON text, as for the settings fields, so that every computer keeps
// the same copy whichever of the two it met first.
template <typename Item>
bool keepsExisting(const Item &existing, const Item &incoming)
{
    if (existing.updatedAt != incoming.updatedAt) {
        return existing.updatedAt > incoming.updatedAt;
    }
    return !(itemText(existing) < itemText(incoming));
}

template <typename Item>
void upsertItem(Item incoming, std::vector<Item> &list)
{
    const QUuid id = incoming.id;
    const auto existing = std::find_if(list.begin(), list.end(), [&](const Item &item) { return item.id == id; });
    size_t index = list.size();
    if (existing != list.end()) {
        if (keepsExisting(*existing, incoming)) {
            return;
        }
        index = static_cast<size_t>(existing - list.begin());
        *existing = std::move(incoming);
    } else {
        list.push_back(std::move(incoming));
    }
    placeAfterChange(list, index);
}

// Removes the items with `id` (every item when absent) that were last changed
// no later than `deletedAt`: a change made after the delete stays.
template <typename Item>
void removeItemsChangedBefore(std::vector<Item> &list, Date deletedAt, const std::optional<QUuid> &id,
                              const QSet<QUuid> &spared = {})
{
    std::erase_if(list, [&](const Item &item) {
        return (!id || item.id == *id) && !spared.contains(item.id) && !(item.updatedAt > deletedAt);
    });
}

template <typename Item>
void applyCollectionEnvelope(const SyncEnvelope &envelope, std::vector<Item> &list, const QString &wholeListID)
{
    if (envelope.entityID == wholeListID) {
        // A whole list stands for a delete of every item it lacks, by the
        // same rule as one item's delete: an old list never undoes a newer
        // change. Its items come as changes of one item each (see merge()).
        if (envelope.operation == SyncOperation::remove) {
            removeItemsChangedBefore(list, envelope.updatedAt, std::nullopt);
        } else if (const auto items = decodeList<Item>(envelope.payloadJSON, &Item::fromJson)) {
            QSet<QUuid> listed;
            for (const Item &item : *items) {
                listed.insert(item.id);
            }
            removeItemsChangedBefore(list, envelope.updatedAt, std::nullopt, listed);
        }
        return;
    }
    const auto id = itemID(envelope.entityID);
    if (!id) {
        return;
    }
    if (envelope.operation == SyncOperation::remove) {
        removeItemsChangedBefore(list, envelope.updatedAt, *id);
        return;
    }
    auto incoming = decode<Item>(envelope.payloadJSON, &Item::fromJson);
    if (!incoming) {
        return;
    }
    incoming->id = *id;
    upsertItem(std::move(*incoming), list);
}

void applyOrganizationMembership(const SyncEnvelope &envelope, AppSettings &settings)
{
    if (envelope.operation == SyncOperation::remove) {
        if (!settings.organizationMembership) {
            return;
        }
        const QString ownUser = settings.organizationMembership->userID;
        std::erase_if(settings.organizationMembers,
                      [&](const OrganizationMembership &member) { return sameText(member.userID, ownUser); });
        settings.organizationMembership.reset();
        return;
    }
    const auto membership = decode<OrganizationMembership>(envelope.payloadJSON, &OrganizationMembership::fromJson);
    if (!membership) {
        return;
    }
    settings.organizationMembership = *membership;
    auto &members = settings.organizationMembers;
    const auto existing = std::find_if(members.begin(), members.end(), [&](const OrganizationMembership &member) {
        return sameText(member.userID, membership->userID);
    });
    if (existing != members.end()) {
        *existing = *membership;
    } else {
        members.push_back(*membership);
    }
}

// Reads a settings record into `settings` whole; false when the envelope
// carries nothing readable.
bool applySettingsRecord(const SyncEnvelope &envelope, AppSettings &settings)
{
    const bool isDelete = envelope.operation == SyncOperation::remove;
    if (envelope.entityType == SyncEntityType::generalPreferences) {
        if (isDelete) {
            settings.applyCloudSettingsSnapshot(AppSettings::defaultValue().cloudSettingsSnapshot());
        } else if (const auto snapshot =
                       decode<CloudSettingsSnapshot>(envelope.payloadJSON, &CloudSettingsSnapshot::fromJson)) {
            settings.applyCloudSettingsSnapshot(*snapshot);
        } else {
            return false;
        }
        return true;
    }
    if (isDelete) {
        resetRefinementPolicy(settings);
    } else if (const auto policy =
                   decode<RefinementPolicyReading>(envelope.payloadJSON, &RefinementPolicyReading::fromJson)) {
        applyRefinementPolicy(*policy, settings);
    } else {
        return false;
    }
    return true;
}

void apply(const SyncEnvelope &envelope, AppSettings &settings, SettingFieldTimes &fieldTimes)
{
    switch (envelope.entityType) {
    case SyncEntityType::generalPreferences:
    case SyncEntityType::dictationPreferences: {
        AppSettings incoming = settings;
        if (applySettingsRecord(envelope, incoming)) {
            settings = mergeSettingsRecordFields(envelope.entityType, settings, incoming, envelope, fieldTimes);
        }
        break;
    }
    case SyncEntityType::dictionaryTerm:
        applyCollectionEnvelope(envelope, settings.personalDictionary, QStringLiteral("personal-dictionary"));
        break;
    case SyncEntityType::snippetTemplate:
        applyCollectionEnvelope(envelope, settings.snippetTemplates, QStringLiteral("personal-snippets"));
        break;
    case SyncEntityType::styleProfile:
        applyCollectionEnvelope(envelope, settings.styleProfiles, QStringLiteral("style-profiles"));
        break;
    case SyncEntityType::organizationProfile:
        if (envelope.operation == SyncOperation::remove) {
            settings.organizationProfile.reset();
        } else if (const auto profile =
                       decode<OrganizationProfile>(envelope.payloadJSON, &OrganizationProfile::fromJson)) {
            settings.organizationProfile = *profile;
        }
        break;
    case SyncEntityType::organizationMembership:
        applyOrganizationMembership(envelope, settings);
        break;
    case SyncEntityType::organizationMembers:
        if (envelope.operation == SyncOperation::remove) {
            settings.organizationMembers.clear();
            if (settings.organizationMembership) {
                settings.organizationMembers.push_back(*settings.organizationMembership);
            }
        } else if (auto members =
                       decodeList<OrganizationMembership>(envelope.payloadJSON, &OrganizationMembership::fromJson)) {
            settings.organizationMembers = std::move(*members);
        }
        break;
    case SyncEntityType::organizationPolicy:
        if (envelope.operation == SyncOperation::remove) {
            settings.organizationPolicy = OrganizationPolicy::defaultValue();
        } else if (const auto policy =
                       decode<OrganizationPolicy>(envelope.payloadJSON, &OrganizationPolicy::fromJson)) {
            settings.organizationPolicy = *policy;
        }
        break;
    case SyncEntityType::auditEvent:
        break;
    }
}

} // namespace

std::vector<SyncEnvelope> ProfileSyncMergeService::collapseConflicts(const std::vector<SyncEnvelope> &envelopes)
{
    std::vector<SyncEnvelope> kept;
    QHash<QString, size_t> slotOfKey;
    for (const SyncEnvelope &envelope : envelopes) {
        // Every change of a list item, every whole list and every change of a
        // settings record is kept: their own times decide, item by item for
        // the lists and field by field for the records. (Of two whole lists
        // read together, the one kept alone would drop the other's deletes,
        // which it makes when read apart.)
        if (listItemKey(envelope) || isWholeList(envelope) || isSettingsRecord(envelope.entityType)) {
            kept.push_back(envelope);
            continue;
        }
        const QString key = envelope.artifactKey();
        const auto slot = slotOfKey.constFind(key);
        if (slot == slotOfKey.cend()) {
            slotOfKey.insert(key, kept.size());
            kept.push_back(envelope);
        } else {
            SyncEnvelope &current = kept[*slot];
            if (&SyncConflictResolver::resolve(current, envelope) == &envelope) {
                current = envelope;
            }
        }
    }
    stableSortBy(kept, [](const SyncEnvelope &a, const SyncEnvelope &b) {
        if (a.logicalClock != b.logicalClock) {
            return a.logicalClock < b.logicalClock;
        }
        return a.updatedAt < b.updatedAt;
    });
    return kept;
}

AppSettings ProfileSyncMergeService::merge(const AppSettings &current, const std::vector<SyncEnvelope> &envelopes,
                                           SettingFieldTimes &fieldTimes) const
{
    if (envelopes.empty()) {
        return current;
    }
    AppSettings merged = current;
    // A delete of an item also stands against an older edit of it that comes
    // later in clock order (made offline, stamped when it went out): the
    // item is absent by then, and the edit must not bring it back.
    QHash<QString, Date> deletedAt;
    // So does a whole list, for every item of its kind it lacks, wherever
    // the list stands in clock order: an older change of such an item that
    // comes after it is dropped too, and the result does not depend on the
    // order the changes came in.
    std::vector<WholeListMark> lists;
    for (const SyncEnvelope &envelope : envelopes) {
        if (auto mark = wholeListMark(envelope)) {
            lists.push_back(std::move(*mark));
        }
    }
    const auto step = [&](const SyncEnvelope &envelope) {
        if (const auto item = listItemKey(envelope)) {
            const auto time = listItemChangeTime(envelope);
            if (envelope.operation == SyncOperation::remove) {
                deletedAt.insert(*item, std::max(deletedAt.value(*item, envelope.updatedAt), envelope.updatedAt));
            } else if (time && deletedAt.contains(*item) && !(*time > deletedAt.value(*item))) {
                return;
            } else if (std::any_of(lists.begin(), lists.end(),
                                   [&](const WholeListMark &list) { return list.deletes(*item, time); })) {
                return;
            }
        }
        apply(envelope, merged, fieldTimes);
    };
    for (const SyncEnvelope &envelope : collapseConflicts(envelopes)) {
        step(envelope);
        // Each item of a whole list is a change of that item made when the
        // item says: it obeys that item's deletes like any other change.
        for (const SyncEnvelope &item : wholeListItems(envelope)) {
            step(item);
        }
    }
    return merged;
}

} // namespace quillane
