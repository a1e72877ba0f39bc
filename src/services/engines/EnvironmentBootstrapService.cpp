#include "services/engines/EnvironmentBootstrapService.h"

#include "core/QuillaneError.h"
#include "platform/foundation/AppPaths.h"
#include "services/engines/WhisperCppTranscriber.h"
#include "services/observability/QuillaneObservability.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QTimer>

#include <qcorosignal.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace quillane {
namespace {

constexpr int stopGraceMs = 250;
// A "--help" probe answers at once; one that does not within this time is
// treated as a broken engine instead of holding onboarding forever.
constexpr quint64 probeTimeLimitNs = 60'000'000'000ULL;

const QString whisperRuntimeName = QStringLiteral("WhisperRuntime");
const QString grammarRuntimeName = QStringLiteral("GrammarRuntime");

std::optional<QString> runtimeDirectory(const QString &name)
{
    const QString path = AppPaths::shareFolder() + QLatin1Char('/') + name;
    if (QFileInfo::exists(path)) {
        return path;
    }
    return std::nullopt;
}

// The process groups of the children running now. Nothing else ends them
// when the program exits in order: a run still in flight then is a coroutine
// that nobody resumes or destroys, and its child sits in a group of its own.
// The program leaves by exit() or, once its own end is done, by quick_exit().
struct RunningGroups {
    std::mutex mutex;
    std::set<pid_t> ids;
};

void killRunningGroups();

RunningGroups &runningGroups()
{
    // Never destroyed: the exit handler reads it after static objects may be gone.
    static RunningGroups *groups = [] {
        auto *created = new RunningGroups;
        std::atexit(&killRunningGroups);
        std::at_quick_exit(&killRunningGroups);
        return created;
    }();
    return *groups;
}

void killRunningGroups()
{
    RunningGroups &groups = runningGroups();
    std::lock_guard lock(groups.mutex);
    for (const pid_t id : groups.ids) {
        // The child may not have made its group yet; it is not reaped while
        // listed here, so its own id is still its own.
        if (::kill(-id, SIGKILL) != 0) {
            ::kill(id, SIGKILL);
        }
    }
}

void addRunningGroup(pid_t id)
{
    RunningGroups &groups = runningGroups();
    std::lock_guard lock(groups.mutex);
    groups.ids.insert(id);
}

void removeRunningGroup(pid_t id)
{
    RunningGroups &groups = runningGroups();
    std::lock_guard lock(groups.mutex);
    groups.ids.erase(id);
}

} // namespace

