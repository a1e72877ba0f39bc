/*
 * Plays the sign-in services from memory. The constructor hooks handle() into the shared server,
 * and handle() picks one method per endpoint by path and HTTP method. Steps are linked through
 * hash tables: login() and googleAuthorization() store a code that exchange() and googleToken()
 * later redeem, while firebaseSession() and desktopSession() record the refresh tokens that
 * secureToken() and desktopRefresh() look up. One mutex guards these tables, the test settings and
 * the serial number that keeps issued values distinct, since requests arrive on the server thread
 * while tests call the setters.
 */
#include "support/FakeAuthBackend.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace quillane::test {

namespace {

// Serves query strings and form bodies alike. The swap must come before any decoding, so that an
// encoded plus survives: "a+b%2Bc" becomes "a%20b%2Bc", which value() reads as "a b+c".
QUrlQuery queryOf(const QByteArray &text)
{
    // Form bodies encode a space as "+"; QUrlQuery would keep it.
    QByteArray copy = text;
    copy.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(copy));
}

// A missing key reads as an empty string, so the isEmpty() checks of the callers cover absent and
// blank parameters together. Of repeated keys the first one counts.
QString value(const QUrlQuery &query, const char *key)
{
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

// The message is pasted twice into the JSON without escaping, so it must not contain quotes or
// backslashes.
HttpResponse firebaseError(int status, const char *message)
{
    return HttpResponse::json(status,
                              QByteArray(R"({"error":{"code":)") + QByteArray::number(status) + R"(,"message":")"
                                  + message + R"(","errors":[{"message":")" + message
                                  + R"(","domain":"global","reason":"invalid"}]}})");
}

