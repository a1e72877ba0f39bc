/*
 * Drives the child-process runner of EnvironmentBootstrapService with real Unix programs, then
 * checks the paths and environments the same class works out for engines. Most runner tests go
 * through run(), which takes the task to its end and hands back one CommandResult with exit code,
 * standard output and standard error. Where the fate of a process matters, the child or its helper
 * writes its process id to a file in a temporary folder, and the test looks that id up once the
 * run is over. The EngineLocations tests start no process; they point the data or share folder
 * elsewhere through environment variables first.
 */
#include "EngineTestSupport.h"

#include "services/engines/EnvironmentBootstrapService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

// Without an environment the child inherits this process's variables, while a present but empty
// one leaves it with none. The timeout is in nanoseconds, so 400'000'000 stands for 0.4 s.
CommandResult run(const QString &program, const QStringList &arguments,
                  std::optional<CommandEnvironment> environment = std::nullopt,
                  std::optional<quint64> timeout = std::nullopt)
{
    return runTask(EnvironmentBootstrapService::runCommand(program, arguments, environment, timeout));
}

const QString shell = QStringLiteral("/bin/sh");

} // namespace

TEST(CommandRunner, MissingProgramFailsToStartAtOnce)
{
    QElapsedTimer clock;
    clock.start();
    // The limit of 5 s lies well above the 2 s bound below, so a pass shows that the failed start
    // itself ended the run and not the limit.
    const CommandResult result = run(QStringLiteral("/nonexistent/engine"), {}, std::nullopt, 5'000'000'000ULL);
    EXPECT_LT(clock.elapsed(), 2000);
    // -1 marks a program that never started. The text on standard error must then come from the
    // runner, since no child was there to write it.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_TRUE(result.standardOutput.isEmpty());
    EXPECT_FALSE(result.standardError.isEmpty());
}

TEST(CommandRunner, PassesStatusAndTrimmedOutput)
{
    // The shell sees \n, so the child writes two blanks, the word and a line break. Both ends are
    // trimmed, and status 3 comes through as it is.
    const CommandResult result = run(shell, {QStringLiteral("-c"), QStringLiteral("printf '  word\\n'; exit 3")});
    EXPECT_EQ(result, (CommandResult{3, QStringLiteral("word"), QString()}));

    const CommandResult error = run(shell, {QStringLiteral("-c"), QStringLiteral("echo ' oops ' >&2; exit 1")});
    EXPECT_EQ(error, (CommandResult{1, QString(), QStringLiteral("oops")}));
}

TEST(CommandRunner, ArgumentsReachTheChildUnchangedWithoutAShell)
{
    // Quotes, semicolons and $() stay literal text: no shell ever sees them.
    const QString tricky = QStringLiteral("a b; echo pwned $(id) 'q'");
    // A shell would have run the second echo, expanded $(id) and dropped the quotes around q. The
    // line break that echo appends is lost in trimming, so the texts can be compared whole.
    const CommandResult result = run(QStringLiteral("/bin/echo"), {tricky});
    EXPECT_EQ(result.standardOutput, tricky);
}

TEST(CommandRunner, InvalidUtf8BecomesEmpty)
{
    // \377 is the byte 0xFF, which UTF-8 never uses, and \303\050 is the lead byte of a pair
    // followed by a plain "(". One bad sequence empties the whole stream: the valid "ok" and "err"
    // in front of them go too, while the exit code stays 0.
    const CommandResult result =
        run(shell, {QStringLiteral("-c"), QStringLiteral("printf 'ok\\377'; printf 'err \\303\\050' >&2")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardOutput.isEmpty());
    EXPECT_TRUE(result.standardError.isEmpty());
}

TEST(CommandRunner, LargeOutputOnBothStreamsIsCollectedWhole)
{
    // Both amounts are far larger than a pipe holds. A runner that left either stream unread would
    // block the child in its write, and the run would never end. The zero bytes are turned into
    // letters so that trimming takes nothing from the counts.
    const CommandResult result = run(shell,
                                     {QStringLiteral("-c"),
                                      QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' x; "
                                                     "head -c 2000000 /dev/zero | tr '\\0' y >&2")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput.size(), 3'000'000);
    EXPECT_EQ(result.standardError.size(), 2'000'000);
}

TEST(CommandRunner, EnvironmentIsInheritedReplacedOrEmptied)
{
    ScopedEnv marker("QUILLANE_RUNNER_MARKER", "inherited");
    // An absolute path, so the program is found even when the child gets no PATH.
    const QString printer = QStringLiteral("/usr/bin/env");

    EXPECT_TRUE(run(printer, {}).standardOutput.contains(QStringLiteral("QUILLANE_RUNNER_MARKER=inherited")));
    // The given variables replace the inherited ones instead of adding to them, so env prints this
    // single line.
    EXPECT_EQ(run(printer, {}, CommandEnvironment{{QStringLiteral("ONLY"), QStringLiteral("this")}}).standardOutput,
              QStringLiteral("ONLY=this"));
    EXPECT_EQ(run(printer, {}, CommandEnvironment{}).standardOutput, QString());
}

TEST(CommandRunner, TimeLimitEscalatesToKillAndReapsTheChild)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // The fixture gets both variables through the inherited environment, which is why the run
    // below passes none of its own.
    ScopedEnv mode("FAKE_WHISPER_MODE", "ignore-term");
    ScopedEnv pid("FAKE_WHISPER_PID_FILE", pidFile.toUtf8());

    QElapsedTimer clock;
    clock.start();
    const CommandResult result = run(fixturePath(QStringLiteral("whisper-cli")), {}, std::nullopt, 1'500'000'000ULL);
    const qint64 elapsed = clock.elapsed();

    EXPECT_EQ(result, (CommandResult{-9, QString(), QStringLiteral("Process timed out after 1.5s")}));
    // The limit of 1500 ms and a grace period of about 250 ms put the kill near 1750 ms. A result
    // before 1700 ms would mean that the child had no time to end by itself after the first
    // signal.
    EXPECT_GE(elapsed, 1700);
    EXPECT_LT(elapsed, 4000);
    const qint64 child = readPid(pidFile);
    ASSERT_GT(child, 0);
    // Checked without waiting: the child must be gone by the time run() returns, not a little
    // later.
    EXPECT_FALSE(processExists(child));
}

TEST(CommandRunner, ChildEndedByTheFirstSignalReportsItsOwnDeath)
{
    const CommandResult result =
        run(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, std::nullopt, 300'000'000ULL);
    // sleep dies from SIGTERM within the grace period, so the code is the positive signal number
    // and no time-out text is added. A child that has to be killed gives -9 and the text instead.
    EXPECT_EQ(result.exitCode, SIGTERM);
    EXPECT_TRUE(result.standardError.isEmpty());
}

TEST(CommandRunner, HelpersTheChildStartedDoNotOutliveATimeOut)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("helper"));
    // With sh -c the argument after the script becomes $0, which passes the path without quoting
    // it inside the script. An ignored signal stays ignored in programs the shell starts, so
    // SIGTERM ends neither shell nor sleep, and the kill has to reach both.
    const CommandResult result =
        run(shell, {QStringLiteral("-c"), QStringLiteral("trap '' TERM; sleep 60 & echo $! > \"$0\"; wait"), pidFile},
            std::nullopt, 400'000'000ULL);
    EXPECT_EQ(result.exitCode, -9);
    const qint64 helper = readPid(pidFile);
    ASSERT_GT(helper, 0);
    // The helper is a child of the shell, not of this process, so its end can show a little after
    // the run returns.
    EXPECT_TRUE(waitUntil([&] { return !processExists(helper); }, 2000));
}