// One child process and the bookkeeping that stops it: a time limit or a
// cancellation sends SIGTERM to the child's process group, then SIGKILL after
// the grace period, and the run only ends once the child has been reaped.
class ProcessRun : public QObject {
    Q_OBJECT
public:
    ProcessRun()
    {
        m_grace.setSingleShot(true);
        m_grace.setTimerType(Qt::PreciseTimer);
        m_limit.setSingleShot(true);
        m_limit.setTimerType(Qt::PreciseTimer);
        connect(&m_grace, &QTimer::timeout, this, [this] {
            if (m_process.state() != QProcess::NotRunning) {
                m_killed = true;
                signalGroup(SIGKILL);
            }
        });
        connect(&m_limit, &QTimer::timeout, this, [this] {
            if (m_process.state() != QProcess::NotRunning) {
                m_limitStruck = true;
                stop();
            }
        });
        connect(&m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
            outcome.exitCode = exitCode;
            outcome.crashed = status == QProcess::CrashExit;
            outcome.standardOutput = m_process.readAllStandardOutput();
            outcome.standardError = m_process.readAllStandardError();
            if (m_stopping) {
                // Whatever the child left in its group goes with it. The child
                // is reaped by now, so only its group is signalled: its own
                // process id may already belong to someone else.
                if (m_groupID > 0) {
                    ::kill(pid_t(-m_groupID), SIGKILL);
                }
            }
            forgetGroup();
            finish();
        });
        connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                outcome.started = false;
                outcome.startError = m_process.errorString();
                finish();
            }
        });
    }

    ~ProcessRun() override
    {
        if (m_process.state() != QProcess::NotRunning) {
            signalGroup(SIGKILL);
        }
        forgetGroup();
    }

    void start(const QString &executable, const QStringList &arguments,
               const std::optional<CommandEnvironment> &environment, std::optional<quint64> timeoutNanoseconds)
    {
        m_process.setProgram(executable);
        m_process.setArguments(arguments);
        if (environment) {
            QProcessEnvironment childEnvironment;
            for (auto it = environment->cbegin(); it != environment->cend(); ++it) {
                childEnvironment.insert(it.key(), it.value());
            }
            m_process.setProcessEnvironment(childEnvironment);
        }
        // Engines never read from us; a closed input also keeps a child from
        // stopping on a terminal read.
        m_process.setStandardInputFile(QProcess::nullDevice());
        // A group of its own lets a stop reach helpers the engine started too.
        // The parent-death signal ends the engine when this program dies
        // without cleaning up (a crash, SIGKILL); it belongs to the thread
        // that starts the child, which is the one running this run's events.
        // If the program died before the signal was set, nothing would send
        // it: the changed parent shows that.
        const pid_t parent = ::getpid();
        m_process.setChildProcessModifier([parent] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
        });
        outcome.started = true;
        m_process.start(QIODevice::ReadOnly);
        if (m_done) {
            return;
        }
        // Kept apart from QProcess, which forgets the id once the child is reaped.
        m_groupID = m_process.processId();
        if (m_groupID > 0) {
            addRunningGroup(pid_t(m_groupID));
            m_listed = true;
        }
        if (timeoutNanoseconds) {
            using namespace std::chrono;
            const auto ms = duration_cast<milliseconds>(nanoseconds(*timeoutNanoseconds)).count();
            if (ms < std::numeric_limits<int>::max()) {
                m_limit.start(int(ms));
            }
        }
    }

    void cancel()
    {
        outcome.cancelled = true;
        stop();
    }

    bool isDone() const { return m_done; }

    ProcessOutcome outcome;

signals:
    void done();

private:
    void stop()
    {
        if (m_stopping || m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_stopping = true;
        signalGroup(SIGTERM);
        m_grace.start(stopGraceMs);
    }

    void signalGroup(int signal)
    {
        const qint64 pid = m_process.processId();
        if (pid <= 0) {
            return;
        }
        if (::kill(pid_t(-pid), signal) != 0) {
            ::kill(pid_t(pid), signal);
        }
    }

    // Once only: after the reaping the id may come back for another child.
    void forgetGroup()
    {
        if (m_listed) {
            m_listed = false;
            removeRunningGroup(pid_t(m_groupID));
        }
    }

    void finish()
    {
        if (m_done) {
            return;
        }
        m_done = true;
        m_limit.stop();
        m_grace.stop();
        outcome.timedOut = m_limitStruck && m_killed;
        emit done();
    }

    QProcess m_process;
    QTimer m_limit;
    QTimer m_grace;
    qint64 m_groupID = 0;
    bool m_listed = false;
    bool m_stopping = false;
    bool m_limitStruck = false;
    bool m_killed = false;
    bool m_done = false;
};

QString decodeStrictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return {};
    }
    return text;
}

QString EnvironmentBootstrapService::installDirectory()
{
    return AppPaths::applicationSupport() + QStringLiteral("/bin");
}

QString EnvironmentBootstrapService::whisperCLIPath()
{
    return installDirectory() + QStringLiteral("/whisper-cli");
}

QString EnvironmentBootstrapService::grammarCLIPath()
{
    return installDirectory() + QStringLiteral("/llama-cli");
}

QString EnvironmentBootstrapService::gemmaCacheDirectory()
{
    return AppPaths::applicationSupport() + QStringLiteral("/gemma-cache");
}

std::optional<QString> EnvironmentBootstrapService::bundledRuntimeDirectory()
{
    return runtimeDirectory(whisperRuntimeName);
}

std::optional<QString> EnvironmentBootstrapService::bundledGrammarRuntimeDirectory()
{
    return runtimeDirectory(grammarRuntimeName);
}

