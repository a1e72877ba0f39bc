/*
 * Drives another process's user interface over the AT-SPI accessibility bus, with blocking D-Bus
 * calls to read it and xdotool to press it. A lookup by process id first finds the application on
 * the registry, narrows to one window if a title was set, then walks the element tree breadth
 * first comparing names. The connection in m_bus is opened lazily by that lookup, while the calls
 * that take an Element use m_bus unchecked, so an Element should come from a lookup on the same
 * object. A failed call yields an empty value rather than an error, so a vanished element looks
 * like one without name, children or size.
 */
#include "AccessibleTree.h"

#include "QuillaneSession.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <deque>

namespace quillane::test {

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// Limit for each single D-Bus call, in milliseconds; a tree walk makes several calls per element,
// so its total can be far longer.
constexpr int callTimeoutMs = 3000;
// Bit of the first state word: the element is on the screen.
constexpr quint32 stateShowing = 1u << 24;

} // namespace

// The accessibility bus is separate from the session bus, which is only asked for its address.
// m_bus is set only once the new connection is up, so after a failure the next lookup tries again.
bool AccessibleTree::connect()
{
    QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(request, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    QDBusConnection bus =
        QDBusConnection::connectToBus(reply.arguments().constFirst().toString(), QStringLiteral("quillane-e2e-a11y"));
    if (!bus.isConnected()) {
        return false;
    }
    m_bus = bus;
    return true;
}

QList<AccessibleTree::Element> AccessibleTree::children(const Element &element)
{
    QList<Element> found;
    QDBusMessage call = QDBusMessage::createMethodCall(element.service, element.path, accessibleInterface,
                                                       QStringLiteral("GetChildren"));
    const QDBusMessage reply = m_bus->call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return found;
    }
    // The reply is an array of (service, object path) pairs that Qt leaves undecoded. The argument
    // has to be const: the const overloads of beginArray and beginStructure read, the others
    // write.
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        found.append({service, path.path()});
    }
    list.endArray();
    return found;
}

// The registry's children are the running applications, each known by its bus name. The bus itself
// is asked which process owns that name, so the match does not depend on what the application
// calls itself.
std::optional<AccessibleTree::Element> AccessibleTree::application(qint64 pid)
{
    if (!m_bus && !connect()) {
        return std::nullopt;
    }
    for (const Element &app : children({QStringLiteral("org.a11y.atspi.Registry"), rootPath})) {
        const auto owner = m_bus->interface()->servicePid(app.service);
        if (owner.isValid() && qint64(owner.value()) == pid) {
            return Element{app.service, rootPath};
        }
    }
    return std::nullopt;
}

std::optional<AccessibleTree::Element> AccessibleTree::root(qint64 pid)
{
    const auto app = application(pid);
    // Without a window title the application itself is the start of the search. With one, a window
    // that is not there gives nothing, not a search of the other windows.
    if (!app || m_window.isEmpty()) {
        return app;
    }
    for (const Element &window : children(*app)) {
        if (name(window) == m_window) {
            return window;
        }
    }
    return std::nullopt;
}

