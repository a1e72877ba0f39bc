#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace quillane {

// The pages of the desktop's own settings that the permission service leads
// the user to, opened through the desktop's settings program.
namespace DesktopSettingsPanes {

enum class Pane { microphone, accessibility };

// The commands that open the pane on the named desktops ($XDG_CURRENT_DESKTOP,
// a colon-separated list), in the order they are tried. Empty for a desktop
// whose settings are not known.
QList<QStringList> commands(Pane pane, const QString &currentDesktop);

// Starts the first of those commands whose program is installed; false when
// none could be started. Never waits for the program.
bool open(Pane pane);

} // namespace DesktopSettingsPanes
} // namespace quillane
