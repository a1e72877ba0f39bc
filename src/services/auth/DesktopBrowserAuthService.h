#pragma once

// Sign-in with the product's web backend through the default browser: the
// desktop login page gets a PKCE challenge and a loopback callback address,
// the browser comes back with an authorization code, and the code is
// exchanged for an account session. Also refreshes a session and reports a
// sign-out to the backend.

#include "core/AuthServices.h"
#include "models/JsonCoding.h"
#include "services/auth/AuthHttp.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace quillane {

class DesktopBrowserSignInError : public AuthError {
public:
    enum class Kind {
        callbackError,
        invalidExchangeResponse,
        missingConfiguration,
        invalidConfiguration,
        browserLaunchFailed,
        callbackTimeout,
        invalidCallback
    };

    static DesktopBrowserSignInError callbackError(const QString &message);
    static DesktopBrowserSignInError invalidExchangeResponse(const QString &message);
    static DesktopBrowserSignInError missingConfiguration();
    static DesktopBrowserSignInError invalidConfiguration();
    static DesktopBrowserSignInError browserLaunchFailed();
    static DesktopBrowserSignInError callbackTimeout();
    static DesktopBrowserSignInError invalidCallback();

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }

private:
    DesktopBrowserSignInError(Kind kind, const QString &message, const QString &description);
    Kind m_kind;
    QString m_message;
};

struct DesktopAuthRuntimeConfig {
    QUrl loginURL;
    QUrl exchangeURL;
    QUrl refreshURL;
    QUrl signOutURL;
    QString callbackPath;

    bool operator==(const DesktopAuthRuntimeConfig &) const = default;

    // The production web backend; the built-in addresses hang below it.
    static QString defaultBackendOrigin() { return QStringLiteral("https://quillane.app"); }

    // Each QUILLANE_DESKTOP_AUTH_ key from the environment, else from the
    // deployment values (string values only), else built from
    // `backendOrigin`. None when the login or exchange address is unusable:
    // every address must be https (plain http only for loopback hosts).
    static std::optional<DesktopAuthRuntimeConfig> fromEnvironment(
        const QHash<QString, QString> &environment, const std::optional<QVariantMap> &bundleInfo,
        const QString &backendOrigin = defaultBackendOrigin());
    // From the process environment and the deployment file.
    static std::optional<DesktopAuthRuntimeConfig> fromDeployment(
        const QString &backendOrigin = defaultBackendOrigin());
};

class DesktopBrowserAuthService : public QObject, public DesktopBrowserAuthManaging {
    Q_OBJECT
public:
    using OpenURL = std::function<bool(const QUrl &)>;

    // Opens the address in the user's default browser.
    static bool openInDefaultBrowser(const QUrl &url);
    // The application's version, else "dev".
    static QString defaultAppVersion();

    DesktopBrowserAuthService(DesktopAuthRuntimeConfig config, QNetworkAccessManager *network,
                              OpenURL openURL = openInDefaultBrowser,
                              std::function<QString()> appVersion = defaultAppVersion,
                              NowProvider currentDate = quillane::currentDate,
                              std::chrono::milliseconds callbackTimeout = std::chrono::seconds(180),
                              QObject *parent = nullptr);

    QCoro::Task<DesktopAccountSession> signIn() override;
    QCoro::Task<DesktopAccountSession> refresh(DesktopAccountSession session) override;
    QCoro::Task<void> signOut(DesktopAccountSession session) override;

    const DesktopAuthRuntimeConfig &config() const { return m_config; }

private:
    QCoro::Task<DesktopAccountSession> performSessionRequest(QUrl url, QJsonObject body);

    DesktopAuthRuntimeConfig m_config;
    QNetworkAccessManager *m_network;
    OpenURL m_openURL;
    std::function<QString()> m_appVersion;
    NowProvider m_currentDate;
    std::chrono::milliseconds m_callbackTimeout;
};

} // namespace quillane
