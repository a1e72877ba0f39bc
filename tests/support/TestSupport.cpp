#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QThread>

#include <sys/stat.h>

namespace quillane::test {

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

QString fixturePath(const QString &name)
{
    QByteArray root = qgetenv("QUILLANE_FIXTURES");
    if (root.isEmpty()) {
        root = QByteArray(QUILLANE_SOURCE_DIR_DEFAULT) + "/tests/fixtures";
    }
    return QDir(QString::fromLocal8Bit(root)).filePath(name);
}

namespace {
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
    const std::pair<const char *, const char *> folders[] = {
        {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "runtime"}};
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

QString ScopedXdgEnvironment::configHome() const { return QDir(m_dir.path()).filePath(QStringLiteral("config")); }
QString ScopedXdgEnvironment::dataHome() const { return QDir(m_dir.path()).filePath(QStringLiteral("data")); }
QString ScopedXdgEnvironment::runtimeDir() const { return QDir(m_dir.path()).filePath(QStringLiteral("runtime")); }

ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : m_name(name), m_old(currentValue(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_old) {
        qputenv(m_name.constData(), *m_old);
    } else {
        qunsetenv(m_name.constData());
    }
}

} // namespace quillane::test
