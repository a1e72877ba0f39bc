#include "platform/desktop/X11Connection.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <sys/uio.h>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillane::desktop {

namespace {

template <typename T>
struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// xcb keeps what it learns of an extension in its key: one for the process.
xcb_extension_t resourceExtension{"X-Resource", 0};

} // namespace

X11Connection::X11Connection(const QString &displayName, QObject *parent)
    : QObject(parent)
{
    const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName.toLocal8Bit();
    if (name.isEmpty()) {
        return;
    }
    m_display = XOpenDisplay(name.constData());
    if (!m_display) {
        return;
    }
    // xcb hands events and errors to us; Xlib never sees them, so its
    // process-wide error handler (which exits by default) is never involved.
    XSetEventQueueOwner(m_display, XCBOwnsEventQueue);
    m_xcb = XGetXCBConnection(m_display);
    if (!m_xcb || xcb_connection_has_error(m_xcb)) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        m_xcb = nullptr;
        return;
    }
    m_displayName = QString::fromLocal8Bit(name);
    const xcb_setup_t *setup = xcb_get_setup(m_xcb);
    m_resourceIdMask = setup->resource_id_mask;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < DefaultScreen(m_display) && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    m_root = it.data ? it.data->root : XCB_NONE;

    auto *notifier = new QSocketNotifier(xcb_get_file_descriptor(m_xcb), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11Connection::drainEvents);
}

X11Connection::~X11Connection()
{
    if (m_display) {
        XCloseDisplay(m_display);
    }
}

xcb_atom_t X11Connection::atom(const char *name)
{
    if (!m_xcb) {
        return XCB_NONE;
    }
    const QByteArray key(name);
    if (auto found = m_atoms.constFind(key); found != m_atoms.constEnd()) {
        return *found;
    }
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_xcb, xcb_intern_atom(m_xcb, 0, uint16_t(key.size()), key.constData()), nullptr));
    scheduleDrain();
    if (!reply) {
        return XCB_NONE;
    }
    m_atoms.insert(key, reply->atom);
    return reply->atom;
}

std::optional<X11Connection::Property> X11Connection::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    if (!m_xcb || window == XCB_NONE || name == XCB_NONE) {
        return std::nullopt;
    }
    xcb_generic_error_t *error = nullptr;
    // 1 MiB is far beyond any property read here (client lists, names, ids).
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(m_xcb, xcb_get_property(m_xcb, 0, window, name, type, 0, 1u << 18), &error));
    std::free(error);
    scheduleDrain();
    if (!reply || reply->type == XCB_NONE || reply->format == 0) {
        return std::nullopt;
    }
    Property result;
    result.type = reply->type;
    result.format = reply->format;
    const int length = xcb_get_property_value_length(reply.get());
    result.data = QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
    return result;
}

std::vector<quint32> X11Connection::cardinals(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    std::vector<quint32> values;
    const auto prop = property(window, name, type);
    if (!prop || prop->format != 32) {
        return values;
    }
    const qsizetype count = prop->data.size() / 4;
    values.resize(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        quint32 v;
        std::memcpy(&v, prop->data.constData() + i * 4, 4);
        values[size_t(i)] = v;
    }
    return values;
}

std::optional<QString> X11Connection::utf8Property(xcb_window_t window, const char *name)
{
    const auto prop = property(window, atom(name));
    if (!prop || prop->format != 8) {
        return std::nullopt;
    }
    QByteArray bytes = prop->data;
    // Some clients include the terminating NUL in the property.
    while (bytes.endsWith('\0')) {
        bytes.chop(1);
    }
    return QString::fromUtf8(bytes);
}

bool X11Connection::isWithin(xcb_window_t window, const QList<quint32> &ancestors)
{
    if (!m_xcb) {
        return false;
    }
    // Windows nest a few levels deep (a widget's window in its top-level, that
    // in the window manager's frame); the bound only guards against a window
    // tree that changes while it is walked.
    for (int depth = 0; depth < 64 && window != XCB_NONE && window != m_root; ++depth) {
        if (ancestors.contains(window)) {
            return true;
        }
        auto *tree = xcb_query_tree_reply(m_xcb, xcb_query_tree(m_xcb, window), nullptr);
        if (!tree) {
            return false;
        }
        window = tree->parent;
        std::free(tree);
    }
    return false;
}

