#pragma once

namespace quillane::test {

// True when another X client holds the passive grab of Ctrl+Shift+Space on
// the root window: the X server then refuses the same grab to us.
bool mainShortcutIsGrabbedElsewhere();

// The same for any combination in xdotool's spelling ("ctrl+alt+k": ctrl,
// shift, alt and super, then one key name). False for a name X does not know.
bool shortcutIsGrabbedElsewhere(const char *keys);

} // namespace quillane::test
