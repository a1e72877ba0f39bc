/*
 * Sends telemetry and analytics events through the transport to a local HTTP server and inspects
 * the requests that arrive. The fixture owns the server and a transport aimed at its ingest path.
 * Tests record through the transport's sinks, wait for the expected number of requests and only
 * then read them by index. Later tests put failing replies, other threads and redirects in the
 * way. The last one needs no server, as it only asks which endpoint addresses are accepted.
 */
#include "corvelin/CorvelinHTTPTransport.h"
#include "corvelin/CorvelinPrinters.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace corvelin;
using quillane::test::HttpRequest;
using quillane::test::HttpResponse;
using quillane::test::LocalHttpServer;

namespace {

const QDateTime kAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC); // 2023-11-14T22:13:20Z

// Comparing the whole sorted list makes an extra key fail as well as a missing one.
QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

class HttpTransportTest : public ::testing::Test {
protected:
    HttpTransportTest() { server.route("/ingestEvent", HttpResponse::json(202, "{}")); }

    // The index counts requests over all paths of the server, starting at 0. Wait for the request
    // first, since at() needs an index that exists.
    QJsonObject body(qsizetype index) const { return server.requests().at(index).json().object(); }
    QJsonObject event(qsizetype index) const { return body(index).value("event").toObject(); }

    // Records a marker event and waits until it arrived; earlier events were
    // handed to the client before it, so by then they have been sent or dropped.
    void flush(qsizetype expectedTotal)
    {
        transport.telemetrySink()->record(TelemetryEvent(TelemetryLevel::info, "marker", std::nullopt, {}, kAt));
        ASSERT_TRUE(server.waitForRequests(expectedTotal));
        // The extra wait gives a late request time to show up, so that the exact count below can
        // catch it. The expected total includes the marker itself.
        quillane::test::spin(100);
        ASSERT_EQ(server.requestCount(), expectedTotal);
    }

    // The server must stay declared before the transport: members are built in this order, and the
    // transport's initializer already asks the server for its address. On teardown the transport
    // goes first.
    LocalHttpServer server;
    CorvelinHTTPTransport transport{server.url("/ingestEvent"), "secret-key", "quillane", std::nullopt};
};

TEST_F(HttpTransportTest, TelemetryEventIsOnePostWithTheWireForm)
{
    // Covers integer, fraction, bool, null, an empty list and nesting in both directions, since a
    // list may hold objects and an object may hold objects.
    const Metadata metadata{
        {"words", 12},
        {"ratio", 0.25},
        {"ok", true},
        {"nothing", nullptr},
        {"list", TelemetryValue::array({1, "two", TelemetryValue::array({}), Metadata{{"deep", nullptr}}})},
        {"object", Metadata{{"inner", Metadata{{"x", -3}}}}},
    };
    transport.telemetrySink()->record(
        TelemetryEvent(TelemetryLevel::warning, "grammar_runtime_failed", std::nullopt, metadata, kAt));

    ASSERT_TRUE(server.waitForRequests(1));
    const HttpRequest request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/ingestEvent");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("authorization"), "Bearer secret-key");
    // Nothing of ours beyond those two; the rest is what the HTTP stack adds by itself.
    const QList<QByteArray> stackHeaders{
        "host", "content-length", "connection", "accept-encoding", "accept-language", "user-agent"};
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        EXPECT_TRUE(stackHeaders.contains(it.key()) || it.key() == "content-type" || it.key() == "authorization")
            << it.key().toStdString();
    }
    // A line break inside a JSON string is escaped, so a raw one in the body could only come from
    // indented output.
    EXPECT_FALSE(request.body.contains('\n')) << "compact JSON";

    const QJsonObject sent = body(0);
    EXPECT_EQ(sortedKeys(sent), (QStringList{"event", "source", "stream"}));
    EXPECT_EQ(sent.value("stream"), "telemetry");
    EXPECT_EQ(sent.value("source"), "quillane");
    const QJsonObject object = event(0);
    EXPECT_EQ(sortedKeys(object), (QStringList{"level", "message", "metadata", "name", "timestamp"}));
    EXPECT_EQ(object.value("name"), "grammar_runtime_failed");
    EXPECT_EQ(object.value("level"), "warning");
    EXPECT_TRUE(object.value("message").isNull()) << "present and null, never missing";
    EXPECT_EQ(object.value("timestamp"), "2023-11-14T22:13:20Z");
    const QJsonObject expectedMetadata = QJsonDocument::fromJson(R"({
        "words": 12, "ratio": 0.25, "ok": true, "nothing": null,
        "list": [1, "two", [], {"deep": null}],
        "object": {"inner": {"x": -3}}})")
                                             .object();
    EXPECT_EQ(object.value("metadata").toObject(), expectedMetadata);
    // QJsonValue reports integers as doubles too, so this shows that 12 was sent as a number and
    // not as text.
    EXPECT_TRUE(object.value("metadata").toObject().value("words").isDouble());
}

