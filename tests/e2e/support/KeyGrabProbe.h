#pragma once

namespace quillane::test {

// True when another X client holds the passive grab of Ctrl+Shift+Space on
// the root window: the X server then refuses the same grab to us.
bool mainShortcutIsGrabbedElsewhere();

} // namespace quillane::test
