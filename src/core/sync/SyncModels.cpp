/*
 * Moves sync envelopes to and from their stored JSON, splits a list kept in one document into
 * changes of single items, and gives envelopes a fixed order. Single items and whole lists meet in
 * the key from listItemKey(): wholeListItems() turns a list into item envelopes, and both
 * wholeListMark() and wholeListKeeping() work on those. The list functions answer an unreadable
 * payload with an empty, absent or unchanged result, whereas SyncEnvelope::fromJson() throws. The
 * functions share no state beyond one constant name table.
 */
#include "core/sync/SyncModels.h"

#include <QJsonArray>

#include <algorithm>
#include <array>

namespace quillane {
namespace {

// Both directions of the conversion read this table. A new entity type needs a row here and a
// larger array size; without the row it is written as an empty string and cannot be read back.
constexpr std::array<std::pair<SyncEntityType, const char *>, 10> kEntityTypes{{
    {SyncEntityType::generalPreferences, "generalPreferences"},
    {SyncEntityType::dictationPreferences, "dictationPreferences"},
    {SyncEntityType::dictionaryTerm, "dictionaryTerm"},
    {SyncEntityType::snippetTemplate, "snippetTemplate"},
    {SyncEntityType::styleProfile, "styleProfile"},
    {SyncEntityType::organizationProfile, "organizationProfile"},
    {SyncEntityType::organizationMembership, "organizationMembership"},
    {SyncEntityType::organizationMembers, "organizationMembers"},
    {SyncEntityType::organizationPolicy, "organizationPolicy"},
    {SyncEntityType::auditEvent, "auditEvent"},
}};

} // namespace

QString toRaw(SyncEntityType type)
{
    for (const auto &[value, raw] : kEntityTypes) {
        if (value == type) {
            return QString::fromLatin1(raw);
        }
    }
    return {};
}

// The comparison is case-sensitive: "DictionaryTerm" is as unknown as a name that is not in the
// table.
std::optional<SyncEntityType> syncEntityTypeFromRaw(const QString &raw)
{
    for (const auto &[value, text] : kEntityTypes) {
        if (raw == QLatin1String(text)) {
            return value;
        }
    }
    return std::nullopt;
}

// The enumerator is called `remove`, but the text that is stored and read back is "delete".
QString toRaw(SyncOperation operation)
{
    return operation == SyncOperation::upsert ? QStringLiteral("upsert") : QStringLiteral("delete");
}

std::optional<SyncOperation> syncOperationFromRaw(const QString &raw)
{
    if (raw == QLatin1String("upsert")) {
        return SyncOperation::upsert;
    }
    if (raw == QLatin1String("delete")) {
        return SyncOperation::remove;
    }
    return std::nullopt;
}

// The entity ID goes in as it stands, so one UUID written in lower and in upper case gives two
// different keys. listItemKey() evens that out for list items.
QString SyncEnvelope::artifactKey() const
{
    return toRaw(entityType) + QLatin1Char(':') + entityID;
}

std::optional<QString> listItemKey(const SyncEnvelope &envelope)
{
    switch (envelope.entityType) {
    case SyncEntityType::dictionaryTerm:
    case SyncEntityType::snippetTemplate:
    case SyncEntityType::styleProfile:
        break;
    default:
        return std::nullopt;
    }
    // A whole list's name such as "personal-dictionary" is no UUID and comes out null here, which
    // is how whole lists end up without an item key.
    const QUuid id = QUuid::fromString(envelope.entityID);
    // QUuid also reads a braced form; an item's entity ID is the bare 36 characters.
    if (id.isNull() || envelope.entityID.size() != 36) {
        return std::nullopt;
    }
    return toRaw(envelope.entityType) + QLatin1Char(':') + uuidText(id);
}

// The two operations take their time from different places because an item split from a whole list
// carries the list's envelope time. Its own last change is found in its payload.
std::optional<Date> listItemChangeTime(const SyncEnvelope &envelope)
{
    if (envelope.operation == SyncOperation::remove) {
        return envelope.updatedAt;
    }
    if (!envelope.payloadJSON) {
        return std::nullopt;
    }
    try {
        // Text that is no JSON object and an object without a usable "updatedAt" both end in the
        // handler below, so the caller sees one kind of "time unknown".
        return json::requireDate(json::parseObject(envelope.payloadJSON->toUtf8()), QStringLiteral("updatedAt"));
    } catch (const JsonError &) {
        return std::nullopt;
    }
}

// The name counts only together with its kind: "personal-snippets" on a dictionary term is not a
// whole list.
bool isWholeList(const SyncEnvelope &envelope)
{
    switch (envelope.entityType) {
    case SyncEntityType::dictionaryTerm:
        return envelope.entityID == QLatin1String("personal-dictionary");
    case SyncEntityType::snippetTemplate:
        return envelope.entityID == QLatin1String("personal-snippets");
    case SyncEntityType::styleProfile:
        return envelope.entityID == QLatin1String("style-profiles");
    default:
        return false;
    }
}

namespace {

// The list's items that name an identifier, each with it; nothing when the
// payload is no array.
std::vector<std::pair<QUuid, QJsonObject>> wholeListEntries(const SyncEnvelope &envelope)
{
    std::vector<std::pair<QUuid, QJsonObject>> entries;
    if (!isWholeList(envelope) || envelope.operation != SyncOperation::upsert || !envelope.payloadJSON) {
        return entries;
    }
    QJsonValue payload;
    try {
        payload = json::parse(envelope.payloadJSON->toUtf8());
    } catch (const JsonError &) {
        return entries;
    }
    // A payload that is no array gives an empty one here, and an element that is no object gives
    // an empty identifier, so both drop out without an error.
    for (const QJsonValue &item : payload.toArray()) {
        const QString text = item.toObject().value(QStringLiteral("id")).toString();
        const QUuid id = QUuid::fromString(text);
        // This is the same test as in listItemKey(). Callers dereference that function's result
        // for these items unchecked, so the two tests must stay in step.
        if (!id.isNull() && text.size() == 36) {
            entries.emplace_back(id, item.toObject());
        }
    }
    return entries;
}

} // namespace

std::vector<SyncEnvelope> wholeListItems(const SyncEnvelope &envelope)
{
    std::vector<SyncEnvelope> items;
    for (const auto &[id, object] : wholeListEntries(envelope)) {
        // The copy keeps the list's envelope ID, clock, device and time. Items of one list
        // therefore share an `id` and are told apart by entity ID.
        SyncEnvelope item = envelope;
        item.entityID = uuidText(id);
        try {
            item.payloadJSON = QString::fromUtf8(json::compact(object));
        } catch (const JsonError &) {
            continue;
        }
        items.push_back(std::move(item));
    }
    return items;
}

bool WholeListMark::deletes(const QString &itemKey, std::optional<Date> changedAt) const
{
    // A change made at the very moment of the list counts as deleted: with `madeAt` 100, a missing
    // item changed at 100 is gone and one changed at 101 survives. An unknown time deletes
    // nothing. The kind prefix matters because a key of another kind is missing from `items` too,
    // and the binary search needs `items` sorted.
    return changedAt && !(*changedAt > madeAt) && itemKey.startsWith(toRaw(type) + QLatin1Char(':'))
        && !std::binary_search(items.cbegin(), items.cend(), itemKey);
}

std::optional<WholeListMark> wholeListMark(const SyncEnvelope &envelope)
{
    if (!isWholeList(envelope)) {
        return std::nullopt;
    }
    WholeListMark mark{envelope.entityType, envelope.updatedAt, {}};
    if (envelope.operation == SyncOperation::upsert) {
        // An unreadable list must give no mark rather than an empty one, since an empty mark
        // deletes every older item of its kind. A delete, or an upsert of "[]", gives that empty
        // mark on purpose.
        if (!envelope.payloadJSON) {
            return std::nullopt;
        }
        try {
            if (!json::parse(envelope.payloadJSON->toUtf8()).isArray()) {
                return std::nullopt;
            }
        } catch (const JsonError &) {
            return std::nullopt;
        }
        for (const SyncEnvelope &item : wholeListItems(envelope)) {
            mark.items.append(*listItemKey(item));
        }
    }
    // deletes() searches by bisection and relies on this order. Sorting and dropping duplicates
    // also makes marks of the same items compare equal, however the lists were arranged.
    mark.items.sort();
    mark.items.removeDuplicates();
    return mark;
}

SyncEnvelope wholeListKeeping(const SyncEnvelope &envelope,
                              const std::function<bool(const QString &itemKey, std::optional<Date> changedAt)> &keep)
{
    const std::vector<SyncEnvelope> items = wholeListItems(envelope);
    QJsonArray kept;
    bool refused = false;
    for (const SyncEnvelope &item : items) {
        // The change time may be absent, and `keep` has to decide about such an item as well.
        if (keep(*listItemKey(item), listItemChangeTime(item))) {
            kept.append(json::parse(item.payloadJSON->toUtf8()));
        } else {
            refused = true;
        }
    }
    // With nothing refused the payload text stays exactly as it was. A delete or an unreadable
    // list also leaves here, as it has no items to ask about.
    if (!refused) {
        return envelope;
    }
    // Identity, clock and time stay those of the original list. If all items are refused, the
    // result is still an upsert, with "[]" as its payload.
    SyncEnvelope result = envelope;
    result.payloadJSON = QString::fromUtf8(json::compact(kept));
    return result;
}

QJsonObject SyncEnvelope::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), json::uuidValue(id)},
        {QStringLiteral("entityType"), toRaw(entityType)},
        {QStringLiteral("entityID"), entityID},
        {QStringLiteral("operation"), toRaw(operation)},
        {QStringLiteral("logicalClock"), QJsonValue(logicalClock)},
        {QStringLiteral("deviceID"), deviceID},
        {QStringLiteral("updatedAt"), json::dateValue(updatedAt)},
    };
    json::putOptional(object, QStringLiteral("payloadJSON"), payloadJSON);
    json::putOptional(object, QStringLiteral("userID"), userID);
    json::putOptional(object, QStringLiteral("orgID"), orgID);
    // The key is written only when set; fromJson() reads a missing one as false, so ordinary
    // envelopes need no extra key.
    if (keepsClock) {
        object.insert(QStringLiteral("keepsClock"), true);
    }
    return object;
}

