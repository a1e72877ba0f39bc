#pragma once

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace quillane::test {

// True while a process with this id exists and is not a zombie.
inline bool processExists(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) {
        return false;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

inline qint64 readPid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return file.readAll().trimmed().toLongLong();
}

inline void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    if (executable) {
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// A machine with no speech engine anywhere but where a test puts one: HOME,
// the XDG folders, the shipped share folder and PATH all lie in `root`. Skips
// on a machine with whisper-cli or whisper-cpp installed system-wide.
class IsolatedEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char *path : {"/usr/local/bin/whisper-cli", "/usr/bin/whisper-cli", "/usr/local/bin/whisper-cpp",
                                 "/usr/bin/whisper-cpp"}) {
            if (QFileInfo::exists(QString::fromLatin1(path))) {
                GTEST_SKIP() << path << " is installed on this machine";
            }
        }
    }

    // Writes `script` at `relative` below root, creating the folders.
    QString makeEngine(const QString &relative, const QByteArray &script = "#!/bin/sh\nexit 0\n",
                       bool executable = true)
    {
        const QString path = root.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, script, executable);
        return path;
    }

    QTemporaryDir root;
    ScopedXdgEnvironment xdg;
    ScopedEnv home{"HOME", root.filePath(QStringLiteral("home")).toUtf8()};
    ScopedEnv share{"QUILLANE_SHARE_DIR", root.filePath(QStringLiteral("share")).toUtf8()};
    ScopedEnv path{"PATH", root.filePath(QStringLiteral("empty")).toUtf8()};
};

} // namespace quillane::test
