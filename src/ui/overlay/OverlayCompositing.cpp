/*
 * Talks to the X server over Qt's own connection to learn whether the desktop blends translucent
 * windows, and to read, activate, describe and shape windows by their X ids. Without such a
 * connection, as on Wayland, the window functions do nothing or return 0, and desktopComposites()
 * answers true. Compositing is judged by who owns a per-screen selection; a native event filter
 * reports changes of that owner. Functions that only send requests end with a flush, because no
 * reply is awaited that would push them out.
 */
#include "ui/overlay/OverlayCompositing.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QPolygon>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quillane::ui {

namespace {

// While empty, desktopComposites() asks the X server; a value here replaces that answer.
std::optional<bool> compositesOverride;

// The screen part of $DISPLAY (":1.0" is screen 0); Qt connects to the same display.
int x11ScreenNumber()
{
    // The dot is searched for from the last colon on, so dots in a host name do not count. ":1.2"
    // has its dot at 2 and gives screen 2; ":1" has none and gives 0, as do an unset variable and
    // a part that is not a number.
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    if (dot < 0) {
        return 0;
    }
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok && screen >= 0 ? screen : 0;
}

// For screen 0 the name is _NET_WM_CM_S0. With onlyIfExists the server returns no atom for a name
// nobody has used; without it the atom is created, which allows watching for a manager that has
// yet to start.
xcb_atom_t compositingSelection(xcb_connection_t *connection, bool onlyIfExists)
{
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(x11ScreenNumber());
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, onlyIfExists, quint16(name.size()), name.constData()), nullptr);
    const xcb_atom_t selection = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    // xcb hands replies over to the caller, to be released with free(), which accepts null after a
    // failed request.
    std::free(atom);
    return selection;
}

bool x11CompositingManagerRuns(xcb_connection_t *connection)
{
    const xcb_atom_t selection = compositingSelection(connection, true);
    if (selection == XCB_ATOM_NONE) {
        return false; // nobody ever created the name, so nobody owns it
    }
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

// The connection belongs to Qt and must not be closed here. It is null before the application
// object exists and on platforms other than X11.
xcb_connection_t *qtX11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // rem counts the current screen too, so the walk stops at the last one: asking for screen 5 of
    // 2 gives the second screen.
    for (int index = x11ScreenNumber(); index > 0 && screens.rem > 1; --index) {
        xcb_screen_next(&screens);
    }
    return screens.rem > 0 ? screens.data->root : XCB_NONE;
}

// Creates the atom if needed, so XCB_ATOM_NONE here means the request failed. Each call waits for
// a reply from the server.
xcb_atom_t internedAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, quint16(qstrlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Hears the X server tell Qt's connection of a new owner of the compositing
// manager's selection.
class CompositingSelectionFilter final : public QObject, public QAbstractNativeEventFilter {
public:
    // The context object owns the filter, so deleting it ends the watching; the destructor then
    // takes the filter out of the application if that still exists.
    CompositingSelectionFilter(QObject *context, quint8 selectionNotify, xcb_atom_t selection,
                               std::function<void()> changed)
        : QObject(context)
        , m_selectionNotify(selectionNotify)
        , m_selection(selection)
        , m_changed(std::move(changed))
    {
        qGuiApp->installNativeEventFilter(this);
    }
    ~CompositingSelectionFilter() override
    {
        if (qGuiApp) {
            qGuiApp->removeNativeEventFilter(this);
        }
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The mask drops the top bit, which X sets on events sent by other clients. The selection
        // is compared as well because this connection also hears about others, such as the
        // clipboard. The queued call is bound to the filter and is dropped if the filter is
        // deleted first.
        if ((event->response_type & 0x7f) == m_selectionNotify
            && reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event)->selection == m_selection) {
            // Outside Qt's event handling, which may be asked to draw again.
            QMetaObject::invokeMethod(this, m_changed, Qt::QueuedConnection);
        }
        // The event is never consumed, so Qt still handles it.
        return false;
    }

private:
    quint8 m_selectionNotify;
    xcb_atom_t m_selection;
    std::function<void()> m_changed;
};

} // namespace

