#pragma once

// One loopback server that stands in for every remote service the accounts and
// sync code talks to (Identity Toolkit, Secure Token, Firestore, the web
// backend, Google's token endpoint). Each service registers its routes as a
// handler that answers the requests it knows and returns nothing for the rest;
// the first handler that answers wins. Requests are recorded by the underlying
// LocalHttpServer.

#include "support/LocalHttpServer.h"

#include <QMutex>

#include <functional>
#include <optional>
#include <vector>

namespace quillane::test {

class FakeCloudServer {
public:
    using Routes = std::function<std::optional<HttpResponse>(const HttpRequest &)>;

    FakeCloudServer();

    // Handlers run on the server thread; they must guard their own state.
    void addRoutes(Routes routes);

    // A response for the next request whose path starts with `pathPrefix`
    // (fault injection: status codes, bodies that are not JSON, slow answers).
    void failNext(const QByteArray &pathPrefix, const HttpResponse &response);

    LocalHttpServer &http() { return m_http; }
    QUrl url(const QString &path = QStringLiteral("/")) const { return m_http.url(path); }

private:
    LocalHttpServer m_http;
    QMutex m_mutex;
    std::vector<Routes> m_routes;
    std::vector<std::pair<QByteArray, HttpResponse>> m_faults;
};

} // namespace quillane::test
