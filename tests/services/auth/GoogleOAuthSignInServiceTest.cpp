/*
 * Drives the Google sign-in from end to end: the service opens a fake browser, the backend
 * redirects it to a loopback address, and the returned code is exchanged for tokens. The fixture
 * points the authorization and token addresses at the same fake server, so a test can read back
 * both the opened URL and the token request. Failures are provoked at the redirect or at the token
 * path and compared by their full message.
 */
#include "AuthTestSupport.h"

#include "services/auth/GoogleOAuthSignInService.h"
#include "support/FakeAuthBackend.h"

#include <QUrlQuery>

using namespace quillane;
using namespace quillane::test;
using namespace std::chrono_literals;

namespace {

// The members depend on their order: the backend is built on the server, and services made here
// keep using the network and the browser, so a service must not outlive the fixture.
class GoogleSignInTest : public ::testing::Test {
protected:
    std::unique_ptr<GoogleOAuthSignInService> makeService(const std::optional<QString> &clientID)
    {
        return GoogleOAuthSignInService::create(clientID, &network, browser.opener(), backend.root(), backend.root(),
                                                60s);
    }

    // Gives the first request that reached the token path. If there was none, the test is marked
    // as failed but goes on with an empty request, so the caller's own checks fail too instead of
    // crashing.
    HttpRequest tokenRequest()
    {
        for (const auto &request : server.http().requests()) {
            if (request.path == FakeAuthBackend::kGoogleTokenPath) {
                return request;
            }
        }
        ADD_FAILURE() << "no token request";
        return {};
    }

    FakeCloudServer server;
    FakeAuthBackend backend{server};
    QNetworkAccessManager network;
    HttpBrowser browser;
};

} // namespace

TEST_F(GoogleSignInTest, ABlankClientIdentifierBuildsNoService)
{
    EXPECT_EQ(makeService(std::nullopt), nullptr);
    EXPECT_EQ(makeService(QStringLiteral(" \n ")), nullptr);
    // Blanks around a real identifier are trimmed off, while one made of nothing but blanks counts
    // as absent.
    EXPECT_EQ(makeService(" " + backend.googleClientID() + " ")->clientID(), backend.googleClientID());
    // A plain http address on an ordinary host is refused with an exception, unlike a blank
    // identifier, which gives null.
    EXPECT_THROW(
        GoogleOAuthSignInService::create("id", &network, browser.opener(), QUrl("http://accounts.example.com")),
        std::invalid_argument);
}

TEST_F(GoogleSignInTest, TheBrowsersCodeIsExchangedForGoogleTokens)
{
    auto service = makeService(backend.googleClientID());
    const GoogleOAuthTokens tokens = runTask(service->signIn());
    EXPECT_TRUE(tokens.accessToken.startsWith("google-access-"));
    // An ID token is a JWT, whose three parts are separated by two dots.
    EXPECT_TRUE(tokens.idToken.count(QLatin1Char('.')) == 2);

    ASSERT_EQ(browser.opened().size(), 1);
    const QUrl opened = browser.opened().first();
    EXPECT_EQ(opened.path(), "/o/oauth2/v2/auth");
    const auto items = QUrlQuery(opened).queryItems(QUrl::FullyDecoded);
    QStringList names;
    for (const auto &item : items) {
        names << item.first;
    }
    // Comparing the names in order also pins the positions used below: 1 is redirect_uri, 3 is
    // scope, 7 is access_type and 8 is prompt.
    EXPECT_EQ(names,
              (QStringList{"client_id", "redirect_uri", "response_type", "scope", "state", "code_challenge",
                           "code_challenge_method", "access_type", "prompt"}));
    const QString redirect = items.at(1).second;
    EXPECT_TRUE(redirect.startsWith("http://127.0.0.1:") && redirect.endsWith("/oauth/google/callback"));
    EXPECT_EQ(items.at(3).second, "openid email profile");
    EXPECT_EQ(items.at(7).second, "offline");
    EXPECT_EQ(items.at(8).second, "select_account");

    const QByteArray body = tokenRequest().body;
    EXPECT_EQ(tokenRequest().header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(body.startsWith("client_id=" + QUrl::toPercentEncoding(backend.googleClientID()) + "&code="));
    // OAuth requires the exchange to repeat the redirect address of the authorization request
    // exactly, so it is compared with the one taken from the opened URL.
    EXPECT_TRUE(body.endsWith("&redirect_uri=" + QUrl::toPercentEncoding(redirect)));
    // The sign-in may finish before the browser has read its page, hence the wait.
    ASSERT_TRUE(browser.waitForPage());
    EXPECT_TRUE(browser.page().contains("Quillane Sign-In Complete"));
}

TEST_F(GoogleSignInTest, AnotherStateEndsTheSignInAsAStateMismatch)
{
    // The redirect now carries a state the service never sent, so the code that comes with it must
    // not be exchanged.
    backend.setLoginRedirectState("forged");
    auto service = makeService(backend.googleClientID());
    EXPECT_EQ(authErrorText([&] { runTask(service->signIn()); }), "Google sign-in failed: State mismatch.");
    ASSERT_TRUE(browser.waitForPage());
    EXPECT_EQ(browser.status(), 400);
}

TEST_F(GoogleSignInTest, TokenAnswersAreReportedInGooglesWords)
{
    struct Case {
        const char *name;
        HttpResponse answer;
        QString error;
    };
    // The wording falls back step by step: the description, then the error code, then the raw
    // body. A body that is not JSON gives a decoding error without the exchange prefix. A 200
    // answer still fails unless both tokens are there and not blank, so an access token of one
    // space counts as missing.
    const std::vector<Case> cases = {
        {"error with a description",
         HttpResponse::json(400, R"({"error":"invalid_grant","error_description":"Code was already redeemed."})"),
         "Google token exchange failed: Code was already redeemed."},
        {"error alone", HttpResponse::json(401, R"({"error":"invalid_client"})"),
         "Google token exchange failed: invalid_client"},
        {"error as an empty object", HttpResponse::json(500, "{}"), "Google token exchange failed: {}"},
        {"error that is not JSON", HttpResponse::text(503, "Service Unavailable"),
         "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
        {"success without an ID token", HttpResponse::json(200, R"({"access_token":"a"})"),
         "Google token exchange failed: Missing ID token or access token."},
        {"success with a blank access token", HttpResponse::json(200, R"({"access_token":" ","id_token":"i"})"),
         "Google token exchange failed: Missing ID token or access token."},
    };
    // One service runs all the cases in turn, so a failed sign-in must leave it ready for the
    // next.
    auto service = makeService(backend.googleClientID());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the token path is made to fail; the browser step still succeeds, so each error
        // stems from the exchange.
        server.failNext(FakeAuthBackend::kGoogleTokenPath, c.answer);
        EXPECT_EQ(authErrorText([&] { runTask(service->signIn()); }), c.error);
    }
}

TEST_F(GoogleSignInTest, TheFormBodyIsSortedAndFullyEscaped)
{
    // The fields go in as redirect_uri, code, client_id and come out sorted by name. In the code,
    // + must become %2B, since a form decoder reads a bare + as a space, and & must become %26, or
    // it would start a new field.
    EXPECT_EQ(GoogleOAuthSignInService::formEncoded(
                  {{"redirect_uri", "http://127.0.0.1:5/cb"}, {"code", "a+b&c=d?"}, {"client_id", "id"}}),
              "client_id=id&code=a%2Bb%26c%3Dd%3F&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb");
}
