#pragma once

// What another X client gets when it asks for Ctrl+Shift+Space: 0 when the
// grab succeeds (it is released again at once), 10 (BadAccess) when another
// client holds it, -1 without a display. Kept apart from the tests because
// Xlib's macros clash with GoogleTest's names.
int grabCtrlShiftSpace();
