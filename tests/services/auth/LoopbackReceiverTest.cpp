/*
 * Checks the desktop sign-in's loopback side: random strings and the PKCE challenge, the parsing
 * of a callback request, and the receiver that listens for it. The receiver tests talk to a real
 * socket on the port the receiver reports. A request and the wait for its code may come in either
 * order: the first request fixes the outcome, which is kept until a wait collects it. When the
 * request comes first, expectState has to supply the state beforehand.
 */
#include "AuthTestSupport.h"

#include "services/auth/LoopbackAuthorizationReceiver.h"

#include <QNetworkInterface>

using namespace quillane;
using namespace quillane::test;
using namespace std::chrono_literals;

namespace {

const QString kPath = QStringLiteral("/oauth/callback");

// Builds a complete request; the blank line at its end closes the header block. The target goes in
// unescaped, so a case can send a malformed one.
QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

// Gives nothing when the work succeeds, so comparing with a kind also fails if no error was
// thrown. Exceptions of other types pass through and fail the test.
std::optional<LoopbackAuthorizationError::Kind> errorKind(const std::function<void()> &work)
{
    try {
        work();
    } catch (const LoopbackAuthorizationError &error) {
        return error.kind();
    }
    return std::nullopt;
}

// A receiver that is already listening once it is constructed. The port is known only after
// start() has finished, so it is read from the returned address.
struct Receiver {
    Receiver()
    {
        url = runTask(receiver.start());
        port = static_cast<quint16>(url.port());
    }
    LoopbackAuthorizationReceiver receiver{kPath};
    QUrl url;
    quint16 port = 0;
};

} // namespace

TEST(OAuthURLSafeTest, RandomStringsUseOnlyUnreservedCharacters)
{
    EXPECT_EQ(OAuthURLSafe::randomString(0), "");
    const QString verifier = OAuthURLSafe::randomString(64);
    EXPECT_EQ(verifier.size(), 64);
    const QString allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
    for (const QChar c : verifier) {
        EXPECT_TRUE(allowed.contains(c)) << c.toLatin1();
    }
    // Two draws of 32 characters from an alphabet of 66 practically never coincide, so equal
    // strings would mean the generator repeats itself.
    EXPECT_NE(OAuthURLSafe::randomString(32), OAuthURLSafe::randomString(32));
}

