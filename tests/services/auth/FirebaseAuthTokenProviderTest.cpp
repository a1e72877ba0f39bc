/*
 * Checks how the Firebase token provider obtains, renews, restores and drops a session, using a
 * fake backend for both of its service roots. Sign-in stores a session, currentIDToken hands out
 * its token or renews it first, and restore and signOut replace or clear it. Tests move the
 * fixture's clock to make tokens expire and count requests by path to see whether the network was
 * used. The last tests delay an answer so that a newer call overtakes it, and check that the late
 * answer is discarded.
 */
#include "AuthTestSupport.h"

#include "core/OperationCancelled.h"
#include "services/auth/FirebaseAuthTokenProvider.h"
#include "support/FakeAuthBackend.h"

#include <QUrlQuery>

using namespace quillane;
using namespace quillane::test;

namespace {

// The server is declared before the backend that is built from it. Providers hold a pointer to the
// network manager and a clock that captures the fixture, so tests create them as locals, which are
// gone before the fixture is.
class FirebaseTokenProviderTest : public ::testing::Test {
protected:
    FirebaseTokenProviderTest()
    {
        backend.addCustomToken(QStringLiteral("custom-ada"),
                               {QStringLiteral("uid-ada"), QStringLiteral("ada@example.com")});
    }

    std::unique_ptr<FirebaseAuthTokenProvider> makeProvider(FirebaseAuthSettings settings = {})
    {
        // An empty key is replaced by the one the fake backend accepts, so a test passes its own
        // key just when the key itself matters.
        if (settings.apiKey.isEmpty()) {
            settings.apiKey = backend.apiKey();
        }
        // The clock reads the member on each call, so adding to it ages a session that already
        // exists.
        return std::make_unique<FirebaseAuthTokenProvider>(
            settings, &network, [this] { return now; }, backend.root(), backend.root());
    }

    CloudSyncPersistedSession signInAda(FirebaseAuthTokenProvider &provider)
    {
        // The backend knows an e-mail for this token, so the fallback address should not appear in
        // the session.
        return runTask(
            provider.signInWithCustomToken(QStringLiteral("custom-ada"), QStringLiteral("fallback@example.com")));
    }

    // Counts from the start of the test, not since the previous call, so expected numbers include
    // earlier requests.
    qsizetype requestsTo(const QByteArray &path)
    {
        qsizetype count = 0;
        for (const auto &request : server.http().requests()) {
            count += request.path == path ? 1 : 0;
        }
        return count;
    }

    // Needs at least one logged request, because taking the last element of an empty list is not
    // allowed.
    HttpRequest lastRequest() { return server.http().requests().last(); }

    FakeCloudServer server;
    FakeAuthBackend backend{server};
    QNetworkAccessManager network;
    Date now = 700000000;
};

// Adds the outer braces, so the table of cases can list just the members that differ.
QByteArray signInBody(const QByteArray &members)
{
    return "{" + members + "}";
}

} // namespace

TEST_F(FirebaseTokenProviderTest, CustomTokenSignInStoresTheSessionAndHandsOutItsIDToken)
{
    auto provider = makeProvider();
    // The token is padded to show that it is trimmed before it is sent.
    const CloudSyncPersistedSession session = runTask(
        provider->signInWithCustomToken(QStringLiteral("  custom-ada\n"), QStringLiteral("fallback@example.com")));

    const HttpRequest request = lastRequest();
    EXPECT_EQ(request.path, FakeAuthBackend::kCustomTokenPath);
    EXPECT_EQ(request.query, "key=test-api-key");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.json().object(), (QJsonObject{{"token", "custom-ada"}, {"returnSecureToken", true}}));

    EXPECT_EQ(session.userID, "uid-ada");
    EXPECT_EQ(session.email, "ada@example.com");
    EXPECT_FALSE(session.refreshToken.isEmpty());
    // A new sign-in starts with sync switched on and a remote clock of 0.
    EXPECT_TRUE(session.syncEnabled);
    EXPECT_EQ(session.lastRemoteClock, 0);
    EXPECT_EQ(provider->currentUserID(), "uid-ada");
    ASSERT_TRUE(provider->sessionToken());
    EXPECT_EQ(provider->sessionToken()->expiresAt, now + 3600);
    // The sync flag and the clock come from the caller, while user and refresh token come from the
    // current session.
    EXPECT_EQ(provider->persistedSession(false, 42),
              (CloudSyncPersistedSession{"uid-ada", "ada@example.com", session.refreshToken, false, 42}));

    // A token with enough life left is answered from memory, so the request count must not move.
    const qsizetype before = server.http().requestCount();
    EXPECT_EQ(runTask(provider->currentIDToken()), provider->sessionToken()->idToken);
    EXPECT_EQ(server.http().requestCount(), before);
}

