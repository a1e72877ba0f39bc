/*
 * Sends telemetry and analytics events as JSON, one HTTP POST for each event. Two sinks share one
 * client; a sink's call only queues a copy of the event to the client's thread, where it is
 * converted, given the current user id if there is one, wrapped with its stream name and the
 * project slug, and posted. User-id changes pass through the same queue, so an event queued before
 * a change carries the old id. Events that JSON cannot hold and endpoints that are refused are
 * dropped without telling the caller.
 */
#include "corvelin/CorvelinHTTPTransport.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QThread>

#include <cmath>

namespace corvelin {
namespace detail {
namespace {

// JSON has no NaN or infinity: a value holding one cannot be sent at all.
std::optional<QJsonValue> jsonValue(const TelemetryValue &value)
{
    switch (value.kind()) {
    case TelemetryValue::Case::string:
        return QJsonValue(value.toString());
    case TelemetryValue::Case::int_:
        return QJsonValue(value.toInt());
    case TelemetryValue::Case::double_: {
        const double number = value.toDouble();
        if (!std::isfinite(number)) {
            return std::nullopt;
        }
        return QJsonValue(number);
    }
    case TelemetryValue::Case::bool_:
        return QJsonValue(value.toBool());
    case TelemetryValue::Case::array: {
        QJsonArray array;
        for (const TelemetryValue &element : value.toArray()) {
            const auto converted = jsonValue(element);
            if (!converted) {
                // A failure at any depth rises to the top: a list of 1 and NaN yields no value at
                // all, not a shorter list, and the whole event is dropped.
                return std::nullopt;
            }
            array.append(*converted);
        }
        return QJsonValue(array);
    }
    case TelemetryValue::Case::object:
        break;
    case TelemetryValue::Case::null:
        return QJsonValue(QJsonValue::Null);
    }
    QJsonObject object;
    const Metadata entries = value.toObject();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const auto converted = jsonValue(it.value());
        if (!converted) {
            return std::nullopt;
        }
        object.insert(it.key(), *converted);
    }
    return QJsonValue(object);
}

std::optional<QJsonObject> jsonObject(const Metadata &metadata)
{
    const auto converted = jsonValue(TelemetryValue(metadata));
    if (!converted) {
        return std::nullopt;
    }
    return converted->toObject();
}

// The Z in the pattern is plain text, so it is the conversion to UTC that makes it true: 10:15:30
// at +01:00 becomes 09:15:30Z.
QString timestampText(const QDateTime &timestamp)
{
    // ISO 8601 in UTC, whole seconds, zone written as Z: 2025-03-01T09:15:30Z.
    return timestamp.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

} // namespace

// The one client behind both sinks. It lives on the application object's
// thread, so every event object is built and every user-id change applied in
// the order they were handed over, and a slow endpoint never holds up a caller.
class HttpClient : public QObject {
public:
    HttpClient(QUrl baseURL, QString apiKey, QString projectSlug, std::optional<QString> userId)
        : m_baseURL(std::move(baseURL))
        , m_apiKey(std::move(apiKey))
        , m_projectSlug(std::move(projectSlug))
        , m_userId(std::move(userId))
    {
    }

    // Reached through post(), like the two send methods, so after construction m_userId is touched
    // only on the client's thread and needs no lock.
    void setUserId(std::optional<QString> userId) { m_userId = std::move(userId); }

    void sendTelemetry(const TelemetryEvent &event)
    {
        const auto metadata = jsonObject(event.metadata());
        if (!metadata) {
            return;
        }
        QJsonObject object{
            {QStringLiteral("name"), event.name()},
            {QStringLiteral("level"), toRaw(event.level())},
            {QStringLiteral("message"), event.message() ? QJsonValue(*event.message()) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("metadata"), *metadata},
            {QStringLiteral("timestamp"), timestampText(event.timestamp())},
        };
        putUserHash(object);
        send(QStringLiteral("telemetry"), m_projectSlug, object);
    }

    void sendAnalytics(const AnalyticsEvent &event)
    {
        const auto properties = jsonObject(event.properties());
        if (!properties) {
            return;
        }
        QJsonObject object{
            {QStringLiteral("name"), event.name()},
            {QStringLiteral("kind"), toRaw(event.kind())},
            {QStringLiteral("properties"), *properties},
            {QStringLiteral("timestamp"), timestampText(event.timestamp())},
        };
        putUserHash(object);
        send(QStringLiteral("analytics"), m_projectSlug, object);
    }

private:
    void putUserHash(QJsonObject &object) const
    {
        // Without an id the key is left out, unlike a missing message, which is written as null.
        // An empty id still counts as one.
        if (m_userId) {
            object.insert(QStringLiteral("user_hash"), *m_userId);
        }
    }

