#pragma once

// Xlib types are only declared here so that users of this header do not pull
// in Xlib's macros.
typedef struct _XDisplay Display;
struct xcb_connection_t;

#include <cstdint>
#include <optional>

namespace quillane::x11 {

// Qt's own X11 connection when the application runs on the xcb platform,
// otherwise null (offscreen, or a Wayland session without XWayland use).
Display *qtDisplay();
xcb_connection_t *qtConnection();

// Whether an X server reachable by this process offers the XTest extension
// (synthesised key presses). Uses Qt's connection, else $DISPLAY briefly.
bool hasXTest();

// The keysym the keyboard layout in use gives an X key code at its first
// level (no Shift, no AltGr): the "1" of the key whose shifted symbol is "!".
// None off X11 or for a code without a symbol.
std::optional<std::uint32_t> levelOneKeysym(std::uint32_t keycode);

} // namespace quillane::x11
