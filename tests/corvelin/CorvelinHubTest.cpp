/*
 * Checks the telemetry hub and the default environment probe. The hub takes a snapshot from its
 * probes for an event, merges those facts with the event's metadata and hands the result to its
 * sinks in order. Fixed probes and recording sinks stand at both ends, so the tests can compare
 * what went in with what came out. The probe tests use temporary folders and a made-up profile
 * file. Some of them change process-wide settings and must put them back for the tests that
 * follow.
 */
#include "corvelin/AppAnalytics.h"
#include "corvelin/Corvelin.h"
#include "corvelin/DefaultEnvironmentProbe.h"
#include "core/QuillaneError.h"
#include "corvelin/CorvelinPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace corvelin;

namespace {

// Keeps the received events and can run a callback for each, which lets a test note the call order
// or call back into the hub.
class RecordingSink : public TelemetrySink {
public:
    void record(const TelemetryEvent &event) override
    {
        std::lock_guard guard(lock);
        events.push_back(event);
        // Runs with the lock still held, after the event was stored. An event recorded from inside
        // the callback is therefore stored behind the one that caused it.
        if (onRecord) {
            onRecord(event);
        }
    }
    std::vector<TelemetryEvent> received() const
    {
        std::lock_guard guard(lock);
        return events;
    }

