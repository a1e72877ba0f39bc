#pragma once

namespace quillane::desktop {

// Synthesised key presses that go to whatever window has the keyboard focus.
class KeyboardSynthesizer {
public:
    virtual ~KeyboardSynthesizer() = default;

    enum class Result {
        posted,
        // No way to synthesise events at all (no display, no XTest).
        unavailable,
        // A needed key is not on the keyboard map.
        missingKey,
    };

    virtual bool isAvailable() = 0;
    // Releases Shift, Ctrl, Alt, Super and the like that the user still holds,
    // so that they do not turn a paste into another shortcut.
    virtual void releaseHeldModifiers() = 0;
    // Ctrl+V, or Ctrl+Shift+V for terminal emulators.
    virtual Result postPaste(bool terminalStyle) = 0;
    // Shift+Left, `count` times, without pauses.
    virtual Result postShiftLeft(int count) = 0;
};

} // namespace quillane::desktop
