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

// A list as a merge changes it. Items are found by their identifier, and the
// list is put in order (by update time, then identifier) once, when the
// merge is done with it, not after every change: each item has one place in
// that order, so the list ends the same, while a change costs no pass over
// the whole list and a catch-up costs in proportion to its changes.
template <typename Item>
class ListMerge {
public:
    explicit ListMerge(std::vector<Item> &list)
        : m_list(list)
    {
    }

    void upsert(Item incoming)
    {
        index();
        const auto found = m_index.constFind(incoming.id);
        if (found != m_index.cend()) {
            Item &existing = m_list[*found];
            if (keepsExisting(existing, incoming)) {
                return;
            }
            existing = std::move(incoming);
        } else {
            m_index.insert(incoming.id, m_list.size());
            m_list.push_back(std::move(incoming));
        }
        m_unordered = true;
    }

    // Removes the items with `id` (every item when absent) that were last
    // changed no later than `deletedAt`: a change made after the delete stays.
    void removeChangedBefore(Date deletedAt, const std::optional<QUuid> &id, const QSet<QUuid> &spared = {})
    {
        if (id) {
            index();
            if (!m_index.contains(*id)) {
                return;
            }
        }
        const auto removed = std::erase_if(m_list, [&](const Item &item) {
            return (!id || item.id == *id) && !spared.contains(item.id) && !(item.updatedAt > deletedAt);
        });
        if (removed > 0) {
            m_indexed = false;
        }
    }

    // Puts the list in order where a change left it out of order; the
    // list may then be replaced whole, and is looked up afresh.
    void finish()
    {
        if (m_unordered && !std::is_sorted(m_list.begin(), m_list.end(), &itemLess<Item>)) {
            stableSortBy(m_list, &itemLess<Item>);
        }
        m_unordered = false;
        m_indexed = false;
    }

private:
    void index()
    {
        if (m_indexed) {
            return;
        }
        // The first item of an identifier is the one changed, as before.
        m_index.clear();
        m_index.reserve(static_cast<qsizetype>(m_list.size()));
        for (size_t i = 0; i < m_list.size(); ++i) {
            if (!m_index.contains(m_list[i].id)) {
                m_index.insert(m_list[i].id, i);
            }
        }
        m_indexed = true;
    }

    std::vector<Item> &m_list;
    QHash<QUuid, size_t> m_index;
    bool m_indexed = false;
    bool m_unordered = false;
};

template <typename Item>
void applyCollectionEnvelope(const SyncEnvelope &envelope, ListMerge<Item> &list, const QString &wholeListID)
{
    if (envelope.entityID == wholeListID) {
        // A whole list stands for a delete of every item it lacks, by the
        // same rule as one item's delete: an old list never undoes a newer
        // change. Its items come as changes of one item each (see merge()).
        if (envelope.operation == SyncOperation::remove) {
            list.removeChangedBefore(envelope.updatedAt, std::nullopt);
        } else if (const auto items = decodeList<Item>(envelope.payloadJSON, &Item::fromJson)) {
            QSet<QUuid> listed;
            for (const Item &item : *items) {
                listed.insert(item.id);
            }
            list.removeChangedBefore(envelope.updatedAt, std::nullopt, listed);
        }
        return;
    }
    const auto id = itemID(envelope.entityID);
    if (!id) {
        return;
    }
    if (envelope.operation == SyncOperation::remove) {
        list.removeChangedBefore(envelope.updatedAt, *id);
        return;
    }
    auto incoming = decode<Item>(envelope.payloadJSON, &Item::fromJson);
    if (!incoming) {
        return;
    }
    incoming->id = *id;
    list.upsert(std::move(*incoming));
}

// The three lists of the settings as one merge changes them.
struct ListsMerge {
    explicit ListsMerge(AppSettings &settings)
        : dictionary(settings.personalDictionary)
        , snippets(settings.snippetTemplates)
        , styles(settings.styleProfiles)
    {
    }
    void finish()
    {
        dictionary.finish();
        snippets.finish();
        styles.finish();
    }
    ListMerge<PersonalDictionaryTerm> dictionary;
    ListMerge<SnippetTemplate> snippets;
    ListMerge<StyleProfile> styles;
};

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

void apply(const SyncEnvelope &envelope, AppSettings &settings, ListsMerge &lists, SettingFieldTimes &fieldTimes)
{
    switch (envelope.entityType) {
    case SyncEntityType::generalPreferences:
    case SyncEntityType::dictationPreferences: {
        // The record is merged into whole settings: the lists in their order first.
        lists.finish();
        AppSettings incoming = settings;
        if (applySettingsRecord(envelope, incoming)) {
            settings = mergeSettingsRecordFields(envelope.entityType, settings, incoming, envelope, fieldTimes);
        }
        break;
    }
    case SyncEntityType::dictionaryTerm:
        applyCollectionEnvelope(envelope, lists.dictionary, QStringLiteral("personal-dictionary"));
        break;
    case SyncEntityType::snippetTemplate:
        applyCollectionEnvelope(envelope, lists.snippets, QStringLiteral("personal-snippets"));
        break;
    case SyncEntityType::styleProfile:
        applyCollectionEnvelope(envelope, lists.styles, QStringLiteral("style-profiles"));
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
    ListsMerge mergedLists(merged);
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
        apply(envelope, merged, mergedLists, fieldTimes);
    };
    for (const SyncEnvelope &envelope : collapseConflicts(envelopes)) {
        step(envelope);
        // Each item of a whole list is a change of that item made when the
        // item says: it obeys that item's deletes like any other change.
        for (const SyncEnvelope &item : wholeListItems(envelope)) {
            step(item);
        }
    }
    mergedLists.finish();
    return merged;
}

} // namespace quillane
