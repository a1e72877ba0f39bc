/*
 * Sends the sign-in services' POST requests and turns the answers into typed values. post() hands
 * back a status and a body; the body then goes through strictUtf8() for plain text, or through
 * decodeObject() and the field readers for JSON. A failed exchange or a badly shaped JSON body
 * leaves as an exception derived from AuthError. The functions share no state, so each call stands
 * on its own.
 */
#include "services/auth/AuthHttp.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <qcoronetworkreply.h>

#include <memory>

namespace quillane {

// what() returns a raw pointer, so the UTF-8 copy is made once here and lives as long as the error
// does.
AuthError::AuthError(const QString &description)
    : m_description(description)
    , m_what(description.toStdString())
{
}

namespace {

QString decodingText(AuthDecodingError::Kind kind)
{
    // The platform's own wording for unreadable data.
    return kind == AuthDecodingError::Kind::keyNotFound
        ? QStringLiteral("The data couldn\u2019t be read because it is missing.")
        : QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.");
}

} // namespace

AuthDecodingError::AuthDecodingError(Kind kind, const QString &key)
    : AuthError(decodingText(kind))
    , m_kind(kind)
    , m_key(key)
{
}

namespace auth {

QCoro::Task<HttpAnswer> post(QNetworkAccessManager *network, QUrl url, QByteArray contentType, QByteArray body)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kRequestTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // deleteLater() rather than delete, because the coroutine may resume from inside one of the
    // reply's own signals, where the reply must not be destroyed yet.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network->post(request, body),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    co_await reply.get();

    // A status means the server answered, even where Qt also sets error() for it: a 401 is
    // returned with its body, not thrown.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        co_return HttpAnswer{true, status.toInt(), reply->readAll()};
    }
    switch (reply->error()) {
    case QNetworkReply::NoError:
        co_return HttpAnswer{false, 0, {}};
    // When the transfer timeout expires Qt aborts the reply and reports a cancelled operation, so
    // both codes are worded as a time-out.
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        throw AuthNetworkError(QStringLiteral("The request timed out."));
    default:
        throw AuthNetworkError(reply->errorString());
    }
}

bool isAllowedServiceAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    // A host name that is no IP literal gives a null QHostAddress, which is not loopback, so
    // localhost needs its own comparison.
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

QUrl appendPath(const QUrl &root, const QString &path)
{
    QUrl url = root;
    QString base = root.path();
    // A root path of /base/ and a path of /x give /base/x; the caller's path has to bring its own
    // leading slash.
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    url.setPath(base + path);
    return url;
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error instead of holding it
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    // Asked only now because the decoding itself runs when the result above is converted to
    // QString.
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

QJsonObject decodeObject(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        throw AuthDecodingError(AuthDecodingError::Kind::dataCorrupted, {});
    }
    if (!document.isObject()) {
        throw AuthDecodingError(AuthDecodingError::Kind::typeMismatch, {});
    }
    return document.object();
}

QString requireString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        throw AuthDecodingError(AuthDecodingError::Kind::keyNotFound, key);
    }
    if (!value.isString()) {
        throw AuthDecodingError(AuthDecodingError::Kind::typeMismatch, key);
    }
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw AuthDecodingError(AuthDecodingError::Kind::typeMismatch, key);
    }
    return value.toString();
}

std::optional<double> optionalNumber(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    // Text is not converted: a quoted "3600" is a type mismatch.
    if (!value.isDouble()) {
        throw AuthDecodingError(AuthDecodingError::Kind::typeMismatch, key);
    }
    return value.toDouble();
}

QByteArray formValue(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

} // namespace auth
} // namespace quillane