TEST(CommandRunner, HelpersDoNotOutliveAChildThatDiesFromTheFirstSignal)
{
    // The child itself ends at SIGTERM, its helper shrugs it off: the helper
    // must still go with it.
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("helper"));
    // The trap is set inside the subshell, so the outer shell still dies from SIGTERM. exec keeps
    // the subshell's process id, which makes $! the id of the sleep itself.
    const CommandResult result =
        run(shell,
            {QStringLiteral("-c"), QStringLiteral("(trap '' TERM; exec sleep 60) & echo $! > \"$0\"; wait"), pidFile},
            std::nullopt, 400'000'000ULL);
    EXPECT_EQ(result.exitCode, SIGTERM);
    const qint64 helper = readPid(pidFile);
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(waitUntil([&] { return !processExists(helper); }, 2000));
    // Reached with a live helper only after the check above failed; it would otherwise sleep on
    // for the rest of its minute.
    if (processExists(helper)) {
        ::kill(pid_t(helper), SIGKILL);
    }
}

TEST(CommandRunner, FinishingEarlyKeepsItsResultAndNothingFollows)
{
    // The child leaves a helper behind in its process group and ends at once.
    // Once the run is over, its time limit must signal nothing: not the group,
    // and not the child's id, which may belong to someone else by then.
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("helper"));
    // The helper's streams go to /dev/null because it would otherwise hold the output pipes open
    // after the shell has ended.
    const CommandResult result =
        run(shell,
            {QStringLiteral("-c"), QStringLiteral("sleep 30 </dev/null >/dev/null 2>&1 & echo $! > \"$0\"; echo done"),
             pidFile},
            std::nullopt, 2'000'000'000ULL);
    EXPECT_EQ(result, (CommandResult{0, QStringLiteral("done"), QString()}));
    const qint64 helper = readPid(pidFile);
    // Also guards the ::kill below, where an id of 0 would signal the test's own process group.
    ASSERT_GT(helper, 0);
    // The limit leaves a loaded machine time to start the shell and see it
    // end; a shorter one could strike a child that had not been reaped yet.
    spin(2000 + 250 + 250); // the time limit and its grace period pass
    // The helper sleeps for 30 s and only about 2.5 s have passed, so if it is gone, something
    // signalled it.
    EXPECT_TRUE(processExists(helper)) << "the finished run's time limit signalled its group";
    ::kill(pid_t(helper), SIGKILL);
}

