/*
 * Plays a small part of Firestore's REST interface in memory: commits, queries, counts and PATCH
 * writes on documents under "collection/user/envelopes/id". A request comes in through the server
 * route or the in-process network, and both lead to handle(), which times answer(); that checks
 * the token and path and passes the work to commit() or runQuery(). Methods whose names end in
 * Locked, and those two, expect m_mutex to be held already. Delayed commits wait in m_hidden until
 * revealLocked() moves the due ones into m_documents, so readers and writers take a time from the
 * clock and reveal up to it before they touch the stored documents.
 */
#include "support/FakeFirestore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <variant>

namespace quillane::test {
namespace {

// The message goes into the JSON text unescaped, so it must hold no quotes or backslashes. The
// callers here pass plain status words.
HttpResponse error(int status, const char *message)
{
    return HttpResponse::json(status,
                              QByteArray(R"({"error":{"code":)") + QByteArray::number(status) + R"(,"message":")"
                                  + message + R"("}})");
}

// Writes exactly three decimals, so 1500 ms becomes 1970-01-01T00:00:01.500Z. timestampMicros()
// reads this form back without loss.
QString timestampText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Microseconds since 1970 of an RFC 3339 time in UTC ("…Z"), or nothing.
// Read digit by digit: every query compares every document by it.
std::optional<qint64> timestampMicros(const QString &text)
{
    // Twenty characters is the shortest full form, such as 1970-01-02T00:00:00Z. The check also
    // keeps the fixed positions read below inside the text.
    if (!text.endsWith(QLatin1Char('Z')) || text.size() < 20) {
        return std::nullopt;
    }
    const auto number = [&](qsizetype from, qsizetype length) -> std::optional<int> {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i) {
            const QChar c = text[i];
            // isDigit() accepts the decimal digits of other scripts too; the second test leaves
            // just 0 to 9, for which the subtraction below gives the right value.
            if (!c.isDigit() || c.unicode() > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c.unicode() - '0');
        }
        return value;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    const auto hour = number(11, 2);
    const auto minute = number(14, 2);
    const auto second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != QLatin1Char('-')
        || text[7] != QLatin1Char('-') || text[10] != QLatin1Char('T') || text[13] != QLatin1Char(':')
        || text[16] != QLatin1Char(':')) {
        return std::nullopt;
    }
    // The digits alone would let through a 30 February, so QDate decides whether the day exists. A
    // leap second written as 60 is refused below.
    const QDate date(*year, *month, *day);
    if (!date.isValid() || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    // Whole days since 1970 come from the difference of Julian day numbers, so no time zone takes
    // part. 1970-01-02T00:00:00Z gives 1 * 86400 + 0 = 86400 seconds; a date before 1970 gives a
    // negative number.
    qint64 micros =
        (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + *hour * 3600 + *minute * 60 + *second;
    micros *= 1000000;
    // The index of the Z. At 19 there is no fraction; at 20 a lone point would stand before the Z,
    // which is refused.
    const qsizetype end = text.size() - 1;
    if (end > 19) {
        if (text[19] != QLatin1Char('.') || end == 20) {
            return std::nullopt;
        }
        qint64 fraction = 0;
        // Reads exactly six places and fills the missing ones with zeros: ".5" becomes 500000 and
        // ".123" becomes 123000 microseconds. Digits past the sixth are dropped without rounding,
        // so times that differ only there compare equal.
        for (qsizetype i = 20; i < 26; ++i) {
            int digit = 0;
            if (i < end) {
                const QChar c = text[i];
                if (!c.isDigit() || c.unicode() > '9') {
                    return std::nullopt;
                }
                digit = c.unicode() - '0';
            }
            fraction = fraction * 10 + digit;
        }
        micros += fraction;
    }
    return micros;
}

// A value as a query compares it: numbers (integers and doubles in one
// order, as the service compares them), timestamps and references (document
// names) each in their own order.
using Comparable = std::variant<std::monostate, long double, qint64, QString>;

// The kind is compared before the value, so values of different kinds have a fixed order and their
// contents are never weighed against each other. Kind 0 means that a field is missing or of a type
// not handled here; runQuery() leaves such values out of ranges and orderings.
struct QueryValue {
    int kind = 0; // 0 none, 1 number, 2 timestamp, 3 reference
    Comparable value;

    bool operator<(const QueryValue &other) const
    {
        if (kind != other.kind) {
            return kind < other.kind;
        }
        return value < other.value;
    }
    bool operator==(const QueryValue &other) const { return kind == other.kind && value == other.value; }
};

// Turns one typed JSON value into its comparable form. Where several types are present the first
// match wins: integer, double, timestamp, reference. storeLocked() and the cached lookup in
// runQuery() repeat this precedence in their conditions, so a change here has to be made there
// too.
QueryValue valueOf(const QJsonObject &typed)
{
    // A long double holds every 64-bit integer exactly.
    if (typed.contains(QStringLiteral("integerValue"))) {
        // Integers travel as JSON strings, hence toString() before the conversion; text that is
        // not a number gives 0.
        return {1, static_cast<long double>(typed.value(QStringLiteral("integerValue")).toString().toLongLong())};
    }
    if (typed.contains(QStringLiteral("doubleValue"))) {
        return {1, static_cast<long double>(typed.value(QStringLiteral("doubleValue")).toDouble())};
    }
    if (typed.contains(QStringLiteral("timestampValue"))) {
        // A time that can't be read is not an error: it falls through and, with no reference
        // beside it, ends as kind 0.
        if (const auto micros = timestampMicros(typed.value(QStringLiteral("timestampValue")).toString())) {
            return {2, *micros};
        }
    }
    if (typed.contains(QStringLiteral("referenceValue"))) {
        return {3, typed.value(QStringLiteral("referenceValue")).toString()};
    }
    return {};
}

// A reply whose whole body is there from the start. It hands the body out through the usual
// QIODevice reading and announces it with the usual signals, so code written for QNetworkReply
// works on it unchanged.
class InProcessReply final : public QNetworkReply {
public:
    InProcessReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                   const HttpResponse &response, QObject *parent)
        : QNetworkReply(parent)
        , m_body(response.body)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, response.status);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // The signals wait for the next turn of the event loop, because the caller gets the reply
        // only after this constructor returns and has to connect first. With this as the context
        // object, a reply deleted before then emits nothing.
        QTimer::singleShot(0, this, [this] {
            emit metaDataChanged();
            emit readyRead();
            setFinished(true);
            emit finished();
        });
    }
    // The body is complete from construction, so there is no transfer to stop. A reply aborted
    // before its timer fires still emits finished() from there.
    void abort() override {}
    // The base class counts what QIODevice itself has buffered; the unread rest of m_body has to
    // be added, or readers would think there is nothing to read.
    qint64 bytesAvailable() const override { return m_body.size() - m_offset + QNetworkReply::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 size = std::min<qint64>(maxSize, m_body.size() - m_offset);
        std::copy_n(m_body.constData() + m_offset, size, data);
        m_offset += size;
        return size;
    }

