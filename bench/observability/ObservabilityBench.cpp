// Cost of one log entry and one analytics event on the calling thread.
//
// The facade is configured without an ingestion key (no network), and the
// system-log lines go to a writer that drops them, so the figures are our own
// work: line rendering, the hub with the default environment probe (which
// writes and removes a file in the private temporary folder every time) and
// the logger sinks. Writing to the journal adds its own socket send on top.
//
// Release build on the shared 8-core build machine (Debian 12, load ~15),
// median of 5 repetitions, wall / CPU:
//   BM_LogInfo               ~106 us / ~59 us
//   BM_AnalyticsTrack        ~2.3 us / ~1.5 us
//   BM_DefaultProbeSnapshot  ~51 us  / ~51 us

#include "corvelin/AppAnalytics.h"
#include "corvelin/Corvelin.h"
#include "platform/foundation/DeploymentSettings.h"
#include "services/observability/QuillaneObservability.h"
#include "services/observability/SystemLog.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>

using namespace quillane;

namespace {

std::atomic<qsizetype> droppedCharacters{0};

void BM_LogInfo(benchmark::State &state)
{
    const Metadata metadata{{"engine", "whisper-cli"}, {"words", 42}, {"duration", 3.25}};
    for (auto _ : state) {
        QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("dictation_inserted"), std::nullopt, metadata);
    }
}
BENCHMARK(BM_LogInfo);

void BM_AnalyticsTrack(benchmark::State &state)
{
    const Metadata properties{{"words", 42}, {"target", "org.gnome.TextEditor"}};
    for (auto _ : state) {
        corvelin::AppAnalytics::shared().track(QStringLiteral("dictation_inserted"),
                                               corvelin::AnalyticsEventKind::action, properties);
    }
}
BENCHMARK(BM_AnalyticsTrack);

// The part of BM_LogInfo spent in the default probe.
void BM_DefaultProbeSnapshot(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvelin::Corvelin::shared().probeEnvironment());
    }
}
BENCHMARK(BM_DefaultProbeSnapshot);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir emptyShare;
    qputenv("QUILLANE_SHARE_DIR", emptyShare.path().toUtf8());
    qunsetenv("QUILLANE_TELEMETRY_KEY");
    DeploymentSettings::reload();
    SystemLog::setWriter([](SystemLog::Type, const QString &line) { droppedCharacters += line.size(); });
    QuillaneObservability::configure();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
