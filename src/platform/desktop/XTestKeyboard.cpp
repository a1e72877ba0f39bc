/*
 * Finds keycodes in the server's keyboard map and sends press and release events for them through
 * XTest. The public posting methods check isAvailable() first, because the lookups and key() use
 * the connection unchecked. Map and key state are read over the xcb side of the shared connection,
 * while the events go out through its Xlib side, followed by one sync() per sequence. The keyboard
 * map is fetched anew on each lookup, so a layout change is picked up by the next call.
 */
#include "platform/desktop/XTestKeyboard.h"

#include <QList>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace quillane::desktop {

XTestKeyboard::XTestKeyboard(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{
}

bool XTestKeyboard::isAvailable()
{
    if (!m_connection || !m_connection->isOpen()) {
        return false;
    }
    // The extension is queried once and the answer kept, yes or no; a closed connection is not
    // remembered, so a later call can still succeed.
    if (!m_hasXTest) {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        m_hasXTest = XTestQueryExtension(m_connection->xlib(), &eventBase, &errorBase, &major, &minor) == True;
    }
    return *m_hasXTest;
}

std::optional<quint8> XTestKeyboard::keycodeFor(quint32 keysym)
{
    xcb_connection_t *c = m_connection->xcb();
    const xcb_setup_t *setup = xcb_get_setup(c);
    const quint8 first = setup->min_keycode;
    // Both ends are included: keycodes 8 to 255 give 248, which still fits the request's 8-bit
    // count.
    const int count = int(setup->max_keycode) - int(first) + 1;
    auto *reply = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, quint8(count)), nullptr);
    if (!reply) {
        return std::nullopt;
    }
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    std::optional<quint8> found;
    // Unshifted symbols first, so Left finds the arrow key and not a keypad key.
    for (int column = 0; column < qMin(perCode, 2) && !found; ++column) {
        for (int i = 0; i < count; ++i) {
            // The table holds perCode symbols per keycode in a row: with first 8 and perCode 7,
            // column 1 of keycode 10 is at index 15.
            if (syms[i * perCode + column] == keysym) {
                found = quint8(first + i);
                break;
            }
        }
    }
    std::free(reply);
    return found;
}

QList<quint8> XTestKeyboard::heldModifierKeycodes()
{
    QList<quint8> held;
    xcb_connection_t *c = m_connection->xcb();
    auto *keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    auto *mods = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (keymap && mods) {
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mods);
        const int perModifier = mods->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            // Caps Lock is a toggle, not something the user holds on purpose.
            if (modifier == XCB_MAP_INDEX_LOCK) {
                continue;
            }
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                // The keymap is a bit per keycode, so code 50 is bit 2 of byte 6. Code 0 marks an
                // unused slot, and a key mapped to two modifiers is listed once.
                if (code != 0 && (keymap->keys[code / 8] & (1 << (code % 8))) && !held.contains(code)) {
                    held.append(code);
                }
            }
        }
    }
    std::free(keymap);
    std::free(mods);
    return held;
}

void XTestKeyboard::key(quint8 keycode, bool down)
{
    XTestFakeKeyEvent(m_connection->xlib(), keycode, down ? True : False, CurrentTime);
}

void XTestKeyboard::releaseHeldModifiers()
{
    if (!isAvailable()) {
        return;
    }
    const QList<quint8> held = heldModifierKeycodes();
    for (quint8 code : held) {
        key(code, false);
    }
    if (!held.isEmpty()) {
        m_connection->sync();
    }
}

KeyboardSynthesizer::Result XTestKeyboard::postPaste(PasteKeys keys)
{
    if (!isAvailable()) {
        return Result::unavailable;
    }
    const bool shifted = keys == PasteKeys::shiftInsert;
    const auto modifier = keycodeFor(shifted ? XK_Shift_L : XK_Control_L);
    const auto main = keycodeFor(shifted ? XK_Insert : XK_v);
    // Both keys are resolved before the first event, so a missing one cannot leave the modifier
    // pressed.
    if (!modifier || !main) {
        return Result::missingKey;
    }
    key(*modifier, true);
    key(*main, true);
    key(*main, false);
    key(*modifier, false);
    m_connection->sync();
    return Result::posted;
}

KeyboardSynthesizer::Result XTestKeyboard::postShiftLeft(int count)
{
    // Nothing to select counts as done, even where XTest is unavailable.
    if (count <= 0) {
        return Result::posted;
    }
    if (!isAvailable()) {
        return Result::unavailable;
    }
    const auto shift = keycodeFor(XK_Shift_L);
    const auto left = keycodeFor(XK_Left);
    if (!shift || !left) {
        return Result::missingKey;
    }
    key(*shift, true);
    // Shift stays down throughout so each Left extends the selection; a count of 3 sends eight
    // events.
    for (int i = 0; i < count; ++i) {
        key(*left, true);
        key(*left, false);
    }
    key(*shift, false);
    m_connection->sync();
    return Result::posted;
}

} // namespace quillane::desktop
