// The real executable, as a user starts it.

#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

#include "KeyGrabProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillane::test;

namespace {

// How long the program, a Debug build with the sanitizers, may take to do
// what it does by itself at start (register the shortcut, show the overlay,
// tidy its folders), and a window manager to follow a desktop switch. On a
// machine loaded three times over by other tests, a start took more than the
// fifteen seconds once allowed, and with other work besides more than a
// minute; the waits end as soon as the thing is seen.
constexpr int onALoadedMachineMs = 120000;

bool journalReachable()
{
    struct stat info {};
    return ::stat("/run/systemd/journal/socket", &info) == 0;
}

QString executable()
{
    return qEnvironmentVariable("QUILLANE_EXECUTABLE");
}

QString commandOutput(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The visible windows of a process with this exact title, by X window id.
QStringList visibleWindows(qint64 pid, const QString &title)
{
    return commandOutput(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                          QLatin1Char('^') + title + QLatin1Char('$')})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

struct Finished {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Finished runToEnd(const QStringList &arguments, const QProcessEnvironment &environment,
                  int timeoutMs = onALoadedMachineMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(executable(), arguments);
    Finished result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

class QuillaneProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(executable().isEmpty());
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs inside the X11 session helper";
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLANE_SYNC_TRANSPORT"), QStringLiteral("noop"));
    }

    void TearDown() override
    {
        if (running.state() != QProcess::NotRunning) {
            running.terminate();
            if (!running.waitForFinished(5000)) {
                running.kill();
                running.waitForFinished();
            }
        }
    }

    void start(const QStringList &arguments = {})
    {
        running.setProcessEnvironment(environment);
        running.start(executable(), arguments);
        ASSERT_TRUE(running.waitForStarted());
    }

    // The program's output so far; its log goes there when no journal takes it.
    QByteArray output()
    {
        err += running.readAllStandardError();
        return err;
    }

    // Waits until the running program holds all its shortcuts. It says so in
    // its log: a grab of our own while it still makes its grabs would be
    // granted and make its own refused. Where the journal takes the log the
    // keys are looked at instead, with the server held, so that the look
    // falls wholly before or after the program's grab.
    bool holdsItsShortcuts()
    {
        if (journalReachable()) {
            return waitUntil([] { return mainShortcutIsGrabbedElsewhere(); }, onALoadedMachineMs);
        }
        static const QRegularExpression report(QStringLiteral("\\[hotkeys_registered\\] (\\d+) of (\\d+)"));
        QRegularExpressionMatch match;
        if (!waitUntil(
                [&] {
                    match = report.match(QString::fromUtf8(output()));
                    return match.hasMatch() || running.state() != QProcess::Running;
                },
                onALoadedMachineMs)
            || !match.hasMatch()) {
            return false;
        }
        return match.captured(1) == match.captured(2) && mainShortcutIsGrabbedElsewhere();
    }

    QString defaultsFile(const QString &key) const
    {
        return QDir(xdg.configHome()).filePath(QStringLiteral("Quillane/defaults/") + key + QStringLiteral(".json"));
    }

    ScopedXdgEnvironment xdg;
    QProcessEnvironment environment;
    QProcess running;
    QByteArray err;
};

TEST_F(QuillaneProcess, FirstInstanceTakesTheShortcutAndOthersGiveWay)
{
    ASSERT_FALSE(mainShortcutIsGrabbedElsewhere()) << "nobody holds the shortcut before the start";

    // Bad input on the way: unreadable settings, onboarding and analytics and
    // an unknown sync transport. The application starts with defaults.
    QDir().mkpath(QFileInfo(defaultsFile(QStringLiteral("x"))).path());
    for (const char *key : {"quillane.settings.v1", "quillane.onboarding.v1", "quillane.usage.v1"}) {
        QFile file(defaultsFile(QString::fromLatin1(key)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{broken");
    }
    environment.insert(QStringLiteral("QUILLANE_SYNC_TRANSPORT"), QStringLiteral("carrier-pigeon"));

    start();
    ASSERT_TRUE(holdsItsShortcuts()) << "the running instance holds Ctrl+Shift+Space: " << output().toStdString();
    EXPECT_EQ(running.state(), QProcess::Running);
    const QStringList aside = QDir(QFileInfo(defaultsFile(QStringLiteral("x"))).path())
                                  .entryList({QStringLiteral("quillane.settings.v1.unreadable*")});
    EXPECT_EQ(aside.size(), 1) << "the unreadable settings are kept aside";

    const Finished second = runToEnd({}, environment);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.out.isEmpty());
    if (!journalReachable()) {
        EXPECT_TRUE(second.err.contains("[secondary_instance_exit] A second Quillane instance attempted to launch."))
            << second.err.toStdString();
    }

    // Only the exact argument asks for the report: these start normally and give way.
    for (const char *argument : {"--diagnostics=1", "--DIAGNOSTICS"}) {
        const Finished other = runToEnd({QString::fromLatin1(argument)}, environment);
        EXPECT_EQ(other.exitCode, 0) << argument;
        EXPECT_TRUE(other.out.isEmpty()) << argument;
    }

    const Finished report = runToEnd({QStringLiteral("--diagnostics")}, environment);
    EXPECT_EQ(report.exitCode, 0);
    ASSERT_TRUE(report.out.endsWith("}\n")) << report.out.right(40).toStdString();
    EXPECT_FALSE(report.out.endsWith("\n\n"));
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(report.out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(object.value(QStringLiteral("settings")).toObject().value(QStringLiteral("shortcut")).toString(),
              QStringLiteral("Ctrl+Shift+Space"));
    EXPECT_FALSE(report.err.contains("secondary_instance_exit")) << "the report takes no lock";

    // The running instance kept its lock and its shortcut through all of this.
    EXPECT_EQ(running.state(), QProcess::Running);
    EXPECT_TRUE(mainShortcutIsGrabbedElsewhere());
    EXPECT_EQ(runToEnd({}, environment).exitCode, 0);
}

// Another program holds the main shortcut for a moment at start (a program
// started at the same login, a look at the keys): the shortcut works seconds
// after it lets go, not a minute later.
TEST_F(QuillaneProcess, AShortcutHeldForAMomentAtStartWorksSecondsAfterItIsLetGo)
{
    if (journalReachable()) {
        GTEST_SKIP() << "reads the program's log, which the journal takes here";
    }
    auto holder = std::make_unique<ShortcutHolder>("ctrl+shift+space");
    ASSERT_TRUE(holder->holds());
    QElapsedTimer held;
    held.start();
    start();
    ASSERT_TRUE(waitUntil(
        [&] {
            return output().contains("Could not register shortcut Ctrl+Shift+Space for toggle (status 10).")
                || running.state() != QProcess::Running;
        },
        onALoadedMachineMs))
        << output().toStdString();
    ASSERT_EQ(running.state(), QProcess::Running) << output().toStdString();
    // Held two seconds in all, and until the program was refused.
    spin(int(std::max<qint64>(0, 2000 - held.elapsed())));
    holder.reset();

    QElapsedTimer released;
    released.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            return output().contains("[hotkey_registered_again] Shortcut Ctrl+Shift+Space for toggle works now.\n");
        },
        onALoadedMachineMs))
        << output().toStdString();
    // The minute's try would come about a minute after the refusal.
    EXPECT_LT(released.elapsed(), 45000) << "asked for again only after " << released.elapsed() << " ms";
    EXPECT_TRUE(mainShortcutIsGrabbedElsewhere());
}

TEST_F(QuillaneProcess, DiagnosticsWithNothingStoredReportsTheDefaults)
{
    const Finished report = runToEnd({QStringLiteral("--diagnostics")}, environment);
    EXPECT_EQ(report.exitCode, 0);
    const QJsonObject object = QJsonDocument::fromJson(report.out).object();
    EXPECT_EQ(object.value(QStringLiteral("state")).toString(), QStringLiteral("Ready"));
    EXPECT_TRUE(object.contains(QStringLiteral("warnings")));
    EXPECT_TRUE(QFile::exists(defaultsFile(QStringLiteral("quillane.settings.v1")))) << "the defaults are saved";
    EXPECT_FALSE(mainShortcutIsGrabbedElsewhere()) << "no shortcut was registered";
}

// A keyring that never answers (an unlock prompt nobody sees) holds up
// neither the report nor the shortcuts: the stored sign-ins are read in the
// background, and nothing waits for them.
TEST_F(QuillaneProcess, AKeyringThatNeverAnswersHoldsUpNeitherTheReportNorTheShortcuts)
{
    // A bus of its own: on the session's bus a real keyring may already have
    // been started by activation. Its socket is in /tmp, and only a bus that
    // is ended, not killed, removes it.
    QProcess bus;
    auto endBus = qScopeGuard([&bus] {
        bus.terminate();
        bus.waitForFinished();
    });
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForReadyRead(onALoadedMachineMs)) << bus.readAllStandardError().toStdString();
    const QString address = QString::fromUtf8(bus.readLine().trimmed());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    QProcess keyring;
    keyring.setProcessEnvironment(environment);
    keyring.start(qEnvironmentVariable("QUILLANE_SILENT_KEYRING"));
    ASSERT_TRUE(keyring.waitForReadyRead(onALoadedMachineMs)) << keyring.readAllStandardError().toStdString();
    ASSERT_EQ(keyring.readLine(), "ready\n");
    // The default transport, whose sync sign-in is restored from the keyring.
    environment.remove(QStringLiteral("QUILLANE_SYNC_TRANSPORT"));

    const Finished report = runToEnd({QStringLiteral("--diagnostics")}, environment, onALoadedMachineMs);
    EXPECT_EQ(report.exitCode, 0);
    EXPECT_TRUE(report.out.endsWith("}\n")) << report.err.toStdString();

    start();
    EXPECT_TRUE(holdsItsShortcuts()) << "the shortcuts are registered: " << output().toStdString();
    EXPECT_EQ(running.state(), QProcess::Running);
    // It was asked, and is still silent.
    EXPECT_TRUE(waitUntil([&] { return keyring.canReadLine(); }, onALoadedMachineMs));
    running.terminate();
    running.waitForFinished(5000);
    keyring.kill();
    keyring.waitForFinished();
}

TEST_F(QuillaneProcess, WithoutADisplayItSaysWhyThereAreNoShortcutsAndKeepsRunning)
{
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    start();
    QByteArray err;
    ASSERT_TRUE(waitUntil(
        [&] {
            err += running.readAllStandardError();
            return err.contains("hotkey_registration_failed") || running.state() != QProcess::Running;
        },
        onALoadedMachineMs));
    if (!journalReachable()) {
        EXPECT_TRUE(err.contains("Failed to register hotkeys: Could not install hotkey event handler"))
            << err.toStdString();
    }
    spin(500);
    EXPECT_EQ(running.state(), QProcess::Running) << err.toStdString();
}

TEST_F(QuillaneProcess, ADisplayThatCannotBeOpenedStillGivesTheReportButNoStart)
{
    // A stale DISPLAY, as over ssh: nothing answers there.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4093"));
    for (const bool platformNamed : {true, false}) {
        SCOPED_TRACE(platformNamed ? "QT_QPA_PLATFORM=xcb" : "no platform named");
        if (platformNamed) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        } else {
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        }
        const Finished report = runToEnd({QStringLiteral("--diagnostics")}, environment);
        EXPECT_EQ(report.exitCode, 0) << report.err.toStdString();
        QJsonParseError error;
        QJsonDocument::fromJson(report.out, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << report.out.left(200).toStdString();

        const Finished start = runToEnd({}, environment);
        EXPECT_EQ(start.exitCode, 1) << start.err.toStdString();
        EXPECT_EQ(start.err, QByteArray("Quillane cannot start: the display \":4093\" cannot be opened.\n"));
    }
}

TEST_F(QuillaneProcess, TheOverlayIsOnEveryDesktop)
{
    start();
    QStringList overlay;
    ASSERT_TRUE(waitUntil(
        [&] {
            overlay = visibleWindows(running.processId(), QStringLiteral("Quillane Overlay"));
            return !overlay.isEmpty();
        },
        onALoadedMachineMs))
        << "the idle overlay never showed";
    EXPECT_TRUE(commandOutput(QStringLiteral("xprop"),
                              {QStringLiteral("-id"), overlay.front(), QStringLiteral("_NET_WM_DESKTOP")})
                    .contains(QStringLiteral("4294967295")));
    if (commandOutput(QStringLiteral("xdotool"), {QStringLiteral("get_num_desktops")}).trimmed().toInt() < 2) {
        commandOutput(QStringLiteral("xdotool"), {QStringLiteral("set_num_desktops"), QStringLiteral("2")});
    }
    // Without a tray the dashboard opened on this desktop; it stays behind
    // on a switch, the overlay comes along. A loaded window manager may take
    // seconds to switch, as it may to map a window.
    QStringList dashboard;
    ASSERT_TRUE(waitUntil(
        [&] {
            dashboard = visibleWindows(running.processId(), QStringLiteral("Dashboard"));
            return !dashboard.isEmpty();
        },
        onALoadedMachineMs));
    QElapsedTimer clock;
    clock.start();
    commandOutput(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("1")});
    EXPECT_TRUE(waitUntil([&] { return visibleWindows(running.processId(), QStringLiteral("Dashboard")).isEmpty(); },
                          onALoadedMachineMs))
        << "the desktop did not change in " << clock.elapsed() << " ms: the current one is "
        << commandOutput(QStringLiteral("xdotool"), {QStringLiteral("get_desktop")}).trimmed().toStdString()
        << ", the dashboard's "
        << commandOutput(QStringLiteral("xprop"),
                         {QStringLiteral("-id"), dashboard.value(0), QStringLiteral("_NET_WM_DESKTOP")})
               .trimmed()
               .toStdString();
    EXPECT_EQ(visibleWindows(running.processId(), QStringLiteral("Quillane Overlay")), overlay);
    commandOutput(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("0")});
}

