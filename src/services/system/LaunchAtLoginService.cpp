/*
 * Switches start at login on and off by writing or deleting one desktop entry, and works out the
 * current state by parsing that entry again at each question. A separate note file records that an
 * entry was written, which tells an entry that was removed elsewhere from one that never existed.
 * status() classifies the file, and apply() acts on that result for both setters. The note is
 * changed only after the entry was written or removed without an exception. execValue() and
 * programOfExecValue() must stay inverse to each other, or status() would look for the wrong
 * program.
 */
#include "services/system/LaunchAtLoginService.h"

#include "platform/foundation/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>

namespace quillane {
namespace {

const QString entryFileName = QStringLiteral("quillane.desktop");
const QString mainGroup = QStringLiteral("[Desktop Entry]");

// The keys of the main group; nothing when the file is not a desktop entry.
std::optional<QHash<QString, QString>> readMainGroup(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QHash<QString, QString> keys;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &rawLine : lines) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the main group, so the Exec of a "[Desktop Action ...]"
            // group cannot replace the main one.
            inMainGroup = line == mainGroup;
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // This drops lines without "=" (index -1) and lines with an empty key (index 0). Only the
        // first "=" splits, so a value may contain more of them.
        if (!inMainGroup || equals <= 0) {
            continue;
        }
        // A repeated key: the last one counts, as for the desktop's own reader.
        keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    if (!sawMainGroup) {
        return std::nullopt;
    }
    return keys;
}

// A missing key arrives here as an empty string, which is neither true nor false, so an absent
// switch never counts as switched off.
bool isFalse(const QString &value)
{
    return value.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0;
}

bool isTrue(const QString &value)
{
    return value.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

// The escapes every string value of a desktop entry may carry.
QString escapeString(const QString &text)
{
    QString result;
    // One pass over the characters keeps the backslashes added here from being escaped again.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            result += QStringLiteral("\\\\");
            break;
        case '\n':
            result += QStringLiteral("\\n");
            break;
        case '\t':
            result += QStringLiteral("\\t");
            break;
        case '\r':
            result += QStringLiteral("\\r");
            break;
        default:
            result += c;
        }
    }
    return result;
}

QString unescapeString(const QString &text)
{
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A lone backslash at the end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            result += c;
            continue;
        }
        // Consuming the next character here makes two backslashes followed by "n" come out as one
        // backslash and an "n", not as a line break.
        const QChar next = text.at(++i);
        switch (next.unicode()) {
        case 's':
            result += QLatin1Char(' ');
            break;
        case 'n':
            result += QLatin1Char('\n');
            break;
        case 't':
            result += QLatin1Char('\t');
            break;
        case 'r':
            result += QLatin1Char('\r');
            break;
        case '\\':
            result += QLatin1Char('\\');
            break;
        default:
            // An unknown escape keeps its backslash, so that the quoting rules applied later in
            // programOfExecValue() still see it.
            result += c;
            result += next;
        }
    }
    return result;
}

QString autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

// Kept while an entry Quillane wrote should be there: once the entry is gone
// but this note is not, the desktop's start-up manager removed it, which is
// the user switching it off. Beside the models, not in the autostart folder,
// so that removing the entry keeps it.
QString writtenNotePath()
{
    return AppPaths::applicationSupport() + QStringLiteral("/autostart-entry-written");
}

bool wroteEntry()
{
    return QFileInfo::exists(writtenNotePath());
}

void noteEntryWritten(bool written)
{
    if (!written) {
        QFile::remove(writtenNotePath());
        return;
    }
    // Best effort: without the note a removed entry is only written again.
    if (QDir().mkpath(AppPaths::applicationSupport())) {
        // QSaveFile puts the note in place only at commit(), so a failed write leaves no partial
        // file that wroteEntry() would take for a note.
        QSaveFile note(writtenNotePath());
        if (note.open(QIODevice::WriteOnly)) {
            note.write("Quillane wrote its autostart entry; a missing entry was removed by the user.\n");
            note.commit();
        }
    }
}

} // namespace

// m_what is built from the member, because the parameter has already been moved from.
LaunchAtLoginError::LaunchAtLoginError(QString description)
    : m_description(std::move(description))
    , m_what(m_description.toStdString())
{
}

// The default path comes from QCoreApplication, so the application object must exist before a
// service is created without an executable.
LaunchAtLoginService::LaunchAtLoginService(const QString &executable)
    : m_executable(executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable)
{
}

QString LaunchAtLoginService::entryPath() const
{
    return autostartFolder() + QLatin1Char('/') + entryFileName;
}

QString LaunchAtLoginService::execValue(const QString &program)
{
    // Always quoted, so that spaces and shell characters in the path stay
    // part of it; inside quotes ", `, $ and \ are escaped, and % is doubled
    // because it would start a field code.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
            quoted += c;
        } else if (c == QLatin1Char('%')) {
            quoted += QStringLiteral("%%");
        } else {
            quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    // Two layers of escaping apply, the quoting first and the string rules on top. The path
    // /opt/a$b becomes "/opt/a\$b" and is stored as "/opt/a\\$b"; a backslash in the path is
    // stored as four.
    return escapeString(quoted);
}

