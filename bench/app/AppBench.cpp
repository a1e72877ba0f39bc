// Start-up, idle memory and idle wake-ups of the real quillane executable,
// side by side with and without a year of analytics stored (100,000
// dictations, 20,000 grammar outcomes and a full audit log).
//
//  - exec_to_shortcuts: from starting the process to the shortcuts' own
//    "[hotkeys_registered]" log line, written once every key grab is in
//    place (checked afterwards too: another X client is refused
//    Ctrl+Shift+Space).
//  - idle: resident memory after 10 s without input, and the process's
//    context switches over the following 10 s (every thread), i.e. wake-ups.
//
// Each runs in two states. "in_tray" is the program as a user has it every
// day: a tray host (trayer, as the desktop tests use), onboarding finished
// with a speech engine and model in place, no window open. "first_start" is
// an empty configuration without a tray host, so the onboarding window and
// the dashboard are open.
//
// QUILLANE_BENCH_EXECUTABLE, when set, names another build of the program to
// measure in its place: a before and after on the same machine.

#include "models/AnalyticsModels.h"
#include "models/AuditModels.h"
#include "models/JsonCoding.h"
#include "platform/foundation/UserDefaults.h"
#include "services/organization/GrammarAnalyticsService.h"
#include "services/organization/LocalAuditLogService.h"
#include "services/organization/UsageAnalyticsService.h"
#include "services/storage/OnboardingStore.h"
#include "services/storage/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <random>
#include <unistd.h>

using namespace quillane;

namespace {

constexpr double kYear = 365.0 * 86400.0;

template <typename Event>
QByteArray encoded(const std::vector<Event> &events)
{
    return json::compact(json::encodeArray(events, [](const Event &event) { return event.toJson(); }));
}

void seedYearOfAnalytics(const QString &configHome)
{
    FileUserDefaults defaults(configHome + QStringLiteral("/Quillane/defaults"));
    const Date now = currentDate();
    std::mt19937 random(7);
    std::vector<UsageEvent> usage;
    usage.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) {
        const Date t = now - kYear + 86400 + (kYear - 2 * 86400) * i / 100'000;
        const int app = static_cast<int>(random() % 24);
        const int slot = static_cast<int>(random() % 12);
        usage.emplace_back(t, slot <= 9 ? std::optional<qint64>(slot) : std::nullopt,
                           QStringLiteral("org.example.app%1").arg(app), QStringLiteral("Application %1").arg(app),
                           static_cast<qint64>(5 + random() % 200), (random() % 6000) / 600.0);
    }
    defaults.setData(UsageAnalyticsService::kStorageKey, encoded(usage));
    const QStringList languages{"en", "de", "fr", "es"};
    std::vector<GrammarUsageEvent> grammar;
    for (int i = 0; i < 20'000; ++i) {
        const Date t = now - kYear + 86400 + (kYear - 2 * 86400) * i / 20'000;
        grammar.emplace_back(t, static_cast<GrammarSuggestionAction>(random() % 4), languages[i % 4],
                             QStringLiteral("org.example.app%1").arg(i % 12),
                             QStringLiteral("Application %1").arg(i % 12), static_cast<qint64>(5 + random() % 60));
    }
    defaults.setData(GrammarAnalyticsService::kStorageKey, encoded(grammar));
    std::vector<AuditEvent> audit;
    for (int i = 0; i < 2000; ++i) {
        audit.emplace_back(makeUuid(), AuditEventAction::updated, QStringLiteral("local-user"), std::nullopt,
                           QStringLiteral("AppSettings"), QStringLiteral("local"),
                           QMap<QString, QString>{{QStringLiteral("source"), QStringLiteral("local")},
                                                  {QStringLiteral("changed"), QStringLiteral("1")}},
                           now - 1000 + i * 0.1);
    }
    defaults.setData(LocalAuditLogService::kStorageKey, encoded(audit));
}

// Onboarding done, with the fixture engine and a model file in place: nothing
// asks for the onboarding window.
void finishOnboarding(const QString &configHome, const QString &dataHome)
{
    auto defaults = std::make_shared<FileUserDefaults>(configHome + QStringLiteral("/Quillane/defaults"));
    AppSettings settings = AppSettings::defaultValue();
    settings.whisperCLIPath = QStringLiteral(QUILLANE_FIXTURES_DIR "/whisper-cli");
    settings.transcriptionLanguage = QStringLiteral("en");
    SettingsStore(defaults).save(settings);
    OnboardingProgress progress;
    progress.isCompleted = true;
    progress.hasCompletedTestRecording = true;
    progress.hasCompletedGuidedPractice = true;
    progress.lastCompletedStep = OnboardingStep::testRecording;
    OnboardingStore(defaults).save(progress);
    QDir().mkpath(dataHome + QStringLiteral("/Quillane/models"));
    QFile model(dataHome + QStringLiteral("/Quillane/models/ggml-base.bin"));
    if (model.open(QIODevice::WriteOnly)) {
        model.write("model");
    }
}

bool trayIsOwned()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)) != None;
    XCloseDisplay(display);
    return owned;
}

// trayer in the session's top right corner, as the desktop tests run it.
struct TrayHost {
    QProcess process;