TEST_F(HttpTransportTest, AnalyticsEventAndUserHashFollowSetUserId)
{
    transport.analyticsSink()->track(AnalyticsEvent("menu_bar", AnalyticsEventKind::screen, {}, kAt));
    transport.telemetrySink()->record(
        TelemetryEvent(TelemetryLevel::info, "app_started", QStringLiteral("hello"), {}, kAt));
    // Both events must have arrived before the user id changes, otherwise their bodies would not
    // reliably show the state without an id. The waits further down separate the later changes in
    // the same way.
    ASSERT_TRUE(server.waitForRequests(2));

    // A copy shares the client: its user id is the one every sink sends.
    CorvelinHTTPTransport copy = transport;
    copy.setUserId(QStringLiteral("user-42"));
    transport.analyticsSink()->track(
        AnalyticsEvent("dictation_inserted", AnalyticsEventKind::action, Metadata{{"words", 3}}, kAt));
    transport.telemetrySink()->record(TelemetryEvent(TelemetryLevel::critical, "crash", std::nullopt, {}, kAt));
    ASSERT_TRUE(server.waitForRequests(4));
    transport.setUserId(std::nullopt);
    transport.telemetrySink()->record(TelemetryEvent(TelemetryLevel::error, "cleared", std::nullopt, {}, kAt));
    ASSERT_TRUE(server.waitForRequests(5));
    // A null QString is still a value inside the optional. The key is then sent with an empty
    // text, whereas std::nullopt leaves the key out.
    transport.setUserId(QString());
    transport.telemetrySink()->record(TelemetryEvent(TelemetryLevel::error, "empty_id", std::nullopt, {}, kAt));
    ASSERT_TRUE(server.waitForRequests(6));

    // Two events recorded together may arrive in either order, so the checks look requests up by
    // event name instead of by index.
    std::map<QString, QJsonObject> byName;
    std::map<QString, QJsonObject> bodies;
    for (qsizetype i = 0; i < 6; ++i) {
        byName[event(i).value("name").toString()] = event(i);
        bodies[event(i).value("name").toString()] = body(i);
    }
    EXPECT_EQ(bodies["menu_bar"].value("stream"), "analytics");
    EXPECT_EQ(bodies["menu_bar"].value("source"), "quillane");
    EXPECT_EQ(sortedKeys(byName["menu_bar"]), (QStringList{"kind", "name", "properties", "timestamp"}));
    EXPECT_EQ(byName["menu_bar"].value("kind"), "screen");
    EXPECT_EQ(byName["menu_bar"].value("properties").toObject(), QJsonObject());
    EXPECT_EQ(byName["menu_bar"].value("timestamp"), "2023-11-14T22:13:20Z");
    EXPECT_EQ(byName["app_started"].value("message"), "hello");
    EXPECT_FALSE(byName["app_started"].contains("user_hash"));

    // The id was set on the copy, yet the event went through a sink of the original.
    EXPECT_EQ(byName["dictation_inserted"].value("user_hash"), "user-42");
    EXPECT_EQ(byName["dictation_inserted"].value("properties").toObject(), QJsonObject({{"words", 3}}));
    EXPECT_EQ(byName["crash"].value("user_hash"), "user-42");
    EXPECT_EQ(sortedKeys(byName["crash"]),
              (QStringList{"level", "message", "metadata", "name", "timestamp", "user_hash"}));
    EXPECT_FALSE(byName["cleared"].contains("user_hash"));
    ASSERT_TRUE(byName["empty_id"].contains("user_hash"));
    EXPECT_EQ(byName["empty_id"].value("user_hash"), "");
}

TEST_F(HttpTransportTest, NonFiniteNumbersProduceNoRequest)
{
    // JSON has no notation for NaN or infinity, so an event holding one cannot be written and is
    // dropped whole.
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    transport.telemetrySink()->record(
        TelemetryEvent(TelemetryLevel::info, "nan", std::nullopt, Metadata{{"v", nan}}, kAt));
    // The bad value sits in an object inside a list, so looking at the top-level values alone
    // would not find it.
    transport.telemetrySink()->record(TelemetryEvent(TelemetryLevel::info, "nested_inf", std::nullopt,
                                                     Metadata{{"v", TelemetryValue::array({1, Metadata{{"x", inf}}})}},
                                                     kAt));
    transport.analyticsSink()->track(
        AnalyticsEvent("minus_inf", AnalyticsEventKind::state, Metadata{{"v", -inf}}, kAt));

    // Three events are dropped and only the marker arrives, which makes the total 1.
    flush(1);
    EXPECT_EQ(event(0).value("name"), "marker");
}