TEST(CommandRunner, CancellationStopsTheChild)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    ScopedEnv mode("FAKE_WHISPER_MODE", "ignore-term");
    ScopedEnv pid("FAKE_WHISPER_PID_FILE", pidFile.toUtf8());

    CancellationToken token;
    // The lambda cancels its own copy of the token, so the test relies on copies sharing one
    // state. The delay gives the fixture time to start and write its id.
    QTimer::singleShot(300, [token]() mutable { token.cancel(); });
    QElapsedTimer clock;
    clock.start();
    const CommandResult result = runTask(EnvironmentBootstrapService::runCommand(
        fixturePath(QStringLiteral("whisper-cli")), {}, std::nullopt, std::nullopt, token));
    // The code is the same as after a time limit; only the text on standard error tells the two
    // apart.
    EXPECT_EQ(result.exitCode, -9);
    EXPECT_EQ(result.standardError, QStringLiteral("Process was cancelled."));
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(processExists(readPid(pidFile)));

    // A token cancelled beforehand starts nothing.
    const CommandResult again = runTask(EnvironmentBootstrapService::runCommand(
        QStringLiteral("/bin/echo"), {QStringLiteral("x")}, std::nullopt, std::nullopt, token));
    EXPECT_EQ(again.exitCode, -9);
}

TEST(CommandRunner, EventLoopKeepsRunningWhileAChildRuns)
{
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    const CommandResult result = run(QStringLiteral("/bin/sleep"), {QStringLiteral("0.5")});
    EXPECT_EQ(result.exitCode, 0);
    // Half a second has room for about 25 ticks of 20 ms, and 10 leaves slack for a busy machine.
    // A runner that blocked this thread would allow next to none.
    EXPECT_GE(ticks, 10);
}

