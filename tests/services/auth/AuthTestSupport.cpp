/*
 * Gives the sign-in tests a scripted browser, a raw TCP client and a way to read the error a call
 * ends with. The network helpers are driven by Qt signals and wait with a timeout, so a silent
 * peer ends the wait instead of hanging the test.
 */
#include "AuthTestSupport.h"

#include <QNetworkReply>
#include <QTcpSocket>

namespace quillane::test {

std::function<bool(const QUrl &)> HttpBrowser::opener()
{
    // The callback captures this, so the browser must outlive every copy of it. It returns before
    // the reply arrives; waitForPage tells when the page is there.
    return [this](const QUrl &url) {
        m_opened.append(url);
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = m_network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            m_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            m_page = reply->readAll();
            m_done = true;
            // The reply is still emitting its signal here, so deletion waits for the event loop.
            reply->deleteLater();
        });
        return true;
    };
}

bool HttpBrowser::waitForPage(int timeoutMs) const
{
    return waitUntil([this] { return m_done; }, timeoutMs);
}

QByteArray rawExchange(quint16 port, const QByteArray &request, int timeoutMs)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs)) {
        ADD_FAILURE() << "could not connect to port " << port;
        return {};
    }
    if (request.isEmpty()) {
        socket.disconnectFromHost();
        waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
        return {};
    }
    socket.write(request);
    if (!waitUntil([&] { return closed; }, timeoutMs)) {
        // The failure is recorded without returning, so the caller still gets the bytes received
        // so far.
        ADD_FAILURE() << "the receiver did not close the connection";
    }
    received += socket.readAll();
    return received;
}

// An empty result can come with a recorded failure; exceptions not derived from std::exception
// pass through.
QString authErrorText(const std::function<void()> &work)
{
    try {
        work();
    } catch (const AuthError &error) {
        return error.description();
    } catch (const std::exception &error) {
        ADD_FAILURE() << "unexpected exception: " << error.what();
        return {};
    }
    ADD_FAILURE() << "no error was thrown";
    return {};
}

} // namespace quillane::test
