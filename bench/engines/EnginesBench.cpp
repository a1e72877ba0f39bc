// The cost of the transcriber around the engine, and model hashing speed.
//
// BM_FixtureEngineAlone runs the fixture whisper-cli directly, BM_Transcribe
// runs it through WhisperCppTranscriber (locate, spawn, read the text file,
// remove it, score): the difference is the transcriber's own overhead.
// BM_SHA256* hash a 500 MB file; the goal is at least 500 MB/s, off the main
// thread. The file is freshly written, so it is served from the page cache.

#include "services/engines/EnvironmentBootstrapService.h"
#include "services/engines/ModelDownloads.h"
#include "services/engines/WhisperCppTranscriber.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <qcorotask.h>

using namespace quillane;

namespace {

const QString fixtureEngine = QStringLiteral(QUILLANE_FIXTURES_DIR "/whisper-cli");

struct Files {
    QTemporaryDir dir;
    QString model = dir.filePath(QStringLiteral("ggml-base.bin"));
    QString audio = dir.filePath(QStringLiteral("speech.wav"));
    QString big = dir.filePath(QStringLiteral("big.bin"));

    Files()
    {
        for (const QString &path : {model, audio}) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("x");
        }
        qputenv("FAKE_WHISPER_TEXT",
                "This is a fairly ordinary dictated sentence, long enough to look like real speech output.");
    }

    const QString &bigFile()
    {
        if (!QFile::exists(big)) {
            QFile file(big);
            file.open(QIODevice::WriteOnly);
            QByteArray block(4 << 20, 'q');
            for (int i = 0; i < 125; ++i) { // 500 MB
                block[0] = char(i);
                file.write(block);
            }
        }
        return big;
    }
};

Files &files()
{
    static Files instance;
    return instance;
}

void BM_FixtureEngineAlone(benchmark::State &state)
{
    Files &f = files();
    const QString base = f.dir.filePath(QStringLiteral("out"));
    const QStringList arguments = WhisperCppTranscriber::whisperArguments(f.model, f.audio, base, QStringLiteral("en"),
                                                                          WhisperDecodingProfile::balanced);
    for (auto _ : state) {
        const ProcessOutcome outcome = QCoro::waitFor(EnvironmentBootstrapService::runProcess(
            fixtureEngine, arguments, std::nullopt, std::nullopt, std::nullopt));
        benchmark::DoNotOptimize(outcome.exitCode);
    }
}
BENCHMARK(BM_FixtureEngineAlone)->Unit(benchmark::kMillisecond);

void BM_Transcribe(benchmark::State &state)
{
    Files &f = files();
    WhisperCppConfig config;
    config.cliPath = fixtureEngine;
    config.language = QStringLiteral("en");
    WhisperCppTranscriber transcriber([&] { return config; });
    for (auto _ : state) {
        const TranscriptionResult result =
            QCoro::waitFor(transcriber.transcribe(QUrl::fromLocalFile(f.audio), QUrl::fromLocalFile(f.model)));
        benchmark::DoNotOptimize(result.confidenceScore);
    }
}
BENCHMARK(BM_Transcribe)->Unit(benchmark::kMillisecond);

void BM_ConfidenceScore(benchmark::State &state)
{
    QString text;
    for (int i = 0; i < 200; ++i) {
        text += QStringLiteral("word ");
    }
    text += QStringLiteral("end.");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            WhisperCppTranscriber::attemptScore(text, WhisperCppTranscriber::confidenceScore(text)));
    }
}
BENCHMARK(BM_ConfidenceScore);

void BM_SHA256File(benchmark::State &state)
{
    const QString &path = files().bigFile();
    for (auto _ : state) {
        const FileDigest digest = computeSHA256(path);
        benchmark::DoNotOptimize(digest.hex);
    }
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}
BENCHMARK(BM_SHA256File)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the coroutine the model managers await: the main thread
// keeps its event loop while a worker hashes.
void BM_SHA256FileOffMainThread(benchmark::State &state)
{
    const QString &path = files().bigFile();
    for (auto _ : state) {
        const QString hex = QCoro::waitFor(sha256OfFile(path));
        benchmark::DoNotOptimize(hex);
    }
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}
BENCHMARK(BM_SHA256FileOffMainThread)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