private:
    QByteArray m_body;
    qint64 m_offset = 0;
};

// A network access manager that calls the handler directly instead of opening a socket. The
// handler runs inside createRequest(), on the caller's thread, so a write has taken effect before
// the caller even holds the reply.
class InProcessNetwork final : public QNetworkAccessManager {
public:
    explicit InProcessNetwork(std::function<std::optional<HttpResponse>(const HttpRequest &)> handler)
        : m_handler(std::move(handler))
    {
    }

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        HttpRequest http;
        // A PATCH arrives as a custom operation with its verb in an attribute. Anything other than
        // a custom operation or a POST is passed on as GET.
        http.method = operation == CustomOperation
            ? request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray()
            : QByteArray(operation == PostOperation ? "POST" : "GET");
        // The path stays percent-encoded here, as in a request off the wire, since answer()
        // decodes it.
        http.path = request.url().path(QUrl::FullyEncoded).toUtf8();
        http.query = request.url().query(QUrl::FullyEncoded).toUtf8();
        http.target = http.query.isEmpty() ? http.path : http.path + '?' + http.query;
        for (const QByteArray &name : request.rawHeaderList()) {
            // Names are lowered because HTTP header names ignore case, while answer() looks up
            // "authorization" in lower case.
            http.headers.insert(name.toLower(), request.rawHeader(name));
        }
        http.headers.insert("content-type", request.header(QNetworkRequest::ContentTypeHeader).toByteArray());
        if (outgoingData != nullptr) {
            http.body = outgoingData->readAll();
        }
        const std::optional<HttpResponse> response = m_handler(http);
        // The reply is a child of this manager and dies with it at the latest. A handler that
        // returns nothing, meaning the request is not its own, becomes a 404.
        return new InProcessReply(request, operation,
                                  response ? *response : HttpResponse::json(404, R"({"error":"not found"})"), this);
    }

private:
    std::function<std::optional<HttpResponse>(const HttpRequest &)> m_handler;
};

} // namespace

// The returned manager keeps a plain pointer to this object, so the object must outlive the
// requests made through it. It shares documents, clock and counters with the server route, since
// both call handle().
std::shared_ptr<QNetworkAccessManager> FakeFirestore::inProcessNetwork()
{
    return std::make_shared<InProcessNetwork>([this](const HttpRequest &request) { return handle(request); });
}

// Builds two forms of the same root. m_prefix matches request paths: it starts with a slash and
// ends without one, because ":commit" follows it directly. m_namePrefix starts document names: it
// has no leading slash and ends with one. The route captures this, so the object must live as long
// as the server may call it.
FakeFirestore::FakeFirestore(FakeCloudServer &server, QString projectID)
    : m_prefix(QStringLiteral("/v1/projects/") + projectID + QStringLiteral("/databases/(default)/documents"))
    , m_namePrefix(QStringLiteral("projects/") + projectID + QStringLiteral("/databases/(default)/documents/"))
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
    // Reading also makes the due commits visible, which changes the store although the method is
    // const. Unlike a query it leaves m_lastReadMs alone, so looking at the documents doesn't push
    // the next write to a later time.
    const_cast<FakeFirestore *>(this)->revealLocked(const_cast<FakeFirestore *>(this)->tickLocked());
    QMap<QString, QJsonObject> fields;
    const auto &stored = m_documents.value(collection + QLatin1Char('/') + userID);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        fields.insert(it.key(), it->fields);
    }
    return fields;
}

