#include "services/observability/QuillaneObservability.h"

#include "services/observability/SystemLog.h"

#include <cstdio>
#include <unistd.h>

namespace quillane {
namespace QuillaneObservability {

QString logLine(const QString &name, const std::optional<QString> &message, const Metadata &metadata)
{
    QString line = QLatin1Char('[') + name + QLatin1Char(']');
    if (message && !message->isEmpty()) {
        line += QLatin1Char(' ') + *message;
    }
    if (!metadata.isEmpty()) {
        line += QLatin1Char(' ') + corvelin::metadataTextForm(metadata);
    }
    return line;
}

namespace {

SystemLog::Type systemType(TelemetryLevel level)
{
    switch (level) {
    case TelemetryLevel::debug: return SystemLog::Type::debug;
    case TelemetryLevel::info: return SystemLog::Type::info;
    case TelemetryLevel::warning:
    case TelemetryLevel::error: return SystemLog::Type::error;
    case TelemetryLevel::critical: return SystemLog::Type::fault;
    }
    return SystemLog::Type::info;
}

} // namespace

void log(TelemetryLevel level, const QString &name, const std::optional<QString> &message, const Metadata &metadata)
{
    SystemLog::write(systemType(level), logLine(name, message, metadata));
    if (level == TelemetryLevel::debug) {
        return;
    }
    // Forwarding to the telemetry hub arrives with the telemetry kit.
}

} // namespace QuillaneObservability

namespace StandardOutput {

void write(const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fflush(stdout);
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.constData() + offset, static_cast<size_t>(bytes.size() - offset));
        if (written <= 0) {
            return;
        }
        offset += written;
    }
}

} // namespace StandardOutput
} // namespace quillane
