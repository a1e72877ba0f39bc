/*
 * Checks launch at login through the autostart entry on disk: what gets written, how the status is
 * read back from it, and how a program path is quoted in it. Tests that touch the entry create the
 * scoped XDG environment before the service, so that its paths fall inside that environment. Two
 * switches are compared throughout: setEnabled, which start-up synchronisation calls and which
 * respects an entry the desktop turned off or deleted, and setEnabledByUser, which overrides that.
 */
#include "services/system/LaunchAtLoginService.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

using Status = LaunchAtLoginService::Status;

// Stands in for an edit made outside the service, leaving the earlier bytes as they are. A failed
// ASSERT returns only from this helper; the calling test records the failure and carries on.
void appendLine(const QString &path, const QByteArray &line)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(line + '\n');
}

} // namespace

TEST(LaunchAtLoginService, EnablingWritesOneAutostartEntryForThisProgram)
{
    ScopedXdgEnvironment xdg;
    LaunchAtLoginService service;
    EXPECT_EQ(service.entryPath(), xdg.configHome() + "/autostart/quillane.desktop");
    EXPECT_EQ(service.executable(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(service.status(), Status::notRegistered);
    EXPECT_FALSE(service.isEnabled());

    service.setEnabled(true);
    EXPECT_EQ(service.status(), Status::enabled);
    EXPECT_TRUE(service.isEnabled());
    const QByteArray entry = readFile(service.entryPath());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    EXPECT_TRUE(entry.contains("\nExec=\"" + QFile::encodeName(service.executable()) + "\"\n"));

    // Already enabled: left exactly as it is.
    appendLine(service.entryPath(), "# untouched");
    // A rewrite would drop the appended line, so its survival shows that enabling twice does not
    // touch the file.
    service.setEnabled(true);
    EXPECT_TRUE(readFile(service.entryPath()).endsWith("# untouched\n"));

    service.setEnabled(false);
    EXPECT_FALSE(QFileInfo::exists(service.entryPath()));
    EXPECT_EQ(service.status(), Status::notRegistered);
    service.setEnabled(false); // nothing to remove: no error
}

TEST(LaunchAtLoginService, AnEntryTheUserSwitchedOffStaysOffUntilTheUserTurnsItOnInQuillane)
{
    ScopedXdgEnvironment xdg;
    LaunchAtLoginService service;
    for (const QByteArray &switchedOff : {QByteArray("Hidden=true"), QByteArray("X-GNOME-Autostart-enabled=false")}) {
        SCOPED_TRACE(switchedOff.toStdString());
        // On the second pass the entry is already on, left so by setEnabledByUser at the end of
        // the first, and this call changes nothing.
        service.setEnabled(true);
        appendLine(service.entryPath(), switchedOff);
        const QByteArray entry = readFile(service.entryPath());
        EXPECT_EQ(service.status(), Status::requiresApproval);
        EXPECT_FALSE(service.isEnabled());

        // What the start-up synchronisation does when the setting says on:
        // the desktop's switch-off stands, at every start.
        for (int start = 0; start < 2; ++start) {
            if (!service.isEnabled()) {
                service.setEnabled(true);
            }
        }
        // Comparing the whole content shows that neither simulated start rewrote the entry.
        EXPECT_EQ(readFile(service.entryPath()), entry);
        EXPECT_EQ(service.status(), Status::requiresApproval);

        // Only the user's own choice in Quillane's settings turns it on again.
        service.setEnabledByUser(true);
        EXPECT_TRUE(service.isEnabled());
        EXPECT_FALSE(readFile(service.entryPath()).contains(switchedOff));
    }

    // Switching off removes a switched-off entry, from either side.
    service.setEnabledByUser(true);
    appendLine(service.entryPath(), "Hidden=true");
    service.setEnabled(false);
    EXPECT_FALSE(QFileInfo::exists(service.entryPath()));
    service.setEnabledByUser(true);
    appendLine(service.entryPath(), "Hidden=true");
    service.setEnabledByUser(false);
    EXPECT_FALSE(QFileInfo::exists(service.entryPath()));

    // With no entry at all the user's choice and the synchronisation both write one.
    service.setEnabledByUser(true);
    EXPECT_TRUE(service.isEnabled());
    service.setEnabledByUser(false);
    service.setEnabled(true);
    EXPECT_TRUE(service.isEnabled());
}

// Some desktops' start-up applications switch an entry off by deleting it:
// once Quillane has written it, a missing entry is the user's choice too.
TEST(LaunchAtLoginService, AnEntryTheDesktopRemovedStaysRemovedUntilTheUserTurnsItOnInQuillane)
{
    ScopedXdgEnvironment xdg;
    LaunchAtLoginService service;
    service.setEnabledByUser(true);
    ASSERT_TRUE(QFile::remove(service.entryPath()));
    EXPECT_EQ(service.status(), Status::notRegistered);
    // The status is the same as for an entry that was never written; this flag is what tells a
    // deleted entry from that case.
    EXPECT_TRUE(service.isSwitchedOffOutsideQuillane());

    // Every start's synchronisation leaves it removed.
    for (int start = 0; start < 2; ++start) {
        // A new object for each pass acts as a new start, so the knowledge that an entry was once
        // written has to be kept outside the service object.
        LaunchAtLoginService next;
        if (!next.isEnabled()) {
            next.setEnabled(true);
        }
        EXPECT_FALSE(QFileInfo::exists(next.entryPath()));
    }

    service.setEnabledByUser(true);
    EXPECT_TRUE(service.isEnabled());
    EXPECT_FALSE(service.isSwitchedOffOutsideQuillane());

    // Switched off in Quillane, the entry is Quillane's to write again.
    service.setEnabledByUser(false);
    EXPECT_FALSE(service.isSwitchedOffOutsideQuillane());
    // Switching off through the user's call also ended the claim that the desktop removed the
    // entry, so plain synchronisation may write it again.
    service.setEnabled(true);
    EXPECT_TRUE(service.isEnabled());
}

TEST(LaunchAtLoginService, AnEntryWhoseProgramIsGoneDoesNotCountAsOn)
{
    ScopedXdgEnvironment xdg;
    // Nothing creates a program at this path. The object only supplies the path for an entry that
    // points at a missing executable.
    LaunchAtLoginService moved(xdg.root() + "/old/quillane");
    LaunchAtLoginService current;
    writeFile(current.entryPath(),
              "[Desktop Entry]\nType=Application\nName=Quillane\nExec="
                  + LaunchAtLoginService::execValue(moved.executable()).toUtf8() + "\n");
    EXPECT_EQ(current.status(), Status::notFound);
    EXPECT_FALSE(current.isEnabled());
    current.setEnabled(false);
    EXPECT_TRUE(QFileInfo::exists(current.entryPath())) << "not ours to remove unless it is on";
    // Unlike an entry the desktop switched off, one with a missing program is replaced by plain
    // synchronisation.
    current.setEnabled(true);
    EXPECT_TRUE(current.isEnabled());

    writeFile(current.entryPath(), "not a desktop entry\n");
    EXPECT_EQ(current.status(), Status::notFound);
}

TEST(LaunchAtLoginService, ExecValuesKeepAnyPathOneArgument)
{
    const QString paths[] = {
        "/usr/bin/quillane",
        "/opt/My Apps/quillane",
        "/home/a\"b/$HOME/`id`/back\\slash/100%/quillane",
    };
    // The round trip has to return each path unchanged; the third mixes a quote, dollar,
    // backticks, backslash and percent sign.
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QString exec = LaunchAtLoginService::execValue(path);
        EXPECT_TRUE(exec.startsWith('"') && exec.endsWith('"'));
        EXPECT_EQ(LaunchAtLoginService::programOfExecValue(exec), path);
    }
    // Shows both escape levels: the dollar sign gets a backslash for the quoted argument, and that
    // backslash is doubled because desktop entry strings have escapes of their own. The percent
    // sign is doubled since a single one would begin a field code. So /a b/$x% is stored as "/a
    // b/\\$x%%".
    EXPECT_EQ(LaunchAtLoginService::execValue("/a b/$x%"), "\"/a b/\\\\$x%%\"");
    EXPECT_EQ(LaunchAtLoginService::programOfExecValue("/usr/bin/quillane --flag"), "/usr/bin/quillane");
    // An opening quote without its partner gives an empty program, not a partial path.
    EXPECT_EQ(LaunchAtLoginService::programOfExecValue("\"/unterminated"), QString());
}

TEST(LaunchAtLoginService, TheDesktopStartsTheProgramFromTheEntry)
{
    const QString gio = QStandardPaths::findExecutable("gio");
    ASSERT_FALSE(gio.isEmpty()) << "gio (libglib2.0-bin) launches desktop entries";
    ScopedXdgEnvironment xdg;
    // A program at an awkward path that leaves a mark when started. (No "%":
    // GLib checks the program before expanding "%%" and then refuses it.)
    const QString folder = xdg.root() + "/My Apps/$HOME \"quoted\" `id`";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString marker = xdg.root() + "/started";
    const QString program = folder + "/quillane";
    // The script writes its argument count to the marker. The marker sits directly under the root,
    // outside the awkward folder, so plain single quotes are enough for its path.
    writeFile(program, "#!/bin/sh\necho \"$#\" > '" + QFile::encodeName(marker) + "'\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    LaunchAtLoginService service(program);
    service.setEnabled(true);
    ASSERT_TRUE(service.isEnabled());

    QProcess launcher;
    launcher.start(gio, {"launch", service.entryPath()});
    ASSERT_TRUE(waitUntil([&] { return launcher.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    // The launcher can exit before the program has run, and the shell creates the marker before
    // echo fills it, so the wait is for content and not for mere existence.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(marker).size() > 0; }, 20000));
    EXPECT_EQ(readFile(marker), "0\n") << "started without arguments";
}

TEST(LaunchAtLoginService, AFailedWriteIsThrownWithTheFileAndReason)
{
    ScopedXdgEnvironment xdg;
    // A file where the autostart folder belongs.
    writeFile(xdg.configHome() + "/autostart", "in the way");
    LaunchAtLoginService service;
    try {
        service.setEnabled(true);
        FAIL() << "expected LaunchAtLoginError";
    } catch (const LaunchAtLoginError &error) {
        EXPECT_TRUE(error.description().contains(xdg.configHome() + "/autostart")) << error.what();
    }
    EXPECT_FALSE(service.isEnabled());
}
