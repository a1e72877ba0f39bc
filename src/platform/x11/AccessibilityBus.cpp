/*
 * Asks the session bus whether the accessibility bus can be reached and is switched on, and can
 * switch it on. Both functions go through one helper that blocks the calling thread, for up to a
 * second per message, and turns a missing session bus into an error reply.
 */
#include "platform/x11/AccessibilityBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace quillane::x11::AccessibilityBus {
namespace {

const QString service = QStringLiteral("org.a11y.Bus");
const QString path = QStringLiteral("/org/a11y/bus");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString enabledProperty = QStringLiteral("IsEnabled");

// The launcher answers in milliseconds; a longer wait means it is stuck.
constexpr int callTimeoutMs = 1000;

// Handing back an error message when there is no bus lets callers judge by the reply's type alone.
QDBusMessage call(const QDBusMessage &message)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                         QStringLiteral("no session bus"));
    }
    return bus.call(message, QDBus::Block, callTimeoutMs);
}

} // namespace

Status status()
{
    Status result;
    const QDBusMessage address = call(
        QDBusMessage::createMethodCall(service, path, QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    result.reachable = address.type() == QDBusMessage::ReplyMessage && !address.arguments().isEmpty()
        && !address.arguments().constFirst().toString().isEmpty();
    // Stopping here means a stuck launcher costs one timeout instead of two.
    if (!result.reachable) {
        return result;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, propertiesInterface, QStringLiteral("Get"));
    get << statusInterface << enabledProperty;
    const QDBusMessage reply = call(get);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        // Properties.Get wraps its result in a D-Bus variant, which has to be opened before the
        // bool can be read.
        result.enabled = reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    }
    return result;
}

bool enable()
{
    QDBusMessage set = QDBusMessage::createMethodCall(service, path, propertiesInterface, QStringLiteral("Set"));
    // Set expects a variant as its third argument; a bare bool would give the message the wrong
    // signature.
    set << statusInterface << enabledProperty << QVariant::fromValue(QDBusVariant(true));
    return call(set).type() == QDBusMessage::ReplyMessage;
}

} // namespace quillane::x11::AccessibilityBus
