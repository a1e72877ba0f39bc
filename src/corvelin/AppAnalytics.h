#pragma once

#include "corvelin/AnalyticsEvent.h"
#include "corvelin/GrowingList.h"

#include <memory>
#include <vector>

namespace corvelin {

// Receives product-analytics events on the tracking thread; must be thread-safe.
class AnalyticsSink {
public:
    virtual ~AnalyticsSink() = default;
    virtual void track(const AnalyticsEvent &event) = 0;
};

class AnalyticsSinkRegistry {
public:
    explicit AnalyticsSinkRegistry(std::vector<std::shared_ptr<AnalyticsSink>> sinks = {});

    void registerSink(std::shared_ptr<AnalyticsSink> sink);
    std::vector<std::shared_ptr<AnalyticsSink>> sinks() const;

private:
    GrowingList<AnalyticsSink> m_sinks;
};

// The dispatcher of product-analytics events. Unlike the telemetry hub it runs
// no probes: an event reaches the sinks exactly as built.
class AppAnalytics {
public:
    explicit AppAnalytics(std::vector<std::shared_ptr<AnalyticsSink>> sinks = {});
    AppAnalytics(const AppAnalytics &) = delete;
    AppAnalytics &operator=(const AppAnalytics &) = delete;

    // The process-wide dispatcher, created with no sinks.
    static AppAnalytics &shared();

    AnalyticsSinkRegistry &sinks() { return m_sinks; }
    void registerSink(std::shared_ptr<AnalyticsSink> sink);

    // Stamp the current time and dispatch.
    void screen(const QString &name, const Metadata &properties);
    void track(const QString &name, AnalyticsEventKind kind, const Metadata &properties);
    // Dispatches the event unchanged, timestamp included.
    void track(const AnalyticsEvent &event);

private:
    AnalyticsSinkRegistry m_sinks;
};

} // namespace corvelin
