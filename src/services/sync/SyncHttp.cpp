/*
 * Runs one HTTP exchange as a coroutine that yields the status and raw body, and converts a body
 * to text when it is valid UTF-8.
 */
#include "services/sync/SyncHttp.h"

#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>

#include <qcoronetworkreply.h>

#include <memory>

namespace quillane::SyncHttp {

QCoro::Task<SyncHttpAnswer> perform(QNetworkAccessManager &network, QNetworkRequest request, QByteArray method,
                                    QByteArray body, std::chrono::milliseconds timeout)
{
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    // Requests carry a bearer token: a redirect may never take it to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // deleteLater leaves the deletion to the event loop, as the coroutine may resume from within a
    // signal of this same reply.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network.sendCustomRequest(request, method, body),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 404 or 500 carries a status and is returned like a 200; the reply's own error state is not
    // consulted.
    if (!status.isValid()) {
        throw SyncNetworkError(reply->errorString());
    }
    co_return SyncHttpAnswer{status.toInt(), reply->readAll()};
}

QString utf8OrEmpty(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder call is lazy: storing it as QString runs the conversion, which must happen
    // before hasError() is asked.
    const QString text = decoder(body);
    return decoder.hasError() ? QString() : text;
}

} // namespace quillane::SyncHttp
