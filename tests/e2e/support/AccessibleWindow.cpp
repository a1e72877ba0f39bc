/*
 * Reads another process's user interface over the AT-SPI accessibility bus and works it, through
 * accessible actions or through pointer events sent with xdotool. The constructor asks the session
 * bus for the address of the accessibility bus and connects there. After that the questions about
 * an object are blocking D-Bus calls made by call(), and answered() turns a failed one into an
 * empty or false result. Lookups begin at window(), which goes from the registry to the
 * application with the wanted pid and on to its window, and walk() searches down from there. The
 * tree is not cached: a Node carries a bus name and an object path, and its state is asked for
 * anew each time.
 */
#include "AccessibleWindow.h"

#include "QuillaneSession.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <atomic>

namespace quillane::test {

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");

// Each reader has its own connection: one that closes must not cut off another.
QString uniqueConnectionName()
{
    // Qt keeps connections in a process-wide table by name, so two readers with one name would
    // share a connection. The counter is atomic so that readers made on different threads still
    // get different numbers.
    static std::atomic<int> next{0};
    return QStringLiteral("quillane-e2e-a11y-%1").arg(next++);
}

// Callers go straight on to constFirst(), which needs a non-empty list, so a reply without
// arguments counts as unanswered just like an error or a timeout. The type of the first argument
// is not checked here.
bool answered(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

} // namespace

// m_bus is built from m_connectionName, so the class must declare the name first: members are
// initialised in the order of declaration. Until the wait below succeeds, m_bus is an unconnected
// handle. Giving up does not throw; m_failure then holds the message of the last attempt.
AccessibleWindowReader::AccessibleWindowReader()
    : m_connectionName(uniqueConnectionName())
    , m_bus(m_connectionName)
{
    // The session's accessibility bus launcher can refuse at once while it is
    // still busy with the clients of the test before, and on a loaded machine
    // the bus it names can refuse the connection for a moment too: ask again,
    // and connect again, for a while.
    waitUntil(
        [&] {
            const QDBusMessage reply = QDBusConnection::sessionBus().call(
                QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                               QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                QDBus::Block, stepMs);
            if (!answered(reply)) {
                m_failure = reply.errorMessage();
                return false;
            }
            // connectToBus() returns the existing connection when the name is already taken, so
            // without this a retry would get the failed connection of the round before. In the
            // first round there is nothing to remove.
            QDBusConnection::disconnectFromBus(m_connectionName);
            m_bus = QDBusConnection::connectToBus(reply.arguments().constFirst().toString(), m_connectionName);
            m_failure = m_bus.lastError().message();
            return m_bus.isConnected();
        },
        20000);
}

AccessibleWindowReader::~AccessibleWindowReader()
{
    // This only takes the name out of Qt's table. The connection itself closes when the last
    // handle to it goes, here m_bus, which is destroyed after this body.
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// The visitor never stops the walk, so names come in depth-first order, with duplicates and hidden
// objects included and nameless ones left out. A missing window gives the same empty list as a
// window without named objects.
QStringList AccessibleWindowReader::namesInWindow(qint64 pid, const QString &title)
{
    QStringList names;
    if (const auto root = window(pid, title)) {
        walk(*root, [&](const Node &, const QString &name) {
            names.append(name);
            return false;
        });
    }
    return names;
}

std::optional<QRect> AccessibleWindowReader::screenRectOf(qint64 pid, const QString &title, const QString &name,
                                                          bool labels)
{
    const auto root = window(pid, title);
    std::optional<QRect> found;
    if (root) {
        walk(*root, [&](const Node &node, const QString &text) {
            // The role costs another bus call, so it is asked only once the name has matched, and
            // only when labels are unwanted.
            if (text == name && (labels || roleName(node) != QStringLiteral("label"))) {
                // A hidden object (another tab's, say) has no size.
                const QRect rect = extents(node);
                if (rect.width() > 0 && rect.height() > 0) {
                    found = rect;
                }
            }
            return found.has_value();
        });
    }
    return found;
}

// Gives the first match that has a size, or else the first hidden match, so a result does not
// prove that the object can be seen. With prefix set, "Save" also finds "Save as".
std::optional<AccessibleWindowReader::Node> AccessibleWindowReader::find(qint64 pid, const QString &title,
                                                                         const QString &name, bool prefix, bool labels)
{
    const auto root = window(pid, title);
    if (!root) {
        return std::nullopt;
    }
    std::optional<Node> shown;
    std::optional<Node> hidden;
    walk(*root, [&](const Node &node, const QString &text) {
        if (!(prefix ? text.startsWith(name) : text == name)
            || (!labels && roleName(node) == QStringLiteral("label"))) {
            return false;
        }
        // A hidden object has no size.
        if (!extents(node).isEmpty()) {
            shown = node;
            return true;
        }
        if (!hidden) {
            hidden = node;
        }
        return false;
    });
    return shown ? shown : hidden;
}

// Each try starts again from the window, so the window itself may still be missing when the wait
// begins. A hidden match ends the wait too, because find() falls back to one.
std::optional<AccessibleWindowReader::Node> AccessibleWindowReader::waitFor(qint64 pid, const QString &title,
                                                                            const QString &name, int timeoutMs,
                                                                            bool prefix)
{
    std::optional<Node> found;
    waitUntil(
        [&] {
            found = find(pid, title, name, prefix);
            return found.has_value();
        },
        timeoutMs);
    return found;
}

std::optional<AccessibleWindowReader::Node> AccessibleWindowReader::waitForControl(qint64 pid, const QString &title,
                                                                                   const QString &name, int timeoutMs)
{
    std::optional<Node> found;
    waitUntil(
        [&] {
            // The name must match exactly and labels are passed over, since a label beside a field
            // often bears the same name and would otherwise be found in its place.
            found = find(pid, title, name, false, false);
            return found.has_value();
        },
        timeoutMs);
    return found;
}

QString AccessibleWindowReader::text(const Node &node)
{
    // The end offset -1 stands for the end of the text, so the whole content is asked for. An
    // empty result can mean an empty text or a failed call.
    const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
    return answered(reply) ? reply.arguments().constFirst().toString() : QString();
}

std::optional<AccessibleWindowReader::Value> AccessibleWindowReader::value(const Node &node)
{
    const auto property = [&](const QString &name) -> std::optional<double> {
        const QDBusMessage reply = call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {QStringLiteral("org.a11y.atspi.Value"), name});
        if (!answered(reply)) {
            return std::nullopt;
        }
        bool ok = false;
        // Properties.Get wraps its answer in a variant, which has to be opened before the number
        // can be read.
        const double number = reply.arguments().constFirst().value<QDBusVariant>().variant().toDouble(&ok);
        return ok ? std::optional<double>(number) : std::nullopt;
    };
    const auto current = property(QStringLiteral("CurrentValue"));
    const auto minimum = property(QStringLiteral("MinimumValue"));
    const auto maximum = property(QStringLiteral("MaximumValue"));
    // A range with one part missing is of no use to compare with, so a single failed read gives up
    // the whole value.
    if (!current || !minimum || !maximum) {
        return std::nullopt;
    }
    return Value{*current, *minimum, *maximum};
}

// Success means that the xdotool run for the click returned 0, not that the application reacted to
// it. With a viewport named, the wheel is turned until the centre of the object lies inside it.
bool AccessibleWindowReader::click(qint64 pid, const QString &title, const QString &name, int timeoutMs,
                                   const QString &viewport)
{
    const auto node = waitFor(pid, title, name, timeoutMs);
    if (!node) {
        return false;
    }
    const auto pointerAt = [](const QPoint &point, const QString &button) {
        return run(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                    QStringLiteral("click"), button})
            == 0;
    };
    QRect box = extents(*node);
    if (!viewport.isEmpty()) {
        const auto area = find(pid, title, viewport);
        if (!area) {
            return false;
        }
        // Four pixels are cut off at the top and bottom so that an object at the very edge is
        // scrolled further in. A viewport from y 100 to 299 counts as 104 to 295, and a centre at
        // 297 gets another turn of the wheel down.
        const QRect visible = extents(*area).adjusted(0, 4, 0, -4);
        for (int turn = 0; turn < 20 && !visible.contains(box.center()); ++turn) {
            // Wheel down (5) to reach what lies below, up (4) for what lies above.
            pointerAt(visible.center(),
                      box.center().y() > visible.bottom() ? QStringLiteral("5") : QStringLiteral("4"));
            // A turn still on its way would move the page after its place
            // was read, and on a loaded machine the click land beside it.
            box = stillExtents(*node);
        }
        // The loop also ends after 20 turns without success, and a click would then land outside
        // the viewport.
        if (!visible.contains(box.center())) {
            return false;
        }
    }
    // An object without a size is hidden or did not answer, so there is no place to click.
    return !box.isEmpty() && pointerAt(box.center(), QStringLiteral("1"));
}

