#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

typedef struct _XDisplay Display;

namespace quillane::test {

// Another X client of the same server, for holding key grabs against ours.
class OtherX11Client {
public:
    // Core modifier bits of the Xvfb keymap.
    static constexpr unsigned ctrl = 1 << 2;
    static constexpr unsigned shift = 1 << 0;
    static constexpr unsigned alt = 1 << 3;
    static constexpr unsigned super = 1 << 6;

    OtherX11Client();
    ~OtherX11Client();
    OtherX11Client(const OtherX11Client &) = delete;
    OtherX11Client &operator=(const OtherX11Client &) = delete;

    bool isOpen() const { return m_display != nullptr; }
    // Grabs the key (a keysym name such as "space") with these modifiers on
    // the root window; answers the X error (0 when the grab was granted).
    int grab(const char *keysymName, unsigned modifiers);
    void ungrabAll();
    // Whether the server repeats held keys.
    bool autoRepeatIsOn();
    // Exchanges the symbols of two keys in the server's keymap, as a layout
    // change does; calling it again with the same keys swaps them back.
    void swapKeys(const char *firstKeysymName, const char *secondKeysymName);

private:
    Display *m_display = nullptr;
};

// Presses keys from another process through XTest, as a user would:
// xdotool with its arguments ("key", "ctrl+shift+space"). Waits until it has
// sent them all; answers whether it succeeded.
bool runXdotool(const QStringList &arguments);

} // namespace quillane::test
