#pragma once

#include "core/SystemServices.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillane {

namespace x11 {
class X11Hotkeys;
struct HotkeyID;
} // namespace x11

class HotkeyRegistrationError : public std::exception {
public:
    enum class Kind { installFailed, registerFailed };

    static HotkeyRegistrationError installFailed(std::int32_t status);
    static HotkeyRegistrationError registerFailed(const QString &bindingID, const QString &shortcut,
                                                  std::int32_t status);

    Kind kind() const { return m_kind; }
    std::int32_t status() const { return m_status; }
    QString bindingID() const { return m_bindingID; }
    QString shortcut() const { return m_shortcut; }

    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const HotkeyRegistrationError &other) const;

private:
    HotkeyRegistrationError(Kind kind, QString bindingID, QString shortcut, std::int32_t status);

    Kind m_kind;
    QString m_bindingID;
    QString m_shortcut;
    std::int32_t m_status;
    std::string m_what;
};

// The bindings one registration could not put in force, in list order; every
// other binding of that call stays registered. what() is one description per
// refused binding, separated by a blank.
class HotkeyRegistrationFailures : public std::exception {
public:
    explicit HotkeyRegistrationFailures(std::vector<HotkeyRegistrationError> failures);

    const std::vector<HotkeyRegistrationError> &failures() const { return m_failures; }
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::vector<HotkeyRegistrationError> m_failures;
    std::string m_what;
};

// System-wide hot keys: each binding's shortcut is grabbed on the X server
// and its handler runs on the main thread, once per press, whichever
// application has the focus. Without an X11 display (a pure Wayland session,
// or offscreen) registration fails with installFailed.
//
// Each binding is grabbed on its own: on X11 the desktop's own shortcuts
// (a screen lock on Ctrl+Alt+L, say) collide with ours every day, and one
// combination held elsewhere must not take every other shortcut away.
//
// Main thread only; one per process, created after the QGuiApplication.
class GlobalHotkeyManager : public HotkeyManaging {
public:
    // The four-character signature "QLNE" every hot key carries.
    static constexpr std::uint32_t signature = 0x514C4E45;

    GlobalHotkeyManager();
    ~GlobalHotkeyManager() override;

    // Throws HotkeyRegistrationError when the handler cannot be installed
    // (nothing is registered then), and HotkeyRegistrationFailures when some
    // bindings were refused (the others are registered).
    void registerBindings(const std::vector<HotkeyBinding> &bindings) override;
    // Grabs the refused bindings' keys once more; each granted one is logged
    // once as working now ([hotkey_registered_again]).
    void retryRefusedBindings() override;
    void unregister() override;

    bool isEventHandlerInstalled() const { return m_eventHandlerInstalled; }
    std::size_t registeredHotkeyCount() const { return m_registeredHotkeys.size(); }
    // The binding to run for each hot-key number, with normalised shortcuts.
    const std::map<std::uint32_t, HotkeyBinding> &bindingsByHotKeyID() const { return m_bindingsByHotKeyID; }

private:
    struct Refused {
        std::uint32_t number = 0;
        HotkeyBinding binding;
    };
    // Grabs the binding's keys under its number; the refusal, or nothing.
    std::optional<HotkeyRegistrationError> grab(std::uint32_t number, const HotkeyBinding &binding);
    std::int32_t handleHotkeyPressed(const x11::HotkeyID &id);

    std::unique_ptr<x11::X11Hotkeys> m_hotkeys;
    bool m_eventHandlerInstalled = false;
    std::vector<std::uint64_t> m_registeredHotkeys;
    std::map<std::uint32_t, HotkeyBinding> m_bindingsByHotKeyID;
    // The last registration's list, until unregister().
    std::vector<HotkeyBinding> m_lastBindings;
    // Its bindings that were refused and are not held yet. Kept through
    // unregister(), so that a binding given back later is said to work again.
    std::vector<Refused> m_refused;
};

} // namespace quillane
