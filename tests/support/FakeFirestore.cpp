#include "support/FakeFirestore.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace quillane::test {
namespace {

HttpResponse error(int status, const char *message)
{
    return HttpResponse::json(status,
                              QByteArray(R"({"error":{"code":)") + QByteArray::number(status) + R"(,"message":")"
                                  + message + R"("}})");
}

qint64 clockOf(const QJsonObject &fields)
{
    return fields.value(QStringLiteral("logicalClock"))
        .toObject()
        .value(QStringLiteral("integerValue"))
        .toString()
        .toLongLong();
}

} // namespace

FakeFirestore::FakeFirestore(FakeCloudServer &server, QString projectID)
    : m_prefix(QStringLiteral("/v1/projects/") + projectID + QStringLiteral("/databases/(default)/documents/"))
{
    server.addRoutes([this](const HttpRequest &request) { return handle(request); });
}

void FakeFirestore::allowToken(const QString &idToken, const QString &userID)
{
    QMutexLocker lock(&m_mutex);
    m_tokens.insert(idToken, userID);
}

QMap<QString, QJsonObject> FakeFirestore::documents(const QString &collection, const QString &userID) const
{
    QMutexLocker lock(&m_mutex);
    return m_documents.value(collection + QLatin1Char('/') + userID);
}

void FakeFirestore::putRawDocument(const QString &collection, const QString &userID, const QString &documentID,
                                   const QJsonObject &fields)
{
    QMutexLocker lock(&m_mutex);
    m_documents[collection + QLatin1Char('/') + userID].insert(documentID, fields);
}

qsizetype FakeFirestore::patchCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_patches;
}

qsizetype FakeFirestore::queryCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_queries;
}

std::optional<HttpResponse> FakeFirestore::handle(const HttpRequest &request)
{
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(request.path));
    if (!path.startsWith(m_prefix)) {
        return std::nullopt;
    }
    const QString rest = path.mid(m_prefix.size());
    QMutexLocker lock(&m_mutex);

    const QByteArray authorization = request.header("authorization");
    const QString token = authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)) : QString();
    if (!m_tokens.contains(token)) {
        return error(401, "UNAUTHENTICATED");
    }
    const QString tokenUser = m_tokens.value(token);

    if (request.method == "POST" && rest.endsWith(QStringLiteral(":runQuery"))) {
        const QStringList parts = rest.chopped(9).split(QLatin1Char('/'));
        if (parts.size() != 2) {
            return error(400, "INVALID_ARGUMENT");
        }
        if (parts[1] != tokenUser) {
            return error(403, "PERMISSION_DENIED");
        }
        ++m_queries;
        const QJsonObject query = request.json().object().value(QStringLiteral("structuredQuery")).toObject();
        const QJsonObject filter =
            query.value(QStringLiteral("where")).toObject().value(QStringLiteral("fieldFilter")).toObject();
        const QJsonValue bound = filter.value(QStringLiteral("value")).toObject().value(QStringLiteral("integerValue"));
        const QJsonValue limit = query.value(QStringLiteral("limit"));
        if (!bound.isString() || filter.value(QStringLiteral("op")).toString() != QLatin1String("GREATER_THAN")
            || !limit.isDouble()) {
            return error(400, "INVALID_ARGUMENT");
        }
        const qint64 after = bound.toString().toLongLong();
        std::vector<std::pair<QString, QJsonObject>> matches;
        const auto &docs = m_documents.value(parts[0] + QLatin1Char('/') + parts[1]);
        for (auto it = docs.cbegin(); it != docs.cend(); ++it) {
            if (clockOf(*it) > after) {
                matches.emplace_back(it.key(), *it);
            }
        }
        std::stable_sort(matches.begin(), matches.end(),
                         [](const auto &a, const auto &b) { return clockOf(a.second) < clockOf(b.second); });
        if (static_cast<qint64>(matches.size()) > limit.toInteger()) {
            matches.resize(static_cast<size_t>(limit.toInteger()));
        }
        QJsonArray answer;
        for (const auto &[name, fields] : matches) {
            answer.append(QJsonObject{
                {QStringLiteral("document"),
                 QJsonObject{{QStringLiteral("name"),
                              m_prefix + parts[0] + QLatin1Char('/') + parts[1] + QStringLiteral("/envelopes/") + name},
                             {QStringLiteral("fields"), fields}}},
                {QStringLiteral("readTime"), QStringLiteral("2026-01-01T00:00:00.000000Z")}});
        }
        if (answer.isEmpty()) {
            answer.append(QJsonObject{{QStringLiteral("readTime"), QStringLiteral("2026-01-01T00:00:00.000000Z")}});
        }
        return HttpResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }

    if (request.method == "PATCH") {
        const QStringList parts = rest.split(QLatin1Char('/'));
        if (parts.size() != 4 || parts[2] != QLatin1String("envelopes") || !request.query.isEmpty()) {
            return error(400, "INVALID_ARGUMENT");
        }
        if (parts[1] != tokenUser) {
            return error(403, "PERMISSION_DENIED");
        }
        const QJsonDocument body = request.json();
        if (!body.isObject() || !body.object().value(QStringLiteral("fields")).isObject()) {
            return error(400, "INVALID_ARGUMENT");
        }
        ++m_patches;
        const QJsonObject fields = body.object().value(QStringLiteral("fields")).toObject();
        m_documents[parts[0] + QLatin1Char('/') + parts[1]].insert(parts[3], fields);
        return HttpResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("fields"), fields}}).toJson());
    }
    return std::nullopt;
}

} // namespace quillane::test
