/*
 * Answers each request with the first queued fault whose prefix matches, else with the first route
 * that replies, else with a JSON 404.
 */
#include "support/FakeCloudServer.h"

namespace quillane::test {

FakeCloudServer::FakeCloudServer()
{
    m_http.setHandler([this](const HttpRequest &request) {
        std::vector<Routes> routes;
        {
            QMutexLocker lock(&m_mutex);
            for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
                if (request.path.startsWith(it->first)) {
                    // Copied out before erase() destroys the entry, so each fault serves one
                    // request.
                    HttpResponse fault = it->second;
                    m_faults.erase(it);
                    return fault;
                }
            }
            // Handlers run on a copy, outside the lock, so a slow one does not block addRoutes()
            // or failNext().
            routes = m_routes;
        }
        for (const auto &handler : routes) {
            if (auto response = handler(request)) {
                return *response;
            }
        }
        return HttpResponse::json(404, R"({"error":{"code":404,"message":"NOT_FOUND"}})");
    });
}

void FakeCloudServer::addRoutes(Routes routes)
{
    QMutexLocker lock(&m_mutex);
    m_routes.push_back(std::move(routes));
}

void FakeCloudServer::failNext(const QByteArray &pathPrefix, const HttpResponse &response)
{
    QMutexLocker lock(&m_mutex);
    m_faults.emplace_back(pathPrefix, response);
}

} // namespace quillane::test
