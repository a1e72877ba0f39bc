// The facade in a deployment without an ingestion key: everything stays in
// the system log, whatever endpoint is configured.

#include "LogCapture.h"
#include "ObservabilityDeployment.h"

#include "corvelin/AppAnalytics.h"
#include "corvelin/Corvelin.h"
#include "corvelin/CorvelinPrinters.h"
#include "platform/foundation/DeploymentSettings.h"
#include "services/observability/QuillaneObservability.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace quillane;
using corvelin::AnalyticsEvent;
using corvelin::TelemetryEvent;
using quillane::test::LogCapture;
using quillane::test::LogEntry;
using Type = quillane::SystemLog::Type;

namespace {

// Stores events under a lock, because sinks are called on whichever thread logs. Reading returns a
// copy, so a test can loop over it without holding the lock.
template <typename Event>
class Recorder {
public:
    void add(const Event &event)
    {
        std::lock_guard guard(m_lock);
        m_events.push_back(event);
    }
    std::vector<Event> events() const
    {
        std::lock_guard guard(m_lock);
        return m_events;
    }
    void clear()
    {
        std::lock_guard guard(m_lock);
        m_events.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Event> m_events;
};

class HubRecorder : public corvelin::TelemetrySink, public Recorder<TelemetryEvent> {
public:
    void record(const TelemetryEvent &event) override { add(event); }
};

class AnalyticsRecorder : public corvelin::AnalyticsSink, public Recorder<AnalyticsEvent> {
public:
    void track(const AnalyticsEvent &event) override { add(event); }
};

// The hub and its sinks are process-wide and configure() takes effect once, so the whole suite
// shares one deployment and one pair of recorders. Anything that must be observed before
// configure() has to happen in SetUpTestSuite() and be saved there, since the tests themselves run
// afterwards.
class ObservabilityFacade : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A key of blanks counts as no key; the endpoint alone does not make a transport.
        deployment = new test::ObservabilityDeployment("   ");
        server = &deployment->server;
        // The route answers normally, so a request sent by mistake would succeed and show up in
        // requestCount().
        server->route("/ingestEvent", test::HttpResponse::json(200, "{}"));
        capture = &deployment->capture;
        hubRecorder = std::make_shared<HubRecorder>();
        analyticsRecorder = std::make_shared<AnalyticsRecorder>();
        // The recorders must be registered before the first log call, or the entry written ahead
        // of configure() would go unseen.
        corvelin::Corvelin::shared().registerSink(hubRecorder);
        corvelin::AppAnalytics::shared().registerSink(analyticsRecorder);

        // Before configure(): the facade's own line, and the hub gets the entry.
        QuillaneObservability::log(TelemetryLevel::info, "before_configure");
        // Saved now because SetUp() empties the capture and the recorders before the first test
        // can look at them.
        linesBeforeConfigure = capture->entries();
        eventsBeforeConfigure = hubRecorder->events().size();

        // Four concurrent calls and one more after the joins check that configure() wires the
        // sinks once, both under a race and when repeated later.
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([] { QuillaneObservability::configure(); });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        QuillaneObservability::configure();
    }

    static void TearDownTestSuite() { delete deployment; }

    // Drops what the suite set-up or an earlier test left behind, so the tests can compare whole
    // lists and exact counts. The sinks stay registered.
    void SetUp() override
    {
        capture->clear();
        hubRecorder->clear();
        analyticsRecorder->clear();
    }

    // Builds the metadata the hub is expected to deliver: the environment first, then the entry's
    // own values. insert() replaces an existing key, so the entry wins when both have one.
    // {"code": 3} becomes the whole environment plus code 3.
    static Metadata withSnapshot(const Metadata &metadata)
    {
        Metadata merged = corvelin::Corvelin::shared().probeEnvironment();
        for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
            merged.insert(it.key(), it.value());
        }
        return merged;
    }

    static inline test::ObservabilityDeployment *deployment = nullptr;
    static inline test::LocalHttpServer *server = nullptr;
    static inline LogCapture *capture = nullptr;
    static inline std::shared_ptr<HubRecorder> hubRecorder;
    static inline std::shared_ptr<AnalyticsRecorder> analyticsRecorder;
    static inline std::vector<LogEntry> linesBeforeConfigure;
    static inline size_t eventsBeforeConfigure = 0;
};

TEST_F(ObservabilityFacade, BeforeConfigureOnlyTheFacadeLineIsWrittenButTheHubIsFed)
{
    // A second line would mean that the hub already had its logger sink; that one arrives with
    // configure().
    EXPECT_EQ(linesBeforeConfigure, (std::vector<LogEntry>{{Type::info, "[before_configure]"}}));
    EXPECT_EQ(eventsBeforeConfigure, 1u);
}

