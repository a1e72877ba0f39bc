#pragma once

#include "services/auth/AuthHttp.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace quillane::test {

// A browser stand-in for the tests that do not need a real one: fetches the
// address and follows redirects (to the loopback receiver), keeping the page
// it ends on.
class HttpBrowser {
public:
    // The opener to hand a sign-in service: starts the visit and reports success.
    std::function<bool(const QUrl &)> opener();

    QList<QUrl> opened() const { return m_opened; }
    bool waitForPage(int timeoutMs = 10000) const;
    int status() const { return m_status; }
    QByteArray page() const { return m_page; }

private:
    QNetworkAccessManager m_network;
    QList<QUrl> m_opened;
    int m_status = 0;
    QByteArray m_page;
    bool m_done = false;
};

// Sends raw bytes to 127.0.0.1:port and returns everything the peer sent back
// before closing. An empty request just connects and closes.
QByteArray rawExchange(quint16 port, const QByteArray &request, int timeoutMs = 10000);

// The description of the AuthError that `work` throws; fails the test when it
// throws nothing or something else.
QString authErrorText(const std::function<void()> &work);

} // namespace quillane::test
