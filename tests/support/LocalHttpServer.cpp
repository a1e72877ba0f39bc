/*
 * Runs a scripted HTTP server for tests on a thread of its own. The test thread fills a shared,
 * mutex-guarded state with routes and a handler; each accepted socket gets a connection object on
 * the server thread that buffers input until one request is complete, records it, picks a response
 * and writes it out in timed chunks. A fixed route wins over the handler, and with neither the
 * answer is 404. Each connection serves one request and is then closed, so clients reconnect for
 * the next.
 */
#include "support/LocalHttpServer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace quillane::test {

// Shared by the server object and its connections, and touched by both threads, so each access
// takes the mutex. It is a public nested type because the connection class below, which is no
// member of the server, has to name it.
struct LocalHttpServer::State {
    mutable QMutex mutex;
    Handler handler;
    QMap<QByteArray, HttpResponse> routes;
    QList<HttpRequest> requests;
};

// Only the content type is set here; respond() adds the length and the connection header when it
// writes the head.
HttpResponse HttpResponse::json(int status, const QByteArray &body)
{
    HttpResponse response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    response.body = body;
    return response;
}

HttpResponse HttpResponse::text(int status, const QByteArray &body)
{
    HttpResponse response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8")));
    response.body = body;
    return response;
}

HttpResponse HttpResponse::redirect(const QByteArray &location, int status)
{
    HttpResponse response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Location"), QByteArray(location)));
    return response;
}

namespace {

// A code without an entry still gets a word, so the status line keeps its three parts: 504 goes
// out as "HTTP/1.1 504 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// One connection: parses requests and writes responses; lives on the server thread.
class Connection : public QObject {
public:
    // The socket becomes a child of the connection, so deleting the connection on disconnect frees
    // both.
    Connection(QTcpSocket *socket, std::shared_ptr<LocalHttpServer::State> state)
        : m_socket(socket)
        , m_state(std::move(state))
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
    }

private:
    // Runs for each piece of data that arrives and starts over from the buffer's beginning until
    // headers and body are complete; an early return just waits for the next piece.
    void onReadyRead()
    {
        m_buffer.append(m_socket->readAll());
        // Set once a request has been taken and never cleared: later bytes are buffered but not
        // parsed, which fits the "Connection: close" sent with the answer.
        if (m_busy) {
            return;
        }
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        HttpRequest request;
        // value() gives an empty array where a part is missing, so a malformed request line yields
        // empty fields. "GET /a?b=1 HTTP/1.1" gives target "/a?b=1", path "/a" and query "b=1".
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        const qsizetype q = request.target.indexOf('?');
        request.path = q >= 0 ? request.target.left(q) : request.target;
        request.query = q >= 0 ? request.target.mid(q + 1) : QByteArray();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                // Names are lowered because HttpRequest::header() looks them up that way. A
                // repeated header keeps its last value.
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
        }
        // A missing or unreadable length counts as 0. The 4 is the blank line's "\r\n\r\n": with
        // headers ending at 60 and a length of 10, the request is complete at 74 bytes.
        const qint64 length = request.headers.value("content-length", "0").toLongLong();
        if (m_buffer.size() < headerEnd + 4 + length) {
            return;
        }
        request.body = m_buffer.mid(headerEnd + 4, length);
        m_buffer.remove(0, headerEnd + 4 + length);
        m_busy = true;

