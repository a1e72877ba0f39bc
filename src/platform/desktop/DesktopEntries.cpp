/*
 * Scans the XDG application directories for .desktop files and keeps the parsed applications in a
 * cached list. reload() walks the directories in order of precedence and passes each new id to
 * parse(), which drops what is not a usable application. The lookups by id or window class search
 * the cache first and rescan only after a miss, while all() checks the age of the cache up front.
 * The test for terminal window classes stands apart and compares against a fixed list.
 */
#include "platform/desktop/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QSet>
#include <QStandardPaths>

namespace quillane::desktop {

namespace {

// Tries the most specific key first: under the locale de_DE, "Name" is looked up as Name[de_DE],
// Name[de], then Name. An empty value counts as missing, so the next candidate gets its turn.
QString localizedKey(const QHash<QString, QString> &values, const QString &key)
{
    const QString locale = QLocale::system().name(); // "de_DE"
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    for (const QString &candidate : {key + QLatin1Char('[') + locale + QLatin1Char(']'),
                                     key + QLatin1Char('[') + language + QLatin1Char(']'), key}) {
        if (auto it = values.constFind(candidate); it != values.constEnd() && !it->isEmpty()) {
            return *it;
        }
    }
    return {};
}

} // namespace

// The order is the precedence: reload() keeps the first file it meets for an id, so the user's own
// directory must come first. A variable set to an empty string counts as unset.
QStringList DesktopEntries::applicationDirectories()
{
    QStringList dirs;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) {
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    }
    dirs << dataHome + QStringLiteral("/applications");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) {
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    // An empty part, as in "/a::/b", would otherwise turn into "/applications" at the root.
    for (const QString &dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        dirs << dir + QStringLiteral("/applications");
    }
    return dirs;
}

std::optional<DesktopEntry> DesktopEntries::parse(const QString &path, const QString &id)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QHash<QString, QString> values;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as those for actions, can have a Name of their own, which would
            // overwrite the main one in `values`.
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" or without a key. Only the first "=" splits, so "Exec=env A=b"
        // keeps "env A=b" as its value.
        if (eq <= 0) {
            continue;
        }
        values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    if (values.value(QStringLiteral("Type")) != QStringLiteral("Application")
        || values.value(QStringLiteral("Hidden")) == QStringLiteral("true")) {
        return std::nullopt;
    }
    DesktopEntry entry;
    entry.id = id;
    entry.path = path;
    entry.name = localizedKey(values, QStringLiteral("Name"));
    entry.startupWMClass = values.value(QStringLiteral("StartupWMClass"));
    entry.categories = values.value(QStringLiteral("Categories")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    entry.icon = values.value(QStringLiteral("Icon"));
    // Such entries stay in the list with the flag set; the lookups return them too, and leaving
    // them out is up to the caller.
    entry.noDisplay = values.value(QStringLiteral("NoDisplay")) == QStringLiteral("true");
    return entry;
}

void DesktopEntries::reload()
{
    m_entries.clear();
    QSet<QString> seen;
    for (const QString &dir : applicationDirectories()) {
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The id of applications/foo/bar.desktop is "foo-bar".
            QString id = QDir(dir).relativeFilePath(path);
            id.chop(int(qstrlen(".desktop")));
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id)) {
                continue;
            }
            // Marked before parsing, so a file that parse() rejects still hides later ones with
            // the same id. A Hidden=true copy in the user's directory thus removes a system-wide
            // application.
            seen.insert(id);
            if (auto entry = parse(path, id)) {
                m_entries.append(*entry);
            }
        }
    }
    // Set even when nothing was found, so an empty result is cached as well.
    m_loadedAt = QDateTime::currentDateTimeUtc();
}

void DesktopEntries::reloadIfStale()
{
    if (!m_loadedAt.isValid() || m_loadedAt.secsTo(QDateTime::currentDateTimeUtc()) >= 5) {
        reload();
    }
}

QList<DesktopEntry> DesktopEntries::all()
{
    reloadIfStale();
    return m_entries;
}

std::optional<DesktopEntry> DesktopEntries::byID(const QString &id)
{
    if (id.isEmpty()) {
        return std::nullopt;
    }
    if (!m_loadedAt.isValid()) {
        reload();
    }
    // The first pass takes a hit from the cache whatever its age. Only a miss may rescan, at most
    // once per five seconds, before the second pass; repeated lookups of an unknown id therefore
    // don't read the disk each time.
    for (int pass = 0; pass < 2; ++pass) {
        for (const DesktopEntry &entry : std::as_const(m_entries)) {
            if (entry.id == id) {
                return entry;
            }
        }
        if (pass == 0) {
            reloadIfStale();
        }
    }
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntries::byWindowClass(const QString &instance, const QString &windowClass)
{
    if (instance.isEmpty() && windowClass.isEmpty()) {
        return std::nullopt;
    }
    if (!m_loadedAt.isValid()) {
        reload();
    }
    // Within a pass, an exact StartupWMClass match for either name beats any match by id, and the
    // class goes before the instance. With class "Foo", instance "bar" and no StartupWMClass set,
    // the entry "foo" is found before "bar".
    for (int pass = 0; pass < 2; ++pass) {
        for (const QString &wanted : {windowClass, instance}) {
            // Entries without a StartupWMClass hold an empty string, which an empty name would
            // match.
            if (wanted.isEmpty()) {
                continue;
            }
            for (const DesktopEntry &entry : std::as_const(m_entries)) {
                if (entry.startupWMClass == wanted) {
                    return entry;
                }
            }
        }
        for (const QString &wanted : {windowClass, instance}) {
            if (wanted.isEmpty()) {
                continue;
            }
            for (const DesktopEntry &entry : std::as_const(m_entries)) {
                if (entry.id.compare(wanted, Qt::CaseInsensitive) == 0) {
                    return entry;
                }
            }
        }
        if (pass == 0) {
            reloadIfStale();
        }
    }
    return std::nullopt;
}

bool isKnownTerminalWindowClass(const QString &instance, const QString &windowClass)
{
    // Must stay in lower case, because the names are lowered before the comparison. Whole names
    // are compared, so "st" does not match "steam".
    static const QStringList known = {
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("urxvt"),
        QStringLiteral("rxvt"),
        QStringLiteral("alacritty"),
        QStringLiteral("kitty"),
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("org.gnome.terminal"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("kgx"),
        QStringLiteral("konsole"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("terminator"),
        QStringLiteral("tilix"),
        QStringLiteral("st"),
        QStringLiteral("st-256color"),
        QStringLiteral("foot"),
        QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("lxterminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("sakura"),
        QStringLiteral("terminology"),
        QStringLiteral("guake"),
        QStringLiteral("tilda"),
        QStringLiteral("yakuake"),
        QStringLiteral("ghostty"),
        QStringLiteral("com.mitchellh.ghostty"),
    };
    return known.contains(instance.toLower()) || known.contains(windowClass.toLower());
}

} // namespace quillane::desktop
