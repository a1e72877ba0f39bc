/*
 * Runs a Google sign-in from the browser to the finished tokens. signIn starts a loopback
 * receiver, which calls back into authorizationURL for the page to open and returns the code with
 * its redirect address and verifier; exchangeCode then posts these to the token service. Receiver
 * errors are translated into GoogleOAuthError on the way. The members hold configuration only, so
 * nothing from one sign-in carries over to the next.
 */
#include "services/auth/GoogleOAuthSignInService.h"

#include "services/auth/LoopbackAuthorizationReceiver.h"

#include <QDesktopServices>
#include <QScopeGuard>
#include <QUrlQuery>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace quillane {

GoogleOAuthError::GoogleOAuthError(Kind kind, const QString &message, const QString &description)
    : AuthError(description)
    , m_kind(kind)
    , m_message(message)
{
}

GoogleOAuthError GoogleOAuthError::callbackError(const QString &message)
{
    // The bare message stays available through message(), while the description adds the prefix:
    // "State mismatch." becomes "Google sign-in failed: State mismatch."
    return {Kind::callbackError, message, QStringLiteral("Google sign-in failed: ") + message};
}

GoogleOAuthError GoogleOAuthError::invalidTokenResponse(const QString &message)
{
    return {Kind::invalidTokenResponse, message, QStringLiteral("Google token exchange failed: ") + message};
}

GoogleOAuthError GoogleOAuthError::missingClientID()
{
    return {Kind::missingClientID, {}, QStringLiteral("Google sign-in is not configured for this build.")};
}

GoogleOAuthError GoogleOAuthError::browserLaunchFailed()
{
    return {Kind::browserLaunchFailed, {}, QStringLiteral("Could not open the browser for Google sign-in.")};
}

GoogleOAuthError GoogleOAuthError::callbackTimeout()
{
    return {Kind::callbackTimeout,
            {},
            QStringLiteral("Google sign-in timed out before the browser completed authentication.")};
}

GoogleOAuthError GoogleOAuthError::invalidCallback()
{
    return {Kind::invalidCallback, {}, QStringLiteral("Google sign-in returned an invalid callback.")};
}

std::unique_ptr<GoogleOAuthSignInService> GoogleOAuthSignInService::create(const std::optional<QString> &clientID,
                                                                           QNetworkAccessManager *network,
                                                                           OpenURL openURL, QUrl authorizationRoot,
                                                                           QUrl tokenRoot,
                                                                           std::chrono::milliseconds callbackTimeout)
{
    // The trimmed form is what gets stored, so stray spaces around a configured identifier never
    // reach Google. This test precedes the one on the roots, so a build without an identifier gets
    // a null pointer rather than an exception.
    const QString trimmed = clientID.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) {
        return nullptr;
    }
    if (!auth::isAllowedServiceAddress(authorizationRoot) || !auth::isAllowedServiceAddress(tokenRoot)) {
        throw std::invalid_argument("Google sign-in roots must be https addresses");
    }
    // The constructor is private, so std::make_unique cannot reach it. No QObject parent is set,
    // which leaves the returned pointer as the sole owner.
    return std::unique_ptr<GoogleOAuthSignInService>(new GoogleOAuthSignInService(
        trimmed, network, std::move(openURL), std::move(authorizationRoot), std::move(tokenRoot), callbackTimeout));
}

// Checks nothing itself and relies on create for a trimmed identifier and accepted roots. The
// network manager is borrowed and must outlive the requests made here.
GoogleOAuthSignInService::GoogleOAuthSignInService(QString clientID, QNetworkAccessManager *network, OpenURL openURL,
                                                   QUrl authorizationRoot, QUrl tokenRoot,
                                                   std::chrono::milliseconds callbackTimeout)
    : m_clientID(std::move(clientID))
    , m_network(network)
    , m_openURL(std::move(openURL))
    , m_authorizationRoot(std::move(authorizationRoot))
    , m_tokenRoot(std::move(tokenRoot))
    , m_callbackTimeout(callbackTimeout)
{
}

bool GoogleOAuthSignInService::openInDefaultBrowser(const QUrl &url)
{
    // True means that the system took the request, not that a page was shown; a browser that fails
    // later shows up as a callback that never comes.
    return QDesktopServices::openUrl(url);
}

// Called by the receiver, which supplies the redirect address it listens on, the state and the
// challenge.
QUrl GoogleOAuthSignInService::authorizationURL(const QUrl &redirectURL, const QString &state,
                                                const QString &challenge) const
{
    QUrl url = auth::appendPath(m_authorizationRoot, QStringLiteral("/o/oauth2/v2/auth"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), m_clientID);
    // exchangeCode sends the redirect address in the same encoding, because OAuth requires the two
    // values to be identical.
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectURL.toString(QUrl::FullyEncoded));
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
    query.addQueryItem(QStringLiteral("state"), state);
    // Only the challenge passes through the browser. The verifier it was derived from is first
    // sent by exchangeCode, so a code seen on its own cannot be redeemed.
    query.addQueryItem(QStringLiteral("code_challenge"), challenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
    // Makes Google show the account chooser even when the browser is already signed in to one
    // account.
    query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("select_account"));
    url.setQuery(query);
    return url;
}

