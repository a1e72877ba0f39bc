/*
 * Checks key-value storage, private folder selection, deployment lookup and signal-driven quitting
 * against real files, environment variables and child processes. The storage tests write through
 * one store object and, where persistence matters, read through a fresh one, so a value held in
 * memory cannot pass for a stored one. Environment changes are process-wide and last as long as
 * their scoped objects, which therefore have to be made before the code that reads them. The last
 * deployment test and the quit test drive separate probe programs, because one needs a lookup
 * before an application object exists and the other ends processes by signal.
 */
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/DeploymentSettings.h"
#include "platform/foundation/QuitSignals.h"
#include "platform/foundation/UserDefaults.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillane;
using namespace quillane::test;

TEST(UserDefaults, WritesThroughToAPrivateFilePerKeyAndReadsBackExactly)
{
    ScopedXdgEnvironment xdg;
    // In this raw string the backslashes are stored as typed, so the value holds an escaped quote
    // and an escaped newline besides the non-ASCII letter. A store that parsed or re-encoded the
    // text could change these bytes.
    const QByteArray json = R"({"name":"Zoë","list":[1,2],"quote":"a\"b","nl":"x\ny"})";
    {
        // The inner scope destroys the first store before the second one is made, so the later
        // reads have to come from disk.
        FileUserDefaults defaults;
        EXPECT_EQ(defaults.filePath("quillane.settings.v1"),
                  xdg.configHome() + "/Quillane/defaults/quillane.settings.v1.json");
        // A key that was not written gives no value at all, which differs from an empty value.
        EXPECT_FALSE(defaults.data("quillane.settings.v1").has_value());
        EXPECT_TRUE(defaults.setData("quillane.settings.v1", json));
        EXPECT_TRUE(defaults.setData("quillane.usage.v1", "[]"));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(defaults.filePath("quillane.settings.v1")).constData(), &info), 0);
        // The mask drops the file type bits from st_mode and leaves the permissions: read and
        // write for the owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    FileUserDefaults reopened;
    EXPECT_EQ(reopened.data("quillane.settings.v1"), json);
    QStringList keys = reopened.keys();
    // Sorted because the order of keys() is no part of what is checked here.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"quillane.settings.v1", "quillane.usage.v1"}));
    reopened.remove("quillane.settings.v1");
    // Each temporary store looks at the folder anew, which shows that the removal reached the disk
    // and left the other key alone.
    EXPECT_FALSE(FileUserDefaults().data("quillane.settings.v1").has_value());
    EXPECT_EQ(FileUserDefaults().data("quillane.usage.v1"), QByteArray("[]"));
}

TEST(UserDefaults, KeysCannotNameAPathOutsideTheFolder)
{
    ScopedXdgEnvironment xdg;
    FileUserDefaults defaults;
    for (const QString &key :
         {QStringLiteral("../escape"), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral(".hidden")}) {
        ASSERT_TRUE(defaults.setData(key, "1"));
        // absolutePath() is the parent folder of the file. With a key used unchanged as a file
        // name, "a/b" would give the subfolder "a" here and "../escape" would leave the folder, so
        // equality shows that the key became a single path component.
        EXPECT_EQ(QFileInfo(defaults.filePath(key)).absolutePath(), defaults.folder()) << key.toStdString();
        EXPECT_EQ(defaults.data(key), QByteArray("1"));
    }
    // Listing has to turn the file name back into the original key, not return the encoded form.
    EXPECT_TRUE(defaults.keys().contains("../escape"));
}

