/*
 * Decides whether the screen is locked by combining several independent sources: two screen-saver
 * services and the login session over D-Bus, and the X server's saver state and covering windows
 * over a private connection. Each source sets or clears its own part of the mask in
 * ScreenLockMonitor through setSource, which signals only when the mask turns from empty to
 * non-empty or back. The D-Bus watches report from the event loop as replies and signals arrive.
 * The X side reads events when its socket becomes readable and also whenever the state is asked
 * for, so an answer includes what the server has already sent.
 */
#include "platform/x11/ScreenLockMonitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QRect>
#include <QRegion>
#include <QSocketNotifier>
#include <QVariantMap>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/screensaver.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <functional>
#include <unordered_map>

namespace quillane::x11 {

namespace {

// xcb allocates its replies with malloc, so they must go back through free and not delete.
template <typename Reply>
struct FreeReply {
    void operator()(Reply *reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

} // namespace

// A screen-saver service on the session bus: asked once it has an owner
// (never started just to ask), then followed through its ActiveChanged signal.
class ScreenSaverServiceWatch final : public QObject {
    Q_OBJECT

public:
    // Follows owner changes and ActiveChanged before asking for the present state, so a change
    // that comes while the question is under way still arrives. The service name serves as the
    // interface name too.
    ScreenSaverServiceWatch(const QDBusConnection &bus, QString service, QString path, std::function<void(bool)> report,
                            QObject *parent)
        : QObject(parent)
        , m_bus(bus)
        , m_service(std::move(service))
        , m_path(std::move(path))
        , m_report(std::move(report))
    {
        // Without a bus nothing is ever reported, and this source stays inactive.
        if (!m_bus.isConnected()) {
            return;
        }
        auto *watcher = new QDBusServiceWatcher(m_service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &, const QString &, const QString &owner) {
                    // A service that goes away while active can send no further signal; without
                    // this report its source would count as locked for good. A new owner's state
                    // is unknown, so it is asked.
                    if (owner.isEmpty()) {
                        m_report(false);
                    } else {
                        query();
                    }
                });
        // QtDBus connects by the slot's signature given as text, so activeChanged must stay a real
        // slot taking one bool.
        m_bus.connect(m_service, m_path, m_service, QStringLiteral("ActiveChanged"), this, SLOT(activeChanged(bool)));
        query();
    }

public Q_SLOTS:
    void activeChanged(bool active) { m_report(active); }

private:
    void query()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(m_service, m_path, m_service, QStringLiteral("GetActive"));
        call.setAutoStartService(false);
        // As a child of this object the pending call is deleted with it, so the callback cannot
        // run on a destroyed watch.
        auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
            const QDBusPendingReply<bool> reply = *finished;
            finished->deleteLater();
            // An error counts as not active; that includes the usual case of nobody owning the
            // service name.
            m_report(!reply.isError() && reply.value());
        });
    }

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    std::function<void(bool)> m_report;
};

// This process's login session (system bus) and its LockedHint, which the
// desktop's locker sets through logind.
class LoginSessionWatch final : public QObject {
    Q_OBJECT

public:
    // Finds the session in up to two chained calls, first by process id and then by the id in the
    // environment. Until one of them succeeds nothing is followed or reported, and the source
    // stays inactive.
    LoginSessionWatch(const QDBusConnection &bus, std::function<void(bool)> report, QObject *parent)
        : QObject(parent)
        , m_bus(bus)
        , m_report(std::move(report))
    {
        if (!m_bus.isConnected()) {
            return;
        }
        QDBusMessage call = managerCall(QStringLiteral("GetSessionByPID"));
        // logind takes the process id as an unsigned 32-bit number, and the argument's type
        // decides the message's signature.
        call << uint(QCoreApplication::applicationPid());
        auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
            const QDBusPendingReply<QDBusObjectPath> reply = *finished;
            finished->deleteLater();
            if (!reply.isError()) {
                follow(reply.value().path());
                return;
            }
            // Started outside the session's process tree (a user service):
            // the session the environment names.
            const QString id = qEnvironmentVariable("XDG_SESSION_ID");
            if (id.isEmpty()) {
                return;
            }
            QDBusMessage byId = managerCall(QStringLiteral("GetSession"));
            byId << id;
            auto *second = new QDBusPendingCallWatcher(m_bus.asyncCall(byId), this);
            connect(second, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
                const QDBusPendingReply<QDBusObjectPath> session = *done;
                done->deleteLater();
                if (!session.isError()) {
                    follow(session.value().path());
                }
            });
        });
    }