QCoro::Task<GoogleOAuthTokens> GoogleOAuthSignInService::signIn()
{
    LoopbackAuthorizationReceiver receiver(QStringLiteral("/oauth/google/callback"));
    // Declared after the receiver, so it runs before the receiver is destroyed, on success and on
    // an exception alike. On success that is after exchangeCode has finished.
    const auto stopListening = qScopeGuard([&receiver] { receiver.stop(); });
    BrowserAuthorizationCode authorization;
    try {
        // The bound function holds a plain this, and exchangeCode reads members afterwards, so the
        // service must stay alive throughout. The timeout covers the browser step and is not
        // applied to the token exchange.
        auto authorizing = receiver.authorizeInBrowser(
            std::bind_front(&GoogleOAuthSignInService::authorizationURL, this), m_openURL, m_callbackTimeout);
        authorization = co_await std::move(authorizing);
    } catch (const LoopbackAuthorizationError &error) {
        switch (error.kind()) {
        case LoopbackAuthorizationError::Kind::callbackTimeout:
            throw GoogleOAuthError::callbackTimeout();
        case LoopbackAuthorizationError::Kind::invalidCallback:
        case LoopbackAuthorizationError::Kind::invalidAuthorizationURL:
            throw GoogleOAuthError::invalidCallback();
        case LoopbackAuthorizationError::Kind::browserLaunchFailed:
            throw GoogleOAuthError::browserLaunchFailed();
        // A returned state that differs from the one sent has no kind of its own and is reported
        // as a callback error with fixed text.
        case LoopbackAuthorizationError::Kind::stateMismatch:
            throw GoogleOAuthError::callbackError(QStringLiteral("State mismatch."));
        case LoopbackAuthorizationError::Kind::callbackError:
            throw GoogleOAuthError::callbackError(error.message());
        }
        // Reached only for a kind without a case above; the receiver's error is then passed on as
        // it is.
        throw;
    }
    // Stands outside the try block, so errors of the exchange keep their own kind.
    co_return co_await exchangeCode(authorization.code, authorization.redirectURL, authorization.verifier);
}

QByteArray GoogleOAuthSignInService::formEncoded(const QList<QPair<QString, QString>> &pairs)
{
    QList<QByteArray> encoded;
    for (const auto &[key, value] : pairs) {
        encoded.append(auth::formValue(key) + '=' + auth::formValue(value));
    }
    // Sorting makes the body independent of the order of the pairs: b=2 and a=1 give "a=1&b=2".
    // Whole encoded pairs are compared byte by byte, so "a1=x" comes before "a=x". Repeated keys
    // are kept.
    std::sort(encoded.begin(), encoded.end());
    return encoded.join('&');
}

// Trades the code for tokens without a client secret; the verifier shows that the caller is the
// one who began the sign-in. No member is used after the co_await.
QCoro::Task<GoogleOAuthTokens> GoogleOAuthSignInService::exchangeCode(QString code, QUrl redirectURL, QString verifier)
{
    QList<QPair<QString, QString>> pairs;
    pairs.append({QStringLiteral("client_id"), m_clientID});
    pairs.append({QStringLiteral("code"), code});
    pairs.append({QStringLiteral("code_verifier"), verifier});
    pairs.append({QStringLiteral("grant_type"), QStringLiteral("authorization_code")});
    pairs.append({QStringLiteral("redirect_uri"), redirectURL.toString(QUrl::FullyEncoded)});
    const QByteArray body = formEncoded(pairs);
    const QUrl url = auth::appendPath(m_tokenRoot, QStringLiteral("/token"));
    const QByteArray contentType("application/x-www-form-urlencoded");
    const auth::HttpAnswer answer = co_await auth::post(m_network, url, contentType, body);
    if (!answer.isHttp) {
        throw GoogleOAuthError::invalidTokenResponse(QStringLiteral("Missing HTTP response"));
    }
    // The body is read before the status: an answer that is not JSON fails as unreadable.
    const QJsonObject object = auth::decodeObject(answer.body);
    const auto accessToken = auth::optionalString(object, QStringLiteral("access_token"));
    const auto idToken = auth::optionalString(object, QStringLiteral("id_token"));
    const auto error = auth::optionalString(object, QStringLiteral("error"));
    const auto errorDescription = auth::optionalString(object, QStringLiteral("error_description"));
    // The most specific text wins: the description, then the error code, then the raw body, then a
    // fixed text. An error "invalid_grant" described as "Bad Request" is reported as "Google token
    // exchange failed: Bad Request".
    if (!answer.isSuccess()) {
        QString message;
        if (errorDescription) {
            message = *errorDescription;
        } else if (error) {
            message = *error;
        } else {
            message = auth::strictUtf8(answer.body).value_or(QStringLiteral("Unknown error"));
        }
        throw GoogleOAuthError::invalidTokenResponse(message);
    }
    const QString trimmedID = idToken.value_or(QString()).trimmed();
    const QString trimmedAccess = accessToken.value_or(QString()).trimmed();
    // A success status is not enough; if either token is absent or blank, the exchange fails as a
    // whole.
    if (trimmedID.isEmpty() || trimmedAccess.isEmpty()) {
        throw GoogleOAuthError::invalidTokenResponse(QStringLiteral("Missing ID token or access token."));
    }
    co_return GoogleOAuthTokens{trimmedID, trimmedAccess};
}

} // namespace quillane