QStringList EnvironmentBootstrapService::engineCandidates(const std::optional<QString> &bundledDirectory,
                                                          const QString &installedPath, const QStringList &names)
{
    QStringList candidates;
    if (bundledDirectory && !names.isEmpty()) {
        candidates << *bundledDirectory + QLatin1Char('/') + names.first();
    }
    candidates << installedPath;
    const QStringList folders = engineFolders();
    for (const QString &name : names) {
        for (const QString &folder : folders) {
            candidates << folder + QLatin1Char('/') + name;
        }
    }
    return candidates;
}

QStringList EnvironmentBootstrapService::engineFolders()
{
    return {QDir::homePath() + QStringLiteral("/.local/bin"), QStringLiteral("/usr/local/bin"),
            QStringLiteral("/usr/bin")};
}

std::optional<QString> EnvironmentBootstrapService::findEngineExecutable(const QStringList &candidates,
                                                                         const QStringList &names)
{
    for (const QString &candidate : candidates) {
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    // Only absolute entries: a relative one would make the engine depend on
    // whatever folder the application happened to start in.
    const QStringList folders = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        if (!QDir::isAbsolutePath(folder)) {
            continue;
        }
        for (const QString &name : names) {
            const QString candidate = folder + QLatin1Char('/') + name;
            if (isExecutableFile(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

bool EnvironmentBootstrapService::isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

std::optional<CommandEnvironment> EnvironmentBootstrapService::bundledRuntimeEnvironment(const QString &executablePath)
{
    if (const auto whisper = bundledRuntimeDirectory();
        whisper && executablePath == *whisper + QStringLiteral("/whisper-cli")) {
        return CommandEnvironment{};
    }
    if (const auto grammar = bundledGrammarRuntimeDirectory(); grammar
        && (executablePath == *grammar + QStringLiteral("/llama-completion")
            || executablePath == *grammar + QStringLiteral("/llama-cli"))) {
        return CommandEnvironment{};
    }
    return std::nullopt;
}

QString EnvironmentBootstrapService::timeoutMessage(quint64 timeoutNanoseconds)
{
    // Fixed notation: 'g' would print 100,000 s as "1e+05" and 0.0001 s as "1e-04".
    QString seconds =
        QString::number(double(timeoutNanoseconds) / 1'000'000'000.0, 'f', QLocale::FloatingPointShortest);
    if (!seconds.contains(QLatin1Char('.'))) {
        seconds += QStringLiteral(".0");
    }
    return QStringLiteral("Process timed out after %1s").arg(seconds);
}

bool EnvironmentBootstrapService::hasRunningChildren()
{
    RunningGroups &groups = runningGroups();
    std::lock_guard lock(groups.mutex);
    return !groups.ids.empty();
}

QCoro::Task<ProcessOutcome> EnvironmentBootstrapService::runProcess(QString executable, QStringList arguments,
                                                                    std::optional<CommandEnvironment> environment,
                                                                    std::optional<quint64> timeoutNanoseconds,
                                                                    std::optional<CancellationToken> cancellation)
{
    if (cancellation && cancellation->isCancelled()) {
        ProcessOutcome outcome;
        outcome.cancelled = true;
        co_return outcome;
    }
    auto run = std::make_unique<ProcessRun>();
    run->start(executable, arguments, environment, timeoutNanoseconds);
    CancellationToken::Registration registration;
    if (cancellation) {
        QPointer<ProcessRun> guard(run.get());
        registration = cancellation->onCancel([guard] {
            if (guard) {
                guard->cancel();
            }
        });
    }
    if (!run->isDone()) {
        co_await qCoro(run.get(), &ProcessRun::done);
    }
    co_return run->outcome;
}

QCoro::Task<CommandResult> EnvironmentBootstrapService::runCommand(QString executable, QStringList arguments,
                                                                   std::optional<CommandEnvironment> environment,
                                                                   std::optional<quint64> timeoutNanoseconds,
                                                                   std::optional<CancellationToken> cancellation)
{
    // Each task is made in a statement of its own and then awaited: g++ 12
    // mishandles temporaries that live across a co_await in one expression.
    auto running = runProcess(std::move(executable), std::move(arguments), std::move(environment), timeoutNanoseconds,
                              std::move(cancellation));
    const ProcessOutcome outcome = co_await std::move(running);
    if (outcome.cancelled) {
        co_return CommandResult{-9, {}, QStringLiteral("Process was cancelled.")};
    }
    if (!outcome.started) {
        co_return CommandResult{-1, {}, outcome.startError};
    }
    if (outcome.timedOut) {
        co_return CommandResult{-9, {}, timeoutMessage(*timeoutNanoseconds)};
    }
    co_return CommandResult{outcome.exitCode, decodeStrictUtf8(outcome.standardOutput).trimmed(),
                            decodeStrictUtf8(outcome.standardError).trimmed()};
}

QCoro::Task<bool> EnvironmentBootstrapService::answersHelp(QString path)
{
    auto probe =
        runProcess(path, {QStringLiteral("--help")}, bundledRuntimeEnvironment(path), probeTimeLimitNs, std::nullopt);
    const ProcessOutcome outcome = co_await std::move(probe);
    co_return outcome.started && !outcome.timedOut && !outcome.crashed && outcome.exitCode == 0;
}

QCoro::Task<bool> EnvironmentBootstrapService::verifyExecutableNow(QString path)
{
    if (!isExecutableFile(path)) {
        co_return false;
    }
    auto probe = answersHelp(std::move(path));
    co_return co_await std::move(probe);
}

QCoro::Task<bool> EnvironmentBootstrapService::isValidBundledRuntime()
{
    const auto directory = bundledRuntimeDirectory();
    if (!directory) {
        co_return false;
    }
    auto probe = answersHelp(*directory + QStringLiteral("/whisper-cli"));
    co_return co_await std::move(probe);
}

QCoro::Task<void> EnvironmentBootstrapService::installWhisperCpp(QString configuredPath)
{
    // The engine a dictation runs: the Settings path when it names an
    // executable, else the shipped engine, else the first one found on this
    // machine. Checking any other would report ready for an engine the next
    // dictation does not use.
    const bool configuredIsUsed = isExecutableFile(configuredPath.trimmed());
    if (!configuredIsUsed) {
        if (const auto directory = bundledRuntimeDirectory()) {
            auto probe = isValidBundledRuntime();
            if (co_await std::move(probe)) {
                QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("whisper_install_skipped"),
                                           QStringLiteral("Bundled whisper-cli runtime is ready."),
                                           {{QStringLiteral("path"), TelemetryValue(*directory)}});
                co_return;
            }
        }
    }
    const auto resolved = WhisperCppTranscriber::resolveExecutablePath(configuredPath);
    if (!resolved) {
        throw QuillaneError::configuration(missingWhisperEngineMessage());
    }
    auto probe = verifyExecutableNow(*resolved);
    if (!co_await std::move(probe)) {
        throw QuillaneError::configuration(brokenWhisperEngineMessage(*resolved));
    }
    QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("whisper_install_external_runtime_ready"),
                               QStringLiteral("Usable whisper runtime found outside the app bundle."),
                               {{QStringLiteral("path"), TelemetryValue(*resolved)}});
}

QString EnvironmentBootstrapService::missingWhisperEngineMessage()
{
    return QStringLiteral("Quillane could not find whisper-cli, its speech engine. Build whisper.cpp and install "
                          "whisper-cli into ~/.local/bin, or set its path in Settings > Speech & Model, then try "
                          "again.");
}

QString EnvironmentBootstrapService::brokenWhisperEngineMessage(const QString &path)
{
    return QStringLiteral("The speech engine %1 does not work (\"whisper-cli --help\" failed). Install a working "
                          "whisper-cli into ~/.local/bin, or set its path in Settings > Speech & Model, then try "
                          "again.")
        .arg(path);
}

QCoro::Task<void> EnvironmentBootstrapService::installGemmaRuntime()
{
    const QString modelPath = gemmaCacheDirectory() + QStringLiteral("/gemma-4-E2B-it.litertlm");
    if (QFileInfo::exists(modelPath)) {
        QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("gemma_model_ready"),
                                   QStringLiteral("Gemma model file is present."),
                                   {{QStringLiteral("model_path"), TelemetryValue(modelPath)}});
        co_return;
    }
    throw QuillaneError::configuration(
        QStringLiteral("Gemma model file not found. Open Settings and tap Prepare Model to download it."));
}

} // namespace quillane

#include "EnvironmentBootstrapService.moc"