TEST_F(QuillaneProcess, APartialUpdateDownloadAndARecordingLeftByAnEarlierRunGoAtStart)
{
    const QString downloads = QDir(xdg.root()).filePath(QStringLiteral("Downloads"));
    writeFile(QDir(xdg.configHome()).filePath(QStringLiteral("user-dirs.dirs")),
              "XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(downloads) + "\"\n");
    const QString updates = QDir(downloads).filePath(QStringLiteral("Quillane Updates"));
    const QString partial =
        QDir(updates).filePath(QStringLiteral(".0f8fad5b-d9cb-469f-a165-70867728950e.deb.download"));
    const QString package = QDir(updates).filePath(QStringLiteral("quillane_2.0.0_amd64.deb"));
    writeFile(partial, "half a package");
    writeFile(package, "a whole one");
    // A recording of a dictation a crash cut short, and a warm-up's, in the private folder.
    const QString privateFolder = QDir(xdg.runtimeDir()).filePath(QStringLiteral("quillane"));
    const QString recording = privateFolder + QStringLiteral("/quillane-0F8FAD5B-D9CB-469F-A165-70867728950E.wav");
    const QString warmup = privateFolder + QStringLiteral("/quillane-warmup-7C9E6679-7425-40DE-944B-E07FC1F90AE7.wav");
    writeFile(recording, "RIFF the user's voice");
    writeFile(warmup, "RIFF silence");
    start();
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(partial); }, onALoadedMachineMs));
    EXPECT_TRUE(QFile::exists(package));
    EXPECT_FALSE(QFile::exists(recording));
    EXPECT_FALSE(QFile::exists(warmup));
}

