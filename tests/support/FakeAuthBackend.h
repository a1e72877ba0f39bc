#pragma once

// The accounts side of the fake cloud: Firebase's Identity Toolkit and Secure
// Token services, the product's web backend (desktop login page, exchange,
// refresh, sign-out) and Google's OAuth authorization and token endpoints,
// registered on a shared FakeCloudServer. It checks what the real services
// check (API key, PKCE verifier against the challenge, state, redirect
// address, known tokens) and answers with their JSON. Faults (status codes,
// bodies that are not JSON or not UTF-8, slow answers) go through the
// server's failNext() with the paths below.

#include "support/FakeCloudServer.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

namespace quillane::test {

class FakeAuthBackend {
public:
    static constexpr const char *kCustomTokenPath = "/v1/accounts:signInWithCustomToken";
    static constexpr const char *kPasswordPath = "/v1/accounts:signInWithPassword";
    static constexpr const char *kSecureTokenPath = "/v1/token";
    static constexpr const char *kLoginPath = "/login/desktop";
    static constexpr const char *kExchangePath = "/api/auth/desktop/exchange";
    static constexpr const char *kRefreshPath = "/api/auth/desktop/refresh";
    static constexpr const char *kSignOutPath = "/api/auth/desktop/signout";
    static constexpr const char *kGoogleAuthorizationPath = "/o/oauth2/v2/auth";
    static constexpr const char *kGoogleTokenPath = "/token";

    struct FirebaseUser {
        QString localId;
        QString email;
    };

    // The account the web backend signs the browser in to.
    struct DesktopAccount {
        QString userID = QStringLiteral("desktop-user-1");
        QString email = QStringLiteral("ada@example.com");
        std::optional<QString> displayName = QStringLiteral("Ada Lovelace");
        std::optional<QString> firebaseCustomToken = QStringLiteral("custom-token-ada");
        double expiresIn = 3600;
    };

    explicit FakeAuthBackend(FakeCloudServer &server, QString apiKey = QStringLiteral("test-api-key"),
                             QString googleClientID = QStringLiteral("test-client.apps.googleusercontent.com"));

    QString apiKey() const { return m_apiKey; }
    QString googleClientID() const { return m_googleClientID; }
    QUrl root() const { return m_server.url(QStringLiteral("/")); }
    FakeCloudServer &server() { return m_server; }

    // Identity Toolkit accounts.
    void addCustomToken(const QString &token, const FirebaseUser &user);
    void addPasswordUser(const QString &email, const QString &password, const QString &localId);
    // Makes a Firebase refresh token unknown, as after a revocation.
    void revokeFirebaseRefreshTokens();
    // Told of every Firebase ID token issued (runs on the server thread), so
    // that a fake Firestore can accept exactly those tokens.
    void onIDTokenIssued(std::function<void(const QString &idToken, const QString &userID)> observer);

    void setDesktopAccount(const DesktopAccount &account);
    // Redirects the next browser visit with this state instead of the one it was given.
    void setLoginRedirectState(const QString &state);
    // The desktop refresh tokens the backend still honours.
    bool desktopRefreshTokenValid(const QString &token) const;

    // An unsigned JWT whose payload is `claims` (as a JSON object text).
    static QString makeJwt(const QByteArray &claimsJson);

private:
    std::optional<HttpResponse> handle(const HttpRequest &request);
    HttpResponse identityToolkit(const HttpRequest &request, bool password);
    HttpResponse secureToken(const HttpRequest &request);
    HttpResponse login(const HttpRequest &request);
    HttpResponse exchange(const HttpRequest &request);
    HttpResponse desktopRefresh(const HttpRequest &request);
    HttpResponse desktopSignOut(const HttpRequest &request);
    HttpResponse googleAuthorization(const HttpRequest &request);
    HttpResponse googleToken(const HttpRequest &request);
    QByteArray firebaseSession(const FirebaseUser &user, bool refreshForm);
    QByteArray desktopSession(const QString &refreshToken);

    FakeCloudServer &m_server;
    const QString m_apiKey;
    const QString m_googleClientID;

    mutable QMutex m_mutex;
    std::function<void(const QString &, const QString &)> m_idTokenObserver;
    int m_serial = 0;
    QHash<QString, FirebaseUser> m_customTokens;
    QHash<QString, std::pair<QString, FirebaseUser>> m_passwordUsers; // email -> (password, user)
    QHash<QString, FirebaseUser> m_firebaseRefreshTokens;
    DesktopAccount m_desktopAccount;
    std::optional<QString> m_loginRedirectState;
    struct PendingCode {
        QString challenge;
        QString state;
        QString redirect;
    };
    QHash<QString, PendingCode> m_desktopCodes;
    QHash<QString, PendingCode> m_googleCodes;
    QHash<QString, bool> m_desktopRefreshTokens;
};

} // namespace quillane::test
