#pragma once

#include "corvelin/Corvelin.h"

#include <QString>

#include <functional>

namespace corvelin {

// The built-in probe: process, operating system, power, temporary-folder and
// application facts. Runs for every recorded event, so each fact is cheap.
//
//   "process_name"               the process name (always)
//   "os_version"                 the operating system's pretty name (always)
//   "is_low_power_mode_enabled"  the platform power profile is "low-power" (always)
//   "temp_directory_writable"    a small file can be written to and removed from the folder (always)
//   "bundle_identifier"          the application id, when set (see applicationIdentifier())
//   "app_version"                QCoreApplication::applicationVersion(), when set
//   "build_number"               the application object's "buildNumber" property, when set
class DefaultEnvironmentProbe : public EnvironmentProbe {
public:
    // Names the write-test folder; asked for every snapshot, so a folder that
    // was cleaned away can be created again by whoever owns it.
    using FolderResolver = std::function<QString()>;

    struct Options {
        FolderResolver temporaryFolder;
        // The kernel's platform power profile (power-profiles-daemon sets it to "low-power").
        QString platformProfilePath = QStringLiteral("/sys/firmware/acpi/platform_profile");
    };

    // Writes its test file into defaultTemporaryFolder(), asked afresh each time.
    DefaultEnvironmentProbe();
    explicit DefaultEnvironmentProbe(Options options);

    Metadata snapshot() const override;

    // The write-test folder of default-built probes: what the resolver set
    // below names, else the system's temporary folder. An application that
    // keeps a private temporary folder sets its resolver here.
    static QString defaultTemporaryFolder();
    static void setDefaultTemporaryFolder(FolderResolver resolver);

    // The application id: the desktop entry name the application declared
    // (QGuiApplication::desktopFileName), else empty.
    static QString applicationIdentifier();

private:
    Options m_options;
};

} // namespace corvelin
