/*
 * Runs the browser sign-in and the session requests that follow it. The configuration is resolved
 * first, from environment, deployment values or built-in paths. signIn() then has a loopback
 * receiver obtain an authorization code through the browser and exchanges that code, while
 * refresh() sends a refresh token instead; both end in performSessionRequest(), which checks the
 * answer and builds the session. signOut() posts on its own and ignores the outcome. Receiver
 * failures are translated into DesktopBrowserSignInError, whereas network and decoding errors pass
 * through under their common AuthError base.
 */
#include "services/auth/DesktopBrowserAuthService.h"

#include "platform/foundation/DeploymentSettings.h"
#include "services/auth/LoopbackAuthorizationReceiver.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrlQuery>

namespace quillane {

namespace {

// The value the web backend knows desktop sign-ins by.
const QString kPlatform = QStringLiteral("macos");

// fromDeployment() copies only the keys listed here, so a new setting that fromEnvironment() reads
// must be added to this list too, or its deployed value is not seen.
const char *const kKeys[] = {"QUILLANE_DESKTOP_AUTH_LOGIN_URL", "QUILLANE_DESKTOP_AUTH_EXCHANGE_URL",
                             "QUILLANE_DESKTOP_AUTH_CALLBACK_PATH", "QUILLANE_DESKTOP_AUTH_REFRESH_URL",
                             "QUILLANE_DESKTOP_AUTH_SIGNOUT_URL"};

// The first non-blank value wins, environment before bundleInfo. A value of spaces counts as
// absent, so an environment variable set to " " falls through to bundleInfo and does not blank the
// setting. The returned text is trimmed.
std::optional<QString> resolvedString(const QString &key, const QHash<QString, QString> &environment,
                                      const std::optional<QVariantMap> &bundleInfo)
{
    if (const auto it = environment.constFind(key); it != environment.cend()) {
        const QString value = it->trimmed();
        if (!value.isEmpty()) {
            return value;
        }
    }
    if (bundleInfo) {
        const QVariant value = bundleInfo->value(key);
        // Other types are skipped rather than converted, so a number or a list under this key acts
        // as if it were missing.
        if (value.typeId() == QMetaType::QString) {
            const QString text = value.toString().trimmed();
            if (!text.isEmpty()) {
                return text;
            }
        }
    }
    return std::nullopt;
}

// StrictMode makes a malformed address invalid instead of letting QUrl repair it, and the address
// rule then rejects it.
std::optional<QUrl> serviceAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!auth::isAllowedServiceAddress(url)) {
        return std::nullopt;
    }
    return url;
}

// Swaps the last path component and drops query and fragment: /v1/exchange?a=1 with "refresh"
// becomes /v1/refresh. Scheme, host and port stay those of the given address.
QUrl siblingAddress(const QUrl &url, const QString &lastComponent)
{
    QUrl sibling = url;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    // With no slash in the path, lastIndexOf() gives -1 and left(0) is empty, so an address
    // without a path yields just the new component; the next line then adds the leading slash.
    path = path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + lastComponent;
    sibling.setPath(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
    sibling.setQuery(QString());
    sibling.setFragment(QString());
    return sibling;
}

// An internet date-time without fractional seconds, as the backend writes it.
std::optional<Date> parseInternetDate(const QString &text)
{
    // Checked before parsing because Qt::ISODate accepts more, such as a time without an offset,
    // which would be read as local time. 2030-01-31T10:00:00Z passes; the same time without the Z,
    // or with .5 before it, does not.
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    const QDateTime dateTime = QDateTime::fromString(text, Qt::ISODate);
    // The pattern checks the shape only: month 13 matches it and is caught here.
    if (!dateTime.isValid()) {
        return std::nullopt;
    }
    return dateFromDateTime(dateTime);
}

// Maps the receiver's kinds to the ones callers of signIn() handle. An unusable authorization
// address counts as bad configuration because it is built from the configured login address. A
// state mismatch is reported as an invalid callback, without saying which check failed. The switch
// has no default, which lets the compiler warn when a kind is added.
DesktopBrowserSignInError translated(const LoopbackAuthorizationError &error)
{
    switch (error.kind()) {
    case LoopbackAuthorizationError::Kind::callbackError:
        return DesktopBrowserSignInError::callbackError(error.message());
    case LoopbackAuthorizationError::Kind::callbackTimeout:
        return DesktopBrowserSignInError::callbackTimeout();
    case LoopbackAuthorizationError::Kind::invalidAuthorizationURL:
        return DesktopBrowserSignInError::invalidConfiguration();
    case LoopbackAuthorizationError::Kind::browserLaunchFailed:
        return DesktopBrowserSignInError::browserLaunchFailed();
    case LoopbackAuthorizationError::Kind::invalidCallback:
    case LoopbackAuthorizationError::Kind::stateMismatch:
        break;
    }
    return DesktopBrowserSignInError::invalidCallback();
}

} // namespace

