#pragma once

#include "corvelin/AppAnalytics.h"
#include "corvelin/Corvelin.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace corvelin {

namespace detail {
class HttpClient;
}

// Sends every telemetry and analytics event to the ingestion endpoint as one
// POST, fire-and-forget: no batching, no retry, no persistence. The sinks
// return at once; requests are built and sent on the thread of the
// application object (the main thread), one at a time in the order handed
// over, and several may be in flight. Copies share one client.
//
// The bearer key travels in every request, so only https endpoints are used;
// plain http is accepted for loopback addresses alone (local test servers).
class CorvelinHTTPTransport {
public:
    CorvelinHTTPTransport(const QUrl &baseURL, const QString &apiKey, const QString &projectSlug,
                          const std::optional<QString> &userId);

    std::shared_ptr<TelemetrySink> telemetrySink() const { return m_telemetrySink; }
    std::shared_ptr<AnalyticsSink> analyticsSink() const { return m_analyticsSink; }

    // Replaces the user id sent as "user_hash" (nullopt clears it). Events
    // handed over before the change takes effect may carry the old value.
    void setUserId(const std::optional<QString> &userId);

    // Whether events may be sent to `url`: a valid https URL, or http to a loopback host.
    static bool acceptsEndpoint(const QUrl &url);

private:
    std::shared_ptr<detail::HttpClient> m_client;
    std::shared_ptr<TelemetrySink> m_telemetrySink;
    std::shared_ptr<AnalyticsSink> m_analyticsSink;
};

} // namespace corvelin
