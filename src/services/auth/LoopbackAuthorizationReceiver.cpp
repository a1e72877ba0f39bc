/*
 * Runs the browser half of an OAuth authorization-code sign-in with a small HTTP listener on the
 * loopback interface. authorizeInBrowser() starts listening, draws the state and verifier, sets
 * the expected state, opens the browser and then suspends in waitForAuthorizationCode(). A
 * connection is read by onNewConnection() and judged and answered by handleRequest(). A request,
 * the timer and stop() all report through answerAuthorizationOnce(), which stores the first
 * outcome in m_outcome and emits the signal the waiting coroutine resumes on. m_outcome is not
 * reset here, so one receiver serves one sign-in.
 */
#include "services/auth/LoopbackAuthorizationReceiver.h"

#include "services/auth/AuthHttp.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <qcorosignal.h>

namespace quillane {

namespace {

// Bounds the memory one connection can take. A request that reaches this size without a line end
// is parsed as it stands.
constexpr qsizetype kMaxRequestBytes = 8192;
constexpr int kPageDeliveryMs = 10000;
const char kUnreserved[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
// sizeof counts the terminating NUL too, so one is taken off; otherwise the NUL could be drawn as
// a character.
constexpr quint32 kUnreservedCount = sizeof(kUnreserved) - 1;

// The parts of the page that differ between success and failure. They fill the placeholders %4,
// %2, %3 and %5 of the template in httpResponse(), in the order of the fields.
struct PageStyle {
    QString badge;
    QString accent;
    QString tint;
    QString indicator;
};

// A missing value and an empty one are kept apart: "code" gives nullopt, "code=" gives an empty
// string.
struct QueryItem {
    QString name;
    std::optional<QString> value;
};

std::vector<QueryItem> queryItems(const QUrl &url)
{
    std::vector<QueryItem> items;
    if (!url.hasQuery()) {
        return items;
    }
    // The query is split while still percent-encoded and each piece is decoded afterwards, so an
    // encoded separator stays inside its value: "code=a%26b" is one item with the value "a&b", not
    // two items.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString &piece : query.split(QLatin1Char('&'))) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0) {
            items.push_back({QUrl::fromPercentEncoding(piece.toUtf8()), std::nullopt});
        } else {
            // Only the first equals sign separates name and value, so "code=ab==" keeps the value
            // "ab==".
            items.push_back({QUrl::fromPercentEncoding(piece.left(equals).toUtf8()),
                             QUrl::fromPercentEncoding(piece.mid(equals + 1).toUtf8())});
        }
    }
    return items;
}

// The first item with the name wins and later duplicates are ignored. The result is nullopt both
// for an absent name and for a name without an equals sign; `found` tells the two apart.
std::optional<QString> firstValue(const std::vector<QueryItem> &items, const QString &name, bool *found)
{
    for (const QueryItem &item : items) {
        if (item.name == name) {
            *found = true;
            return item.value;
        }
    }
    *found = false;
    return std::nullopt;
}

} // namespace

// A zero or negative length gives an empty string, since the loop is not entered.
QString OAuthURLSafe::randomString(int length)
{
    QString result;
    result.reserve(std::max(length, 0));
    // Rejection sampling keeps every character equally likely.
    const quint32 limit =
        std::numeric_limits<quint32>::max() - (std::numeric_limits<quint32>::max() % kUnreservedCount);
    QRandomGenerator *random = QRandomGenerator::system();
    while (result.size() < length) {
        const quint32 value = random->generate();
        // The limit is the largest multiple of 66 that fits: 4294967295 % 66 is 3, so it is
        // 4294967292. The four values from there up are drawn again, because keeping them would
        // favour the first characters of the table.
        if (value >= limit) {
            continue;
        }
        result.append(QLatin1Char(kUnreserved[value % kUnreservedCount]));
    }
    return result;
}

// Hashes the verifier's characters as text, not bytes decoded from them. The digest has 32 bytes,
// so the result has 43 characters.
QString DesktopAuthPKCEPair::challenge(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

LoopbackAuthorizationReceiver::LoopbackAuthorizationReceiver(QString callbackPath, QObject *parent)
    : QObject(parent)
    , m_callbackPath(std::move(callbackPath))
    , m_server(new QTcpServer(this))
    , m_timeout(new QTimer(this))
{
    // The timer only runs once waitForAuthorizationCode() starts it. Its timeout is stored as an
    // outcome like any other, so a callback that arrives later can no longer succeed.
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this,
            [this] { answerAuthorizationOnce(LoopbackAuthorizationError::callbackTimeout()); });
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackAuthorizationReceiver::onNewConnection);
}

