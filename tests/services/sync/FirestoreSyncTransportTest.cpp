/*
 * Runs the Firestore transport against a fake store on a loopback server and checks both what it
 * sends and what it makes of the answers. The fixture joins server, store and token provider;
 * tests take a transport from it, run its tasks to their end, and then look at stored documents,
 * recorded requests or returned pages. Two ways of reading are covered: by logical clock above a
 * cursor, and by the service's commit time from a position, with counts over the same ranges. Raw
 * documents put straight into the store stand for other writers. A test that needs other settings
 * changes the config before it builds its transport.
 */
#include "services/sync/FirestoreSyncTransport.h"
#include "services/observability/SystemLog.h"
#include "SyncTestSupport.h"
#include "support/FakeFirestore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <algorithm>
#include <map>
#include <set>

using namespace quillane;
using namespace quillane::test;

namespace {

// The fixture leaves collectionID at its default, so this name has to agree with that default for
// the stored documents to be found.
const QString kCollection = QStringLiteral("quillaneSyncEnvelopes");

// The order of the members matters: the fake store is built on the server, so the server has to be
// declared before it.
struct FirestoreFixture {
    FakeCloudServer server;
    FakeFirestore firestore{server};
    // User and token have to match the pair allowed in the constructor, or the fake store would
    // not know the token as this user's.
    std::shared_ptr<GivenTokenProvider> tokens = std::make_shared<GivenTokenProvider>("user-1", "id-token-1");
    // Only the project is set, so the collection and the page limit keep their defaults unless a
    // test changes them.
    FirebaseRuntimeConfig config = [] {
        FirebaseRuntimeConfig c;
        c.projectID = QStringLiteral("quillane-test");
        return c;
    }();

    FirestoreFixture()
    {
        firestore.allowToken("id-token-1", "user-1");
        // Tests start signed in; the one for a missing session turns this off again.
        tokens->signedIn = true;
    }

    // Built from the config as it stands at the call, so a later change to f.config is not meant
    // for a transport already made. The shorter timeout serves the slow-answer case alone.
    FirestoreSyncTransport transport(std::chrono::milliseconds timeout = SyncHttp::defaultTimeout)
    {
        return FirestoreSyncTransport(config, tokens, {}, server.url(), timeout);
    }

    // Each call makes a fresh identifier and entity, so envelopes never share a document unless a
    // test sets the identifier or sends the same one twice. Passing nullopt as the user gives an
    // envelope that belongs to nobody.
    SyncEnvelope envelope(qint64 clock, std::optional<QString> user = QStringLiteral("user-1"), Date updatedAt = 50)
    {
        SyncEnvelope e;
        e.id = makeUuid();
        e.entityType = SyncEntityType::dictionaryTerm;
        e.entityID = uuidText(makeUuid());
        // The escaped quotes make the payload JSON inside a JSON string, which has to survive a
        // second round of escaping on its way to the store and back.
        e.payloadJSON = QStringLiteral(R"({"spokenForm":"a \"b\""})");
        e.logicalClock = clock;
        e.userID = std::move(user);
        e.deviceID = QStringLiteral("device-a");
        e.updatedAt = updatedAt;
        return e;
    }

    // A stored document as another writer may have left it.
    void put(const QString &id, QJsonObject fields) { firestore.putRawDocument(kCollection, "user-1", id, fields); }
};

// Gives the fields as the codec writes them, without committedAt, which the service adds on a
// commit. A document put into the store with these alone is therefore not found by a read by
// commit time until a test inserts that field.
QJsonObject fieldsOf(const SyncEnvelope &e)
{
    QJsonObject fields;
    const auto typed = FirestoreSyncCodec::fields(e);
    for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
        fields.insert(it.key(), it->toJson());
    }
    return fields;
}

// Runs a clock read that should fail and returns the message of the expected error type. Another
// type of exception passes through and fails the test, and a read that succeeds yields a text that
// matches no expected message.
template <typename Error>
std::string failureOf(QCoro::Task<std::vector<SyncEnvelope>> task)
{
    try {
        runTask(std::move(task));
    } catch (const Error &error) {
        return error.what();
    }
    return "<no failure>";
}

} // namespace

