/*
 * Hands each analytics event to the registered sinks, one after another on the calling thread. The
 * calls that take a name build an event stamped with the current UTC time and end in the overload
 * that takes a finished event, which does the dispatching.
 */
#include "corvelin/AppAnalytics.h"

namespace corvelin {

AnalyticsSinkRegistry::AnalyticsSinkRegistry(std::vector<std::shared_ptr<AnalyticsSink>> sinks)
    : m_sinks(std::move(sinks))
{
}

void AnalyticsSinkRegistry::registerSink(std::shared_ptr<AnalyticsSink> sink)
{
    m_sinks.add(std::move(sink));
}

std::vector<std::shared_ptr<AnalyticsSink>> AnalyticsSinkRegistry::sinks() const
{
    return m_sinks.items();
}

AppAnalytics::AppAnalytics(std::vector<std::shared_ptr<AnalyticsSink>> sinks)
    : m_sinks(std::move(sinks))
{
}

AppAnalytics &AppAnalytics::shared()
{
    // Never destroyed, like the telemetry hub.
    static AppAnalytics *const dispatcher = new AppAnalytics();
    return *dispatcher;
}

void AppAnalytics::registerSink(std::shared_ptr<AnalyticsSink> sink)
{
    m_sinks.registerSink(std::move(sink));
}

void AppAnalytics::screen(const QString &name, const Metadata &properties)
{
    track(name, AnalyticsEventKind::screen, properties);
}

void AppAnalytics::track(const QString &name, AnalyticsEventKind kind, const Metadata &properties)
{
    track(AnalyticsEvent(name, kind, properties, QDateTime::currentDateTimeUtc()));
}

void AppAnalytics::track(const AnalyticsEvent &event)
{
    // sinks() returns its list by value, so a sink registered during the loop first sees the next
    // event.
    for (const auto &sink : m_sinks.sinks()) {
        sink->track(event);
    }
}

} // namespace corvelin