TEST_F(FirebaseTokenProviderTest, TheIDTokenIsRenewedOnceAMinuteOrLessOfItsLifeRemains)
{
    auto provider = makeProvider();
    signInAda(*provider);
    const QString first = provider->sessionToken()->idToken;

    // The token lives 3600 seconds, so this leaves 61 and the stored token is still good. One
    // second more reaches the limit of 60, which already counts as too little.
    now += 3600 - 61;
    EXPECT_EQ(runTask(provider->currentIDToken()), first);
    EXPECT_EQ(requestsTo(FakeAuthBackend::kSecureTokenPath), 0);

    now += 1; // exactly 60 s left
    const QString renewed = runTask(provider->currentIDToken());
    EXPECT_NE(renewed, first);
    EXPECT_EQ(requestsTo(FakeAuthBackend::kSecureTokenPath), 1);
    const HttpRequest refresh = lastRequest();
    EXPECT_EQ(refresh.header("content-type"), "application/x-www-form-urlencoded");
    // Compares the fixed beginning only, since the backend generates the rest of the refresh
    // token.
    EXPECT_TRUE(refresh.body.startsWith("grant_type=refresh_token&refresh_token=firebase-refresh-"));
    EXPECT_EQ(provider->sessionToken()->idToken, renewed);
    // The new lifetime counts from the moment of renewal, not from the old expiry.
    EXPECT_EQ(provider->sessionToken()->expiresAt, now + 3600);
}

TEST_F(FirebaseTokenProviderTest, ARestoredSessionRefreshesBeforeItsFirstToken)
{
    auto first = makeProvider();
    const CloudSyncPersistedSession stored = signInAda(*first);

    auto provider = makeProvider();
    provider->restore(stored);
    // A stored session holds a refresh token but no ID token. The empty text marks that, and the
    // first request for a token has to renew.
    EXPECT_EQ(provider->sessionToken()->idToken, "");
    const QString token = runTask(provider->currentIDToken());
    EXPECT_FALSE(token.isEmpty());
    EXPECT_EQ(requestsTo(FakeAuthBackend::kSecureTokenPath), 1);
    // The user is still the one from the stored session after the renewal.
    EXPECT_EQ(provider->sessionToken()->user, (FirebaseAuthenticatedUser{"uid-ada", "ada@example.com"}));
}

TEST_F(FirebaseTokenProviderTest, ABlankCustomTokenFailsWithoutSendingAnything)
{
    auto provider = makeProvider();
    EXPECT_EQ(authErrorText([&] { runTask(provider->signInWithCustomToken(QStringLiteral(" \n\t"), "a@b.c")); }),
              "Firebase auth response was invalid: Missing Firebase custom token.");
    // The token is trimmed before the check, so blanks count as missing and the call fails before
    // the network is touched.
    EXPECT_EQ(server.http().requestCount(), 0);
}

