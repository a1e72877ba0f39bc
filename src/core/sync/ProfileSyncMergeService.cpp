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

// Where the items of a list stand, kept from one merge into the list to the
// next: the first place of each identifier, for a list of `size` items,
// which was in order then where `sorted`.
struct ListPositions {
    QHash<QUuid, size_t> firstAt;
    size_t size = 0;
    bool sorted = false;
    bool valid = false;
};

// A list as a merge changes it. The changes of single items are held and
// applied together, in one pass over the list, which is then put in order
// (by update time, then identifier) once: a catch-up costs in proportion to
// its changes, not to its changes times the list. The outcome is that of
// applying them one by one: of several changes of one item the later one
// wins (see keepsExisting()), and a delete removes what was changed no
// later than it, whichever came first; each item has one place in the order.
// With `positions` kept from the merge before, a flush that deletes nothing
// touches only the items it changes and those around them, not the list.
template <typename Item>
class ListMerge {
public:
    explicit ListMerge(std::vector<Item> &list, ListPositions *positions = nullptr)
        : m_list(list)
        , m_positions(positions)
    {
    }

    void upsert(Item incoming)
    {
        const auto held = m_heldAt.constFind(incoming.id);
        if (held == m_heldAt.cend()) {
            m_heldAt.insert(incoming.id, m_held.size());
            m_held.push_back(std::move(incoming));
        } else if (!keepsExisting(m_held[*held], incoming)) {
            m_held[*held] = std::move(incoming);
        }
    }

    // Removes the items with `id` that were last changed no later than
    // `deletedAt`: a change made after the delete stays.
    void remove(const QUuid &id, Date deletedAt)
    {
        const auto held = m_deletes.constFind(id);
        m_deletes.insert(id, held == m_deletes.cend() ? deletedAt : std::max(*held, deletedAt));
    }

    // Every item changed no later than `deletedAt`, but those `spared`.
    void removeAllChangedBefore(Date deletedAt, const QSet<QUuid> &spared = {})
    {
        flush();
        const auto removed = std::erase_if(
            m_list, [&](const Item &item) { return !spared.contains(item.id) && !(item.updatedAt > deletedAt); });
        m_altered = m_altered || removed > 0;
        if (removed > 0) {
            forgetPositions();
        }
    }

    // Whether the list as flushed differs from the list as it was at each
    // flush before (item by item, as the lists compare); true where the
    // list was flushed more than once and any flush changed it.
    bool altered() const { return m_altered; }

    // Applies what is held; the list is then whole and in order.
    void flush()
    {
        if (m_held.empty() && m_deletes.isEmpty()) {
            return;
        }
        if (m_positions && (!m_positions->valid || !positionsHold())) {
            takePositions();
        }
        // The first item of an identifier is the one a change replaces.
        std::vector<bool> placed(m_held.size(), false);
        std::vector<size_t> replaced;
        bool changed = false;
        const auto replace = [&](Item &item, size_t heldIndex) {
            placed[heldIndex] = true;
            if (keepsExisting(item, m_held[heldIndex])) {
                return false;
            }
            m_altered = m_altered || !(item == m_held[heldIndex]);
            item = std::move(m_held[heldIndex]);
            changed = true;
            return true;
        };
        if (m_positions) {
            for (size_t i = 0; i < m_held.size(); ++i) {
                const auto at = m_positions->firstAt.constFind(m_held[i].id);
                if (at != m_positions->firstAt.cend() && replace(m_list[*at], i)) {
                    replaced.push_back(*at);
                }
            }
        } else {
            for (Item &item : m_list) {
                const auto held = m_heldAt.constFind(item.id);
                if (held != m_heldAt.cend() && !placed[*held]) {
                    replace(item, *held);
                }
            }
        }
        // Those added go after the items that were there: an item added
        // and deleted again by the same merge leaves the list as it was.
        // Grown by half again at least: a list merged into where it stands,
        // page after page, must not be moved whole for every page.
        const size_t before = m_list.size();
        const size_t needed = before + static_cast<size_t>(std::count(placed.begin(), placed.end(), false));
        if (needed > m_list.capacity()) {
            m_list.reserve(std::max(needed, m_list.capacity() + m_list.capacity() / 2));
        }
        for (size_t i = 0; i < m_held.size(); ++i) {
            if (!placed[i]) {
                if (m_positions) {
                    m_positions->firstAt.insert(m_held[i].id, m_list.size());
                }
                m_list.push_back(std::move(m_held[i]));
                changed = true;
            }
        }
        size_t added = m_list.size() - before;
        m_held.clear();
        m_heldAt.clear();
        bool deleted = false;
        if (!m_deletes.isEmpty()) {
            size_t index = 0;
            const auto removedCount = std::erase_if(m_list, [&](const Item &item) {
                const auto deletedAt = m_deletes.constFind(item.id);
                const bool removed = deletedAt != m_deletes.cend() && !(item.updatedAt > *deletedAt);
                if (removed && index >= before) {
                    --added;
                } else if (removed) {
                    m_altered = true;
                }
                ++index;
                return removed;
            });
            deleted = removedCount > 0;
            m_deletes.clear();
        }
        m_altered = m_altered || added > 0;
        // Where the list was in order and kept its places, only the items
        // changed and those added can be out of it.
        const bool inOrder = !changed
            || (m_positions && m_positions->sorted && !deleted
                    ? inOrderAround(replaced, before)
                    : std::is_sorted(m_list.begin(), m_list.end(), &itemLess<Item>));
        if (!inOrder) {
            stableSortBy(m_list, &itemLess<Item>);
            m_altered = true;
        }
        if (m_positions) {
            if (deleted || !inOrder) {
                forgetPositions();
            } else {
                m_positions->size = m_list.size();
                m_positions->sorted = m_positions->sorted || changed;
            }
        }
    }

private:
    // A cheap check that the positions are still those of the list (the
    // caller drops them when anything else changes it): its size, and
    // where each item held for it stands.
    bool positionsHold() const
    {
        if (m_positions->size != m_list.size()) {
            return false;
        }
        return std::all_of(m_held.begin(), m_held.end(), [this](const Item &item) {
            const auto at = m_positions->firstAt.constFind(item.id);
            return at == m_positions->firstAt.cend() || (*at < m_list.size() && m_list[*at].id == item.id);
        });
    }

