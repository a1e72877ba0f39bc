/*
 * Moves sync envelopes to and from Firestore's REST interface. Sending turns envelopes into typed
 * fields, then into one commit body per batch, and posts it through perform. Reading builds a
 * query, posts it the same way and lets readQueryAnswer sort the answer into envelopes, positions
 * and clocks, from which the page to return is cut. Pages come either in commit-time order or in
 * logical-clock order, each with its own rule for where the next one starts. Each operation that
 * contacts the store takes the user ID before it waits for the token, so a missing session fails
 * before anything is sent.
 */
#include "services/sync/FirestoreSyncTransport.h"

#include "services/auth/AuthHttp.h"
#include "services/observability/SystemLog.h"

#include <QDateTime>
#include <QJsonArray>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace quillane {
namespace {

// The update time as this computer holds it (seconds since 2001-01-01, the
// shortest text that reads back as the same number).
const QString kExactStampField = QStringLiteral("updatedAtStamp");

// Read by hand, not by a pattern: a catch-up reads a few of these for
// every document it reads.
int asciiDigit(QChar c)
{
    // Compares code units against the ASCII range, since QChar's own digit test also accepts
    // digits of other scripts. The result is 0 to 9, or -1 for anything else.
    const char16_t unit = c.unicode();
    return unit >= u'0' && unit <= u'9' ? unit - u'0' : -1;
}

// The shape is checked before the conversion because toLongLong is more lenient, for instance
// about surrounding blanks. "+7" gives 7; empty text, a lone sign and " 7" give nothing, and a
// number beyond 64 bits is caught by the conversion's own flag.
std::optional<qint64> parseInt64(const QString &text)
{
    const qsizetype start = !text.isEmpty() && (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    if (start == text.size()) {
        return std::nullopt;
    }
    for (qsizetype i = start; i < text.size(); ++i) {
        if (asciiDigit(text[i]) < 0) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

QString percentEncoded(const QString &component)
{
    // Escapes slashes and colons too, so a value stays one path segment: "a/b" becomes "a%2Fb".
    return QString::fromLatin1(QUrl::toPercentEncoding(component));
}

// Marked as not returning, which lets the readers below end in a call to it without a return
// value.
[[noreturn]] void malformed(const QString &text)
{
    throw FirestoreSyncTransportError::malformedDocument(text);
}

// The pointer leads into the map itself and holds as long as the map is neither changed nor
// destroyed. Null means the field is absent, which differs from a field that is present with a
// null value.
const FirestoreFieldValue *field(const FirestoreFields &fields, const QString &name)
{
    const auto it = fields.constFind(name);
    return it == fields.cend() ? nullptr : &*it;
}

QString requiredString(const QString &name, const FirestoreFields &fields)
{
    const FirestoreFieldValue *value = field(fields, name);
    if (value == nullptr) {
        malformed(name + QStringLiteral(" is missing."));
    }
    if (const auto *text = std::get_if<QString>(&value->value)) {
        return *text;
    }
    malformed(name + QStringLiteral(" must be a string."));
}

// An absent field and an explicit null both read as no value. Another kind of value throws, so a
// wrongly typed field is not mistaken for an empty one.
std::optional<QString> optionalString(const QString &name, const FirestoreFields &fields)
{
    const FirestoreFieldValue *value = field(fields, name);
    if (value == nullptr || std::holds_alternative<FirestoreFieldValue::Null>(value->value)) {
        return std::nullopt;
    }
    if (const auto *text = std::get_if<QString>(&value->value)) {
        return *text;
    }
    malformed(name + QStringLiteral(" must be a string or null."));
}

qint64 requiredInteger(const QString &name, const FirestoreFields &fields)
{
    const FirestoreFieldValue *value = field(fields, name);
    if (value == nullptr) {
        malformed(name + QStringLiteral(" is missing."));
    }
    if (const auto *number = std::get_if<qint64>(&value->value)) {
        return *number;
    }
    malformed(name + QStringLiteral(" must be an integer."));
}

Date decodeUpdatedAt(const FirestoreFields &fields)
{
    // The exact stamp first: the timestamp keeps only milliseconds, and two
    // computers deciding between changes by their stamps must both see the
    // same one. Documents of earlier versions have only the timestamp.
    if (const FirestoreFieldValue *value = field(fields, kExactStampField)) {
        if (const auto *text = std::get_if<QString>(&value->value)) {
            bool ok = false;
            // A stamp that does not parse or is not finite is no error: reading falls through to
            // the timestamp below. The later fields are stricter: one that is present with the
            // wrong kind throws instead of passing on to the next.
            const double stamp = text->toDouble(&ok);
            if (ok && std::isfinite(stamp)) {
                return stamp;
            }
        }
    }
    if (const FirestoreFieldValue *value = field(fields, QStringLiteral("updatedAt"))) {
        if (const auto *timestamp = std::get_if<FirestoreFieldValue::Timestamp>(&value->value)) {
            return timestamp->date;
        }
        malformed(QStringLiteral("updatedAt must be a timestamp."));
    }
    if (const FirestoreFieldValue *value = field(fields, QStringLiteral("updatedAtEpochMs"))) {
        if (const auto *millis = std::get_if<qint64>(&value->value)) {
            // Milliseconds to seconds before the change of epoch: 1500 becomes 1.5 seconds after
            // 1970.
            return dateFromUnixSeconds(static_cast<double>(*millis) / 1000.0);
        }
        malformed(QStringLiteral("updatedAtEpochMs must be an integer."));
    }
    malformed(QStringLiteral("updatedAt is missing."));
}

qint64 epochMilliseconds(Date date)
{
    // Cut toward zero, so 1.2345 seconds gives 1234. The two limits are checked on the double,
    // because converting a double outside the 64-bit range to an integer is undefined; values at
    // or beyond 2^63 become the largest integer instead.
    const double millis = std::trunc(unixSecondsFromDate(date) * 1000.0);
    if (millis >= 9.2233720368547758e18) {
        return std::numeric_limits<qint64>::max();
    }
    if (millis <= -9.2233720368547758e18) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(millis);
}

// The envelopes' queries all read one collection and bound or order its
// logical clock, which the store indexes on its own.
QJsonArray envelopesCollection()
{
    return QJsonArray{QJsonObject{{QStringLiteral("collectionId"), QStringLiteral("envelopes")}}};
}

QJsonObject logicalClockBound(const char *op, qint64 clock)
{
    // The clock travels as text, as Firestore's JSON form has it for 64-bit integers. A JSON
    // number is commonly held as a double and would lose the last digits above 2^53, such as those
    // of 9007199254740993.
    return QJsonObject{
        {QStringLiteral("fieldFilter"),
         QJsonObject{
             {QStringLiteral("field"), QJsonObject{{QStringLiteral("fieldPath"), QStringLiteral("logicalClock")}}},
             {QStringLiteral("op"), QString::fromLatin1(op)},
             {QStringLiteral("value"), QJsonObject{{QStringLiteral("integerValue"), QString::number(clock)}}}}}};
}

QJsonObject orderedBy(const QString &fieldPath, const char *direction)
{
    return QJsonObject{{QStringLiteral("field"), QJsonObject{{QStringLiteral("fieldPath"), fieldPath}}},
                       {QStringLiteral("direction"), QString::fromLatin1(direction)}};
}

} // namespace

// The description becomes what(), while kind, text and status stay readable on their own. Status
// is 0 for the kinds that do not come from an HTTP answer; count() relies on kind and status to
// decide whether a failure may be tolerated.
FirestoreSyncTransportError::FirestoreSyncTransportError(Kind kind, QString text, int status,
                                                         const QString &description)
    : std::runtime_error(description.toStdString())
    , m_kind(kind)
    , m_text(std::move(text))
    , m_status(status)
{
}

FirestoreSyncTransportError FirestoreSyncTransportError::invalidResponse(const QString &text)
{
    return {Kind::invalidResponse, text, 0, QStringLiteral("Firestore transport response was invalid: ") + text};
}

FirestoreSyncTransportError FirestoreSyncTransportError::malformedDocument(const QString &text)
{
    return {Kind::malformedDocument, text, 0, QStringLiteral("Firestore sync document was malformed: ") + text};
}

FirestoreSyncTransportError FirestoreSyncTransportError::httpStatus(int status, const QString &body)
{
    return {Kind::httpStatus, body, status,
            QStringLiteral("Firestore request failed with HTTP %1: ").arg(status) + body};
}

// Firestore wraps each value in an object whose one key names its kind, and this picks that key
// from the variant's current type. What is none of the three types tested here goes out as null.
QJsonObject FirestoreFieldValue::toJson() const
{
    if (const auto *text = std::get_if<QString>(&value)) {
        return {{QStringLiteral("stringValue"), *text}};
    }
    if (const auto *number = std::get_if<qint64>(&value)) {
        return {{QStringLiteral("integerValue"), QString::number(*number)}};
    }
    if (const auto *timestamp = std::get_if<Timestamp>(&value)) {
        return {{QStringLiteral("timestampValue"), FirestoreTimestampCodec::encode(timestamp->date)}};
    }
    // Unreadable values are only ever read, never written back.
    return {{QStringLiteral("nullValue"), QJsonValue::Null}};
}

// Does not throw for a value it cannot use: it returns Unreadable with the kind's name, so one odd
// field need not cost the whole document. {"doubleValue": 1.5} becomes Unreadable "doubleValue".
// An integerValue beyond 64 bits or a timestamp that does not decode passes the checks below and
// ends the same way.
FirestoreFieldValue FirestoreFieldValue::fromJson(const QJsonValue &json)
{
    if (!json.isObject()) {
        return {Unreadable{QStringLiteral("a value that is not an object")}};
    }
    const QJsonObject object = json.toObject();
    if (const QJsonValue text = object.value(QStringLiteral("stringValue")); !text.isUndefined()) {
        if (text.isString()) {
            return {text.toString()};
        }
        return {Unreadable{QStringLiteral("a stringValue that is not a string")}};
    }
    if (const QJsonValue integer = object.value(QStringLiteral("integerValue")); integer.isString()) {
        if (const auto number = parseInt64(integer.toString())) {
            return {*number};
        }
    }
    if (const QJsonValue time = object.value(QStringLiteral("timestampValue")); time.isString()) {
        if (const auto date = FirestoreTimestampCodec::decode(time.toString())) {
            return {Timestamp{*date}};
        }
    }
    // Both tests are needed: the key must exist, and its content must be a JSON null.
    if (object.contains(QStringLiteral("nullValue")) && object.value(QStringLiteral("nullValue")).isNull()) {
        return {Null{}};
    }
    const QStringList kinds = object.keys();
    return {Unreadable{kinds.isEmpty() ? QStringLiteral("an empty value") : kinds.join(QLatin1Char('/'))}};
}

QString FirestoreTimestampCodec::encode(Date date)
{
    const double unixSeconds = unixSecondsFromDate(date);
    // Rounds down rather than toward zero, so times before 1970 go the same way as later ones:
    // -0.0005 seconds is -0.5 milliseconds and becomes -1, the last millisecond of 1969.
    const auto millis = static_cast<qint64>(std::floor(unixSeconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

std::optional<Date> FirestoreTimestampCodec::decode(const QString &text)
{
    // yyyy-MM-ddTHH:mm:ss, a fraction of any length, then Z or +HH:MM.
    const qsizetype size = text.size();
    // Reads a fixed number of digits at a fixed place. The bound is checked for each character, so
    // text that is too short gives -1 like a character that is no digit, and callers need no
    // length check first.
    const auto number = [&](qsizetype at, int digits) {
        int value = 0;
        for (int i = 0; i < digits; ++i) {
            const int digit = at + i < size ? asciiDigit(text[at + i]) : -1;
            if (digit < 0) {
                return -1;
            }
            value = value * 10 + digit;
        }
        return value;
    };
    const auto is = [&](qsizetype at, char16_t expected) { return at < size && text[at] == expected; };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    // Numbers, separators and calendar are checked together before any arithmetic. 30 February is
    // refused by QDate and a second of 60 by QTime, so neither rolls over into the next day or
    // minute.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || !is(4, u'-') || !is(7, u'-')
        || !(is(10, u'T') || is(10, u't')) || !is(13, u':') || !is(16, u':') || !QDate::isValid(year, month, day)
        || !QTime::isValid(hour, minute, second)) {
        return std::nullopt;
    }
    qsizetype at = 19;
    double fraction = 0;
    if (is(at, u'.')) {
        // "0.<digits>", read as the nearest double, whatever the locale.
        QVarLengthArray<char, 40> digits{'0', '.'};
        for (++at; at < size && asciiDigit(text[at]) >= 0; ++at) {
            digits.append(static_cast<char>(text[at].unicode()));
        }
        // Size 2 means the dot was followed by no digit, which is refused. ".25" collects "0.25";
        // from_chars reads it independently of the locale and takes as many digits as were sent.
        if (digits.size() == 2
            || std::from_chars(digits.data(), digits.data() + digits.size(), fraction).ec != std::errc()) {
            return std::nullopt;
        }
    }
    int offset = 0;
    if ((is(at, u'Z') || is(at, u'z')) && at + 1 == size) {
        offset = 0;
    } else if ((is(at, u'+') || is(at, u'-')) && at + 6 == size && is(at + 3, u':') && number(at + 1, 2) >= 0
               && number(at + 4, 2) >= 0) {
        // A zone ahead of UTC makes the offset positive, and it is subtracted below: 12:00 at
        // +05:30 is 43200 - 19800 = 23400 seconds, or 06:30 UTC. The length test above makes sure
        // that nothing follows the zone.
        offset = (is(at, u'-') ? -1 : 1) * (number(at + 1, 2) * 3600 + number(at + 4, 2) * 60);
    } else {
        return std::nullopt;
    }
    constexpr qint64 unixEpochJulianDay = 2440588;
    // Counting days from 1970-01-01 keeps time zones out of it. The whole part is summed in 64-bit
    // integers and the fraction added last: 1970-01-02T00:00:01.5Z is 86400 + 1 + 0.5 = 86401.5.
    const qint64 days = QDate(year, month, day).toJulianDay() - unixEpochJulianDay;
    double seconds = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
    seconds += fraction;
    seconds -= offset;
    return dateFromUnixSeconds(seconds);
}

// The update time is written three ways: a timestamp and whole milliseconds, which both lose the
// finer part, and the shortest text that gives the same double back. decodeUpdatedAt prefers that
// text. The commit time is left out here because the commit request has the store set it.
FirestoreFields FirestoreSyncCodec::fields(const SyncEnvelope &envelope)
{
    const auto optional = [](const std::optional<QString> &text) {
        return text ? FirestoreFieldValue{*text} : FirestoreFieldValue{FirestoreFieldValue::Null{}};
    };
    // An optional text without a value is written as an explicit null, not left out;
    // optionalString reads the two alike.
    return FirestoreFields{
        {QStringLiteral("id"), {uuidText(envelope.id)}},
        {QStringLiteral("entityType"), {toRaw(envelope.entityType)}},
        {QStringLiteral("entityID"), {envelope.entityID}},
        {QStringLiteral("operation"), {toRaw(envelope.operation)}},
        {QStringLiteral("payloadJSON"), optional(envelope.payloadJSON)},
        {QStringLiteral("logicalClock"), {envelope.logicalClock}},
        {QStringLiteral("userID"), optional(envelope.userID)},
        {QStringLiteral("orgID"), optional(envelope.orgID)},
        {QStringLiteral("deviceID"), {envelope.deviceID}},
        {QStringLiteral("updatedAt"), {FirestoreFieldValue::Timestamp{envelope.updatedAt}}},
        {QStringLiteral("updatedAtEpochMs"), {epochMilliseconds(envelope.updatedAt)}},
        {kExactStampField, {QString::number(envelope.updatedAt, 'g', QLocale::FloatingPointShortest)}},
    };
}

// Inverse of fields(). The first required field that is missing, of the wrong kind or unknown
// throws malformedDocument, and the caller gets no half-filled envelope. readQueryAnswer catches
// that error for each document, so one bad document does not end a page.
SyncEnvelope FirestoreSyncCodec::envelope(const FirestoreFields &fields)
{
    SyncEnvelope envelope;
    const QString idText = requiredString(QStringLiteral("id"), fields);
    envelope.id = QUuid::fromString(idText);
    // QUuid also parses forms such as one in braces; the length of 36 admits the plain dashed
    // form. Text that does not parse gives a null UUID and is refused here.
    if (envelope.id.isNull() || idText.size() != 36) {
        malformed(QStringLiteral("id is not a valid UUID."));
    }
    const QString entityType = requiredString(QStringLiteral("entityType"), fields);
    const auto type = syncEntityTypeFromRaw(entityType);
    if (!type) {
        malformed(QStringLiteral("entityType '") + entityType + QStringLiteral("' is unsupported."));
    }
    envelope.entityType = *type;
    const QString operation = requiredString(QStringLiteral("operation"), fields);
    const auto op = syncOperationFromRaw(operation);
    if (!op) {
        malformed(QStringLiteral("operation '") + operation + QStringLiteral("' is unsupported."));
    }
    envelope.operation = *op;
    envelope.updatedAt = decodeUpdatedAt(fields);
    envelope.entityID = requiredString(QStringLiteral("entityID"), fields);
    envelope.payloadJSON = optionalString(QStringLiteral("payloadJSON"), fields);
    envelope.logicalClock = requiredInteger(QStringLiteral("logicalClock"), fields);
    envelope.userID = optionalString(QStringLiteral("userID"), fields);
    envelope.orgID = optionalString(QStringLiteral("orgID"), fields);
    envelope.deviceID = requiredString(QStringLiteral("deviceID"), fields);
    // Optional on purpose: a document without a readable commit time still makes an envelope.
    // Reading by clock can use it, while fetchCommittedSince drops it.
    if (const FirestoreFieldValue *value = field(fields, QStringLiteral("committedAt"))) {
        if (const auto *timestamp = std::get_if<FirestoreFieldValue::Timestamp>(&value->value)) {
            envelope.committedAt = timestamp->date;
        }
    }
    return envelope;
}

QString FirestoreTimestampCodec::encodeMicroseconds(Date date)
{
    // A present-day time as a double has steps of roughly a quarter of a microsecond, so rounding
    // finds the microsecond that was meant, where cutting could land one below it.
    const double micros = std::round(unixSecondsFromDate(date) * 1e6);
    // Flooring keeps the fraction between 0 and 999999 before 1970 too: -0.25 seconds is -250000
    // microseconds, which splits into second -1 and fraction 750000. The fraction is attached by
    // hand, padded to six digits, because QDateTime keeps milliseconds only. A paging cursor cut
    // to milliseconds would fall before documents already read.
    const auto whole = static_cast<qint64>(std::floor(micros / 1e6));
    const auto fraction = static_cast<qint64>(micros - static_cast<double>(whole) * 1e6);
    return QDateTime::fromSecsSinceEpoch(whole, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + QStringLiteral(".%1Z").arg(fraction, 6, 10, QLatin1Char('0'));
}

// Without a network manager the transport makes its own. An address that is not allowed throws
// here, so no object exists that could send the token to it.
FirestoreSyncTransport::FirestoreSyncTransport(FirebaseRuntimeConfig config,
                                               std::shared_ptr<CloudSyncTokenProviding> authTokenProvider,
                                               std::shared_ptr<QNetworkAccessManager> network, QUrl serviceRoot,
                                               std::chrono::milliseconds requestTimeout)
    : m_config(std::move(config))
    , m_tokens(std::move(authTokenProvider))
    , m_network(network ? std::move(network) : std::make_shared<QNetworkAccessManager>())
    , m_serviceRoot(std::move(serviceRoot))
    , m_timeout(requestTimeout)
{
    // Every request carries the user's ID token: as for the other services,
    // plain http is taken only on this machine (a local test server).
    if (!auth::isAllowedServiceAddress(m_serviceRoot)) {
        throw std::invalid_argument("The Firestore service root must be an https address");
    }
}

QString FirestoreSyncTransport::documentsRootURL() const
{
    QString root = m_serviceRoot.toString(QUrl::FullyEncoded);
    // Drops trailing slashes, so that the joined path has no empty segment whichever way the root
    // was configured.
    while (root.endsWith(QLatin1Char('/'))) {
        root.chop(1);
    }
    // The project ID is escaped like every other component, so a configured
    // value can never step out of the project's documents.
    return root + QStringLiteral("/v1/projects/") + percentEncoded(m_config.projectID)
        + QStringLiteral("/databases/(default)/documents");
}

// The user's document is the parent of the query. The bodies name just the collection "envelopes",
// so this path is what confines a query to one user. Strict parsing turns a bad address into an
// invalid QUrl, which perform refuses before sending.
QUrl FirestoreSyncTransport::runQueryURL(const QString &userID) const
{
    return QUrl::fromEncoded((documentsRootURL() + QLatin1Char('/') + percentEncoded(m_config.collectionID)
                              + QLatin1Char('/') + percentEncoded(userID) + QStringLiteral(":runQuery"))
                                 .toUtf8(),
                             QUrl::StrictMode);
}

QUrl FirestoreSyncTransport::runAggregationQueryURL(const QString &userID) const
{
    return QUrl::fromEncoded((documentsRootURL() + QLatin1Char('/') + percentEncoded(m_config.collectionID)
                              + QLatin1Char('/') + percentEncoded(userID) + QStringLiteral(":runAggregationQuery"))
                                 .toUtf8(),
                             QUrl::StrictMode);
}

QUrl FirestoreSyncTransport::documentURL(const QString &userID, const QUuid &envelopeID) const
{
    return QUrl::fromEncoded((documentsRootURL() + QLatin1Char('/') + percentEncoded(m_config.collectionID)
                              + QLatin1Char('/') + percentEncoded(userID) + QStringLiteral("/envelopes/")
                              + percentEncoded(uuidText(envelopeID)))
                                 .toUtf8(),
                             QUrl::StrictMode);
}

QString FirestoreSyncTransport::documentName(const QString &userID, const QUuid &envelopeID) const
{
    return documentName(userID, uuidText(envelopeID));
}

// A resource name for request bodies, not an address: its parts stay unescaped, since in JSON an
// escaped name would mean a different document. Writes, cursors and name filters all take it from
// here, so a cursor matches the name that was written.
QString FirestoreSyncTransport::documentName(const QString &userID, const QString &documentID) const
{
    return QStringLiteral("projects/") + m_config.projectID + QStringLiteral("/databases/(default)/documents/")
        + m_config.collectionID + QLatin1Char('/') + userID + QStringLiteral("/envelopes/") + documentID;
}

// One address serves the whole batch, because each write inside the body carries its document's
// full name.
QUrl FirestoreSyncTransport::commitURL() const
{
    return QUrl::fromEncoded((documentsRootURL() + QStringLiteral(":commit")).toUtf8(), QUrl::StrictMode);
}

// The envelope's ID names the document, and the write sets no precondition. Sending the same
// envelope again therefore replaces its document instead of adding a second, and gives it a new
// commit time.
QByteArray FirestoreSyncTransport::makeCommitRequestBody(const QString &userID,
                                                         const std::vector<SyncEnvelope> &envelopes) const
{
    QJsonArray writes;
    for (const SyncEnvelope &envelope : envelopes) {
        QJsonObject fields;
        const FirestoreFields documentFields = FirestoreSyncCodec::fields(envelope);
        for (auto it = documentFields.cbegin(); it != documentFields.cend(); ++it) {
            fields.insert(it.key(), it->toJson());
        }
        // The store stamps the write with its own clock as it commits it:
        // readers go by that time, which no computer's clock can get wrong
        // and which a write held up on its way still gets when it lands.
        writes.append(QJsonObject{
            {QStringLiteral("update"),
             QJsonObject{{QStringLiteral("name"), documentName(userID, envelope.id)},
                         {QStringLiteral("fields"), fields}}},
            {QStringLiteral("updateTransforms"),
             QJsonArray{QJsonObject{{QStringLiteral("fieldPath"), QStringLiteral("committedAt")},
                                    {QStringLiteral("setToServerValue"), QStringLiteral("REQUEST_TIME")}}}},
        });
    }
    return json::compact(QJsonObject{{QStringLiteral("writes"), writes}});
}

// Builds the request for one page in commit-time order. The document name is the second sort key
// because every document of one commit gets the same time; with the time alone, a page ending
// among up to 500 equal stamps could not say where to go on.
QByteArray FirestoreSyncTransport::makeCommittedQueryRequestBody(const QString &userID, Date since,
                                                                 const std::optional<CommitPosition> &after,
                                                                 std::optional<qint64> limit,
                                                                 const std::optional<CommitPosition> &through) const
{
    // A cursor lists one value for each sort key in the same order: the time first, then the full
    // document name.
    const auto position = [&](const CommitPosition &at) {
        return QJsonArray{QJsonObject{{QStringLiteral("timestampValue"),
                                       FirestoreTimestampCodec::encodeMicroseconds(at.committedAt)}},
                          QJsonObject{{QStringLiteral("referenceValue"), documentName(userID, at.documentID)}}};
    };
    const QJsonObject committedAtField{{QStringLiteral("fieldPath"), QStringLiteral("committedAt")}};
    QJsonObject query{
        {QStringLiteral("from"), envelopesCollection()},
        {QStringLiteral("where"),
         QJsonObject{{QStringLiteral("fieldFilter"),
                      QJsonObject{{QStringLiteral("field"), committedAtField},
                                  {QStringLiteral("op"), QStringLiteral("GREATER_THAN_OR_EQUAL")},
                                  {QStringLiteral("value"),
                                   QJsonObject{{QStringLiteral("timestampValue"),
                                                FirestoreTimestampCodec::encodeMicroseconds(since)}}}}}}},
        {QStringLiteral("orderBy"),
         QJsonArray{QJsonObject{{QStringLiteral("field"), committedAtField},
                                {QStringLiteral("direction"), QStringLiteral("ASCENDING")}},
                    QJsonObject{{QStringLiteral("field"),
                                 QJsonObject{{QStringLiteral("fieldPath"), QStringLiteral("__name__")}}},
                                {QStringLiteral("direction"), QStringLiteral("ASCENDING")}}}},
        {QStringLiteral("limit"), QJsonValue(limit.value_or(m_config.pullLimit))},
    };
    // With "before" false the answer begins after this position, so the last document of one page
    // is not repeated on the next.
    if (after) {
        query.insert(QStringLiteral("startAt"),
                     QJsonObject{{QStringLiteral("values"), position(*after)}, {QStringLiteral("before"), false}});
    }
    // Here "before" false puts the end just behind the position, which includes the document
    // standing there. Together the range is after < document <= through.
    if (through) {
        query.insert(QStringLiteral("endAt"),
                     QJsonObject{{QStringLiteral("values"), position(*through)}, {QStringLiteral("before"), false}});
    }
    return json::compact(QJsonObject{{QStringLiteral("structuredQuery"), query}});
}

QByteArray FirestoreSyncTransport::makeClockRunRequestBody(qint64 logicalClock, const QString &storedClock,
                                                           const QString &afterDocumentName) const
{
    // The cursor names the document's clock as stored: a number that is no
    // integer (another tool's) orders among the integers, and reading must
    // go on right after that document.
    QJsonObject startClock;
    try {
        startClock = json::parseObject(storedClock.toUtf8());
    } catch (const JsonError &) {
    }
    // Accepts exactly one key, an integer or a double. Text that failed to parse left the object
    // empty and lands here as well, and the cursor then uses the whole clock.
    if (startClock.size() != 1
        || (!startClock.contains(QStringLiteral("integerValue"))
            && !startClock.contains(QStringLiteral("doubleValue")))) {
        startClock = QJsonObject{{QStringLiteral("integerValue"), QString::number(logicalClock)}};
    }
    // The bound includes the clock itself, as the rest of the run has that same clock; the cursor
    // is what skips the part already read. The order by clock and then name has to match the
    // cursor's two values. Documents of higher clocks may follow in the same answer once the run
    // ends.
    const QJsonObject query{
        {QStringLiteral("from"), envelopesCollection()},
        {QStringLiteral("where"), logicalClockBound("GREATER_THAN_OR_EQUAL", logicalClock)},
        {QStringLiteral("orderBy"),
         QJsonArray{orderedBy(QStringLiteral("logicalClock"), "ASCENDING"),
                    orderedBy(QStringLiteral("__name__"), "ASCENDING")}},
        {QStringLiteral("startAt"),
         QJsonObject{{QStringLiteral("values"),
                      QJsonArray{startClock, QJsonObject{{QStringLiteral("referenceValue"), afterDocumentName}}}},
                     {QStringLiteral("before"), false}}},
        {QStringLiteral("limit"), QJsonValue(m_config.pullLimit)},
    };
    return json::compact(QJsonObject{{QStringLiteral("structuredQuery"), query}});
}

// The bound excludes the clock given, which the caller has finished with. The limit may cut the
// answer between documents of equal clock; fetchClockPage deals with that.
QByteArray FirestoreSyncTransport::makeQueryRequestBody(qint64 afterLogicalClock) const
{
    const QJsonObject query{
        {QStringLiteral("from"), envelopesCollection()},
        {QStringLiteral("where"), logicalClockBound("GREATER_THAN", afterLogicalClock)},
        {QStringLiteral("orderBy"), QJsonArray{orderedBy(QStringLiteral("logicalClock"), "ASCENDING")}},
        {QStringLiteral("limit"), QJsonValue(m_config.pullLimit)},
    };
    return json::compact(QJsonObject{{QStringLiteral("structuredQuery"), query}});
}

// The arguments are taken by value because the coroutine may outlast the caller's variables; its
// frame then owns them until the answer is in. Callers get a body back for a 2xx status and an
// exception for any other.
QCoro::Task<QByteArray> FirestoreSyncTransport::perform(QUrl url, QByteArray method, QByteArray body, QString idToken)
{
    if (!url.isValid()) {
        throw FirestoreSyncTransportError::invalidResponse(
            QStringLiteral("The Firestore address could not be formed."));
    }
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + idToken.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Keeps the network manager alive during the request, even if the transport is destroyed
    // meanwhile.
    const auto network = m_network;
    const SyncHttpAnswer answer = co_await SyncHttp::perform(*network, request, method, body, m_timeout);
    if (answer.status < 200 || answer.status > 299) {
        throw FirestoreSyncTransportError::httpStatus(answer.status, SyncHttp::utf8OrEmpty(answer.body));
    }
    co_return answer.body;
}

// Logs each pair of document and message once in this object's lifetime. A new problem with the
// same document is a different line and is still logged.
void FirestoreSyncTransport::report(const QString &documentID, const QString &line)
{
    // A skipped document is read again whenever reading passes over it.
    if (!m_reported.contains(documentID + line)) {
        m_reported.insert(documentID + line);
        SystemLog::write(SystemLog::Type::error, line);
    }
}

// Returns the IDs of the envelopes the store has accepted. Those left out of the list were not
// sent, so the caller can tell them apart.
QCoro::Task<std::vector<QUuid>> FirestoreSyncTransport::send(std::vector<SyncEnvelope> envelopes)
{
    if (envelopes.empty()) {
        co_return std::vector<QUuid>{};
    }
    const auto tokens = m_tokens;
    const QString userID = tokens->currentUserID();
    const QString idToken = co_await tokens->currentIDToken();
    std::vector<SyncEnvelope> own;
    for (const SyncEnvelope &envelope : envelopes) {
        // An envelope without a user, or with another one, is not written under the signed-in
        // account. It is not acknowledged either.
        if (envelope.userID && *envelope.userID == userID) {
            own.push_back(envelope);
        }
    }
    std::vector<QUuid> acknowledged;
    // One commit writes a whole batch at once (all or nothing), up to the
    // service's limit of writes per commit.
    constexpr size_t maxWritesPerCommit = 500;
    // 1200 envelopes make three commits of 500, 500 and 200. Their order is kept.
    for (size_t start = 0; start < own.size(); start += maxWritesPerCommit) {
        const std::vector<SyncEnvelope> chunk(
            own.begin() + static_cast<std::ptrdiff_t>(start),
            own.begin() + static_cast<std::ptrdiff_t>(std::min(own.size(), start + maxWritesPerCommit)));
        const QUrl url = commitURL();
        const QByteArray body = makeCommitRequestBody(userID, chunk);
        auto exchange = perform(url, QByteArrayLiteral("POST"), body, idToken);
        // A failed commit ends the whole call with its exception, and no list is returned although
        // earlier commits stand. Repeating the call is then harmless for those: the same IDs name
        // the same documents.
        co_await std::move(exchange);
        for (const SyncEnvelope &envelope : chunk) {
            acknowledged.push_back(envelope.id);
        }
    }
    co_return acknowledged;
}

namespace {

// What one answer yields for both ways of reading. Reading by commit time uses the read time and
// the positions, reading by clock uses the clocks and the last document. The envelopes may be
// fewer than the documents, so where reading goes on must not be derived from the envelopes.
struct QueryAnswer {
    std::vector<SyncEnvelope> envelopes;
    // Counts what the store returned, skipped documents included, because a page is full when the
    // store's limit was reached, not when that many envelopes came out.
    qint64 documents = 0;
    std::optional<Date> readTime;
    std::optional<CommitPosition> last;
    // The commit time and identifier of every document that has one, in answer order.
    std::vector<CommitPosition> positions;
    // The logical clock of every document that has a readable one.
    std::vector<qint64> clocks;
    // The identifier of the answer's last document, and its clock as stored.
    QString lastDocumentID;
    // Kept as the store wrote it: a clock of 5.0 has to go back into the cursor as a double, not
    // as the integer 5.
    QJsonObject lastStoredClock;
    // Every document of the answer.
    std::vector<ReadDocument> documentList;
};

// A stored clock, of any kind of number, rounded up to a whole one: a number
// above a whole cursor exactly when the whole one is.
std::optional<qint64> wholeClockAtOrAbove(const QJsonObject &stored)
{
    // 6.2 becomes 7: both lie above a cursor of 6 and neither lies above 7, so comparing the
    // rounded clock gives the same result as comparing the stored one.
    if (const QJsonValue integer = stored.value(QStringLiteral("integerValue")); integer.isString()) {
        return parseInt64(integer.toString());
    }
    if (const QJsonValue number = stored.value(QStringLiteral("doubleValue")); number.isDouble()) {
        const double up = std::ceil(number.toDouble());
        // The lower limit, -2^63, still fits in 64 bits, while 2^63 does not; hence >= on one side
        // and < on the other.
        if (std::isfinite(up) && up >= -9.2233720368547758e18 && up < 9.2233720368547758e18) {
            return static_cast<qint64>(up);
        }
    }
    return std::nullopt;
}

using Reporter = std::function<void(const QString &documentID, const QString &line)>;

// Reads what it can. A document this version cannot make an envelope of (a
// newer version's kind of change, a field missing or of another kind) is
// left out and logged; so is one that names another account. Fields of kinds
// it does not read are ignored when the envelope needs none of them.
QueryAnswer readQueryAnswer(const QByteArray &answer, const QString &userID, const Reporter &report)
{
    const QJsonArray elements = json::requireArrayValue(json::parse(answer), QStringLiteral("runQuery answer"));
    QueryAnswer result;
    for (const QJsonValue &element : elements) {
        const QJsonObject object = element.toObject();
        if (const QJsonValue readTime = object.value(QStringLiteral("readTime")); readTime.isString()) {
            if (const auto date = FirestoreTimestampCodec::decode(readTime.toString())) {
                // Takes the latest read time of all elements, including those without a document,
                // so an empty result still has one.
                result.readTime = std::max(result.readTime.value_or(*date), *date);
            }
        }
        const QJsonValue document = object.value(QStringLiteral("document"));
        if (!document.isObject()) {
            continue;
        }
        ++result.documents;
        const QString name = document.toObject().value(QStringLiteral("name")).toString();
        const QString documentID = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        // Entered before any check, so a document that is skipped further down is still listed
        // with whatever was learned about it. The reference holds for this round, as the list
        // grows once per element.
        ReadDocument &read = result.documentList.emplace_back();
        read.documentID = documentID;
        read.writtenAt =
            FirestoreTimestampCodec::decode(document.toObject().value(QStringLiteral("updateTime")).toString());
        const QJsonValue rawFields = document.toObject().value(QStringLiteral("fields"));
        if (!rawFields.isObject()) {
            report(documentID, QStringLiteral("Cloud sync skipped the document %1: it has no fields.").arg(documentID));
            continue;
        }
        read.clock = wholeClockAtOrAbove(rawFields.toObject().value(QStringLiteral("logicalClock")).toObject());
        FirestoreFields fields;
        QStringList unreadable;
        const QJsonObject fieldObject = rawFields.toObject();
        for (auto it = fieldObject.begin(); it != fieldObject.end(); ++it) {
            const FirestoreFieldValue value = FirestoreFieldValue::fromJson(it.value());
            if (const auto *what = std::get_if<FirestoreFieldValue::Unreadable>(&value.value)) {
                unreadable.append(it.key() + QStringLiteral(" (") + what->what + QLatin1Char(')'));
            }
            // An unreadable field goes into the map too. The codec then complains if it needs that
            // field and is untouched by it otherwise, in which case the collected names are logged
            // after decoding.
            fields.insert(it.key(), value);
        }
        result.lastDocumentID = documentID;
        result.lastStoredClock = fieldObject.value(QStringLiteral("logicalClock")).toObject();
        if (const FirestoreFieldValue *clock = field(fields, QStringLiteral("logicalClock"))) {
            if (const auto *number = std::get_if<qint64>(&clock->value)) {
                // Only integers that were read as such count here, whereas read.clock above also
                // takes doubles, rounded up.
                result.clocks.push_back(*number);
            }
        }
        if (const FirestoreFieldValue *committed = field(fields, QStringLiteral("committedAt"))) {
            if (const auto *time = std::get_if<FirestoreFieldValue::Timestamp>(&committed->value)) {
                read.committedAt = time->date;
                if (!documentID.isEmpty()) {
                    // Recorded before the envelope is decoded, so that a document this code cannot
                    // read still moves the reading position. Otherwise a page full of them would
                    // be fetched again and again.
                    result.last = CommitPosition{time->date, documentID};
                    result.positions.push_back(*result.last);
                }
            }
        }
        SyncEnvelope envelope;
        try {
            envelope = FirestoreSyncCodec::envelope(fields);
        } catch (const FirestoreSyncTransportError &error) {
            report(documentID,
                   QStringLiteral("Cloud sync skipped the document %1, which this version cannot read: %2")
                       .arg(documentID, error.description()));
            continue;
        }
        // A document that names no user is accepted, since it was found under this user's path.
        // One skipped here keeps its place in the document list and in the positions.
        if (envelope.userID && *envelope.userID != userID) {
            report(documentID,
                   QStringLiteral("Cloud sync skipped the document %1: it names another account than the one "
                                  "it is stored under.")
                       .arg(documentID));
            continue;
        }
        if (!documentID.isEmpty()) {
            // The stored name is kept next to the envelope's own ID, because the two can differ
            // when something else wrote the document.
            envelope.documentID = documentID;
        }
        if (!unreadable.isEmpty()) {
            report(documentID,
                   QStringLiteral("Cloud sync read the document %1 without its fields of a kind this "
                                  "version does not read: %2")
                       .arg(documentID, unreadable.join(QStringLiteral(", "))));
        }
        result.envelopes.push_back(std::move(envelope));
    }
    return result;
}

} // namespace

// Reads one page in commit-time order. To read on, the caller passes page.last as "after";
// page.full says whether the store had reached the limit and more may follow.
QCoro::Task<CommittedPage> FirestoreSyncTransport::fetchCommittedSince(Date since, std::optional<CommitPosition> after,
                                                                       std::optional<qint64> limit,
                                                                       std::optional<CommitPosition> through)
{
    const auto tokens = m_tokens;
    const QString userID = tokens->currentUserID();
    const QString idToken = co_await tokens->currentIDToken();
    const QUrl url = runQueryURL(userID);
    // At least one: with a limit of 0, an empty answer would count as a full page and reading
    // would never come to an end.
    const qint64 pageSize = std::max<qint64>(limit.value_or(m_config.pullLimit), 1);
    const QByteArray body = makeCommittedQueryRequestBody(userID, since, after, pageSize, through);
    auto exchange = perform(url, QByteArrayLiteral("POST"), body, idToken);
    const QByteArray answer = co_await std::move(exchange);
    QueryAnswer read =
        readQueryAnswer(answer, userID, [this](const QString &id, const QString &line) { report(id, line); });
    // The comparison of commit times below depends on the store's own time, so an answer without
    // it cannot be used and is not replaced by the local clock.
    if (!read.readTime) {
        throw FirestoreSyncTransportError::invalidResponse(QStringLiteral("The query answer has no read time."));
    }
    CommittedPage page;
    page.full = read.documents >= pageSize;
    page.readTime = *read.readTime;
    page.last = read.last;
    // The store stamps a write as it commits it, so nothing can be committed
    // after the read that found it: a document that says so was written by
    // another tool (2200, say). Taken as where reading goes on, it would put
    // every later write behind it for good. Its content is read as any
    // other's; the page ends at the last document before the read's time,
    // and every document after it lies ahead as well.
    if (page.last && page.last->committedAt > page.readTime) {
        // Cleared first, so that it stays empty when no document qualifies. With a read time of
        // 100 and commits at 90, 95 and 200, the page ends at 95, is marked not full, and 200 is
        // reported. The order is ascending, so nothing plausible follows the first such document.
        page.last.reset();
        page.full = false;
        for (const CommitPosition &position : read.positions) {
            if (position.committedAt <= page.readTime) {
                page.last = position;
            } else {
                report(position.documentID,
                       QStringLiteral("Cloud sync skipped the commit time of the document %1 as implausible: it lies "
                                      "after the time the store read it, and reading by commit time does not move "
                                      "past it.")
                           .arg(position.documentID));
            }
        }
    }
    // Leaves out envelopes whose commit time could not be read, as they have no place in this
    // order. One with an implausible time has a value and stays.
    std::erase_if(read.envelopes, [](const SyncEnvelope &envelope) { return !envelope.committedAt; });
    page.envelopes = std::move(read.envelopes);
    page.documents = std::move(read.documentList);
    co_return page;
}

// Uses the same body builder as fetchCommittedSince, so that both agree on the bounds: the count
// covers exactly the range a read with these arguments would page through.
QCoro::Task<std::optional<CommittedCount>> FirestoreSyncTransport::countCommittedSince(
    Date since, std::optional<CommitPosition> after, std::optional<CommitPosition> through)
{
    const auto tokens = m_tokens;
    const QString userID = tokens->currentUserID();
    const QString idToken = co_await tokens->currentIDToken();
    // The query of reading by commit time, without its page limit: the
    // store bills a count one read per thousand documents.
    QJsonObject query = json::parseObject(makeCommittedQueryRequestBody(userID, since, after, std::nullopt, through))
                            .value(QStringLiteral("structuredQuery"))
                            .toObject();
    query.remove(QStringLiteral("limit"));
    auto counting = count(userID, idToken, query);
    co_return co_await std::move(counting);
}

// The range leaves out the lower clock and includes the upper one, so neighbouring ranges do not
// overlap: (10, 20] and (20, 30] count a document at clock 20 once.
QCoro::Task<std::optional<CommittedCount>> FirestoreSyncTransport::countClocksBetween(qint64 above, qint64 atMost)
{
    const auto tokens = m_tokens;
    const QString userID = tokens->currentUserID();
    const QString idToken = co_await tokens->currentIDToken();
    // One range on one field: the store's own index of it serves the count.
    const QJsonObject query{
        {QStringLiteral("from"), envelopesCollection()},
        {QStringLiteral("where"),
         QJsonObject{{QStringLiteral("compositeFilter"),
                      QJsonObject{{QStringLiteral("op"), QStringLiteral("AND")},
                                  {QStringLiteral("filters"),
                                   QJsonArray{logicalClockBound("GREATER_THAN", above),
                                              logicalClockBound("LESS_THAN_OR_EQUAL", atMost)}}}}}},
    };
    auto counting = count(userID, idToken, query);
    co_return co_await std::move(counting);
}

QCoro::Task<std::optional<qint64>> FirestoreSyncTransport::countNamed(std::vector<QString> documentIDs, Date since,
                                                                      std::optional<CommitPosition> after,
                                                                      std::optional<CommitPosition> through)
{
    // Nothing to count needs no request, and with this test first not even a session.
    if (documentIDs.empty()) {
        co_return 0;
    }
    if (documentIDs.size() > maxNamesPerCount) {
        throw std::invalid_argument("The store counts at most 30 documents by name at once");
    }
    const auto tokens = m_tokens;
    const QString userID = tokens->currentUserID();
    const QString idToken = co_await tokens->currentIDToken();
    QJsonArray names;
    for (const QString &documentID : documentIDs) {
        names.append(QJsonObject{{QStringLiteral("referenceValue"), documentName(userID, documentID)}});
    }
    // The query of reading by commit time, narrowed to the names: a document
    // sent again since it was read is committed anew, elsewhere in that
    // order, and must not stand in for one that lies where it stood.
    QJsonObject query = json::parseObject(makeCommittedQueryRequestBody(userID, since, after, std::nullopt, through))
                            .value(QStringLiteral("structuredQuery"))
                            .toObject();
    query.remove(QStringLiteral("limit"));
    const QJsonObject named{
        {QStringLiteral("fieldFilter"),
         QJsonObject{{QStringLiteral("field"), QJsonObject{{QStringLiteral("fieldPath"), QStringLiteral("__name__")}}},
                     {QStringLiteral("op"), QStringLiteral("IN")},
                     {QStringLiteral("value"),
                      QJsonObject{{QStringLiteral("arrayValue"), QJsonObject{{QStringLiteral("values"), names}}}}}}}};
    // Replaces the single filter by both joined with AND: the commit-time bound already in the
    // query, and the names. The sort order and the start and end cursors stay as they were, so a
    // named document outside the range is not counted.
    query.insert(QStringLiteral("where"),
                 QJsonObject{{QStringLiteral("compositeFilter"),
                              QJsonObject{{QStringLiteral("op"), QStringLiteral("AND")},
                                          {QStringLiteral("filters"),
                                           QJsonArray{query.value(QStringLiteral("where")), named}}}}});
    auto counting = count(userID, idToken, query);
    const std::optional<CommittedCount> counted = co_await std::move(counting);
    // Passes on the number without its read time. No value means that it could not be counted,
    // which is different from 0.
    co_return counted ? std::optional<qint64>(counted->documents) : std::nullopt;
}

// Asks for one document in descending order, so the store finds the highest clock without sending
// the rest. The bound lets a caller look below clocks it does not want considered.
QCoro::Task<std::optional<qint64>> FirestoreSyncTransport::fetchHighestClock(qint64 atMost)
{
    const auto tokens = m_tokens;
    const QString userID = tokens->currentUserID();
    const QString idToken = co_await tokens->currentIDToken();
    const QJsonObject query{
        {QStringLiteral("from"), envelopesCollection()},
        {QStringLiteral("where"), logicalClockBound("LESS_THAN_OR_EQUAL", atMost)},
        {QStringLiteral("orderBy"), QJsonArray{orderedBy(QStringLiteral("logicalClock"), "DESCENDING")}},
        {QStringLiteral("limit"), 1},
    };
    const QUrl url = runQueryURL(userID);
    const QByteArray body = json::compact(QJsonObject{{QStringLiteral("structuredQuery"), query}});
    auto exchange = perform(url, QByteArrayLiteral("POST"), body, idToken);
    const QByteArray answer = co_await std::move(exchange);
    const QJsonArray elements = json::requireArrayValue(json::parse(answer), QStringLiteral("runQuery answer"));
    for (const QJsonValue &element : elements) {
        const QJsonObject stored = element.toObject()
                                       .value(QStringLiteral("document"))
                                       .toObject()
                                       .value(QStringLiteral("fields"))
                                       .toObject()
                                       .value(QStringLiteral("logicalClock"))
                                       .toObject();
        // An element that carries just a read time has no clock and is passed over. A fractional
        // clock is rounded up, 6.2 to 7, which does not pass a whole bound that the stored value
        // already met. No value means that nothing readable was found.
        if (const auto clock = wholeClockAtOrAbove(stored)) {
            co_return clock;
        }
    }
    co_return std::nullopt;
}

// Shared by the counts above. It returns a number with the store's read time, or no value when the
// caller should read instead. The arguments are taken by value, so they last through the wait.
QCoro::Task<std::optional<CommittedCount>> FirestoreSyncTransport::count(QString userID, QString idToken,
                                                                         QJsonObject structuredQuery)
{
    const QUrl url = runAggregationQueryURL(userID);
    const QByteArray body = json::compact(
        QJsonObject{{QStringLiteral("structuredAggregationQuery"),
                     QJsonObject{{QStringLiteral("structuredQuery"), structuredQuery},
                                 {QStringLiteral("aggregations"),
                                  QJsonArray{QJsonObject{{QStringLiteral("alias"), QStringLiteral("documents")},
                                                         {QStringLiteral("count"), QJsonObject{}}}}}}}});
    // A count only spares reads: one that cannot be had (a rule or a missing
    // index refusing the aggregation, an answer this version cannot read)
    // leaves the caller to read instead, which costs reads and loses
    // nothing. Failing the pass would stop sync for good, as every later
    // pass would ask the same.
    const auto cannotCount = [this](const QString &why) {
        // Uses "count" in place of a document ID, so report() logs each different reason once
        // rather than at every pass.
        report(QStringLiteral("count"),
               QStringLiteral("Cloud sync could not count documents in the store (%1); it "
                              "reads them instead.")
                   .arg(why));
        return std::optional<CommittedCount>();
    };
    QByteArray answer;
    try {
        auto exchange = perform(url, QByteArrayLiteral("POST"), body, idToken);
        answer = co_await std::move(exchange);
    } catch (const FirestoreSyncTransportError &error) {
        // Only an HTTP status can mean that the store refused the count. An address that could not
        // be formed, for example, would fail a read as well, so it goes to the caller.
        if (error.kind() != FirestoreSyncTransportError::Kind::httpStatus) {
            throw;
        }
        // The credentials are the reads' too: those failures are theirs to show.
        if (error.status() == 401) {
            throw;
        }
        co_return cannotCount(QStringLiteral("HTTP %1").arg(error.status()));
    }
    QJsonArray elements;
    try {
        elements = json::requireArrayValue(json::parse(answer), QStringLiteral("runAggregationQuery answer"));
    } catch (const JsonError &) {
        co_return cannotCount(QStringLiteral("an answer that is not a list"));
    }
    // An answer that holds only its read time is the form the service
    // documents for a query without results: none.
    std::optional<Date> nothingAt;
    for (const QJsonValue &element : elements) {
        const QJsonObject object = element.toObject();
        const auto readTime = FirestoreTimestampCodec::decode(object.value(QStringLiteral("readTime")).toString());
        if (!readTime) {
            continue;
        }
        const QJsonValue result = object.value(QStringLiteral("result"));
        if (result.isUndefined() || result.isNull()) {
            nothingAt = std::max(nothingAt.value_or(*readTime), *readTime);
            continue;
        }
        const FirestoreFieldValue counted = FirestoreFieldValue::fromJson(
            result.toObject().value(QStringLiteral("aggregateFields")).toObject().value(QStringLiteral("documents")));
        // The first element with a usable number decides. A result that is present but missing its
        // number, or has a negative one, is treated as no count and not as 0.
        if (const auto *number = std::get_if<qint64>(&counted.value); number && *number >= 0) {
            co_return CommittedCount{*number, *readTime};
        }
        co_return cannotCount(QStringLiteral("a count it cannot read"));
    }
    // Reached when every element with a read time lacked a result; the latest of those times goes
    // with the 0.
    if (nothingAt) {
        co_return CommittedCount{0, *nothingAt};
    }
    co_return cannotCount(QStringLiteral("an answer without a count"));
}

// Gives a caller that pages by clock alone the envelopes of one page, without the position inside
// a run or the clock read through.
QCoro::Task<std::vector<SyncEnvelope>> FirestoreSyncTransport::fetchRemoteEnvelopes(
    qint64 afterLogicalClock, std::optional<QString> excludingDeviceID)
{
    auto fetch = fetchClockPage(afterLogicalClock, std::move(excludingDeviceID), std::nullopt);
    ClockPage page = co_await std::move(fetch);
    co_return std::move(page.envelopes);
}

// Reads one page in clock order and tells the caller where to go on. readThrough is a clock up to
// which nothing needs reading again; runAfter is set when a single clock fills more than a page.
// Passing that back as "within" continues inside the run, and without it reading starts above
// afterLogicalClock.
QCoro::Task<ClockPage> FirestoreSyncTransport::fetchClockPage(qint64 afterLogicalClock, std::optional<QString>,
                                                              std::optional<ClockRunPosition> within)
{
    const auto tokens = m_tokens;
    const QString userID = tokens->currentUserID();
    const QString idToken = co_await tokens->currentIDToken();
    // Arguments go into locals first: GCC mishandles temporaries inside a
    // co_await expression.
    const QUrl url = runQueryURL(userID);
    const QByteArray body = within
        ? makeClockRunRequestBody(within->clock, within->storedClock, documentName(userID, within->documentID))
        : makeQueryRequestBody(afterLogicalClock);
    auto exchange = perform(url, QByteArrayLiteral("POST"), body, idToken);
    const QByteArray answer = co_await std::move(exchange);

    QueryAnswer read =
        readQueryAnswer(answer, userID, [this](const QString &id, const QString &line) { report(id, line); });
    ClockPage page;
    page.envelopes = std::move(read.envelopes);
    page.documents = std::move(read.documentList);
    sortByClockTimeAndID(page.envelopes);
    // Judged by the documents received, not by the envelopes made from them. The limit is the one
    // both query bodies use.
    const bool full = read.documents >= m_config.pullLimit;
    const auto runGoesOnAfterLast = [&](qint64 clock) {
        // A full page of one clock (an import, or another tool, writing more
        // at one clock than a page holds): the next page goes on right after
        // its last document, whatever that document's clock was written as,
        // and reading stays below that clock until the run has ended.
        page.runAfter =
            ClockRunPosition{clock, read.lastDocumentID, QString::fromUtf8(json::compact(read.lastStoredClock))};
        // One below the run's clock, since that clock is not finished. For a full page at clock 7,
        // readThrough is 6 and runAfter names the last document, so the position stays right even
        // if the run is not continued.
        page.readThrough = clock - 1;
    };
    if (read.clocks.empty()) {
        // No clock in the page was a readable integer, for instance because all were doubles. If
        // the page is full, the run's clock is kept and reading still moves on past the last
        // document.
        if (within && full && !read.lastDocumentID.isEmpty()) {
            runGoesOnAfterLast(within->clock);
        } else if (within) {
            // Nothing readable after the run's last document: it has ended.
            page.readThrough = within->clock;
        }
        co_return page;
    }
    // The next page reads after every document of this one, those this
    // version cannot read included: a run of them never holds reading up.
    const auto [lowest, highest] = std::minmax_element(read.clocks.begin(), read.clocks.end());
    // Enough when the page is not full: the store had nothing more, so every clock up to the
    // highest has been read completely.
    page.readThrough = *highest;
    if (!full) {
        co_return page;
    }
    // The lowest clock equals the highest, so holding that clock back as below would leave nothing
    // of the page and the next one would be the same. The position inside the run is used instead.
    if (*lowest == *highest && !read.lastDocumentID.isEmpty()) {
        runGoesOnAfterLast(*highest);
        co_return page;
    }
    // A full page may end inside a run of equal clocks that continues on the
    // next page. The caller reads on after the highest clock of this one, so
    // the rest of that run would never be read. Holding the page's last clock
    // back keeps the caller below it; those documents come again, whole, with
    // the next pull.
    const qint64 last = *highest;
    // If a full page has the clocks 3, 4, 5 and 5, both at 5 are dropped and readThrough becomes
    // 4. The next query asks for clocks above 4 and gets all of 5, including what the limit cut
    // off.
    std::erase_if(page.envelopes, [last](const SyncEnvelope &envelope) { return envelope.logicalClock == last; });
    // The document list has to match the envelopes. Its clocks are rounded up, so 4.5 counts as 5
    // and goes too; the next query, above 4, returns it. A document without a clock compares as
    // lower than any number and stays.
    std::erase_if(page.documents, [last](const ReadDocument &document) { return document.clock >= last; });
    // Finds the highest clock below the one held back. It starts from the lowest, which differs
    // from the last clock when the page holds several, so readThrough names a clock this page has
    // read to its end.
    qint64 below = *lowest;
    for (const qint64 clock : read.clocks) {
        if (clock < last) {
            below = std::max(below, clock);
        }
    }
    page.readThrough = below;
    co_return page;
}

} // namespace quillane