    std::function<void(const TelemetryEvent &)> onRecord;

private:
    // Recursive because a callback may record through the hub and so enter this sink again on the
    // same thread. A plain mutex would deadlock there.
    mutable std::recursive_mutex lock;
    std::vector<TelemetryEvent> events;
};

// Returns the same facts each time and counts how often it was asked.
class FixedProbe : public EnvironmentProbe {
public:
    explicit FixedProbe(Metadata facts)
        : facts(std::move(facts))
    {
    }
    Metadata snapshot() const override
    {
        ++calls;
        return facts;
    }
    Metadata facts;
    // Mutable because snapshot() is const, and atomic because threads recording at once may each
    // take a snapshot.
    mutable std::atomic<int> calls{0};
};

const QDateTime kAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

TEST(CorvelinHub, ProbesAreMergedUnderTheEventsOwnMetadata)
{
    auto early =
        std::make_shared<FixedProbe>(Metadata{{"os_version", "probe"}, {"shared", "early"}, {"only_early", 1}});
    auto late = std::make_shared<FixedProbe>(Metadata{{"shared", "late"}});
    auto sink = std::make_shared<RecordingSink>();
    Corvelin hub({sink}, {early, late});

    // The later probe wins over the earlier one, so "shared" becomes "late", and the event wins
    // over both, so "os_version" stays "caller". Keys without a rival, "only_early" and "code",
    // are kept, which gives four entries.
    hub.record(TelemetryEvent(TelemetryLevel::warning, "grammar_runtime_failed", "boom",
                              Metadata{{"os_version", "caller"}, {"code", 3}}, kAt));

    ASSERT_EQ(sink->received().size(), 1u);
    const TelemetryEvent event = sink->received().front();
    EXPECT_EQ(event,
              TelemetryEvent(TelemetryLevel::warning, "grammar_runtime_failed", "boom",
                             Metadata{{"os_version", "caller"}, {"code", 3}, {"shared", "late"}, {"only_early", 1}},
                             kAt));
}

TEST(CorvelinHub, WithoutProbesTheMetadataPassesUnchangedAndWithoutSinksProbesStillRun)
{
    auto sink = std::make_shared<RecordingSink>();
    Corvelin plain({sink}, {});
    const TelemetryEvent event(TelemetryLevel::info, "x", std::nullopt, Metadata{{"a", TelemetryValue::array({1})}},
                               kAt);
    plain.record(event);
    ASSERT_EQ(sink->received().size(), 1u);
    EXPECT_EQ(sink->received().front(), event);

    auto probe = std::make_shared<FixedProbe>(Metadata{});
    Corvelin silent({}, {probe});
    silent.record(event);
    silent.log(TelemetryLevel::debug, "y", std::nullopt, {});
    // One snapshot for record() and one for log(), although there is no sink to receive the
    // result.
    EXPECT_EQ(probe->calls, 2);
}

TEST(CorvelinHub, LogStampsNowAndSinksRunInOrder)
{
    std::vector<int> order;
    auto first = std::make_shared<RecordingSink>();
    auto second = std::make_shared<RecordingSink>();
    first->onRecord = [&](const TelemetryEvent &) { order.push_back(1); };
    second->onRecord = [&](const TelemetryEvent &) { order.push_back(2); };
    Corvelin hub({first}, {});
    hub.registerSink(second);

    // The two readings bracket the call, so the stamp can be checked without knowing the exact
    // time.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    hub.log(TelemetryLevel::critical, "disk_full", QStringLiteral("no space"), Metadata{{"free", 0}});
    const QDateTime after = QDateTime::currentDateTimeUtc();

    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    const TelemetryEvent event = second->received().at(0);
    EXPECT_EQ(event.level(), TelemetryLevel::critical);
    EXPECT_EQ(event.name(), "disk_full");
    EXPECT_EQ(event.message(), QStringLiteral("no space"));
    EXPECT_TRUE(metadataEqual(event.metadata(), Metadata{{"free", 0}}));
    EXPECT_LE(before, event.timestamp());
    EXPECT_GE(after, event.timestamp());
}

TEST(CorvelinHub, SinksMayCallBackIntoTheHub)
{
    Corvelin hub({}, {});
    auto late = std::make_shared<RecordingSink>();
    auto reentrant = std::make_shared<RecordingSink>();
    reentrant->onRecord = [&](const TelemetryEvent &event) {
        // The inner event also reaches this callback. Without the name check it would log again
        // without end.
        if (event.name() == "outer") {
            // Registering and recording from inside a dispatch must not deadlock;
            // the new sink joins from the next event on.
            hub.registerSink(late);
            hub.log(TelemetryLevel::info, "inner", std::nullopt, {});
        }
    };
    hub.registerSink(reentrant);
    hub.log(TelemetryLevel::info, "outer", std::nullopt, {});

    // The first sink gets outer and then inner. The late one joined during outer and gets inner
    // alone.
    ASSERT_EQ(reentrant->received().size(), 2u);
    EXPECT_EQ(reentrant->received().at(1).name(), "inner");
    ASSERT_EQ(late->received().size(), 1u);
    EXPECT_EQ(late->received().at(0).name(), "inner");
}

TEST(CorvelinHub, RecordErrorDescribesTheError)
{
    auto sink = std::make_shared<RecordingSink>();
    Corvelin hub({sink}, {});
    const auto error = quillane::QuillaneError::processFailed(QStringLiteral("whisper exited with 3"));

    // The metadata claims "error_description" for itself, but the hub's own description replaces
    // it, the reverse of the rule for probes. Unrelated keys such as "attempt" pass through.
    hub.recordError(error, "transcription_failed", Metadata{{"error_description", "caller"}, {"attempt", 2}});

    ASSERT_EQ(sink->received().size(), 1u);
    const TelemetryEvent event = sink->received().front();
    EXPECT_EQ(event.level(), TelemetryLevel::error);
    EXPECT_EQ(event.name(), "transcription_failed");
    EXPECT_EQ(event.message(), error.description());
    EXPECT_EQ(event.metadata().value("error_description"), TelemetryValue(error.description()));
    // The type is given with its namespace, so moving or renaming the class changes what is
    // reported.
    EXPECT_EQ(event.metadata().value("error_type"), TelemetryValue("quillane::QuillaneError"));
    EXPECT_EQ(event.metadata().value("attempt"), TelemetryValue(2));
}

TEST(CorvelinHub, DiagnosticEventAndProbeEnvironmentRecordNothing)
{
    auto sink = std::make_shared<RecordingSink>();
    Corvelin hub({sink},
                 {std::make_shared<FixedProbe>(Metadata{{"a", 1}}), std::make_shared<FixedProbe>(Metadata{{"b", 2}})});
    // The probes have no key in common, so the result holds the facts of both and does not depend
    // on their order.
    EXPECT_TRUE(metadataEqual(hub.probeEnvironment(), Metadata{{"a", 1}, {"b", 2}}));
    const TelemetryEvent event = hub.diagnosticEvent("diagnostics");
    EXPECT_EQ(event.level(), TelemetryLevel::info);
    EXPECT_EQ(event.name(), "diagnostics");
    EXPECT_FALSE(event.message());
    EXPECT_TRUE(metadataEqual(event.metadata(), Metadata{{"a", 1}, {"b", 2}}));
    // Building the diagnostic event does not send it; a caller who wants it delivered has to
    // record it.
    EXPECT_TRUE(sink->received().empty());
}

TEST(CorvelinHub, ConcurrentRecordingReachesEverySinkOnce)
{
    Corvelin hub({}, {std::make_shared<FixedProbe>(Metadata{{"p", 1}})});
    auto sink = std::make_shared<RecordingSink>();
    hub.registerSink(sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&hub, t] {
            for (int i = 0; i < 50; ++i) {
                hub.log(TelemetryLevel::info, QStringLiteral("t%1").arg(t), std::nullopt, Metadata{{"i", i}});
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    const auto events = sink->received();
    // Four threads with 50 events each make 200. A lost event or a double delivery changes the
    // count.
    ASSERT_EQ(events.size(), 200u);
    // Each thread's own events arrive in the order recorded.
    std::map<QString, qint64> last;
    for (const auto &event : events) {
        const qint64 i = event.metadata().value("i").toInt();
        // A thread's first event has nothing to be compared with. Going straight to last[...]
        // would create an entry of 0, and the first index, 0, is not greater than that.
        if (last.count(event.name())) {
            EXPECT_GT(i, last[event.name()]);
        }
        last[event.name()] = i;
    }
}

TEST(CorvelinHub, SharedHubIsOneInstanceWithTheDefaultProbe)
{
    std::vector<Corvelin *> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&seen, t] { seen[t] = &Corvelin::shared(); });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    for (Corvelin *hub : seen) {
        EXPECT_EQ(hub, &Corvelin::shared());
    }
    // The shared hub is process-wide, so these checks hold only while no test in this program adds
    // a probe or sink to it.
    const auto probes = Corvelin::shared().probes().probes();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_NE(dynamic_cast<DefaultEnvironmentProbe *>(probes.front().get()), nullptr);
    EXPECT_TRUE(Corvelin::shared().sinks().sinks().empty());
}

// Hidden files are listed too, so a test file with that attribute would not be missed. The
// wildcard covers whatever follows the fixed part of the name.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("corvelin-kit.write-test.*")}, QDir::Files | QDir::Hidden);
}

