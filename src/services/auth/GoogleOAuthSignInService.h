#pragma once

// Google sign-in for native applications: the authorization-code flow with
// PKCE (S256), a random state and a loopback redirect, ending in the Google ID
// and access tokens that a Firebase sign-in with a Google credential needs.

#include "core/AuthServices.h"
#include "services/auth/AuthHttp.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quillane {

class GoogleOAuthError : public AuthError {
public:
    enum class Kind {
        callbackError,
        invalidTokenResponse,
        missingClientID,
        browserLaunchFailed,
        callbackTimeout,
        invalidCallback
    };

    static GoogleOAuthError callbackError(const QString &message);
    static GoogleOAuthError invalidTokenResponse(const QString &message);
    static GoogleOAuthError missingClientID();
    static GoogleOAuthError browserLaunchFailed();
    static GoogleOAuthError callbackTimeout();
    static GoogleOAuthError invalidCallback();

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }

private:
    GoogleOAuthError(Kind kind, const QString &message, const QString &description);
    Kind m_kind;
    QString m_message;
};

class GoogleOAuthSignInService : public QObject, public GoogleSignInManaging {
    Q_OBJECT
public:
    using OpenURL = std::function<bool(const QUrl &)>;

    static QUrl defaultAuthorizationRoot() { return QUrl(QStringLiteral("https://accounts.google.com")); }
    static QUrl defaultTokenRoot() { return QUrl(QStringLiteral("https://oauth2.googleapis.com")); }

    // No service when the client identifier is absent or blank. Both roots
    // must be https (plain http only for loopback test servers); anything else
    // throws std::invalid_argument.
    static std::unique_ptr<GoogleOAuthSignInService> create(
        const std::optional<QString> &clientID, QNetworkAccessManager *network, OpenURL openURL = openInDefaultBrowser,
        QUrl authorizationRoot = defaultAuthorizationRoot(), QUrl tokenRoot = defaultTokenRoot(),
        std::chrono::milliseconds callbackTimeout = std::chrono::seconds(180));

    static bool openInDefaultBrowser(const QUrl &url);

    QCoro::Task<GoogleOAuthTokens> signIn() override;

    QString clientID() const { return m_clientID; }

    // key=value pairs, each side percent-encoded, sorted and joined with "&".
    static QByteArray formEncoded(const QList<QPair<QString, QString>> &pairs);

private:
    GoogleOAuthSignInService(QString clientID, QNetworkAccessManager *network, OpenURL openURL, QUrl authorizationRoot,
                             QUrl tokenRoot, std::chrono::milliseconds callbackTimeout);

    QUrl authorizationURL(const QUrl &redirectURL, const QString &state, const QString &challenge) const;
    QCoro::Task<GoogleOAuthTokens> exchangeCode(QString code, QUrl redirectURL, QString verifier);

    QString m_clientID;
    QNetworkAccessManager *m_network;
    OpenURL m_openURL;
    QUrl m_authorizationRoot;
    QUrl m_tokenRoot;
    std::chrono::milliseconds m_callbackTimeout;
};

} // namespace quillane
