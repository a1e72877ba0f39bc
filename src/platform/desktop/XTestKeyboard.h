#pragma once

#include "platform/desktop/KeyboardSynthesizer.h"
#include "platform/desktop/X11Connection.h"

#include <memory>
#include <optional>

namespace quillane::desktop {

// Key events through the XTest extension of the X server.
class XTestKeyboard : public KeyboardSynthesizer {
public:
    explicit XTestKeyboard(std::shared_ptr<X11Connection> connection);

    bool isAvailable() override;
    void releaseHeldModifiers() override;
    Result postPaste(PasteKeys keys) override;
    Result postShiftLeft(int count) override;

    // The first keycode whose unshifted or shifted symbol is `keysym`.
    std::optional<quint8> keycodeFor(quint32 keysym);
    // Keycodes of modifier keys that are down right now.
    QList<quint8> heldModifierKeycodes();

private:
    void key(quint8 keycode, bool down);

    std::shared_ptr<X11Connection> m_connection;
    std::optional<bool> m_hasXTest;
};

} // namespace quillane::desktop