public Q_SLOTS:
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
    {
        // One PropertiesChanged signal serves all the interfaces of the object, so those of others
        // are dropped here.
        if (interface != sessionInterface()) {
            return;
        }
        // The signal may carry the new value or only name the property as out of date; in the
        // second case the value has to be fetched.
        if (changed.contains(QStringLiteral("LockedHint"))) {
            m_report(changed.value(QStringLiteral("LockedHint")).toBool());
        } else if (invalidated.contains(QStringLiteral("LockedHint"))) {
            readLockedHint();
        }
    }

private:
    static QString service() { return QStringLiteral("org.freedesktop.login1"); }
    static QString sessionInterface() { return QStringLiteral("org.freedesktop.login1.Session"); }

    static QDBusMessage managerCall(const QString &method)
    {
        return QDBusMessage::createMethodCall(service(), QStringLiteral("/org/freedesktop/login1"),
                                              QStringLiteral("org.freedesktop.login1.Manager"), method);
    }

    void follow(const QString &path)
    {
        m_path = path;
        // Subscribed before the first read, so a lock that falls between the two is still heard
        // of. The slot's parameter types must match the signal's: a string, a map of variants and
        // a list of strings.
        m_bus.connect(service(), m_path, QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("PropertiesChanged"), this,
                      SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        readLockedHint();
    }

    void readLockedHint()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service(), m_path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << sessionInterface() << QStringLiteral("LockedHint");
        auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
            const QDBusPendingReply<QDBusVariant> reply = *finished;
            finished->deleteLater();
            // A session whose hint cannot be read counts as unlocked.
            m_report(!reply.isError() && reply.value().variant().toBool());
        });
    }

    QDBusConnection m_bus;
    QString m_path;
    std::function<void(bool)> m_report;
};

// The X side, on a connection of its own so that the events it asks for
// (every top-level window's mapping) never reach Qt's.
//
// A compositing manager draws the screen into the composite overlay window,
// which stands above every top-level window and is left out of the root's
// list of children; a locker that knows of it (xsecurelock) maps its windows
// inside it, where the root's events never tell of them. Its children count
// as unmanaged windows too, except the compositing manager's own drawing
// surface there.
class ScreenLockMonitorPrivate {
public:
    explicit ScreenLockMonitorPrivate(ScreenLockMonitor *owner)
        : q(owner)
    {
    }

    ~ScreenLockMonitorPrivate()
    {
        // The notifier watches the connection's socket, so it has to go before disconnecting
        // closes that descriptor.
        notifier.reset();
        if (connection) {
            xcb_disconnect(connection);
        }
    }