QString LaunchAtLoginService::programOfExecValue(const QString &value)
{
    // The layers come off in reverse order: string escapes first, then the quotes, and the doubled
    // percent signs last.
    const QString text = unescapeString(value).trimmed();
    QString program;
    if (text.startsWith(QLatin1Char('"'))) {
        qsizetype i = 1;
        for (; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('"')) {
                break;
            }
            // Inside quotes a backslash stands for whatever character follows, so an escaped quote
            // does not end the program name.
            if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                program += text.at(++i);
                continue;
            }
            program += c;
        }
        // The closing quote was never found. The empty result makes status() answer notFound.
        if (i >= text.size()) {
            return QString();
        }
    } else {
        // Without quotes the program is the first word: "/usr/bin/foo --bar" gives /usr/bin/foo.
        // Arguments after a quoted program are ignored in the same way.
        program = text.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    }
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return program;
}

LaunchAtLoginService::Status LaunchAtLoginService::status() const
{
    const QString path = entryPath();
    if (!QFileInfo::exists(path)) {
        return Status::notRegistered;
    }
    const std::optional<QHash<QString, QString>> keys = readMainGroup(path);
    // A file that cannot be opened or has no main group ends here too, not just one of another
    // type.
    if (!keys || keys->value(QStringLiteral("Type")) != QStringLiteral("Application")) {
        return Status::notFound;
    }
    // This is checked before the program, so an entry that is switched off and whose program is
    // gone still counts as the user's choice, and setEnabled() leaves it alone.
    if (isTrue(keys->value(QStringLiteral("Hidden")))
        || isFalse(keys->value(QStringLiteral("X-GNOME-Autostart-enabled")))) {
        return Status::requiresApproval;
    }
    const QString program = programOfExecValue(keys->value(QStringLiteral("Exec")));
    const QFileInfo programInfo(program);
    // A bare name such as "quillane" is not searched for in PATH: it is not absolute, so the entry
    // counts as notFound.
    if (program.isEmpty() || !programInfo.isAbsolute() || !programInfo.isFile() || !programInfo.isExecutable()) {
        return Status::notFound;
    }
    return Status::enabled;
}

bool LaunchAtLoginService::isEnabled()
{
    return status() == Status::enabled;
}

void LaunchAtLoginService::setEnabled(bool enabled)
{
    apply(enabled, false);
}

void LaunchAtLoginService::setEnabledByUser(bool enabled)
{
    apply(enabled, true);
}

bool LaunchAtLoginService::isSwitchedOffOutsideQuillane() const
{
    const Status current = status();
    // A missing entry alone is not enough: without the note it counts as never registered, and
    // setEnabled(true) may write it.
    return current == Status::requiresApproval || (current == Status::notRegistered && wroteEntry());
}

void LaunchAtLoginService::apply(bool enabled, bool overrideSwitchOff)
{
    if (enabled) {
        // An enabled entry is left untouched. One whose program has moved is notFound, so it
        // passes both tests and is rewritten with the current path.
        if (status() == Status::enabled || (!overrideSwitchOff && isSwitchedOffOutsideQuillane())) {
            return;
        }
        // The entry comes before the note: if the write throws, a note made earlier would make the
        // missing entry look like the user's removal, and setEnabled() would then refuse to write
        // it.
        writeEntry();
        noteEntryWritten(true);
        return;
    }
    const Status current = status();
    // A notFound entry stays on disk, since this removes only entries that parsed as an
    // application with a valid program or an explicit switch-off.
    if (current == Status::enabled || current == Status::requiresApproval) {
        removeEntry();
    }
    // Without the note, the missing entry is Quillane's own doing, and a later setEnabled(true)
    // writes it again. If the removal throws, the note remains.
    noteEntryWritten(false);
}

void LaunchAtLoginService::writeEntry() const
{
    const QString path = entryPath();
    if (!QDir().mkpath(autostartFolder())) {
        throw LaunchAtLoginError(QStringLiteral("Could not create the autostart folder %1.")
                                     .arg(QDir::toNativeSeparators(autostartFolder())));
    }
    const QString exec = execValue(m_executable);
    // TryExec holds a plain path, not a command line, so it gets the string escapes but no quotes.
    // Both values go into one arg() call, so a "%2" within the path is not taken for a
    // placeholder.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Quillane\n"
                                        "Comment=Local voice dictation\n"
                                        "Exec=%1\n"
                                        "TryExec=%2\n"
                                        "Icon=quillane\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(exec, escapeString(m_executable));
    QSaveFile file(path);
    // The text goes to a temporary file that replaces the entry at commit(), so a failure at any
    // of the three steps leaves an existing entry as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        throw LaunchAtLoginError(
            QStringLiteral("Could not write the autostart entry %1: %2.").arg(path, file.errorString()));
    }
}

void LaunchAtLoginService::removeEntry() const
{
    QFile file(entryPath());
    // A failed removal is an error only while the file is still there; if something else deleted
    // it first, the goal is reached.
    if (!file.remove() && file.exists()) {
        throw LaunchAtLoginError(
            QStringLiteral("Could not remove the autostart entry %1: %2.").arg(entryPath(), file.errorString()));
    }
}

} // namespace quillane