TEST_F(FirebaseTokenProviderTest, SignInAnswersThatCannotMakeASessionFailAndKeepTheEarlierOne)
{
    struct Case {
        const char *name;
        HttpResponse answer;
        QString fallbackEmail;
        QString error;
    };
    // Failures come from different stages. A missing ID token or one of the wrong type fails while
    // decoding and gives the platform's message. The other members are checked after decoding,
    // user ID before e-mail, and give the provider's own message. An error status is reported with
    // its number and body, and a body that is not UTF-8 leaves the text after the colon empty.
    const std::vector<Case> cases = {
        {"no refresh token", HttpResponse::json(200, R"({"idToken":"t","localId":"u","email":"e@x"})"), "f@x",
         "Firebase auth response was invalid: Missing refresh token."},
        {"empty refresh token", HttpResponse::json(200, R"({"idToken":"t","refreshToken":"","localId":"u"})"), "f@x",
         "Firebase auth response was invalid: Missing refresh token."},
        {"no user anywhere", HttpResponse::json(200, R"({"idToken":"x.e30.y","refreshToken":"r","localId":" "})"),
         "f@x", "Firebase auth response was invalid: Missing Firebase user ID."},
        {"no e-mail and a blank fallback",
         HttpResponse::json(200, R"({"idToken":"t","refreshToken":"r","localId":"u"})"), " ",
         "Firebase auth response was invalid: Missing Firebase user email."},
        {"user checked before e-mail", HttpResponse::json(200, R"({"idToken":"t","refreshToken":"r"})"), "",
         "Firebase auth response was invalid: Missing Firebase user ID."},
        {"service error", HttpResponse::json(400, R"({"error":{"code":400,"message":"INVALID_CUSTOM_TOKEN"}})"), "f@x",
         R"(Firebase auth response was invalid: HTTP 400: {"error":{"code":400,"message":"INVALID_CUSTOM_TOKEN"}})"},
        {"server error that is not UTF-8", HttpResponse::text(500, "\xff\xfe oops"), "f@x",
         "Firebase auth response was invalid: HTTP 500: "},
        {"not JSON", HttpResponse::text(200, "<html>proxy</html>"), "f@x",
         "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
        {"ID token of another type", HttpResponse::json(200, R"({"idToken":7,"refreshToken":"r","localId":"u"})"),
         "f@x", "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
        {"no ID token", HttpResponse::json(200, R"({"refreshToken":"r","localId":"u"})"), "f@x",
         "The data couldn\u2019t be read because it is missing."},
    };
    auto provider = makeProvider();
    signInAda(*provider);
    // A copy of the session from the successful sign-in. One provider serves all the cases, so a
    // failure that altered the session would show up in the comparison after it.
    const auto before = provider->sessionToken();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.failNext(FakeAuthBackend::kCustomTokenPath, c.answer);
        EXPECT_EQ(authErrorText([&] { runTask(provider->signInWithCustomToken("custom-ada", c.fallbackEmail)); }),
                  c.error);
        EXPECT_EQ(provider->sessionToken(), before);
    }
}

TEST_F(FirebaseTokenProviderTest, UserAndLifetimeComeFromTheAnswerItsTokenClaimsOrTheDefaults)
{
    struct Case {
        const char *name;
        QByteArray members;
        QString userID;
        QString email;
        double lifetime;
    };
    // Both claims are present here, so the result shows that user_id is preferred; in the next
    // token user_id is blank, which must lead on to sub.
    const QByteArray withUserID = FakeAuthBackend::makeJwt(R"({"user_id":"claim-user","sub":"claim-sub"})").toUtf8();
    const QByteArray subOnly = FakeAuthBackend::makeJwt(R"({"user_id":"  ","sub":"claim-sub"})").toUtf8();
    // A blank localId counts as absent, and the ID token's claims are tried next. The lifetime
    // arrives as text: "3600.5" is read as a fraction, while "soon" and " 120" with its leading
    // blank are not accepted and give the default of 3600.
    const std::vector<Case> cases = {
        {"local id trimmed", R"("idToken":"t","refreshToken":"r","localId":" u1 ","email":" e@x ")", "u1", "e@x", 3600},
        {"user_id claim", R"("idToken":")" + withUserID + R"(","refreshToken":"r","localId":"  ")", "claim-user",
         "fallback@example.com", 3600},
        {"sub claim", R"("idToken":")" + subOnly + R"(","refreshToken":"r")", "claim-sub", "fallback@example.com",
         3600},
        {"fractional lifetime", R"("idToken":"t","refreshToken":"r","localId":"u","expiresIn":"3600.5")", "u",
         "fallback@example.com", 3600.5},
        {"unreadable lifetime", R"("idToken":"t","refreshToken":"r","localId":"u","expiresIn":"soon")", "u",
         "fallback@example.com", 3600},
        {"lifetime with a leading blank", R"("idToken":"t","refreshToken":"r","localId":"u","expiresIn":" 120")", "u",
         "fallback@example.com", 3600},
    };
    auto provider = makeProvider();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The queued answer replaces the backend's own, so the token and e-mail passed below
        // matter only as valid input and fallback.
        server.failNext(FakeAuthBackend::kCustomTokenPath, HttpResponse::json(200, signInBody(c.members)));
        const auto session = runTask(provider->signInWithCustomToken("custom-ada", "fallback@example.com"));
        EXPECT_EQ(session.userID, c.userID);
        EXPECT_EQ(session.email, c.email);
        EXPECT_EQ(provider->sessionToken()->expiresAt, now + c.lifetime);
    }
}