// The callback reports changes only, not the state at the start, and carries no value; a caller
// reads desktopComposites() for that. If anything needed is missing, nothing is watched.
void watchDesktopCompositing(QObject *context, std::function<void()> changed)
{
    xcb_connection_t *connection = qtX11Connection();
    if (!connection || !context) {
        return;
    }
    // Qt has already agreed a version of the extension on its connection (its
    // clipboard follows selections the same way).
    const xcb_query_extension_reply_t *fixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    const xcb_window_t root = rootWindow(connection);
    const xcb_atom_t selection = compositingSelection(connection, false);
    if (!fixes || !fixes->present || root == XCB_NONE || selection == XCB_ATOM_NONE) {
        return;
    }
    // The server assigns extension event numbers at run time, so the type is the extension's first
    // event plus a fixed offset. The filter is in place before the events are requested.
    new CompositingSelectionFilter(context, quint8(fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY), selection,
                                   std::move(changed));
    // The last two masks cover a manager that goes away without handing over the selection,
    // because its window is destroyed or its connection closes.
    xcb_xfixes_select_selection_input(connection, root, selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(connection);
}

quint32 activeDesktopWindow()
{
    xcb_connection_t *connection = qtX11Connection();
    if (!connection) {
        return 0;
    }
    const xcb_window_t root = rootWindow(connection);
    const xcb_atom_t active = internedAtom(connection, "_NET_ACTIVE_WINDOW");
    if (root == XCB_NONE || active == XCB_ATOM_NONE) {
        return 0;
    }
    // Asks for one 32-bit unit, a single window id. A property that is not set comes back with
    // format 0, which the check below turns into the result 0.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
    quint32 window = 0;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        window = *static_cast<const quint32 *>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return window;
}

void activateDesktopWindow(quint32 window, quint32 requestedFrom)
{
    xcb_connection_t *connection = qtX11Connection();
    if (!connection || window == 0) {
        return;
    }
    const xcb_window_t root = rootWindow(connection);
    // Zeroed first, so the unused data words go out as 0. The event names the target window but is
    // sent to the root, where the window manager listens for such requests.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internedAtom(connection, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2; // source: a pager, acting for the user
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = requestedFrom;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
}

// These are plain properties, which a window manager reads when the window is mapped, so they have
// to be set before it is shown.
void describeOverlayWindow(quint32 window)
{
    xcb_connection_t *connection = qtX11Connection();
    if (!connection || window == 0) {
        return;
    }
    const xcb_atom_t desktop = internedAtom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t type = internedAtom(connection, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t notification = internedAtom(connection, "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    const xcb_atom_t state = internedAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t wanted[] = {
        internedAtom(connection, "_NET_WM_STATE_ABOVE"),
        internedAtom(connection, "_NET_WM_STATE_STICKY"),
        internedAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
        internedAtom(connection, "_NET_WM_STATE_SKIP_PAGER"),
    };
    if (desktop == XCB_ATOM_NONE || type == XCB_ATOM_NONE || notification == XCB_ATOM_NONE || state == XCB_ATOM_NONE) {
        return;
    }
    // All bits set is the value that means every desktop.
    const quint32 allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, type, XCB_ATOM_ATOM, 32, 1, &notification);
    // Added to the states already there: Qt merges its own (above, on top)
    // into the same list when it maps the window.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, state, XCB_ATOM_ATOM, 0, 64), nullptr);
    std::vector<xcb_atom_t> missing;
    // If the list cannot be read, this stays null with a count of 0 and each wanted state counts
    // as missing. If ABOVE is already listed, only the other three are appended.
    const xcb_atom_t *atoms = nullptr;
    int count = 0;
    if (reply && reply->format == 32) {
        atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        count = xcb_get_property_value_length(reply) / 4;
    }
    for (const xcb_atom_t atom : wanted) {
        if (atom != XCB_ATOM_NONE && std::find(atoms, atoms + count, atom) == atoms + count) {
            missing.push_back(atom);
        }
    }
    // Not before the loop is done, since atoms points into the reply.
    std::free(reply);
    if (!missing.empty()) {
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, state, XCB_ATOM_ATOM, 32, quint32(missing.size()),
                            missing.data());
    }
    xcb_flush(connection);
}

// Limits where the window receives the pointer without changing what it draws; clicks elsewhere
// reach the window below. An empty region sends no rectangles and lets all clicks through.
// Coordinates are relative to the window and are not scaled here.
void setWindowInputRegion(quint32 window, const QRegion &region)
{
    xcb_connection_t *connection = qtX11Connection();
    if (!connection || window == 0) {
        return;
    }
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(connection, &xcb_shape_id);
    if (!shape || !shape->present) {
        return;
    }
    std::vector<xcb_rectangle_t> rectangles;
    for (const QRect &rect : region) {
        rectangles.push_back(
            xcb_rectangle_t{qint16(rect.x()), qint16(rect.y()), quint16(rect.width()), quint16(rect.height())});
    }
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         quint32(rectangles.size()), rectangles.data());
    xcb_flush(connection);
}

bool desktopComposites()
{
    if (compositesOverride) {
        return *compositesOverride;
    }
    // Asks the server afresh on each call and waits for the answers, so it suits occasional checks
    // better than painting.
    xcb_connection_t *connection = qtX11Connection();
    return connection ? x11CompositingManagerRuns(connection) : true;
}

// Passing std::nullopt brings the real check back.
void setDesktopCompositesForTesting(std::optional<bool> composites)
{
    compositesOverride = composites;
}

QRegion regionOfShape(const QPainterPath &shape)
{
    // Curves become polygons whose points are rounded to whole pixels, so an edge at 6.5 lands on
    // 7.
    QRegion region;
    for (const QPolygonF &polygon : shape.toFillPolygons()) {
        region += QRegion(polygon.toPolygon(), Qt::WindingFill);
    }
    return region;
}

} // namespace quillane::ui
