#pragma once

#include "platform/desktop/AccessibleTextEditor.h"
#include "platform/desktop/KeyboardSynthesizer.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/X11Connection.h"
#include "platform/desktop/Xdotool.h"

#include <functional>
#include <memory>

namespace quillane::desktop {

// Everything text insertion needs of the desktop, opened on one display.
struct DesktopAccess {
    std::shared_ptr<X11Connection> connection;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<KeyboardSynthesizer> keyboard;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<AccessibleTextEditor> accessibility;
    std::shared_ptr<Xdotool> xdotool;
    // Whether the screen is locked or a screen saver runs: keys typed then go
    // to the locker, perhaps its password field. Unset counts as unlocked.
    std::function<bool()> screenLocked;

    // The real implementations on `displayName` (empty: $DISPLAY). Without a
    // display every part is still there and simply reports failure.
    static DesktopAccess open(const QString &displayName = {});
};

} // namespace quillane::desktop