// Without a runtime folder the lock lives in /tmp/quillane-<uid>, a name
// anyone may take first. Taken by another user it is an unusable lock, said
// in one sentence, every start: not a fresh folder and a lock of its own for
// each start, which would let two copies run at once. The program runs as a
// user of its own here (a user id no account has, a new one each run, so
// that runs at once never share the folder), so the test's folder is another
// user's.
TEST_F(QuillaneProcess, ALockFolderOfAnotherUserStopsEveryStart)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to start the program as another user";
    }
    uid_t user = 0;
    QString folder;
    // mkdir is the claim: of two runs that drew the same id, one gets it.
    for (int attempt = 0; attempt < 100 && folder.isEmpty(); ++attempt) {
        user = uid_t(200000 + QRandomGenerator::global()->bounded(1000000));
        const QString candidate = QStringLiteral("/tmp/quillane-") + QString::number(user);
        if (::getpwuid(user) == nullptr && QDir().mkdir(candidate)) {
            folder = candidate;
        }
    }
    ASSERT_FALSE(folder.isEmpty()) << "no free /tmp/quillane-<uid> folder";
    auto removeFolder = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    // A fresh folder has six random letters and digits; six digits alone are
    // another user's folder, which this test run beside itself may claim.
    const auto freshFolders = [] {
        QStringList fresh = QDir(QStringLiteral("/tmp")).entryList({QStringLiteral("quillane-??????")}, QDir::Dirs);
        fresh.removeIf([](const QString &name) {
            bool number = false;
            name.mid(9).toUInt(&number);
            return number;
        });
        return fresh;
    };
    const QStringList before = freshFolders();

    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    const QStringList asAnotherUser{QStringLiteral("--reuid=") + QString::number(user), QStringLiteral("--regid=65534"),
                                    QStringLiteral("--clear-groups"), executable()};
    for (int start = 0; start < 2; ++start) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("setpriv"), asAnotherUser);
        ASSERT_TRUE(process.waitForFinished(onALoadedMachineMs));
        EXPECT_EQ(process.exitCode(), 1);
        const QList<QByteArray> lines = process.readAllStandardError().split('\n');
        EXPECT_TRUE(lines.contains("Quillane cannot start: its single-instance lock " + QFile::encodeName(folder)
                                   + "/quillane-menubar.lock is unusable (its folder " + QFile::encodeName(folder)
                                   + " belongs to another user)."))
            << lines.join('\n').toStdString();
    }
    EXPECT_EQ(freshFolders(), before);
    EXPECT_TRUE(QDir(folder).isEmpty());
}

TEST_F(QuillaneProcess, AnUnusableLockIsAnErrorNotASecondInstance)
{
    // A folder where the lock file belongs: it can be neither opened nor created.
    QDir().mkpath(QDir(xdg.runtimeDir()).filePath(QStringLiteral("quillane/quillane-menubar.lock")));
    const Finished result = runToEnd({}, environment);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("single-instance lock")) << result.err.toStdString();
    EXPECT_FALSE(result.err.contains("secondary_instance_exit"));
}

} // namespace