LoopbackAuthorizationReceiver::~LoopbackAuthorizationReceiver() = default;

QCoro::Task<QUrl> LoopbackAuthorizationReceiver::start()
{
    // The loopback address only: nothing on the network can reach the receiver.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        throw AuthNetworkError(m_server->errorString());
    }
    const QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(m_callbackPath),
                   QUrl::StrictMode);
    // The path must survive parsing unchanged, because parseAuthorizationCallback() compares each
    // request with it. A path such as "/cb?x=1" is refused: it would parse as the path "/cb" and a
    // query.
    if (!url.isValid() || url.path() != m_callbackPath || url.hasQuery() || url.hasFragment()) {
        throw LoopbackAuthorizationError::invalidCallback();
    }
    co_return url;
}

void LoopbackAuthorizationReceiver::expectState(const QString &state)
{
    m_expectedState = state;
}

QCoro::Task<LoopbackAuthorizationCodeResult> LoopbackAuthorizationReceiver::waitForAuthorizationCode(
    QString expectedState, std::chrono::milliseconds timeout)
{
    expectState(expectedState);
    // The callback may have been answered before anyone waits. The signal is emitted only once, so
    // waiting for it then would never end; the stored outcome is used at once instead.
    if (!m_outcome) {
        m_timeout->start(timeout);
        co_await qCoro(this, &LoopbackAuthorizationReceiver::authorizationAnswered);
    }
    const Outcome outcome = *m_outcome;
    if (const auto *error = std::get_if<LoopbackAuthorizationError>(&outcome)) {
        throw *error;
    }
    const auto &result = std::get<LoopbackAuthorizationCodeResult>(outcome);
    // handleRequest() checked the state that was expected when the request came in. An outcome
    // stored before this call may have been judged against another state, so it is compared with
    // this call's own.
    if (result.state != expectedState) {
        throw LoopbackAuthorizationError::stateMismatch();
    }
    co_return result;
}

QCoro::Task<BrowserAuthorizationCode> LoopbackAuthorizationReceiver::authorizeInBrowser(
    AuthorizationURL authorizationURL, OpenURL openURL, std::chrono::milliseconds timeout)
{
    BrowserAuthorizationCode authorization;
    authorization.redirectURL = co_await start();
    authorization.state = OAuthURLSafe::randomString(32);
    // RFC 7636 allows verifiers of 43 to 128 characters from the unreserved set, so a changed
    // length has to stay in that range.
    authorization.verifier = OAuthURLSafe::randomString(64);
    const QUrl url = authorizationURL(authorization.redirectURL, authorization.state,
                                      DesktopAuthPKCEPair::challenge(authorization.verifier));
    if (!url.isValid()) {
        throw LoopbackAuthorizationError::invalidAuthorizationURL();
    }
    // Must come before the browser opens, because handleRequest() answers a callback with
    // stateMismatch while the expected state is empty.
    expectState(authorization.state);
    if (!openURL(url)) {
        throw LoopbackAuthorizationError::browserLaunchFailed();
    }
    // The timeout counts from here, so the time spent on starting the listener and launching the
    // browser is not part of it.
    auto waiting = waitForAuthorizationCode(authorization.state, timeout);
    authorization.code = (co_await std::move(waiting)).code;
    co_return authorization;
}

// An outcome that is already stored stays as it is, so stopping after a successful callback does
// not turn it into a timeout.
void LoopbackAuthorizationReceiver::stop()
{
    m_server->close();
    answerAuthorizationOnce(LoopbackAuthorizationError::callbackTimeout());
}

void LoopbackAuthorizationReceiver::answerAuthorizationOnce(const Outcome &outcome)
{
    if (m_outcome) {
        return;
    }
    // Stored before the signal goes out, because the resumed waitForAuthorizationCode() reads
    // m_outcome without checking it again.
    m_outcome = outcome;
    m_timeout->stop();
    // Kept as the last step: slots can run inside the emission and may end the sign-in, so no
    // member is touched after it.
    Q_EMIT authorizationAnswered();
}