TEST_F(ObservabilityFacade, ConfigureWiresEachLoggerSinkOnceAndNoTransportWithoutKey)
{
    // The recorders registered by this test plus exactly one logger sink each,
    // although configure() ran five times, four of them at once.
    EXPECT_EQ(corvelin::Corvelin::shared().sinks().sinks().size(), 2u);
    EXPECT_EQ(corvelin::AppAnalytics::shared().sinks().sinks().size(), 2u);

    // One call for each path that could reach the endpoint: a plain entry with a user id, the
    // launch sequence and an analytics event.
    QuillaneObservability::setTelemetryUserId(QStringLiteral("account-1"));
    QuillaneObservability::log(TelemetryLevel::error, "sync_failed", QStringLiteral("offline"));
    QuillaneObservability::appLaunched();
    corvelin::AppAnalytics::shared().track("dictation_inserted", corvelin::AnalyticsEventKind::action, {});
    // Sending would happen in the background, so stray requests get time to arrive before the
    // count is checked.
    test::spin(300);
    EXPECT_EQ(server->requestCount(), 0);
}

TEST_F(ObservabilityFacade, LogLinesTypesAndForwarding)
{
    // Warning and error share Type::error, while critical maps to fault. A null message, like a
    // missing one, leaves no gap in the line, and empty metadata is left out altogether. The NaN
    // row is a debug entry, so only its text is compared, never its metadata value.
    const struct {
        TelemetryLevel level;
        const char *name;
        std::optional<QString> message;
        Metadata metadata;
        const char *line;
        Type type;
    } cases[] = {
        {TelemetryLevel::debug, "cache_hit", std::nullopt, {}, "[cache_hit]", Type::debug},
        {TelemetryLevel::info, "app_started", std::nullopt, {}, "[app_started]", Type::info},
        {TelemetryLevel::info,
         "model_ready",
         QStringLiteral("base.en loaded"),
         {},
         "[model_ready] base.en loaded",
         Type::info},
        {TelemetryLevel::warning, "grammar_runtime_missing", QString(), Metadata{{"mode", "grammar"}},
         R"([grammar_runtime_missing] ["mode": CorvelinCore.TelemetryValue.string("grammar")])", Type::error},
        {TelemetryLevel::error, "grammar_runtime_failed", QStringLiteral("exit 3"), Metadata{{"code", 3}},
         R"([grammar_runtime_failed] exit 3 ["code": CorvelinCore.TelemetryValue.int(3)])", Type::error},
        {TelemetryLevel::critical,
         "store_corrupt",
         QStringLiteral("unreadable"),
         {},
         "[store_corrupt] unreadable",
         Type::fault},
        {TelemetryLevel::debug, "ratio", std::nullopt, Metadata{{"r", std::nan("")}},
         R"([ratio] ["r": CorvelinCore.TelemetryValue.double(nan)])", Type::debug},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All rows run inside one test, so SetUp() does not clear between them.
        capture->clear();
        hubRecorder->clear();
        QuillaneObservability::log(c.level, c.name, c.message, c.metadata);

        const auto lines = capture->entries();
        ASSERT_FALSE(lines.empty());
        // The facade writes its own line first, with just the metadata the caller passed.
        EXPECT_EQ(lines.front(), (LogEntry{c.type, c.line}));
        if (c.level == TelemetryLevel::debug) {
            EXPECT_EQ(lines.size(), 1u);
            EXPECT_TRUE(hubRecorder->events().empty()) << "debug never leaves the facade";
            continue;
        }
        // The hub's logger sink writes the entry again, with the environment merged in.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1],
                  (LogEntry{c.type, QuillaneObservability::logLine(c.name, c.message, withSnapshot(c.metadata))}));
        EXPECT_TRUE(
            lines[1].line.contains("\"process_name\": CorvelinCore.TelemetryValue.string(\"observability_tests\")"));
        ASSERT_EQ(hubRecorder->events().size(), 1u);
        // Copied by value, because events() returns a temporary vector and a reference into it
        // would dangle.
        const TelemetryEvent event = hubRecorder->events().front();
        EXPECT_EQ(event.level(), c.level);
        EXPECT_EQ(event.name(), c.name);
        EXPECT_EQ(event.message(), c.message) << "the hub gets the arguments, not the line";
        EXPECT_TRUE(corvelin::metadataEqual(event.metadata(), withSnapshot(c.metadata)));
    }
}

TEST_F(ObservabilityFacade, AppLaunchedWritesStartUpEntriesAndShowsTheMenuBarScreen)
{
    QuillaneObservability::appLaunched();

    const Metadata snapshot = corvelin::Corvelin::shared().probeEnvironment();
    // The probe entry already carries the full snapshot as its metadata. Merging the environment
    // in again changes nothing, so the facade's line and the logger sink's line are identical,
    // unlike the two app_started lines.
    const QString environment = "[environment_probe] " + corvelin::metadataTextForm(snapshot);
    EXPECT_EQ(capture->entries(),
              (std::vector<LogEntry>{
                  {Type::info, "[app_started]"},
                  {Type::info, "[app_started] " + corvelin::metadataTextForm(snapshot)},
                  {Type::info, environment},
                  {Type::info, environment},
                  {Type::info, "[analytics:screen] menu_bar [:]"},
              }));
    EXPECT_EQ(snapshot.value("temp_directory_writable"), TelemetryValue(true));
    ASSERT_EQ(analyticsRecorder->events().size(), 1u);
    EXPECT_EQ(analyticsRecorder->events()[0].name(), "menu_bar");
    EXPECT_EQ(analyticsRecorder->events()[0].kind(), corvelin::AnalyticsEventKind::screen);
    EXPECT_TRUE(analyticsRecorder->events()[0].properties().isEmpty());
}

