#pragma once

// Account sign-in and cloud-sync session records, and the statuses the
// interface shows for them. The sessions hold tokens: they are stored only in
// the keychain and must never be logged.

#include "models/JsonCoding.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>

namespace quillane {

struct DesktopAccountSession {
    QString userID;
    QString email;
    std::optional<QString> displayName;
    QString accessToken;
    QString refreshToken;
    Date expiresAt = 0;
    std::optional<QString> firebaseCustomToken;

    // The display name without surrounding white space; absent when blank.
    std::optional<QString> trimmedDisplayName() const;

    bool operator==(const DesktopAccountSession &other) const;
    QJsonObject toJson() const;
    static DesktopAccountSession fromJson(const QJsonValue &value);
};

struct CloudSyncPersistedSession {
    QString userID;
    QString email;
    QString refreshToken;
    bool syncEnabled = false;
    // Highest logical clock already pulled; the pull cursor restarts from it.
    qint64 lastRemoteClock = 0;

    bool operator==(const CloudSyncPersistedSession &other) const;
    QJsonObject toJson() const;
    static CloudSyncPersistedSession fromJson(const QJsonValue &value);
};

class DesktopAccountStatus {
public:
    enum class Kind { signedOut, signingIn, signedIn, refreshing, error };

    DesktopAccountStatus() = default;
    static DesktopAccountStatus signedOut() { return DesktopAccountStatus(Kind::signedOut, {}); }
    static DesktopAccountStatus signingIn() { return DesktopAccountStatus(Kind::signingIn, {}); }
    static DesktopAccountStatus signedIn() { return DesktopAccountStatus(Kind::signedIn, {}); }
    static DesktopAccountStatus refreshing() { return DesktopAccountStatus(Kind::refreshing, {}); }
    static DesktopAccountStatus error(const QString &message) { return DesktopAccountStatus(Kind::error, message); }

    Kind kind() const { return m_kind; }
    // The message of the error case; empty otherwise.
    QString message() const { return m_message; }

    QString title() const;
    QString detailText() const;
    QString actionTitle() const;
    bool isBusy() const;

    bool operator==(const DesktopAccountStatus &other) const = default;

private:
    DesktopAccountStatus(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind m_kind = Kind::signedOut;
    QString m_message;
};

class CloudSyncStatus {
public:
    enum class Kind { signedOut, signingIn, signingUp, restoring, syncing, synced, paused, error };

    CloudSyncStatus() = default;
    static CloudSyncStatus signedOut() { return CloudSyncStatus(Kind::signedOut, {}); }
    static CloudSyncStatus signingIn() { return CloudSyncStatus(Kind::signingIn, {}); }
    static CloudSyncStatus signingUp() { return CloudSyncStatus(Kind::signingUp, {}); }
    static CloudSyncStatus restoring() { return CloudSyncStatus(Kind::restoring, {}); }
    static CloudSyncStatus syncing() { return CloudSyncStatus(Kind::syncing, {}); }
    static CloudSyncStatus synced() { return CloudSyncStatus(Kind::synced, {}); }
    static CloudSyncStatus paused() { return CloudSyncStatus(Kind::paused, {}); }
    static CloudSyncStatus error(const QString &message) { return CloudSyncStatus(Kind::error, message); }

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }

    // The error's message is not part of the title.
    QString title() const;
    // Every case but signedOut, errors included.
    bool isSignedIn() const { return m_kind != Kind::signedOut; }

    bool operator==(const CloudSyncStatus &other) const = default;

private:
    CloudSyncStatus(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind m_kind = Kind::signedOut;
    QString m_message;
};

} // namespace quillane
