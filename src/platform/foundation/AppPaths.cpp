#include "platform/foundation/AppPaths.h"

#include "core/PathRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quillane::AppPaths {
namespace {

// A folder we may use privately: a real directory (not a link), owned by us,
// with no access for anyone else.
bool makePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        return false;
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        return false;
    }
    return true;
}

} // namespace

QString applicationSupport()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quillane");
}

QString temporaryFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        const QString folder = runtime + QStringLiteral("/quillane");
        if (makePrivateFolder(folder)) {
            return folder;
        }
    }
    // /tmp itself, not $TMPDIR: the single-instance lock lives here, and two
    // starts with different TMPDIR values must still find the same lock.
    const QString folder = QStringLiteral("/tmp/quillane-") + QString::number(::getuid());
    if (makePrivateFolder(folder)) {
        return folder;
    }
    // Someone else holds that name: take a fresh private folder for this process.
    static const QString fallback = [] {
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quillane-XXXXXX"));
        if (::mkdtemp(pattern.data()) == nullptr) {
            return QString();
        }
        return QFile::decodeName(pattern);
    }();
    return fallback;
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