SyncEnvelope SyncEnvelope::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("sync envelope"));
    SyncEnvelope envelope;
    envelope.id = json::requireUuid(object, QStringLiteral("id"));
    envelope.entityType = json::requireEnum(object, QStringLiteral("entityType"), &syncEntityTypeFromRaw);
    envelope.entityID = json::requireString(object, QStringLiteral("entityID"));
    envelope.operation = json::requireEnum(object, QStringLiteral("operation"), &syncOperationFromRaw);
    envelope.payloadJSON = json::optionalString(object, QStringLiteral("payloadJSON"));
    envelope.logicalClock = json::requireInt(object, QStringLiteral("logicalClock"));
    envelope.userID = json::optionalString(object, QStringLiteral("userID"));
    envelope.orgID = json::optionalString(object, QStringLiteral("orgID"));
    envelope.deviceID = json::requireString(object, QStringLiteral("deviceID"));
    envelope.updatedAt = json::requireDate(object, QStringLiteral("updatedAt"));
    // Unlike the required keys above, a missing or mistyped value here does not throw but counts
    // as false.
    envelope.keepsClock = object.value(QStringLiteral("keepsClock")).toBool(false);
    return envelope;
}

QJsonArray syncEnvelopesToJson(const std::vector<SyncEnvelope> &envelopes)
{
    return json::encodeArray(envelopes, [](const SyncEnvelope &envelope) { return envelope.toJson(); });
}