// OAuth errors are flat, with "error" as a string where firebaseError() nests an object. The texts
// are not escaped here either.
HttpResponse oauthError(int status, const char *error, const char *description)
{
    return HttpResponse::json(
        status, QByteArray(R"({"error":")") + error + R"(","error_description":")" + description + R"("})");
}

// The S256 method of PKCE: the 32 digest bytes give 43 base64url characters once the padding is
// left off. Keeping the padding would make every comparison with a client's challenge fail.
QString pkceChallenge(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool isLoopbackRedirect(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1")
        && url.port() > 0;
}

HttpResponse redirectWithCode(const QString &redirect, const QString &code, const QString &state)
{
    QUrl target(redirect);
    // Starts from the query the address already has, so "/cb?x=1" becomes
    // "/cb?x=1&code=...&state=...".
    QUrlQuery query(target);
    query.addQueryItem(QStringLiteral("code"), code);
    query.addQueryItem(QStringLiteral("state"), state);
    target.setQuery(query);
    HttpResponse response = HttpResponse::redirect(target.toString(QUrl::FullyEncoded).toUtf8());
    response.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    return response;
}

} // namespace

FakeAuthBackend::FakeAuthBackend(FakeCloudServer &server, QString apiKey, QString googleClientID)
    : m_server(server)
    , m_apiKey(std::move(apiKey))
    , m_googleClientID(std::move(googleClientID))
{
    // The handler captures this object, so the backend must stay alive for as long as the server
    // can still receive requests.
    m_server.addRoutes([this](const HttpRequest &request) { return handle(request); });
}

// Adding a token again replaces its user. A custom token is not used up by signing in.
void FakeAuthBackend::addCustomToken(const QString &token, const FirebaseUser &user)
{
    QMutexLocker lock(&m_mutex);
    m_customTokens.insert(token, user);
}

void FakeAuthBackend::addPasswordUser(const QString &email, const QString &password, const QString &localId)
{
    QMutexLocker lock(&m_mutex);
    m_passwordUsers.insert(email, {password, FirebaseUser{localId, email}});
}

// Forgets the refresh tokens of all users at once. Custom tokens and passwords still sign in
// afterwards and get new ones.
void FakeAuthBackend::revokeFirebaseRefreshTokens()
{
    QMutexLocker lock(&m_mutex);
    m_firebaseRefreshTokens.clear();
}

void FakeAuthBackend::onIDTokenIssued(std::function<void(const QString &, const QString &)> observer)
{
    QMutexLocker lock(&m_mutex);
    m_idTokenObserver = std::move(observer);
}

// Read when a session is built, so it affects later exchanges and refreshes but not answers
// already sent.
void FakeAuthBackend::setDesktopAccount(const DesktopAccount &account)
{
    QMutexLocker lock(&m_mutex);
    m_desktopAccount = account;
}

// Lasts for one accepted visit to either login page, the desktop one or Google's, whichever comes
// first.
void FakeAuthBackend::setLoginRedirectState(const QString &state)
{
    QMutexLocker lock(&m_mutex);
    m_loginRedirectState = state;
}

// A token that was never issued gives false, just like one that was spent or signed out.
bool FakeAuthBackend::desktopRefreshTokenValid(const QString &token) const
{
    QMutexLocker lock(&m_mutex);
    return m_desktopRefreshTokens.value(token, false);
}

// The header names RS256, but the third part is only the encoded word "signature", so the token
// suits code that reads the payload without verifying it.
QString FakeAuthBackend::makeJwt(const QByteArray &claimsJson)
{
    const auto part = [](const QByteArray &bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part(R"({"alg":"RS256","typ":"JWT"})") + '.' + part(claimsJson) + '.'
                               + part("signature"));
}

std::optional<HttpResponse> FakeAuthBackend::handle(const HttpRequest &request)
{
    const QByteArray &path = request.path;
    if (path == kCustomTokenPath && request.method == "POST") {
        return identityToolkit(request, false);
    }
    if (path == kPasswordPath && request.method == "POST") {
        return identityToolkit(request, true);
    }
    if (path == kSecureTokenPath && request.method == "POST") {
        return secureToken(request);
    }
    if (path == kLoginPath && request.method == "GET") {
        return login(request);
    }
    if (path == kExchangePath && request.method == "POST") {
        return exchange(request);
    }
    if (path == kRefreshPath && request.method == "POST") {
        return desktopRefresh(request);
    }
    if (path == kSignOutPath && request.method == "POST") {
        return desktopSignOut(request);
    }
    if (path == kGoogleAuthorizationPath && request.method == "GET") {
        return googleAuthorization(request);
    }
    if (path == kGoogleTokenPath && request.method == "POST") {
        return googleToken(request);
    }
    // Leaves the request to the routes of other services. A known path with the wrong method ends
    // up here too.
    return std::nullopt;
}

// The caller must hold m_mutex, since this advances the serial and writes the token table. On a
// new backend the first call issues "firebase-refresh-1" with n = 1 in its ID token. refreshForm
// selects the snake_case keys of the token endpoint; otherwise the camelCase keys of the sign-in
// calls are used.
QByteArray FakeAuthBackend::firebaseSession(const FirebaseUser &user, bool refreshForm)
{
    const QString refreshToken = QStringLiteral("firebase-refresh-%1").arg(++m_serial);
    m_firebaseRefreshTokens.insert(refreshToken, user);
    // The serial in "n" makes each ID token differ, even for the same user.
    const QString idToken = makeJwt(QJsonDocument(QJsonObject{{QStringLiteral("user_id"), user.localId},
                                                              {QStringLiteral("sub"), user.localId},
                                                              {QStringLiteral("email"), user.email},
                                                              {QStringLiteral("n"), m_serial}})
                                        .toJson(QJsonDocument::Compact));
    // The observer runs before the client sees the token, so whoever listens can know it in time.
    // It also runs with m_mutex held, and that mutex is not recursive: an observer that calls a
    // locking method of this class would deadlock.
    if (m_idTokenObserver) {
        m_idTokenObserver(idToken, user.localId);
    }
    QJsonObject object;
    if (refreshForm) {
        object = {{QStringLiteral("id_token"), idToken},
                  {QStringLiteral("refresh_token"), refreshToken},
                  {QStringLiteral("expires_in"), QStringLiteral("3600")},
                  {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                  {QStringLiteral("user_id"), user.localId},
                  {QStringLiteral("project_id"), QStringLiteral("123456")}};
    } else {
        object = {{QStringLiteral("kind"), QStringLiteral("identitytoolkit#VerifyCustomTokenResponse")},
                  {QStringLiteral("idToken"), idToken},
                  {QStringLiteral("refreshToken"), refreshToken},
                  {QStringLiteral("expiresIn"), QStringLiteral("3600")},
                  {QStringLiteral("localId"), user.localId},
                  {QStringLiteral("email"), user.email},
                  {QStringLiteral("isNewUser"), false}};
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Checks the request's form before its credentials, so a malformed request gets the same error
// whether or not the account exists. The API key never changes after construction and is read
// without the lock.
HttpResponse FakeAuthBackend::identityToolkit(const HttpRequest &request, bool password)
{
    if (value(queryOf(request.query), "key") != m_apiKey) {
        return firebaseError(400, "API key not valid. Please pass a valid API key.");
    }
    // Compares only the start, so a charset after the media type is accepted.
    if (!request.header("content-type").startsWith("application/json")) {
        return firebaseError(400, "INVALID_ARGUMENT");
    }
    const QJsonObject body = request.json().object();
    // Only the JSON value true passes. A body that is not a JSON object reads as an empty one and
    // is refused here.
    if (body.value(QStringLiteral("returnSecureToken")) != QJsonValue(true)) {
        return firebaseError(400, "INVALID_ARGUMENT");
    }
    QMutexLocker lock(&m_mutex);
    if (password) {
        const auto it = m_passwordUsers.constFind(body.value(QStringLiteral("email")).toString());
        // An unknown email and a wrong password get the same answer.
        if (it == m_passwordUsers.cend() || it->first != body.value(QStringLiteral("password")).toString()) {
            return firebaseError(400, "INVALID_LOGIN_CREDENTIALS");
        }
        return HttpResponse::json(200, firebaseSession(it->second, false));
    }
    const auto it = m_customTokens.constFind(body.value(QStringLiteral("token")).toString());
    if (it == m_customTokens.cend()) {
        return firebaseError(400, "INVALID_CUSTOM_TOKEN");
    }
    return HttpResponse::json(200, firebaseSession(*it, false));
}

// Unlike the sign-in calls, this one takes a form body. The refresh token presented stays in the
// table and can be used again, whereas desktopRefresh() retires the old one.
HttpResponse FakeAuthBackend::secureToken(const HttpRequest &request)
{
    if (value(queryOf(request.query), "key") != m_apiKey) {
        return firebaseError(400, "API key not valid. Please pass a valid API key.");
    }
    const QUrlQuery form = queryOf(request.body);
    if (value(form, "grant_type") != QLatin1String("refresh_token")) {
        return firebaseError(400, "INVALID_GRANT_TYPE");
    }
    QMutexLocker lock(&m_mutex);
    const auto it = m_firebaseRefreshTokens.constFind(value(form, "refresh_token"));
    if (it == m_firebaseRefreshTokens.cend()) {
        return firebaseError(400, "INVALID_REFRESH_TOKEN");
    }
    return HttpResponse::json(200, firebaseSession(*it, true));
}

HttpResponse FakeAuthBackend::login(const HttpRequest &request)
{
    const QUrlQuery query = queryOf(request.query);
    const QString callback = value(query, "callback_url");
    // A bad request gets a plain 400 and no redirect. It returns before the forced state is
    // touched, which then still waits for the next accepted visit.
    if (!isLoopbackRedirect(callback) || value(query, "code_challenge_method") != QLatin1String("S256")
        || value(query, "code_challenge").isEmpty() || value(query, "state").isEmpty()
        || value(query, "platform").isEmpty() || value(query, "app_version").isEmpty()) {
        return HttpResponse::text(400, "bad desktop login request");
    }
    QMutexLocker lock(&m_mutex);
    const QString code = QStringLiteral("desktop-code-%1").arg(++m_serial);
    // Stores the state the client sent, not a forced one. With "abc" sent and "xyz" forced, the
    // redirect carries "xyz" while exchange() still expects "abc".
    m_desktopCodes.insert(code, PendingCode{value(query, "code_challenge"), value(query, "state"), callback});
    const QString state = m_loginRedirectState.value_or(value(query, "state"));
    m_loginRedirectState.reset();
    return redirectWithCode(callback, code, state);
}

// The caller must hold m_mutex and pass a fresh refresh token, which becomes valid here. On a new
// backend, one login and exchange give "desktop-code-1", "desktop-refresh-2" and
// "desktop-access-3", as all share one serial.
QByteArray FakeAuthBackend::desktopSession(const QString &refreshToken)
{
    m_desktopRefreshTokens.insert(refreshToken, true);
    QJsonObject object{{QStringLiteral("user_id"), m_desktopAccount.userID},
                       {QStringLiteral("email"), m_desktopAccount.email},
                       {QStringLiteral("access_token"), QStringLiteral("desktop-access-%1").arg(++m_serial)},
                       {QStringLiteral("refresh_token"), refreshToken},
                       {QStringLiteral("expires_in"), m_desktopAccount.expiresIn},
                       {QStringLiteral("token_type"), QStringLiteral("Bearer")}};
    // An unset optional leaves its key out altogether instead of sending null.
    if (m_desktopAccount.displayName) {
        object.insert(QStringLiteral("display_name"), *m_desktopAccount.displayName);
    }
    if (m_desktopAccount.firebaseCustomToken) {
        object.insert(QStringLiteral("firebase_custom_token"), *m_desktopAccount.firebaseCustomToken);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

HttpResponse FakeAuthBackend::exchange(const HttpRequest &request)
{
    const QJsonObject body = request.json().object();
    QMutexLocker lock(&m_mutex);
    const QString code = body.value(QStringLiteral("code")).toString();
    const auto it = m_desktopCodes.constFind(code);
    if (it == m_desktopCodes.cend()) {
        return HttpResponse::json(400, R"({"error":"invalid_grant","message":"Unknown authorization code."})");
    }
    // A copy, because removing the entry below invalidates the iterator.
    const PendingCode pending = *it;
    // A code is good for one exchange only.
    m_desktopCodes.remove(code);
    // The code is already gone at this point, so a failed check uses it up: a second try with the
    // right verifier gets the unknown code answer.
    if (pkceChallenge(body.value(QStringLiteral("codeVerifier")).toString()) != pending.challenge
        || body.value(QStringLiteral("state")).toString() != pending.state
        || body.value(QStringLiteral("platform")).toString().isEmpty()
        || body.value(QStringLiteral("appVersion")).toString().isEmpty()) {
        return HttpResponse::json(400, R"({"error":"invalid_grant","message":"PKCE verification failed."})");
    }
    return HttpResponse::json(200, desktopSession(QStringLiteral("desktop-refresh-%1").arg(++m_serial)));
}

HttpResponse FakeAuthBackend::desktopRefresh(const HttpRequest &request)
{
    const QJsonObject body = request.json().object();
    QMutexLocker lock(&m_mutex);
    const QString token = body.value(QStringLiteral("refreshToken")).toString();
    // Unknown tokens and retired ones are refused alike.
    if (!m_desktopRefreshTokens.value(token, false)) {
        return HttpResponse::json(401, R"({"error":"invalid_refresh_token","message":"Session expired."})");
    }
    // Rotates the token: after "desktop-refresh-2" is used it is marked false, and the answer
    // brings a new one. Using the old one again gives 401.
    m_desktopRefreshTokens.insert(token, false);
    return HttpResponse::json(200, desktopSession(QStringLiteral("desktop-refresh-%1").arg(++m_serial)));
}

// Answers 200 for any token, even one that was never issued, so signing out twice also succeeds.
HttpResponse FakeAuthBackend::desktopSignOut(const HttpRequest &request)
{
    const QJsonObject body = request.json().object();
    QMutexLocker lock(&m_mutex);
    m_desktopRefreshTokens.insert(body.value(QStringLiteral("refreshToken")).toString(), false);
    return HttpResponse::json(200, "{}");
}

HttpResponse FakeAuthBackend::googleAuthorization(const HttpRequest &request)
{
    const QUrlQuery query = queryOf(request.query);
    const QString redirect = value(query, "redirect_uri");
    // The client ID and the redirect address are checked before a code is issued, and a mismatch
    // is answered directly rather than sent to the address given.
    if (value(query, "client_id") != m_googleClientID || !isLoopbackRedirect(redirect)
        || value(query, "response_type") != QLatin1String("code")
        || value(query, "code_challenge_method") != QLatin1String("S256")) {
        return HttpResponse::text(400, "Error 400: invalid_request");
    }
    QMutexLocker lock(&m_mutex);
    const QString code = QStringLiteral("google-code-%1").arg(++m_serial);
    // The redirect address is kept with the code because googleToken() demands exactly the same
    // text again.
    m_googleCodes.insert(code, PendingCode{value(query, "code_challenge"), value(query, "state"), redirect});
    const QString state = m_loginRedirectState.value_or(value(query, "state"));
    m_loginRedirectState.reset();
    return redirectWithCode(redirect, code, state);
}

HttpResponse FakeAuthBackend::googleToken(const HttpRequest &request)
{
    const QUrlQuery form = queryOf(request.body);
    QMutexLocker lock(&m_mutex);
    const QString code = value(form, "code");
    const auto it = m_googleCodes.constFind(code);
    if (value(form, "client_id") != m_googleClientID) {
        return oauthError(401, "invalid_client", "The OAuth client was not found.");
    }
    // The test for a missing code must stay first, since the later conditions read through the
    // iterator.
    if (it == m_googleCodes.cend() || value(form, "grant_type") != QLatin1String("authorization_code")
        || value(form, "redirect_uri") != it->redirect
        || pkceChallenge(value(form, "code_verifier")) != it->challenge) {
        return oauthError(400, "invalid_grant", "Bad Request");
    }
    // The code is removed only after all checks pass, so a failed attempt leaves it usable, unlike
    // in exchange().
    m_googleCodes.remove(code);
    // The user here is fixed and does not follow setDesktopAccount(). The client ID goes into the
    // claims unescaped, so it must be free of quotes.
    const QString idToken = makeJwt(QByteArray(R"({"sub":"google-user-1","email":"ada@example.com","aud":")")
                                    + m_googleClientID.toUtf8() + R"("})");
    return HttpResponse::json(
        200,
        QJsonDocument(QJsonObject{{QStringLiteral("access_token"), QStringLiteral("google-access-%1").arg(++m_serial)},
                                  {QStringLiteral("id_token"), idToken},
                                  {QStringLiteral("expires_in"), 3599},
                                  {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                                  {QStringLiteral("scope"), QStringLiteral("openid email profile")}})
            .toJson(QJsonDocument::Compact));
}

} // namespace quillane::test
