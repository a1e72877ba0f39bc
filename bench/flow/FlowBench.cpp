// The recording front's own cost, outside the engine and the microphone:
// - from the second press of the shortcut to the words being present in a Qt
//   line edit that is already in front: the recording flow coordinator, the
//   dictation coordinator with the real refiner, and the text insertion
//   service typing through accessibility (goal: under 50 ms); the microphone
//   and the engine are stand-ins that answer at once;
// - from the second press to the speech engine starting, with the
//   controller on its real stores (settings, onboarding progress) in a
//   private folder: what the main thread does before the engine gets the
//   recording (goal: no file written, the settings not read again);
// - one tick of the level meter, and that tick's share of a core at 60 Hz
//   (goal: under 0.1 %); and a second of metering with its timer against a
//   second without it, in process CPU time.
// Runs itself inside a private Xvfb + openbox + accessibility-bus session.

#include "app/AppState.h"
#include "app/HotbarManager.h"
#include "app/RecordingFlowCoordinator.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/refiner/LocalTranscriptRefiner.h"
#include "platform/desktop/DesktopAccess.h"
#include "services/insertion/ApplicationTargetResolver.h"
#include "services/insertion/TextInsertionService.h"
#include "support/DesktopSession.h"
#include "support/OfflineController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <qcorotask.h>

#include <benchmark/benchmark.h>

#include <memory>

using namespace quillane;

namespace {

// In 1 ms slices: the flow's own latency is a few milliseconds.
bool spinUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    return bench::spinUntil(condition, timeoutMs, 1);
}

class InstantMicrophone final : public AudioCapturing {
public:
    explicit InstantMicrophone(QString folder)
        : m_folder(std::move(folder))
    {
    }
    bool isRecording() const override { return m_recording; }
    QCoro::Task<void> startRecording() override
    {
        m_recording = true;
        co_return;
    }
    QCoro::Task<AudioRecording> stopRecording() override
    {
        m_recording = false;
        const QString path = QDir(m_folder).filePath(QStringLiteral("quillane-")
                                                     + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                                     + QStringLiteral(".wav"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray(8044, '\0'));
        }
        co_return AudioRecording(QUrl::fromLocalFile(path), 2.0, 0.5);
    }
    double currentInputLevel() override
    {
        m_phase = !m_phase;
        return m_phase ? 0.4 : 0.01;
    }

private:
    QString m_folder;
    bool m_recording = false;
    bool m_phase = false;
};

class InstantEngine final : public Transcribing {
public:
    QCoro::Task<TranscriptionResult> transcribe(QUrl, QUrl) override
    {
        co_return TranscriptionResult(QStringLiteral("hello comma this is a benchmark"), 1, QStringLiteral("en"), 0.9);
    }
    void cancel() override {}
};

class ReadyModel final : public ModelManaging {
public:
    using ModelManaging::prepareModelIfNeeded;
    QCoro::Task<QUrl> prepareModelIfNeeded(bool) override
    {
        co_return QUrl::fromLocalFile(QStringLiteral("/dev/null"));
    }
    ModelStatus currentStatus() const override { return ModelStatus{true, QStringLiteral("/dev/null"), {}}; }
    void cancel() override {}
};

class NoHotkeys final : public HotkeyManaging {
public:
    void registerBindings(const std::vector<HotkeyBinding> &) override {}
    void retryRefusedBindings() override {}
    void unregister() override {}
};

// The front of the road, wired as the controller wires it, with the
// controller's own insertion step on the transcript event.
struct Road {
    Road()
        : desktop(desktop::DesktopAccess::open())
        , inserter(desktop)
        , microphone(folder.path())
        , refiner([] {
            // The refinement the default settings ask for.
            TranscriptRefinementConfig config;
            config.enabledCommands = AppSettings::defaultValue().enabledRefinementCommands;
            return config;
        })
        , dictation(
              microphone, engine, refiner, inserter, model, {},
              [this](const DictationCoordinatorEvent &event) {
                  QMetaObject::invokeMethod(
                      &state, [this, event] { handle(event); }, Qt::QueuedConnection);
              },
              folder.path())
        , resolver(desktop.workspace)
        , hotbar(
              state, [](const HotbarManager::SettingsChange &) {}, [](const QString &) {},
              [] { return std::optional<TargetApplication>(); }, [] { return nullptr; },
              [](const desktop::RunningApplication &) { return false; },
              [](const desktop::RunningApplication &application) {
                  return insertion::ApplicationTargetResolver::targetApplication(application);
              },
              desktop.workspace, [](const QString &) { return std::optional<desktop::DesktopEntry>(); })
        , flow(state, dictation, hotkeys, hotbar, nullptr, resolver, microphone, RecordingFlowConstants{},
               RecordingFlowCallbacks{})
    {
        state.setIsModelReady(true);
        state.setIsWhisperCLIReady(true);
        state.setPermissions(PermissionSnapshot{true, MicrophoneAuthorizationState::authorized, true});
        resolver.startTracking();
    }

    void handle(const DictationCoordinatorEvent &event)
    {
        if (event.kind() == DictationCoordinatorEvent::Case::stateChanged) {
            state.setState(event.state());
        } else if (event.kind() == DictationCoordinatorEvent::Case::transcriptInserted) {
            QCoro::Task<void> detached = insert(event.payload());
            Q_UNUSED(detached);
        }
    }

    QCoro::Task<void> insert(TranscriptInsertionPayload payload)
    {
        try {
            co_await inserter.insert(payload.text, payload.target);
        } catch (...) {
        }
    }

