#pragma once

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace quillane::test {

// Stands in for the GNOME settings program: a script first on PATH that
// records the pane it was asked to open. The desktop is set to GNOME.
class SettingsPaneRecorder {
public:
    SettingsPaneRecorder()
    {
        m_log = m_dir.filePath(QStringLiteral("opened"));
        const QString script = m_dir.filePath(QStringLiteral("gnome-control-center"));
        QFile file(script);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(m_log) + "'\n");
            file.close();
        }
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_path = std::make_unique<ScopedEnv>("PATH", QFile::encodeName(m_dir.path()) + ':' + qgetenv("PATH"));
        m_desktop = std::make_unique<ScopedEnv>("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    }

    // The panes opened so far ("sound", "universal-access").
    QStringList opened() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    bool waitForOpened(int count) const
    {
        return waitUntil([&] { return opened().size() >= count; }, 10000);
    }

private:
    QTemporaryDir m_dir;
    QString m_log;
    std::unique_ptr<ScopedEnv> m_path;
    std::unique_ptr<ScopedEnv> m_desktop;
};

} // namespace quillane::test
