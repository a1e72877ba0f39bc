/*
 * Checks the desktop sign-in service and its address configuration against a fake backend. The
 * fixture joins the server, the backend, a simulated browser and a fixed clock, and makeService
 * builds a service on top of them. A sign-in runs from the login address through the loopback
 * callback to the code exchange, and tests break that path at different points. Rules for reading
 * a session answer are checked through refresh, which needs no browser. The request log of the
 * server shows what was sent, or that nothing was.
 */
#include "AuthTestSupport.h"

#include "services/auth/DesktopBrowserAuthService.h"
#include "support/FakeAuthBackend.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QUrlQuery>

using namespace quillane;
using namespace quillane::test;
using namespace std::chrono_literals;

namespace {

// Builds the environment map that fromEnvironment takes; if a name is repeated, the last value
// stays.
QHash<QString, QString> env(std::initializer_list<std::pair<QString, QString>> values)
{
    QHash<QString, QString> map;
    for (const auto &[key, value] : values) {
        map.insert(key, value);
    }
    return map;
}

// The backend is constructed from the server, so the server has to be declared first. Services
// receive a pointer to the network manager and a clock that captures the fixture, so they must not
// outlive it.
class DesktopBrowserSignInTest : public ::testing::Test {
protected:
    DesktopAuthRuntimeConfig config()
    {
        // Dereferences without a check, which relies on the fake backend's plain http root being
        // accepted as a loopback address.
        return *DesktopAuthRuntimeConfig::fromEnvironment({}, std::nullopt, backend.root().toString());
    }

    std::unique_ptr<DesktopBrowserAuthService> makeService(DesktopBrowserAuthService::OpenURL opener,
                                                           std::chrono::milliseconds timeout = 60s)
    {
        // The clock reads the fixture's member at the time of the call, so expiry times can be
        // expected as exact sums such as now + 3600.
        return std::make_unique<DesktopBrowserAuthService>(
            config(), &network, std::move(opener), [] { return QStringLiteral("1.2.3"); }, [this] { return now; },
            timeout);
    }

    DesktopAccountSession refreshWith(const HttpResponse &answer)
    {
        // Queues the given answer for the next refresh request, successful answers included, and
        // then refreshes the fixture's padded session. This lets the parsing rules be tested
        // without a browser round trip.
        server.failNext(FakeAuthBackend::kRefreshPath, answer);
        auto service = makeService(browser.opener());
        return runTask(service->refresh(session));
    }

    FakeCloudServer server;
    FakeAuthBackend backend{server};
    QNetworkAccessManager network;
    HttpBrowser browser;
    // Dates count seconds from 2001-01-01 UTC, as the expires_at case further down shows: one hour
    // after that moment is 3600.
    Date now = 750000000;
    // The blanks around the refresh token are deliberate: a service has to trim it before use.
    DesktopAccountSession session{"u", "ada@example.com", std::nullopt, "access", " refresh-1 ", 0, std::nullopt};
};

} // namespace

