#pragma once

namespace quillane::test {

// True when another X client holds the passive grab of Ctrl+Shift+Space on
// the root window: the X server then refuses the same grab to us.
bool mainShortcutIsGrabbedElsewhere();

// The same for any combination in xdotool's spelling ("ctrl+alt+k": ctrl,
// shift, alt and super, then one key name). False for a name X does not know.
bool shortcutIsGrabbedElsewhere(const char *keys);

// Another X client that holds one combination (xdotool's spelling) for its
// lifetime, as a desktop's own keyboard shortcut does (the screen lock on
// Ctrl+Alt+L of Xfce, MATE and Cinnamon).
class ShortcutHolder {
public:
    explicit ShortcutHolder(const char *keys);
    ~ShortcutHolder();
    ShortcutHolder(const ShortcutHolder &) = delete;
    ShortcutHolder &operator=(const ShortcutHolder &) = delete;

    // Whether the grab was granted.
    bool holds() const { return m_holds; }

private:
    void *m_display = nullptr;
    bool m_holds = false;
};

} // namespace quillane::test
