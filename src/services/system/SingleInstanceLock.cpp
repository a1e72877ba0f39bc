/*
 * Uses an exclusive flock on one file to tell whether another copy is already running. The
 * constructor only settles the path and keeps any problem with the default folder; tryAcquire()
 * reports that problem or opens, checks and locks the file. The open descriptor is the lock: after
 * a failed attempt m_fileDescriptor is back at -1, and otherwise it stays open until the
 * destructor.
 */
#include "services/system/SingleInstanceLock.h"

#include "platform/foundation/AppPaths.h"
#include "services/observability/QuillaneObservability.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillane {
namespace {

const QString lockFileName = QStringLiteral("quillane-menubar.lock");

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

SingleInstanceLock::SingleInstanceLock(const QString &folder)
{
    QString base = folder;
    if (base.isEmpty()) {
        const AppPaths::PrivateFolder status = AppPaths::temporaryFolderStatus();
        base = status.path;
        if (!status.problem.isEmpty()) {
            // Kept for tryAcquire() to report, as a constructor has no outcome to return. A folder
            // passed in by the caller skips this check.
            m_folderProblem = QStringLiteral("its folder ") + status.path + QLatin1Char(' ') + status.problem;
        }
    }
    if (!base.isEmpty()) {
        // Both "/run/q" and "/run/q/" give "/run/q/quillane-menubar.lock".
        m_path = base.endsWith(QLatin1Char('/')) ? base + lockFileName : base + QLatin1Char('/') + lockFileName;
    }
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (m_fileDescriptor >= 0) {
        ::flock(m_fileDescriptor, LOCK_UN);
        ::close(m_fileDescriptor);
    }
}

bool SingleInstanceLock::acquire()
{
    return tryAcquire() == Outcome::acquired;
}

SingleInstanceLock::Outcome SingleInstanceLock::tryAcquire()
{
    // Opening the file again would create a second lock that conflicts with the one already held
    // here, so a repeated call must stop before flock.
    if (m_fileDescriptor >= 0) {
        return Outcome::acquired;
    }
    m_lastError.clear();
    const auto fail = [this](const QString &reason) {
        m_lastError = reason;
        QuillaneObservability::log(
            TelemetryLevel::error, QStringLiteral("single_instance_lock_unavailable"),
            QStringLiteral("Could not use the single-instance lock file %1: %2")
                .arg(m_path.isEmpty() ? QStringLiteral("(no temporary folder)") : m_path, reason),
            {{QStringLiteral("path"), m_path}});
        return Outcome::unavailable;
    };
    if (m_path.isEmpty()) {
        return fail(QStringLiteral("the private temporary folder is not available"));
    }
    // Another user's folder is never used: not even to see whether a lock
    // is held there.
    if (!m_folderProblem.isEmpty()) {
        return fail(m_folderProblem);
    }

    // Only the owner may open it, and a link planted in its place is refused
    // rather than followed.
    const QByteArray native = QFile::encodeName(m_path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(systemError(errno));
    }
    struct stat info {};
    // Looks at the open descriptor, not the path, so the file checked is the very one that gets
    // locked.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return fail(QStringLiteral("not a regular file owned by this user"));
    }
    m_fileDescriptor = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return Outcome::acquired;
    }
    // Saved first because close() may overwrite errno.
    const int lockError = errno;
    ::close(fd);
    m_fileDescriptor = -1;
    // An expected answer, not a failure: nothing is logged and m_lastError stays empty.
    if (lockError == EWOULDBLOCK) {
        return Outcome::heldByAnotherInstance;
    }
    return fail(systemError(lockError));
}

SingleInstanceLock &SingleInstanceLock::processLock()
{
    static SingleInstanceLock lock;
    return lock;
}

} // namespace quillane