TEST(CommandRunner, TimeOutMessageUsesShortestSeconds)
{
    // The text keeps at least one digit after the point and no further trailing zeros: 20 s gives
    // 20.0, and 250'000'000 ns gives 0.25.
    EXPECT_EQ(EnvironmentBootstrapService::timeoutMessage(20'000'000'000ULL),
              QStringLiteral("Process timed out after 20.0s"));
    EXPECT_EQ(EnvironmentBootstrapService::timeoutMessage(1'500'000'000ULL),
              QStringLiteral("Process timed out after 1.5s"));
    EXPECT_EQ(EnvironmentBootstrapService::timeoutMessage(250'000'000ULL),
              QStringLiteral("Process timed out after 0.25s"));
    // Plain decimals at any size, never an exponent.
    EXPECT_EQ(EnvironmentBootstrapService::timeoutMessage(100'000'000'000'000ULL),
              QStringLiteral("Process timed out after 100000.0s"));
    EXPECT_EQ(EnvironmentBootstrapService::timeoutMessage(100'000ULL),
              QStringLiteral("Process timed out after 0.0001s"));
}

TEST(EngineLocations, LiveUnderTheUsersDataFolder)
{
    ScopedXdgEnvironment xdg;
    const QString support = xdg.dataHome() + QStringLiteral("/Quillane");
    EXPECT_EQ(EnvironmentBootstrapService::installDirectory(), support + QStringLiteral("/bin"));
    EXPECT_EQ(EnvironmentBootstrapService::whisperCLIPath(), support + QStringLiteral("/bin/whisper-cli"));
    EXPECT_EQ(EnvironmentBootstrapService::grammarCLIPath(), support + QStringLiteral("/bin/llama-cli"));
    EXPECT_EQ(EnvironmentBootstrapService::gemmaCacheDirectory(), support + QStringLiteral("/gemma-cache"));
    // Asking for the paths must not create the folders.
    EXPECT_FALSE(QFileInfo::exists(EnvironmentBootstrapService::installDirectory()));
}

TEST(EngineLocations, ShippedRuntimesRunWithAnEmptyEnvironment)
{
    QTemporaryDir share;
    ScopedEnv shareDir("QUILLANE_SHARE_DIR", share.path().toUtf8());
    const QString whisper = share.filePath(QStringLiteral("WhisperRuntime/whisper-cli"));
    const QString llama = share.filePath(QStringLiteral("GrammarRuntime/llama-cli"));

    // The share folder exists but is still empty. No value here means that no special environment
    // applies, which differs from the empty environment expected further down.
    EXPECT_FALSE(EnvironmentBootstrapService::bundledRuntimeDirectory());
    EXPECT_FALSE(EnvironmentBootstrapService::bundledRuntimeEnvironment(whisper));
    EXPECT_FALSE(EnvironmentBootstrapService::bundledRuntimeEnvironment(llama));

    QDir(share.path()).mkpath(QStringLiteral("WhisperRuntime"));
    QDir(share.path()).mkpath(QStringLiteral("GrammarRuntime"));
    EXPECT_EQ(EnvironmentBootstrapService::bundledRuntimeDirectory(), share.filePath(QStringLiteral("WhisperRuntime")));
    EXPECT_EQ(EnvironmentBootstrapService::bundledGrammarRuntimeDirectory(),
              share.filePath(QStringLiteral("GrammarRuntime")));
    // Neither program was ever written; the runtime folders alone decide. The value is present and
    // empty, so a run given it starts the engine without any variables.
    EXPECT_EQ(EnvironmentBootstrapService::bundledRuntimeEnvironment(whisper), CommandEnvironment{});
    EXPECT_EQ(EnvironmentBootstrapService::bundledRuntimeEnvironment(llama), CommandEnvironment{});
    EXPECT_EQ(EnvironmentBootstrapService::bundledRuntimeEnvironment(
                  share.filePath(QStringLiteral("GrammarRuntime/llama-completion"))),
              CommandEnvironment{});
    // Both runtime folders exist by now, but a program outside them still gets no value.
    EXPECT_FALSE(EnvironmentBootstrapService::bundledRuntimeEnvironment(QStringLiteral("/usr/local/bin/whisper-cli")));
}
