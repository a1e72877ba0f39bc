/*
 * Delivers log lines to a custom writer if one is set, otherwise to the systemd journal, and to
 * standard error when the journal cannot take them. The custom writer is shared by all threads and
 * guarded by writerLock, which is held only while the pointer is copied or swapped.
 */
#include "services/observability/SystemLog.h"

#include "corvelin/DefaultEnvironmentProbe.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <systemd/sd-journal.h>

namespace quillane::SystemLog {
namespace {

// Syslog priorities, where a lower number is more severe.
int priority(Type type)
{
    switch (type) {
    case Type::debug:
        return 7;
    case Type::info:
        return 6;
    case Type::error:
        return 3;
    case Type::fault:
        return 2;
    }
    return 6;
}

// sd_journal_send also reports success when no journal is running, so its result alone cannot
// trigger the fallback. The answer is kept for the life of the process.
bool journalReachable()
{
    static const bool reachable = [] {
        struct stat info {};
        return ::stat("/run/systemd/journal/socket", &info) == 0 && S_ISSOCK(info.st_mode);
    }();
    return reachable;
}

std::mutex writerLock;
std::shared_ptr<const Writer> customWriter;

// The copy keeps a writer alive through a call even if setWriter() replaces it meanwhile, and lets
// the writer log without deadlock.
std::shared_ptr<const Writer> currentWriter()
{
    std::lock_guard guard(writerLock);
    return customWriter;
}

void writeToSystem(Type type, const QString &line)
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

} // namespace

QString identifier()
{
    const QString applicationID = corvelin::DefaultEnvironmentProbe::applicationIdentifier();
    return applicationID.isEmpty() ? QStringLiteral("com.quillane") : applicationID;
}

void write(Type type, const QString &line)
{
    if (const auto writer = currentWriter()) {
        (*writer)(type, line);
        return;
    }
    writeToSystem(type, line);
}

Writer setWriter(Writer writer)
{
    // An empty Writer is stored as null, which returns write() to the system log.
    auto replacement = writer ? std::make_shared<const Writer>(std::move(writer)) : nullptr;
    std::lock_guard guard(writerLock);
    auto previous = std::exchange(customWriter, std::move(replacement));
    return previous ? *previous : Writer();
}

} // namespace quillane::SystemLog
