#pragma once

// The Firebase session of cloud sync: signs in with the custom token that the
// web backend issued (or with configured e-mail and password), keeps the ID
// token while it has more than a minute left, renews it with the refresh token
// and turns the session into the record the sync coordinator stores.
//
// A sign-out or restore wins over a sign-in or refresh still waiting for its
// answer: the late answer is dropped (OperationCancelled) and never brings a
// signed-out or replaced session back.

#include "core/SyncServices.h"
#include "models/AccountModels.h"
#include "models/JsonCoding.h"
#include "services/auth/AuthHttp.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcorotask.h>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace quillane {

class FirebaseAuthError : public AuthError {
public:
    enum class Kind { invalidResponse, missingCredentials, missingGoogleTokens };

    static FirebaseAuthError invalidResponse(const QString &text);
    static FirebaseAuthError missingCredentials();
    static FirebaseAuthError missingGoogleTokens();

    Kind kind() const { return m_kind; }
    // The text carried by invalidResponse.
    QString text() const { return m_text; }

private:
    FirebaseAuthError(Kind kind, const QString &text, const QString &description);
    Kind m_kind;
    QString m_text;
};

struct FirebaseAuthenticatedUser {
    QString userID;
    QString email;
    bool operator==(const FirebaseAuthenticatedUser &) const = default;
};

// The values of the Firebase deployment configuration that sign-in reads.
// The password comes from the environment only, never from a shipped file.
struct FirebaseAuthSettings {
    QString apiKey;
    std::optional<QString> authEmail;
    std::optional<QString> authPassword;
};

class FirebaseAuthTokenProvider : public QObject, public CloudSyncTokenProviding {
    Q_OBJECT
public:
    struct SessionToken {
        QString idToken;
        QString refreshToken;
        Date expiresAt = 0;
        FirebaseAuthenticatedUser user;
        bool operator==(const SessionToken &) const = default;
    };

    static QUrl defaultIdentityToolkitRoot() { return QUrl(QStringLiteral("https://identitytoolkit.googleapis.com")); }
    static QUrl defaultSecureTokenRoot() { return QUrl(QStringLiteral("https://securetoken.googleapis.com")); }

    // Both roots must be https (plain http only for loopback test servers);
    // anything else throws std::invalid_argument.
    FirebaseAuthTokenProvider(FirebaseAuthSettings settings, QNetworkAccessManager *network,
                              NowProvider now = currentDate, QUrl identityToolkitRoot = defaultIdentityToolkitRoot(),
                              QUrl secureTokenRoot = defaultSecureTokenRoot(), QObject *parent = nullptr);

    QCoro::Task<CloudSyncPersistedSession> signInWithCustomToken(QString token, QString fallbackEmail) override;
    QCoro::Task<CloudSyncPersistedSession> signIn(QString email, QString password);
    // A valid ID token, refreshing or signing in as needed.
    QCoro::Task<QString> currentIDToken() override;
    // The session's user without asking the network; missingCredentials
    // when there is no session or its user is blank.
    QString currentUserID() const override;

    CloudSyncPersistedSession persistedSession(bool syncEnabled, qint64 lastRemoteClock) const;
    // The next currentIDToken() refreshes before anything else is sent.
    void restore(const CloudSyncPersistedSession &session) override;
    void signOut() override;

    const std::optional<SessionToken> &sessionToken() const { return m_sessionToken; }

    // The claim's text from a JWT's payload (signature and expiry unchecked).
    static std::optional<QString> jwtClaim(const QString &name, const QString &token);

private:
    struct SignInResponse {
        QString idToken;
        std::optional<QString> refreshToken;
        std::optional<QString> expiresIn;
        std::optional<QString> localId;
        std::optional<QString> email;
    };

    QCoro::Task<CloudSyncPersistedSession> signInAt(QString endpoint, QJsonObject body, QString fallbackEmail);
    QCoro::Task<SignInResponse> identityToolkitRequest(QString endpoint, QJsonObject body);
    QCoro::Task<SessionToken> refreshSession(QString refreshToken);
    SessionToken makeSessionToken(const SignInResponse &response, const QString &fallbackEmail) const;
    QUrl serviceUrl(const QUrl &root, const QString &path) const;

    FirebaseAuthSettings m_settings;
    QNetworkAccessManager *m_network;
    NowProvider m_now;
    QUrl m_identityToolkitRoot;
    QUrl m_secureTokenRoot;
    std::optional<SessionToken> m_sessionToken;
    // Raised by every sign-in, sign-out and restore: a sign-in that started
    // earlier is dropped, so overlapping sign-ins to different accounts end
    // on the one asked for last, as the coordinator does.
    quint64 m_resetGeneration = 0;
    // Raised whenever the session is replaced or cleared: a refresh of an
    // earlier session is dropped.
    quint64 m_sessionGeneration = 0;
};

} // namespace quillane
