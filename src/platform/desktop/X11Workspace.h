#pragma once

#include "platform/desktop/DesktopEntries.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/X11Connection.h"

#include <memory>

namespace quillane::desktop {

// The workspace on EWMH: _NET_ACTIVE_WINDOW on the root window (watched
// through PropertyNotify), _NET_CLIENT_LIST_STACKING, _NET_WM_PID and the
// application ids windows carry (_GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE,
// WM_CLASS matched against the installed desktop entries). Activation is the
// _NET_ACTIVE_WINDOW client message; launching goes through `gio launch`.
class X11Workspace : public Workspace {
    Q_OBJECT
public:
    explicit X11Workspace(std::shared_ptr<X11Connection> connection, QObject *parent = nullptr);

    bool isAvailable() override;
    std::optional<RunningApplication> frontmostApplication() override;
    QList<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> runningApplication(qint64 processIdentifier) override;
    bool activate(const RunningApplication &application) override;
    bool knowsApplication(const QString &bundleIdentifier) override;
    bool openApplication(const QString &bundleIdentifier) override;
    QStringList windowClassesFor(const QString &bundleIdentifier) override;
    bool startWatchingActivations() override;

    // What one top-level window says about its application.
    struct WindowFacts {
        quint32 window = 0;
        qint64 processIdentifier = 0;
        QString instance;
        QString windowClass;
        QString gtkApplicationID;
        QString kdeDesktopFile;
        bool isRegular = true;
    };
    WindowFacts windowFacts(quint32 window);
    // Turns window facts into application identity through the desktop entries.
    RunningApplication identify(const WindowFacts &facts);

    std::shared_ptr<X11Connection> connection() const { return m_connection; }

private:
    quint32 activeWindow();
    void onPropertyChanged(quint32 window, quint32 atom);

    std::shared_ptr<X11Connection> m_connection;
    DesktopEntries m_entries;
    bool m_watching = false;
    qint64 m_lastActiveProcess = -1;
    quint32 m_lastActiveWindow = 0;
};

} // namespace quillane::desktop
