#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillane::desktop {

// One installed application as its desktop entry describes it. The entry id
// ("org.gnome.TextEditor", "debian-xterm") is what this system calls an
// application's bundle identifier.
struct DesktopEntry {
    QString id;
    QString path;
    QString name;
    QString startupWMClass;
    QStringList categories;
    // Icon name or absolute path, as the entry gives it.
    QString icon;
    // NoDisplay=true: installed, but not meant for application lists.
    bool noDisplay = false;

    bool isTerminalEmulator() const { return categories.contains(QStringLiteral("TerminalEmulator")); }
};

// The installed desktop entries of $XDG_DATA_HOME/applications and
// $XDG_DATA_DIRS/*/applications, the first of a given id winning. Read lazily
// and again when a lookup misses and the last read is a few seconds old, so a
// freshly installed application is found without restarting.
class DesktopEntries {
public:
    std::optional<DesktopEntry> byID(const QString &id);
    // Every installed entry, read again when the last read is a few seconds old.
    QList<DesktopEntry> all();
    // The entry of a window with this WM_CLASS: StartupWMClass equal to the
    // class, then to the instance; else an entry id equal (ignoring case) to
    // the class, then to the instance.
    std::optional<DesktopEntry> byWindowClass(const QString &instance, const QString &windowClass);

    // Parses one file; nothing for files that are not shown applications.
    static std::optional<DesktopEntry> parse(const QString &path, const QString &id);
    static QStringList applicationDirectories();

private:
    void reload();
    void reloadIfStale();

    QList<DesktopEntry> m_entries;
    QDateTime m_loadedAt;
};

// WM_CLASS values of common terminal emulators, for those found without a
// desktop entry.
bool isKnownTerminalWindowClass(const QString &instance, const QString &windowClass);

} // namespace quillane::desktop