// Stores the fields as given, without the token and path checks of a request and without raising a
// counter.
void FakeFirestore::putRawDocument(const QString &collection, const QString &userID, const QString &documentID,
                                   const QJsonObject &fields)
{
    QMutexLocker lock(&m_mutex);
    const qint64 nowMs = writeTimeLocked();
    // Due commits go in first, so a document that became visible in the meantime keeps its
    // creation time when it is written over.
    revealLocked(nowMs);
    // Written over: a commit of it still on its way to being visible is lost under it.
    const QString parent = collection + QLatin1Char('/') + userID;
    std::erase_if(m_hidden, [&](const Hidden &h) { return h.parent == parent && h.documentID == documentID; });
    storeLocked(parent, documentID, fields, nowMs);
}

// Returns true only if a visible document was removed. A commit of it that is still hidden is
// dropped as well, so that it can't bring the document back later, but doesn't count towards the
// result.
bool FakeFirestore::deleteDocument(const QString &collection, const QString &userID, const QString &documentID)
{
    QMutexLocker lock(&m_mutex);
    revealLocked(writeTimeLocked());
    const QString parent = collection + QLatin1Char('/') + userID;
    std::erase_if(m_hidden, [&](const Hidden &h) { return h.parent == parent && h.documentID == documentID; });
    return m_documents[parent].remove(documentID) > 0;
}

// Replaces the whole field map, with no merging, and sets the update time to timeMs. The creation
// time survives a rewrite: a document stored at 1000 and again at 2000 has 1000 and 2000. The
// caller holds m_mutex.
void FakeFirestore::storeLocked(const QString &parent, const QString &documentID, const QJsonObject &fields,
                                qint64 timeMs)
{
    auto &documents = m_documents[parent];
    const auto existing = documents.constFind(documentID);
    const qint64 created = existing == documents.cend() ? timeMs : existing->createdMs;
    Stored stored{fields, created, timeMs, {}};
    // Its times read once here, where it is written: queries compare every
    // document by them, and filled in lazily they would be small lasting
    // allocations scattered through the reading program's heap.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QJsonObject typed = it->toObject();
        const QJsonValue text = typed.value(QStringLiteral("timestampValue"));
        // The same precedence as in valueOf(): a value that also carries a number compares as that
        // number, so its time is not kept.
        if (text.isString() && !typed.contains(QStringLiteral("integerValue"))
            && !typed.contains(QStringLiteral("doubleValue"))) {
            // An unreadable time is stored as an empty optional. The entry then still exists, and
            // a query doesn't parse the text again.
            stored.timestamps.insert(it.key(), timestampMicros(text.toString()));
        }
    }
    documents.insert(documentID, std::move(stored));
}

// Computes what tickLocked() would return but doesn't store it, so asking for the time changes
// nothing.
qint64 FakeFirestore::serverTimeMs() const
{
    QMutexLocker lock(&m_mutex);
    if (m_clockHeld) {
        return m_lastTimeMs;
    }
    return std::max(m_lastTimeMs, QDateTime::currentMSecsSinceEpoch() + m_offsetMs);
}

void FakeFirestore::advanceClock(qint64 milliseconds)
{
    QMutexLocker lock(&m_mutex);
    // The offset is raised even while the clock is held, so the step is still there after release.
    // The held time has to move on its own, since tickLocked() returns it without looking at the
    // offset.
    m_offsetMs += milliseconds;
    if (m_clockHeld) {
        m_lastTimeMs += milliseconds;
    }
}

// Takes effect in commit() alone; PATCH and putRawDocument() store at once. A second call replaces
// the remaining count, and commits already hidden keep the time they were given.
void FakeFirestore::delayVisibility(qint64 milliseconds, int commits)
{
    QMutexLocker lock(&m_mutex);
    m_visibilityDelayMs = milliseconds;
    m_delayedCommits = commits;
}

// The next commits are carried out in full but answered with 504, so a client can't tell from the
// answer whether its write took place.
void FakeFirestore::loseCommitAnswers(int commits)
{
    QMutexLocker lock(&m_mutex);
    m_lostAnswers = commits;
}

// The answer stands in for the built-in one on later counts until it is replaced. It is called
// from runQuery() with m_mutex held, so it should work from its arguments and not call back into
// this object.
void FakeFirestore::answerCountsWith(CountAnswer answer)
{
    QMutexLocker lock(&m_mutex);
    m_countAnswer = std::move(answer);
}

