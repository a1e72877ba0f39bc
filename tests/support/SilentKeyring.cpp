// A Secret Service that never answers, as a keyring waiting behind an unlock
// prompt nobody sees: it owns the service's bus names and takes every call
// without replying. Each call it receives is written to standard output as
// one line. "ready" on standard output once the names are owned.
//
//   silent-keyring

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>
#include <vector>

namespace {

class Silent final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        std::printf("%s.%s\n", qPrintable(message.interface()), qPrintable(message.member()));
        std::fflush(stdout);
        // Held, never answered: the caller waits until its own limit.
        m_held.push_back(message);
        return true;
    }

private:
    std::vector<QDBusMessage> m_held;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Silent silent;
    if (!bus.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath)) {
        std::fprintf(stderr, "silent-keyring: cannot register on the session bus\n");
        return 1;
    }
    for (const char *name : {"org.freedesktop.secrets", "org.kde.kwalletd5", "org.kde.kwalletd6"}) {
        if (!bus.registerService(QString::fromLatin1(name))) {
            std::fprintf(stderr, "silent-keyring: cannot own %s\n", name);
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
