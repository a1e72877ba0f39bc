/*
 * Gathers facts about the running process, system and application into a fresh metadata map on
 * each snapshot() call. Two are measured each time: a temporary file is written and removed, and
 * the power profile is read, so the calling thread does blocking file work. Anything that fails
 * becomes false, and an unset application fact is left out. The process-wide folder resolver is
 * shared by default-built probes and guarded by one mutex.
 */
#include "corvelin/DefaultEnvironmentProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QUuid>
#include <QVariant>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace corvelin {
namespace {

std::mutex &folderLock()
{
    static std::mutex lock;
    return lock;
}

// Read or replace the resolver only while holding folderLock(); the reference itself gives no
// protection.
DefaultEnvironmentProbe::FolderResolver &configuredResolver()
{
    static DefaultEnvironmentProbe::FolderResolver resolver;
    return resolver;
}

// A plain create-write-remove; any failure is just "not writable".
bool canWrite(const QString &folder)
{
    // QDir treats an empty path as the current directory, so without this check the working
    // directory would be tested instead.
    if (folder.isEmpty()) {
        return false;
    }
    const QString name =
        QStringLiteral("corvelin-kit.write-test.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
    // O_EXCL makes the open fail if the name exists, so the later unlink can only remove a file
    // created here.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    const ssize_t written = ::write(fd, "ok", 2);
    // Close and unlink run even after a failed write, so neither the descriptor nor the file is
    // left behind.
    const bool closed = ::close(fd) == 0;
    const bool removed = ::unlink(path.constData()) == 0;
    return written == 2 && closed && removed;
}

bool lowPowerMode(const QString &profilePath)
{
    QFile file(profilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The kernel ends the value with a newline, so it must be trimmed before the exact comparison.
    return file.read(64).trimmed() == "low-power";
}

QString processName()
{
    return QString::fromLocal8Bit(program_invocation_short_name);
}

QString osVersion()
{
    // Read once: the pretty name comes from /etc/os-release and does not change under a running process.
    static const QString version = QSysInfo::prettyProductName();
    return version;
}

// A property that is missing or holds another type counts as unset: a number 42 gives an empty
// string, the text "42" is returned.
QString applicationProperty(const char *name)
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        return {};
    }
    const QVariant value = app->property(name);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

// The lambda defers the lookup to each snapshot, so a resolver set after this probe was built
// still takes effect.
DefaultEnvironmentProbe::DefaultEnvironmentProbe()
    : DefaultEnvironmentProbe(Options{[] { return defaultTemporaryFolder(); }})
{
}

DefaultEnvironmentProbe::DefaultEnvironmentProbe(Options options)
    : m_options(std::move(options))
{
}

QString DefaultEnvironmentProbe::defaultTemporaryFolder()
{
    // The resolver is copied under the lock but called after its release, since one that calls
    // back into these functions would deadlock on the non-recursive mutex.
    FolderResolver resolver;
    {
        std::lock_guard guard(folderLock());
        resolver = configuredResolver();
    }
    return resolver ? resolver() : QDir::tempPath();
}

void DefaultEnvironmentProbe::setDefaultTemporaryFolder(FolderResolver resolver)
{
    std::lock_guard guard(folderLock());
    configuredResolver() = std::move(resolver);
}

QString DefaultEnvironmentProbe::applicationIdentifier()
{
    return applicationProperty("desktopFileName");
}

Metadata DefaultEnvironmentProbe::snapshot() const
{
    Metadata facts;
    facts.insert(QStringLiteral("process_name"), processName());
    facts.insert(QStringLiteral("os_version"), osVersion());
    facts.insert(QStringLiteral("is_low_power_mode_enabled"), lowPowerMode(m_options.platformProfilePath));
    // Options without a resolver report false here; they do not fall back to
    // defaultTemporaryFolder().
    facts.insert(QStringLiteral("temp_directory_writable"),
                 canWrite(m_options.temporaryFolder ? m_options.temporaryFolder() : QString()));
    if (const QString identifier = applicationIdentifier(); !identifier.isEmpty()) {
        facts.insert(QStringLiteral("bundle_identifier"), identifier);
    }
    if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty()) {
        facts.insert(QStringLiteral("app_version"), version);
    }
    if (const QString build = applicationProperty("buildNumber"); !build.isEmpty()) {
        facts.insert(QStringLiteral("build_number"), build);
    }
    return facts;
}

} // namespace corvelin