// Stores the hidden commits whose time has come, those with visibleMs up to and including nowMs,
// and leaves the rest queued. The caller holds m_mutex.
void FakeFirestore::revealLocked(qint64 nowMs)
{
    // In the order they were made: a later commit of one document, queued
    // behind an earlier one, is never overwritten by it.
    std::stable_sort(m_hidden.begin(), m_hidden.end(),
                     [](const Hidden &a, const Hidden &b) { return a.visibleMs < b.visibleMs; });
    // After the sort the due commits form the front of the list, so one position splits it: with
    // visible times 1200, 1500 and 1800 and a nowMs of 1500, the first two are stored and erased.
    const auto firstHidden =
        std::find_if(m_hidden.begin(), m_hidden.end(), [&](const Hidden &h) { return h.visibleMs > nowMs; });
    for (auto it = m_hidden.begin(); it != firstHidden; ++it) {
        // Its update time is when it was committed, that is made visible.
        storeLocked(it->parent, it->documentID, it->fields, it->visibleMs);
    }
    m_hidden.erase(m_hidden.begin(), firstHidden);
}

void FakeFirestore::holdClock(bool held)
{
    QMutexLocker lock(&m_mutex);
    if (held) {
        // Brings m_lastTimeMs up to the present before it freezes; otherwise the clock would stand
        // at the time of the last request. Holding a clock that is already held changes nothing.
        tickLocked();
    }
    m_clockHeld = held;
}

qint64 FakeFirestore::writeTimeLocked()
{
    // The store's snapshots: a read at a time sees every write committed up
    // to it, so a write after that read lands later, even while the clock
    // is held.
    m_lastTimeMs = std::max(tickLocked(), m_lastReadMs + 1);
    return m_lastTimeMs;
}

// Moves the clock on to the present plus the offset and remembers it, or returns the frozen time
// while it is held. Writes go through writeTimeLocked() instead, which also steps past the last
// read.
qint64 FakeFirestore::tickLocked()
{
    if (m_clockHeld) {
        return m_lastTimeMs;
    }
    // The service's clock never goes back.
    m_lastTimeMs = std::max(m_lastTimeMs, QDateTime::currentMSecsSinceEpoch() + m_offsetMs);
    return m_lastTimeMs;
}

// The request counters rise only after the checks have passed, so a refused PATCH, commit or query
// leaves them as they were. A commit whose answer is lost does count.
qsizetype FakeFirestore::patchCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_patches;
}

qsizetype FakeFirestore::commitCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_commits;
}

qsizetype FakeFirestore::queryCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_queries;
}

qsizetype FakeFirestore::documentReads() const
{
    QMutexLocker lock(&m_mutex);
    return m_documentReads;
}

qint64 FakeFirestore::handlingNanoseconds() const
{
    QMutexLocker lock(&m_mutex);
    return m_handlingNs;
}

