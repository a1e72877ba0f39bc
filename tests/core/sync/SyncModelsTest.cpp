/*
 * Checks the JSON form of sync envelopes and the choice between two competing ones. The JSON tests
 * start either from an envelope, which is sent through text and back, or from a hand-written
 * object in which one key is changed or removed. The resolver tests set up pairs that tie on one
 * criterion after another, so that the next one has to decide.
 */
#include "core/sync/SyncModels.h"
#include "core/sync/SyncReplayService.h"
#include "SyncFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillane;
using namespace quillane::test;

namespace {

// Goes through compact text and not just the object, so number formatting and string escaping are
// covered as well.
SyncEnvelope roundTrip(const SyncEnvelope &e)
{
    return SyncEnvelope::fromJson(json::parse(json::compact(e.toJson())));
}

// Holds only the required keys, with a lower-case id. Tests overwrite or remove a single key, so a
// failure points at that key.
QJsonObject baseObject()
{
    return json::parseObject(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","entityType":"dictionaryTerm",
        "entityID":"x","operation":"delete","logicalClock":7,"deviceID":"d","updatedAt":12.5})");
}

} // namespace

TEST(SyncEnvelopeJson, WritesOnlyPresentOptionalKeysAndReadsBackEqual)
{
    SyncEnvelope e = envelope(SyncEntityType::dictionaryTerm, "term", 3, std::nullopt, 12.25, SyncOperation::remove);
    // The fixture fills in a user, so it has to be cleared to see the key left out.
    e.userID.reset();
    const QJsonObject object = e.toJson();
    EXPECT_FALSE(object.contains("payloadJSON"));
    EXPECT_FALSE(object.contains("userID"));
    EXPECT_FALSE(object.contains("orgID"));
    EXPECT_EQ(object.value("operation").toString(), "delete");
    EXPECT_EQ(roundTrip(e), e);

    // A payload is a JSON text held in a string, escaped as any string is.
    e.payloadJSON = R"({"a":"quote \" and \\ backslash"})";
    e.orgID = "org";
    EXPECT_EQ(roundTrip(e), e);
}

TEST(SyncEnvelopeJson, ReadsTheFormsOtherWritersUse)
{
    QJsonObject object = baseObject();
    object.insert("payloadJSON", QJsonValue::Null);
    object.insert("somethingNew", 1);
    const SyncEnvelope e = SyncEnvelope::fromJson(object);
    EXPECT_FALSE(e.payloadJSON.has_value());
    EXPECT_EQ(e.operation, SyncOperation::remove);
    // Lower-case identifiers read as the same UUID and are written upper-case.
    EXPECT_EQ(e.toJson().value("id").toString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");

    object.insert("updatedAt", 0);
    EXPECT_EQ(SyncEnvelope::fromJson(object).updatedAt, 0.0);
}

TEST(SyncEnvelopeJson, ClocksAreExactOverTheWhole64BitRange)
{
    // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold. A clock
    // passing through a double would come back as 9007199254740992.
    for (const qint64 clock : {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() - 1,
                               qint64(9007199254740993), std::numeric_limits<qint64>::min()}) {
        SyncEnvelope e = envelope(SyncEntityType::generalPreferences, "general-preferences", clock);
        EXPECT_EQ(roundTrip(e).logicalClock, clock);
    }
    // Incrementing the largest clock stays at the maximum instead of overflowing.
    EXPECT_EQ(saturatingIncrement(std::numeric_limits<qint64>::max()), std::numeric_limits<qint64>::max());
}

TEST(SyncEnvelopeJson, RejectsWhatIsNotAnEnvelope)
{
    // A clock must be a whole JSON number: the fraction 1.5 and the string "7" both throw.
    const std::vector<std::pair<QString, QJsonValue>> cases{
        {"entityType", "unknownKind"}, {"operation", "merge"}, {"id", "not-a-uuid"},
        {"logicalClock", 1.5},         {"logicalClock", "7"},  {"deviceID", QJsonValue::Null},
        {"updatedAt", "yesterday"},
    };
    for (const auto &[key, value] : cases) {
        QJsonObject object = baseObject();
        object.insert(key, value);
        EXPECT_THROW(SyncEnvelope::fromJson(object), JsonError) << key.toStdString();
    }
    QJsonObject missing = baseObject();
    missing.remove("entityID");
    EXPECT_THROW(SyncEnvelope::fromJson(missing), JsonError);
    // One bad element fails a whole list.
    EXPECT_THROW(syncEnvelopesFromJson(QJsonArray{baseObject(), missing}), JsonError);
}

TEST(SyncEnvelopeJson, EqualityCoversEveryField)
{
    const SyncEnvelope a = envelope(SyncEntityType::snippetTemplate, "s", 1);
    SyncEnvelope b = a;
    b.updatedAt += 1;
    EXPECT_NE(a, b);
    EXPECT_EQ(SyncDrainReport::empty(), (SyncDrainReport{0, 0, 0, std::nullopt}));
    EXPECT_NE((SyncDrainReport{1, 1, 0, QString("a")}), (SyncDrainReport{1, 1, 0, QString("b")}));
}

TEST(SyncConflictResolver, ClockThenTimeThenIdentifier)
{
    SyncEnvelope low = envelope(SyncEntityType::generalPreferences, "general-preferences", 7, {}, 500);
    SyncEnvelope high = envelope(SyncEntityType::generalPreferences, "general-preferences", 9, {}, 100);
    // Clock 9 beats clock 7 although its time, 100, is older than 500. Swapping the arguments must
    // not change the winner.
    EXPECT_EQ(SyncConflictResolver::resolve(low, high), high);
    EXPECT_EQ(SyncConflictResolver::resolve(high, low), high);

    SyncEnvelope later = low;
    // The new id is random, so the later time has to win whichever id sorts higher.
    later.id = makeUuid();
    later.updatedAt = low.updatedAt + 1;
    EXPECT_EQ(SyncConflictResolver::resolve(later, low), later);

    // Clock and time now tie, which leaves the id to decide: b0... beats A0... in both argument
    // orders.
    SyncEnvelope a = low;
    SyncEnvelope b = low;
    a.id = QUuid::fromString(QStringLiteral("A0000000-0000-4000-8000-000000000000"));
    b.id = QUuid::fromString(QStringLiteral("b0000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(SyncConflictResolver::resolve(b, a).id, b.id);
    EXPECT_EQ(SyncConflictResolver::resolve(a, b).id, b.id);

    // The same envelope twice: local.
    const SyncEnvelope copy = a;
    // Addresses are compared because the two values are equal and could not show which argument
    // was returned.
    EXPECT_EQ(&SyncConflictResolver::resolve(a, copy), &a);
}