QString AccessibleTree::name(const Element &element)
{
    QDBusMessage call = QDBusMessage::createMethodCall(element.service, element.path,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << accessibleInterface << QStringLiteral("Name");
    const QDBusMessage reply = m_bus->call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    // A property read through Properties.Get arrives wrapped in a variant, which has to be opened
    // before the string can be taken.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

bool AccessibleTree::showing(const Element &element)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(element.service, element.path, accessibleInterface, QStringLiteral("GetState"));
    const QDBusMessage reply = m_bus->call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    const QDBusArgument words = reply.arguments().constFirst().value<QDBusArgument>();
    QList<quint32> states;
    words >> states;
    // The states come as a list of 32-bit words; bit 24 lies in the first, so the others are not
    // looked at.
    return !states.isEmpty() && (states.constFirst() & stateShowing) != 0;
}

std::optional<AccessibleTree::Element> AccessibleTree::find(qint64 pid, const QString &wanted, bool prefix)
{
    const auto app = root(pid);
    if (!app) {
        return std::nullopt;
    }
    // The first match that is not showing is kept as a fallback while the walk goes on; a showing
    // match ends the walk at once. A result is therefore no proof that the element is visible.
    std::optional<Element> hidden;
    std::deque<Element> queue{*app};
    while (!queue.empty()) {
        const Element element = queue.front();
        queue.pop_front();
        const QString current = name(element);
        if (prefix ? current.startsWith(wanted) : current == wanted) {
            if (showing(element)) {
                return element;
            }
            if (!hidden) {
                hidden = element;
            }
        }
        for (const Element &child : children(element)) {
            queue.push_back(child);
        }
    }
    return hidden;
}

QStringList AccessibleTree::names(qint64 pid)
{
    QStringList all;
    const auto app = root(pid);
    if (!app) {
        return all;
    }
    std::deque<Element> queue{*app};
    while (!queue.empty()) {
        const Element element = queue.front();
        queue.pop_front();
        if (const QString current = name(element); !current.isEmpty()) {
            all.append(current);
        }
        for (const Element &child : children(element)) {
            queue.push_back(child);
        }
    }
    return all;
}

QRect AccessibleTree::extents(const Element &element)
{
    QDBusMessage call = QDBusMessage::createMethodCall(element.service, element.path,
                                                       QStringLiteral("org.a11y.atspi.Component"),
                                                       QStringLiteral("GetExtents"));
    call << quint32(0); // screen coordinates
    const QDBusMessage reply = m_bus->call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // The null rectangle has width and height 0, which click() refuses to press.
        return {};
    }
    const QDBusArgument box = reply.arguments().constFirst().value<QDBusArgument>();
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    box.beginStructure();
    box >> x >> y >> width >> height;
    box.endStructure();
    return QRect(x, y, width, height);
}

QString AccessibleTree::text(const Element &element)
{
    QDBusMessage call = QDBusMessage::createMethodCall(element.service, element.path,
                                                       QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"));
    // From offset 0 to -1, which stands for the end of the text.
    call << 0 << -1;
    const QDBusMessage reply = m_bus->call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().constFirst().toString();
}

std::optional<AccessibleTree::Element> AccessibleTree::waitFor(qint64 pid, const QString &wanted, int timeoutMs,
                                                                bool prefix)
{
    std::optional<Element> found;
    waitUntil(
        [&] {
            // Each attempt walks the tree afresh, so elements created since the last one are seen.
            found = find(pid, wanted, prefix);
            return found.has_value();
        },
        timeoutMs);
    return found;
}

bool AccessibleTree::click(qint64 pid, const QString &wanted, int timeoutMs, const QString &viewport)
{
    const auto element = waitFor(pid, wanted, timeoutMs);
    if (!element) {
        return false;
    }
    QRect box = extents(*element);
    if (!viewport.isEmpty()) {
        const auto area = find(pid, viewport);
        if (!area) {
            return false;
        }
        // Four pixels are cut from the top and bottom edges, so a middle right on the border still
        // counts as outside. An area with y 100 and height 400 covers rows 100 to 499 and leaves
        // 104 to 495; a middle at 600 then turns the wheel down.
        const QRect visible = extents(*area).adjusted(0, 4, 0, -4);
        // At most 20 turns, so an element the wheel cannot bring in, such as one off to the side,
        // ends in false instead of an endless loop.
        for (int turn = 0; turn < 20 && !visible.contains(box.center()); ++turn) {
            // Wheel down (5) to reach what lies below, up (4) for what lies above.
            const QString wheel = box.center().y() > visible.bottom() ? QStringLiteral("5") : QStringLiteral("4");
            run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(visible.center().x()),
                                            QString::number(visible.center().y()), QStringLiteral("click"), wheel});
            // The program needs a moment to scroll before the element's new place is read; the old
            // one would steer the next turn wrongly.
            spin(100);
            box = extents(*element);
        }
        if (!visible.contains(box.center())) {
            return false;
        }
    }
    // Checked after scrolling because the box may have been read again there.
    if (box.width() <= 0 || box.height() <= 0) {
        return false;
    }
    const QPoint middle = box.center();
    // True means xdotool ran successfully, not that the element reacted; callers have to wait for
    // the effect themselves.
    return run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(middle.x()),
                                           QString::number(middle.y()), QStringLiteral("click"), QStringLiteral("1")})
        == 0;
}

} // namespace quillane::test