namespace {

// CPU time of the calling thread, so waiting for a lock or for the processor adds nothing. A
// difference means something only if both readings come from the same thread.
qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

// Answers a query, or a count if countAlias is not empty. The steps build on each other: check the
// request, complete the order, fix the read time, collect the matching rows with their sort keys,
// cut by the cursors, then sort and limit. A malformed request returns before the clock or the
// counters change, except for a bad cursor, which is noticed after the read. The caller holds
// m_mutex.
std::optional<HttpResponse> FakeFirestore::runQuery(const QString &parent, const QJsonObject &query,
                                                    const QString &countAlias)
{
    struct Filter {
        QString field;
        QString op;
        QueryValue bound;
        // IN: the document names it takes.
        QSet<QString> names;
    };
    std::vector<Filter> filters;
    const QJsonObject where = query.value(QStringLiteral("where")).toObject();
    std::vector<QJsonObject> fieldFilters;
    if (where.contains(QStringLiteral("fieldFilter"))) {
        fieldFilters.push_back(where.value(QStringLiteral("fieldFilter")).toObject());
    } else if (where.contains(QStringLiteral("compositeFilter"))) {
        const QJsonObject composite = where.value(QStringLiteral("compositeFilter")).toObject();
        // Just one level is taken: a single field filter, or an AND whose parts are all field
        // filters. An OR or a nested composite gets a 400.
        if (composite.value(QStringLiteral("op")).toString() != QLatin1String("AND")) {
            return error(400, "INVALID_ARGUMENT");
        }
        for (const QJsonValue &part : composite.value(QStringLiteral("filters")).toArray()) {
            if (!part.toObject().contains(QStringLiteral("fieldFilter"))) {
                return error(400, "INVALID_ARGUMENT");
            }
            fieldFilters.push_back(part.toObject().value(QStringLiteral("fieldFilter")).toObject());
        }
    }
    // A query without a filter is refused, so reading a whole collection unfiltered is not
    // possible here.
    if (fieldFilters.empty()) {
        return error(400, "INVALID_ARGUMENT");
    }
    // Range filters: all on one field, which the answer is ordered by first.
    QString rangeField;
    for (const QJsonObject &fieldFilter : fieldFilters) {
        Filter filter{
            fieldFilter.value(QStringLiteral("field")).toObject().value(QStringLiteral("fieldPath")).toString(),
            fieldFilter.value(QStringLiteral("op")).toString(),
            valueOf(fieldFilter.value(QStringLiteral("value")).toObject()),
            {}};
        if (filter.field.isEmpty()) {
            return error(400, "INVALID_ARGUMENT");
        }
        if (filter.op == QLatin1String("IN")) {
            const QJsonArray values = fieldFilter.value(QStringLiteral("value"))
                                          .toObject()
                                          .value(QStringLiteral("arrayValue"))
                                          .toObject()
                                          .value(QStringLiteral("values"))
                                          .toArray();
            // The service takes at most 30 values, and names only as references.
            if (filter.field != QLatin1String("__name__") || values.isEmpty() || values.size() > 30) {
                return error(400, "INVALID_ARGUMENT");
            }
            for (const QJsonValue &value : values) {
                const QString name = value.toObject().value(QStringLiteral("referenceValue")).toString();
                if (name.isEmpty()) {
                    return error(400, "INVALID_ARGUMENT");
                }
                filter.names.insert(name);
            }
        } else if (filter.op == QLatin1String("GREATER_THAN") || filter.op == QLatin1String("GREATER_THAN_OR_EQUAL")
                   || filter.op == QLatin1String("LESS_THAN") || filter.op == QLatin1String("LESS_THAN_OR_EQUAL")) {
            // The bound must be a number or a readable timestamp, and a second range must name the
            // same field as the first. Two ranges on one field, a lower and an upper bound, are
            // fine.
            if (filter.bound.kind == 0 || filter.bound.kind == 3
                || (!rangeField.isEmpty() && rangeField != filter.field)) {
                return error(400, "INVALID_ARGUMENT");
            }
            rangeField = filter.field;
        } else {
            return error(400, "INVALID_ARGUMENT");
        }
        filters.push_back(std::move(filter));
    }
    const QJsonValue limit = query.value(QStringLiteral("limit"));
    // A plain query must give a numeric limit; a count may leave it out, but one that is present
    // must be a number. first() on an empty array gives an undefined value, so a missing "from"
    // fails the collection test instead of reading out of range.
    if ((!limit.isDouble() && (countAlias.isEmpty() || !limit.isUndefined()))
        || query.value(QStringLiteral("from")).toArray().first().toObject().value(QStringLiteral("collectionId"))
            != QLatin1String("envelopes")) {
        return error(400, "INVALID_ARGUMENT");
    }
    QStringList order;
    // One direction for every field (the fields the service adds take the
    // last one's), and descending without cursors: all this fake needs.
    std::optional<bool> descending;
    for (const QJsonValue &entry : query.value(QStringLiteral("orderBy")).toArray()) {
        const QJsonObject object = entry.toObject();
        const QString direction = object.value(QStringLiteral("direction")).toString();
        const bool down = direction == QLatin1String("DESCENDING");
        // The direction has to be written out; a missing one is refused and not taken as
        // ascending.
        if ((!down && direction != QLatin1String("ASCENDING")) || (descending && *descending != down)) {
            return error(400, "INVALID_ARGUMENT");
        }
        descending = down;
        order.append(object.value(QStringLiteral("field")).toObject().value(QStringLiteral("fieldPath")).toString());
    }
    if (descending.value_or(false)
        && (query.contains(QStringLiteral("startAt")) || query.contains(QStringLiteral("endAt")))) {
        return error(400, "INVALID_ARGUMENT");
    }
    // The service orders by the field of a range first, and always ends with the name.
    if (!rangeField.isEmpty() && (order.isEmpty() || order.first() != rangeField)) {
        order.prepend(rangeField);
    }
    // Names are unique, so ending with the name leaves no ties. The sorts below need not be stable
    // for that reason.
    if (order.isEmpty() || order.last() != QLatin1String("__name__")) {
        order.append(QStringLiteral("__name__"));
    }
    // The read's time comes first: it sees every commit visible by then.
    const qint64 readMs = tickLocked();
    // Remembered for writeTimeLocked(), which places later writes after this read even while the
    // clock is held.
    m_lastReadMs = std::max(m_lastReadMs, readMs);
    revealLocked(readMs);
    const QString collectionPath = parent + QStringLiteral("/envelopes/");
    struct Row {
        QString name;
        const Stored *stored;
        std::vector<QueryValue> key;
    };
    std::vector<Row> rows;
    // The rows keep pointers into docs, so it must stay alive and unchanged until the answer is
    // built.
    const auto &docs = m_documents.value(parent);
    for (auto it = docs.cbegin(); it != docs.cend(); ++it) {
        // Its name is made only for a document the filters take: a query
        // late in a long catch-up passes over thousands it leaves out.
        std::optional<QString> name;
        const auto nameOf = [&]() -> const QString & {
            if (!name) {
                name = m_namePrefix + collectionPath + it.key();
            }
            return *name;
        };
        const auto valueOfField = [&](const QString &field) {
            if (field == QLatin1String("__name__")) {
                return QueryValue{3, nameOf()};
            }
            const QJsonObject typed = it->fields.value(field).toObject();
            const QJsonValue text = typed.value(QStringLiteral("timestampValue"));
            if (text.isString() && !typed.contains(QStringLiteral("integerValue"))
                && !typed.contains(QStringLiteral("doubleValue"))) {
                auto cached = it->timestamps.constFind(field);
                // Normally filled by storeLocked(); the insert is a fallback for a field whose
                // time was not read there.
                if (cached == it->timestamps.cend()) {
                    cached = it->timestamps.insert(field, timestampMicros(text.toString()));
                }
                if (*cached) {
                    return QueryValue{2, **cached};
                }
            }
            return valueOf(typed);
        };
        const bool matches = std::all_of(filters.begin(), filters.end(), [&](const Filter &filter) {
            if (filter.op == QLatin1String("IN")) {
                return filter.names.contains(nameOf());
            }
            const QueryValue own = valueOfField(filter.field);
            // A range takes values of its own kind only: a bound of 5 doesn't match a timestamp,
            // and a missing field, kind 0, matches no range.
            if (own.kind != filter.bound.kind) {
                return false;
            }
            if (filter.op == QLatin1String("GREATER_THAN")) {
                return filter.bound < own;
            }
            if (filter.op == QLatin1String("GREATER_THAN_OR_EQUAL")) {
                return !(own < filter.bound);
            }
            if (filter.op == QLatin1String("LESS_THAN")) {
                return own < filter.bound;
            }
            // What remains is LESS_THAN_OR_EQUAL, because other operators were refused above.
            return !(filter.bound < own);
        });
        if (!matches) {
            continue;
        }
        Row row{nameOf(), &*it, {}};
        row.key.reserve(static_cast<size_t>(order.size()));
        bool complete = true;
        for (const QString &field : order) {
            QueryValue value = valueOfField(field);
            // A document that lacks one of the ordering fields is left out of the result even if
            // it passes the filters, as Firestore does. It is left out of counts too.
            complete = complete && value.kind != 0;
            row.key.push_back(std::move(value));
        }
        if (complete) {
            rows.push_back(std::move(row));
        }
    }
    // A cursor's "before" says whether it stands just before its values or
    // just after them: a start after them leaves them out, an end after
    // them keeps them.
    for (const bool isStart : {true, false}) {
        const QString key = isStart ? QStringLiteral("startAt") : QStringLiteral("endAt");
        if (!query.contains(key)) {
            continue;
        }
        const QJsonObject at = query.value(key).toObject();
        std::vector<QueryValue> cursor;
        for (const QJsonValue &value : at.value(QStringLiteral("values")).toArray()) {
            cursor.push_back(valueOf(value.toObject()));
        }
        const bool before = at.value(QStringLiteral("before")).toBool();
        // A cursor may name fewer values than the order has, but not more: prefixEnd below would
        // otherwise run past the end of the row's key.
        if (cursor.empty() || cursor.size() > static_cast<size_t>(order.size())) {
            return error(400, "INVALID_ARGUMENT");
        }
        std::erase_if(rows, [&](const Row &row) {
            const auto prefixEnd = row.key.begin() + static_cast<std::ptrdiff_t>(cursor.size());
            // Only as many key values are compared as the cursor has, so rows that agree on those
            // count as equal to it. Plain ascending comparison is enough, since descending queries
            // with cursors were refused above.
            const bool prefixBelow =
                std::lexicographical_compare(row.key.begin(), prefixEnd, cursor.begin(), cursor.end());
            const bool cursorBelow =
                std::lexicographical_compare(cursor.begin(), cursor.end(), row.key.begin(), prefixEnd);
            if (isStart) {
                return before ? prefixBelow : !cursorBelow;
            }
            return before ? !prefixBelow : cursorBelow;
        });
    }
    // In order (a count needs none), only as far as the limit reaches.
    const auto inOrder = [&](const Row &a, const Row &b) {
        return descending.value_or(false) ? b.key < a.key : a.key < b.key;
    };
    if (countAlias.isEmpty()) {
        // With 5000 rows and a limit of 100, just the first 100 are put in order and the rest
        // dropped. If the limit is not exceeded, all rows are sorted.
        if (limit.isDouble() && static_cast<qint64>(rows.size()) > limit.toInteger()) {
            const auto kept = static_cast<std::ptrdiff_t>(limit.toInteger());
            std::partial_sort(rows.begin(), rows.begin() + kept, rows.end(), inOrder);
            rows.resize(static_cast<size_t>(kept));
        } else {
            std::sort(rows.begin(), rows.end(), inOrder);
        }
    }
    ++m_queries;
    if (!countAlias.isEmpty()) {
        // A count is billed one read per thousand documents it counts (and
        // one when it counts none).
        const auto counted = static_cast<qsizetype>(rows.size());
        // Rounds up: 1000 documents cost one read, 1001 cost two. None would give 0, which max()
        // lifts to 1.
        m_documentReads += std::max<qsizetype>((counted + 999) / 1000, 1);
        if (m_countAnswer) {
            return m_countAnswer(counted, timestampText(readMs));
        }
        // No result at all where nothing matches: only the read time.
        QJsonObject element{{QStringLiteral("readTime"), timestampText(readMs)}};
        if (counted > 0) {
            element.insert(
                QStringLiteral("result"),
                QJsonObject{{QStringLiteral("aggregateFields"),
                             QJsonObject{{countAlias,
                                          QJsonObject{{QStringLiteral("integerValue"), QString::number(counted)}}}}}});
        }
        return HttpResponse::json(200, QJsonDocument(QJsonArray{element}).toJson(QJsonDocument::Compact));
    }
    // One read per document returned, counted after the limit, and one for an empty result.
    m_documentReads += std::max<qsizetype>(static_cast<qsizetype>(rows.size()), 1);
    const QString readTime = timestampText(readMs);
    QJsonArray answer;
    for (const Row &row : rows) {
        answer.append(QJsonObject{{QStringLiteral("document"),
                                   QJsonObject{{QStringLiteral("name"), row.name},
                                               {QStringLiteral("fields"), row.stored->fields},
                                               {QStringLiteral("createTime"), timestampText(row.stored->createdMs)},
                                               {QStringLiteral("updateTime"), timestampText(row.stored->updatedMs)}}},
                                  {QStringLiteral("readTime"), readTime}});
    }
    // An empty result is still an array with one element, holding the read time and no document.
    // Clients must therefore look for "document" before they use an element.
    if (answer.isEmpty()) {
        answer.append(QJsonObject{{QStringLiteral("readTime"), readTime}});
    }
    return HttpResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// Works in two passes: the first checks the writes and collects them, the second stores or hides
// them. Returning an error is harmless in the first pass because nothing has changed yet; a new
// check belongs there. The caller holds m_mutex.
std::optional<HttpResponse> FakeFirestore::commit(const QString &tokenUser, const QJsonObject &body)
{
    // Checked whole first: a commit is written entirely or not at all.
    struct Write {
        QString parent;
        QString id;
        QJsonObject fields;
        QStringList requestTimeFields;
    };
    std::vector<Write> writes;
    for (const QJsonValue &entry : body.value(QStringLiteral("writes")).toArray()) {
        const QJsonObject write = entry.toObject();
        const QJsonObject update = write.value(QStringLiteral("update")).toObject();
        const QString name = update.value(QStringLiteral("name")).toString();
        if (!name.startsWith(m_namePrefix) || !update.value(QStringLiteral("fields")).isObject()) {
            return error(400, "INVALID_ARGUMENT");
        }
        const QStringList parts = name.mid(m_namePrefix.size()).split(QLatin1Char('/'));
        // The name after the prefix must be collection, user, "envelopes" and document id. The
        // first two joined form the key into m_documents, the same one the queries use.
        if (parts.size() != 4 || parts[2] != QLatin1String("envelopes")) {
            return error(400, "INVALID_ARGUMENT");
        }
        // One write to another user's documents refuses the whole commit, including writes before
        // it in the list.
        if (parts[1] != tokenUser) {
            return error(403, "PERMISSION_DENIED");
        }
        Write planned{
            parts[0] + QLatin1Char('/') + parts[1], parts[3], update.value(QStringLiteral("fields")).toObject(), {}};
        for (const QJsonValue &transform : write.value(QStringLiteral("updateTransforms")).toArray()) {
            const QJsonObject object = transform.toObject();
            if (object.value(QStringLiteral("setToServerValue")).toString() != QLatin1String("REQUEST_TIME")
                || object.value(QStringLiteral("fieldPath")).toString().isEmpty()) {
                return error(400, "INVALID_ARGUMENT");
            }
            planned.requestTimeFields.append(object.value(QStringLiteral("fieldPath")).toString());
        }
        writes.push_back(std::move(planned));
    }
    if (writes.empty()) {
        return error(400, "INVALID_ARGUMENT");
    }
    ++m_commits;
    // Every transform of one commit gets the same time: when its request
    // is processed.
    const qint64 nowMs = writeTimeLocked();
    // Clears the due commits out of m_hidden first, so the search below finds only those that are
    // still to come.
    revealLocked(nowMs);
    const QString now = timestampText(nowMs);
    qint64 visibleMs = nowMs;
    if (m_delayedCommits > 0) {
        --m_delayedCommits;
        visibleMs += m_visibilityDelayMs;
    }
    // A document with a commit still on its way is written after it.
    for (const Write &write : writes) {
        for (const Hidden &hidden : m_hidden) {
            if (hidden.parent == write.parent && hidden.documentID == write.id) {
                // The whole commit waits, not just the one document. If a commit made at 1000 is
                // hidden until 1500, a commit at 1200 that touches the same document and another
                // one shows both at 1500, so its writes still appear together.
                visibleMs = std::max(visibleMs, hidden.visibleMs);
            }
        }
    }
    QJsonArray results;
    for (Write &write : writes) {
        QJsonArray transformResults;
        for (const QString &field : write.requestTimeFields) {
            // The field gets the time of the request, not the time it becomes visible. A delayed
            // document can thus turn up with a timestamp older than queries already answered,
            // which a reader going forward by that field has to cope with.
            write.fields.insert(field, QJsonObject{{QStringLiteral("timestampValue"), now}});
            transformResults.append(QJsonObject{{QStringLiteral("timestampValue"), now}});
        }
        if (visibleMs > nowMs) {
            // Its place at the end of the list matters: revealLocked() sorts stably, so of two
            // commits with the same visible time the later one is stored last and wins.
            m_hidden.push_back(Hidden{visibleMs, write.parent, write.id, write.fields, nowMs});
        } else {
            storeLocked(write.parent, write.id, write.fields, nowMs);
        }
        results.append(QJsonObject{{QStringLiteral("updateTime"), timestampText(visibleMs)},
                                   {QStringLiteral("transformResults"), transformResults}});
    }
    // Comes after the writes on purpose: the documents are stored or queued, and only the answer
    // is replaced. Moved further up, it would turn a lost answer into a lost commit.
    if (m_lostAnswers > 0) {
        --m_lostAnswers;
        return error(504, "DEADLINE_EXCEEDED");
    }
    return HttpResponse::json(200,
                              QJsonDocument(QJsonObject{{QStringLiteral("writeResults"), results},
                                                        {QStringLiteral("commitTime"), timestampText(visibleMs)}})
                                  .toJson(QJsonDocument::Compact));
}

// The common entry for both ways in. answer() takes m_mutex itself and has released it by the time
// it returns, so the lock for the timing must come after that call.
std::optional<HttpResponse> FakeFirestore::handle(const HttpRequest &request)
{
    const qint64 started = threadCpuNanoseconds();
    std::optional<HttpResponse> response = answer(request);
    QMutexLocker lock(&m_mutex);
    m_handlingNs += threadCpuNanoseconds() - started;
    return response;
}

// Returns nothing for requests that aren't for this store, and an error response for those that
// are but can't be carried out. It holds m_mutex from the token check to the end, so requests are
// processed one after another.
std::optional<HttpResponse> FakeFirestore::answer(const HttpRequest &request)
{
    // Decoded before the comparison, because a client may send the parentheses of "(default)" as
    // %28 and %29.
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(request.path));
    if (!path.startsWith(m_prefix)) {
        return std::nullopt;
    }
    const QString rest = path.mid(m_prefix.size());
    QMutexLocker lock(&m_mutex);

    const QByteArray authorization = request.header("authorization");
    const QString token = authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)) : QString();
    // The token is checked before the rest of the path, so an unknown one gets 401 even for an
    // operation that doesn't exist.
    if (!m_tokens.contains(token)) {
        return error(401, "UNAUTHENTICATED");
    }
    const QString tokenUser = m_tokens.value(token);

    // Has to come before the test for a slash, as ":commit" stands directly after "documents".
    if (request.method == "POST" && rest == QLatin1String(":commit")) {
        const QJsonDocument body = request.json();
        if (!body.isObject()) {
            return error(400, "INVALID_ARGUMENT");
        }
        return commit(tokenUser, body.object());
    }
    if (!rest.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    const QString documentPath = rest.mid(1);

    if (request.method == "POST" && documentPath.endsWith(QStringLiteral(":runAggregationQuery"))) {
        // Twenty is the length of ":runAggregationQuery"; what remains must be collection and
        // user.
        const QStringList parts = documentPath.chopped(20).split(QLatin1Char('/'));
        if (parts.size() != 2) {
            return error(400, "INVALID_ARGUMENT");
        }
        if (parts[1] != tokenUser) {
            return error(403, "PERMISSION_DENIED");
        }
        const QJsonObject aggregation =
            request.json().object().value(QStringLiteral("structuredAggregationQuery")).toObject();
        const QJsonArray aggregations = aggregation.value(QStringLiteral("aggregations")).toArray();
        const QJsonObject count = aggregations.first().toObject();
        // Exactly one aggregation is taken, a count with an alias. The alias must not be empty,
        // because runQuery() tells a count from a plain query by it.
        if (aggregations.size() != 1 || !count.value(QStringLiteral("count")).isObject()
            || count.value(QStringLiteral("alias")).toString().isEmpty()) {
            return error(400, "INVALID_ARGUMENT");
        }
        return runQuery(parts[0] + QLatin1Char('/') + parts[1],
                        aggregation.value(QStringLiteral("structuredQuery")).toObject(),
                        count.value(QStringLiteral("alias")).toString());
    }
    if (request.method == "POST" && documentPath.endsWith(QStringLiteral(":runQuery"))) {
        // Nine is the length of ":runQuery". An aggregation path can't end up here, since the
        // ending includes the colon.
        const QStringList parts = documentPath.chopped(9).split(QLatin1Char('/'));
        if (parts.size() != 2) {
            return error(400, "INVALID_ARGUMENT");
        }
        if (parts[1] != tokenUser) {
            return error(403, "PERMISSION_DENIED");
        }
        return runQuery(parts[0] + QLatin1Char('/') + parts[1],
                        request.json().object().value(QStringLiteral("structuredQuery")).toObject());
    }

    if (request.method == "PATCH") {
        const QStringList parts = documentPath.split(QLatin1Char('/'));
        // A query string is refused, and with it an update mask: the body replaces the document's
        // fields as a whole.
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
        const qint64 nowMs = writeTimeLocked();
        revealLocked(nowMs);
        storeLocked(parts[0] + QLatin1Char('/') + parts[1], parts[3], fields, nowMs);
        return HttpResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("fields"), fields}}).toJson());
    }
    // Any other method or path under the prefix is left unanswered; through the in-process network
    // that becomes a 404.
    return std::nullopt;
}

} // namespace quillane::test
