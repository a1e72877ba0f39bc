#pragma once

// The one-shot loopback receiver of a browser sign-in: listens on a free port
// of 127.0.0.1 only, answers the browser's single request with a small page
// and hands the authorization code and state to the waiting sign-in, once.
// Also the random state and verifier strings and the PKCE S256 challenge.
//
// The state is checked before the browser is answered: a request whose state
// is not the one this sign-in sent gets the failure page, never the success
// page, so the browser never tells the user a forged callback succeeded.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace quillane {

struct LoopbackAuthorizationCodeResult {
    QString code;
    QString state;
    bool operator==(const LoopbackAuthorizationCodeResult &) const = default;
};

// Has no texts of its own: each sign-in translates it into its own error.
class LoopbackAuthorizationError : public std::exception {
public:
    enum class Kind {
        callbackError,
        callbackTimeout,
        invalidCallback,
        stateMismatch,
        // The address the browser was to open is not valid.
        invalidAuthorizationURL,
        browserLaunchFailed
    };

    static LoopbackAuthorizationError callbackError(const QString &message)
    {
        return LoopbackAuthorizationError(Kind::callbackError, message);
    }
    static LoopbackAuthorizationError callbackTimeout()
    {
        return LoopbackAuthorizationError(Kind::callbackTimeout, {});
    }
    static LoopbackAuthorizationError invalidCallback()
    {
        return LoopbackAuthorizationError(Kind::invalidCallback, {});
    }
    static LoopbackAuthorizationError stateMismatch() { return LoopbackAuthorizationError(Kind::stateMismatch, {}); }
    static LoopbackAuthorizationError invalidAuthorizationURL()
    {
        return LoopbackAuthorizationError(Kind::invalidAuthorizationURL, {});
    }
    static LoopbackAuthorizationError browserLaunchFailed()
    {
        return LoopbackAuthorizationError(Kind::browserLaunchFailed, {});
    }

    Kind kind() const { return m_kind; }
    // The provider's "error" parameter of callbackError.
    QString message() const { return m_message; }
    const char *what() const noexcept override { return "loopback authorization error"; }
    bool operator==(const LoopbackAuthorizationError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    LoopbackAuthorizationError(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    QString m_message;
};

namespace OAuthURLSafe {
// `length` characters drawn uniformly from the 66 unreserved characters of
// RFC 3986 with the system's secure random generator.
QString randomString(int length);
} // namespace OAuthURLSafe

namespace DesktopAuthPKCEPair {
// RFC 7636 S256: base64url(SHA-256(verifier)) without padding.
QString challenge(const QString &verifier);
} // namespace DesktopAuthPKCEPair

// What the token exchange of a browser sign-in needs once the browser is back.
struct BrowserAuthorizationCode {
    QUrl redirectURL;
    QString state;
    QString verifier;
    QString code;
};

class LoopbackAuthorizationReceiver : public QObject {
    Q_OBJECT
public:
    // The address the browser opens, from the redirect address, the state and the S256 challenge.
    using AuthorizationURL =
        std::function<QUrl(const QUrl &redirectURL, const QString &state, const QString &challenge)>;
    using OpenURL = std::function<bool(const QUrl &)>;

    explicit LoopbackAuthorizationReceiver(QString callbackPath, QObject *parent = nullptr);
    ~LoopbackAuthorizationReceiver() override;

    // Starts listening; returns "http://127.0.0.1:<port><callbackPath>".
    // A listener that cannot start throws AuthNetworkError.
    QCoro::Task<QUrl> start();

    // The state this sign-in sent; requests are answered against it. Call it
    // before the browser is opened (the wait sets it too).
    void expectState(const QString &state);

    QCoro::Task<LoopbackAuthorizationCodeResult> waitForAuthorizationCode(QString expectedState,
                                                                          std::chrono::milliseconds timeout);

    // The browser half of an authorization-code sign-in with PKCE: starts
    // listening, draws a fresh state and verifier, opens the address formed by
    // `authorizationURL` and waits for the code. Every failure is a
    // LoopbackAuthorizationError, except a listener that cannot start
    // (AuthNetworkError).
    // The listener stays up until stop() or the receiver's end, so the caller
    // decides whether it outlives the token exchange.
    QCoro::Task<BrowserAuthorizationCode> authorizeInBrowser(AuthorizationURL authorizationURL, OpenURL openURL,
                                                             std::chrono::milliseconds timeout);

    // Stops listening and fails a pending wait with callbackTimeout.
    void stop();

    // The page sent to the browser for a status ("200 OK" is success).
    static QByteArray httpResponse(const QByteArray &status, const QString &title, const QString &message);

    using Outcome = std::variant<LoopbackAuthorizationCodeResult, LoopbackAuthorizationError>;
    // Parses the head of the browser's request.
    static Outcome parseAuthorizationCallback(const QByteArray &data, const QString &callbackPath);

Q_SIGNALS:
    void authorizationAnswered();

private:
    void onNewConnection();
    void handleRequest(QTcpSocket *socket, const QByteArray &data);
    void answerAuthorizationOnce(const Outcome &outcome);

    QString m_callbackPath;
    QTcpServer *m_server;
    QTimer *m_timeout;
    QString m_expectedState;
    std::optional<Outcome> m_outcome;
};

} // namespace quillane