TEST_F(FirebaseTokenProviderTest, JwtClaimsDecodeUnpaddedPayloadsAndIgnoreAnythingElse)
{
    // "{"user_id":"ab"}" is 16 bytes: its unpadded Base64 needs two "=".
    const QString twoPads = QStringLiteral("h.")
        + QByteArray(R"({"user_id":"ab"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        + QStringLiteral(".s");
    EXPECT_EQ(FirebaseAuthTokenProvider::jwtClaim("user_id", twoPads), std::optional<QString>("ab"));
    // From here on the input is unusable in some way: a payload that is not an object, a token
    // without separators, a payload that is not Base64, and a claim that is a number rather than
    // text. Each gives no value instead of an error.
    EXPECT_EQ(FirebaseAuthTokenProvider::jwtClaim("user_id", "h.WzFd.s"), std::nullopt); // [1]
    EXPECT_EQ(FirebaseAuthTokenProvider::jwtClaim("user_id", "only-one-piece"), std::nullopt);
    EXPECT_EQ(FirebaseAuthTokenProvider::jwtClaim("user_id", "h.*not base64*.s"), std::nullopt);
    EXPECT_EQ(FirebaseAuthTokenProvider::jwtClaim("n", FakeAuthBackend::makeJwt(R"({"n":5})")), std::nullopt);
}

TEST_F(FirebaseTokenProviderTest, RefreshAnswersKeepWhatTheyLeaveOut)
{
    auto provider = makeProvider();
    signInAda(*provider);
    const QString refreshToken = provider->sessionToken()->refreshToken;

    // More than the token's 3600 seconds, so the next request has to renew.
    now += 4000;
    // This answer has neither a refresh token nor a user, so both must carry over; losing the
    // refresh token would make the next renewal impossible.
    server.failNext(FakeAuthBackend::kSecureTokenPath,
                    HttpResponse::json(200, R"({"id_token":"new-id","expires_in":"120"})"));
    EXPECT_EQ(runTask(provider->currentIDToken()), "new-id");
    EXPECT_EQ(provider->sessionToken()->refreshToken, refreshToken);
    EXPECT_EQ(provider->sessionToken()->expiresAt, now + 120);

    now += 4000;
    // The opposite case: refresh token and user ID are replaced, the missing lifetime falls back
    // to 3600, and the e-mail stays because the answer has none.
    server.failNext(FakeAuthBackend::kSecureTokenPath,
                    HttpResponse::json(200, R"({"id_token":"id-3","refresh_token":"r3","user_id":"other"})"));
    runTask(provider->currentIDToken());
    EXPECT_EQ(*provider->sessionToken(),
              (FirebaseAuthTokenProvider::SessionToken{"id-3", "r3", now + 3600, {"other", "ada@example.com"}}));
}

TEST_F(FirebaseTokenProviderTest, AFailedRefreshKeepsTheExpiredSessionAndTheNextRequestTriesAgain)
{
    auto provider = makeProvider();
    signInAda(*provider);
    now += 4000;
    // Taken after the clock has moved, as the state that both failures below must leave untouched.
    const auto expired = provider->sessionToken();

    server.failNext(FakeAuthBackend::kSecureTokenPath,
                    HttpResponse::json(401, R"({"error":{"code":401,"message":"TOKEN_EXPIRED"}})"));
    EXPECT_EQ(authErrorText([&] { runTask(provider->currentIDToken()); }),
              R"(Firebase auth response was invalid: HTTP 401: {"error":{"code":401,"message":"TOKEN_EXPIRED"}})");
    EXPECT_EQ(provider->sessionToken(), expired);

    // A successful status with an ID token of the wrong type must not replace the session either.
    server.failNext(FakeAuthBackend::kSecureTokenPath, HttpResponse::json(200, R"({"id_token":[]})"));
    EXPECT_EQ(authErrorText([&] { runTask(provider->currentIDToken()); }),
              "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    EXPECT_EQ(provider->sessionToken(), expired);

    // Nothing is queued any more, so the backend itself answers. This works because the refresh
    // token survived the two failures, and the three requests counted next are those two and this
    // one.
    EXPECT_FALSE(runTask(provider->currentIDToken()).isEmpty());
    EXPECT_EQ(requestsTo(FakeAuthBackend::kSecureTokenPath), 3);
}

TEST_F(FirebaseTokenProviderTest, WithoutASessionOnlyConfiguredCredentialsSignIn)
{
    const QString missing = "Enter your email and password to sign in to Quillane cloud sync.";
    // The temporary provider lives until the end of the full expression, so it is still there
    // while runTask waits.
    EXPECT_EQ(authErrorText([&] { runTask(makeProvider()->currentIDToken()); }), missing);
    EXPECT_EQ(authErrorText([&] {
                  // An e-mail without a password is not enough to attempt a sign-in, so this ends
                  // with the same message and sends nothing.
                  runTask(makeProvider({{}, QStringLiteral("ada@example.com"), QString()})->currentIDToken());
              }),
              missing);
    EXPECT_EQ(server.http().requestCount(), 0);

    backend.addPasswordUser("ada@example.com", "pa ss", "uid-pw");
    // With complete credentials, asking for a token signs in by itself; no separate sign-in call
    // is needed.
    auto provider = makeProvider({{}, QStringLiteral("ada@example.com"), QStringLiteral("pa ss")});
    EXPECT_FALSE(runTask(provider->currentIDToken()).isEmpty());
    EXPECT_EQ(lastRequest().path, FakeAuthBackend::kPasswordPath);
    EXPECT_EQ(provider->sessionToken()->user.userID, "uid-pw");

    auto wrong = makeProvider({{}, QStringLiteral("ada@example.com"), QStringLiteral("wrong")});
    EXPECT_TRUE(authErrorText([&] { runTask(wrong->currentIDToken()); }).contains("INVALID_LOGIN_CREDENTIALS"));
}

TEST_F(FirebaseTokenProviderTest, AnAPIKeyIsEscapedRatherThanAllowedToChangeTheAddress)
{
    // Unescaped, "&" would begin a second query item and "#" would cut the query off. The key is
    // also unknown to the backend, so the call fails, but the logged query shows that it arrived
    // in one piece.
    auto provider = makeProvider({QStringLiteral("k&x=1#f"), {}, {}});
    EXPECT_TRUE(authErrorText([&] {
                    runTask(provider->signInWithCustomToken("custom-ada", "a@b.c"));
                }).contains("API key not valid"));
    EXPECT_EQ(lastRequest().query, "key=k%26x%3D1%23f");
}

TEST_F(FirebaseTokenProviderTest, ServiceRootsMustBeHttpsOrLoopback)
{
    // The address is checked in the constructor, so a bad one fails before a request can carry a
    // token to it. The other tests show that a plain http root on loopback is accepted.
    EXPECT_THROW(FirebaseAuthTokenProvider({"k", {}, {}}, &network, currentDate, QUrl("http://example.com")),
                 std::invalid_argument);
    EXPECT_NO_THROW(FirebaseAuthTokenProvider({"k", {}, {}}, &network));
}

// A sign-out or restore wins over an answer that was still on its way.
TEST_F(FirebaseTokenProviderTest, ALateSignInAnswerNeverBringsASignedOutSessionBack)
{
    auto provider = makeProvider();
    HttpResponse slow = HttpResponse::json(200, R"({"idToken":"late","refreshToken":"r","localId":"u","email":"e@x"})");
    slow.delayMs = 1500; // long enough that the sign-out surely comes first, even on a loaded machine
    server.failNext(FakeAuthBackend::kCustomTokenPath, slow);
    auto task = provider->signInWithCustomToken("custom-ada", "a@b.c");
    // The request goes out before the task is awaited. Waiting until the server has it ensures
    // that the sign-out meets a sign-in already under way.
    ASSERT_TRUE(server.http().waitForRequests(1));
    provider->signOut();
    // A sign-in that was overtaken ends as cancelled rather than as an AuthError, so a caller can
    // tell it from a real failure.
    EXPECT_THROW(runTask(std::move(task)), OperationCancelled);
    EXPECT_FALSE(provider->sessionToken());
    EXPECT_EQ(authErrorText([&] { provider->currentUserID(); }),
              "Enter your email and password to sign in to Quillane cloud sync.");
}

// Two sign-ins to different accounts, the earlier answering last: the
// provider stays on the account asked for last, as the coordinator does.
TEST_F(FirebaseTokenProviderTest, OfOverlappingSignInsTheOneAskedForLastWins)
{
    backend.addCustomToken(QStringLiteral("custom-bob"),
                           {QStringLiteral("uid-bob"), QStringLiteral("bob@example.com")});
    auto provider = makeProvider();
    HttpResponse slow = HttpResponse::json(
        200, R"({"idToken":"late","refreshToken":"r","localId":"uid-ada","email":"ada@example.com"})");
    slow.delayMs = 1500; // long enough that the second sign-in surely answers first
    // The delay applies to the next request alone, so the second sign-in is answered at normal
    // speed by the backend.
    server.failNext(FakeAuthBackend::kCustomTokenPath, slow);
    auto first = provider->signInWithCustomToken("custom-ada", "a@b.c");
    ASSERT_TRUE(server.http().waitForRequests(1));
    // Finishes while the first answer is still held back, which makes this the current session
    // when the late one arrives.
    EXPECT_EQ(runTask(provider->signInWithCustomToken("custom-bob", "b@b.c")).userID, "uid-bob");
    EXPECT_THROW(runTask(std::move(first)), OperationCancelled);
    EXPECT_EQ(provider->currentUserID(), "uid-bob");
}

TEST_F(FirebaseTokenProviderTest, ALateRefreshNeverReplacesARestoredOrSignedOutSession)
{
    auto provider = makeProvider();
    signInAda(*provider);
    now += 4000;
    // Its values differ from the signed-in account and from the late answer, so the checks can
    // tell which of the three remained.
    const CloudSyncPersistedSession other{"uid-other", "other@example.com", "other-refresh", true, 9};

    HttpResponse slow = HttpResponse::json(200, R"({"id_token":"late","refresh_token":"late-r"})");
    slow.delayMs = 1500; // long enough that the sign-out surely comes first, even on a loaded machine
    server.failNext(FakeAuthBackend::kSecureTokenPath, slow);
    auto refreshing = provider->currentIDToken();
    // The server's count is cumulative: the sign-in was request 1, this renewal is 2, and the one
    // after the restore is 3.
    ASSERT_TRUE(server.http().waitForRequests(2));
    provider->restore(other);
    EXPECT_THROW(runTask(std::move(refreshing)), OperationCancelled);
    EXPECT_EQ(provider->sessionToken()->refreshToken, "other-refresh");
    EXPECT_EQ(provider->sessionToken()->user.userID, "uid-other");

    // The restored session has no ID token yet, so the next call renews without the clock being
    // moved again.
    server.failNext(FakeAuthBackend::kSecureTokenPath, slow);
    auto second = provider->currentIDToken();
    ASSERT_TRUE(server.http().waitForRequests(3));
    provider->signOut();
    // After a sign-out there is no session left to renew, so the call ends with this message,
    // whereas the restore above ended it as cancelled.
    EXPECT_EQ(authErrorText([&] { runTask(std::move(second)); }),
              "Firebase auth response was invalid: Cannot refresh without a known user session.");
    EXPECT_FALSE(provider->sessionToken());
}