TEST(DefaultEnvironmentProbe, ReportsTheFourAlwaysPresentFactsAndLeavesNoFile)
{
    QTemporaryDir folder;
    // A second folder keeps the profile file apart from the one whose writability is probed. The
    // file does not exist yet, so the first snapshot runs without it.
    QTemporaryDir profiles;
    const QString profile = profiles.filePath("platform_profile");
    DefaultEnvironmentProbe probe({[&] { return folder.path(); }, profile});

    // No application id, version or build number is set in this test program.
    const Metadata facts = probe.snapshot();
    // The exact key list also proves that the application facts are left out when unset, not
    // reported as empty.
    EXPECT_EQ(QStringList(facts.keys()),
              (QStringList{"is_low_power_mode_enabled", "os_version", "process_name", "temp_directory_writable"}));
    // This is the name of the running test program and has to change along with it.
    EXPECT_EQ(facts.value("process_name"), TelemetryValue("corvelin_tests"));
    EXPECT_EQ(facts.value("os_version").kind(), TelemetryValue::Case::string);
    EXPECT_FALSE(facts.value("os_version").toString().isEmpty());
    EXPECT_EQ(facts.value("temp_directory_writable"), TelemetryValue(true));
    EXPECT_EQ(facts.value("is_low_power_mode_enabled"), TelemetryValue(false)) << "no profile file";
    EXPECT_TRUE(leftovers(folder.path()).isEmpty());

    // One probe sees both contents, so the file is read anew for each snapshot. The trailing line
    // break must not spoil the match with "low-power".
    for (const auto &[content, lowPower] : {std::pair{"low-power\n", true}, std::pair{"balanced\n", false}}) {
        QFile file(profile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_EQ(probe.snapshot().value("is_low_power_mode_enabled"), TelemetryValue(lowPower)) << content;
    }
}

TEST(DefaultEnvironmentProbe, UnwritableFolderIsReportedNotWritable)
{
    QTemporaryDir root;
    const QString missing = root.filePath("missing");
    // /proc refuses new files even to root.
    for (const QString &folder : {missing, QStringLiteral("/proc"), QString()}) {
        DefaultEnvironmentProbe probe({[&] { return folder; }, QString()});
        EXPECT_EQ(probe.snapshot().value("temp_directory_writable"), TelemetryValue(false)) << folder.toStdString();
    }
    // The probe must not create the folder it was asked about.
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(DefaultEnvironmentProbe, ApplicationFactsAppearWhenSet)
{
    QTemporaryDir folder;
    DefaultEnvironmentProbe probe({[&] { return folder.path(); }, QString()});
    qApp->setProperty("desktopFileName", QStringLiteral("ai.quillane.Quillane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
    qApp->setProperty("buildNumber", QStringLiteral("812"));

    const Metadata facts = probe.snapshot();

    // These settings belong to the whole process. Left in place, they would add keys in the test
    // above that expects exactly four facts, if that ran later.
    qApp->setProperty("desktopFileName", QString());
    QCoreApplication::setApplicationVersion(QString());
    qApp->setProperty("buildNumber", QVariant());
    EXPECT_EQ(facts.value("bundle_identifier"), TelemetryValue("ai.quillane.Quillane"));
    EXPECT_EQ(facts.value("app_version"), TelemetryValue("1.4.0"));
    EXPECT_EQ(facts.value("build_number"), TelemetryValue("812"));
    // The four facts that are there without any settings plus the three set here.
    EXPECT_EQ(facts.size(), 7);
}

TEST(DefaultEnvironmentProbe, DefaultFolderFollowsTheConfiguredResolver)
{
    QTemporaryDir folder;
    // Built before the resolver is set, yet it follows both resolvers below, so the folder is
    // looked up at the snapshot and not at construction.
    DefaultEnvironmentProbe probe;
    DefaultEnvironmentProbe::setDefaultTemporaryFolder([&] { return folder.path(); });
    EXPECT_EQ(DefaultEnvironmentProbe::defaultTemporaryFolder(), folder.path());
    EXPECT_EQ(probe.snapshot().value("temp_directory_writable"), TelemetryValue(true));
    DefaultEnvironmentProbe::setDefaultTemporaryFolder([&] { return folder.filePath("gone"); });
    EXPECT_EQ(probe.snapshot().value("temp_directory_writable"), TelemetryValue(false));
    // An empty function brings back the system's temporary folder. The reset is needed because the
    // resolver refers to the local folder variable, which is gone once this test ends.
    DefaultEnvironmentProbe::setDefaultTemporaryFolder({});
    EXPECT_EQ(DefaultEnvironmentProbe::defaultTemporaryFolder(), QDir::tempPath());
}

} // namespace
