#include "services/observability/SystemLog.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>

namespace quillane::SystemLog {
namespace {

int priority(Type type)
{
    switch (type) {
    case Type::debug: return 7;
    case Type::info: return 6;
    case Type::error: return 3;
    case Type::fault: return 2;
    }
    return 6;
}

bool journalReachable()
{
    static const bool reachable = [] {
        struct stat info {};
        return ::stat("/run/systemd/journal/socket", &info) == 0 && S_ISSOCK(info.st_mode);
    }();
    return reachable;
}

} // namespace

QString identifier()
{
    const QString name = QCoreApplication::organizationDomain().isEmpty() ? QString() : QCoreApplication::organizationDomain();
    if (!name.isEmpty()) {
        return name;
    }
    return QStringLiteral("com.quillane");
}

void write(Type type, const QString &line)
{
    const QByteArray text = line.toUtf8();
    if (journalReachable()) {
        const QByteArray ident = identifier().toUtf8();
        const int rc = sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%i", priority(type),
                                       "SYSLOG_IDENTIFIER=%s", ident.constData(), "CATEGORY=observability", nullptr);
        if (rc >= 0) {
            return;
        }
    }
    std::fprintf(stderr, "%s\n", text.constData());
}

} // namespace quillane::SystemLog