TEST(UserDefaults, DistinctKeysNeverShareAFile)
{
    ScopedXdgEnvironment xdg;
    FileUserDefaults defaults;
    const QStringList keys{QStringLiteral("k??"), QStringLiteral("k") + QString::fromUcs4(U"\U0001F600"),
                           QStringLiteral("k") + QString::fromUcs4(U"\U0001F601"), QStringLiteral("zo\u00EB")};
    for (const QString &key : keys) {
        ASSERT_TRUE(defaults.setData(key, key.toUtf8()));
    }
    // Reading starts after the last write, so a key that overwrote an earlier one's file shows up
    // as a wrong value.
    for (const QString &key : keys) {
        EXPECT_EQ(defaults.data(key), key.toUtf8()) << key.toStdString();
    }
    QStringList stored = defaults.keys();
    stored.sort();
    QStringList expected = keys;
    expected.sort();
    EXPECT_EQ(stored, expected);
}

TEST(UserDefaults, ConcurrentWritersOnDifferentKeysLoseNothing)
{
    ScopedXdgEnvironment xdg;
    FileUserDefaults defaults;
    QList<int> indexes;
    for (int i = 0; i < 16; ++i) {
        indexes.append(i);
    }
    // blockingMap spreads the calls over pool threads and returns when they are done, so one store
    // object is written from several threads at once. The lambda drops the result of setData; a
    // failed write is noticed by the read-back below.
    QtConcurrent::blockingMap(
        indexes, [&](int i) { defaults.setData(QStringLiteral("quillane.k%1.v1").arg(i), QByteArray::number(i)); });
    FileUserDefaults fresh;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(fresh.data(QStringLiteral("quillane.k%1.v1").arg(i)), QByteArray::number(i));
    }
}

TEST(UserDefaults, SpliceJoinsRangesOfTheStoredValueWithNewBytesOrRefusesAnotherValue)
{
    ScopedXdgEnvironment xdg;
    // Long enough that the file store copies a range in several chunks.
    QByteArray middle;
    // Builds "0,1,2,..." until the length reaches 700,000 bytes. The varying numbers make a chunk
    // that is copied twice, skipped or shifted visible in the comparison.
    for (int i = 0; middle.size() < 700'000; ++i) {
        middle += QByteArray::number(i) + ',';
    }
    const QByteArray stored = "[old," + middle + "kept]";
    // The stored piece is given as offset and length. Offset 5 skips "[old,", and the length takes
    // the middle plus the 4 bytes of "kept", leaving out the old closing bracket. Between the two
    // new pieces this gives "[", the middle, "kept" and ",new]".
    const std::vector<ValuePiece> pieces{ValuePiece::bytes("["), ValuePiece::stored(5, middle.size() + 4),
                                         ValuePiece::bytes(",new]")};
    const QByteArray expected = "[" + middle + "kept,new]";
    InMemoryUserDefaults memory;
    FileUserDefaults files;
    // Both stores go through the same steps, so the in-memory double cannot drift from the file
    // store that it stands in for.
    for (UserDefaults *defaults : std::vector<UserDefaults *>{&memory, &files}) {
        SCOPED_TRACE(defaults == &files ? "file store" : "in-memory store");
        // The second argument is the size the caller believes the stored value has. With nothing
        // stored, a claimed size of 2 cannot match.
        EXPECT_EQ(defaults->spliceData("k", 2, pieces), UserDefaults::SpliceResult::stale) << "nothing stored yet";
        ASSERT_TRUE(defaults->setData("k", stored));
        // Another value than the one the pieces describe: nothing is written.
        EXPECT_EQ(defaults->spliceData("k", stored.size() + 1, pieces), UserDefaults::SpliceResult::stale);
        // Here the size is right but the range is not: it starts at the end of the value and asks
        // for one byte more. That too is answered as stale, not with a shortened copy.
        EXPECT_EQ(defaults->spliceData("k", stored.size(), {ValuePiece::stored(stored.size(), 1)}),
                  UserDefaults::SpliceResult::stale);
        // Both refusals must leave the value as it was, or the successful splice below would start
        // from other bytes.
        EXPECT_EQ(defaults->data("k"), stored);

        EXPECT_EQ(defaults->spliceData("k", stored.size(), pieces), UserDefaults::SpliceResult::written);
        EXPECT_EQ(defaults->data("k"), expected);
    }
    // Checked again after the splice, since a value written by way of a new file would not inherit
    // the permissions of the old one.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(files.filePath("k")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(files.keys(), QStringList{"k"}) << "no temporary file is left behind";

    memory.setFailWrites(true);
    // The size passed is the true current one, so the answer comes from the refused write and not
    // from the stale check.
    EXPECT_EQ(memory.spliceData("k", expected.size(), {ValuePiece::bytes("[]")}), UserDefaults::SpliceResult::failed);
    EXPECT_EQ(memory.data("k"), expected);
}

