#pragma once

// Firestore's REST surface as the sync transport uses it, registered on a
// FakeCloudServer: PATCH of one document under
// /v1/projects/<project>/databases/(default)/documents/<collection>/<user>/envelopes/<id>
// and POST <collection>/<user>:runQuery with a logicalClock GREATER_THAN
// filter, ascending order and a limit. Like the real service's security
// rules, a request must carry "Bearer <token>" for a token given to
// allowToken(), and may only touch that token's user.

#include "support/FakeCloudServer.h"

#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QString>

namespace quillane::test {

class FakeFirestore {
public:
    FakeFirestore(FakeCloudServer &server, QString projectID = QStringLiteral("quillane-test"));

    void allowToken(const QString &idToken, const QString &userID);

    // The stored "fields" of every document of a user, by document id.
    QMap<QString, QJsonObject> documents(const QString &collection, const QString &userID) const;
    // Stores fields as they are (unsupported kinds, malformed documents).
    void putRawDocument(const QString &collection, const QString &userID, const QString &documentID,
                        const QJsonObject &fields);

    qsizetype patchCount() const;
    qsizetype queryCount() const;

private:
    std::optional<HttpResponse> handle(const HttpRequest &request);

    QString m_prefix;
    mutable QMutex m_mutex;
    QMap<QString, QString> m_tokens;
    // collection/user -> document id -> fields
    QMap<QString, QMap<QString, QJsonObject>> m_documents;
    qsizetype m_patches = 0;
    qsizetype m_queries = 0;
};

} // namespace quillane::test
