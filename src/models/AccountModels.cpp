/*
 * Converts the account and cloud-sync session records to JSON and back, compares them, and
 * supplies the wording for each status kind. Each fromJson reads the keys its toJson writes; the
 * two sides spell them out separately, so a key renamed in one must be renamed in the other or
 * stored records no longer match. Status texts depend on the kind alone, except that a desktop
 * account error shows the message it was created with. Nothing here keeps state between calls.
 */
#include "models/AccountModels.h"

#include "models/ValueRules.h"

namespace quillane {

// Works on a copy and leaves the stored displayName as it was: "  Sam " gives "Sam", while "   "
// gives no value, so a caller needs only one test for a missing name.
std::optional<QString> DesktopAccountSession::trimmedDisplayName() const
{
    if (!displayName) {
        return std::nullopt;
    }
    const QString trimmed = displayName->trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// The user-facing texts go through sameText, whereas the tokens must match exactly. Tokens and
// expiry count too, so a session with a renewed access token differs from its earlier copy even
// though the account is the same.
bool DesktopAccountSession::operator==(const DesktopAccountSession &other) const
{
    return sameText(userID, other.userID) && sameText(email, other.email) && sameText(displayName, other.displayName)
        && accessToken == other.accessToken && refreshToken == other.refreshToken && expiresAt == other.expiresAt
        && firebaseCustomToken == other.firebaseCustomToken;
}

// The result carries the tokens in plain text, so it needs the same care as the session itself.
QJsonObject DesktopAccountSession::toJson() const
{
    QJsonObject object{
        {QStringLiteral("userID"), userID},
        {QStringLiteral("email"), email},
        {QStringLiteral("accessToken"), accessToken},
        {QStringLiteral("refreshToken"), refreshToken},
        {QStringLiteral("expiresAt"), json::dateValue(expiresAt)},
    };
    // The two optional fields are added apart from the initializer list, since that list gives
    // every key it names a value.
    json::putOptional(object, QStringLiteral("displayName"), displayName);
    json::putOptional(object, QStringLiteral("firebaseCustomToken"), firebaseCustomToken);
    return object;
}

// The fields that toJson writes unconditionally are read with the require helpers, the two
// optional ones with optionalString.
DesktopAccountSession DesktopAccountSession::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("account session"));
    DesktopAccountSession session;
    session.userID = json::requireString(object, QStringLiteral("userID"));
    session.email = json::requireString(object, QStringLiteral("email"));
    session.displayName = json::optionalString(object, QStringLiteral("displayName"));
    session.accessToken = json::requireString(object, QStringLiteral("accessToken"));
    session.refreshToken = json::requireString(object, QStringLiteral("refreshToken"));
    session.expiresAt = json::requireDate(object, QStringLiteral("expiresAt"));
    session.firebaseCustomToken = json::optionalString(object, QStringLiteral("firebaseCustomToken"));
    return session;
}

// The pull cursor takes part: two sessions alike but for a lastRemoteClock of 41 and 42 are
// unequal, so progress in syncing counts as a change.
bool CloudSyncPersistedSession::operator==(const CloudSyncPersistedSession &other) const
{
    return sameText(userID, other.userID) && sameText(email, other.email) && refreshToken == other.refreshToken
        && syncEnabled == other.syncEnabled && lastRemoteClock == other.lastRemoteClock;
}

QJsonObject CloudSyncPersistedSession::toJson() const
{
    return QJsonObject{
        {QStringLiteral("userID"), userID},
        {QStringLiteral("email"), email},
        {QStringLiteral("refreshToken"), refreshToken},
        {QStringLiteral("syncEnabled"), syncEnabled},
        {QStringLiteral("lastRemoteClock"), lastRemoteClock},
    };
}

CloudSyncPersistedSession CloudSyncPersistedSession::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("cloud sync session"));
    CloudSyncPersistedSession session;
    session.userID = json::requireString(object, QStringLiteral("userID"));
    session.email = json::requireString(object, QStringLiteral("email"));
    session.refreshToken = json::requireString(object, QStringLiteral("refreshToken"));
    session.syncEnabled = json::requireBool(object, QStringLiteral("syncEnabled"));
    session.lastRemoteClock = json::requireInt(object, QStringLiteral("lastRemoteClock"));
    return session;
}

QString DesktopAccountStatus::title() const
{
    switch (m_kind) {
    case Kind::signedOut:
        return QStringLiteral("Signed Out");
    case Kind::signingIn:
        return QStringLiteral("Signing In");
    case Kind::signedIn:
        return QStringLiteral("Signed In");
    case Kind::refreshing:
        return QStringLiteral("Refreshing");
    case Kind::error:
        return QStringLiteral("Account Error");
    }
    // Each kind returns above. The switch has no default, which lets the compiler warn when a new
    // kind lacks a title; this line only serves a value outside the enum.
    return {};
}

QString DesktopAccountStatus::detailText() const
{
    switch (m_kind) {
    case Kind::signedOut:
        return QStringLiteral("This computer is not connected to a Quillane account yet.");
    case Kind::signingIn:
        return QStringLiteral("Complete authentication in your browser. Quillane is waiting for the browser callback "
                              "and secure session exchange.");
    case Kind::signedIn:
        return QStringLiteral("This computer is connected to your Quillane account.");
    case Kind::refreshing:
        return QStringLiteral("Refreshing the saved Quillane account session for this computer.");
    case Kind::error:
        // The only text here that varies: an error created with an empty message also has an empty
        // detail text.
        return m_message;
    }
    return {};
}

// Covers the busy and signed-in kinds too, where the wording tells a state rather than offering a
// step.
QString DesktopAccountStatus::actionTitle() const
{
    switch (m_kind) {
    case Kind::signedOut:
        return QStringLiteral("Sign in via browser");
    case Kind::signingIn:
        return QStringLiteral("Waiting for browser sign-in\u2026");
    case Kind::signedIn:
        return QStringLiteral("Signed in");
    case Kind::refreshing:
        return QStringLiteral("Refreshing account\u2026");
    case Kind::error:
        return QStringLiteral("Try browser sign-in again");
    }
    return {};
}

// True for the two kinds that wait on something still under way; an error is not busy, which
// agrees with its action title offering another try.
bool DesktopAccountStatus::isBusy() const
{
    return m_kind == Kind::signingIn || m_kind == Kind::refreshing;
}

QString CloudSyncStatus::title() const
{
    switch (m_kind) {
    case Kind::signedOut:
        return QStringLiteral("Signed Out");
    case Kind::signingIn:
        return QStringLiteral("Signing In");
    case Kind::signingUp:
        return QStringLiteral("Creating Account");
    case Kind::restoring:
        return QStringLiteral("Restoring");
    case Kind::syncing:
        return QStringLiteral("Syncing");
    case Kind::synced:
        return QStringLiteral("Up to Date");
    case Kind::paused:
        return QStringLiteral("Paused");
    case Kind::error:
        return QStringLiteral("Sync Error");
    }
    return {};
}

} // namespace quillane
