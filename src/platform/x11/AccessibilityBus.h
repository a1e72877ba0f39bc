#pragma once

namespace quillane::x11 {

// The desktop's accessibility (AT-SPI) bus, announced on the session bus as
// org.a11y.Bus. Typing into other applications needs it reachable and enabled:
// toolkits only publish their text fields on it while it is enabled.
namespace AccessibilityBus {

struct Status {
    bool reachable = false;
    bool enabled = false;
};

// Asks the session bus; answers within a short time limit even when the bus
// launcher hangs.
Status status();

// Turns accessibility on for the session (the switch desktops keep in their
// accessibility settings). Answers whether the bus accepted it.
bool enable();

} // namespace AccessibilityBus
} // namespace quillane::x11