TEST(DesktopAuthConfigTest, AddressesComeFromTheEnvironmentThenTheDeploymentValuesThenTheBackend)
{
    const auto defaults = DesktopAuthRuntimeConfig::fromEnvironment({}, std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->loginURL, QUrl("https://quillane.app/login/desktop"));
    EXPECT_EQ(defaults->exchangeURL, QUrl("https://quillane.app/api/auth/desktop/exchange"));
    EXPECT_EQ(defaults->refreshURL, QUrl("https://quillane.app/api/auth/desktop/refresh"));
    EXPECT_EQ(defaults->signOutURL, QUrl("https://quillane.app/api/auth/desktop/signout"));
    EXPECT_EQ(defaults->callbackPath, "/oauth/callback");
    // A root that ends in a slash must not produce a double slash in the derived address.
    EXPECT_EQ(DesktopAuthRuntimeConfig::fromEnvironment({}, std::nullopt, "https://quillane.app/")->loginURL,
              QUrl("https://quillane.app/login/desktop"));

    // Each entry exercises a different fallback. The blank login address gives way to the
    // deployment value, and the exchange address is used after trimming. The unusable refresh
    // address is replaced by the sibling of the exchange address, so /v2/exchange leads to
    // /v2/refresh. The sign-out value is a list rather than text and is passed over for the
    // default backend's address. The callback path gains its leading slash.
    const auto configured = DesktopAuthRuntimeConfig::fromEnvironment(
        env({{"QUILLANE_DESKTOP_AUTH_LOGIN_URL", "   "},
             {"QUILLANE_DESKTOP_AUTH_EXCHANGE_URL", " https://auth.example.com/v2/exchange \n"},
             {"QUILLANE_DESKTOP_AUTH_REFRESH_URL", "not a url"},
             {"QUILLANE_DESKTOP_AUTH_CALLBACK_PATH", "cb"}}),
        QVariantMap{{"QUILLANE_DESKTOP_AUTH_LOGIN_URL", "https://bundle.example.com/login"},
                    {"QUILLANE_DESKTOP_AUTH_SIGNOUT_URL", QVariantList{"https://x.example.com"}}});
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->loginURL, QUrl("https://bundle.example.com/login"));
    EXPECT_EQ(configured->exchangeURL, QUrl("https://auth.example.com/v2/exchange"));
    EXPECT_EQ(configured->refreshURL, QUrl("https://auth.example.com/v2/refresh"));
    EXPECT_EQ(configured->signOutURL, QUrl("https://quillane.app/api/auth/desktop/signout"));
    EXPECT_EQ(configured->callbackPath, "/cb");
}

TEST(DesktopAuthConfigTest, SignInAddressesMustBeHttpsExceptOnLoopback)
{
    // Returns an optional configuration, so the checks below test whether one was produced at all.
    const auto build = [](const QString &login) {
        return DesktopAuthRuntimeConfig::fromEnvironment(env({{"QUILLANE_DESKTOP_AUTH_LOGIN_URL", login}}),
                                                         std::nullopt);
    };
    EXPECT_FALSE(build("http://quillane.app/login/desktop"));
    EXPECT_FALSE(build("ftp://quillane.app/login"));
    // User information in the address is refused even over https.
    EXPECT_FALSE(build("https://user:pw@quillane.app/login"));
    EXPECT_TRUE(build("http://127.0.0.1:8080/login/desktop"));
    EXPECT_TRUE(build("http://localhost:8080/login/desktop"));
    // An insecure refresh address is treated more mildly than an insecure login address: the value
    // is dropped and the default used, while the configuration itself still comes back.
    const auto insecureRefresh = DesktopAuthRuntimeConfig::fromEnvironment(
        env({{"QUILLANE_DESKTOP_AUTH_REFRESH_URL", "http://evil.example.com/refresh"}}), std::nullopt);
    ASSERT_TRUE(insecureRefresh);
    EXPECT_EQ(insecureRefresh->refreshURL, QUrl("https://quillane.app/api/auth/desktop/refresh"));
    EXPECT_FALSE(DesktopAuthRuntimeConfig::fromEnvironment({}, std::nullopt, "http://quillane.app"));
}

