// The facade with an ingestion key: every non-debug entry and every analytics
// event also goes to the ingestion endpoint (here a local server).

#include "LogCapture.h"
#include "ObservabilityDeployment.h"

#include "corvelin/AppAnalytics.h"
#include "corvelin/Corvelin.h"
#include "platform/foundation/DeploymentSettings.h"
#include "services/observability/QuillaneObservability.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace quillane;

namespace {

// One configured facade and one local server serve the whole suite, because the transport is wired
// into process-wide hubs. Tests tell entries apart by event name and by the number of requests
// since SetUp(), so a test must wait for its own requests before it ends, or they could be counted
// in the next one.
class ObservabilityTransport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The key comes from the installed deployment file; the environment's
        // endpoint wins over the file's.
        deployment = new test::ObservabilityDeployment(
            std::nullopt, std::nullopt,
            "QUILLANE_TELEMETRY_KEY=file-key\nQUILLANE_TELEMETRY_ENDPOINT=https://unused.example.com/ingestEvent\n");
        server = &deployment->server;
        // Silence is used up before errors: with both counters at 1, the first request gets no
        // answer, the second a 500 and the third a 200. At zero, the usual state, each request
        // succeeds.
        server->setHandler([](const test::HttpRequest &) {
            if (silentLeft > 0) {
                --silentLeft;
                test::HttpResponse silent;
                silent.neverRespond = true;
                return silent;
            }
            if (errorsLeft > 0) {
                --errorsLeft;
                return test::HttpResponse::text(500, "down");
            }
            return test::HttpResponse::json(200, "{}");
        });
        capture = &deployment->capture;
        QuillaneObservability::configure();
    }

    static void TearDownTestSuite() { delete deployment; }

    void SetUp() override
    {
        server->clearRequests();
        capture->clear();
    }

    // Logs a marker and waits for it: entries logged before it have been sent or dropped by then.
    static void flush(qsizetype expectedTotal)
    {
        // expectedTotal includes this marker, so flush(2) means one entry of the test's own and
        // flush(1) means nothing but the marker was sent.
        QuillaneObservability::log(TelemetryLevel::info, "marker");
        ASSERT_TRUE(server->waitForRequests(expectedTotal));
        // Leaves time for surplus requests, which the exact count below then catches. A failed
        // ASSERT ends this helper only; the calling test carries on.
        test::spin(100);
        ASSERT_EQ(server->requestCount(), expectedTotal);
    }

    // Indexes the received bodies by event name. A later request with the same name replaces the
    // earlier one, so duplicates have to be detected through the request count.
    static std::map<QString, QJsonObject> bodiesByEventName()
    {
        std::map<QString, QJsonObject> result;
        for (const auto &request : server->requests()) {
            const QJsonObject body = request.json().object();
            result[body.value("event").toObject().value("name").toString()] = body;
        }
        return result;
    }

    static inline test::ObservabilityDeployment *deployment = nullptr;
    static inline test::LocalHttpServer *server = nullptr;
    static inline test::LogCapture *capture = nullptr;
    static inline std::atomic<int> silentLeft{0};
    static inline std::atomic<int> errorsLeft{0};
};

TEST_F(ObservabilityTransport, ConfigureRegistersLoggerAndHttpSinks)
{
    EXPECT_EQ(corvelin::Corvelin::shared().sinks().sinks().size(), 2u);
    EXPECT_EQ(corvelin::AppAnalytics::shared().sinks().sinks().size(), 2u);
    // The deployment file names another endpoint, so this match shows that the environment's value
    // took precedence.
    EXPECT_EQ(QuillaneCorvelinConfiguration::baseURL(), server->url("/ingestEvent"));
}

TEST_F(ObservabilityTransport, NonDebugEntryIsSentOnceWithTheEnvironment)
{
    // Logged first, so that if debug entries were sent, this one would push the total to 3 and
    // flush(2) would fail.
    QuillaneObservability::log(TelemetryLevel::debug, "cache_hit");
    QuillaneObservability::log(TelemetryLevel::warning, "grammar_runtime_failed", QStringLiteral("exit 3"),
                               Metadata{{"attempt", 2}});
    flush(2);

    const auto bodies = bodiesByEventName();
    ASSERT_TRUE(bodies.count("grammar_runtime_failed"));
    EXPECT_FALSE(bodies.count("cache_hit"));
    const QJsonObject body = bodies.at("grammar_runtime_failed");
    EXPECT_EQ(body.value("stream"), "telemetry");
    EXPECT_EQ(body.value("source"), "quillane");
    const QJsonObject event = body.value("event").toObject();
    EXPECT_EQ(event.value("level"), "warning");
    EXPECT_EQ(event.value("message"), "exit 3");
    // The key must be absent, not null, as long as no user id is set.
    EXPECT_FALSE(event.contains("user_hash"));
    const QJsonObject metadata = event.value("metadata").toObject();
    EXPECT_EQ(metadata.value("attempt"), 2);
    EXPECT_EQ(metadata.value("process_name"), "observability_transport_tests");
    EXPECT_EQ(metadata.value("temp_directory_writable"), true);
    EXPECT_TRUE(metadata.value("is_low_power_mode_enabled").isBool());
    EXPECT_TRUE(metadata.value("os_version").isString());
    // Covers the marker too, so the key from the deployment file is checked on more than one
    // request.
    for (const auto &request : server->requests()) {
        EXPECT_EQ(request.header("authorization"), "Bearer file-key");
        EXPECT_EQ(request.header("content-type"), "application/json");
    }
}

