#include "platform/desktop/AtspiTextEditor.h"

#include "platform/desktop/TextOffsets.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <qcorosignal.h>

#include <algorithm>

Q_DECLARE_METATYPE(quillane::desktop::AtspiTextEditor::Reference)
Q_DECLARE_METATYPE(QList<quillane::desktop::AtspiTextEditor::Reference>)

namespace quillane::desktop {

QDBusArgument &operator<<(QDBusArgument &argument, const AtspiTextEditor::Reference &reference)
{
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, AtspiTextEditor::Reference &reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

namespace {

// State numbers of the AT-SPI protocol (AtspiStateType).
constexpr int stateActive = 1;
constexpr int stateDefunct = 6;
constexpr int stateEditable = 7;
constexpr int stateFocused = 12;
constexpr int stateManagesDescendants = 31;

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString editableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

bool has(quint64 states, int state)
{
    return (states >> state) & 1u;
}

QDBusMessage method(const AtspiTextEditor::Reference &node, const QString &interface, const QString &name)
{
    return QDBusMessage::createMethodCall(node.service, node.path.path(), interface, name);
}

QDBusMessage property(const AtspiTextEditor::Reference &node, const QString &interface, const QString &name)
{
    QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path.path(), propertiesInterface,
                                                          QStringLiteral("Get"));
    message << interface << name;
    return message;
}

QVariant firstArgument(const std::optional<QDBusMessage> &reply)
{
    if (!reply || reply->arguments().isEmpty()) {
        return {};
    }
    QVariant value = reply->arguments().constFirst();
    if (value.canConvert<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

qsizetype toUtf16(const QString &text, int offset, bool offsetsInUtf16)
{
    return offsetsInUtf16 ? qBound<qsizetype>(0, qsizetype(offset), text.size()) : utf16OffsetOf(text, offset);
}

int fromUtf16(const QString &text, qsizetype offset, bool offsetsInUtf16)
{
    return int(offsetsInUtf16 ? qBound<qsizetype>(0, offset, text.size()) : codePointsBefore(text, offset));
}

} // namespace

struct AtspiTextEditor::Element {
    Reference reference;
    // AT-SPI offsets are code points, but Qt (6.4 at least) passes its
    // QString indices through unchanged, which are UTF-16 units.
    bool offsetsInUtf16 = false;
};

AtspiTextEditor::AtspiTextEditor()
    : AtspiTextEditor(Timing{})
{
}

AtspiTextEditor::AtspiTextEditor(Timing timing)
    : m_timing(timing)
{
    qDBusRegisterMetaType<Reference>();
    qDBusRegisterMetaType<QList<Reference>>();
}

AtspiTextEditor::~AtspiTextEditor()
{
    if (m_bus) {
        QDBusConnection::disconnectFromBus(m_bus->name());
    }
}

QCoro::Task<std::optional<QDBusMessage>> AtspiTextEditor::call(QDBusMessage message)
{
    if (!m_bus) {
        co_return std::nullopt;
    }
    QDBusMessage reply = co_await send(std::move(message), m_timing.callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        co_return std::nullopt;
    }
    co_return reply;
}

// The answer as it came, error replies included. Main thread, m_bus set.
QCoro::Task<QDBusMessage> AtspiTextEditor::send(QDBusMessage message, int timeoutMs)
{
    QDBusPendingCall pending = m_bus->asyncCall(message, timeoutMs);
    QDBusPendingCallWatcher watcher(pending);
    if (!watcher.isFinished()) {
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    }
    co_return watcher.reply();
}

QCoro::Task<bool> AtspiTextEditor::connectBus()
{
    if (m_bus && m_bus->isConnected()) {
        co_return true;
    }
    // Not (or no longer) connected: the accessibility bus may have been
    // started, or restarted, since the last try.
    if (m_bus) {
        QDBusConnection::disconnectFromBus(m_bus->name());
        m_bus.reset();
    }
    QString address = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (address.isEmpty()) {
        // Without a session bus there is no accessibility bus to ask for.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            co_return false;
        }
        QDBusConnection session = QDBusConnection::sessionBus();
        if (!session.isConnected()) {
            co_return false;
        }
        const QDBusMessage request = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress"));
        QDBusPendingCall pending = session.asyncCall(request, m_timing.callTimeoutMs);
        QDBusPendingCallWatcher watcher(pending);
        if (!watcher.isFinished()) {
            co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
        }
        const QDBusMessage reply = watcher.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            co_return false;
        }
        address = reply.arguments().constFirst().toString();
        // Another call may have connected while this one waited for the
        // address; a second connection would replace it and never be closed.
        if (m_bus && m_bus->isConnected()) {
            co_return true;
        }
    }
    static int counter = 0;
    const QString name = QStringLiteral("quillane-accessibility-%1").arg(++counter);
    auto bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name));
    if (!bus->isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        co_return false;
    }
    m_bus = std::move(bus);
    co_return true;
}