TEST_F(HttpTransportTest, FailingOrSilentEndpointDelaysNothing)
{
    std::atomic<int> seen{0};
    server.setHandler([&](const HttpRequest &) {
        // The reply depends on the arrival number: the first request gets none, the second a 500,
        // the third a 401 and the fourth a 200. The counter is read before it is raised, so the
        // first request sees 0.
        switch (seen++) {
        case 0: {
            HttpResponse silent;
            // Leaves the first request open while the next three are sent.
            silent.neverRespond = true;
            return silent;
        }
        case 1:
            return HttpResponse::text(500, "down");
        case 2:
            return HttpResponse::text(401, "who are you");
        default:
            return HttpResponse::json(200, "{}");
        }
    });
    const QUrl silentEndpoint = server.url("/silent");
    CorvelinHTTPTransport other(silentEndpoint, "k", "quillane", std::nullopt);

    for (int i = 1; i <= 4; ++i) {
        // The next event is recorded only after the previous one has arrived, so arrival order is
        // known here and event i sits at index i - 1.
        other.telemetrySink()->record(
            TelemetryEvent(TelemetryLevel::info, QStringLiteral("e%1").arg(i), std::nullopt, {}, kAt));
        // Each event goes out promptly although the first request is still waiting for an answer.
        ASSERT_TRUE(server.waitForRequests(i, 3000)) << "event " << i;
        EXPECT_EQ(event(i - 1).value("name"), QStringLiteral("e%1").arg(i));
    }
}

TEST_F(HttpTransportTest, EventsFromOtherThreadsAreSent)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // All three threads record through the fixture's one transport, without a lock of their
        // own.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 3; ++i) {
                transport.telemetrySink()->record(TelemetryEvent(
                    TelemetryLevel::info, QStringLiteral("t%1_%2").arg(t).arg(i), std::nullopt, {}, kAt));
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    // Three threads with three events each make nine requests.
    ASSERT_TRUE(server.waitForRequests(9));
    QStringList names;
    for (qsizetype i = 0; i < 9; ++i) {
        names << event(i).value("name").toString();
    }
    // The threads interleave freely, so only the set of names is fixed. Sorting also exposes a
    // duplicate, which would push out one of the expected names.
    names.sort();
    EXPECT_EQ(names, (QStringList{"t0_0", "t0_1", "t0_2", "t1_0", "t1_1", "t1_2", "t2_0", "t2_1", "t2_2"}));
}

TEST_F(HttpTransportTest, RedirectsAreFollowedOnlyWithinTheOrigin)
{
    // A second port on the same address is another origin, as another host would be.
    LocalHttpServer elsewhere;
    elsewhere.route("/collect", HttpResponse::json(202, "{}"));
    // Status 307 keeps the method and body, so the followed request still carries the event. A 303
    // would turn the POST into a GET.
    server.route("/moved", HttpResponse::redirect(server.url("/ingestEvent").toEncoded(), 307));
    server.route("/away", HttpResponse::redirect(elsewhere.url("/collect").toEncoded(), 307));

    CorvelinHTTPTransport moved(server.url("/moved"), "secret-key", "quillane", std::nullopt);
    moved.telemetrySink()->record(TelemetryEvent(TelemetryLevel::info, "moved", std::nullopt, {}, kAt));
    // One event makes two requests on this server: the one to /moved at index 0 and the followed
    // one at index 1.
    ASSERT_TRUE(server.waitForRequests(2));
    const HttpRequest followed = server.requests().at(1);
    EXPECT_EQ(followed.path, "/ingestEvent");
    EXPECT_EQ(followed.header("authorization"), "Bearer secret-key");
    EXPECT_EQ(event(1).value("name"), "moved");

    CorvelinHTTPTransport away(server.url("/away"), "secret-key", "quillane", std::nullopt);
    away.telemetrySink()->record(TelemetryEvent(TelemetryLevel::info, "away", std::nullopt, {}, kAt));
    // The count goes on from the two requests above, so the refused redirect adds just the request
    // to /away, at index 2.
    ASSERT_TRUE(server.waitForRequests(3));
    EXPECT_EQ(server.requests().at(2).path, "/away");
    // A followed redirect arrives within milliseconds, as the one above did.
    EXPECT_FALSE(elsewhere.waitForRequests(1, 1500))
        << "the key went to another origin: " << elsewhere.requests().at(0).header("authorization").constData();
}

TEST(HttpTransportEndpoint, OnlyHttpsOrLoopbackHttpCarriesTheKey)
{
    const std::pair<const char *, bool> cases[] = {
        {"https://telemetry.example.com/ingestEvent", true},
        {"HTTPS://telemetry.example.com/ingestEvent", true},
        {"http://127.0.0.1:8080/ingestEvent", true},
        {"http://127.9.9.9/ingestEvent", true},
        {"http://[::1]:9000/ingestEvent", true},
        {"http://localhost:9000/ingestEvent", true},
        {"http://telemetry.example.com/ingestEvent", false},
        {"http://10.0.0.5/ingestEvent", false},
        {"http://127.0.0.1.example.com/ingestEvent", false},
        {"ftp://telemetry.example.com/ingestEvent", false},
        {"https:///ingestEvent", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto &[text, accepted] : cases) {
        // Strict mode leaves malformed text as an invalid URL. The tolerant default would repair
        // some of it, for example by encoding the spaces.
        EXPECT_EQ(CorvelinHTTPTransport::acceptsEndpoint(QUrl(QString::fromLatin1(text), QUrl::StrictMode)), accepted)
            << text;
    }
}

} // namespace
