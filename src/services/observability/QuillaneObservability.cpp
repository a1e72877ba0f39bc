/*
 * Sends log entries to the system log and the telemetry hub, and writes plain text to standard
 * output. log() writes its line to the system log first and then passes all but debug entries to
 * the hub, which hands events to the sinks that configure() registered. A process-wide State,
 * guarded by its mutex, remembers whether configure() has run and owns the optional HTTP
 * transport. configure() has to come before setTelemetryUserId(), because an id set while there is
 * no transport is not kept for later.
 */
#include "services/observability/QuillaneObservability.h"

#include "corvelin/AppAnalytics.h"
#include "corvelin/Corvelin.h"
#include "corvelin/CorvelinHTTPTransport.h"
#include "corvelin/DefaultEnvironmentProbe.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/DeploymentSettings.h"
#include "services/observability/SystemLog.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace quillane {
namespace {

// Warnings and errors share one system-log type, so only the hub still sees them apart.
SystemLog::Type systemType(TelemetryLevel level)
{
    switch (level) {
    case TelemetryLevel::debug:
        return SystemLog::Type::debug;
    case TelemetryLevel::info:
        return SystemLog::Type::info;
    case TelemetryLevel::warning:
    case TelemetryLevel::error:
        return SystemLog::Type::error;
    case TelemetryLevel::critical:
        return SystemLog::Type::fault;
    }
    return SystemLog::Type::info;
}

// The hub, with its probe's write test pointed at our private temporary
// folder (the shared system folder is not ours to litter).
corvelin::Corvelin &hub()
{
    // Done here and not in configure(), because log() and appLaunched() may reach the hub first.
    // call_once makes concurrent first callers wait until the folder is set.
    static std::once_flag once;
    std::call_once(once,
                   [] { corvelin::DefaultEnvironmentProbe::setDefaultTemporaryFolder(&AppPaths::temporaryFolder); });
    return corvelin::Corvelin::shared();
}

// Renders events through logLine(), so they have the same layout as the lines log() writes itself.
class LoggerTelemetrySink : public corvelin::TelemetrySink {
public:
    void record(const corvelin::TelemetryEvent &event) override
    {
        SystemLog::write(systemType(event.level()), render(event.name(), event.message(), event.metadata()));
    }

    static QString render(const QString &name, const std::optional<QString> &message, const Metadata &metadata)
    {
        return QuillaneObservability::logLine(name, message, metadata);
    }
};

// Analytics events are written as info, with the event kind in the bracketed prefix to set them
// apart from log entries.
class LoggerAnalyticsSink : public corvelin::AnalyticsSink {
public:
    void track(const corvelin::AnalyticsEvent &event) override
    {
        // The three texts go into one arg() call, which substitutes them in a single pass; a "%2"
        // inside an event name therefore stays as it is.
        SystemLog::write(
            SystemLog::Type::info,
            QStringLiteral("[analytics:%1] %2 %3")
                .arg(corvelin::toRaw(event.kind()), event.name(), corvelin::metadataTextForm(event.properties())));
    }
};

// The lock guards both other members. The transport stays empty unless configure() finds a key and
// an accepted endpoint.
struct State {
    std::mutex lock;
    bool isConfigured = false;
    std::optional<corvelin::CorvelinHTTPTransport> httpTransport;
};

// The object is never deleted, so calls made during static destruction still find a live mutex.
State &state()
{
    // Kept for the life of the process, like the hub it feeds.
    static State *const instance = new State();
    return *instance;
}

} // namespace

namespace QuillaneObservability {

QString logLine(const QString &name, const std::optional<QString> &message, const Metadata &metadata)
{
    QString line = QLatin1Char('[') + name + QLatin1Char(']');
    // An empty message counts as none, which avoids a stray space after the name.
    if (message && !message->isEmpty()) {
        line += QLatin1Char(' ') + *message;
    }
    if (!metadata.isEmpty()) {
        line += QLatin1Char(' ') + corvelin::metadataTextForm(metadata);
    }
    return line;
}

void configure()
{
    State &current = state();
    // Held to the end, so a second caller returns only after the sinks are registered. The mutex
    // is not recursive: nothing called below may come back to configure() or setTelemetryUserId().
    std::lock_guard guard(current.lock);
    if (current.isConfigured) {
        return;
    }
    corvelin::Corvelin &telemetry = hub();
    corvelin::AppAnalytics &analytics = corvelin::AppAnalytics::shared();
    telemetry.registerSink(std::make_shared<LoggerTelemetrySink>());
    analytics.registerSink(std::make_shared<LoggerAnalyticsSink>());

    // Trimming makes a key of blanks count as missing.
    const QString key =
        DeploymentSettings::value(QStringLiteral("QUILLANE_TELEMETRY_KEY")).value_or(QString()).trimmed();
    const QUrl endpoint = QuillaneCorvelinConfiguration::baseURL();
    if (!key.isEmpty() && corvelin::CorvelinHTTPTransport::acceptsEndpoint(endpoint)) {
        current.httpTransport.emplace(endpoint, key, QString::fromLatin1(QuillaneCorvelinConfiguration::projectSlug),
                                      std::nullopt);
        telemetry.registerSink(current.httpTransport->telemetrySink());
        analytics.registerSink(current.httpTransport->analyticsSink());
    }
    // Set even when no transport was made, so settings that change later have no effect until the
    // next start.
    current.isConfigured = true;
}

void log(TelemetryLevel level, const QString &name, const std::optional<QString> &message, const Metadata &metadata)
{
    SystemLog::write(systemType(level), logLine(name, message, metadata));
    // Debug entries stay on this machine's system log and never reach the hub from here.
    if (level == TelemetryLevel::debug) {
        return;
    }
    hub().log(level, name, message, metadata);
}

void appLaunched()
{
    // Logged before the probe, so the start is on record however the probe turns out.
    log(TelemetryLevel::info, QStringLiteral("app_started"), std::nullopt, corvelin::emptyMetadata());
    const Metadata snapshot = hub().probeEnvironment();
    log(TelemetryLevel::info, QStringLiteral("environment_probe"), std::nullopt, snapshot);
    corvelin::AppAnalytics::shared().screen(QStringLiteral("menu_bar"), corvelin::emptyMetadata());
}

void setTelemetryUserId(const std::optional<QString> &userId)
{
    State &current = state();
    std::lock_guard guard(current.lock);
    if (current.httpTransport) {
        current.httpTransport->setUserId(userId);
    }
}

} // namespace QuillaneObservability

namespace QuillaneCorvelinConfiguration {

QUrl baseURL()
{
    const auto value = DeploymentSettings::value(QStringLiteral("QUILLANE_TELEMETRY_ENDPOINT"));
    if (!value) {
        return {};
    }
    // Strict mode makes malformed text an invalid URL where the tolerant mode would try to repair
    // it.
    return QUrl(*value, QUrl::StrictMode);
}

} // namespace QuillaneCorvelinConfiguration

namespace StandardOutput {

void write(const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    // Anything buffered through stdio must not land after this text.
    std::fflush(stdout);
    qsizetype offset = 0;
    // write() may take only part of the buffer. If it accepts 4 of 10 bytes, the next round sends
    // the remaining 6 from offset 4.
    while (offset < bytes.size()) {
        const ssize_t written =
            ::write(STDOUT_FILENO, bytes.constData() + offset, static_cast<size_t>(bytes.size() - offset));
        // A signal arrived before any byte was written, so the same range is tried again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // Closed or broken standard output: nothing useful is left to do.
            return;
        }
        offset += written;
    }
}

} // namespace StandardOutput
} // namespace quillane