QCoro::Task<bool> AtspiTextEditor::isTrusted()
{
    const bool connected = co_await connectBus();
    co_return connected;
}

QCoro::Task<quint64> AtspiTextEditor::states(Reference node)
{
    const auto reply = co_await call(method(node, accessibleInterface, QStringLiteral("GetState")));
    if (!reply || reply->arguments().isEmpty()) {
        co_return quint64(0);
    }
    QList<uint> words;
    const QVariant value = reply->arguments().constFirst();
    if (value.canConvert<QDBusArgument>()) {
        value.value<QDBusArgument>() >> words;
    }
    quint64 bits = 0;
    for (int i = 0; i < words.size() && i < 2; ++i) {
        bits |= quint64(words.at(i)) << (32 * i);
    }
    co_return bits;
}

QCoro::Task<QList<AtspiTextEditor::Reference>> AtspiTextEditor::children(Reference node)
{
    QList<Reference> result;
    const auto reply = co_await call(method(node, accessibleInterface, QStringLiteral("GetChildren")));
    if (reply && !reply->arguments().isEmpty()) {
        const QVariant value = reply->arguments().constFirst();
        if (value.canConvert<QDBusArgument>()) {
            value.value<QDBusArgument>() >> result;
        }
    }
    co_return result;
}

// Depth-first search for the element that has the keyboard focus; the
// application's active windows are searched first, and the node budget bounds
// the cost in huge trees.
QCoro::Task<std::optional<AtspiTextEditor::Reference>> AtspiTextEditor::findFocused(Reference node, int depth,
                                                                                     int *budget)
{
    if (depth > 64 || --*budget < 0) {
        co_return std::nullopt;
    }
    const quint64 bits = depth > 0 ? co_await states(node) : 0;
    if (has(bits, stateFocused)) {
        co_return node;
    }
    if (has(bits, stateManagesDescendants) || has(bits, stateDefunct)) {
        co_return std::nullopt;
    }
    QList<Reference> kids = co_await children(node);
    if (depth == 0) {
        QList<Reference> active;
        QList<Reference> others;
        for (const Reference &window : std::as_const(kids)) {
            const quint64 windowStates = co_await states(window);
            (has(windowStates, stateActive) ? active : others).append(window);
        }
        kids = active + others;
    }
    for (const Reference &child : std::as_const(kids)) {
        const auto found = co_await findFocused(child, depth + 1, budget);
        if (found) {
            co_return found;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<AtspiTextEditor::Element>> AtspiTextEditor::focusedEditable(qint64 processIdentifier)
{
    if (processIdentifier <= 0 || !co_await connectBus()) {
        co_return std::nullopt;
    }
    Reference desktop;
    desktop.service = QStringLiteral("org.a11y.atspi.Registry");
    desktop.path = QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"));
    const QList<Reference> applications = co_await children(desktop);
    for (const Reference &app : applications) {
        QDBusMessage pidRequest = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        pidRequest << app.service;
        const auto pidReply = co_await call(pidRequest);
        if (!pidReply || firstArgument(pidReply).toLongLong() != processIdentifier) {
            continue;
        }
        int budget = 20000;
        const auto focused = co_await findFocused(app, 0, &budget);
        if (!focused) {
            continue;
        }
        if (!has(co_await states(*focused), stateEditable)) {
            co_return std::nullopt;
        }
        const auto interfaces = co_await call(method(*focused, accessibleInterface, QStringLiteral("GetInterfaces")));
        const QStringList names = firstArgument(interfaces).toStringList();
        if (!names.contains(textInterface) || !names.contains(editableTextInterface)) {
            co_return std::nullopt;
        }
        const auto toolkit =
            co_await call(property(app, QStringLiteral("org.a11y.atspi.Application"), QStringLiteral("ToolkitName")));
        Element element;
        element.reference = *focused;
        element.offsetsInUtf16 = firstArgument(toolkit).toString().compare(QStringLiteral("Qt"), Qt::CaseInsensitive) == 0;
        co_return element;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<FocusedText>> AtspiTextEditor::readText(Element element)
{
    const Reference &node = element.reference;
    const auto count = co_await call(property(node, textInterface, QStringLiteral("CharacterCount")));
    if (!count) {
        co_return std::nullopt;
    }
    QDBusMessage getText = method(node, textInterface, QStringLiteral("GetText"));
    getText << 0 << firstArgument(count).toInt();
    const auto text = co_await call(getText);
    if (!text) {
        co_return std::nullopt;
    }
    FocusedText focused;
    focused.value = firstArgument(text).toString();

    const auto selections = co_await call(method(node, textInterface, QStringLiteral("GetNSelections")));
    if (firstArgument(selections).toInt() > 0) {
        QDBusMessage getSelection = method(node, textInterface, QStringLiteral("GetSelection"));
        getSelection << 0;
        const auto selection = co_await call(getSelection);
        if (selection && selection->arguments().size() >= 2) {
            const int a = selection->arguments().at(0).toInt();
            const int b = selection->arguments().at(1).toInt();
            const qsizetype from = toUtf16(focused.value, qMin(a, b), element.offsetsInUtf16);
            const qsizetype to = toUtf16(focused.value, qMax(a, b), element.offsetsInUtf16);
            focused.selectedRange = TextRange{from, to - from};
        }
    }
    if (!focused.selectedRange) {
        const auto caret = co_await call(property(node, textInterface, QStringLiteral("CaretOffset")));
        if (caret && firstArgument(caret).toInt() >= 0) {
            focused.selectedRange = TextRange{toUtf16(focused.value, firstArgument(caret).toInt(), element.offsetsInUtf16), 0};
        }
    }
    co_return focused;
}

QCoro::Task<std::optional<FocusedText>> AtspiTextEditor::focusedText(qint64 processIdentifier)
{
    const auto element = co_await focusedEditable(processIdentifier);
    if (!element) {
        co_return std::nullopt;
    }
    const auto text = co_await readText(*element);
    co_return text;
}

// Just the whole text, each call waiting at most `timeoutMs`; nothing when
// either call goes unanswered or fails.
QCoro::Task<std::optional<QString>> AtspiTextEditor::readValue(Reference node, int timeoutMs)
{
    if (!m_bus) {
        co_return std::nullopt;
    }
    const QDBusMessage count = co_await send(property(node, textInterface, QStringLiteral("CharacterCount")), timeoutMs);
    if (count.type() != QDBusMessage::ReplyMessage) {
        co_return std::nullopt;
    }
    QDBusMessage getText = method(node, textInterface, QStringLiteral("GetText"));
    getText << 0 << firstArgument(count).toInt();
    const QDBusMessage text = co_await send(getText, timeoutMs);
    if (text.type() != QDBusMessage::ReplyMessage) {
        co_return std::nullopt;
    }
    co_return firstArgument(text).toString();
}

QCoro::Task<TextEditResult> AtspiTextEditor::editFocusedText(qint64 processIdentifier, TextEditPlanner planner)
{
    const auto element = co_await focusedEditable(processIdentifier);
    if (!element) {
        co_return TextEditResult::notWritten;
    }
    const auto current = co_await readText(*element);
    if (!current) {
        co_return TextEditResult::notWritten;
    }
    const std::optional<TextEdit> edit = planner(*current);
    if (!edit) {
        co_return TextEditResult::notWritten;
    }
    if (!m_bus || !m_bus->isConnected()) {
        co_return TextEditResult::notWritten;
    }
    QDBusMessage setText = method(element->reference, editableTextInterface, QStringLiteral("SetTextContents"));
    setText << edit->newValue;
    const QDBusMessage written = co_await send(setText, m_timing.callTimeoutMs);
    if (written.type() != QDBusMessage::ReplyMessage) {
        // An error reply is a refusal. No reply means the application may be
        // merely slow and apply the write later: its value tells. It handles
        // calls in order, so once it answers the read-back the write is done.
        const QString error = written.errorName();
        const bool unanswered = error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
            || error == QLatin1String("org.freedesktop.DBus.Error.Timeout")
            || error == QLatin1String("org.freedesktop.DBus.Error.TimedOut")
            || error == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
        if (!unanswered) {
            co_return TextEditResult::notWritten;
        }
        const std::optional<QString> value = co_await readValue(element->reference, m_timing.readBackTimeoutMs);
        if (!value) {
            co_return TextEditResult::undetermined;
        }
        if (*value != edit->newValue) {
            co_return TextEditResult::notWritten;
        }
    } else if (!firstArgument(written).toBool()) {
        co_return TextEditResult::notWritten;
    }
    QDBusMessage setCaret = method(element->reference, textInterface, QStringLiteral("SetCaretOffset"));
    setCaret << fromUtf16(edit->newValue, edit->caret, element->offsetsInUtf16);
    co_await call(setCaret);
    co_return TextEditResult::written;
}

} // namespace quillane::desktop