TEST(UserDefaults, InMemoryDoubleCanRefuseWrites)
{
    InMemoryUserDefaults defaults;
    EXPECT_TRUE(defaults.setData("a", "1"));
    defaults.setFailWrites(true);
    EXPECT_FALSE(defaults.setData("a", "2"));
    // A refused write keeps the earlier value; it neither clears nor replaces it.
    EXPECT_EQ(defaults.data("a"), QByteArray("1"));
}

TEST(AppPaths, TemporaryFolderIsPrivateAndUnderTheRuntimeDir)
{
    ScopedXdgEnvironment xdg;
    const QString folder = AppPaths::temporaryFolder();
    EXPECT_EQ(folder, xdg.runtimeDir() + "/quillane");
    struct stat info {};
    // lstat does not follow links, so a link at this path would be judged by its own mode and not
    // by that of the folder it leads to.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(AppPaths, TemporaryFolderRefusesALinkPlantedInItsPlace)
{
    ScopedXdgEnvironment xdg;
    QDir(xdg.root()).mkdir("elsewhere");
    // The link is in place before the first lookup, at the very path that the previous test
    // expects as the answer.
    ASSERT_TRUE(QFile::link(xdg.root() + "/elsewhere", xdg.runtimeDir() + "/quillane"));
    const QString folder = AppPaths::temporaryFolder();
    EXPECT_NE(folder, xdg.runtimeDir() + "/quillane");
    // Returning another path is not enough: the folder must not lie inside the link's target
    // either.
    EXPECT_FALSE(AppPaths::isInside(folder, xdg.root() + "/elsewhere"));
}

// Without a runtime folder the private folder is quillane-<uid> in the shared
// /tmp, a name anyone may take first. Another user's folder there is refused,
// with a reason, and nothing else is made in its place: a fresh folder for
// each start would give each start a single-instance lock of its own.
TEST(AppPaths, TheSharedFolderTakenByAnotherUserIsRefusedAndNotReplaced)
{
    // Unset for the whole test, so that the lookup takes its fallback in the shared folder.
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    QTemporaryDir shared;
    const QString mine = shared.filePath("quillane-" + QString::number(::getuid()));

    const AppPaths::PrivateFolder fresh = AppPaths::temporaryFolderStatus(shared.path());
    EXPECT_EQ(fresh.path, mine);
    EXPECT_TRUE(fresh.problem.isEmpty()) << fresh.problem.toStdString();
    // The folder has to go first, because the mkdir below fails on one that exists.
    ASSERT_TRUE(QDir(mine).removeRecursively());

    ASSERT_TRUE(QDir().mkdir(mine));
    // Any id other than the test's own will do, hence the second choice when the test itself runs
    // as 65534. chown takes plain numbers, so no such account needs to exist.
    const uid_t other = ::getuid() == 65534 ? 65533 : 65534;
    // Without the right to change owners the test stops here as skipped; the checks of the fresh
    // folder above have already run.
    if (::chown(QFile::encodeName(mine).constData(), other, other) != 0) {
        GTEST_SKIP() << "only root may hand a folder to another user";
    }
    const AppPaths::PrivateFolder taken = AppPaths::temporaryFolderStatus(shared.path());
    EXPECT_EQ(taken.path, mine);
    EXPECT_EQ(taken.problem, QStringLiteral("belongs to another user"));
    // The taken folder must still be the sole entry, which rules out a substitute under another
    // name beside it.
    EXPECT_EQ(QDir(shared.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"quillane-" + QString::number(::getuid())});
}

TEST(AppPaths, IsInsideComparesPathComponents)
{
    ScopedXdgEnvironment xdg;
    const QString root = xdg.root();
    QDir(root).mkpath("tmp/quillane/sub");
    QDir(root).mkpath("tmp/quillane-other");
    QDir(root).mkpath("elsewhere/deep");
    // A link inside the folder that leads out of it.
    ASSERT_TRUE(QFile::link(root + "/elsewhere/deep", root + "/tmp/quillane/out"));
    struct Case {
        QString path;
        bool inside;
    };
    // With the link "out" leading to elsewhere/deep, "out/../x.wav" means elsewhere/x.wav, which
    // is outside, although tidying the text alone would give quillane/x.wav. In contrast
    // "sub/../b.wav" passes a real folder and stays inside. The folder itself, a relative path and
    // an empty path count as not inside.
    const Case cases[] = {
        {root + "/tmp/quillane/a.wav", true},
        {root + "/tmp/quillane/sub/../b.wav", true},
        {root + "/tmp/quillane/out", true},          // the link itself, not where it leads
        {root + "/tmp/quillane-other/a.wav", false}, // shares a text prefix only
        {root + "/tmp/quillane/../x.wav", false},
        // ".." after a link is the parent of the link's target, also for a file not made yet.
        {root + "/tmp/quillane/out/../x.wav", false},
        {root + "/tmp/quillane/missing/../x.wav", false}, // nothing the system can resolve
        {"tmp/quillane/a.wav", false},
        {root + "/tmp/quillane", false},
        {"", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppPaths::isInside(c.path, root + "/tmp/quillane"), c.inside) << c.path.toStdString();
    }
}

TEST(DeploymentSettings, EnvironmentWinsOverTheDeploymentFile)
{
    ScopedXdgEnvironment xdg;
    // Makes the temporary root the place where deployment.conf is looked for.
    ScopedEnv share("QUILLANE_SHARE_DIR", QFile::encodeName(xdg.root()));
    QFile file(xdg.root() + "/deployment.conf");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file covers a comment line, blanks around the equals sign, which must not end up in the
    // value, and a key with nothing after the sign.
    file.write("# deployment\nQUILLANE_TEST_ENDPOINT = https://example.invalid/ingest\nQUILLANE_TEST_EMPTY=\n");
    file.close();
    // Has to follow both the variable and the closed file, so that the settings are read from this
    // file and not kept from an earlier test.
    DeploymentSettings::reload();

    EXPECT_EQ(DeploymentSettings::value("QUILLANE_TEST_ENDPOINT"), QString("https://example.invalid/ingest"));
    // A key with an empty value is reported as absent, the same as one that is not in the file.
    EXPECT_FALSE(DeploymentSettings::value("QUILLANE_TEST_EMPTY").has_value());
    EXPECT_FALSE(DeploymentSettings::value("QUILLANE_TEST_MISSING").has_value());
    {
        ScopedEnv env("QUILLANE_TEST_ENDPOINT", "https://override.invalid");
        EXPECT_EQ(DeploymentSettings::value("QUILLANE_TEST_ENDPOINT"), QString("https://override.invalid"));
    }
    {
        // A variable holding just blanks does not hide the file's value; the lookup falls through
        // to the file.
        ScopedEnv blank("QUILLANE_TEST_ENDPOINT", "   ");
        EXPECT_EQ(DeploymentSettings::value("QUILLANE_TEST_ENDPOINT"), QString("https://example.invalid/ingest"));
    }
    DeploymentSettings::reload();
}

TEST(DeploymentSettings, TheInstalledFileCountsAlsoBeforeTheApplicationObjectExists)
{
    // An installed layout: <prefix>/bin/program and <prefix>/share/quillane/deployment.conf.
    const QString probe = qEnvironmentVariable("QUILLANE_DEPLOYMENT_PROBE");
    // The path of the built probe comes from the environment, so the test fails at once when it is
    // run without that variable.
    ASSERT_FALSE(probe.isEmpty());
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir(prefix.path()).mkpath("bin") && QDir(prefix.path()).mkpath("share/quillane"));
    const QString program = prefix.filePath("bin/quillane-probe");
    // QFile::copy keeps the permissions, so the copy can be run. Being a real file in the prefix,
    // it has bin as its own location, from which share/quillane can be found.
    ASSERT_TRUE(QFile::copy(probe, program));
    QFile conf(prefix.filePath("share/quillane/deployment.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("QUILLANE_PROBE_VALUE=https://installed.invalid/ingest\n");
    conf.close();

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With both variables gone, neither a share folder nor a direct value from the caller's
    // environment can stand in for the installed file.
    environment.remove("QUILLANE_SHARE_DIR");
    environment.remove("QUILLANE_PROBE_VALUE");
    process.setProcessEnvironment(environment);
    process.start(program, {});
    ASSERT_TRUE(process.waitForFinished(30000)) << process.errorString().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Before the application object exists and after: the same installed value.
    EXPECT_EQ(process.readAllStandardOutput(),
              QByteArray("https://installed.invalid/ingest\nhttps://installed.invalid/ingest\n"));
}

// A quit signal asks for the orderly end. A second one, of any of the three
// kinds, ends a quit that hangs, but never sooner than the grace after the
// first: a logout sends SIGTERM and SIGHUP back to back, and that pair quits
// in order. Sent together to a hung quit, the second ends it once the grace
// is over, inside the event loop or after it; sent later, at once. Seen:
// the logout's SIGHUP ended the program before its orderly end.
TEST(QuitSignals, ASecondSignalEndsOnlyAQuitThatHangsPastTheGrace)
{
    // "mode" is handed to the probe as its argument and selects where its quit hangs, or that it
    // does not. "together" sends both signals back to back; otherwise the second waits for the
    // grace to pass.
    struct Case {
        int first;
        int second;
        const char *mode;
        bool together;
    };
    const Case cases[] = {
        {SIGTERM, SIGHUP, "in-order", true},     {SIGINT, SIGTERM, "in-order", true},
        {SIGTERM, SIGHUP, "in-loop", true},      {SIGHUP, SIGINT, "after-loop", true},
        {SIGTERM, SIGINT, "in-loop", false},     {SIGINT, SIGHUP, "after-loop", false},
        {SIGTERM, SIGTERM, "after-loop", false},
    };
    constexpr qint64 graceMs = std::chrono::milliseconds(QuitSignals::quitGrace).count();
    // All at once: each hung case waits out the grace.
    struct Run {
        explicit Run(const Case &c)
            : c(c)
        {
        }
        // Refers into the cases array, which outlives the runs.
        const Case &c;
        // Held by pointer because a QProcess can be neither copied nor moved, while the elements
        // of a vector must be movable.
        std::unique_ptr<QProcess> probe = std::make_unique<QProcess>();
        QByteArray said;
        QElapsedTimer sinceFirst;
        // Stays at -1 until the probe is seen to have ended, so it also serves as the "still
        // running" mark.
        qint64 endedAfterMs = -1;
        bool secondSent = false;
        std::string name() const
        {
            return std::to_string(c.first) + " then " + std::to_string(c.second)
                + (c.together ? " together, " : " later, ") + c.mode;
        }
        // The newline makes the match end with the line: "quit 1" for SIGHUP would otherwise be
        // found in "quit 15" for SIGTERM.
        bool hasSaid(const QByteArray &line) const { return said.contains(line + '\n'); }
    };
    std::vector<Run> runs;
    runs.reserve(std::size(cases));
    for (const Case &c : cases) {
        runs.emplace_back(c);
        runs.back().probe->start(QStringLiteral(QUILLANE_QUIT_SIGNALS_PROBE), {QString::fromLatin1(c.mode)});
    }
    const auto readAll = [&] {
        for (Run &run : runs) {
            run.said += run.probe->readAllStandardOutput();
        }
    };
    // A signal sent before the handlers are in place would end the probe by its default action, so
    // no signal goes out until each probe has said it is ready.
    ASSERT_TRUE(waitUntil(
        [&] {
            readAll();
            return std::all_of(runs.begin(), runs.end(), [](const Run &run) { return run.hasSaid("ready"); });
        },
        30000));
    for (Run &run : runs) {
        const pid_t pid = pid_t(run.probe->processId());
        // Started before the signal goes out, so the measured time covers the whole wait of the
        // probe.
        run.sinceFirst.start();
        ASSERT_EQ(::kill(pid, run.c.first), 0);
        if (run.c.together) {
            ASSERT_EQ(::kill(pid, run.c.second), 0);
            run.secondSent = true;
        }
    }
    // The later ones go once the grace is over and the probe has reached
    // its hang; then every probe is watched until it ends.
    const bool allEnded = waitUntil(
        [&] {
            readAll();
            bool ended = true;
            for (Run &run : runs) {
                // An after-loop probe must also have said that its loop ended; otherwise the
                // signal could still arrive inside the event loop and test the wrong phase.
                if (!run.secondSent && run.sinceFirst.elapsed() > graceMs
                    && (std::strcmp(run.c.mode, "after-loop") != 0 || run.hasSaid("loop ended"))) {
                    ::kill(pid_t(run.probe->processId()), run.c.second);
                    run.secondSent = true;
                }
                // Recorded once, at the first poll that finds the probe gone.
                if (run.endedAfterMs < 0 && run.probe->state() == QProcess::NotRunning) {
                    run.endedAfterMs = run.sinceFirst.elapsed();
                }
                ended = ended && run.endedAfterMs >= 0;
            }
            return ended;
        },
        int(graceMs) + 30000);
    // Picks up what a probe wrote between the last poll and its end.
    readAll();
    for (Run &run : runs) {
        SCOPED_TRACE(run.name());
        // A probe that outlived the wait is killed so that its checks can still run; it then fails
        // on the missing end time.
        if (run.probe->state() != QProcess::NotRunning) {
            run.probe->kill();
            run.probe->waitForFinished();
        }
        // Two signals pending at once are taken lowest number first: of a
        // pair sent together, either may be the one the probe is told of.
        const bool toldOfSecond = run.c.together && run.hasSaid("quit " + QByteArray::number(run.c.second));
        const int told = toldOfSecond ? run.c.second : run.c.first;
        // The signal that was not announced is the one that must end a hung probe. For SIGTERM and
        // SIGHUP sent together, a probe told of SIGHUP has to be ended by SIGTERM, and the other
        // way round.
        const int ending = toldOfSecond ? run.c.first : run.c.second;
        EXPECT_TRUE(run.hasSaid("quit " + QByteArray::number(told))) << run.said.constData();
        // The second signal must not be announced as a further quit request.
        EXPECT_EQ(run.said.count("quit "), 1) << run.said.constData();
        if (std::strcmp(run.c.mode, "in-order") == 0) {
            EXPECT_EQ(run.probe->exitStatus(), QProcess::NormalExit) << "the second signal ended an orderly quit";
            EXPECT_EQ(run.probe->exitCode(), 0);
            EXPECT_TRUE(run.hasSaid("ended in order")) << run.said.constData();
            continue;
        }
        EXPECT_GE(run.endedAfterMs, graceMs) << "ended before the grace was over";
        EXPECT_EQ(run.probe->exitStatus(), QProcess::CrashExit) << "the quit went on after the second signal";
        // For a process ended by a signal, QProcess on Unix gives the signal number as the exit
        // code.
        EXPECT_EQ(run.probe->exitCode(), ending) << "ended by another signal";
        EXPECT_FALSE(run.hasSaid("ended in order"));
    }
    // Checked last, so that a timeout does not hide the details of the single runs.
    EXPECT_TRUE(allEnded);
}
