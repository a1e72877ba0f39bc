/*
 * Signs in to Firebase over its REST services, holds a single session in memory and hands out ID
 * tokens from it. Both public sign-ins build a JSON body and meet in signInAt, which posts it
 * through identityToolkitRequest, has makeSessionToken check the answer and stores the result.
 * currentIDToken uses the stored token, renews it through refreshSession or signs in with the
 * configured credentials, in that order. Because the object can change or be destroyed while a
 * request waits, the coroutines that store a result note a generation counter and a QPointer
 * before the co_await and compare them afterwards.
 */
#include "services/auth/FirebaseAuthTokenProvider.h"

#include "core/OperationCancelled.h"

#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cmath>
#include <stdexcept>

namespace quillane {

// The description goes to AuthError as the full message, while m_text keeps only the bare cause.
// It stays empty for the kinds whose message is fixed.
FirebaseAuthError::FirebaseAuthError(Kind kind, const QString &text, const QString &description)
    : AuthError(description)
    , m_kind(kind)
    , m_text(text)
{
}

FirebaseAuthError FirebaseAuthError::invalidResponse(const QString &text)
{
    return FirebaseAuthError(Kind::invalidResponse, text,
                             QStringLiteral("Firebase auth response was invalid: ") + text);
}

FirebaseAuthError FirebaseAuthError::missingCredentials()
{
    return FirebaseAuthError(Kind::missingCredentials, {},
                             QStringLiteral("Enter your email and password to sign in to Quillane cloud sync."));
}

FirebaseAuthError FirebaseAuthError::missingGoogleTokens()
{
    return FirebaseAuthError(
        Kind::missingGoogleTokens, {},
        QStringLiteral("Google sign-in did not return the tokens required for Firebase cloud sync."));
}

namespace {

// Stands in when an answer has no lifetime or one that parseSeconds rejects.
constexpr double kDefaultLifetimeSeconds = 3600;
// The comparison in currentIDToken is strict, so a token with exactly 60 seconds left is renewed;
// one issued for 3600 seconds serves for just under 3540.
constexpr double kRenewalMarginSeconds = 60;
// Far enough in the past that a restored session always refreshes first.
constexpr Date kDistantPast = -63113904000.0;

// Seconds as decimal text; the whole text must be the number.
std::optional<double> parseSeconds(const std::optional<QString> &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!text || !pattern.match(*text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = text->toDouble(&ok);
    // Digits alone do not guarantee a usable number: "1e999" fits the pattern but is too large for
    // a double.
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Validated service answers: the error handling every request shares.
QJsonObject successBody(const auth::HttpAnswer &answer)
{
    if (!answer.isHttp) {
        throw FirebaseAuthError::invalidResponse(QStringLiteral("Missing HTTP response"));
    }
    // The body is filled in last, so a "%1" inside it is left as it is. If strictUtf8 yields no
    // text, the message ends after the status, as in "HTTP 500: ".
    if (!answer.isSuccess()) {
        throw FirebaseAuthError::invalidResponse(
            QStringLiteral("HTTP %1: %2").arg(answer.status).arg(auth::strictUtf8(answer.body).value_or(QString())));
    }
    return auth::decodeObject(answer.body);
}

} // namespace

FirebaseAuthTokenProvider::FirebaseAuthTokenProvider(FirebaseAuthSettings settings, QNetworkAccessManager *network,
                                                     NowProvider now, QUrl identityToolkitRoot, QUrl secureTokenRoot,
                                                     QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_network(network)
    , m_now(std::move(now))
    , m_identityToolkitRoot(std::move(identityToolkitRoot))
    , m_secureTokenRoot(std::move(secureTokenRoot))
{
    // The members are checked because the parameters were already moved from in the initialiser
    // list. Throwing here means no provider with a refused root ever exists.
    if (!auth::isAllowedServiceAddress(m_identityToolkitRoot) || !auth::isAllowedServiceAddress(m_secureTokenRoot)) {
        throw std::invalid_argument("Firebase service roots must be https addresses");
    }
}

QUrl FirebaseAuthTokenProvider::serviceUrl(const QUrl &root, const QString &path) const
{
    QUrl url = auth::appendPath(root, path);
    // An API key with characters a query cannot hold is escaped rather than
    // allowed to change the address.
    url.setQuery(QStringLiteral("key=") + QString::fromLatin1(auth::formValue(m_settings.apiKey)), QUrl::StrictMode);
    return url;
}

// The parameters are taken by value so that they live in the coroutine frame across the wait.
// Nothing after the co_await touches a member, so the check for a destroyed provider is left to
// signInAt.
QCoro::Task<FirebaseAuthTokenProvider::SignInResponse> FirebaseAuthTokenProvider::identityToolkitRequest(
    QString endpoint, QJsonObject body)
{
    const QUrl url = serviceUrl(m_identityToolkitRoot, QStringLiteral("/v1/") + endpoint);
    const QByteArray data = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray contentType("application/json");
    const auth::HttpAnswer answer = co_await auth::post(m_network, url, contentType, data);
    const QJsonObject object = successBody(answer);
    SignInResponse response;
    // Just the ID token is read as required here; makeSessionToken decides which of the optional
    // fields can be replaced and which absence is an error.
    response.idToken = auth::requireString(object, QStringLiteral("idToken"));
    response.refreshToken = auth::optionalString(object, QStringLiteral("refreshToken"));
    response.expiresIn = auth::optionalString(object, QStringLiteral("expiresIn"));
    response.localId = auth::optionalString(object, QStringLiteral("localId"));
    response.email = auth::optionalString(object, QStringLiteral("email"));
    co_return response;
}

QCoro::Task<CloudSyncPersistedSession> FirebaseAuthTokenProvider::signInWithCustomToken(QString token,
                                                                                        QString fallbackEmail)
{
    const QString trimmedToken = token.trimmed();
    // A blank token fails before signInAt raises m_resetGeneration, so it does not cancel a
    // sign-in that is already waiting.
    if (trimmedToken.isEmpty()) {
        throw FirebaseAuthError::invalidResponse(QStringLiteral("Missing Firebase custom token."));
    }
    QJsonObject body;
    body.insert(QStringLiteral("token"), trimmedToken);
    body.insert(QStringLiteral("returnSecureToken"), true);
    const QString endpoint = QStringLiteral("accounts:signInWithCustomToken");
    co_return co_await signInAt(endpoint, body, fallbackEmail);
}

QCoro::Task<CloudSyncPersistedSession> FirebaseAuthTokenProvider::signIn(QString email, QString password)
{
    QJsonObject body;
    body.insert(QStringLiteral("email"), email);
    body.insert(QStringLiteral("password"), password);
    body.insert(QStringLiteral("returnSecureToken"), true);
    const QString endpoint = QStringLiteral("accounts:signInWithPassword");
    // The address that was typed in doubles as the fallback, for an answer that has no e-mail.
    co_return co_await signInAt(endpoint, body, email);
}

// Takes a new number from m_resetGeneration and stores the session only if that number is still
// current. If sign-in A takes 1 and B then takes 2, A finds 2 after its wait and is cancelled,
// whichever answer arrives first.
QCoro::Task<CloudSyncPersistedSession> FirebaseAuthTokenProvider::signInAt(QString endpoint, QJsonObject body,
                                                                           QString fallbackEmail)
{
    QPointer<FirebaseAuthTokenProvider> self(this);
    const quint64 generation = ++m_resetGeneration;
    const SignInResponse response = co_await identityToolkitRequest(endpoint, body);
    // The QPointer has to be tested first, since reading m_resetGeneration of a destroyed provider
    // would be undefined behaviour.
    if (!self || generation != m_resetGeneration) {
        throw OperationCancelled();
    }
    // Nothing is assigned until makeSessionToken has accepted the answer, so a failed sign-in
    // leaves the earlier session in place.
    m_sessionToken = makeSessionToken(response, fallbackEmail);
    // Makes a refresh that began with the earlier session discard its result instead of
    // overwriting this one.
    ++m_sessionGeneration;
    co_return persistedSession(true, 0);
}

FirebaseAuthTokenProvider::SessionToken FirebaseAuthTokenProvider::makeSessionToken(const SignInResponse &response,
                                                                                    const QString &fallbackEmail) const
{
    // Without a refresh token the session could not be renewed after the ID token runs out, so the
    // sign-in is refused.
    const QString refreshToken = response.refreshToken.value_or(QString());
    if (refreshToken.isEmpty()) {
        throw FirebaseAuthError::invalidResponse(QStringLiteral("Missing refresh token."));
    }
    // The user ID is taken from localId, then from the "user_id" claim, then from "sub". Trimming
    // first makes a blank localId count as absent.
    QString userID = response.localId.value_or(QString()).trimmed();
    if (userID.isEmpty()) {
        userID = jwtClaim(QStringLiteral("user_id"), response.idToken)
                     .value_or(jwtClaim(QStringLiteral("sub"), response.idToken).value_or(QString()));
    }
    // The fallback applies only when the answer has no e-mail at all; one that is present but
    // blank ends in the error below.
    const QString email = response.email.value_or(fallbackEmail).trimmed();
    if (userID.isEmpty()) {
        throw FirebaseAuthError::invalidResponse(QStringLiteral("Missing Firebase user ID."));
    }
    if (email.isEmpty()) {
        throw FirebaseAuthError::invalidResponse(QStringLiteral("Missing Firebase user email."));
    }
    // Expiry counts from the local clock once the answer is in. With "3600" at time 1000 the token
    // expires at 4600, and currentIDToken renews it from 4540 on. A negative lifetime parses too
    // and leads to a refresh at the next use.
    const double lifetime = parseSeconds(response.expiresIn).value_or(kDefaultLifetimeSeconds);
    return SessionToken{response.idToken, refreshToken, m_now() + lifetime, FirebaseAuthenticatedUser{userID, email}};
}

std::optional<QString> FirebaseAuthTokenProvider::jwtClaim(const QString &name, const QString &token)
{
    // The payload is the second dot-separated piece. Empty pieces are skipped, so they do not
    // count towards the two required.
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    QString payload = pieces.at(1);
    // JWTs use the URL-safe Base64 alphabet without padding. Both are converted to the standard
    // form here; a payload of 10 characters, for example, gets two "=" to reach 12.
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (payload.size() % 4 != 0) {
        payload.append(QLatin1Char('='));
    }
    // By default Qt skips invalid characters while decoding; aborting instead turns a damaged
    // payload into no claim rather than altered text.
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(decoded.decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonValue value = document.object().value(name);
    // An absent claim arrives as an undefined value and fails this test, as does a claim that is a
    // number.
    if (!value.isString()) {
        return std::nullopt;
    }
    const QString claim = value.toString().trimmed();
    if (claim.isEmpty()) {
        return std::nullopt;
    }
    return claim;
}

QCoro::Task<QString> FirebaseAuthTokenProvider::currentIDToken()
{
    if (m_sessionToken && m_sessionToken->expiresAt - m_now() > kRenewalMarginSeconds
        && !m_sessionToken->idToken.isEmpty()) {
        co_return QString(m_sessionToken->idToken); // a copy: QCoro moves from an lvalue it returns
    }
    // A refresh that throws is not caught, so the configured credentials are not tried after it
    // and the stored session remains for the next call. A session restored with an empty refresh
    // token skips this branch and goes on to those credentials.
    if (m_sessionToken && !m_sessionToken->refreshToken.isEmpty()) {
        QPointer<FirebaseAuthTokenProvider> self(this);
        const quint64 generation = m_sessionGeneration;
        SessionToken refreshed = co_await refreshSession(m_sessionToken->refreshToken);
        if (!self || generation != m_sessionGeneration) {
            throw OperationCancelled();
        }
        // Neither counter is raised, because a refresh continues the same session; a sign-in still
        // waiting for its answer is therefore not dropped by it.
        m_sessionToken = refreshed;
        co_return refreshed.idToken;
    }
    const QString email = m_settings.authEmail.value_or(QString());
    const QString password = m_settings.authPassword.value_or(QString());
    if (!email.isEmpty() && !password.isEmpty()) {
        QPointer<FirebaseAuthTokenProvider> self(this);
        bool overtaken = false;
        try {
            co_await signIn(email, password);
        } catch (const OperationCancelled &) {
            // Another sign-in started meanwhile; its session, once there, serves.
            overtaken = true;
        }
        // If the sign-in was overtaken, the newer session serves only when it already has an ID
        // token. After a restore the token is empty, and after a sign-out there is no session, so
        // both end in OperationCancelled below.
        if (overtaken && self && m_sessionToken && !m_sessionToken->idToken.isEmpty()) {
            co_return QString(m_sessionToken->idToken);
        }
        if (!self || !m_sessionToken || overtaken) {
            throw OperationCancelled();
        }
        if (m_sessionToken->idToken.isEmpty()) {
            throw FirebaseAuthError::invalidResponse(QStringLiteral("Signed-in session is missing an ID token."));
        }
        co_return QString(m_sessionToken->idToken); // a copy: QCoro moves from an lvalue it returns
    }
    throw FirebaseAuthError::missingCredentials();
}

// Returns the renewed token without storing it; currentIDToken does that after comparing
// m_sessionGeneration.
QCoro::Task<FirebaseAuthTokenProvider::SessionToken> FirebaseAuthTokenProvider::refreshSession(QString refreshToken)
{
    QPointer<FirebaseAuthTokenProvider> self(this);
    const QUrl url = serviceUrl(m_secureTokenRoot, QStringLiteral("/v1/token"));
    const QByteArray body =
        QByteArrayLiteral("grant_type=refresh_token&refresh_token=") + auth::formValue(refreshToken);
    const QByteArray contentType("application/x-www-form-urlencoded");
    const auth::HttpAnswer answer = co_await auth::post(m_network, url, contentType, body);
    // m_sessionToken and m_now are read below, so the provider must still exist.
    if (!self) {
        throw OperationCancelled();
    }
    const QJsonObject object = successBody(answer);
    const QString idToken = auth::requireString(object, QStringLiteral("id_token"));
    const auto newRefreshToken = auth::optionalString(object, QStringLiteral("refresh_token"));
    const auto expiresIn = auth::optionalString(object, QStringLiteral("expires_in"));
    const auto userID = auth::optionalString(object, QStringLiteral("user_id"));
    // The e-mail is copied from the stored session, as is the user ID when the answer omits it, so
    // a session has to be present before it is dereferenced.
    if (!m_sessionToken) {
        throw FirebaseAuthError::invalidResponse(QStringLiteral("Cannot refresh without a known user session."));
    }
    // The refresh token just used is kept when the answer brings no new one.
    co_return SessionToken{
        idToken, newRefreshToken.value_or(refreshToken),
        m_now() + parseSeconds(expiresIn).value_or(kDefaultLifetimeSeconds),
        FirebaseAuthenticatedUser{userID.value_or(m_sessionToken->user.userID), m_sessionToken->user.email}};
}

// Trimming serves only the blank test; the ID is returned as stored. Expiry plays no part, so a
// restored session answers before its first refresh.
QString FirebaseAuthTokenProvider::currentUserID() const
{
    if (!m_sessionToken || m_sessionToken->user.userID.trimmed().isEmpty()) {
        throw FirebaseAuthError::missingCredentials();
    }
    return m_sessionToken->user.userID;
}

// Leaves out the ID token and its expiry, which is why restore has to start from an expired
// session. The two arguments are passed through unchanged, since the provider does not track them.
CloudSyncPersistedSession FirebaseAuthTokenProvider::persistedSession(bool syncEnabled, qint64 lastRemoteClock) const
{
    CloudSyncPersistedSession session;
    if (m_sessionToken) {
        session.userID = m_sessionToken->user.userID;
        session.email = m_sessionToken->user.email;
        session.refreshToken = m_sessionToken->refreshToken;
    }
    session.syncEnabled = syncEnabled;
    session.lastRemoteClock = lastRemoteClock;
    return session;
}

void FirebaseAuthTokenProvider::restore(const CloudSyncPersistedSession &session)
{
    m_sessionToken = SessionToken{QString(), session.refreshToken, kDistantPast,
                                  FirebaseAuthenticatedUser{session.userID, session.email}};
    ++m_resetGeneration;
    ++m_sessionGeneration;
}

// Works locally and sends no request. Raising both counters invalidates waiting sign-ins and
// refreshes alike. If the settings hold an e-mail and password, the next currentIDToken signs in
// with them again.
void FirebaseAuthTokenProvider::signOut()
{
    m_sessionToken.reset();
    ++m_resetGeneration;
    ++m_sessionGeneration;
}

} // namespace quillane