TEST_F(DesktopBrowserSignInTest, TheBrowserIsSentToTheLoginPageAndTheCodeExchangedForASession)
{
    // The padded fields show that e-mail, display name and custom token are trimmed, and 900 is
    // the lifetime that must end up as now + 900.
    backend.setDesktopAccount(
        {"user-7", " ada@example.com ", QStringLiteral("  Ada  "), QStringLiteral(" ct-7 "), 900});
    // The login address already carries a query, which must survive in front of the items the
    // service appends.
    auto service = std::make_unique<DesktopBrowserAuthService>(
        *DesktopAuthRuntimeConfig::fromEnvironment(
            env({{"QUILLANE_DESKTOP_AUTH_LOGIN_URL", backend.root().toString() + "login/desktop?ref=app"}}),
            std::nullopt, backend.root().toString()),
        &network, browser.opener(), [] { return QStringLiteral("1.2.3"); }, [this] { return now; });
    const DesktopAccountSession result = runTask(service->signIn());

    // The backend generates both tokens, so they are copied from the result to let the other
    // fields be compared in one step; the tokens get their own checks afterwards.
    EXPECT_EQ(result,
              (DesktopAccountSession{"user-7", "ada@example.com", QStringLiteral("Ada"), result.accessToken,
                                     result.refreshToken, now + 900, QStringLiteral("ct-7")}));
    EXPECT_TRUE(result.accessToken.startsWith("desktop-access-"));
    EXPECT_TRUE(backend.desktopRefreshTokenValid(result.refreshToken));

    ASSERT_EQ(browser.opened().size(), 1);
    const QList<QPair<QString, QString>> items = QUrlQuery(browser.opened().first()).queryItems(QUrl::FullyDecoded);
    QStringList names;
    for (const auto &item : items) {
        names << item.first;
    }
    // The checks after this one address the items by position, so a change in the order of the
    // query affects them too: 1 is the callback, 2 the state, 4 the challenge method.
    EXPECT_EQ(names,
              (QStringList{"ref", "callback_url", "state", "code_challenge", "code_challenge_method", "platform",
                           "app_version"}));
    // The receiver's port differs between runs, so the pattern accepts any number there but fixes
    // the host and the path.
    EXPECT_TRUE(
        QRegularExpression("^http://127\\.0\\.0\\.1:\\d+/oauth/callback$").match(items.at(1).second).hasMatch());
    EXPECT_EQ(items.at(2).second.size(), 32);
    EXPECT_EQ(items.at(4).second, "S256");
    EXPECT_EQ(items.at(5).second, "macos");
    EXPECT_EQ(items.at(6).second, "1.2.3");

    ASSERT_TRUE(browser.waitForPage());
    EXPECT_EQ(browser.status(), 200);
    EXPECT_TRUE(browser.page().contains("Quillane Sign-In Complete"));

    // The login page and the exchange are logged by the same server, so the exchange has to be
    // picked out by its path.
    HttpRequest exchange;
    for (const auto &request : server.http().requests()) {
        if (request.path == FakeAuthBackend::kExchangePath) {
            exchange = request;
        }
    }
    EXPECT_EQ(exchange.header("content-type"), "application/json");
    const QJsonObject body = exchange.json().object();
    // QJsonObject returns its keys sorted, so this list is alphabetical and says nothing about the
    // order in which they were written.
    EXPECT_EQ(body.keys(), (QStringList{"appVersion", "code", "codeVerifier", "platform", "state"}));
    // PKCE allows a verifier of 43 to 128 characters, so 64 lies within the range.
    EXPECT_EQ(body.value("codeVerifier").toString().size(), 64);
    EXPECT_EQ(body.value("state").toString(), items.at(2).second);
}

TEST_F(DesktopBrowserSignInTest, ABrowserReturningWithAnotherStateIsRefused)
{
    // Makes the login page redirect with a state other than the one the service sent.
    backend.setLoginRedirectState("forged-state");
    auto service = makeService(browser.opener());
    EXPECT_EQ(authErrorText([&] { runTask(service->signIn()); }), "Browser sign-in returned an invalid callback.");
    ASSERT_TRUE(browser.waitForPage());
    EXPECT_EQ(browser.status(), 400);
    EXPECT_TRUE(browser.page().contains("Quillane Sign-In Failed"));
    // The mismatch must be caught before the code is used, so no exchange request may have gone
    // out.
    for (const auto &request : server.http().requests()) {
        EXPECT_NE(request.path, FakeAuthBackend::kExchangePath);
    }
}

TEST_F(DesktopBrowserSignInTest, NoBrowserOrNoAnswerEndsTheSignInAndItsListener)
{
    QUrl opened;
    // Keeps the address before reporting failure, because it holds the receiver's port, which is
    // needed to see whether the listener is gone.
    auto refused = makeService([&](const QUrl &url) {
        opened = url;
        return false;
    });
    EXPECT_EQ(authErrorText([&] { runTask(refused->signIn()); }), "Could not open the browser for Quillane sign-in.");
    const QUrl callback(QUrlQuery(opened).queryItemValue("callback_url", QUrl::FullyDecoded));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(callback.port()));
    // The socket leaves the unconnected state as soon as connecting starts, so reaching it again
    // means the attempt is over. A refused connection then proves that nothing listens on the port
    // any more.
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError);

    // This opener reports success but never visits the page, so the short timeout is the one thing
    // that can end the sign-in.
    auto silent = makeService([](const QUrl &) { return true; }, 100ms);
    EXPECT_EQ(authErrorText([&] { runTask(silent->signIn()); }),
              "Browser sign-in timed out before authentication completed.");
}