TEST_F(ObservabilityTransport, AppLaunchedAndUserIdReachTheEndpoint)
{
    QuillaneObservability::appLaunched();
    // Launching sends three requests: app_started, environment_probe and menu_bar. Waiting for
    // them before the user id is set makes sure they belong to the time without one.
    ASSERT_TRUE(server->waitForRequests(3));
    QuillaneObservability::setTelemetryUserId(QStringLiteral("account-7"));
    QuillaneObservability::log(TelemetryLevel::info, "session_applied");
    corvelin::AppAnalytics::shared().track("dictation_inserted", corvelin::AnalyticsEventKind::action,
                                           Metadata{{"words", 4}});
    // Three launch requests plus these two make five. They must arrive before the id is cleared,
    // for the same reason.
    ASSERT_TRUE(server->waitForRequests(5));
    QuillaneObservability::setTelemetryUserId(std::nullopt);
    QuillaneObservability::log(TelemetryLevel::info, "session_cleared");
    ASSERT_TRUE(server->waitForRequests(6));

    const auto bodies = bodiesByEventName();
    const QJsonObject started = bodies.at("app_started").value("event").toObject();
    // QJsonValue::isNull() is false for a missing key, so a missing message has to be sent as an
    // explicit null, whereas user_hash is left out.
    EXPECT_TRUE(started.value("message").isNull());
    EXPECT_FALSE(started.contains("user_hash"));
    EXPECT_TRUE(
        bodies.at("environment_probe").value("event").toObject().value("metadata").toObject().contains("os_version"));
    const QJsonObject screen = bodies.at("menu_bar");
    EXPECT_EQ(screen.value("stream"), "analytics");
    EXPECT_EQ(screen.value("event").toObject().value("kind"), "screen");
    EXPECT_EQ(screen.value("event").toObject().value("properties").toObject(), QJsonObject());
    EXPECT_FALSE(screen.value("event").toObject().contains("user_hash"));

    // The id arrives exactly as it was set, and on telemetry and analytics events alike.
    EXPECT_EQ(bodies.at("session_applied").value("event").toObject().value("user_hash"), "account-7");
    EXPECT_EQ(bodies.at("dictation_inserted").value("event").toObject().value("user_hash"), "account-7");
    EXPECT_FALSE(bodies.at("session_cleared").value("event").toObject().contains("user_hash"));
}

TEST_F(ObservabilityTransport, NonFiniteMetadataIsLoggedButNotSent)
{
    // JSON has no form for NaN or infinity, so neither event can be encoded. Both must be dropped
    // without holding up the marker that follows.
    QuillaneObservability::log(TelemetryLevel::error, "ratio_invalid", std::nullopt, Metadata{{"ratio", std::nan("")}});
    corvelin::AppAnalytics::shared().track("meter", corvelin::AnalyticsEventKind::state,
                                           Metadata{{"level", -INFINITY}});
    flush(1);
    EXPECT_EQ(server->requests().at(0).json().object().value("event").toObject().value("name"), "marker");
    ASSERT_GE(capture->entries().size(), 2u);
    // Entry 0 is the facade's own line, written before the hub adds the environment, so the text
    // can be compared in full.
    EXPECT_EQ(capture->entries()[0].line, R"([ratio_invalid] ["ratio": CorvelinCore.TelemetryValue.double(nan)])");
}

TEST_F(ObservabilityTransport, SilentOrFailingEndpointChangesNothingForTheNextEntry)
{
    // Set after SetUp() and used up by the first two requests, which leaves the server answering
    // normally for later tests.
    silentLeft = 1;
    errorsLeft = 1;
    QuillaneObservability::log(TelemetryLevel::info, "first"); // never answered
    // Waiting after each entry fixes which one meets which answer; the third then shows that
    // neither failure blocks the sender.
    ASSERT_TRUE(server->waitForRequests(1));
    QuillaneObservability::log(TelemetryLevel::info, "second"); // answered 500
    ASSERT_TRUE(server->waitForRequests(2, 3000));
    QuillaneObservability::log(TelemetryLevel::info, "third");
    ASSERT_TRUE(server->waitForRequests(3, 3000));
    EXPECT_EQ(bodiesByEventName().count("third"), 1u);
}

} // namespace