TEST(OAuthURLSafeTest, ThePkceChallengeOfTheStandardsExampleVerifier)
{
    // The challenge is the SHA-256 of the verifier in URL-safe Base64 without padding: 32 bytes
    // become 43 characters, with - and _ in place of + and /.
    EXPECT_EQ(DesktopAuthPKCEPair::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(LoopbackCallbackParsingTest, OnlyACompleteRequestForTheCallbackPathCarriesACode)
{
    using Kind = LoopbackAuthorizationError::Kind;
    // Each case sets either a result or an error, and the loop below relies on that when it
    // dereferences them. The message stays empty except where the provider sent an error of its
    // own.
    struct Case {
        const char *name;
        QByteArray data;
        std::optional<LoopbackAuthorizationCodeResult> result;
        std::optional<Kind> error;
        QString message = {};
    };
    // Values are percent-decoded and then trimmed, so %20abc%20 gives abc, while %20%20 and the
    // tab %09 count as blank. The path must match as a whole, so a suffix such as /x is refused.
    // An error parameter outranks a code in the same request.
    const std::vector<Case> cases = {
        {"code and state", get("/oauth/callback?code=%20abc%20&state=xyz"), {{"abc", "xyz"}}, {}},
        {"first of repeated items", get("/oauth/callback?code=a&code=b&state=s&state=t"), {{"a", "s"}}, {}},
        {"no bytes", "", {}, Kind::invalidCallback},
        {"not UTF-8", "GET /oauth/callback?code=\xff&state=s HTTP/1.1\r\n\r\n", {}, Kind::invalidCallback},
        {"request line only one piece", "GET\r\n\r\n", {}, Kind::invalidCallback},
        {"another path", get("/favicon.ico"), {}, Kind::invalidCallback},
        {"path with a suffix", get("/oauth/callback/x?code=a&state=s"), {}, Kind::invalidCallback},
        {"error parameter",
         get("/oauth/callback?error=access_denied&code=a&state=s"),
         {},
         Kind::callbackError,
         "access_denied"},
        {"blank code", get("/oauth/callback?code=%20%20&state=s"), {}, Kind::invalidCallback},
        {"blank state", get("/oauth/callback?code=a&state=%09"), {}, Kind::invalidCallback},
        {"no state", get("/oauth/callback?code=a"), {}, Kind::invalidCallback},
        {"code without a value", get("/oauth/callback?code&state=s"), {}, Kind::invalidCallback},
        {"target that is no address", get("/oauth/callback?code=a b&state=s"), {}, Kind::invalidCallback},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = LoopbackAuthorizationReceiver::parseAuthorizationCallback(c.data, kPath);
        if (c.result) {
            ASSERT_TRUE(std::holds_alternative<LoopbackAuthorizationCodeResult>(outcome));
            EXPECT_EQ(std::get<LoopbackAuthorizationCodeResult>(outcome), *c.result);
        } else {
            ASSERT_TRUE(std::holds_alternative<LoopbackAuthorizationError>(outcome));
            EXPECT_EQ(std::get<LoopbackAuthorizationError>(outcome).kind(), *c.error);
            EXPECT_EQ(std::get<LoopbackAuthorizationError>(outcome).message(), c.message);
        }
    }
}

TEST(LoopbackReceiverTest, TheBrowserGetsTheSuccessPageAndTheWaitTheCode)
{
    Receiver r;
    EXPECT_EQ(r.url.toString(), QStringLiteral("http://127.0.0.1:%1/oauth/callback").arg(r.port));
    // The wait is set up before the request here, so it is the wait that tells the receiver which
    // state to expect.
    auto wait = r.receiver.waitForAuthorizationCode("state-1", 30s);
    const QByteArray page = rawExchange(r.port, get("/oauth/callback?code=c-1&state=state-1"));
    EXPECT_EQ(runTask(std::move(wait)), (LoopbackAuthorizationCodeResult{"c-1", "state-1"}));

    ASSERT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "));
    // Skips the four bytes of the blank line, so that the rest of the page is the body.
    const qsizetype bodyStart = page.indexOf("\r\n\r\n") + 4;
    EXPECT_TRUE(page.contains("\r\nConnection: close\r\n\r\n<!doctype html>"));
    // Content-Length counts bytes, not characters. The two differ here because the check mark
    // takes three bytes in UTF-8; a character count would make the browser cut the page short.
    EXPECT_TRUE(page.contains("Content-Length: " + QByteArray::number(page.size() - bodyStart) + "\r\n"));
    EXPECT_TRUE(page.contains("<title>Quillane Sign-In Complete</title>"));
    EXPECT_TRUE(
        page.contains("Quillane sign-in is complete. You can close this browser window and return to the app."));
    EXPECT_TRUE(page.contains("Browser Step"));
    EXPECT_TRUE(page.contains("\u2713"));
    EXPECT_TRUE(page.contains("You can switch back to the app at any time."));
}

// A forged or stale callback must never be told it succeeded.
TEST(LoopbackReceiverTest, AWrongStateGetsTheFailurePage)
{
    Receiver r;
    // Lets the receiver judge the state when the request arrives, although no wait has named it
    // yet.
    r.receiver.expectState("expected");
    const QByteArray page = rawExchange(r.port, get("/oauth/callback?code=c&state=forged"));
    EXPECT_TRUE(page.startsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_TRUE(page.contains("<title>Quillane Sign-In Failed</title>"));
    EXPECT_TRUE(page.contains("Callback Error"));
    // The wait starts after the page was served and still gets the mismatch, so browser and app
    // are told the same outcome.
    EXPECT_EQ(errorKind([&] { runTask(r.receiver.waitForAuthorizationCode("expected", 30s)); }),
              LoopbackAuthorizationError::Kind::stateMismatch);
}

TEST(LoopbackReceiverTest, TheFirstRequestDecidesAndLaterOnesOnlyGetTheFailurePage)
{
    Receiver r;
    r.receiver.expectState("s");
    EXPECT_TRUE(rawExchange(r.port, get("/favicon.ico")).startsWith("HTTP/1.1 400 Bad Request"));
    // Answered before anybody waited: the outcome is kept for the wait.
    const QByteArray late = rawExchange(r.port, get("/oauth/callback?code=c&state=s"));
    EXPECT_TRUE(late.startsWith("HTTP/1.1 400 Bad Request"));
    // The favicon request came first and settled the outcome, so the valid code that followed is
    // not delivered.
    EXPECT_EQ(errorKind([&] { runTask(r.receiver.waitForAuthorizationCode("s", 30s)); }),
              LoopbackAuthorizationError::Kind::invalidCallback);
}

TEST(LoopbackReceiverTest, ACodeThatArrivedBeforeTheWaitIsKeptForIt)
{
    Receiver r;
    r.receiver.expectState("s");
    EXPECT_TRUE(rawExchange(r.port, get("/oauth/callback?code=c&state=s")).startsWith("HTTP/1.1 200 OK"));
    EXPECT_EQ(runTask(r.receiver.waitForAuthorizationCode("s", 30s)), (LoopbackAuthorizationCodeResult{"c", "s"}));
    // A reload of that page still reads as success; another code after the answer does not.
    EXPECT_TRUE(rawExchange(r.port, get("/oauth/callback?code=c&state=s")).startsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(rawExchange(r.port, get("/oauth/callback?code=d&state=s")).startsWith("HTTP/1.1 400 Bad Request"));
}

TEST(LoopbackReceiverTest, AnEmptyConnectionTheProvidersErrorATimeOutAndAStopEndTheWait)
{
    using Kind = LoopbackAuthorizationError::Kind;
    {
        Receiver r;
        auto wait = r.receiver.waitForAuthorizationCode("s", 30s);
        // Connects without sending a byte, which counts as a request that cannot be parsed and
        // does not leave the wait hanging until its time limit.
        rawExchange(r.port, {});
        EXPECT_EQ(errorKind([&] { runTask(std::move(wait)); }), Kind::invalidCallback);
    }
    {
        Receiver r;
        auto wait = r.receiver.waitForAuthorizationCode("s", 30s);
        rawExchange(r.port, get("/oauth/callback?error=access_denied"));
        try {
            runTask(std::move(wait));
            ADD_FAILURE() << "no error";
        } catch (const LoopbackAuthorizationError &error) {
            // Comparing the whole error covers the provider's text as well as the kind.
            EXPECT_EQ(error, LoopbackAuthorizationError::callbackError("access_denied"));
        }
    }
    {
        Receiver r;
        // No request is sent, so only the limit of 50 ms can end this wait.
        EXPECT_EQ(errorKind([&] { runTask(r.receiver.waitForAuthorizationCode("s", 50ms)); }), Kind::callbackTimeout);
    }
    {
        Receiver r;
        auto wait = r.receiver.waitForAuthorizationCode("s", 30s);
        // A stop ends a pending wait with the same kind as a time-out, so a caller cannot tell
        // them apart by the kind.
        r.receiver.stop();
        EXPECT_EQ(errorKind([&] { runTask(std::move(wait)); }), Kind::callbackTimeout);
        // Nothing listens any more.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, r.port);
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
        // A socket reports UnknownSocketError until something goes wrong, so any other value shows
        // that the connection attempt really failed.
        EXPECT_NE(socket.error(), QAbstractSocket::UnknownSocketError);
    }
}

TEST(LoopbackReceiverTest, ARequestLineSplitAcrossPacketsStillCounts)
{
    Receiver r;
    auto wait = r.receiver.waitForAuthorizationCode("s", 30s);
    QTcpSocket socket;
    QByteArray received;
    // Collects the answer while the event loop runs; it may arrive in several pieces.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, r.port);
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write("GET /oauth/callback?co");
    socket.flush();
    // Flushing and then waiting 50 ms lets the first piece arrive alone, split inside the word
    // code. Without the pause both writes could reach the receiver together and the test would
    // prove nothing.
    spin(50);
    socket.write("de=c&state=s HTTP/1.1\r\n\r\n");
    EXPECT_EQ(runTask(std::move(wait)), (LoopbackAuthorizationCodeResult{"c", "s"}));
    EXPECT_TRUE(waitUntil([&] { return received.startsWith("HTTP/1.1 200 OK"); }));
}

TEST(LoopbackReceiverTest, NothingButTheLoopbackInterfaceReachesIt)
{
    Receiver r;
    int tried = 0;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol) {
            continue;
        }
        ++tried;
        QTcpSocket socket;
        socket.connectToHost(address, r.port);
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError) << address.toString().toStdString();
    }
    // With no address to try, the test reports itself as skipped, since passing would claim a
    // check that never ran.
    if (tried == 0) {
        GTEST_SKIP() << "this machine has no other IPv4 address";
    }
}