TEST(FirestoreSyncTransport, WritesOneDocumentPerEnvelopeOfTheSignedInUser)
{
    FirestoreFixture f;
    auto transport = f.transport();
    // An empty batch returns before a token is requested or a connection made, which the two zero
    // counts below confirm.
    EXPECT_TRUE(runTask(transport.send({})).empty());
    EXPECT_EQ(f.tokens->tokenRequests, 0);
    EXPECT_EQ(f.server.http().requestCount(), 0);

    SyncEnvelope first = f.envelope(1);
    // 1.9999 seconds does not fit in whole milliseconds: the millisecond fields below hold 1999,
    // cut off and not rounded to 2000, while the stamp keeps the full value.
    first.updatedAt = dateFromUnixSeconds(1.9999);
    const SyncEnvelope anonymous = f.envelope(2, std::nullopt);
    const SyncEnvelope third = f.envelope(3);
    const auto acknowledged = runTask(transport.send({first, anonymous, third}));
    // The envelope without a user is neither written nor acknowledged, and the other two come back
    // in the order they were sent. A caller can therefore tell from the answer which changes are
    // still unsent.
    EXPECT_EQ(acknowledged, (std::vector<QUuid>{first.id, third.id}));
    // One token serves the whole batch, not one per envelope.
    EXPECT_EQ(f.tokens->tokenRequests, 1);

    const auto documents = f.firestore.documents(kCollection, "user-1");
    ASSERT_EQ(documents.size(), 2);
    const QJsonObject stored = documents.value(uuidText(first.id));
    // The eleven fields of the envelope, its exact stamp, and the service's
    // time of the commit.
    EXPECT_EQ(stored.keys().size(), 13);
    // The stamp is stored as text and compared without tolerance, so it has to carry enough digits
    // to give back the same double.
    EXPECT_EQ(stored.value("updatedAtStamp").toObject().value("stringValue").toString().toDouble(), first.updatedAt);
    EXPECT_EQ(stored.value("id").toObject().value("stringValue").toString(), uuidText(first.id));
    // Firestore's REST form carries 64-bit integers as JSON strings, hence "1" and not 1.
    EXPECT_EQ(stored.value("logicalClock").toObject().value("integerValue"), QJsonValue("1"));
    // An absent value is written as an explicit null and the field is not left out, which the
    // count of 13 relies on.
    EXPECT_EQ(stored.value("orgID").toObject().value("nullValue"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(stored.value("updatedAtEpochMs").toObject().value("integerValue"), QJsonValue("1999"));
    EXPECT_EQ(stored.value("updatedAt").toObject().value("timestampValue"), QJsonValue("1970-01-01T00:00:01.999Z"));
    EXPECT_TRUE(stored.value("committedAt").toObject().value("timestampValue").isString());

    // One commit for the whole batch, each write asking for the commit time.
    ASSERT_EQ(f.server.http().requestCount(), 1);
    const HttpRequest commit = f.server.http().requests().front();
    EXPECT_EQ(commit.method, "POST");
    EXPECT_EQ(commit.path, "/v1/projects/quillane-test/databases/(default)/documents:commit");
    EXPECT_EQ(commit.header("authorization"), "Bearer id-token-1");
    EXPECT_EQ(commit.header("content-type"), "application/json");
    const QJsonArray writes = commit.json().object().value("writes").toArray();
    ASSERT_EQ(writes.size(), 2);
    const QJsonObject write = writes.first().toObject();
    // The document is named after the envelope's identifier, so sending an envelope again
    // overwrites its document and adds no second one.
    EXPECT_EQ(write.value("update").toObject().value("name").toString(),
              "projects/quillane-test/databases/(default)/documents/quillaneSyncEnvelopes/user-1/envelopes/"
                  + uuidText(first.id));
    // The service fills in this time itself, so it does not depend on the clock of the sending
    // computer.
    const QJsonArray transforms{QJsonObject{{"fieldPath", "committedAt"}, {"setToServerValue", "REQUEST_TIME"}}};
    EXPECT_EQ(write.value("updateTransforms").toArray(), transforms);
}

TEST(FirestoreSyncTransport, AFailedWriteAcknowledgesNothing)
{
    FirestoreFixture f;
    auto transport = f.transport();
    const SyncEnvelope a = f.envelope(1);
    const SyncEnvelope b = f.envelope(2);
    // The prepared answer takes the place of the store's, so the commit never reaches the store
    // and no document appears.
    f.server.failNext("/v1/projects/quillane-test/databases/(default)/documents:commit",
                      HttpResponse::json(500, R"({"error":"internal"})"));
    // Caught by hand because both the kind and the full text of the error are checked. Reaching
    // FAIL means the send returned as if it had worked.
    try {
        runTask(transport.send({a, b}));
        FAIL() << "the send should fail";
    } catch (const FirestoreSyncTransportError &error) {
        EXPECT_EQ(error.kind(), FirestoreSyncTransportError::Kind::httpStatus);
        EXPECT_EQ(error.description().toStdString(), R"(Firestore request failed with HTTP 500: {"error":"internal"})");
    }
    EXPECT_EQ(f.firestore.documents(kCollection, "user-1").size(), 0);

    // Without a session nothing is sent at all.
    f.tokens->signedIn = false;
    // The failed commit is still on record; clearing it lets the zero below speak for the two
    // calls without a session.
    f.server.http().clearRequests();
    EXPECT_THROW(runTask(transport.send({a})), std::runtime_error);
    EXPECT_THROW(runTask(transport.fetchRemoteEnvelopes(0, std::nullopt)), std::runtime_error);
    EXPECT_EQ(f.server.http().requestCount(), 0);
}

// A write held up on its way gets the service's time of its commit, so a
// read from the time of an earlier read finds it, whatever clocks the
// computers stamped; a full page goes on right after its last document, and
// records without a commit time (earlier versions) are left to the read by
// logical clock.
TEST(FirestoreSyncTransport, ReadsByTheServicesCommitTime)
{
    FirestoreFixture f;
    // Has to come before the transport is built. With 60 envelopes a limit of 50 gives one full
    // page and a rest of 10.
    f.config.pullLimit = 50;
    auto transport = f.transport();
    EXPECT_TRUE(transport.readsByCommitTime());
    SyncEnvelope legacy = f.envelope(1);
    QJsonObject legacyFields;
    const FirestoreFields typed = FirestoreSyncCodec::fields(legacy);
    for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
        legacyFields.insert(it.key(), it->toJson());
    }
    // Put in raw, without committedAt, as an earlier version would have left it; a send would have
    // had the service add the field.
    f.firestore.putRawDocument(kCollection, "user-1", uuidText(legacy.id), legacyFields);

    std::vector<SyncEnvelope> batch;
    for (int i = 0; i < 60; ++i) {
        batch.push_back(f.envelope(100 + i));
    }
    runTask(transport.send(batch));
    // Dates count seconds from the start of 2001 in UTC, so -978307200 is the start of 1970 and
    // lies before every commit here.
    const CommittedPage first = runTask(transport.fetchCommittedSince(-978307200.0, std::nullopt));
    ASSERT_EQ(first.envelopes.size(), 50u);
    EXPECT_TRUE(first.full);
    const SyncEnvelope &last = first.envelopes.back();
    ASSERT_TRUE(last.committedAt.has_value());
    // Writes of one commit share its time, so the time alone could not say where a page stopped.
    // The document's name settles the order among equal times.
    EXPECT_EQ(first.last, (CommitPosition{*last.committedAt, uuidText(last.id)}));
    const CommittedPage rest = runTask(transport.fetchCommittedSince(-978307200.0, first.last));
    EXPECT_EQ(rest.envelopes.size(), 10u);
    EXPECT_FALSE(rest.full);
    // Pages of 50 and 10 could still overlap. A set of 60 different identifiers shows that nothing
    // was read twice or passed over.
    std::set<QUuid> read;
    for (const CommittedPage *page : {&first, &rest}) {
        for (const SyncEnvelope &envelope : page->envelopes) {
            read.insert(envelope.id);
        }
    }
    EXPECT_EQ(read.size(), 60u);
    EXPECT_FALSE(read.contains(legacy.id));
    // The store counts what those reads return, all pages together.
    const qsizetype reads = f.firestore.documentReads();
    EXPECT_EQ(runTask(transport.countCommittedSince(-978307200.0, std::nullopt))->documents, 60);
    EXPECT_EQ(runTask(transport.countCommittedSince(-978307200.0, first.last))->documents, 10);
    // Each count costs a single document read, however many documents it covers: 2 here, where
    // reading them would have cost 70.
    EXPECT_EQ(f.firestore.documentReads() - reads, 2);
    // Up to a position, that one included; and a page of just a few.
    const CommitPosition fifth{*first.envelopes[4].committedAt, uuidText(first.envelopes[4].id)};
    EXPECT_EQ(runTask(transport.countCommittedSince(-978307200.0, std::nullopt, first.last))->documents, 50);
    // The start is left out and the end included: of the 50 documents up to first.last, the first
    // 5 fall away and 45 remain.
    EXPECT_EQ(runTask(transport.countCommittedSince(-978307200.0, fifth, first.last))->documents, 45);
    // Starts right after the document at index 4, so the page holds indexes 5 to 7. It is full by
    // its own limit of 3, although the configured limit is 50.
    const CommittedPage few = runTask(transport.fetchCommittedSince(-978307200.0, fifth, 3));
    ASSERT_EQ(few.envelopes.size(), 3u);
    EXPECT_EQ(few.envelopes.front().id, first.envelopes[5].id);
    EXPECT_TRUE(few.full);

    // Later, a read from there finds nothing; then a write lands, stamped
    // with an old clock and time, and the next read from there finds it.
    f.firestore.advanceClock(10000);
    // The start lies 5 seconds past the previous read time, beyond all commits so far. An empty
    // page still brings a read time, and the next read is placed by it.
    const CommittedPage idle = runTask(transport.fetchCommittedSince(rest.readTime + 5.0, std::nullopt));
    EXPECT_TRUE(idle.envelopes.empty());
    // Clock 2 and time 1 are older than anything in the batch. A cursor on either stamp would
    // already have passed this envelope.
    const SyncEnvelope late = f.envelope(2, QStringLiteral("user-1"), 1);
    runTask(transport.send({late}));
    // Starting 2 seconds before the last read time makes the two reads overlap a little, though
    // not far enough to bring the earlier batch back.
    const CommittedPage after = runTask(transport.fetchCommittedSince(idle.readTime - 2.0, std::nullopt));
    ASSERT_EQ(after.envelopes.size(), 1u);
    EXPECT_EQ(after.envelopes.front().id, late.id);
    EXPECT_GE(*after.envelopes.front().committedAt, idle.readTime);
}

// What stands in for reading again: the store counts the documents in a
// range of clocks (of any kind of number) and those of a list of names still
// stored, tells the highest clock, and each read tells every document it
// returned, those that make no envelope too, with the store's time of its
// last write.
TEST(FirestoreSyncTransport, CountsByClockAndByNameAndTellsEveryDocumentRead)
{
    FirestoreFixture f;
    auto transport = f.transport();
    std::vector<SyncEnvelope> batch;
    // The clocks run from 101 to 120, which the counts below are worked out from.
    for (int i = 0; i < 20; ++i) {
        batch.push_back(f.envelope(101 + i));
    }
    runTask(transport.send(batch));
    // Moves the store's time on, so that the odd document's last write is later than the batch's;
    // the comparison of writtenAt relies on it.
    f.firestore.advanceClock(1000);
    // Another tool's clock, a number that is no integer: counted among them.
    QJsonObject odd = fieldsOf(f.envelope(1));
    odd.insert("logicalClock", QJsonObject{{"doubleValue", 105.5}});
    // A commit time in 2030 puts this document behind the batch in commit order, so it is the last
    // one told.
    odd.insert("committedAt", QJsonObject{{"timestampValue", "2030-01-01T00:00:00.000Z"}});
    f.put("odd", odd);

    const qsizetype reads = f.firestore.documentReads();
    // Ten whole clocks, 101 to 110, and the 105.5 make 11, so the upper bound is included.
    EXPECT_EQ(runTask(transport.countClocksBetween(100, 110))->documents, 11);
    // The lower bound is left out: 106 to 120 are 15 clocks, and with 105.5 that makes 16.
    // Counting 105 as well would give 17.
    EXPECT_EQ(runTask(transport.countClocksBetween(105, 200))->documents, 16);
    const QString first = uuidText(batch[0].id);
    const QString second = uuidText(batch[1].id);
    const Date origin = -978307200.0;
    // The name that was never written adds nothing, so the result is the number of names still
    // stored and not the length of the list.
    EXPECT_EQ(
        runTask(transport.countNamed({first, second, "odd", "never-written"}, origin, std::nullopt, std::nullopt)), 3);
    ASSERT_TRUE(f.firestore.deleteDocument(kCollection, "user-1", first));
    EXPECT_EQ(runTask(transport.countNamed({first, second, "odd"}, origin, std::nullopt, std::nullopt)), 2);
    // Two counts by clock and two by name, at one read each.
    EXPECT_EQ(f.firestore.documentReads() - reads, 4);
    const HttpRequest named = f.server.http().requests().back();
    EXPECT_TRUE(named.path.endsWith("/quillaneSyncEnvelopes/user-1:runAggregationQuery"));
    // The names travel in one IN filter, the last of the combined filters. It lists all three
    // names asked for, the deleted one too, because the store alone knows which still exist.
    const QJsonObject filter = named.json()
                                   .object()
                                   .value("structuredAggregationQuery")
                                   .toObject()
                                   .value("structuredQuery")
                                   .toObject()
                                   .value("where")
                                   .toObject()
                                   .value("compositeFilter")
                                   .toObject()
                                   .value("filters")
                                   .toArray()
                                   .last()
                                   .toObject()
                                   .value("fieldFilter")
                                   .toObject();
    EXPECT_EQ(filter.value("op"), QJsonValue("IN"));
    EXPECT_EQ(filter.value("value").toObject().value("arrayValue").toObject().value("values").toArray().size(), 3);
    // And the highest clock up to a bound, for one read.
    EXPECT_EQ(runTask(transport.fetchHighestClock(105)), 105);
    EXPECT_EQ(runTask(transport.fetchHighestClock(1000)), 120);
    EXPECT_EQ(f.firestore.documentReads() - reads, 6);

    // Up to a position, that one included; every document told, the odd one too.
    const CommittedPage all = runTask(transport.fetchCommittedSince(-978307200.0, std::nullopt));
    // Of the 20 sent one was deleted, and the odd one makes up the number again. It yields no
    // envelope, so there are 19 of those.
    ASSERT_EQ(all.documents.size(), 20u);
    EXPECT_EQ(all.envelopes.size(), 19u);
    const ReadDocument &last = all.documents.back();
    EXPECT_EQ(last.documentID, "odd");
    // A clock of 105.5 is told as 106, which falls in the same range above 105 as the stored
    // number does.
    EXPECT_EQ(last.clock, 106);
    ASSERT_TRUE(last.writtenAt.has_value());
    EXPECT_GT(*last.writtenAt, *all.documents.front().writtenAt);
    const CommitPosition fifth{*all.documents[4].committedAt, all.documents[4].documentID};
    EXPECT_EQ(runTask(transport.fetchCommittedSince(-978307200.0, std::nullopt, std::nullopt, fifth)).documents.size(),
              5u);

    // Sent again (its first answer lost): counted by name where it lies now,
    // no longer where it was read.
    const CommitPosition read{*all.documents[18].committedAt, all.documents[18].documentID};
    const QString third = uuidText(batch[2].id);
    f.firestore.advanceClock(1000);
    // The second commit gives the document a new commit time, which moves it past the position
    // taken above.
    runTask(transport.send({batch[1]}));
    // Up to the old position only the third document is left, so 1. Without an upper end the next
    // line finds both, so nothing was lost, only moved.
    EXPECT_EQ(runTask(transport.countNamed({second, third}, origin, std::nullopt, read)), 1);
    EXPECT_EQ(runTask(transport.countNamed({second, third}, origin, std::nullopt, std::nullopt)), 2);
}

TEST(FirestoreSyncTransport, PullsAboveTheCursorInClockTimeAndIdentifierOrder)
{
    FirestoreFixture f;
    auto transport = f.transport();
    SyncEnvelope later = f.envelope(7, QStringLiteral("user-1"), 20);
    SyncEnvelope b = f.envelope(5, QStringLiteral("user-1"), 10);
    SyncEnvelope a = f.envelope(5, QStringLiteral("user-1"), 10);
    // Two envelopes with equal clock and time, so that only the identifier can order them; A has
    // to come before B although B is sent first.
    b.id = QUuid::fromString(QStringLiteral("B0000000-0000-4000-8000-000000000000"));
    a.id = QUuid::fromString(QStringLiteral("A0000000-0000-4000-8000-000000000000"));
    const SyncEnvelope old = f.envelope(2);
    runTask(transport.send({later, b, old, a}));

    // The cursor itself is left out, so the envelope at clock 2 stays behind. Envelopes of the
    // device named in the call are still returned, since all of these carry device-a.
    const auto pulled = runTask(transport.fetchRemoteEnvelopes(2, QStringLiteral("device-a")));
    ASSERT_EQ(pulled.size(), 3u);
    EXPECT_EQ(pulled[0], a);
    EXPECT_EQ(pulled[1], b);
    EXPECT_EQ(pulled[2], later);

    const HttpRequest query = f.server.http().requests().back();
    EXPECT_EQ(query.method, "POST");
    EXPECT_TRUE(query.path.endsWith("/quillaneSyncEnvelopes/user-1:runQuery"));
    const QJsonObject structured = query.json().object().value("structuredQuery").toObject();
    // The config sets no limit here, so 250 is the default page size.
    EXPECT_EQ(structured.value("limit"), QJsonValue(250));
    EXPECT_EQ(structured.value("where")
                  .toObject()
                  .value("fieldFilter")
                  .toObject()
                  .value("value")
                  .toObject()
                  .value("integerValue"),
              QJsonValue("2"));
    // The query runs under the user's own document and names just the subcollection, which keeps
    // it within one account.
    EXPECT_EQ(structured.value("from").toArray().first().toObject().value("collectionId"), QJsonValue("envelopes"));

    // Nothing above the cursor: Firestore answers with a read time alone.
    EXPECT_TRUE(runTask(transport.fetchRemoteEnvelopes(7, std::nullopt)).empty());
}

// Documents of newer versions, of earlier ones and of no version at all sit
// in one account: the pull reads what it can, leaves out (and logs, once) what
// it cannot, and never fails for a document.
TEST(FirestoreSyncTransport, ReadsWhatItCanOfEveryDocumentAndLogsTheRest)
{
    FirestoreFixture f;
    auto transport = f.transport();
    QStringList logged;
    const SystemLog::Writer previousWriter =
        SystemLog::setWriter([&logged](SystemLog::Type, const QString &line) { logged.append(line); });

    // One row is one change to an otherwise good document, with the update time expected from it.
    // The text names the row when a check fails.
    struct Case {
        const char *what;
        std::function<void(QJsonObject &)> change;
        // The update time read, or none when the document is left out.
        std::optional<Date> read;
    };
    const auto set = [](const char *name, QJsonObject value) {
        return [name, value](QJsonObject &fields) { fields.insert(name, value); };
    };
    // Without the exact stamp the reader has to fall back on the older time fields, which are what
    // these rows are about.
    const auto legacy = [](QJsonObject &fields) { fields.remove("updatedAtStamp"); };
    // The stamp comes first, then updatedAt, then the epoch milliseconds, so a stamp of "soon"
    // still gives 50.25. Falling back covers a missing updatedAt but not one of the wrong kind:
    // the time as text leaves the document out. The clock 9223372036854775808 is one more than a
    // signed 64-bit integer holds. Unknown extra fields do no harm, while an unreadable clock,
    // device, entity or kind of change costs the whole document.
    const Case cases[] = {
        {"as written", [](QJsonObject &) {}, 50.25},
        {"a newer version's Boolean", set("flag", {{"booleanValue", true}}), 50.25},
        {"a newer version's double, map and array",
         [](QJsonObject &fields) {
             fields.insert("weight", QJsonObject{{"doubleValue", 0.5}});
             fields.insert("extra", QJsonObject{{"mapValue", QJsonObject{}}});
             fields.insert("list", QJsonObject{{"arrayValue", QJsonObject{}}});
         },
         50.25},
        {"an earlier version's millisecond time",
         [&](QJsonObject &fields) {
             legacy(fields);
             fields.insert("updatedAt", QJsonObject{{"timestampValue", "2001-01-01T00:00:50.500Z"}});
         },
         50.5},
        {"an earlier version's epoch milliseconds only",
         [&](QJsonObject &fields) {
             legacy(fields);
             fields.remove("updatedAt");
             fields.insert("updatedAtEpochMs", QJsonObject{{"integerValue", "1500"}});
         },
         dateFromUnixSeconds(1.5)},
        {"an exact time that does not read", set("updatedAtStamp", {{"stringValue", "soon"}}), 50.25},
        {"a clock with a blank", set("logicalClock", {{"integerValue", " 8"}}), std::nullopt},
        {"a clock beyond 64 bits", set("logicalClock", {{"integerValue", "9223372036854775808"}}), std::nullopt},
        {"a clock of another kind", set("logicalClock", {{"booleanValue", false}}), std::nullopt},
        {"a time as text",
         [&](QJsonObject &fields) {
             legacy(fields);
             fields.insert("updatedAt", QJsonObject{{"stringValue", "2024-01-01T00:00:00Z"}});
         },
         std::nullopt},
        {"a newer version's kind of change", set("entityType", {{"stringValue", "calendarEvent"}}), std::nullopt},
        {"no device", [](QJsonObject &fields) { fields.remove("deviceID"); }, std::nullopt},
        {"a string field of no kind at all", set("entityID", {{"stringValue", 5}}), std::nullopt},
        {"another account's envelope", set("userID", {{"stringValue", "user-2"}}), std::nullopt},
    };
    // Leads from a stored document back to its row; the pointers stay good because the array lives
    // to the end of the test.
    std::map<QString, const Case *> byDocument;
    for (const Case &c : cases) {
        SyncEnvelope e = f.envelope(1, QStringLiteral("user-1"), 50.25);
        QJsonObject fields = fieldsOf(e);
        // A read by commit time passes over documents without this field, so each row needs it to
        // be looked at at all.
        fields.insert("committedAt", QJsonObject{{"timestampValue", "2030-01-01T00:00:00.000Z"}});
        c.change(fields);
        f.put(uuidText(e.id), fields);
        byDocument[uuidText(e.id)] = &c;
    }

    // The same transport pulls twice over the same documents. The second pull has to return the
    // same result and add no lines to the log.
    for (int pull = 0; pull < 2; ++pull) {
        const CommittedPage page = runTask(transport.fetchCommittedSince(0, std::nullopt));
        std::set<QString> read;
        for (const SyncEnvelope &e : page.envelopes) {
            read.insert(uuidText(e.id));
            const Case &c = *byDocument.at(uuidText(e.id));
            ASSERT_TRUE(c.read.has_value()) << c.what;
            EXPECT_EQ(e.updatedAt, *c.read) << c.what;
        }
        // The loop above only sees what was returned. This one goes through all rows, so a
        // readable document that went missing is noticed as well.
        for (const auto &[id, c] : byDocument) {
            EXPECT_EQ(read.contains(id), c->read.has_value()) << c->what;
        }
    }
    // Each document left aside, and each with fields left aside, logged once
    // for both pulls.
    const qsizetype skipped =
        std::count_if(std::begin(cases), std::end(cases), [](const Case &c) { return !c.read.has_value(); });
    // Eight rows expect no envelope, so 8 lines are due after two pulls, not 16.
    EXPECT_EQ(logged.filter("Cloud sync skipped the document").size(), skipped) << logged.join("\n").toStdString();
    // One line per document and not per field: the row with a double, a map and an array counts
    // once, the Boolean row is the other.
    EXPECT_EQ(logged.filter("without its fields").size(), 2) << logged.join("\n").toStdString();
    EXPECT_EQ(logged.filter("another account").size(), 1);
    SystemLog::setWriter(previousWriter);
}

// What one computer stamps comes back exactly, to the last bit: two
// computers deciding between changes by their stamps must see the same ones.
TEST(FirestoreSyncTransport, StampsComeBackExactlyAsWritten)
{
    FirestoreFixture f;
    auto transport = f.transport();
    std::vector<SyncEnvelope> sent;
    // Chosen to break shortcuts: fractions below a millisecond, a value near zero, one before
    // 2001, and 0.1 + 0.2, which differs from 0.3 in its last digits and is lost if the text is
    // shortened.
    for (const Date stamp : {787000000.0004, 787000000.0014999, 1e-9, -31.25, 0.1 + 0.2}) {
        sent.push_back(f.envelope(static_cast<qint64>(sent.size()) + 1, QStringLiteral("user-1"), stamp));
    }
    runTask(transport.send(sent));
    const CommittedPage page = runTask(transport.fetchCommittedSince(-978307200.0, std::nullopt));
    ASSERT_EQ(page.envelopes.size(), sent.size());
    // The page is ordered by commit time and document name, not by the order of sending, so stamps
    // are matched by identifier.
    std::map<QUuid, Date> stamps;
    for (const SyncEnvelope &e : page.envelopes) {
        stamps[e.id] = e.updatedAt;
    }
    for (const SyncEnvelope &e : sent) {
        // Compared as exact doubles, without tolerance.
        EXPECT_EQ(stamps.at(e.id), e.updatedAt);
    }
}

// A full page of documents this version cannot read still moves the read
// position past them.
TEST(FirestoreSyncTransport, APageOfUnreadableDocumentsStillEndsAtItsLastDocument)
{
    FirestoreFixture f;
    // The limit equals the number of unreadable documents, so they fill the first page completely.
    f.config.pullLimit = 50;
    auto transport = f.transport();
    std::vector<SyncEnvelope> batch;
    for (int i = 0; i < 50; ++i) {
        batch.push_back(f.envelope(i + 1));
        batch.back().payloadJSON.reset();
    }
    runTask(transport.send(batch));
    // A newer version's documents: same commit, a kind this one does not know.
    const auto documents = f.firestore.documents(kCollection, "user-1");
    // The stored fields are copied with their committedAt and only the kind is replaced, so the
    // documents keep their places in commit order.
    for (auto it = documents.cbegin(); it != documents.cend(); ++it) {
        QJsonObject fields = *it;
        fields.insert("entityType", QJsonObject{{"stringValue", "calendarEvent"}});
        f.put(it.key(), fields);
    }
    // Puts the readable envelope's commit after those of the batch, and so on the second page.
    f.firestore.advanceClock(1000);
    const SyncEnvelope readable = f.envelope(99);
    runTask(transport.send({readable}));

    const CommittedPage unreadable = runTask(transport.fetchCommittedSince(-978307200.0, std::nullopt));
    EXPECT_TRUE(unreadable.envelopes.empty());
    // Full and last go by the documents read, not by the envelopes made from them. If they went by
    // envelopes, this page would look like the end and the readable one behind it would not be
    // reached.
    EXPECT_TRUE(unreadable.full);
    ASSERT_TRUE(unreadable.last.has_value());
    const CommittedPage next = runTask(transport.fetchCommittedSince(-978307200.0, unreadable.last));
    ASSERT_EQ(next.envelopes.size(), 1u);
    EXPECT_EQ(next.envelopes.front().id, readable.id);
}

TEST(FirestoreSyncTransport, ServerFaultsBecomeTheTransportsErrors)
{
    FirestoreFixture f;
    auto transport = f.transport();
    // The root of the document paths, ending in a slash: it matches queries for any user but not
    // the commit address, which has a colon there.
    const QByteArray root = "/v1/projects/quillane-test/databases/(default)/documents/";

    f.server.failNext(root, HttpResponse::json(401, R"({"error":{"code":401}})"));
    EXPECT_EQ(failureOf<FirestoreSyncTransportError>(transport.fetchRemoteEnvelopes(0, std::nullopt)),
              R"(Firestore request failed with HTTP 401: {"error":{"code":401}})");

    // The body is not valid UTF-8, so the message ends after the colon and no garbled text is
    // passed on.
    f.server.failNext(root, HttpResponse::text(400, QByteArray("bad \xff\xfe body")));
    EXPECT_EQ(failureOf<FirestoreSyncTransportError>(transport.fetchRemoteEnvelopes(0, std::nullopt)),
              "Firestore request failed with HTTP 400: ");

    // A status of 200 with a body that is not JSON is reported by the parser, with a different
    // error type than a bad status.
    f.server.failNext(root, HttpResponse::text(200, "<html>maintenance</html>"));
    EXPECT_THROW(runTask(transport.fetchRemoteEnvelopes(0, std::nullopt)), JsonError);

    // A document without fields is one this version cannot read, not a failed answer.
    f.server.failNext(root, HttpResponse::json(200, R"([{"document":{"name":"x"}}])"));
    EXPECT_TRUE(runTask(transport.fetchRemoteEnvelopes(0, std::nullopt)).empty());

    // An answer that is not a list of results, or that has no read time,
    // fails either read with what was wrong, as the same kind of error.
    const auto failure = [](auto task) -> std::string {
        try {
            runTask(std::move(task));
        } catch (const JsonError &error) {
            return "JsonError: " + std::string(error.what());
        } catch (const FirestoreSyncTransportError &error) {
            return "FirestoreSyncTransportError: " + std::string(error.what());
        }
        return "<no failure>";
    };
    const std::pair<QByteArray, std::string> malformedAnswers[] = {
        {"<html>maintenance</html>", "JsonError: invalid JSON: illegal number"},
        {R"({"readTime":"2026-12-18T08:40:37Z"})", "JsonError: runQuery answer: expected array, found object"},
        {"[]",
         "FirestoreSyncTransportError: Firestore transport response was invalid: The query answer has no "
         "read time."},
    };
    for (const auto &[body, expected] : malformedAnswers) {
        f.server.failNext(root, HttpResponse::json(200, body));
        EXPECT_EQ(failure(transport.fetchCommittedSince(0, std::nullopt)), expected) << body.toStdString();
        // A prepared answer serves one request, so it is set again for the second read.
        f.server.failNext(root, HttpResponse::json(200, body));
        const std::string clockRead = failure(transport.fetchRemoteEnvelopes(0, std::nullopt));
        // An empty list is a good answer for the read by clock, which needs no read time. The read
        // by commit time does need one, since later reads start from it.
        EXPECT_EQ(clockRead, body == "[]" ? "<no failure>" : expected) << body.toStdString();
    }

    // The answer comes after 2000 ms but the transport waits only 200, so the request ends as a
    // network error and not as a Firestore one.
    HttpResponse slow = HttpResponse::json(200, "[]");
    slow.delayMs = 2000;
    f.server.failNext(root, slow);
    auto impatient = f.transport(std::chrono::milliseconds(200));
    EXPECT_THROW(runTask(impatient.fetchRemoteEnvelopes(0, std::nullopt)), SyncNetworkError);
}

TEST(FirestoreSyncTransport, APageEndingInARunOfEqualClocksHoldsThatRunBack)
{
    // Without this the cursor would move to 50 and the documents at 50 beyond
    // the page would never be read.
    FirestoreFixture f;
    f.config.pullLimit = 50;
    auto transport = f.transport();
    std::vector<SyncEnvelope> all;
    // There are 52 envelopes: one each at clocks 1 to 49 and three at 50. A page of 50 therefore
    // ends on the first of the three.
    for (int clock = 1; clock <= 49; ++clock) {
        all.push_back(f.envelope(clock));
    }
    for (int i = 0; i < 3; ++i) {
        all.push_back(f.envelope(50));
    }
    runTask(transport.send(all));

    const auto firstPage = runTask(transport.fetchRemoteEnvelopes(0, std::nullopt));
    // The page fetched 50 documents and gives back 49. Dropping the lone one at clock 50 lets the
    // caller's cursor stop at 49.
    ASSERT_EQ(firstPage.size(), 49u);
    EXPECT_EQ(firstPage.back().logicalClock, 49);
    // From 49 all three at clock 50 are read together. This page is below the limit, so there is
    // nothing more to wait for and its last run is kept.
    const auto secondPage = runTask(transport.fetchRemoteEnvelopes(49, std::nullopt));
    EXPECT_EQ(secondPage.size(), 3u);
}

TEST(FirestoreSyncTransport, AddressesEscapeEveryComponent)
{
    FirestoreFixture f;
    // A slash inside a project, collection or user has to become %2F, or it would split into
    // further path segments and address something else. The space becomes %20.
    f.config.projectID = QStringLiteral("../other");
    f.config.collectionID = QStringLiteral("sync envelopes");
    auto transport = f.transport();
    EXPECT_EQ(transport.runQueryURL(QStringLiteral("a/b")).toString(QUrl::FullyEncoded),
              f.server.url().toString(QUrl::FullyEncoded).chopped(1)
                  + "/v1/projects/..%2Fother/databases/(default)/documents/sync%20envelopes/a%2Fb:runQuery");
}

TEST(FirestoreSyncTransport, TheServiceRootMustBeHttpsOrLoopback)
{
    auto tokens = std::make_shared<GivenTokenProvider>("user-1", "id-token-1");
    const FirebaseRuntimeConfig config;
    // Each request carries the bearer token, so plain http is refused for another host, where the
    // token would cross the network unencrypted.
    EXPECT_THROW(FirestoreSyncTransport(config, tokens, nullptr, QUrl("http://firestore.example.com")),
                 std::invalid_argument);
    // A loopback host is not enough by itself; the scheme has to be http or https as well.
    EXPECT_THROW(FirestoreSyncTransport(config, tokens, nullptr, QUrl("ftp://127.0.0.1")), std::invalid_argument);
    EXPECT_NO_THROW(FirestoreSyncTransport(config, tokens, nullptr, QUrl("http://127.0.0.1:8080")));
    // Without a root the transport uses its default, which has to pass the same check.
    EXPECT_NO_THROW(FirestoreSyncTransport(config, tokens));
}

// Every form of time the service or an earlier version writes, and texts
// that are not times; the expected seconds are worked out by Qt's calendar.
TEST(FirestoreSyncTransport, ReadsTimesInEveryFormTheServiceWrites)
{
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return static_cast<double>(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch());
    };
    struct Case {
        const char *text;
        std::optional<double> unixSeconds;
    };
    const Case cases[] = {
        {"2026-12-18T08:40:37Z", utc(2026, 12, 18, 8, 40, 37)},
        {"2026-12-18t08:40:37z", utc(2026, 12, 18, 8, 40, 37)},
        {"2026-12-18T08:40:37.5Z", utc(2026, 12, 18, 8, 40, 37) + 0.5},
        {"2026-12-18T08:40:37.123456Z", utc(2026, 12, 18, 8, 40, 37) + 0.123456},
        {"2026-12-18T08:40:37.123456789Z", utc(2026, 12, 18, 8, 40, 37) + 0.123456789},
        {"2024-02-29T23:59:59.999Z", utc(2024, 2, 29, 23, 59, 59) + 0.999},
        {"1970-01-01T00:00:00Z", 0.0},
        {"1969-12-31T23:59:59Z", -1.0},
        {"2026-12-18T10:40:37+02:00", utc(2026, 12, 18, 8, 40, 37)},
        {"2026-12-18T03:10:37-05:30", utc(2026, 12, 18, 8, 40, 37)},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-18T24:00:00Z", std::nullopt},
        {"2026-12-18T23:59:60Z", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"2026-12-18T08:40:37", std::nullopt},
        {"2026-12-18T08:40:37.Z", std::nullopt},
        {"2026-12-18T08:40:37ZZ", std::nullopt},
        {"2026-12-18 08:40:37Z", std::nullopt},
        {"2026-12-18T08:40:37+0200", std::nullopt},
        {"2026-12-1T08:40:37Z", std::nullopt},
        {"2026-12-18T08:40:3\u0663Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto read = FirestoreTimestampCodec::decode(QString::fromUtf8(c.text));
        // Stops the test at the first row where one side has a time and the other has none, so the
        // value below is only taken when there is one.
        ASSERT_EQ(read.has_value(), c.unixSeconds.has_value()) << c.text;
        if (read) {
            // An exact comparison, so the decoder has to arrive at the same double as whole
            // seconds plus fraction.
            EXPECT_EQ(*read, dateFromUnixSeconds(*c.unixSeconds)) << c.text;
        }
    }
    // What this version writes reads back to the millisecond it wrote.
    for (const Date date : {0.0, 787000000.25, -978307200.0, 1e9 + 0.5}) {
        EXPECT_EQ(FirestoreTimestampCodec::decode(FirestoreTimestampCodec::encode(date)), date) << date;
    }
}
