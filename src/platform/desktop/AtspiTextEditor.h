#pragma once

#include "platform/desktop/AccessibleTextEditor.h"

namespace quillane::desktop {

// The accessibility interface of Linux desktops (AT-SPI 2, through libatspi).
// Every libatspi call runs on one dedicated thread with its own GLib main
// context, so its blocking D-Bus calls never stall the caller's event loop and
// the library's state is only ever touched from that thread.
class AtspiTextEditor : public AccessibleTextEditor {
public:
    QCoro::Task<bool> isTrusted() override;
    QCoro::Task<bool> editFocusedText(qint64 processIdentifier, TextEditPlanner planner) override;

    // Reads the focused editable text of the process without changing it.
    QCoro::Task<std::optional<FocusedText>> focusedText(qint64 processIdentifier);
};

} // namespace quillane::desktop
