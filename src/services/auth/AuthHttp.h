#pragma once

// What the sign-in services share: their error base, the HTTP exchange with a
// 60-second limit, strict JSON field reading and the address rule. Requests
// and answers carry tokens, so nothing here ever logs a request or a body.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <qcorotask.h>

#include <exception>
#include <optional>
#include <string>

class QNetworkAccessManager;

namespace quillane {

// Base of the accounts errors: a fixed English description shown to the user.
class AuthError : public std::exception {
public:
    QString description() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

protected:
    explicit AuthError(const QString &description);

private:
    QString m_description;
    std::string m_what;
};

// The HTTP exchange itself failed: no connection, time-out, TLS failure.
class AuthNetworkError : public AuthError {
public:
    explicit AuthNetworkError(const QString &message)
        : AuthError(message)
    {
    }
};

// An answer whose body is not the JSON record that was expected.
class AuthDecodingError : public AuthError {
public:
    enum class Kind { dataCorrupted, keyNotFound, typeMismatch };
    AuthDecodingError(Kind kind, const QString &key);
    Kind kind() const { return m_kind; }
    // The key concerned; empty when the body as a whole is unreadable.
    QString key() const { return m_key; }

private:
    Kind m_kind;
    QString m_key;
};

namespace auth {

inline constexpr int kRequestTimeoutMs = 60000;

struct HttpAnswer {
    // False when the exchange ended without an HTTP status line.
    bool isHttp = true;
    int status = 0;
    QByteArray body;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

// POSTs `body` and returns the answer whatever its status; a failed exchange
// throws AuthNetworkError. Redirects stay on the same origin, so a body with a
// token never travels elsewhere.
QCoro::Task<HttpAnswer> post(QNetworkAccessManager *network, QUrl url, QByteArray contentType, QByteArray body);

// A service address that may carry credentials: https, or plain http to a
// loopback host (local test servers only).
bool isAllowedServiceAddress(const QUrl &url);

// `root` (which may carry a path of its own) followed by `path`.
QUrl appendPath(const QUrl &root, const QString &path);

// The text of UTF-8 bytes; none when they are not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray &bytes);

// The body as one JSON object, or AuthDecodingError.
QJsonObject decodeObject(const QByteArray &body);
QString requireString(const QJsonObject &object, const QString &key);
// Missing or null reads as absent; another type fails.
std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
std::optional<double> optionalNumber(const QJsonObject &object, const QString &key);

// Every character outside the unreserved set percent-encoded, as form values need.
QByteArray formValue(const QString &text);

} // namespace auth
} // namespace quillane
