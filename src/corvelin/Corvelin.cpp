/*
 * Enriches telemetry events with a snapshot of the environment and passes them to the sinks. log()
 * and recordError() each build an event stamped with the current UTC time and end in record(),
 * which runs the probes, lays the event's own metadata over their result and calls the sinks in
 * turn on the caller's thread. The registries return their lists by value, so a registration does
 * not disturb a loop already under way.
 */
#include "corvelin/Corvelin.h"

#include "corvelin/DefaultEnvironmentProbe.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace corvelin {

CorvelinSinkRegistry::CorvelinSinkRegistry(std::vector<std::shared_ptr<TelemetrySink>> sinks)
    : m_sinks(std::move(sinks))
{
}

void CorvelinSinkRegistry::registerSink(std::shared_ptr<TelemetrySink> sink)
{
    m_sinks.add(std::move(sink));
}

std::vector<std::shared_ptr<TelemetrySink>> CorvelinSinkRegistry::sinks() const
{
    return m_sinks.items();
}

CorvelinProbeRegistry::CorvelinProbeRegistry(std::vector<std::shared_ptr<EnvironmentProbe>> probes)
    : m_probes(std::move(probes))
{
}

void CorvelinProbeRegistry::registerProbe(std::shared_ptr<EnvironmentProbe> probe)
{
    m_probes.add(std::move(probe));
}

std::vector<std::shared_ptr<EnvironmentProbe>> CorvelinProbeRegistry::probes() const
{
    return m_probes.items();
}

Metadata CorvelinProbeRegistry::mergedSnapshot() const
{
    Metadata merged;
    for (const auto &probe : probes()) {
        const Metadata snapshot = probe->snapshot();
        for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
            // insert() replaces the value of a key already present: probes giving {a: 1} and then
            // {a: 2, b: 3} merge to {a: 2, b: 3}.
            merged.insert(it.key(), it.value());
        }
    }
    return merged;
}

Corvelin::Corvelin(std::vector<std::shared_ptr<TelemetrySink>> sinks,
                   std::vector<std::shared_ptr<EnvironmentProbe>> probes)
    : m_sinks(std::move(sinks))
    , m_probes(std::move(probes))
{
}

Corvelin &Corvelin::shared()
{
    // Never destroyed: events may still be logged while statics are torn down.
    static Corvelin *const hub = new Corvelin({}, {std::make_shared<DefaultEnvironmentProbe>()});
    return *hub;
}

void Corvelin::registerSink(std::shared_ptr<TelemetrySink> sink)
{
    m_sinks.registerSink(std::move(sink));
}

void Corvelin::registerProbe(std::shared_ptr<EnvironmentProbe> probe)
{
    m_probes.registerProbe(std::move(probe));
}

void Corvelin::log(TelemetryLevel level, const QString &name, const std::optional<QString> &message,
                   const Metadata &metadata)
{
    record(TelemetryEvent(level, name, message, metadata, QDateTime::currentDateTimeUtc()));
}

void Corvelin::record(const TelemetryEvent &event)
{
    // The probes run anew for each event, so the snapshot is of the moment of recording even when
    // the event carries an earlier timestamp.
    Metadata merged = m_probes.mergedSnapshot();
    const Metadata &own = event.metadata();
    for (auto it = own.cbegin(); it != own.cend(); ++it) {
        merged.insert(it.key(), it.value());
    }
    const TelemetryEvent enriched(event.level(), event.name(), event.message(), std::move(merged), event.timestamp());
    for (const auto &sink : m_sinks.sinks()) {
        sink->record(enriched);
    }
}

namespace {

QString typeName(const std::type_info &type)
{
    int status = 0;
    // The demangled text is allocated with malloc, hence the free() below. On failure the result
    // is null, which free() accepts, and the mangled name is returned instead.
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString name = status == 0 && demangled ? QString::fromUtf8(demangled) : QString::fromLatin1(type.name());
    std::free(demangled);
    return name;
}

} // namespace

void Corvelin::recordError(const std::exception &error, const QString &name, const Metadata &metadata)
{
    const QString description = QString::fromUtf8(error.what());
    Metadata withError = metadata;
    // Set after copying the caller's metadata, so these two keys replace entries of the same name.
    // typeid on a reference to a polymorphic class gives the dynamic type: a std::runtime_error
    // passed in is reported as such, not as std::exception.
    withError.insert(QStringLiteral("error_type"), typeName(typeid(error)));
    withError.insert(QStringLiteral("error_description"), description);
    record(TelemetryEvent(TelemetryLevel::error, name, description, std::move(withError),
                          QDateTime::currentDateTimeUtc()));
}

Metadata Corvelin::probeEnvironment() const
{
    return m_probes.mergedSnapshot();
}

TelemetryEvent Corvelin::diagnosticEvent(const QString &name) const
{
    return TelemetryEvent(TelemetryLevel::info, name, std::nullopt, probeEnvironment(),
                          QDateTime::currentDateTimeUtc());
}

} // namespace corvelin