// Reads the place again after each pause until two looks in a row agree. With y at 500, then 440,
// 400 and 400, it returns at the third look of the loop. After 40 looks it gives the last place
// read, which may still be changing. Two failed reads agree as well and give an empty rectangle.
QRect AccessibleWindowReader::stillExtents(const Node &node)
{
    QRect last = extents(node);
    for (int look = 0; look < 40; ++look) {
        spin(250);
        const QRect now = extents(node);
        if (now == last) {
            return now;
        }
        last = now;
    }
    return last;
}

std::vector<AccessibleWindowReader::Focused> AccessibleWindowReader::focusedInWindow(qint64 pid, const QString &title)
{
    std::vector<Focused> found;
    if (const auto root = window(pid, title)) {
        // The window's own rectangle is the first limit on what can be seen; the window itself is
        // not tested for focus, only what lies below it.
        collectFocused(*root, extents(*root), found, 0);
    }
    return found;
}

// seen is what the sized ancestors leave visible, each cutting it down further. In a window of 800
// by 600 at the origin, a scroll area at y 100 with height 300 leaves y 100 to 399 for its
// children, so a focused child at y 450 is reported with a place outside its seen.
void AccessibleWindowReader::collectFocused(const Node &node, const QRect &seen, std::vector<Focused> &found, int depth)
{
    if (depth > 40) {
        return;
    }
    for (const Node &child : children(node)) {
        // "showing" is state 25, "focused" 12: what is not shown (another
        // tab's page) holds no focus a person could see.
        if (!hasState(child, 25)) {
            // This leaves out everything below the object as well.
            continue;
        }
        const QRect place = extents(child);
        if (hasState(child, 12)) {
            found.push_back({child, name(child), roleName(child), place, seen});
        }
        // A container without a size passes its parent's limit on, as intersecting with an empty
        // rectangle would make all its descendants look cut off.
        collectFocused(child, place.isEmpty() ? seen : (seen & place), found, depth + 1);
    }
}

