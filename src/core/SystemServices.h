#pragma once

// The system services the controller, the recording flow and onboarding hold:
// global hot keys, permissions and launch at login. Operations that fail throw
// an exception derived from std::exception whose what() is the fixed English
// description shown to the user.

#include "models/Shortcuts.h"
#include "models/SystemRecords.h"

#include <QString>

#include <qcorotask.h>

#include <functional>
#include <vector>

namespace quillane {

struct HotkeyBinding {
    HotkeyBinding() = default;
    HotkeyBinding(QString id_, HotkeyShortcut shortcut_, std::function<void()> handler_)
        : id(std::move(id_))
        , shortcut(shortcut_)
        , handler(std::move(handler_))
    {
    }

    // The caller's name for the binding: "toggle", "hotbar-3", ...
    QString id;
    HotkeyShortcut shortcut;
    // Run when the combination is pressed; must be safe to call from a thread
    // other than the one that created it.
    std::function<void()> handler;
};

// One per process; holders keep a reference.
class HotkeyManaging {
public:
    HotkeyManaging() = default;
    HotkeyManaging(const HotkeyManaging &) = delete;
    HotkeyManaging &operator=(const HotkeyManaging &) = delete;
    virtual ~HotkeyManaging() = default;

    // Puts these bindings in force, replacing earlier ones. A binding that
    // cannot be registered is left out and the others stay in force; the call
    // then throws, naming every refused binding. (`register` is a C++ keyword.)
    virtual void registerBindings(const std::vector<HotkeyBinding> &bindings) = 0;
    // Asks again for the bindings of the last registration that were refused
    // (another program held their keys then); those granted now join the ones
    // in force, which stay held throughout. Throws as registerBindings does,
    // naming the bindings still refused. Nothing to do after unregister().
    virtual void retryRefusedBindings() = 0;
    // Removes every registered binding.
    virtual void unregister() = 0;
};

class LaunchAtLoginManaging {
public:
    LaunchAtLoginManaging() = default;
    LaunchAtLoginManaging(const LaunchAtLoginManaging &) = delete;
    LaunchAtLoginManaging &operator=(const LaunchAtLoginManaging &) = delete;
    virtual ~LaunchAtLoginManaging() = default;

    virtual bool isEnabled() = 0;
    // The start-up synchronisation's call. Throws when the change cannot be
    // made. Switching on leaves alone an entry that the user switched off in
    // the desktop's own settings.
    virtual void setEnabled(bool enabled) = 0;
    // The user's own choice in Quillane's settings, which may override a
    // switch-off made in the desktop. Throws when the change cannot be made.
    virtual void setEnabledByUser(bool enabled) { setEnabled(enabled); }
};

class PermissionManaging {
public:
    PermissionManaging() = default;
    PermissionManaging(const PermissionManaging &) = delete;
    PermissionManaging &operator=(const PermissionManaging &) = delete;
    virtual ~PermissionManaging() = default;

    virtual PermissionSnapshot currentPermissions() = 0;
    // Never fails; answers whether the microphone may be used.
    virtual QCoro::Task<bool> requestMicrophonePermission() = 0;
    // Answers whether the application is trusted for accessibility now.
    virtual bool requestAccessibilityPermissionPrompt() = 0;
};

} // namespace quillane