    // Connects, asks for events, takes stock of the windows already there and then starts
    // following. Events are asked for before each look at the present state, so a change in
    // between shows up in one or the other. Where Qt does not run on xcb the connection stays null
    // and only the D-Bus sources count.
    void open()
    {
        if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) {
            return;
        }
        int screenNumber = 0;
        connection = xcb_connect(nullptr, &screenNumber);
        // xcb_connect hands back an object even when it fails, and that object must be released as
        // well.
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
            return;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // Steps to the screen the display name chose and stops at the last one if the number is
        // too high; screen 1 of 2 takes one step.
        for (int index = screenNumber; index > 0 && screens.rem > 1; --index) {
            xcb_screen_next(&screens);
        }
        if (screens.rem == 0) {
            return;
        }
        root = screens.data->root;
        rootRect = QRect(0, 0, screens.data->width_in_pixels, screens.data->height_in_pixels);
        // The first flag tells of root's children being mapped, unmapped, moved or destroyed, the
        // second of root's own change of size.
        const quint32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        if (const xcb_query_extension_reply_t *randr = xcb_get_extension_data(connection, &xcb_randr_id);
            randr && randr->present) {
            ReplyPtr<xcb_randr_query_version_reply_t> version(
                xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
            // The request for monitors came with RandR 1.5, so 1.4 leaves this false and 1.5 or
            // 2.0 sets it.
            hasMonitors = version && (version->major_version > 1 || version->minor_version >= 5);
        }

        if (const xcb_query_extension_reply_t *shape = xcb_get_extension_data(connection, &xcb_shape_id);
            shape && shape->present) {
            // The server assigns each extension's event numbers at run time; handle adds the
            // event's own offset to this base.
            shapeEvent = shape->first_event;
            hasShape = true;
        }
        if (const xcb_query_extension_reply_t *saver = xcb_get_extension_data(connection, &xcb_screensaver_id);
            saver && saver->present) {
            saverEvent = saver->first_event;
            hasSaver = true;
            xcb_screensaver_select_input(connection, root, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
            // A saver that is already running sends no event until it changes, so its state is
            // asked once.
            ReplyPtr<xcb_screensaver_query_info_reply_t> info(
                xcb_screensaver_query_info_reply(connection, xcb_screensaver_query_info(connection, root), nullptr));
            saverOn = info && isSaverRunning(info->state);
        }
        // The overlay window is not known yet and may be taken for an ordinary unmanaged window
        // here; followCompositingManager removes it once it learns the id.
        scan(root);
        openCompositing(screenNumber);
        notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, q, [this] { drain(); });
        // The replies awaited above may have pulled events into xcb's own queue, where the socket
        // notifier cannot see them. This also makes the first report.
        drain();
    }

    // Handles every event the server has sent so far.
    void drain()
    {
        if (!connection) {
            return;
        }
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                handle(event);
                std::free(event);
            }
            // xcb_poll_for_event returns null both when nothing is waiting and when the connection
            // is broken, so the two are told apart here.
            if (xcb_connection_has_error(connection)) {
                notifier.reset();
                xcb_disconnect(connection);
                connection = nullptr;
                // Emptied before the report, so that a lost X server does not leave the screen
                // counted as locked. With no windows left, covers returns before it would use the
                // connection, which is null by now.
                unmanaged.clear();
                saverOn = false;
                report();
                return;
            }
            // Made once per batch, so the passing states between the events of one batch cause no
            // signal.
            report();
            // Waiting for the monitors' answer may have read further events
            // off the socket: they would wait there for the next event.
            xcb_generic_event_t *queued = xcb_poll_for_queued_event(connection);
            if (!queued) {
                return;
            }
            // This event may have changed the windows or the saver, so the loop goes round to read
            // what else is there and report again.
            handle(queued);
            std::free(queued);
        }
    }

    void report()
    {
        // Windows are joined into one region, since a locker may cover the screen with several.
        // One that lets input through adds nothing, however large it is.
        QRegion taking;
        for (const auto &[window, state] : unmanaged) {
            if (state.takesInput) {
                taking += state.frame;
            }
        }
        q->setSource(ScreenLockMonitor::coveringWindow, covers(taking));
        q->setSource(ScreenLockMonitor::xScreenSaver, saverOn);
    }