// `message` is the bare detail for code that inspects the error, while `description` is the full
// sentence given to AuthError and returned by what(). The factories below keep the two consistent
// with the kind.
DesktopBrowserSignInError::DesktopBrowserSignInError(Kind kind, const QString &message, const QString &description)
    : AuthError(description)
    , m_kind(kind)
    , m_message(message)
{
}

DesktopBrowserSignInError DesktopBrowserSignInError::callbackError(const QString &message)
{
    return {Kind::callbackError, message, QStringLiteral("Browser sign-in failed: ") + message};
}

DesktopBrowserSignInError DesktopBrowserSignInError::invalidExchangeResponse(const QString &message)
{
    return {Kind::invalidExchangeResponse, message, QStringLiteral("Desktop auth exchange failed: ") + message};
}

DesktopBrowserSignInError DesktopBrowserSignInError::missingConfiguration()
{
    return {Kind::missingConfiguration, {}, QStringLiteral("Browser sign-in is not configured for this build.")};
}

DesktopBrowserSignInError DesktopBrowserSignInError::invalidConfiguration()
{
    return {Kind::invalidConfiguration, {}, QStringLiteral("Browser sign-in configuration is invalid.")};
}

DesktopBrowserSignInError DesktopBrowserSignInError::browserLaunchFailed()
{
    return {Kind::browserLaunchFailed, {}, QStringLiteral("Could not open the browser for Quillane sign-in.")};
}

DesktopBrowserSignInError DesktopBrowserSignInError::callbackTimeout()
{
    return {Kind::callbackTimeout, {}, QStringLiteral("Browser sign-in timed out before authentication completed.")};
}

DesktopBrowserSignInError DesktopBrowserSignInError::invalidCallback()
{
    return {Kind::invalidCallback, {}, QStringLiteral("Browser sign-in returned an invalid callback.")};
}

std::optional<DesktopAuthRuntimeConfig> DesktopAuthRuntimeConfig::fromDeployment(const QString &backendOrigin)
{
    QHash<QString, QString> environment;
    QVariantMap deployment;
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    for (const char *name : kKeys) {
        const QString key = QString::fromLatin1(name);
        // An empty variable is copied as well; resolvedString() later treats it as absent and goes
        // on to the deployment value.
        if (process.contains(key)) {
            environment.insert(key, process.value(key));
        }
        if (const auto value = DeploymentSettings::value(key)) {
            deployment.insert(key, *value);
        }
    }
    return fromEnvironment(environment, deployment, backendOrigin);
}

std::optional<DesktopAuthRuntimeConfig> DesktopAuthRuntimeConfig::fromEnvironment(
    const QHash<QString, QString> &environment, const std::optional<QVariantMap> &bundleInfo,
    const QString &backendOrigin)
{
    QString origin = backendOrigin;
    // The built-in paths start with a slash, so an origin ending in one would otherwise give a
    // double slash.
    while (origin.endsWith(QLatin1Char('/'))) {
        origin.chop(1);
    }
    auto text = [&](const char *key, const QString &path) {
        // A configured value replaces the whole address, not just the path; origin and path are
        // joined only when no value was found.
        return resolvedString(QString::fromLatin1(key), environment, bundleInfo).value_or(origin + path);
    };
    const auto login = serviceAddress(text("QUILLANE_DESKTOP_AUTH_LOGIN_URL", QStringLiteral("/login/desktop")));
    const auto exchange =
        serviceAddress(text("QUILLANE_DESKTOP_AUTH_EXCHANGE_URL", QStringLiteral("/api/auth/desktop/exchange")));
    // An unusable override is not replaced by the built-in address: a plain http login address on
    // a remote host makes the whole configuration absent.
    if (!login || !exchange) {
        return std::nullopt;
    }
    DesktopAuthRuntimeConfig config;
    config.loginURL = *login;
    config.exchangeURL = *exchange;
    // The sibling of the exchange address is used only when the resolved text is not an allowed
    // address. With no refresh key set, the address below backendOrigin is tried first. Should
    // that be unusable while the exchange address was configured as /v1/exchange, refresh becomes
    // /v1/refresh on the exchange host. An unusable value here therefore does not invalidate the
    // configuration; sign-out works the same way.
    config.refreshURL =
        serviceAddress(text("QUILLANE_DESKTOP_AUTH_REFRESH_URL", QStringLiteral("/api/auth/desktop/refresh")))
            .value_or(siblingAddress(*exchange, QStringLiteral("refresh")));
    config.signOutURL =
        serviceAddress(text("QUILLANE_DESKTOP_AUTH_SIGNOUT_URL", QStringLiteral("/api/auth/desktop/signout")))
            .value_or(siblingAddress(*exchange, QStringLiteral("signout")));
    config.callbackPath = resolvedString(QStringLiteral("QUILLANE_DESKTOP_AUTH_CALLBACK_PATH"), environment, bundleInfo)
                              .value_or(QStringLiteral("/oauth/callback"));
    // The path is compared with nothing here, only normalized: "cb" becomes "/cb".
    if (!config.callbackPath.startsWith(QLatin1Char('/'))) {
        config.callbackPath.prepend(QLatin1Char('/'));
    }
    return config;
}