TEST_F(DesktopBrowserSignInTest, ACallbackPathThatFormsNoAddressIsAnInvalidCallback)
{
    DesktopAuthRuntimeConfig broken = config();
    // Set directly on the finished configuration, past the handling in fromEnvironment. The error
    // must come before the browser is opened, since there would be no address for it to return to.
    broken.callbackPath = "/oauth/call back?x";
    DesktopBrowserAuthService service(broken, &network, browser.opener());
    EXPECT_EQ(authErrorText([&] { runTask(service.signIn()); }), "Browser sign-in returned an invalid callback.");
    EXPECT_TRUE(browser.opened().isEmpty());
}

TEST_F(DesktopBrowserSignInTest, TheProvidersErrorIsShownAfterThePrefix)
{
    // Skips the login page and sends the browser straight to the callback with an error. That
    // callback has no state, so the expected text also shows that the provider's error is reported
    // ahead of a state mismatch.
    auto service = makeService([this](const QUrl &url) {
        const QString callback = QUrlQuery(url).queryItemValue("callback_url", QUrl::FullyDecoded);
        return browser.opener()(QUrl(callback + "?error=access_denied"));
    });
    EXPECT_EQ(authErrorText([&] { runTask(service->signIn()); }), "Browser sign-in failed: access_denied");
}

