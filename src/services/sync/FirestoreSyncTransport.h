#pragma once

// Carries envelopes to and from the signed-in user's space in Cloud Firestore
// over its REST API: one PATCH per envelope under
// <collection>/<user>/envelopes/<ENVELOPE-ID>, and a structured query for the
// documents whose logical clock is above a cursor.

#include "core/SyncServices.h"
#include "services/sync/FirebaseRuntimeConfig.h"
#include "services/sync/SyncHttp.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QNetworkAccessManager>
#include <QUrl>

#include <memory>
#include <stdexcept>
#include <variant>

namespace quillane {

class FirestoreSyncTransportError : public std::runtime_error {
public:
    enum class Kind { invalidResponse, malformedDocument, httpStatus };

    static FirestoreSyncTransportError invalidResponse(const QString &text);
    static FirestoreSyncTransportError malformedDocument(const QString &text);
    static FirestoreSyncTransportError httpStatus(int status, const QString &body);

    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }
    int status() const { return m_status; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    FirestoreSyncTransportError(Kind kind, QString text, int status, const QString &description);

    Kind m_kind;
    QString m_text;
    int m_status = 0;
};

// One typed document field as the REST API writes it.
struct FirestoreFieldValue {
    struct Null {
        bool operator==(const Null &) const = default;
    };
    struct Timestamp {
        Date date = 0;
        bool operator==(const Timestamp &) const = default;
    };
    // A value this version does not read: a kind it never writes (a newer
    // version's Boolean, map, …), or an integer or time whose text does not
    // read. `what` names it for the log.
    struct Unreadable {
        QString what;
        bool operator==(const Unreadable &) const = default;
    };
    std::variant<QString, qint64, Timestamp, Null, Unreadable> value;

    bool operator==(const FirestoreFieldValue &other) const = default;

    QJsonObject toJson() const;
    // Never throws: what it cannot read becomes Unreadable, so that one
    // field of a newer version costs at most its document, never the answer.
    static FirestoreFieldValue fromJson(const QJsonValue &value);
};

using FirestoreFields = QMap<QString, FirestoreFieldValue>;

namespace FirestoreTimestampCodec {
// "2001-01-01T00:00:00.000Z": UTC, three fractional digits.
QString encode(Date date);
// "2001-01-01T00:00:00.000000Z": UTC, rounded to the microsecond (query
// values, which must not fall before the time they stand for).
QString encodeMicroseconds(Date date);
// An internet date-time with a zone designator, with or without a fraction.
std::optional<Date> decode(const QString &text);
} // namespace FirestoreTimestampCodec

namespace FirestoreSyncCodec {
FirestoreFields fields(const SyncEnvelope &envelope);
// Throws FirestoreSyncTransportError::malformedDocument.
SyncEnvelope envelope(const FirestoreFields &fields);
} // namespace FirestoreSyncCodec

class FirestoreSyncTransport final : public SyncTransporting, public SyncPulling {
public:
    static QUrl defaultServiceRoot() { return QUrl(QStringLiteral("https://firestore.googleapis.com")); }

    FirestoreSyncTransport(FirebaseRuntimeConfig config, std::shared_ptr<CloudSyncTokenProviding> authTokenProvider,
                           std::shared_ptr<QNetworkAccessManager> network = {}, QUrl serviceRoot = defaultServiceRoot(),
                           std::chrono::milliseconds requestTimeout = SyncHttp::defaultTimeout);

    QCoro::Task<std::vector<QUuid>> send(std::vector<SyncEnvelope> envelopes) override;
    QCoro::Task<std::vector<SyncEnvelope>> fetchRemoteEnvelopes(qint64 afterLogicalClock,
                                                                std::optional<QString> excludingDeviceID) override;
    QCoro::Task<ClockPage> fetchClockPage(qint64 afterLogicalClock, std::optional<QString> excludingDeviceID,
                                          std::optional<ClockRunPosition> within) override;
    bool readsByCommitTime() const override { return true; }
    QCoro::Task<CommittedPage> fetchCommittedSince(Date since, std::optional<CommitPosition> after,
                                                   std::optional<qint64> limit = std::nullopt,
                                                   std::optional<CommitPosition> through = std::nullopt) override;
    QCoro::Task<std::optional<CommittedCount>> countCommittedSince(
        Date since, std::optional<CommitPosition> after, std::optional<CommitPosition> through = std::nullopt) override;
    QCoro::Task<std::optional<CommittedCount>> countClocksBetween(qint64 above, qint64 atMost) override;
    QCoro::Task<std::optional<qint64>> countNamed(std::vector<QString> documentIDs, Date since,
                                                  std::optional<CommitPosition> after,
                                                  std::optional<CommitPosition> through) override;
    QCoro::Task<std::optional<qint64>> fetchHighestClock(qint64 atMost) override;

    // The structured query of a pull (compact JSON).
    QByteArray makeQueryRequestBody(qint64 afterLogicalClock) const;
    // The documents at one clock after the named one (the rest of a run of
    // one clock longer than a page), and those above it. `storedClock` is
    // the named document's clock as the store holds it (JSON).
    QByteArray makeClockRunRequestBody(qint64 logicalClock, const QString &storedClock,
                                       const QString &afterDocumentName) const;
    // With `through`, the query ends at that position, itself included.
    QByteArray makeCommittedQueryRequestBody(const QString &userID, Date since,
                                             const std::optional<CommitPosition> &after,
                                             std::optional<qint64> limit = std::nullopt,
                                             const std::optional<CommitPosition> &through = std::nullopt) const;
    QByteArray makeCommitRequestBody(const QString &userID, const std::vector<SyncEnvelope> &envelopes) const;
    // The document's resource name, as commits and query cursors name it.
    QString documentName(const QString &userID, const QUuid &envelopeID) const;
    QString documentName(const QString &userID, const QString &documentID) const;
    QUrl commitURL() const;
    QString documentsRootURL() const;
    QUrl runQueryURL(const QString &userID) const;
    QUrl runAggregationQueryURL(const QString &userID) const;
    QUrl documentURL(const QString &userID, const QUuid &envelopeID) const;

private:
    QCoro::Task<QByteArray> perform(QUrl url, QByteArray method, QByteArray body, QString idToken);
    // The documents a structured query (without a limit) returns, counted by the store.
    QCoro::Task<std::optional<CommittedCount>> count(QString userID, QString idToken, QJsonObject structuredQuery);
    // Logs what a read had to leave aside, each document and reason once per run.
    void report(const QString &documentID, const QString &line);

    FirebaseRuntimeConfig m_config;
    std::shared_ptr<CloudSyncTokenProviding> m_tokens;
    std::shared_ptr<QNetworkAccessManager> m_network;
    QUrl m_serviceRoot;
    std::chrono::milliseconds m_timeout;
    QSet<QString> m_reported;
};

} // namespace quillane