QStringList AccessibleWindowReader::actionNames(const Node &node)
{
    QStringList names;
    const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetActions"));
    if (!answered(reply)) {
        return names;
    }
    // Each action is (name, description, key binding); it is carried out by its index.
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString actionName, description, keys;
        list.beginStructure();
        list >> actionName >> description >> keys;
        list.endStructure();
        names << actionName;
    }
    list.endArray();
    return names;
}

// The index is the position in the list just read, ignoring case, and the first match wins: with
// "Press" and "SetFocus", asking for "setfocus" sends 1. An unknown action sends nothing and
// returns false.
bool AccessibleWindowReader::doAction(const Node &node, const QString &action)
{
    const QStringList names = actionNames(node);
    qsizetype index = -1;
    for (qsizetype at = 0; at < names.size() && index < 0; ++at) {
        index = names.at(at).compare(action, Qt::CaseInsensitive) == 0 ? at : -1;
    }
    if (index < 0) {
        return false;
    }
    const QDBusMessage done =
        call(node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {int(index)});
    return answered(done) && done.arguments().constFirst().toBool();
}

bool AccessibleWindowReader::isFocusable(const Node &node)
{
    // "focusable" is state 11.
    return hasState(node, 11);
}

bool AccessibleWindowReader::isChecked(const Node &node)
{
    // "checked" is state 4.
    return hasState(node, 4);
}

bool AccessibleWindowReader::isSelected(const Node &node)
{
    // "selected" is state 23.
    return hasState(node, 23);
}

// For a radio button that is not checked, gives the name of the checked and showing one under the
// same parent. Anything other than a radio button, one already checked, or a group without a
// choice gives nullopt, which differs from a chosen button whose name is empty.
std::optional<QString> AccessibleWindowReader::chosenBeside(const Node &node)
{
    const QString radio = QStringLiteral("radio button");
    if (roleName(node) != radio || isChecked(node)) {
        return std::nullopt;
    }
    const QDBusMessage reply = call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {accessibleInterface, QStringLiteral("Parent")});
    if (!answered(reply)) {
        return std::nullopt;
    }
    Node parent;
    QDBusObjectPath path;
    // The Parent property is a variant holding a structure of bus name and object path, the same
    // pair that children() reads for each child.
    const QDBusArgument place = reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
    place.beginStructure();
    place >> parent.service >> path;
    place.endStructure();
    parent.path = path.path();
    for (const Node &sibling : children(parent)) {
        // "showing" is state 25.
        if (roleName(sibling) == radio && isChecked(sibling) && hasState(sibling, 25)) {
            return name(sibling);
        }
    }
    return std::nullopt;
}

bool AccessibleWindowReader::isActive(qint64 pid, const QString &title)
{
    // "active" is state 1.
    const auto found = window(pid, title);
    // A window that cannot be found counts as not active.
    return found && hasState(*found, 1);
}

