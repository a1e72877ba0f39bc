#include "platform/desktop/ResumeWatcher.h"

#include <QDBusConnection>

namespace quillane::desktop {

ResumeWatcher::ResumeWatcher(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return;
    }
    // By service name: a signal from any other sender on the bus is not logind's.
    m_watching = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                             SLOT(prepareForSleep(bool)));
}

void ResumeWatcher::prepareForSleep(bool start)
{
    if (!start) {
        Q_EMIT resumed();
    }
}

} // namespace quillane::desktop