private:
    struct UnmanagedWindow {
        // In root coordinates and with the border included, as frameOf returns it.
        QRect frame;
        bool takesInput = true;
        // The root, or the composite overlay window (which lies on the root's
        // origin, so frames need no moving).
        xcb_window_t parent = XCB_NONE;
    };

    // The whole screen, or each monitor: a locker may map one window per
    // monitor and leave the parts of the screen no monitor shows.
    bool covers(const QRegion &taking)
    {
        // The usual case, and it spares a round trip to the server on each report.
        if (taking.isEmpty()) {
            return false;
        }
        // Two windows of 1920x1080 side by side on a 3840x1080 screen leave nothing over and pass
        // here.
        if ((QRegion(rootRect) - taking).isEmpty()) {
            return true;
        }
        if (!hasMonitors) {
            return false;
        }
        // Asked each time rather than followed: only while some unmanaged
        // window takes input at all, and monitors change without the root.
        ReplyPtr<xcb_randr_get_monitors_reply_t> monitors(
            xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
        if (!monitors || xcb_randr_get_monitors_monitors_length(monitors.get()) == 0) {
            return false;
        }
        // Monitors of 1920x1080 and 1280x1024 side by side make a 3200x1080 root with a strip of
        // 1280x56 that neither shows. One window per monitor fails the test above because of that
        // strip, yet passes this one.
        for (xcb_randr_monitor_info_iterator_t monitor = xcb_randr_get_monitors_monitors_iterator(monitors.get());
             monitor.rem > 0; xcb_randr_monitor_info_next(&monitor)) {
            const QRect shown(monitor.data->x, monitor.data->y, monitor.data->width, monitor.data->height);
            if (!(QRegion(shown) - taking).isEmpty()) {
                return false;
            }
        }
        return true;
    }

    // Sets up the overlay part only when everything it needs is there; otherwise hasCompositing
    // stays false, overlay stays unset and only root's children are followed.
    void openCompositing(int screenNumber)
    {
        const xcb_query_extension_reply_t *fixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
        const xcb_query_extension_reply_t *composite = xcb_get_extension_data(connection, &xcb_composite_id);
        // XFixes tells when the compositing manager changes, and Composite gives the overlay
        // window; one without the other is of no use here.
        if (!fixes || !fixes->present || !composite || !composite->present) {
            return;
        }
        // Both extensions answer only a client that said which version it speaks.
        ReplyPtr<xcb_xfixes_query_version_reply_t> fixesVersion(
            xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
        ReplyPtr<xcb_composite_query_version_reply_t> compositeVersion(
            xcb_composite_query_version_reply(connection, xcb_composite_query_version(connection, 0, 4), nullptr));
        // The overlay window came with Composite 0.3, so 0.2 is turned away while 0.4 and 1.0
        // pass.
        if (!fixesVersion || !compositeVersion
            || (compositeVersion->major_version == 0 && compositeVersion->minor_version < 3)) {
            return;
        }
        // A compositing manager announces itself by owning a selection named after its screen,
        // such as _NET_WM_CM_S0 for screen 0.
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
        ReplyPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr));
        if (!atom) {
            return;
        }
        compositingSelection = atom->atom;
        fixesEvent = fixes->first_event;
        hasCompositing = true;
        // Covers a manager taking the selection, its window being destroyed and its connection
        // closing. Asked for before the present owner is read, so a change in between is not lost.
        xcb_xfixes_select_selection_input(connection, root, compositingSelection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        followCompositingManager();
    }

    // The overlay window exists while some client holds it, and asking for it
    // creates and maps it when nobody does: asked only while a compositing
    // manager runs, and given back at once. Its id stays the same while the
    // server runs.
    void followCompositingManager()
    {
        ReplyPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, compositingSelection), nullptr));
        compositingManager = owner ? owner->owner : xcb_window_t(XCB_NONE);
        // Windows already tracked inside the overlay stay tracked when the manager goes; their own
        // unmap or destroy events remove them, so a locker there still counts.
        if (compositingManager == XCB_NONE) {
            return;
        }
        if (overlay == XCB_NONE) {
            ReplyPtr<xcb_composite_get_overlay_window_reply_t> reply(xcb_composite_get_overlay_window_reply(
                connection, xcb_composite_get_overlay_window(connection, root), nullptr));
            xcb_composite_release_overlay_window(connection, root);
            if (!reply) {
                return;
            }
            overlay = reply->overlay_win;
            // Seen mapping at the root before it was known: a container, not a window of its own.
            unmanaged.erase(overlay);
        }
        watchOverlay();
    }

    // Read afresh: which of the windows there are the compositing manager's
    // may have changed with it.
    void watchOverlay()
    {
        // From here on, events about the overlay's children arrive with the overlay as their event
        // window, which is how handle tells them from root's.
        const quint32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, overlay, XCB_CW_EVENT_MASK, &mask);
        // Forgotten before the new scan, because a window tracked under the former manager may
        // belong to the present one and must then drop out.
        forgetChildrenOf(overlay);
        scan(overlay);
    }

    void forgetChildrenOf(xcb_window_t parent)
    {
        std::erase_if(unmanaged, [parent](const auto &entry) { return entry.second.parent == parent; });
    }

    // Windows of one client share the high bits of their ids.
    bool ofCompositingManager(xcb_window_t window) const
    {
        // The mask marks the bits a client chooses itself, so its complement leaves the client's
        // part. With a mask of 0x1fffff, windows 0x2400003 and 0x2400010 both give 0x2400000 and
        // belong together, while 0x2600001 gives 0x2600000 and does not.
        const quint32 client = ~xcb_get_setup(connection)->resource_id_mask;
        return compositingManager != XCB_NONE && (window & client) == (compositingManager & client);
    }

    // Whether a newly mapped window is one to follow: unmanaged at the root,
    // any under the overlay window but the compositing manager's own.
    bool follows(xcb_window_t parent, xcb_window_t window, bool overrideRedirect)
    {
        // Override-redirect marks a window the window manager leaves alone, as lockers' windows
        // are. The overlay is only a container, and its children are judged one by one.
        if (parent == root) {
            return overrideRedirect && window != overlay;
        }
        // While the overlay is unknown its id is XCB_NONE, which must not match a parent by
        // chance.
        if (parent != overlay || overlay == XCB_NONE) {
            return false;
        }
        if (compositingManager == XCB_NONE) {
            // A starting compositing manager may map its surface before it
            // takes the selection that names it.
            ReplyPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
                connection, xcb_get_selection_owner(connection, compositingSelection), nullptr));
            compositingManager = owner ? owner->owner : xcb_window_t(XCB_NONE);
        }
        return !ofCompositingManager(window);
    }

    static bool isSaverRunning(quint8 state)
    {
        // Cycling means the saver is running and changing its picture, so it counts as on; off and
        // disabled do not.
        return state == XCB_SCREENSAVER_STATE_ON || state == XCB_SCREENSAVER_STATE_CYCLE;
    }

    // X gives the position of the border's outer corner but the size without the border. A window
    // of 1920x1080 at -1,-1 with a border of 1 thus takes up 1922x1082 and covers a 1920x1080
    // screen.
    static QRect frameOf(int x, int y, int width, int height, int border)
    {
        return QRect(x, y, width + 2 * border, height + 2 * border);
    }

    // Takes up the windows already mapped under a parent, for which no map event will come.
    void scan(xcb_window_t parent)
    {
        ReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr));
        if (!tree) {
            return;
        }
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        std::vector<xcb_get_geometry_cookie_t> geometries;
        // All requests go out before the first reply is awaited, so the scan waits about one round
        // trip in place of two for each window.
        for (int index = 0; index < count; ++index) {
            attributes.push_back(xcb_get_window_attributes(connection, children[index]));
            geometries.push_back(xcb_get_geometry(connection, children[index]));
        }
        for (int index = 0; index < count; ++index) {
            ReplyPtr<xcb_get_window_attributes_reply_t> attribute(
                xcb_get_window_attributes_reply(connection, attributes[size_t(index)], nullptr));
            ReplyPtr<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(connection, geometries[size_t(index)], nullptr));
            // A window destroyed since the list was made gives null replies and is passed over.
            // Input-only windows draw nothing, so they cannot hide the screen.
            if (attribute && geometry && follows(parent, children[index], attribute->override_redirect)
                && attribute->map_state != XCB_MAP_STATE_UNMAPPED
                && attribute->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
                track(children[index], parent,
                      frameOf(geometry->x, geometry->y, geometry->width, geometry->height, geometry->border_width));
            }
        }
    }

    void track(xcb_window_t window, xcb_window_t parent, QRect frame)
    {
        if (hasShape) {
            // A compositor's overlay window covers the screen too, but lets
            // every click through: its input region is emptied after it maps.
            xcb_shape_select_input(connection, window, 1);
        }
        // Read after the shape events were asked for, so a region emptied in between is in this
        // answer or follows as an event. A window already in the map is simply overwritten.
        unmanaged[window] = UnmanagedWindow{frame, takesInput(window), parent};
    }

    bool takesInput(xcb_window_t window)
    {
        // Without the Shape extension a window cannot have an input region of its own, so it takes
        // input everywhere.
        if (!hasShape) {
            return true;
        }
        ReplyPtr<xcb_shape_get_rectangles_reply_t> rectangles(xcb_shape_get_rectangles_reply(
            connection, xcb_shape_get_rectangles(connection, window, XCB_SHAPE_SK_INPUT), nullptr));
        // Only whether there is any input region matters, not where it lies; report then counts
        // the whole frame. A window that is gone gives no reply and counts as letting input
        // through.
        return rectangles && rectangles->rectangles_len > 0;
    }

    // Does for one window what scan does for many. The map event carries neither class nor
    // geometry, so both are asked for, and a window already gone again is not tracked.
    void mapped(xcb_window_t window, xcb_window_t parent)
    {
        ReplyPtr<xcb_get_window_attributes_reply_t> attribute(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
        ReplyPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
        if (attribute && geometry && attribute->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
            track(window, parent,
                  frameOf(geometry->x, geometry->y, geometry->width, geometry->height, geometry->border_width));
        }
    }

    // Only brings the stored state up to date; drain calls report once the events at hand are
    // through.
    void handle(xcb_generic_event_t *event)
    {
        // The top bit marks events sent by another client and is no part of the type.
        const quint8 type = event->response_type & 0x7f;
        switch (type) {
        case XCB_MAP_NOTIFY: {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            // For these events the event field is the window they were asked for on, here the
            // parent. The overlay itself mapping at root means its children, forgotten when it was
            // unmapped, have to be read again.
            if (map->event == root && map->window == overlay) {
                // Taken again by a compositing manager.
                watchOverlay();
            } else if (follows(map->event, map->window, map->override_redirect)) {
                mapped(map->window, map->event);
            }
            return;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto *unmap = reinterpret_cast<xcb_unmap_notify_event_t *>(event);
            if (unmap->event == root && unmap->window == overlay) {
                // With the overlay hidden its children are not seen either, though they get no
                // unmap events of their own.
                forgetChildrenOf(overlay);
            } else if (unmap->event == root || unmap->event == overlay) {
                unmanaged.erase(unmap->window);
            }
            return;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto *destroy = reinterpret_cast<xcb_destroy_notify_event_t *>(event);
            // Erasing an id that is not in the map does nothing, so windows that were never
            // followed need no check.
            unmanaged.erase(destroy->window);
            if (destroy->window == overlay) {
                forgetChildrenOf(overlay);
            }
            return;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto *configure = reinterpret_cast<xcb_configure_notify_event_t *>(event);
            // Root changes size when the screen's resolution or layout does; a stale rectangle
            // would make covers measure against the wrong area.
            if (configure->window == root) {
                rootRect = QRect(0, 0, configure->width, configure->height);
            } else if (const auto found = unmanaged.find(configure->window); found != unmanaged.end()) {
                found->second.frame =
                    frameOf(configure->x, configure->y, configure->width, configure->height, configure->border_width);
            }
            return;
        }
        default:
            break;
        }
        // These event numbers are known only at run time, so they cannot be cases of the switch.
        // The flags matter because an absent extension's base stays 0 and could match another
        // event's number.
        if (hasCompositing && type == fixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            followCompositingManager();
        } else if (hasSaver && type == saverEvent + XCB_SCREENSAVER_NOTIFY) {
            saverOn = isSaverRunning(reinterpret_cast<xcb_screensaver_notify_event_t *>(event)->state);
        } else if (hasShape && type == shapeEvent + XCB_SHAPE_NOTIFY) {
            const auto *shape = reinterpret_cast<xcb_shape_notify_event_t *>(event);
            if (const auto found = unmanaged.find(shape->affected_window);
                found != unmanaged.end() && shape->shape_kind == XCB_SHAPE_SK_INPUT) {
                // The event tells that the input region changed; the region itself is asked for
                // again, so this path and track judge it alike.
                found->second.takesInput = takesInput(shape->affected_window);
            }
        }
    }

    ScreenLockMonitor *q;
    // Null while the X side is off or after the connection broke; drain checks it before it does
    // anything else.
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
    QRect rootRect;
    bool hasShape = false;
    quint8 shapeEvent = 0;
    bool hasSaver = false;
    quint8 saverEvent = 0;
    bool saverOn = false;
    bool hasMonitors = false;
    bool hasCompositing = false;
    quint8 fixesEvent = 0;
    xcb_atom_t compositingSelection = XCB_ATOM_NONE;
    xcb_window_t compositingManager = XCB_NONE;
    // The composite overlay window, once known.
    xcb_window_t overlay = XCB_NONE;
    // Holds the followed windows that are mapped, at root and inside the overlay alike, including
    // those that let input through, since their input region may change later.
    std::unordered_map<xcb_window_t, UnmanagedWindow> unmanaged;
    std::unique_ptr<QSocketNotifier> notifier;
};