    void takePositions()
    {
        m_positions->firstAt.clear();
        m_positions->firstAt.reserve(static_cast<qsizetype>(m_list.size()));
        // From the back: the first item of an identifier is the one kept.
        for (size_t i = m_list.size(); i > 0; --i) {
            m_positions->firstAt.insert(m_list[i - 1].id, i - 1);
        }
        m_positions->size = m_list.size();
        m_positions->sorted = std::is_sorted(m_list.begin(), m_list.end(), &itemLess<Item>);
        m_positions->valid = true;
    }

    void forgetPositions()
    {
        if (m_positions) {
            m_positions->valid = false;
            m_positions->firstAt.clear();
        }
    }

    // Whether the list, in order but for the items at `replaced` and those
    // from `added` on, is in order.
    bool inOrderAround(const std::vector<size_t> &replaced, size_t added) const
    {
        const auto ordered = [this](size_t at) { return at == 0 || !itemLess(m_list[at], m_list[at - 1]); };
        for (const size_t at : replaced) {
            if (!ordered(at) || (at + 1 < m_list.size() && !ordered(at + 1))) {
                return false;
            }
        }
        for (size_t at = added; at < m_list.size(); ++at) {
            if (!ordered(at)) {
                return false;
            }
        }
        return true;
    }

    std::vector<Item> &m_list;
    ListPositions *m_positions;
    std::vector<Item> m_held;
    QHash<QUuid, size_t> m_heldAt;
    QHash<QUuid, Date> m_deletes;
    bool m_altered = false;
};

template <typename Item>
void applyCollectionEnvelope(const SyncEnvelope &envelope, ListMerge<Item> &list, const QString &wholeListID)
{
    if (envelope.entityID == wholeListID) {
        // A whole list stands for a delete of every item it lacks, by the
        // same rule as one item's delete: an old list never undoes a newer
        // change. Its items come as changes of one item each (see merge()).
        if (envelope.operation == SyncOperation::remove) {
            list.removeAllChangedBefore(envelope.updatedAt);
        } else if (const auto items = decodeList<Item>(envelope.payloadJSON, &Item::fromJson)) {
            QSet<QUuid> listed;
            for (const Item &item : *items) {
                listed.insert(item.id);
            }
            list.removeAllChangedBefore(envelope.updatedAt, listed);
        }
        return;
    }
    const auto id = itemID(envelope.entityID);
    if (!id) {
        return;
    }
    if (envelope.operation == SyncOperation::remove) {
        list.remove(*id, envelope.updatedAt);
        return;
    }
    auto incoming = decode<Item>(envelope.payloadJSON, &Item::fromJson);
    if (!incoming) {
        return;
    }
    incoming->id = *id;
    list.upsert(std::move(*incoming));
}