    QTemporaryDir folder;
    desktop::DesktopAccess desktop;
    insertion::TextInsertionService inserter;
    InstantMicrophone microphone;
    InstantEngine engine;
    LocalTranscriptRefiner refiner;
    ReadyModel model;
    AppState state{AppSettings::defaultValue()};
    DictationCoordinator dictation;
    insertion::ApplicationTargetResolver resolver;
    NoHotkeys hotkeys;
    HotbarManager hotbar;
    RecordingFlowCoordinator flow;
};

// One road for the whole program: it is never torn down, as in the application.
Road &sharedRoad()
{
    static Road *road = new Road;
    return *road;
}

void BM_SecondPressToWordsPresent(benchmark::State &state)
{
    bench::TextPeer peer(QStringLiteral(QUILLANE_BENCH_PEER_PATH),
                         {QStringLiteral("--name"), QStringLiteral("flow-bench-peer")},
                         bench::TextPeer::accessibleEnvironment());
    Road &road = sharedRoad();
    peer.activate();
    spinUntil([&] {
        const auto front = road.desktop.workspace->frontmostApplication();
        return front && front->processIdentifier == peer.pid();
    });
    for (auto _ : state) {
        peer.clear();
        spinUntil(
            [&] { return road.state.state().kind() == DictationState::Case::idle && !road.flow.isStartInFlight(); });
        road.flow.toggleRecordingWithDefaultTarget();
        if (!spinUntil([&] { return road.state.state().kind() == DictationState::Case::recording; })) {
            state.SkipWithError("the recording did not start");
            break;
        }
        QElapsedTimer clock;
        clock.start();
        road.flow.toggleRecordingWithDefaultTarget();
        if (!spinUntil([&] { return !peer.text().isEmpty(); })) {
            state.SkipWithError("the words did not arrive");
            break;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        spinUntil([&] { return road.state.state().kind() == DictationState::Case::idle; });
    }
    state.SetLabel(peer.text().toStdString());
}
BENCHMARK(BM_SecondPressToWordsPresent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The engine: a script that marks that it has started and answers at once.
const char *const markingEngine = R"(#!/bin/sh
: > "$QUILLANE_BENCH_ENGINE_MARK"
while [ $# -gt 0 ]; do
    [ "$1" = -of ] && base="$2"
    shift
done
printf ' %s\n' 'Hello, this is a benchmark of the way to the engine.' > "$base.txt"
)";

void BM_SecondPressToEngine(benchmark::State &state)
{
    bench::OfflineController offline;
    AppController &controller = *offline.controller;
    const QString mark = offline.home.filePath(QStringLiteral("engine-started"));
    qputenv("QUILLANE_BENCH_ENGINE_MARK", QFile::encodeName(mark));
    const QString engine = offline.home.filePath(QStringLiteral("whisper-cli"));
    QFile script(engine);
    script.open(QIODevice::WriteOnly);
    script.write(markingEngine);
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString models = offline.home.filePath(QStringLiteral("data/Quillane/models"));
    QDir().mkpath(models);
    QFile model(QDir(models).filePath(QStringLiteral("ggml-base.bin")));
    model.open(QIODevice::WriteOnly);
    model.write("model");
    model.close();
    controller.updateSettings([&](AppSettings &settings) {
        settings.whisperCLIPath = engine;
        settings.transcriptionLanguage = QStringLiteral("en");
    });
    // The warm-up the engine change asks for runs first.
    if (!spinUntil([&] { return controller.completedWarmups() > 0 && !controller.isWarmupRunning(); }, 30000)) {
        state.SkipWithError("the warm-up never ended");
        return;
    }
    const AppState &appState = controller.appState();
    for (auto _ : state) {
        QFile::remove(mark);
        QCoro::Task<void> start = controller.coordinator().toggle();
        Q_UNUSED(start);
        if (!spinUntil([&] { return appState.state().kind() == DictationState::Case::recording; })) {
            state.SkipWithError("the recording did not start");
            break;
        }
        QElapsedTimer clock;
        clock.start();
        controller.recordingFlowCoordinator().toggleRecordingWithDefaultTarget();
        if (!spinUntil([&] { return QFile::exists(mark); })) {
            state.SkipWithError("the engine never started");
            break;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        spinUntil([&] { return appState.state().kind() == DictationState::Case::idle; });
    }
}
BENCHMARK(BM_SecondPressToEngine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_MeterTick(benchmark::State &state)
{
    Road &road = sharedRoad();
    for (auto _ : state) {
        road.flow.updateRecordingInputLevel();
    }
    // One tick's cost times 60 ticks a second, as a share of one core.
    // (A rate counter divides by the elapsed time; inverted, it gives
    // elapsed / (iterations / 6000) = per-tick seconds x 60 x 100.)
    state.counters["core_percent_at_60Hz"] = benchmark::Counter(
        double(state.iterations()) / 6000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MeterTick);

// The meter as it runs: its timer for one second of recording, measured as
// the process's CPU time over that second (compare with BM_IdleSecond).
void BM_MeterSecondOfRecording(benchmark::State &state)
{
    Road &road = sharedRoad();
    for (auto _ : state) {
        road.flow.startRecordingMetering();
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        road.flow.stopRecordingMetering();
    }
}
// The same second without the meter: what the process spends anyway.
void BM_IdleSecond(benchmark::State &state)
{
    sharedRoad();
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
}
// A second of an empty 60 Hz timer: the event loop's own price for waking up.
void BM_EmptyTimerSecond(benchmark::State &state)
{
    sharedRoad();
    for (auto _ : state) {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(17);
        QObject::connect(&timer, &QTimer::timeout, [] {});
        timer.start();
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
}
BENCHMARK(BM_EmptyTimerSecond)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IdleSecond)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeterSecondOfRecording)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return bench::runInPrivateDesktopSession<QApplication>(argc, argv);
}
