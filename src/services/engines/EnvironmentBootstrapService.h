#pragma once

#include "core/ServiceInterfaces.h"
#include "services/engines/Cancellation.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <qcorotask.h>

#include <cstdint>
#include <optional>

namespace quillane {

// What a finished child process left behind.
struct CommandResult {
    // The exit status; the signal number when a signal ended the child;
    // -1 when the program could not be started; -9 when the time limit struck
    // (or the run was cancelled) first.
    int32_t exitCode = 0;
    // Standard output and error as UTF-8, trimmed; empty when not valid UTF-8.
    // On a failed start standardError holds the reason, on a time-out the
    // time-out message.
    QString standardOutput;
    QString standardError;

    bool operator==(const CommandResult &other) const = default;
};

// The raw outcome of one child process, for callers that need the bytes.
struct ProcessOutcome {
    bool started = false;
    QString startError;
    bool timedOut = false;
    bool cancelled = false;
    bool crashed = false; // ended by a signal; exitCode then holds its number
    int exitCode = 0;
    QByteArray standardOutput;
    QByteArray standardError;
};

using CommandEnvironment = QMap<QString, QString>;

// The jobs around the external speech and grammar engines: where they live,
// which environment they get, and running them as child processes.
class EnvironmentBootstrapService : public EnvironmentBootstrapManaging {
public:
    // Application Support/bin: where a user may put whisper-cli, llama-completion
    // or llama-cli.
    // Nothing creates it.
    static QString installDirectory();
    static QString whisperCLIPath();
    static QString grammarCLIPath();
    // Application Support/gemma-cache; the Gemma model manager creates it.
    static QString gemmaCacheDirectory();

    // The "WhisperRuntime" / "GrammarRuntime" folders shipped in the share
    // folder, when something exists there. Looked up on every call.
    static std::optional<QString> bundledRuntimeDirectory();
    static std::optional<QString> bundledGrammarRuntimeDirectory();

    // Where an engine is looked for, in this order: the main name (the first
    // of `names`) in the runtime folder shipped with the application,
    // `installedPath`, then each name in ~/.local/bin, /usr/local/bin and
    // /usr/bin.
    static QStringList engineCandidates(const std::optional<QString> &bundledDirectory, const QString &installedPath,
                                        const QStringList &names);
    // The common folders of that search: ~/.local/bin, /usr/local/bin, /usr/bin.
    static QStringList engineFolders();
    // The first of `candidates` that is an executable file, else the first of
    // `names` found in an absolute folder of PATH, folder by folder.
    static std::optional<QString> findEngineExecutable(const QStringList &candidates, const QStringList &names);
    static bool isExecutableFile(const QString &path);

    // Engines shipped with the application run with an empty environment;
    // everything else inherits ours (absent).
    static std::optional<CommandEnvironment> bundledRuntimeEnvironment(const QString &executablePath);

    // Runs `executable` with `arguments` (never through a shell) and returns
    // its exit status and trimmed output. `environment` replaces ours when
    // given (an empty map gives an empty environment). With a time limit the
    // child gets SIGTERM when it strikes, SIGKILL 250 ms later, and is reaped
    // before the call returns. Cancelling `cancellation` stops the child the
    // same way. The child never outlives the program: it is killed when the
    // program dies, and its whole process group when the program exits.
    // Never throws; never blocks the calling thread.
    static QCoro::Task<CommandResult> runCommand(QString executable, QStringList arguments,
                                                 std::optional<CommandEnvironment> environment = std::nullopt,
                                                 std::optional<quint64> timeoutNanoseconds = std::nullopt,
                                                 std::optional<CancellationToken> cancellation = std::nullopt);

    // The same run, reporting the raw bytes and how the child ended.
    static QCoro::Task<ProcessOutcome> runProcess(QString executable, QStringList arguments,
                                                  std::optional<CommandEnvironment> environment,
                                                  std::optional<quint64> timeoutNanoseconds,
                                                  std::optional<CancellationToken> cancellation);

    // True while a child started by runProcess() has not been reaped: the
    // program's end lets the runs it stopped wind up first.
    static bool hasRunningChildren();

    // True when `path` is an executable file that exits with status 0 for
    // "--help". A probe that hangs counts as a failure after a minute.
    static QCoro::Task<bool> verifyExecutableNow(QString path);

    // Why the engine check failed: no whisper-cli found, or the one found
    // (`path`) does not answer its probe. Both say what a user can do.
    static QString missingWhisperEngineMessage();
    static QString brokenWhisperEngineMessage(const QString &path);

    // The message of a run stopped by its time limit ("Process timed out after 1.5s").
    static QString timeoutMessage(quint64 timeoutNanoseconds);

    // Onboarding's engine checks: a working whisper-cli, found as a dictation
    // finds it (`configuredPath`, the Settings path, when it is an executable;
    // else the one shipped with the application, then on this machine), and
    // the Gemma model file.
    QCoro::Task<void> installWhisperCpp(QString configuredPath) override;
    QCoro::Task<void> installGemmaRuntime() override;

private:
    // True when `path` runs and exits with status 0 for "--help" within the
    // probe's time limit.
    static QCoro::Task<bool> answersHelp(QString path);
    static QCoro::Task<bool> isValidBundledRuntime();
};

// Text of a byte buffer as UTF-8, or the empty string when it is not valid UTF-8.
QString decodeStrictUtf8(const QByteArray &bytes);

} // namespace quillane
