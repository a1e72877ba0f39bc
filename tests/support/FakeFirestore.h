#pragma once

// Firestore's REST surface as the sync transport uses it, registered on a
// FakeCloudServer: PATCH of one document under
// /v1/projects/<project>/databases/(default)/documents/<collection>/<user>/envelopes/<id>,
// POST documents:commit with "update" writes and their "updateTransforms"
// (a field set to the service's REQUEST_TIME), and POST
// <collection>/<user>:runQuery with field filters, alone or joined by a
// composite AND (a number, integers and doubles in one order, or a
// timestamp, with GREATER_THAN, GREATER_THAN_OR_EQUAL, LESS_THAN or
// LESS_THAN_OR_EQUAL, all on one field; or "__name__" IN up to 30 document
// references), an order over fields and "__name__" (ascending, or descending
// without cursors), "startAt" and "endAt" cursors and a limit, and the same query without a limit under
// :runAggregationQuery, counted (one count; none as an answer that holds only
// its read time, the form the service documents for a query without
// results). As in the service, a query leaves out documents that lack a field
// it filters or orders by, every answer carries the read time, every document
// its create and update times, and a read sees exactly the writes committed at
// or before its read time: a write that follows a read is never stamped at or
// before that read. As the service may, a commit can be made visible to
// queries a while after the time its request was stamped with (see
// delayVisibility()), and its answer can be lost on the way back (see
// loseCommitAnswers()). Like the real
// service's security rules, a request must carry "Bearer <token>" for a token
// given to allowToken(), and may only touch that token's user.

#include "support/FakeCloudServer.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    // Deletes a document as another tool would (a console, a script, a
    // retention rule); false when there was none.
    bool deleteDocument(const QString &collection, const QString &userID, const QString &documentID);

    // The service's clock (milliseconds since 1970), which stamps commits and
    // reads: the wall clock plus whatever the test moved it on by.
    qint64 serverTimeMs() const;
    void advanceClock(qint64 milliseconds);
    // While held, the clock stands still but for advanceClock(): every
    // commit and read lands in one instant, as a burst does on a fast link.
    void holdClock(bool held);

    // The next `commits` commits are stamped with the time their request is
    // processed (REQUEST_TIME, and the stored commit time) but become visible
    // to queries only `milliseconds` later; until then a query sees the
    // documents as they were before. The service's own delay stays well
    // under the readers' margin.
    void delayVisibility(qint64 milliseconds, int commits = 1);
    // The next `commits` commits are written, and their answer is lost on the
    // way: the writer sees the deadline pass (504 DEADLINE_EXCEEDED), as when
    // a connection drops after the request went through, and sends again.
    void loseCommitAnswers(int commits = 1);
    // Every count is answered by `answer` (given the count and the read time
    // as text) in place of the service's own answer; an empty function
    // restores it.
    using CountAnswer = std::function<HttpResponse(qint64 counted, const QString &readTime)>;
    void answerCountsWith(CountAnswer answer);

    qsizetype patchCount() const;
    qsizetype commitCount() const;
    qsizetype queryCount() const;
    // What the service bills: one read per document a query returns, and one
    // for a query that returns none.
    qsizetype documentReads() const;
    // The processor time this fake has spent answering requests (on the
    // threads that called it), so that a benchmark can tell its own apart.
    qint64 handlingNanoseconds() const;

    // A network that hands every request straight to this fake, in the same
    // process and without a socket: the same requests and answers, for tests
    // that run many thousands of them.
    std::shared_ptr<QNetworkAccessManager> inProcessNetwork();

private:
    std::optional<HttpResponse> handle(const HttpRequest &request);
    std::optional<HttpResponse> answer(const HttpRequest &request);
    // With `countAlias`, the query (no limit) answers as a count aggregation.
    std::optional<HttpResponse> runQuery(const QString &parent, const QJsonObject &query,
                                         const QString &countAlias = {});
    std::optional<HttpResponse> commit(const QString &tokenUser, const QJsonObject &body);
    qint64 tickLocked();
    // The time of a write: never at or before a read already answered.
    qint64 writeTimeLocked();
    // Makes the commits whose time to be visible has come part of the store.
    void revealLocked(qint64 nowMs);

    QString m_prefix;
    QString m_namePrefix;
    mutable QMutex m_mutex;
    QMap<QString, QString> m_tokens;
    struct Stored {
        QJsonObject fields;
        qint64 createdMs = 0;
        qint64 updatedMs = 0;
        // Its timestamp fields as queries compare them (microseconds), read
        // once: every query compares every document by them.
        mutable QHash<QString, std::optional<qint64>> timestamps;
    };
    void storeLocked(const QString &parent, const QString &documentID, const QJsonObject &fields, qint64 timeMs);
    // collection/user -> document id -> document
    QMap<QString, QMap<QString, Stored>> m_documents;
    // Commits stamped but not yet visible, in the order they were made.
    struct Hidden {
        qint64 visibleMs = 0;
        QString parent;
        QString documentID;
        QJsonObject fields;
        qint64 stampedMs = 0;
    };
    std::vector<Hidden> m_hidden;
    qint64 m_visibilityDelayMs = 0;
    int m_delayedCommits = 0;
    int m_lostAnswers = 0;
    CountAnswer m_countAnswer;
    qint64 m_lastReadMs = 0;
    qint64 m_offsetMs = 0;
    qint64 m_lastTimeMs = 0;
    bool m_clockHeld = false;
    qsizetype m_patches = 0;
    qsizetype m_commits = 0;
    qsizetype m_queries = 0;
    qsizetype m_documentReads = 0;
    qint64 m_handlingNs = 0;
};

} // namespace quillane::test