TEST_F(ObservabilityFacade, AnalyticsLineCarriesKindNameAndProperties)
{
    // Analytics events skip the facade's own log line and are not given the environment, so a
    // single line with just the caller's properties is expected. Without properties the list would
    // read [:], as for menu_bar.
    corvelin::AppAnalytics::shared().track("dictation_inserted", corvelin::AnalyticsEventKind::action,
                                           Metadata{{"words", 12}});
    EXPECT_EQ(
        capture->entries(),
        (std::vector<LogEntry>{
            {Type::info, R"([analytics:action] dictation_inserted ["words": CorvelinCore.TelemetryValue.int(12)])"}}));
}

TEST_F(ObservabilityFacade, ProbeWriteTestRunsInThePrivateTemporaryFolder)
{
    test::ScopedXdgEnvironment xdg;
    const QString privateFolder = xdg.runtimeDir() + "/quillane";
    // The folder must be missing at first, so that its existence afterwards proves the logging
    // call created it.
    ASSERT_FALSE(QFileInfo::exists(privateFolder));
    QuillaneObservability::log(TelemetryLevel::info, "probe_me");
    EXPECT_TRUE(QFileInfo(privateFolder).isDir());
    // Hidden files are listed too, so a leftover test file with a leading dot would also be found.
    EXPECT_TRUE(QDir(privateFolder).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "the test file is removed";
    ASSERT_EQ(hubRecorder->events().size(), 1u);
    EXPECT_EQ(hubRecorder->events()[0].metadata().value("temp_directory_writable"), TelemetryValue(true));
}

TEST_F(ObservabilityFacade, LogFromManyThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("worker_%1").arg(t), std::nullopt,
                                           Metadata{{"i", i}});
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    // 4 threads with 25 entries each make 100 events at the hub and 200 lines, one from the facade
    // and one from the logger sink per entry. Checking right after the joins relies on both being
    // written before log() returns.
    EXPECT_EQ(capture->entries().size(), 200u);
    EXPECT_EQ(hubRecorder->events().size(), 100u);
}

// Runs `write` with a standard stream sent to a file and returns what arrived.
QByteArray capturedStream(int fd, const std::function<void()> &write)
{
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath("stream"));
    // Text still buffered from earlier must go to the real stream; flushed later, it would end up
    // in the file.
    std::fflush(stdout);
    std::fflush(stderr);
    // Keeps a second descriptor for the original stream, which is needed to restore it at the end.
    // The redirection covers the whole process, so output from other threads would be caught as
    // well.
    const int saved = ::dup(fd);
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, fd);
    ::close(file);
    write();
    // Flushed while the descriptor still points at the file; otherwise buffered output would reach
    // the real stream after the restore and be missing from the result.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved, fd);
    ::close(saved);
    QFile result(QString::fromLocal8Bit(path));
    // The marker text keeps a file that cannot be opened apart from a stream that received
    // nothing.
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray("<unreadable>");
}

QByteArray capturedStandardOutput(const std::function<void()> &write)
{
    return capturedStream(STDOUT_FILENO, write);
}

TEST(SystemLogFallback, WithoutJournalLinesGoToStandardError)
{
    // With a journal socket present the line may go there instead of to standard error, so there
    // would be nothing to compare.
    if (QFileInfo::exists("/run/systemd/journal/socket")) {
        GTEST_SKIP() << "a journal is reachable here";
    }
    // An empty writer selects the built-in output. The former one is put back before the check, so
    // later tests are unaffected by its result.
    const SystemLog::Writer previous = SystemLog::setWriter({});
    const QByteArray written = capturedStream(
        STDERR_FILENO, [] { SystemLog::write(Type::fault, QString::fromUtf8("[store_corrupt] caf\xC3\xA9")); });
    SystemLog::setWriter(previous);
    EXPECT_EQ(written, "[store_corrupt] caf\xC3\xA9\n");
}

TEST(StandardOutput, WritesTheTextAndOneNewline)
{
    // Even a null string produces its newline.
    EXPECT_EQ(capturedStandardOutput([] { StandardOutput::write(QString()); }), "\n");
    EXPECT_EQ(capturedStandardOutput([] { StandardOutput::write(QStringLiteral(R"({"engine":"ready"})")); }),
              "{\"engine\":\"ready\"}\n");
    // Standard output sent to a file is fully buffered, so the printf text is still waiting when
    // write() runs. The expected order holds only if write() shares that buffer or flushes it
    // first.
    EXPECT_EQ(capturedStandardOutput([] {
                  std::printf("buffered ");
                  StandardOutput::write(QString::fromUtf8("caf\xC3\xA9 \xE2\x9C\x93"));
              }),
              "buffered caf\xC3\xA9 \xE2\x9C\x93\n");
}

} // namespace
