/*
 * Works out which applications run and which is in front from properties that the window manager
 * and the clients set on X11 windows. Raw facts are read from a window, matched against the
 * installed desktop entries to give an identity, and grouped by process id where a full list is
 * wanted. Window data is read from the server again on each query; what persists is the desktop
 * entries and the last active window and process. Those last two are set when watching starts, and
 * from then on changes of the active window on the root are turned into applicationActivated.
 */
#include "platform/desktop/X11Workspace.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <QHash>

#include <algorithm>
#include <cstdlib>

namespace quillane::desktop {

X11Workspace::X11Workspace(std::shared_ptr<X11Connection> connection, QObject *parent)
    : Workspace(parent)
    , m_connection(std::move(connection))
{
    if (m_connection) {
        connect(m_connection.get(), &X11Connection::propertyChanged, this, &X11Workspace::onPropertyChanged);
    }
}

bool X11Workspace::isAvailable()
{
    if (!m_connection || !m_connection->isOpen()) {
        return false;
    }
    // An EWMH window manager names its check window in this root property; a missing or zero value
    // counts as no window manager.
    const auto check =
        m_connection->cardinals(m_connection->root(), m_connection->atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    return !check.empty() && check.front() != 0;
}

quint32 X11Workspace::activeWindow()
{
    if (!m_connection || !m_connection->isOpen()) {
        return 0;
    }
    const auto active =
        m_connection->cardinals(m_connection->root(), m_connection->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    // Zero stands for both an unreadable property and no active window, so callers need a single
    // test.
    return active.empty() ? 0 : active.front();
}

// Uses m_connection unchecked: callers must know it is open, as a non-zero activeWindow() or a
// filled window list proves.
X11Workspace::WindowFacts X11Workspace::windowFacts(quint32 window)
{
    WindowFacts facts;
    facts.window = window;
    X11Connection &x = *m_connection;
    const auto pid = x.cardinals(window, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    facts.processIdentifier = pid.empty() ? 0 : qint64(pid.front());
    if (const auto wmClass = x.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING); wmClass && wmClass->format == 8) {
        // Both strings end in a NUL: "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty
        // rest, which is ignored.
        const QList<QByteArray> parts = wmClass->data.split('\0');
        facts.instance = parts.size() > 0 ? QString::fromLocal8Bit(parts.at(0)) : QString();
        facts.windowClass = parts.size() > 1 ? QString::fromLocal8Bit(parts.at(1)) : QString();
    }
    facts.gtkApplicationID = x.utf8Property(window, "_GTK_APPLICATION_ID").value_or(QString()).trimmed();
    facts.kdeDesktopFile = x.utf8Property(window, "_KDE_NET_WM_DESKTOP_FILE").value_or(QString()).trimmed();
    const auto types = x.cardinals(window, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
    // A window may list several types in order of preference; one match is enough. Without the
    // property, isRegular keeps its default.
    if (!types.empty()) {
        const xcb_atom_t normal = x.atom("_NET_WM_WINDOW_TYPE_NORMAL");
        const xcb_atom_t dialog = x.atom("_NET_WM_WINDOW_TYPE_DIALOG");
        facts.isRegular = std::find(types.begin(), types.end(), normal) != types.end()
            || std::find(types.begin(), types.end(), dialog) != types.end();
    }
    return facts;
}

// The sources are tried from most to least explicit: the GTK id, the KDE desktop file, then
// WM_CLASS.
RunningApplication X11Workspace::identify(const WindowFacts &facts)
{
    RunningApplication app;
    app.processIdentifier = facts.processIdentifier;
    app.windows = {facts.window};
    app.isRegular = facts.isRegular;

    std::optional<DesktopEntry> entry;
    QString id;
    if (!facts.gtkApplicationID.isEmpty()) {
        id = facts.gtkApplicationID;
        entry = m_entries.byID(id);
    } else if (!facts.kdeDesktopFile.isEmpty()) {
        // The value may be a path or a bare name: "/usr/share/applications/org.kde.kate.desktop"
        // and "org.kde.kate" both give "org.kde.kate".
        id = QFileInfo(facts.kdeDesktopFile).fileName();
        if (id.endsWith(QStringLiteral(".desktop"))) {
            id.chop(8);
        }
        entry = m_entries.byID(id);
    }
    // An id the window declared itself is kept even when no entry has it; the name and the
    // terminal check then fall back to WM_CLASS.
    if (!entry && id.isEmpty()) {
        entry = m_entries.byWindowClass(facts.instance, facts.windowClass);
        if (entry) {
            id = entry->id;
        }
    }
    if (id.isEmpty()) {
        id = !facts.windowClass.isEmpty() ? facts.windowClass : facts.instance;
    }
    if (!id.isEmpty()) {
        app.bundleIdentifier = id;
    }
    const QString fallbackName = !facts.windowClass.isEmpty() ? facts.windowClass : facts.instance;
    if (entry && !entry->name.isEmpty()) {
        app.localizedName = entry->name;
    } else if (!fallbackName.isEmpty()) {
        app.localizedName = fallbackName;
    }
    app.isTerminalEmulator =
        entry ? entry->isTerminalEmulator() : isKnownTerminalWindowClass(facts.instance, facts.windowClass);
    return app;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication()
{
    const quint32 window = activeWindow();
    if (window == 0) {
        return std::nullopt;
    }
    // Here the windows list holds just the active window, not the application's others as in
    // runningApplications().
    RunningApplication app = identify(windowFacts(window));
    app.isActive = true;
    return app;
}

QList<RunningApplication> X11Workspace::runningApplications()
{
    QList<RunningApplication> apps;
    if (!m_connection || !m_connection->isOpen()) {
        return apps;
    }
    X11Connection &x = *m_connection;
    auto windows = x.cardinals(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    // The plain client list is in mapping order, oldest first, so with this fallback the backward
    // walk puts the newest window first instead of the topmost.
    if (windows.empty()) {
        windows = x.cardinals(x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    }
    const quint32 active = activeWindow();
    // Maps a key to a position in apps, which stays valid while the list grows. Process keys are
    // positive and window keys negative, so process 42 and window 42 stay apart.
    QHash<qint64, qsizetype> indexByProcess;
    // Stacking order is bottom to top: walk it backwards so the topmost window
    // of each application comes first and decides its identity.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const WindowFacts facts = windowFacts(*it);
        // Windows without a process id are applications of their own.
        const qint64 key = facts.processIdentifier > 0 ? facts.processIdentifier : -qint64(*it);
        if (auto found = indexByProcess.constFind(key); found != indexByProcess.constEnd()) {
            RunningApplication &app = apps[*found];
            app.windows.append(*it);
            // One ordinary window makes the whole application regular, even if a dock of the same
            // process lies above it.
            app.isRegular = app.isRegular || facts.isRegular;
            app.isActive = app.isActive || *it == active;
            continue;
        }
        RunningApplication app = identify(facts);
        app.isActive = *it == active;
        indexByProcess.insert(key, apps.size());
        apps.append(app);
    }
    return apps;
}

std::optional<RunningApplication> X11Workspace::runningApplication(qint64 processIdentifier)
{
    // Windows without a process id are listed with 0, so looking up 0 would return an arbitrary
    // one of them.
    if (processIdentifier <= 0) {
        return std::nullopt;
    }
    for (const RunningApplication &app : runningApplications()) {
        if (app.processIdentifier == processIdentifier) {
            return app;
        }
    }
    return std::nullopt;
}

bool X11Workspace::activate(const RunningApplication &application)
{
    if (!m_connection || !m_connection->isOpen() || application.windows.isEmpty()) {
        return false;
    }
    X11Connection &x = *m_connection;
    // Prefer the application's topmost ordinary window.
    quint32 target = application.windows.front();
    for (quint32 window : application.windows) {
        if (windowFacts(window).isRegular) {
            target = window;
            break;
        }
    }
    // Zeroed first, so the data fields not set below go out as 0. The send takes 32 bytes from
    // this address, exactly the size of the event.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target;
    event.type = x.atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2; // source: a pager, which window managers obey without focus-stealing checks
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = activeWindow();
    // Sent to the root with the substructure masks, because that is where the window manager
    // listens for such requests. The check waits for the server and catches an error such as a bad
    // window.
    xcb_generic_error_t *error = xcb_request_check(
        x.xcb(),
        xcb_send_event_checked(x.xcb(), 0, x.root(),
                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                               reinterpret_cast<const char *>(&event)));
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}

bool X11Workspace::knowsApplication(const QString &bundleIdentifier)
{
    return m_entries.byID(bundleIdentifier).has_value();
}

bool X11Workspace::openApplication(const QString &bundleIdentifier)
{
    const auto entry = m_entries.byID(bundleIdentifier);
    if (!entry) {
        return false;
    }
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) {
        return false;
    }
    QProcess process;
    process.setProgram(gio);
    // gio gets the path of the entry file and interprets its launch command itself.
    process.setArguments({QStringLiteral("launch"), entry->path});
    if (m_connection && !m_connection->displayName().isEmpty()) {
        // Setting an environment replaces the inherited one, so it starts from a full copy. The
        // application then opens on the display this connection uses, even if $DISPLAY names
        // another.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_connection->displayName());
        process.setProcessEnvironment(env);
    }
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // True means that gio was started; a launch that fails inside gio is not noticed here.
    return process.startDetached();
}

QStringList X11Workspace::windowClassesFor(const QString &bundleIdentifier)
{
    QStringList classes;
    if (bundleIdentifier.isEmpty()) {
        return classes;
    }
    if (const auto entry = m_entries.byID(bundleIdentifier); entry && !entry->startupWMClass.isEmpty()) {
        classes << entry->startupWMClass;
    }
    // If "debian-xterm" has StartupWMClass "XTerm", the result is "XTerm", "debian-xterm"; if both
    // are equal, it is listed once. An id without an entry still yields itself.
    if (!classes.contains(bundleIdentifier)) {
        classes << bundleIdentifier;
    }
    return classes;
}

bool X11Workspace::startWatchingActivations()
{
    if (m_watching) {
        return true;
    }
    // A failure leaves m_watching false, so a later call can try again.
    if (!m_connection || !m_connection->watchRootProperties()) {
        return false;
    }
    m_watching = true;
    // The window already in front is the baseline and is not announced. It is read after
    // subscribing, so a change in between still arrives as an event.
    const quint32 window = activeWindow();
    m_lastActiveWindow = window;
    m_lastActiveProcess = window ? windowFacts(window).processIdentifier : -1;
    return true;
}

void X11Workspace::onPropertyChanged(quint32 window, quint32 atom)
{
    if (!m_watching || window != m_connection->root() || atom != m_connection->atom("_NET_ACTIVE_WINDOW")) {
        return;
    }
    const quint32 active = activeWindow();
    // With no active window the remembered values stay, so going from a window to none and back to
    // it emits nothing.
    if (active == 0 || active == m_lastActiveWindow) {
        return;
    }
    m_lastActiveWindow = active;
    RunningApplication app = identify(windowFacts(active));
    app.isActive = true;
    // Switching between two windows of one application is not an activation.
    const bool sameApplication = app.processIdentifier > 0 && app.processIdentifier == m_lastActiveProcess;
    // Stored after the comparison, which needs the previous value. Windows without a process id
    // store 0 and never match, so a switch between two of them is announced.
    m_lastActiveProcess = app.processIdentifier;
    if (!sameApplication) {
        emit applicationActivated(app);
    }
}

} // namespace quillane::desktop