TEST_F(DesktopBrowserSignInTest, SessionAnswersAreCheckedAndTrimmed)
{
    // Covers the defaults: the user ID is trimmed, the unknown member is ignored, a missing
    // lifetime becomes 3600 seconds, and a missing display name stays absent.
    const DesktopAccountSession plain = refreshWith(
        HttpResponse::json(200, R"({"user_id":" u ","email":"e@x","access_token":"a","refresh_token":"r","extra":1})"));
    EXPECT_EQ(plain, (DesktopAccountSession{"u", "e@x", std::nullopt, "a", "r", now + 3600, std::nullopt}));
    EXPECT_EQ(refreshWith(HttpResponse::json(200,
                                             R"({"user_id":"u","email":"e@x","access_token":"a",)"
                                             R"("refresh_token":"r","expires_in":120.5,"display_name":"  "})"))
                  .expiresAt,
              now + 120.5);
    // An explicit expires_at wins over expires_in: the result is 3600, not now + 5, although that
    // moment lies long before the test's clock. A display name made of blanks becomes an empty
    // text here, which differs from the absent one above.
    const DesktopAccountSession dated = refreshWith(HttpResponse::json(
        200,
        R"({"user_id":"u","email":"e@x","access_token":"a","refresh_token":"r","expires_in":5,)"
        R"("expires_at":"2001-01-01T01:00:00Z","display_name":"  ","firebase_custom_token":" t "})"));
    EXPECT_EQ(dated.expiresAt, 3600);
    EXPECT_EQ(dated.displayName, std::optional<QString>(""));
    EXPECT_EQ(dated.firebaseCustomToken, std::optional<QString>("t"));

    // A valid answer to extend: the expiry cases cut off its closing brace with chopped(1) and
    // append one more member.
    const QByteArray body = R"({"user_id":"u","email":"e@x","access_token":"a","refresh_token":"r"})";
    const QString prefix = "Desktop auth exchange failed: ";
    const QString unreadable = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
    struct Case {
        const char *name;
        HttpResponse answer;
        QString error;
    };
    // The expected text depends on the stage that fails. An error status yields the prefix and the
    // body, or the status number if the body is not UTF-8. Unreadable JSON, a wrong type or a
    // missing member yields the platform's own message without the prefix. A member that is
    // present but blank passes decoding and is refused afterwards as a missing session field.
    const std::vector<Case> cases = {
        {"backend error", HttpResponse::json(401, R"({"error":"invalid_refresh_token"})"),
         prefix + R"({"error":"invalid_refresh_token"})"},
        {"error without a body", HttpResponse::json(500, ""), prefix},
        {"error that is not UTF-8", HttpResponse::text(502, "\xc3\x28"), prefix + "HTTP 502"},
        {"blank e-mail",
         HttpResponse::json(200, R"({"user_id":"u","email":" \n","access_token":"a","refresh_token":"r"})"),
         prefix + "Missing required session fields."},
        {"no access token", HttpResponse::json(200, R"({"user_id":"u","email":"e","refresh_token":"r"})"),
         "The data couldn\u2019t be read because it is missing."},
        {"not JSON", HttpResponse::text(200, "<html>maintenance</html>"), unreadable},
        {"not UTF-8", HttpResponse::text(200, "\xff\xfe{}"), unreadable},
        {"expiry as text", HttpResponse::json(200, body.chopped(1) + R"(,"expires_in":"60"})"), unreadable},
        {"expiry date with fractions",
         HttpResponse::json(200, body.chopped(1) + R"(,"expires_at":"2030-01-01T00:00:00.5Z"})"), unreadable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(authErrorText([&] { refreshWith(c.answer); }), c.error);
    }
}

TEST_F(DesktopBrowserSignInTest, RefreshAndSignOutSendTheTrimmedRefreshToken)
{
    auto service = makeService(browser.opener());
    const DesktopAccountSession signedIn = runTask(service->signIn());

    const DesktopAccountSession refreshed = runTask(service->refresh(signedIn));
    // A refresh hands out a new refresh token, so the sign-out below has to use the refreshed
    // session, not the first one.
    EXPECT_NE(refreshed.refreshToken, signedIn.refreshToken);
    const QJsonObject body = server.http().requests().last().json().object();
    EXPECT_EQ(body,
              (QJsonObject{{"refreshToken", signedIn.refreshToken}, {"platform", "macos"}, {"appVersion", "1.2.3"}}));

    DesktopAccountSession padded = refreshed;
    // The backend has to receive the bare token, or it would not recognise the one it is meant to
    // revoke.
    padded.refreshToken = " " + refreshed.refreshToken + "\n";
    runTask(service->signOut(padded));
    EXPECT_EQ(server.http().requests().last().json().object(), (QJsonObject{{"refreshToken", refreshed.refreshToken}}));
    EXPECT_FALSE(backend.desktopRefreshTokenValid(refreshed.refreshToken));

    // A sign-out never fails, whatever the backend says.
    server.failNext(FakeAuthBackend::kSignOutPath, HttpResponse::text(500, "down"));
    EXPECT_NO_THROW(runTask(service->signOut(padded)));
}

TEST_F(DesktopBrowserSignInTest, ABlankRefreshTokenSendsNothing)
{
    auto service = makeService(browser.opener());
    // Blank after trimming. Refresh treats this as an error, while sign-out simply returns, and
    // the request count at the end covers both.
    session.refreshToken = " \t";
    EXPECT_EQ(authErrorText([&] { runTask(service->refresh(session)); }),
              "Desktop auth exchange failed: Missing refresh token.");
    runTask(service->signOut(session));
    EXPECT_EQ(server.http().requestCount(), 0);
}

TEST_F(DesktopBrowserSignInTest, AnUnreachableBackendKeepsThePlatformsMessage)
{
    // Listening on port 0 makes the system choose a free port. The probe closes when the lambda
    // returns, so a connection to that port finds no listener.
    const QUrl closed = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return QUrl(QStringLiteral("http://127.0.0.1:%1/api/auth/desktop/refresh").arg(probe.serverPort()));
    }();
    auto service = std::make_unique<DesktopBrowserAuthService>(
        *DesktopAuthRuntimeConfig::fromEnvironment(env({{"QUILLANE_DESKTOP_AUTH_REFRESH_URL", closed.toString()}}),
                                                   std::nullopt, backend.root().toString()),
        &network, browser.opener());
    const QString text = authErrorText([&] { runTask(service->refresh(session)); });
    // The rest of the wording belongs to the platform, so the check looks for a single word in
    // either case.
    EXPECT_TRUE(text.contains("refused", Qt::CaseInsensitive)) << text.toStdString();
}
