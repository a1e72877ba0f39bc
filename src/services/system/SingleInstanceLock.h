#pragma once

#include <QString>

namespace quillane {

// Keeps the tray application to one running copy per user: an exclusive,
// non-blocking lock on "quillane-menubar.lock" in the private per-user
// temporary folder. The lock belongs to the open file, so the system drops it
// when the process ends, after a crash too; the file itself stays.
class SingleInstanceLock {
public:
    enum class Outcome {
        acquired,
        // Another running process holds the lock: this is a second instance.
        heldByAnotherInstance,
        // The lock file could not be opened or locked (logged with the
        // reason); says nothing about other instances.
        unavailable,
    };

    // `folder` defaults to the private temporary folder; when that cannot be
    // used (another user's), the lock is unavailable.
    explicit SingleInstanceLock(const QString &folder = QString());
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    // True when this process holds the lock (also when it already did).
    bool acquire();
    // The same, telling a second instance apart from a lock that could not
    // be taken at all. Start-up exits quietly only for heldByAnotherInstance.
    Outcome tryAcquire();

    // -1 while the lock is not held.
    int fileDescriptor() const { return m_fileDescriptor; }
    QString lockFilePath() const { return m_path; }
    // Why the last attempt was unavailable; empty otherwise.
    QString lastError() const { return m_lastError; }

    // The one lock of the process, held until the process ends.
    static SingleInstanceLock &processLock();

private:
    QString m_path;
    // Why the private temporary folder cannot hold the lock; empty when it can.
    QString m_folderProblem;
    int m_fileDescriptor = -1;
    QString m_lastError;
};

} // namespace quillane