QStringList AccessibleWindowReader::windowNames(qint64 pid)
{
    QStringList names;
    for (const Node &application :
         children({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")})) {
        // The names in the registry belong to the accessibility bus, so their pid must be asked of
        // that bus and not of the session bus.
        const auto owner = m_bus.interface()->servicePid(application.service);
        if (owner.isValid() && qint64(owner.value()) == pid) {
            for (const Node &window : children(application)) {
                names << name(window);
            }
        }
    }
    return names;
}

// Bit 25 is tested in word 0, bit 33 would be bit 1 of word 1. A failed call reads as a state that
// is not set, so false may also mean that the object has gone.
bool AccessibleWindowReader::hasState(const Node &node, int bit)
{
    // The state set is two 32-bit words.
    const QDBusMessage reply = call(node, accessibleInterface, QStringLiteral("GetState"));
    if (!answered(reply)) {
        return false;
    }
    const QVariant state = reply.arguments().constFirst();
    QList<quint32> words;
    // QtDBus hands over a type it does not unpack by itself as a QDBusArgument; a list already
    // unpacked is read word by word instead.
    if (state.userType() == qMetaTypeId<QDBusArgument>()) {
        state.value<QDBusArgument>() >> words;
    } else {
        for (const QVariant &word : state.toList()) {
            words.append(word.toUInt());
        }
    }
    // The size is checked first, so a set with too few words gives false instead of a read past
    // its end.
    return words.size() > bit / 32 && (words.at(bit / 32) & (1u << (bit % 32))) != 0;
}

// The types in arguments make up the D-Bus signature, so they must be exactly those the method
// expects, as with quint32(0) in extents(). Failure and timeout come back as an error message,
// which callers sort out with answered().
QDBusMessage AccessibleWindowReader::call(const Node &node, const QString &interface, const QString &method,
                                          const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
    message.setArguments(arguments);
    return m_bus.call(message, QDBus::Block, stepMs);
}

std::vector<AccessibleWindowReader::Node> AccessibleWindowReader::children(const Node &node)
{
    const QDBusMessage reply = call(node, accessibleInterface, QStringLiteral("GetChildren"));
    std::vector<Node> result;
    if (!answered(reply)) {
        return result;
    }
    // Must stay const: on a non-const QDBusArgument, beginStructure() picks the overload that
    // writes instead of the one that reads.
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        Node child;
        QDBusObjectPath path;
        list.beginStructure();
        // The bus name is read for each child and not taken over from the parent, since the
        // registry's children live in other processes.
        list >> child.service >> path;
        list.endStructure();
        child.path = path.path();
        result.push_back(child);
    }
    list.endArray();
    return result;
}

QString AccessibleWindowReader::name(const Node &node)
{
    const QDBusMessage reply = call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {accessibleInterface, QStringLiteral("Name")});
    return answered(reply) ? reply.arguments().constFirst().value<QDBusVariant>().variant().toString() : QString();
}

QString AccessibleWindowReader::roleName(const Node &node)
{
    const QDBusMessage reply = call(node, accessibleInterface, QStringLiteral("GetRoleName"));
    return answered(reply) ? reply.arguments().constFirst().toString() : QString();
}

QRect AccessibleWindowReader::extents(const Node &node)
{
    // The coordinate type 0 is the screen.
    const QDBusMessage reply =
        call(node, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {quint32(0)});
    // The empty rectangle makes an object that does not answer look hidden to the callers.
    if (!answered(reply)) {
        return {};
    }
    int x = 0, y = 0, width = 0, height = 0;
    const QDBusArgument box = reply.arguments().constFirst().value<QDBusArgument>();
    box.beginStructure();
    box >> x >> y >> width >> height;
    box.endStructure();
    return {x, y, width, height};
}

// Returns the first window whose title matches exactly. The search goes on past an application
// without a match, since one process may have several entries in the registry.
std::optional<AccessibleWindowReader::Node> AccessibleWindowReader::window(qint64 pid, const QString &title)
{
    for (const Node &application :
         children({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")})) {
        // An application that left the bus since the registry listed it has no owner.
        const auto owner = m_bus.interface()->servicePid(application.service);
        if (!owner.isValid() || qint64(owner.value()) != pid) {
            continue;
        }
        for (const Node &window : children(application)) {
            if (name(window) == title) {
                return window;
            }
        }
    }
    return std::nullopt;
}

// Visits depth first, each object before its children, and returns true as soon as visit does,
// which ends the search at every level above. The starting node itself is not visited. The depth
// limit ends the descent should the tree be very deep or lead back into itself.
bool AccessibleWindowReader::walk(const Node &node, const std::function<bool(const Node &, const QString &)> &visit,
                                  int depth)
{
    if (depth > 40) {
        return false;
    }
    for (const Node &child : children(node)) {
        // A nameless object is not shown to the visitor, but its children are still searched, as
        // plain containers often have no name.
        if (const QString text = name(child); !text.isEmpty() && visit(child, text)) {
            return true;
        }
        if (walk(child, visit, depth + 1)) {
            return true;
        }
    }
    return false;
}

} // namespace quillane::test
