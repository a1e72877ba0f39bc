#include "platform/foundation/AppPaths.h"

#include "core/PathRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quillane::AppPaths {
namespace {

// Makes or checks a folder we may use privately: a real directory (not a
// link), owned by us, with no access for anyone else. Empty when it is one,
// else what is wrong with it ("belongs to another user").
QString makePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const auto failed = [](const char *what) {
        return QString::fromLatin1(what) + QString::fromLocal8Bit(std::strerror(errno));
    };
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return failed("cannot be made: ");
    }
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        return failed("cannot be read: ");
    }
    if (!S_ISDIR(info.st_mode)) {
        return QStringLiteral("is not a folder");
    }
    if (info.st_uid != ::getuid()) {
        return QStringLiteral("belongs to another user");
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        return failed("cannot be made private: ");
    }
    return QString();
}

} // namespace

QString applicationSupport()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quillane");
}

PrivateFolder temporaryFolderStatus(const QString &sharedTemporaryFolder)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        const QString folder = runtime + QStringLiteral("/quillane");
        if (makePrivateFolder(folder).isEmpty()) {
            return {folder, QString()};
        }
    }
    // Not $TMPDIR: the single-instance lock lives here, and two starts with
    // different TMPDIR values must still find the same lock. Taken by someone
    // else, the name is refused, not replaced by a fresh folder: each start
    // would then have a lock of its own.
    const QString folder = sharedTemporaryFolder + QStringLiteral("/quillane-") + QString::number(::getuid());
    return {folder, makePrivateFolder(folder)};
}

QString temporaryFolder()
{
    const PrivateFolder status = temporaryFolderStatus();
    return status.problem.isEmpty() ? status.path : QString();
}

QString shareFolder()
{
    const QString overridden = qEnvironmentVariable("QUILLANE_SHARE_DIR");
    if (!overridden.isEmpty()) {
        return overridden;
    }
    // The program's own file, found without the application object: deployment
    // values are looked up before it exists, and QCoreApplication answers ""
    // until then.
    QString programFolder = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path();
    if (programFolder.isEmpty() || programFolder == QLatin1String(".")) {
        programFolder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    }
    if (programFolder.isEmpty()) {
        return QString();
    }
    return QDir::cleanPath(programFolder + QStringLiteral("/../share/quillane"));
}

bool isInside(const QString &path, const QString &folder)
{
    return liesInside(path, folder);
}

} // namespace quillane::AppPaths