std::vector<SyncEnvelope> syncEnvelopesFromJson(const QJsonValue &value)
{
    return json::decodeArray<SyncEnvelope>(json::requireArrayValue(value, QStringLiteral("sync envelopes")),
                                           &SyncEnvelope::fromJson);
}

bool uuidTextLess(const QUuid &a, const QUuid &b)
{
    // The canonical text is data1, data2, data3 and the eight bytes of data4
    // in hexadecimal, most significant digit first, so numeric order is text order.
    if (a.data1 != b.data1) {
        return a.data1 < b.data1;
    }
    if (a.data2 != b.data2) {
        return a.data2 < b.data2;
    }
    if (a.data3 != b.data3) {
        return a.data3 < b.data3;
    }
    // The bytes are unsigned, so 0x7F sorts before 0x80, as their hexadecimal texts do.
    return std::lexicographical_compare(std::begin(a.data4), std::end(a.data4), std::begin(b.data4), std::end(b.data4));
}

// These are the criteria of SyncConflictResolver::resolve() in the same order, so of two differing
// envelopes for one artifact the winner comes later. Clock 6 at time 100 follows clock 5 at time
// 200. Changing one place without the other would break that agreement.
void sortByClockTimeAndID(std::vector<SyncEnvelope> &envelopes)
{
    stableSortBy(envelopes, [](const SyncEnvelope &a, const SyncEnvelope &b) {
        if (a.logicalClock != b.logicalClock) {
            return a.logicalClock < b.logicalClock;
        }
        if (a.updatedAt != b.updatedAt) {
            return a.updatedAt < b.updatedAt;
        }
        return uuidTextLess(a.id, b.id);
    });
}

} // namespace quillane