bool DesktopBrowserAuthService::openInDefaultBrowser(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

QString DesktopBrowserAuthService::defaultAppVersion()
{
    const QString version = QCoreApplication::applicationVersion().trimmed();
    return version.isEmpty() ? QStringLiteral("dev") : version;
}

// The network manager is kept as a plain pointer and not owned, so it must outlive this service
// and its running requests. Browser, version and clock are passed in as functions, which lets a
// caller replace them.
DesktopBrowserAuthService::DesktopBrowserAuthService(DesktopAuthRuntimeConfig config, QNetworkAccessManager *network,
                                                     OpenURL openURL, std::function<QString()> appVersion,
                                                     NowProvider currentDate, std::chrono::milliseconds callbackTimeout,
                                                     QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_network(network)
    , m_openURL(std::move(openURL))
    , m_appVersion(std::move(appVersion))
    , m_currentDate(std::move(currentDate))
    , m_callbackTimeout(callbackTimeout)
{
}

// Resumes after each wait and reads members again, so the service must stay alive until the
// returned task ends. The version is asked for twice, once for the login page and once for the
// exchange.
QCoro::Task<DesktopAccountSession> DesktopBrowserAuthService::signIn()
{
    LoopbackAuthorizationReceiver receiver(m_config.callbackPath);
    // Whatever way this sign-in ends, the listener goes with it.
    const auto stopListening = qScopeGuard([&receiver] { receiver.stop(); });
    // Given to the receiver as a function because the redirect address, state and challenge are
    // arguments that are not known here.
    const auto loginURL = [this](const QUrl &redirectURL, const QString &state, const QString &challenge) {
        QUrl url = m_config.loginURL;
        // Starts from the query already in the configured login address, so its parameters are
        // kept and the sign-in ones are added behind them.
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("callback_url"), redirectURL.toString(QUrl::FullyEncoded));
        query.addQueryItem(QStringLiteral("state"), state);
        query.addQueryItem(QStringLiteral("code_challenge"), challenge);
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        query.addQueryItem(QStringLiteral("platform"), kPlatform);
        query.addQueryItem(QStringLiteral("app_version"), m_appVersion());
        url.setQuery(query);
        return url;
    };
    BrowserAuthorizationCode authorization;
    try {
        auto authorizing = receiver.authorizeInBrowser(loginURL, m_openURL, m_callbackTimeout);
        authorization = co_await std::move(authorizing);
    } catch (const LoopbackAuthorizationError &error) {
        throw translated(error);
    }

    // Under PKCE with S256 the challenge shown to the login page is a hash of the verifier, so the
    // backend can tie this code to the same sign-in. The body uses camelCase names while the login
    // query and the answer use snake_case; these are wire names and must not be harmonized.
    QJsonObject exchange;
    exchange.insert(QStringLiteral("code"), authorization.code);
    exchange.insert(QStringLiteral("codeVerifier"), authorization.verifier);
    exchange.insert(QStringLiteral("state"), authorization.state);
    exchange.insert(QStringLiteral("platform"), kPlatform);
    exchange.insert(QStringLiteral("appVersion"), m_appVersion());
    co_return co_await performSessionRequest(m_config.exchangeURL, exchange);
}

// Only the refresh token is taken from the old session. The result is built entirely from the
// answer, so a display name the backend leaves out is not carried over.
QCoro::Task<DesktopAccountSession> DesktopBrowserAuthService::refresh(DesktopAccountSession session)
{
    const QString refreshToken = session.refreshToken.trimmed();
    // A blank token fails here, before any request is sent.
    if (refreshToken.isEmpty()) {
        throw DesktopBrowserSignInError::invalidExchangeResponse(QStringLiteral("Missing refresh token."));
    }
    QJsonObject body;
    body.insert(QStringLiteral("refreshToken"), refreshToken);
    body.insert(QStringLiteral("platform"), kPlatform);
    body.insert(QStringLiteral("appVersion"), m_appVersion());
    co_return co_await performSessionRequest(m_config.refreshURL, body);
}

QCoro::Task<void> DesktopBrowserAuthService::signOut(DesktopAccountSession session)
{
    const QString refreshToken = session.refreshToken.trimmed();
    // Without a token there is nothing to report, so no request is made.
    if (refreshToken.isEmpty()) {
        co_return;
    }
    QJsonObject body;
    body.insert(QStringLiteral("refreshToken"), refreshToken);
    const QByteArray data = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray contentType("application/json");
    try {
        // The answer is dropped too, so an HTTP error status is ignored just like a thrown network
        // error.
        co_await auth::post(m_network, m_config.signOutURL, contentType, data);
    } catch (...) {
        // The local sign-out goes ahead whatever the backend says.
    }
}

// Shared by sign-in and refresh, which differ only in address and body. It yields a session only
// when all four required fields are present and non-blank; otherwise it throws and no partial
// session gets out.
QCoro::Task<DesktopAccountSession> DesktopBrowserAuthService::performSessionRequest(QUrl url, QJsonObject body)
{
    const QByteArray data = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray contentType("application/json");
    const auth::HttpAnswer answer = co_await auth::post(m_network, url, contentType, data);
    if (!answer.isHttp) {
        throw DesktopBrowserSignInError::invalidExchangeResponse(QStringLiteral("Missing HTTP response."));
    }
    if (!answer.isSuccess()) {
        // The backend's own text becomes the message when it is valid UTF-8. Otherwise the status
        // stands in, for example "HTTP 502".
        throw DesktopBrowserSignInError::invalidExchangeResponse(
            auth::strictUtf8(answer.body).value_or(QStringLiteral("HTTP %1").arg(answer.status)));
    }
    const QJsonObject object = auth::decodeObject(answer.body);
    DesktopAccountSession session;
    // A missing field or one of the wrong type throws AuthDecodingError right here, while one
    // holding only spaces is trimmed to empty and caught by the check further down.
    session.userID = auth::requireString(object, QStringLiteral("user_id")).trimmed();
    session.email = auth::requireString(object, QStringLiteral("email")).trimmed();
    const auto displayName = auth::optionalString(object, QStringLiteral("display_name"));
    session.accessToken = auth::requireString(object, QStringLiteral("access_token")).trimmed();
    session.refreshToken = auth::requireString(object, QStringLiteral("refresh_token")).trimmed();
    const auto expiresIn = auth::optionalNumber(object, QStringLiteral("expires_in"));
    std::optional<Date> expiresAt;
    if (const auto text = auth::optionalString(object, QStringLiteral("expires_at"))) {
        expiresAt = parseInternetDate(*text);
        // An unreadable expires_at fails the request instead of falling back to expires_in, which
        // could hide a changed date format.
        if (!expiresAt) {
            throw AuthDecodingError(AuthDecodingError::Kind::dataCorrupted, QStringLiteral("expires_at"));
        }
    }
    const auto customToken = auth::optionalString(object, QStringLiteral("firebase_custom_token"));

    if (session.userID.isEmpty() || session.email.isEmpty() || session.accessToken.isEmpty()
        || session.refreshToken.isEmpty()) {
        throw DesktopBrowserSignInError::invalidExchangeResponse(QStringLiteral("Missing required session fields."));
    }
    // An absolute expires_at wins over expires_in. Otherwise the clock is read now, after the
    // answer has arrived: expires_in 900 gives the current time plus 900, and an absent one adds
    // 3600. Only absence triggers that default, so an explicit 0 is used as it is.
    session.expiresAt = expiresAt ? *expiresAt : m_currentDate() + expiresIn.value_or(3600.0);
    // Absent optional fields leave the session's own defaults in place; a present but blank one is
    // assigned as empty text.
    if (displayName) {
        session.displayName = displayName->trimmed();
    }
    if (customToken) {
        session.firebaseCustomToken = customToken->trimmed();
    }
    co_return session;
}

} // namespace quillane
