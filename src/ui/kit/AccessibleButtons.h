#pragma once

// How the buttons of every window answer assistive technology (screen
// readers, voice control) over the desktop's accessibility bus.
//
// Qt offers a checkable button (a switch, a segment, a tab row, a check box)
// only the "Toggle" action, and carries it out by flipping the check mark
// quietly: no clicked(), no idClicked() of its group. Every handler here
// listens to those, so the control would change its look and nothing would
// happen. With these buttons installed, "Toggle" (and "Press") is a click:
// the same signals, the same group behaviour, the same handlers.

namespace quillane::ui {

// Installs the buttons' accessibility for the whole application; later calls
// do nothing. Needs the QApplication.
void installAccessibleButtons();

} // namespace quillane::ui
