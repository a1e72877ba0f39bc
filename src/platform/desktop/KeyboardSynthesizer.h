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

    // The keys a paste is made with. Terminal emulators differ in the key
    // they paste the clipboard with (stock xterm has none: Ctrl+Shift+V is a
    // control character to it), while Shift+Insert pastes the primary
    // selection (in a few, the clipboard) in nearly all of them.
    enum class PasteKeys {
        controlV,
        shiftInsert,
    };

    virtual bool isAvailable() = 0;
    // Releases Shift, Ctrl, Alt, Super and the like that the user still holds,
    // so that they do not turn a paste into another shortcut.
    virtual void releaseHeldModifiers() = 0;
    virtual Result postPaste(PasteKeys keys) = 0;
    // Shift+Left, `count` times, without pauses.
    virtual Result postShiftLeft(int count) = 0;
};

} // namespace quillane::desktop
