#pragma once

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests that
// talk to remote services. It runs on a thread of its own, so a test may block
// or spin its own event loop while requests are served. Every request is
// recorded; responses come from a handler, which runs on the server thread.

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace quillane::test {

struct HttpRequest {
    QByteArray method;
    QByteArray target; // path with query, as sent
    QByteArray path;   // path without query
    QByteArray query;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Send no Content-Length and end the body by closing the connection.
    bool omitContentLength = false;
    // Wait this long before answering at all.
    int delayMs = 0;
    // Stream the body in chunks of this size with this pause between them.
    int chunkSize = 0;
    int chunkDelayMs = 0;
    // Close the connection after this many body bytes (simulates a dropped download).
    qint64 dropAfterBytes = -1;
    // While this is set, the body's last chunk is kept back: a test lets a
    // download end once it has seen it on its way, however slow the machine.
    std::shared_ptr<std::atomic<bool>> holdLastChunk;
    // While this is set, a chunk goes out only while the count is above zero,
    // taking one: a test paces a download by what it has seen of it.
    std::shared_ptr<std::atomic<int>> chunkAllowance;
    // Accept the request and never answer.
    bool neverRespond = false;

    static HttpResponse json(int status, const QByteArray &body);
    static HttpResponse text(int status, const QByteArray &body);
    static HttpResponse redirect(const QByteArray &location, int status = 302);
};

class LocalHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    // The default handler answers 404 for everything.
    void setHandler(Handler handler);
    // Convenience: answer `response` for `path` (exact match, any method); other paths keep the handler.
    void route(const QByteArray &path, const HttpResponse &response);

    quint16 port() const;
    QUrl url(const QString &path = QStringLiteral("/")) const;

    QList<HttpRequest> requests() const;
    qsizetype requestCount() const;
    void clearRequests();

    // Spins the calling thread's event loop until `count` requests arrived or the time runs out.
    bool waitForRequests(qsizetype count, int timeoutMs = 5000) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    QThread *m_thread = nullptr;
    quint16 m_port = 0;
};

} // namespace quillane::test