bool X11Connection::isOfSameClient(xcb_window_t window, const QList<quint32> &windows) const
{
    // The server gives every client the same mask and a base of its own
    // outside it, so the bits outside the mask tell the client.
    if (!m_xcb || window == XCB_NONE || m_resourceIdMask == 0) {
        return false;
    }
    const quint32 client = window & ~m_resourceIdMask;
    return std::any_of(windows.begin(), windows.end(),
                       [&](quint32 other) { return other != XCB_NONE && (other & ~m_resourceIdMask) == client; });
}

std::optional<qint64> X11Connection::processOfClient(xcb_window_t window)
{
    if (!m_xcb || window == XCB_NONE) {
        return std::nullopt;
    }
    // The X-Resource extension's QueryClientIds (minor 4), asking for the
    // process id of the client that made `window`. Sent as it is on the wire:
    // the extension's own xcb library is not part of every desktop.
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(m_xcb, &resourceExtension);
    if (!extension || !extension->present) {
        return std::nullopt;
    }
    constexpr quint32 processIdMask = 2; // XRES_CLIENT_ID_PID_MASK
    // The head's opcodes and length are filled in by xcb.
    struct {
        quint8 major;
        quint8 minor;
        quint16 length;
        quint32 count;
        quint32 client;
        quint32 mask;
    } body{0, 0, 0, 1, window, processIdMask};
    // xcb uses the two parts before the request's own.
    iovec parts[3] = {};
    parts[2].iov_base = &body;
    parts[2].iov_len = sizeof(body);
    xcb_protocol_request_t request{1, &resourceExtension, 4, 0};
    const unsigned int sequence = xcb_send_request(m_xcb, XCB_REQUEST_CHECKED, parts + 2, &request);
    xcb_generic_error_t *error = nullptr;
    auto *reply = static_cast<quint8 *>(xcb_wait_for_reply(m_xcb, sequence, &error));
    std::free(error);
    if (!reply) {
        return std::nullopt;
    }
    // A 32-byte head with the number of ids, then each id: its spec (client,
    // mask), the length of its value in bytes, and the value.
    const quint32 extraWords = *reinterpret_cast<const quint32 *>(reply + 4);
    const quint32 ids = *reinterpret_cast<const quint32 *>(reply + 8);
    const quint8 *at = reply + 32;
    const quint8 *end = at + std::size_t(extraWords) * 4;
    std::optional<qint64> process;
    for (quint32 i = 0; i < ids && at + 12 <= end; ++i) {
        const quint32 mask = *reinterpret_cast<const quint32 *>(at + 4);
        const quint32 length = *reinterpret_cast<const quint32 *>(at + 8);
        if (mask == processIdMask && length == 4 && at + 16 <= end) {
            process = qint64(*reinterpret_cast<const quint32 *>(at + 12));
            break;
        }
        at += 12 + std::size_t(length);
    }
    std::free(reply);
    return process;
}

bool X11Connection::watchRootProperties()
{
    if (!m_xcb) {
        return false;
    }
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_generic_error_t *error =
        xcb_request_check(m_xcb, xcb_change_window_attributes_checked(m_xcb, m_root, XCB_CW_EVENT_MASK, &mask));
    const bool ok = error == nullptr;
    std::free(error);
    scheduleDrain();
    return ok;
}

void X11Connection::flush()
{
    if (m_xcb) {
        xcb_flush(m_xcb);
    }
}

bool X11Connection::sync()
{
    if (!m_display) {
        return false;
    }
    XFlush(m_display);
    Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(m_xcb, xcb_get_input_focus(m_xcb), nullptr));
    scheduleDrain();
    return reply != nullptr;
}

void X11Connection::scheduleDrain()
{
    // A request that waited for its reply may have read events into xcb's
    // queue without the socket becoming readable again.
    if (m_drainScheduled) {
        return;
    }
    m_drainScheduled = true;
    QMetaObject::invokeMethod(this, &X11Connection::drainEvents, Qt::QueuedConnection);
}

void X11Connection::drainEvents()
{
    m_drainScheduled = false;
    if (!m_xcb) {
        return;
    }
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_xcb)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
            const quint32 window = notify->window;
            const quint32 atom = notify->atom;
            std::free(event);
            emit propertyChanged(window, atom);
            continue;
        }
        // Errors of requests nobody waits for (response type 0) and other
        // events are of no interest.
        std::free(event);
    }
}

} // namespace quillane::desktop
