/*
 * Helpers that tests share: waiting with a running event loop, reading and writing files, asking
 * about processes, and changing the environment for the length of a scope. The scoped classes note
 * each variable's old value before they change it and put it back in their destructors, so nested
 * scopes must end in reverse order. The file helpers build on each other: a pid is read through
 * the plain file reader, and desktop entries are written through the plain file writer.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillane::test {

// Processes events between checks of the condition; false when the time runs out first.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

void spin(int ms)
{
    QTest::qWait(ms);
}

// A file that cannot be opened reads as empty, just like an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces an existing file. A failure marks the running test
// as failed but does not stop it.
void writeFile(const QString &path, const QByteArray &bytes, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Writes are buffered, so an error such as a full disk may show only at the flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        ADD_FAILURE() << "could not write " << qPrintable(path) << ": " << qPrintable(file.errorString());
        return;
    }
    if (executable) {
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
}

bool chromiumNeedsNoSandbox()
{
    // Chromium refuses to start as root with its sandbox on, so there is nothing to try.
    if (geteuid() == 0) {
        return true;
    }
    // Its sandbox is a user namespace: tried in a child, which leaves ours as it is.
    const pid_t child = fork();
    if (child == 0) {
        // _exit() skips the exit handlers and the stdio buffers copied from the parent, which
        // would otherwise run or be written twice.
        _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    }
    int status = 0;
    // Anything but a clean exit with 0 counts as no sandbox, a failed fork or wait included.
    return child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

// A zombie counts as gone: it has ended and only waits for its parent to collect it.
bool processExists(qint64 pid)
{
    // Signal 0 only checks and sends nothing. Zero and negative ids are turned away first because
    // kill() would take them as process groups.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) {
        return false;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself hold a parenthesis, so the last one counts: in "42 (a) b)
    // Z 1" the state is two characters after it.
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

// Gives -1 for a missing, empty or non-numeric file, which processExists() answers with false.
qint64 readPid(const QString &path)
{
    bool ok = false;
    const qint64 pid = readFile(path).trimmed().toLongLong(&ok);
    return ok ? pid : -1;
}

QString fixturePath(const QString &name)
{
    // The environment variable wins over the source folder compiled in.
    QByteArray root = qgetenv("QUILLANE_FIXTURES");
    if (root.isEmpty()) {
        root = QByteArray(QUILLANE_SOURCE_DIR_DEFAULT) + "/tests/fixtures";
    }
    return QDir(QString::fromLocal8Bit(root)).filePath(name);
}

namespace {
// Keeps an unset variable apart from one set to an empty value, so that each is restored as it
// was.
std::optional<QByteArray> currentValue(const char *name)
{
    if (!qEnvironmentVariableIsSet(name)) {
        return std::nullopt;
    }
    return qgetenv(name);
}
} // namespace

ScopedXdgEnvironment::ScopedXdgEnvironment()
{
    const QDir root(m_dir.path());
    const std::pair<const char *, const char *> folders[] = {{"XDG_CONFIG_HOME", "config"},
                                                             {"XDG_DATA_HOME", "data"},
                                                             {"XDG_CACHE_HOME", "cache"},
                                                             {"XDG_RUNTIME_DIR", "runtime"}};
    // The runtime folder has to be private to its user, hence mode 0700, given to all four. The
    // old value is saved before it is overwritten.
    for (const auto &[name, folder] : folders) {
        root.mkpath(QString::fromLatin1(folder));
        const QString path = root.filePath(QString::fromLatin1(folder));
        ::chmod(QFile::encodeName(path).constData(), 0700);
        m_saved.emplace_back(QByteArray(name), currentValue(name));
        qputenv(name, QFile::encodeName(path));
    }
}

ScopedXdgEnvironment::~ScopedXdgEnvironment()
{
    for (const auto &[name, value] : m_saved) {
        if (value) {
            qputenv(name.constData(), *value);
        } else {
            qunsetenv(name.constData());
        }
    }
}

QString ScopedXdgEnvironment::configHome() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("config"));
}
QString ScopedXdgEnvironment::dataHome() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("data"));
}
QString ScopedXdgEnvironment::runtimeDir() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("runtime"));
}

// The old value is read in the initializer list, before the body changes the variable.
ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : m_name(name)
    , m_old(currentValue(name))
{
    qputenv(name, value);
}

// Removes the variable for the scope instead of setting it.
ScopedEnv::ScopedEnv(const char *name, std::nullopt_t)
    : m_name(name)
    , m_old(currentValue(name))
{
    qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_old) {
        qputenv(m_name.constData(), *m_old);
    } else {
        qunsetenv(m_name.constData());
    }
}

// Names are numbered by position: "Archive Manager" becomes org.example.Everyday0.desktop and
// "Weather" Everyday26, so inserting a name shifts the ids after it. Each entry runs `true`, which
// exits at once.
void installEverydayApplications(const QString &applicationsFolder)
{
    const QStringList names{"Archive Manager",
                            "Calculator",
                            "Calendar",
                            "Camera",
                            "Characters",
                            "Chromium",
                            "Clocks",
                            "Contacts",
                            "Disks",
                            "Document Viewer",
                            "Files",
                            "Firefox ESR",
                            "Fonts",
                            "GNOME Terminal",
                            "Image Viewer",
                            "LibreOffice Calc",
                            "LibreOffice Impress",
                            "LibreOffice Writer",
                            "Maps",
                            "Music",
                            "Screenshot",
                            "Settings",
                            "Software",
                            "System Monitor",
                            "Text Editor",
                            "Videos",
                            "Weather"};
    for (int index = 0; index < names.size(); ++index) {
        writeFile(applicationsFolder + QStringLiteral("/org.example.Everyday%1.desktop").arg(index),
                  "[Desktop Entry]\nType=Application\nName=" + names[index].toUtf8()
                      + "\nExec=true\nIcon=text-editor\n");
    }
}

} // namespace quillane::test
