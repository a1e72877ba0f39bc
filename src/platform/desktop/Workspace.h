#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace quillane::desktop {

// A running application as the desktop shows it: one process with its
// top-level windows.
struct RunningApplication {
    qint64 processIdentifier = 0;
    // Desktop entry id, else the WM_CLASS class.
    std::optional<QString> bundleIdentifier;
    // Desktop entry name, else the WM_CLASS class.
    std::optional<QString> localizedName;
    // Top-level windows, the topmost first.
    QList<quint32> windows;
    bool isActive = false;
    // Has an ordinary application window (not only docks, menus or splashes).
    bool isRegular = true;
    bool isTerminalEmulator = false;

    bool operator==(const RunningApplication &other) const = default;
};

// The desktop's view of running applications: which one is in front, which
// run, bringing one forward and launching an installed one. Main thread only.
class Workspace : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Workspace() override = default;

    // False without a display or without a window manager.
    virtual bool isAvailable() = 0;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    virtual QList<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> runningApplication(qint64 processIdentifier) = 0;
    // Asks the window manager to bring the application's top window forward;
    // returns whether the request could be made (not whether it was honoured).
    virtual bool activate(const RunningApplication &application) = 0;
    // Whether an installed application has this desktop entry id.
    virtual bool knowsApplication(const QString &bundleIdentifier) = 0;
    // Starts the installed application without waiting for it.
    virtual bool openApplication(const QString &bundleIdentifier) = 0;
    // The WM_CLASS values a window of this application would carry: its
    // desktop entry's StartupWMClass and the identifier itself.
    virtual QStringList windowClassesFor(const QString &bundleIdentifier) = 0;
    // From now on, applicationActivated is emitted whenever another
    // application comes to the front.
    virtual bool startWatchingActivations() = 0;

signals:
    void applicationActivated(const quillane::desktop::RunningApplication &application);
};

} // namespace quillane::desktop