    void send(const QString &stream, const QString &source, const QJsonObject &event)
    {
        // Checked at each send because the constructor takes any URL: for a refused one, no
        // request is built and the key is not put on the wire.
        if (!CorvelinHTTPTransport::acceptsEndpoint(m_baseURL)) {
            return;
        }
        const QJsonObject body{
            {QStringLiteral("stream"), stream},
            {QStringLiteral("source"), source},
            {QStringLiteral("event"), event},
        };
        QNetworkRequest request(m_baseURL);
        request.setTransferTimeout(60000);
        // The key must never follow a redirect to another origin.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + m_apiKey.toUtf8());
        // The outcome (status, body, transport error) is of no interest: a lost event stays lost.
        QNetworkReply *reply = network()->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // The reply is ours to delete. finished also follows an error, a timeout or an abort, so
        // each outcome frees it; deleteLater() waits until the signal has been handled.
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }

    QNetworkAccessManager *network()
    {
        // Created on first use, hence on the thread that runs the sends, where it has to be used.
        // As a child it is deleted with the client.
        if (!m_network) {
            m_network = new QNetworkAccessManager(this);
        }
        return m_network;
    }

    const QUrl m_baseURL;
    const QString m_apiKey;
    const QString m_projectSlug;
    std::optional<QString> m_userId;
    QNetworkAccessManager *m_network = nullptr;
};

namespace {

// The queued work holds a bare pointer and does not keep the client alive. That works because the
// client is also the context object: Qt discards calls queued to an object when it is destroyed.
// The connection is queued explicitly so that a call from the client's own thread waits its turn
// instead of overtaking earlier work.
void post(const std::shared_ptr<HttpClient> &client, std::function<void(HttpClient *)> work)
{
    HttpClient *target = client.get();
    QMetaObject::invokeMethod(
        target, [target, work = std::move(work)] { work(target); }, Qt::QueuedConnection);
}

class TelemetryHTTPSink : public TelemetrySink {
public:
    explicit TelemetryHTTPSink(std::shared_ptr<HttpClient> client)
        : m_client(std::move(client))
    {
    }
    void record(const TelemetryEvent &event) override
    {
        post(m_client, [event](HttpClient *client) { client->sendTelemetry(event); });
    }

private:
    std::shared_ptr<HttpClient> m_client;
};

class AnalyticsHTTPSink : public AnalyticsSink {
public:
    explicit AnalyticsHTTPSink(std::shared_ptr<HttpClient> client)
        : m_client(std::move(client))
    {
    }
    void track(const AnalyticsEvent &event) override
    {
        post(m_client, [event](HttpClient *client) { client->sendAnalytics(event); });
    }

private:
    std::shared_ptr<HttpClient> m_client;
};

} // namespace
} // namespace detail

CorvelinHTTPTransport::CorvelinHTTPTransport(const QUrl &baseURL, const QString &apiKey, const QString &projectSlug,
                                             const std::optional<QString> &userId)
{
    auto *client = new detail::HttpClient(baseURL, apiKey, projectSlug, userId);
    // Done before the sinks share the client, as moveToThread() can only push an object away from
    // the thread it lives on. Without an application object the client stays on the constructing
    // thread.
    if (const QCoreApplication *app = QCoreApplication::instance(); app && client->thread() != app->thread()) {
        client->moveToThread(app->thread());
    }
    // Deleted on its own thread; pending sends for it are dropped with it.
    m_client = std::shared_ptr<detail::HttpClient>(client, [](detail::HttpClient *object) {
        // Each sink shares ownership, so the last owner may be a sink still held by a registry,
        // let go on some other thread.
        if (object->thread() == QThread::currentThread()) {
            delete object;
        } else {
            object->deleteLater();
        }
    });
    m_telemetrySink = std::make_shared<detail::TelemetryHTTPSink>(m_client);
    m_analyticsSink = std::make_shared<detail::AnalyticsHTTPSink>(m_client);
}

void CorvelinHTTPTransport::setUserId(const std::optional<QString> &userId)
{
    detail::post(m_client, [userId](detail::HttpClient *client) { client->setUserId(userId); });
}

bool CorvelinHTTPTransport::acceptsEndpoint(const QUrl &url)
{
    // A relative URL can be valid for QUrl and still have no host, hence the second test.
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    const QString host = url.host();
    // QHostAddress parses numeric addresses and looks up no names, so localhost is matched as
    // text. Any other host name gives a null address, which is not loopback, and plain http to it
    // is refused.
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

} // namespace corvelin
