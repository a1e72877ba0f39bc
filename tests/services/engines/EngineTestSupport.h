#pragma once

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace quillane::test {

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