    bool start()
    {
        process.start(QStringLiteral("trayer"),
                      {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                       QStringLiteral("right"), QStringLiteral("--width"), QStringLiteral("10"),
                       QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                       QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false")});
        if (!process.waitForStarted(10000)) {
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (!trayIsOwned()) {
            if (clock.elapsed() > 10000) {
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }

    ~TrayHost()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    }
};

// Benchmark arguments: whether a year is stored, and the state (1 in the
// tray, 0 the first start).
struct Setting {
    bool year;
    bool inTray;

    explicit Setting(const benchmark::State &state)
        : year(state.range(0) != 0)
        , inTray(state.range(1) != 0)
    {
    }

    std::string label() const
    {
        return std::string(inTray ? "in_tray" : "first_start") + (year ? "/year_stored" : "/nothing_stored");
    }
};

int lastXError = 0;
int recordXError(Display *, XErrorEvent *event)
{
    lastXError = event->error_code;
    return 0;
}

// True when another client is refused Ctrl+Shift+Space.
bool shortcutIsTaken()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    const KeyCode space = XKeysymToKeycode(display, XStringToKeysym("space"));
    XSync(display, False);
    lastXError = 0;
    const XErrorHandler previous = XSetErrorHandler(recordXError);
    XGrabKey(display, space, ControlMask | ShiftMask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    const bool taken = lastXError == BadAccess;
    XUngrabKey(display, space, ControlMask | ShiftMask, DefaultRootWindow(display));
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return taken;
}

// A private XDG folder with a year of analytics, and the process started in it.
struct Instance {
    QTemporaryDir root;
    TrayHost tray;
    QProcess process;
    QByteArray err;
    bool ready = true;

    explicit Instance(const Setting &setting)
    {
        for (const char *folder : {"config", "data", "runtime"}) {
            QDir(root.path()).mkpath(QString::fromLatin1(folder));
        }
        QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (setting.year) {
            seedYearOfAnalytics(root.filePath(QStringLiteral("config")));
        }
        if (setting.inTray) {
            finishOnboarding(root.filePath(QStringLiteral("config")), root.filePath(QStringLiteral("data")));
            ready = tray.start();
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QUILLANE_SYNC_TRANSPORT"), QStringLiteral("noop"));
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/quillane-bench-pulse"));
        process.setProcessEnvironment(environment);
    }

    ~Instance()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    }

    // Milliseconds from the start to the registered shortcuts; -1 when they never came.
    double startAndWaitForLaunch()
    {
        QElapsedTimer clock;
        clock.start();
        process.setReadChannel(QProcess::StandardError);
        process.start(qEnvironmentVariable("QUILLANE_BENCH_EXECUTABLE", QStringLiteral(QUILLANE_EXECUTABLE)), {});
        while (clock.elapsed() < 20000) {
            process.waitForReadyRead(5);
            err += process.readAllStandardError();
            if (err.contains("[hotkeys_registered]")) {
                return clock.nsecsElapsed() / 1e6;
            }
        }
        return -1;
    }
};

qint64 statusField(const QString &file, const QByteArray &name)
{
    QFile status(file);
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':')) {
            return line.mid(name.size() + 1).trimmed().split(' ').first().toLongLong();
        }
    }
    return 0;
}

// Context switches of each thread of the process, by thread id.
QMap<QString, qint64> contextSwitches(qint64 pid)
{
    QMap<QString, qint64> counts;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file = tasks.filePath(task + QStringLiteral("/status"));
        counts.insert(task,
                      statusField(file, "voluntary_ctxt_switches") + statusField(file, "nonvoluntary_ctxt_switches"));
    }
    return counts;
}

// Switches made meanwhile by the threads alive at both samples (a pool
// thread that retires in between takes its count with it).
qint64 switchesBetween(const QMap<QString, qint64> &before, const QMap<QString, qint64> &after)
{
    qint64 total = 0;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (before.contains(it.key())) {
            total += it.value() - before.value(it.key());
        }
    }
    return total;
}

void BM_ExecToShortcutsRegistered(benchmark::State &state)
{
    const Setting setting(state);
    state.SetLabel(setting.label());
    for (auto _ : state) {
        state.PauseTiming();
        Instance instance(setting);
        if (!instance.ready) {
            state.SkipWithError("trayer did not start");
            return;
        }
        state.ResumeTiming();
        const double ms = instance.startAndWaitForLaunch();
        if (ms < 0) {
            state.SkipWithError(instance.err.left(2000).constData());
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        state.PauseTiming();
        QThread::msleep(100);
        if (!shortcutIsTaken()) {
            state.SkipWithError("the shortcut was not registered");
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExecToShortcutsRegistered)
    ->ArgNames({"year", "in_tray"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_Idle(benchmark::State &state)
{
    const Setting setting(state);
    state.SetLabel(setting.label());
    for (auto _ : state) {
        Instance instance(setting);
        if (!instance.ready) {
            state.SkipWithError("trayer did not start");
            return;
        }
        if (instance.startAndWaitForLaunch() < 0) {
            state.SkipWithError("no start");
            return;
        }
        const qint64 pid = instance.process.processId();
        QThread::sleep(10);
        const qint64 rssKiB = statusField(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS");
        const auto before = contextSwitches(pid);
        QThread::sleep(10);
        const auto after = contextSwitches(pid);
        state.counters["rss_MB"] = rssKiB / 1024.0;
        state.counters["wakeups_per_s"] = switchesBetween(before, after) / 10.0;
        state.counters["threads"] = static_cast<double>(
            QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }
}
BENCHMARK(BM_Idle)
    ->ArgNames({"year", "in_tray"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // The measurement needs a desktop session: run again inside the helper.
    if (qEnvironmentVariableIsEmpty("QUILLANE_X11_SESSION")) {
        std::vector<char *> arguments{const_cast<char *>(QUILLANE_X11_HELPER)};
        for (int i = 0; i < argc; ++i) {
            arguments.push_back(argv[i]);
        }
        arguments.push_back(nullptr);
        ::execv(QUILLANE_X11_HELPER, arguments.data());
        return 127;
    }
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
