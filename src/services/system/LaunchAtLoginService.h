#pragma once

#include "core/SystemServices.h"

#include <QString>

#include <exception>
#include <string>

namespace quillane {

// Writing or removing the autostart entry failed; the description names the
// file and the system's reason.
class LaunchAtLoginError : public std::exception {
public:
    explicit LaunchAtLoginError(QString description);
    QString description() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_description;
    std::string m_what;
};

// Launch at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/quillane.desktop, that starts this program.
// Everything is read from the file each time; nothing is cached.
class LaunchAtLoginService : public LaunchAtLoginManaging {
public:
    // The login-item states of the desktop's session manager.
    enum class Status {
        // No entry.
        notRegistered,
        // The session starts the program at login.
        enabled,
        // Our entry exists but the user switched it off in the desktop's
        // start-up settings (Hidden=true or X-GNOME-Autostart-enabled=false).
        requiresApproval,
        // An entry exists but is not a usable application entry, or its
        // program is not there any more.
        notFound,
    };

    // `executable` defaults to the running program.
    explicit LaunchAtLoginService(const QString &executable = QString());

    bool isEnabled() override;
    // Both throw LaunchAtLoginError when the entry cannot be written or
    // removed. Switching on through setEnabled leaves an entry the user
    // switched off in the desktop (requiresApproval, or an entry Quillane
    // wrote that has since been removed) as it is, as the desktop's own
    // switch is the user's word; setEnabledByUser writes it again.
    void setEnabled(bool enabled) override;
    void setEnabledByUser(bool enabled) override;

    Status status() const;
    // The entry was switched off or removed in the desktop's start-up
    // applications after Quillane wrote it.
    bool isSwitchedOffOutsideQuillane() const;
    QString entryPath() const;
    QString executable() const { return m_executable; }

    // The Exec value that starts `program` with no arguments, quoted and
    // escaped as desktop entries require, and its inverse (the program of an
    // Exec value; empty when the value is malformed).
    static QString execValue(const QString &program);
    static QString programOfExecValue(const QString &value);

private:
    void apply(bool enabled, bool overrideSwitchOff);
    void writeEntry() const;
    void removeEntry() const;

    QString m_executable;
};

} // namespace quillane