        HttpResponse response;
        {
            QMutexLocker lock(&m_state->mutex);
            // Recorded before an answer is chosen, so a request that is never answered is counted
            // too.
            m_state->requests.append(request);
            auto route = m_state->routes.constFind(request.path);
            if (route != m_state->routes.cend()) {
                response = route.value();
            } else if (m_state->handler) {
                // The handler is copied and called without the lock: it may take long, or call
                // methods of the server that lock the same mutex, which would deadlock.
                auto handler = m_state->handler;
                lock.unlock();
                response = handler(request);
            } else {
                response = HttpResponse::text(404, "not found");
            }
        }
        // The socket stays open and silent until the client hangs up or the server is destroyed.
        if (response.neverRespond) {
            return;
        }
        QPointer<Connection> self(this);
        // The client may hang up during the delay, which deletes this connection, hence the
        // guarded pointer.
        QTimer::singleShot(response.delayMs, this, [self, response] {
            if (self) {
                self->respond(response);
            }
        });
    }

    void respond(const HttpResponse &response)
    {
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        for (const auto &[name, value] : response.headers) {
            head += name + ": " + value + "\r\n";
        }
        // The length is that of the whole body, before the cut below. With 100 bytes and
        // dropAfterBytes 40, the client is promised 100, receives 40 and sees the connection
        // close.
        if (!response.omitContentLength) {
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        m_socket->write(head);
        m_body = response.body;
        if (response.dropAfterBytes >= 0) {
            m_body = m_body.left(response.dropAfterBytes);
        }
        // Without a chunk size the whole body is one chunk, which then also counts as the last one
        // for holdLastChunk.
        m_chunkSize = response.chunkSize > 0 ? response.chunkSize : m_body.size();
        m_chunkDelayMs = response.chunkDelayMs;
        m_holdLastChunk = response.holdLastChunk;
        m_chunkAllowance = response.chunkAllowance;
        writeNextChunk();
    }

    // Sends one chunk per call and schedules itself again. 10 bytes in chunks of 4 go out as 4, 4
    // and 2, and a final call finds the body empty and closes.
    void writeNextChunk()
    {
        if (m_body.isEmpty()) {
            m_socket->flush();
            // Closes only after the bytes still pending have been written.
            m_socket->disconnectFromHost();
            return;
        }
        const qsizetype size = std::max<qsizetype>(1, std::min<qsizetype>(m_chunkSize, m_body.size()));
        // Checked before the allowance, so a last chunk that is held back uses none of it.
        bool held = size == m_body.size() && m_holdLastChunk && m_holdLastChunk->load();
        if (!held && m_chunkAllowance) {
            // One is taken only where there is one to take.
            int left = m_chunkAllowance->load();
            // A failed exchange reloads the count, so a change by the test thread in between is
            // not lost. From 1, the exchange stores 0 while `left` stays 1, and this chunk goes
            // out; the next one finds 0 and is held.
            while (left > 0 && !m_chunkAllowance->compare_exchange_weak(left, left - 1)) {}
            held = left <= 0;
        }
        if (held) {
            QPointer<Connection> self(this);
            // The atomics give no signal when they change, so a held chunk is tried again every 50
            // ms.
            QTimer::singleShot(50, this, [self] {
                if (self) {
                    self->writeNextChunk();
                }
            });
            return;
        }
        m_socket->write(m_body.left(size));
        m_body.remove(0, size);
        QPointer<Connection> self(this);
        QTimer::singleShot(m_body.isEmpty() ? 0 : m_chunkDelayMs, this, [self] {
            if (self) {
                self->writeNextChunk();
            }
        });
    }

    QTcpSocket *m_socket;
    std::shared_ptr<LocalHttpServer::State> m_state;
    QByteArray m_buffer;
    QByteArray m_body;
    qsizetype m_chunkSize = 0;
    int m_chunkDelayMs = 0;
    std::shared_ptr<std::atomic<bool>> m_holdLastChunk;
    std::shared_ptr<std::atomic<int>> m_chunkAllowance;
    bool m_busy = false;
};

} // namespace

// Returns only once the server is listening, so port() and url() are valid from the start.
LocalHttpServer::LocalHttpServer()
    : m_state(std::make_shared<State>())
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("LocalHttpServer"));
    m_thread->start();
    QSemaphore ready;
    auto *server = new QTcpServer;
    server->moveToThread(m_thread);
    auto state = m_state;
    // Queued to the server's thread, where the listening socket must be used. Capturing the local
    // semaphore by reference works because the constructor waits for its release, which also makes
    // m_port visible here.
    QMetaObject::invokeMethod(server, [this, server, state, &ready] {
        QObject::connect(server, &QTcpServer::newConnection, server, [server, state] {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                // A child of the server, so that a connection still open when
                // the server stops is deleted with it instead of leaking.
                (new Connection(socket, state))->setParent(server);
            }
        });
        QObject::connect(m_thread, &QThread::finished, server, &QObject::deleteLater);
        server->listen(QHostAddress::LocalHost, 0);
        m_port = server->serverPort();
        ready.release();
    });
    ready.acquire();
}

// Waits for a handler still running to return; the server and its open connections are deleted as
// the thread finishes.
LocalHttpServer::~LocalHttpServer()
{
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

// Applies from the next request on; a call already running keeps its own copy.
void LocalHttpServer::setHandler(Handler handler)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->handler = std::move(handler);
}

// Compared with the path without its query; a second response for the same path replaces the
// first.
void LocalHttpServer::route(const QByteArray &path, const HttpResponse &response)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->routes.insert(path, response);
}

quint16 LocalHttpServer::port() const
{
    return m_port;
}

// The path follows the port directly, so it needs its leading slash.
QUrl LocalHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

// A copy taken under the lock, which later requests do not change.
QList<HttpRequest> LocalHttpServer::requests() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->requests;
}

qsizetype LocalHttpServer::requestCount() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->requests.size();
}

void LocalHttpServer::clearRequests()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->requests.clear();
}

// Counts from the start or the last clearRequests(). A request counts on arrival, so its answer
// may still be on the way when this returns true.
bool LocalHttpServer::waitForRequests(qsizetype count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return requestCount() >= count; }, timeoutMs);
}

} // namespace quillane::test
