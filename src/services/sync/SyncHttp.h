#pragma once

// One HTTP exchange of the sync services, awaited on the calling thread.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>

#include <qcorotask.h>

#include <chrono>
#include <stdexcept>

namespace quillane {

// The exchange itself failed (no connection, time-out, TLS): no HTTP answer.
class SyncNetworkError : public std::runtime_error {
public:
    explicit SyncNetworkError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

struct SyncHttpAnswer {
    int status = 0;
    QByteArray body;
};

namespace SyncHttp {

inline constexpr std::chrono::milliseconds defaultTimeout{60000};

// Sends the request; an answer with any HTTP status is returned, an exchange
// without one throws SyncNetworkError.
QCoro::Task<SyncHttpAnswer> perform(QNetworkAccessManager &network, QNetworkRequest request, QByteArray method,
                                    QByteArray body, std::chrono::milliseconds timeout);

// The body as text; empty when it is not valid UTF-8.
QString utf8OrEmpty(const QByteArray &body);

} // namespace SyncHttp
} // namespace quillane
