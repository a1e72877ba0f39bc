// Verifying an update package must leave the main thread free: the digest of
// a 500 MB package is computed on a worker while the event loop keeps
// running. BM_VerifyPackageInPlace checks a package already in the updates
// folder (the reuse path, no network) while a 5 ms timer ticks on the main
// thread; the counter max_main_thread_gap_ms is the longest the event loop
// went without a tick (goal: well under 100 ms).

#include "services/engines/ModelDownloads.h"
#include "services/updates/AppUpdateService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <qcorotask.h>

#include <algorithm>

using namespace quillane;

namespace {

void BM_VerifyPackageInPlace(benchmark::State &state)
{
    QTemporaryDir downloads;
    const QString folder = QDir(downloads.path()).filePath(AppUpdateService::updatesFolderName());
    QDir().mkpath(folder);
    const QString package = QDir(folder).filePath(QStringLiteral("quillane_2.0.0_amd64.deb"));
    {
        QFile file(package);
        file.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, 'q');
        for (qint64 i = 0; i < state.range(0); ++i) {
            file.write(block);
        }
    }
    AppUpdateRelease release;
    release.version = QStringLiteral("2.0.0");
    release.downloadURL = QUrl(QStringLiteral("https://updates.invalid/quillane_2.0.0_amd64.deb"));
    release.fileName = QStringLiteral("quillane_2.0.0_amd64.deb");
    release.sha256 = computeSHA256(package).hex;
    AppUpdateService service({QStringLiteral("p"), QStringLiteral("k"), QStringLiteral("a/b")},
                             [path = downloads.path()] { return std::optional<QString>(path); });

    double longestGap = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout,
                         [&] { longestGap = std::max(longestGap, double(sinceTick.restart())); });
        ticker.start(5);
        const QUrl location = QCoro::waitFor(service.downloadDMG(release));
        benchmark::DoNotOptimize(location);
        ticker.stop();
    }
    state.counters["max_main_thread_gap_ms"] = longestGap;
    state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
}

} // namespace

BENCHMARK(BM_VerifyPackageInPlace)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