// Where the items of the three lists stand (see ListPositions).
class ListsPositions final : public ListMergeMemory {
public:
    ListPositions dictionary;
    ListPositions snippets;
    ListPositions styles;
};

// The three lists of the settings as one merge changes them.
struct ListsMerge {
    explicit ListsMerge(AppSettings &settings, ListsPositions *positions = nullptr)
        : dictionary(settings.personalDictionary, positions ? &positions->dictionary : nullptr)
        , snippets(settings.snippetTemplates, positions ? &positions->snippets : nullptr)
        , styles(settings.styleProfiles, positions ? &positions->styles : nullptr)
    {
    }
    void finish()
    {
        dictionary.flush();
        snippets.flush();
        styles.flush();
    }
    bool altered() const { return dictionary.altered() || snippets.altered() || styles.altered(); }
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

namespace {

// Applies `envelopes` to `merged` through `mergedLists` (its lists), which
// the caller finishes.
void mergeEnvelopes(AppSettings &merged, ListsMerge &mergedLists, const std::vector<SyncEnvelope> &envelopes,
                    SettingFieldTimes &fieldTimes)
{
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
    for (const SyncEnvelope &envelope : ProfileSyncMergeService::collapseConflicts(envelopes)) {
        step(envelope);
        // Each item of a whole list is a change of that item made when the
        // item says: it obeys that item's deletes like any other change.
        for (const SyncEnvelope &item : wholeListItems(envelope)) {
            step(item);
        }
    }
}

// Changes of single list items only (and audit events, which change
// nothing): such a merge touches nothing but the lists, and each list
// tells itself whether it changed.
bool changesItemsOnly(const std::vector<SyncEnvelope> &envelopes)
{
    return std::all_of(envelopes.begin(), envelopes.end(), [](const SyncEnvelope &envelope) {
        switch (envelope.entityType) {
        case SyncEntityType::dictionaryTerm:
        case SyncEntityType::snippetTemplate:
        case SyncEntityType::styleProfile:
            return !isWholeList(envelope);
        case SyncEntityType::auditEvent:
            return true;
        default:
            return false;
        }
    });
}

} // namespace

AppSettings ProfileSyncMergeService::merge(const AppSettings &current, const std::vector<SyncEnvelope> &envelopes,
                                           SettingFieldTimes &fieldTimes) const
{
    if (envelopes.empty()) {
        return current;
    }
    AppSettings merged = current;
    ListsMerge mergedLists(merged);
    mergeEnvelopes(merged, mergedLists, envelopes, fieldTimes);
    mergedLists.finish();
    return merged;
}

namespace {

bool mergeItemsInto(AppSettings &settings, const std::vector<SyncEnvelope> &envelopes, SettingFieldTimes &fieldTimes,
                    ListsPositions *positions)
{
    ListsMerge lists(settings, positions);
    mergeEnvelopes(settings, lists, envelopes, fieldTimes);
    lists.finish();
    return lists.altered();
}

} // namespace

bool ProfileSyncMergeService::mergeInto(AppSettings &settings, const std::vector<SyncEnvelope> &envelopes,
                                        SettingFieldTimes &fieldTimes) const
{
    if (envelopes.empty()) {
        return false;
    }
    if (!changesItemsOnly(envelopes)) {
        // Records and whole lists are rare: merged on a copy, which tells
        // whether anything changed.
        return ProfileSyncMerging::mergeInto(settings, envelopes, fieldTimes);
    }
    return mergeItemsInto(settings, envelopes, fieldTimes, nullptr);
}

bool ProfileSyncMergeService::mergeInto(AppSettings &settings, const std::vector<SyncEnvelope> &envelopes,
                                        SettingFieldTimes &fieldTimes, std::unique_ptr<ListMergeMemory> &memory) const
{
    if (envelopes.empty()) {
        return false;
    }
    if (!changesItemsOnly(envelopes)) {
        // Records and whole lists are rare: merged on a copy, which tells
        // whether anything changed, and which replaces the lists whole.
        memory.reset();
        return ProfileSyncMerging::mergeInto(settings, envelopes, fieldTimes);
    }
    auto *positions = dynamic_cast<ListsPositions *>(memory.get());
    if (!positions) {
        memory = std::make_unique<ListsPositions>();
        positions = static_cast<ListsPositions *>(memory.get());
    }
    return mergeItemsInto(settings, envelopes, fieldTimes, positions);
}

} // namespace quillane
