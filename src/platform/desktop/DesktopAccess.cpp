#include "platform/desktop/DesktopAccess.h"

#include "platform/desktop/AtspiTextEditor.h"
#include "platform/desktop/X11Workspace.h"
#include "platform/desktop/XTestKeyboard.h"

namespace quillane::desktop {

DesktopAccess DesktopAccess::open(const QString &displayName)
{
    DesktopAccess access;
    access.connection = std::make_shared<X11Connection>(displayName);
    access.workspace = std::make_shared<X11Workspace>(access.connection);
    access.keyboard = std::make_shared<XTestKeyboard>(access.connection);
    access.pasteboard = std::make_shared<QtPasteboard>();
    access.accessibility = std::make_shared<AtspiTextEditor>();
    // A display that could not be opened is still passed on, so the fallback
    // fails on the same display instead of reaching another one.
    QString display = access.connection->displayName();
    if (display.isEmpty()) {
        display = displayName.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayName;
    }
    access.xdotool = std::make_shared<Xdotool>(display);
    return access;
}

} // namespace quillane::desktop
