/*
 * Finds the settings program that shows the microphone or accessibility page on the running
 * desktop, and starts it. commands() turns the desktop names into an ordered list of candidates
 * from a fixed table, without looking at what is installed. open() feeds it the environment
 * variable, then looks up and launches the candidates one after another until one starts.
 */
#include "services/system/DesktopSettingsPanes.h"

#include <QProcess>
#include <QStandardPaths>

namespace quillane::DesktopSettingsPanes {
namespace {

// A command is the program name followed by its arguments. open() reads the first element
// unchecked, so a command must never be an empty list.
struct DesktopCommands {
    QStringList desktops;
    QList<QStringList> microphone;
    QList<QStringList> accessibility;
};

const QList<DesktopCommands> &knownDesktops()
{
    static const QList<DesktopCommands> table{
        {{QStringLiteral("GNOME"), QStringLiteral("Unity"), QStringLiteral("Budgie")},
         {{QStringLiteral("gnome-control-center"), QStringLiteral("sound")}},
         {{QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")}}},
        {{QStringLiteral("KDE")},
         {{QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
          {QStringLiteral("systemsettings5"), QStringLiteral("kcm_pulseaudio")}},
         {{QStringLiteral("systemsettings"), QStringLiteral("kcm_access")},
          {QStringLiteral("systemsettings5"), QStringLiteral("kcm_access")}}},
        {{QStringLiteral("X-Cinnamon"), QStringLiteral("Cinnamon")},
         {{QStringLiteral("cinnamon-settings"), QStringLiteral("sound")}},
         {{QStringLiteral("cinnamon-settings"), QStringLiteral("universal-access")}}},
        {{QStringLiteral("XFCE")},
         {{QStringLiteral("pavucontrol"), QStringLiteral("--tab=4")}},
         {{QStringLiteral("xfce4-accessibility-settings")}}},
        {{QStringLiteral("MATE")},
         {{QStringLiteral("mate-volume-control"), QStringLiteral("--page=input")}},
         {{QStringLiteral("mate-at-properties")}}},
        {{QStringLiteral("LXQt")}, {{QStringLiteral("pavucontrol-qt")}}, {}},
    };
    return table;
}

} // namespace

QList<QStringList> commands(Pane pane, const QString &currentDesktop)
{
    QList<QStringList> result;
    // The order of the names decides the order of the commands: "ubuntu:GNOME" finds no row for
    // the first name, then takes the GNOME row.
    const QStringList names = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        for (const DesktopCommands &desktop : knownDesktops()) {
            if (!desktop.desktops.contains(name.trimmed(), Qt::CaseInsensitive)) {
                continue;
            }
            for (const QStringList &command : pane == Pane::microphone ? desktop.microphone : desktop.accessibility) {
                // Several names can match one row: "Unity:GNOME" would otherwise list
                // gnome-control-center twice, and open() would try it again after a failure.
                if (!result.contains(command)) {
                    result.append(command);
                }
            }
        }
    }
    return result;
}

bool open(Pane pane)
{
    for (const QStringList &command : commands(pane, qEnvironmentVariable("XDG_CURRENT_DESKTOP"))) {
        const QString program = QStandardPaths::findExecutable(command.constFirst());
        if (program.isEmpty()) {
            continue;
        }
        // A program that is found but fails to start does not end the search. True means that the
        // process started, not that the page is showing.
        if (QProcess::startDetached(program, command.mid(1))) {
            return true;
        }
    }
    return false;
}

} // namespace quillane::DesktopSettingsPanes