void LoopbackAuthorizationReceiver::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied until it
    // returns null.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Read until the request line is complete, the size limit is reached
        // or the browser closes; the first request that arrives decides.
        auto buffer = std::make_shared<QByteArray>();
        // Shared by the copies of `finish` in the slots and the direct call below. Whichever comes
        // first sets it, so a socket's request is handled at most once.
        auto handled = std::make_shared<bool>(false);
        // Turns null when the socket is deleted, which makes a late `finish` do nothing.
        QPointer<QTcpSocket> guard(socket);
        auto finish = [this, guard, buffer, handled] {
            if (*handled || !guard) {
                return;
            }
            *handled = true;
            handleRequest(guard, *buffer);
        };
        connect(socket, &QTcpSocket::readyRead, this, [socket, buffer, finish] {
            // Reads only what still fits: with 8000 bytes held, at most 192 more are taken, so the
            // buffer cannot grow past the limit.
            buffer->append(socket->read(kMaxRequestBytes - buffer->size()));
            // The first line end is enough, because only the request line is parsed; the headers
            // need not have arrived.
            if (buffer->contains("\r\n") || buffer->size() >= kMaxRequestBytes) {
                finish();
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, finish);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The peer may have gone before the slots were connected. Its disconnected signal would
        // then be missed, so the request is handled and the socket released here.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            finish();
            socket->deleteLater();
        }
    }
}

void LoopbackAuthorizationReceiver::handleRequest(QTcpSocket *socket, const QByteArray &data)
{
    Outcome outcome = parseAuthorizationCallback(data, m_callbackPath);
    if (const auto *result = std::get_if<LoopbackAuthorizationCodeResult>(&outcome)) {
        // With no expected state set, a well-formed callback is refused as well, rather than
        // accepted unchecked.
        if (m_expectedState.isEmpty() || result->state != m_expectedState) {
            outcome = LoopbackAuthorizationError::stateMismatch();
        }
    }
    // Once the sign-in is decided, only a repeat of the very callback that
    // succeeded (a reload) is told it succeeded.
    bool success = std::holds_alternative<LoopbackAuthorizationCodeResult>(outcome);
    // The stored outcome decides from now on. The right state with a different code gets the
    // failure page, and so does a correct callback that arrives after the timeout.
    if (m_outcome) {
        success = success && *m_outcome == outcome;
    }
    const QByteArray page = success
        ? httpResponse("200 OK", QStringLiteral("Quillane Sign-In Complete"),
                       QStringLiteral("Quillane sign-in is complete. You can close this browser window and return to "
                                      "the app."))
        : httpResponse("400 Bad Request", QStringLiteral("Quillane Sign-In Failed"),
                       QStringLiteral("Quillane could not complete sign-in from this browser callback. Return to the "
                                      "app and try again."));
    if (socket->state() == QAbstractSocket::ConnectedState) {
        // The page must reach the browser even when the sign-in (and this
        // receiver) ends at once: the connection lives on by itself until
        // the page is sent, or for a few seconds at most.
        socket->setParent(nullptr);
        // The socket is the timer's context object, so the timer is dropped with it when the
        // connection ends earlier and the lambda never sees a deleted socket.
        QTimer::singleShot(kPageDeliveryMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->write(page);
        // Closes only after the queued bytes have been written. The disconnected signal then
        // deletes the socket through the connection made in onNewConnection(), which does not
        // depend on the receiver.
        socket->disconnectFromHost();
    }
    // Comes after the socket is detached and the page queued, because a waiting sign-in may resume
    // here and destroy the receiver along with its child objects.
    answerAuthorizationOnce(outcome);
}

LoopbackAuthorizationReceiver::Outcome LoopbackAuthorizationReceiver::parseAuthorizationCallback(
    const QByteArray &data, const QString &callbackPath)
{
    const auto invalid = LoopbackAuthorizationError::invalidCallback();
    if (data.isEmpty()) {
        return invalid;
    }
    const auto text = auth::strictUtf8(data);
    if (!text) {
        return invalid;
    }
    // Only the request line counts, for example "GET /callback?code=abc&state=xyz HTTP/1.1", whose
    // second piece is the target.
    const QString firstLine = text->section(QStringLiteral("\r\n"), 0, 0);
    const QStringList pieces = firstLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() < 2) {
        return invalid;
    }
    // The target normally holds just a path and query, so a fixed host is put in front to parse
    // it. The host is checked afterwards because a target without a leading slash can change it:
    // "@other/callback" would make the host "other".
    const QUrl url(QStringLiteral("http://localhost") + pieces.at(1), QUrl::StrictMode);
    if (!url.isValid() || url.host() != QLatin1String("localhost")) {
        return invalid;
    }
    if (url.path(QUrl::FullyDecoded) != callbackPath) {
        return invalid;
    }
    const auto items = queryItems(url);
    bool found = false;
    // An error is looked for before the code, so "error=access_denied" ends in callbackError even
    // if a code is present. A bare "error" without an equals sign is passed over.
    if (const auto error = firstValue(items, QStringLiteral("error"), &found); found && error) {
        return LoopbackAuthorizationError::callbackError(*error);
    }
    const auto code = firstValue(items, QStringLiteral("code"), &found);
    if (!code) {
        return invalid;
    }
    const auto state = firstValue(items, QStringLiteral("state"), &found);
    if (!state) {
        return invalid;
    }
    const QString trimmedCode = code->trimmed();
    const QString trimmedState = state->trimmed();
    // Checked after trimming, so a value of blanks only, such as "code=%20", counts as missing.
    if (trimmedCode.isEmpty() || trimmedState.isEmpty()) {
        return invalid;
    }
    return LoopbackAuthorizationCodeResult{trimmedCode, trimmedState};
}

