#include "services/system/SingleInstanceLock.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillane;
using namespace quillane::test;

namespace {

const char *childFolderVariable = "QUILLANE_LOCK_CHILD_FOLDER";
const char *childModeVariable = "QUILLANE_LOCK_CHILD_MODE";

QString outcomeText(SingleInstanceLock::Outcome outcome)
{
    switch (outcome) {
    case SingleInstanceLock::Outcome::acquired:
        return QStringLiteral("acquired");
    case SingleInstanceLock::Outcome::heldByAnotherInstance:
        return QStringLiteral("held-elsewhere");
    case SingleInstanceLock::Outcome::unavailable:
        return QStringLiteral("unavailable");
    }
    return {};
}

// Another run of this test program that takes the lock in `folder`.
// "report" prints what it got and ends; "hold" prints it and keeps the lock
// until it is killed.
class LockProcess {
public:
    LockProcess(const QString &folder, const QString &mode)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childFolderVariable), folder);
        environment.insert(QString::fromLatin1(childModeVariable), mode);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=SingleInstanceLockChild.*")});
    }
    ~LockProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The outcome the child printed.
    QString outcome()
    {
        waitUntil([this] { return m_output.contains("outcome="); }, 20000);
        const qsizetype start = m_output.indexOf("outcome=") + 8;
        const qsizetype end = m_output.indexOf('\n', start);
        return QString::fromLatin1(m_output.mid(start, end - start));
    }
    bool finishedCleanly()
    {
        waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 20000);
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    void crash()
    {
        m_process.kill();
        waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 20000);
    }

private:
    QProcess m_process;
    QByteArray m_output;
    QMetaObject::Connection m_reader = QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                                                        [this] { m_output += m_process.readAllStandardOutput(); });
};

} // namespace

// Runs only as the child of the tests below.
TEST(SingleInstanceLockChild, TakesTheLock)
{
    if (!qEnvironmentVariableIsSet(childFolderVariable)) {
        GTEST_SKIP() << "runs as a child process of the lock tests";
    }
    SingleInstanceLock lock(qEnvironmentVariable(childFolderVariable));
    std::printf("outcome=%s\n", qPrintable(outcomeText(lock.tryAcquire())));
    std::fflush(stdout);
    if (qEnvironmentVariable(childModeVariable) == QStringLiteral("hold")) {
        // Keeps the lock until the parent kills this process.
        while (std::getchar() != EOF) {}
    }
}

TEST(SingleInstanceLock, AcquiringTwiceInOneProcessKeepsOneOpenFile)
{
    QTemporaryDir folder;
    SingleInstanceLock lock(folder.path());
    EXPECT_EQ(lock.fileDescriptor(), -1);
    ASSERT_TRUE(lock.acquire());
    const int descriptor = lock.fileDescriptor();
    EXPECT_GE(descriptor, 0);
    EXPECT_TRUE(lock.acquire());
    EXPECT_EQ(lock.fileDescriptor(), descriptor);
    EXPECT_EQ(lock.lockFilePath(), folder.path() + "/quillane-menubar.lock");

    // Only the owner may even read it.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(lock.lockFilePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SingleInstanceLock, LivesInThePrivateRuntimeFolderByDefault)
{
    ScopedXdgEnvironment xdg;
    SingleInstanceLock lock;
    EXPECT_EQ(lock.lockFilePath(), xdg.runtimeDir() + "/quillane/quillane-menubar.lock");
    EXPECT_TRUE(lock.acquire());
}

// Without a runtime folder two starts must still meet at one lock, whatever
// temporary folder each was given. The folder is this user's real one: made
// here, it is removed again (only while empty: never a lock of a running
// Quillane).
TEST(SingleInstanceLock, WithoutARuntimeFolderTheLockDoesNotFollowTMPDIR)
{
    // The shared folder is removed again unless it held something when the
    // test began (a Quillane of the developer's started without a runtime
    // folder). Not "unless it existed": the same test running at the same
    // time in another run of the suite finds the folder this one made, and
    // the last to end would leave it behind. rmdir takes an empty folder only.
    const QString shared = "/tmp/quillane-" + QString::number(::getuid());
    const bool heldSomething =
        QFileInfo::exists(shared) && !QDir(shared).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    auto removeShared = qScopeGuard([&] {
        if (!heldSomething) {
            QDir().rmdir(shared);
        }
    });
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    QTemporaryDir first;
    QTemporaryDir second;
    QStringList paths;
    for (const QTemporaryDir *tmp : {&first, &second}) {
        ScopedEnv tmpdir("TMPDIR", QFile::encodeName(tmp->path()));
        paths.append(SingleInstanceLock().lockFilePath());
    }
    const QString expected = shared + "/quillane-menubar.lock";
    EXPECT_EQ(paths, QStringList({expected, expected}));
}

TEST(SingleInstanceLock, ASecondProcessIsRefusedUntilTheFirstEndsOrCrashes)
{
    QTemporaryDir folder;
    {
        SingleInstanceLock first(folder.path());
        ASSERT_TRUE(first.acquire());
        LockProcess second(folder.path(), QStringLiteral("report"));
        EXPECT_EQ(second.outcome(), QStringLiteral("held-elsewhere"));
        EXPECT_TRUE(second.finishedCleanly());
        // A second lock object is a second open file: refused as well.
        SingleInstanceLock sameProcess(folder.path());
        EXPECT_EQ(sameProcess.tryAcquire(), SingleInstanceLock::Outcome::heldByAnotherInstance);
        EXPECT_EQ(sameProcess.fileDescriptor(), -1);
        EXPECT_TRUE(sameProcess.lastError().isEmpty());
    }

    // The first has ended: the next start takes the lock.
    LockProcess next(folder.path(), QStringLiteral("hold"));
    EXPECT_EQ(next.outcome(), QStringLiteral("acquired"));
    SingleInstanceLock meanwhile(folder.path());
    EXPECT_FALSE(meanwhile.acquire());

    // The holder crashes: the system drops its lock.
    next.crash();
    EXPECT_TRUE(meanwhile.acquire());
}

TEST(SingleInstanceLock, ALinkInPlaceOfTheLockFileIsNotFollowedAndNotTakenForASecondInstance)
{
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("victim");
    ASSERT_TRUE(QFile::link(target, folder.filePath("quillane-menubar.lock")));

    SingleInstanceLock lock(folder.path());
    EXPECT_EQ(lock.tryAcquire(), SingleInstanceLock::Outcome::unavailable);
    EXPECT_FALSE(lock.acquire());
    EXPECT_EQ(lock.fileDescriptor(), -1);
    EXPECT_FALSE(lock.lastError().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target)) << "the link's target must not be created";
}

TEST(SingleInstanceLock, AMissingFolderIsReportedWithTheReason)
{
    QTemporaryDir folder;
    SingleInstanceLock lock(folder.filePath("gone"));
    EXPECT_EQ(lock.tryAcquire(), SingleInstanceLock::Outcome::unavailable);
    EXPECT_TRUE(lock.lastError().contains("No such file")) << qPrintable(lock.lastError());
}
