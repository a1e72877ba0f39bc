#pragma once

#include "corvelin/GrowingList.h"
#include "corvelin/TelemetryEvent.h"
#include "corvelin/TelemetryValue.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace corvelin {

// Delivers one event somewhere. Called on the recording thread, possibly from
// several threads at once, so implementations must be thread-safe.
class TelemetrySink {
public:
    virtual ~TelemetrySink() = default;
    virtual void record(const TelemetryEvent &event) = 0;
};

// Reports facts about the environment at this moment. Thread-safe like a sink.
class EnvironmentProbe {
public:
    virtual ~EnvironmentProbe() = default;
    virtual Metadata snapshot() const = 0;
};

// The hub's sink list. It only grows; dispatch works on a copy, so a sink may
// call back into the hub without deadlock.
class CorvelinSinkRegistry {
public:
    explicit CorvelinSinkRegistry(std::vector<std::shared_ptr<TelemetrySink>> sinks = {});

    void registerSink(std::shared_ptr<TelemetrySink> sink);
    std::vector<std::shared_ptr<TelemetrySink>> sinks() const;

private:
    GrowingList<TelemetrySink> m_sinks;
};

// The hub's probe list; only grows.
class CorvelinProbeRegistry {
public:
    explicit CorvelinProbeRegistry(std::vector<std::shared_ptr<EnvironmentProbe>> probes = {});

    void registerProbe(std::shared_ptr<EnvironmentProbe> probe);
    std::vector<std::shared_ptr<EnvironmentProbe>> probes() const;

    // Every probe's snapshot in registration order; a later probe wins a shared key.
    Metadata mergedSnapshot() const;

private:
    GrowingList<EnvironmentProbe> m_probes;
};

// The telemetry hub: enriches each event with the environment snapshot and
// hands it to every sink, synchronously on the calling thread.
class Corvelin {
public:
    Corvelin(std::vector<std::shared_ptr<TelemetrySink>> sinks, std::vector<std::shared_ptr<EnvironmentProbe>> probes);
    Corvelin(const Corvelin &) = delete;
    Corvelin &operator=(const Corvelin &) = delete;

    // The process-wide hub: no sinks, one DefaultEnvironmentProbe over the
    // folder DefaultEnvironmentProbe::defaultTemporaryFolder() names at first use.
    static Corvelin &shared();

    CorvelinSinkRegistry &sinks() { return m_sinks; }
    CorvelinProbeRegistry &probes() { return m_probes; }

    void registerSink(std::shared_ptr<TelemetrySink> sink);
    void registerProbe(std::shared_ptr<EnvironmentProbe> probe);

    // Builds an event stamped now and records it.
    void log(TelemetryLevel level, const QString &name, const std::optional<QString> &message,
             const Metadata &metadata);
    // Merges the probe snapshot under the event's own metadata (the event wins) and dispatches.
    void record(const TelemetryEvent &event);
    // Records an error-level event describing `error`: "error_type" (its
    // namespace-qualified type) and "error_description" (what()) are set.
    void recordError(const std::exception &error, const QString &name, const Metadata &metadata);

    Metadata probeEnvironment() const;
    // An info event carrying the probe snapshot, neither recorded nor sent.
    TelemetryEvent diagnosticEvent(const QString &name) const;

private:
    CorvelinSinkRegistry m_sinks;
    CorvelinProbeRegistry m_probes;
};

} // namespace corvelin