QByteArray LoopbackAuthorizationReceiver::httpResponse(const QByteArray &status, const QString &title,
                                                       const QString &message)
{
    const bool success = status == "200 OK";
    const PageStyle style = success ? PageStyle{QStringLiteral("Browser Step"), QStringLiteral("#f97316"),
                                                QStringLiteral("rgba(249, 115, 22, 0.12)"), QStringLiteral("\u2713")}
                                    : PageStyle{QStringLiteral("Callback Error"), QStringLiteral("#dc2626"),
                                                QStringLiteral("rgba(220, 38, 38, 0.12)"), QStringLiteral("!")};
    // The six values go in through a single arg() call, which replaces them in one pass; a "%1"
    // inside the title or message is therefore not replaced again.
    const QString html =
        QStringLiteral(
            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>%1</title><style>"
            "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
            "font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",Cantarell,\"DejaVu Sans\",sans-serif;"
            "color:#1f2937;background:#fffaf5;"
            "background-image:radial-gradient(circle at 15% 20%,rgba(249,115,22,0.18),transparent 45%),"
            "radial-gradient(circle at 85% 80%,rgba(20,184,166,0.16),transparent 45%);}"
            ".card{max-width:520px;margin:24px;padding:32px 36px;border-radius:24px;"
            "background:rgba(255,255,255,0.82);border:1px solid rgba(31,41,55,0.08);"
            "box-shadow:0 20px 50px rgba(31,41,55,0.12);}"
            ".brand{font-weight:700;letter-spacing:0.04em;color:#6b7280;margin-bottom:16px;}"
            ".badge{display:inline-block;padding:4px 12px;border-radius:999px;font-size:12px;font-weight:600;"
            "background:%3;color:%2;margin-bottom:20px;}"
            ".status{display:flex;gap:16px;align-items:flex-start;}"
            ".indicator{flex:none;width:40px;height:40px;border-radius:50%;display:flex;align-items:center;"
            "justify-content:center;font-size:20px;font-weight:700;background:%3;color:%2;}"
            "h1{margin:0 0 8px;font-size:22px;}p{margin:0 0 12px;color:#6b7280;line-height:1.5;}"
            ".hint{color:#92400e;font-size:14px;margin:0;}"
            "</style></head><body><div class=\"card\"><div class=\"brand\">Quillane</div>"
            "<div class=\"badge\">%4</div><div class=\"status\"><div class=\"indicator\">%5</div>"
            "<div class=\"content\"><h1>%1</h1><p>%6</p>"
            "<p class=\"hint\">You can switch back to the app at any time.</p></div></div></div></body></html>")
            .arg(title, style.accent, style.tint, style.badge, style.indicator, message);
    // Converted before it is measured, because Content-Length counts bytes: the check mark is one
    // character but three bytes in UTF-8.
    const QByteArray body = html.toUtf8();
    return QByteArrayLiteral("HTTP/1.1 ") + status
        + QByteArrayLiteral("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ")
        + QByteArray::number(body.size()) + QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + body;
}

} // namespace quillane