ScreenLockMonitor::ScreenLockMonitor(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<ScreenLockMonitorPrivate>(this))
{
    // Gives each watch a callback bound to its own source, so the watches need not know of one
    // another. They are children of the monitor and go with it.
    const auto reporter = [this](Source source) { return [this, source](bool active) { setSource(source, active); }; };
    new ScreenSaverServiceWatch(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.ScreenSaver"),
                                QStringLiteral("/org/freedesktop/ScreenSaver"), reporter(freedesktopScreenSaver), this);
    new ScreenSaverServiceWatch(QDBusConnection::sessionBus(), QStringLiteral("org.gnome.ScreenSaver"),
                                QStringLiteral("/org/gnome/ScreenSaver"), reporter(gnomeScreenSaver), this);
    new LoginSessionWatch(QDBusConnection::systemBus(), reporter(loginSession), this);
    // May call setSource before the constructor is done, when nobody can be connected to
    // lockedChanged yet; a caller has to ask isLocked for the state at the start.
    d->open();
}

// Defined here because the unique_ptr needs the complete ScreenLockMonitorPrivate to delete it.
ScreenLockMonitor::~ScreenLockMonitor() = default;

ScreenLockSource ScreenLockSource::desktop()
{
    // Both functions hold the monitor, so it lives as long as either of them or a copy does.
    auto monitor = std::make_shared<ScreenLockMonitor>();
    ScreenLockSource source;
    source.isLocked = [monitor] { return monitor->isLocked(); };
    source.watch = [monitor](QObject *context, std::function<void()> changed) {
        // Queued: the monitor may learn of a lock while the caller asks it.
        QObject::connect(monitor.get(), &ScreenLockMonitor::lockedChanged, context, changed, Qt::QueuedConnection);
    };
    return source;
}

bool ScreenLockMonitor::isLocked()
{
    return activeSources() != 0;
}

std::uint8_t ScreenLockMonitor::activeSources()
{
    // Reads what the X server has sent since the last turn of the event loop, so lockedChanged may
    // be emitted from within this call.
    d->drain();
    return m_active;
}

void ScreenLockMonitor::setSource(Source source, bool active)
{
    const std::uint8_t before = m_active;
    m_active = active ? std::uint8_t(m_active | source) : std::uint8_t(m_active & ~source);
    // A further source joining or one of several leaving changes the mask without a signal. With
    // two active, clearing the first emits nothing and clearing the second emits false.
    if ((before != 0) != (m_active != 0)) {
        emit lockedChanged(m_active != 0);
    }
}

} // namespace quillane::x11

#include "ScreenLockMonitor.moc"
