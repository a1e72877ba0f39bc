// The dictation road's own cost, outside the engine and the refiner:
// - one dictation through the coordinator with services that answer at once,
//   from stop() to the transcript-inserted event (goal: under 5 ms);
// - the input meter over one second of 16 kHz audio, as the capture feeds it
//   in 50 ms buffers while the overlay reads it 60 times a second.

#include "core/dictation/DictationCoordinator.h"
#include "services/audio/InputLevelMeter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

using namespace quillane;

namespace {

class InstantCapture : public AudioCapturing {
public:
    explicit InstantCapture(QString folder)
        : m_folder(std::move(folder))
    {
    }
    bool isRecording() const override { return m_recording; }
    QCoro::Task<void> startRecording() override
    {
        m_path = m_folder + QStringLiteral("/quillane-%1.wav").arg(++m_counter);
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray(44 + 32000, '\0'));
        }
        m_recording = true;
        co_return;
    }
    QCoro::Task<AudioRecording> stopRecording() override
    {
        m_recording = false;
        co_return AudioRecording(QUrl::fromLocalFile(m_path), 1.0, 0.6);
    }
    double currentInputLevel() override { return 0; }

private:
    QString m_folder;
    QString m_path;
    int m_counter = 0;
    bool m_recording = false;
};

class InstantModels : public ModelManaging {
public:
    using ModelManaging::prepareModelIfNeeded;
    QCoro::Task<QUrl> prepareModelIfNeeded(bool) override
    {
        co_return QUrl::fromLocalFile(QStringLiteral("/models/ggml-base.en.bin"));
    }
    ModelStatus currentStatus() const override { return {}; }
    void cancel() override {}
};

class InstantEngine : public Transcribing {
public:
    QCoro::Task<TranscriptionResult> transcribe(QUrl, QUrl) override
    {
        co_return TranscriptionResult(
            QStringLiteral("  Okay , so [MUSIC] we ship the new build today and   tell the team tomorrow .  "), 900,
            QStringLiteral("en"), 0.82);
    }
    void cancel() override {}
};

class InstantRefiner : public TranscriptRefining {
public:
    QCoro::Task<RefinedTranscript> refine(QString rawText, DictationContext) override
    {
        co_return RefinedTranscript{rawText, rawText, {}};
    }
};

class NoInserter : public TextInserting {
public:
    QCoro::Task<InsertedTranscriptSession> insert(QString text, std::optional<TargetApplication> target) override
    {
        co_return InsertedTranscriptSession(target, text);
    }
    QCoro::Task<void> replaceInsertedText(InsertedTranscriptSession, QString) override { co_return; }
};

void BM_CoordinatorStopToTranscript(benchmark::State &state)
{
    QTemporaryDir folder;
    InstantCapture capture(folder.path());
    InstantModels models;
    InstantEngine engine;
    InstantRefiner refiner;
    NoInserter inserter;
    std::chrono::steady_clock::time_point inserted;
    int transcripts = 0;
    DictationCoordinator coordinator(
        capture, engine, refiner, inserter, models, [] { return true; },
        [&](const DictationCoordinatorEvent &event) {
            if (event.kind() == DictationCoordinatorEvent::Case::transcriptInserted) {
                inserted = std::chrono::steady_clock::now();
                ++transcripts;
            }
        },
        folder.path());
    const TargetApplication target{42, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor")};

    for (auto _ : state) {
        coordinator.setInsertionContext(target, std::nullopt);
        // The services answer without suspending, so each operation has run
        // to its end when the call returns.
        {
            auto started = coordinator.toggle();
        }
        const auto stopAt = std::chrono::steady_clock::now();
        {
            auto stopped = coordinator.stop();
        }
        state.SetIterationTime(std::chrono::duration<double>(inserted - stopAt).count());
    }
    if (transcripts != int(state.iterations()) || !QDir(folder.path()).isEmpty()) {
        state.SkipWithError("a dictation did not finish or left its recording behind");
    }
}
BENCHMARK(BM_CoordinatorStopToTranscript)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MeteringOneSecondAt60Queries(benchmark::State &state)
{
    // One second of speech-like audio in 50 ms buffers.
    std::vector<qint16> second(16000);
    for (std::size_t i = 0; i < second.size(); ++i) {
        second[i] = qint16(8000 * std::sin(double(i) * 0.07) * std::sin(double(i) * 0.0009));
    }
    constexpr std::size_t buffer = 800;
    InputLevelMeter meter;
    double sink = 0;
    for (auto _ : state) {
        std::size_t fed = 0;
        for (int query = 0; query < 60; ++query) {
            // Feed what has arrived by this query, then read the level.
            const std::size_t due =
                std::min(second.size(), (std::size_t(query) + 1) * second.size() / 60 / buffer * buffer);
            while (fed < due) {
                meter.accumulate(second.data() + fed, buffer);
                fed += buffer;
            }
            sink += InputLevelMeter::normalizedLevel(meter.takeAveragePowerDb());
        }
        while (fed < second.size()) {
            meter.accumulate(second.data() + fed, buffer);
            fed += buffer;
        }
    }
    benchmark::DoNotOptimize(sink);
    // CPU seconds per second recorded, i.e. the share of one core the meter takes.
    state.counters["cpu_share"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MeteringOneSecondAt60Queries)->Unit(benchmark::kMicrosecond);

} // namespace
