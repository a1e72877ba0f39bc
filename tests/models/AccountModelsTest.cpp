/*
 * Checks the account and cloud sync value types: their JSON form, their equality and the texts
 * shown for each status. The name and JSON tests start from one fixture session and change copies
 * of it, so no case affects another. JSON is compared as compact text, which pins key names and
 * the omission of absent fields, and is then read back to show that nothing was lost. The status
 * tests walk a table of states and afterwards cover how error states compare.
 */
#include "models/AccountModels.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/QtPrinters.h"

using namespace quillane;

namespace {
// The fields are filled by position, so reordering the struct breaks this. The two empty optionals
// are the display name and the custom token; an expiry of 0 is the reference date itself.
DesktopAccountSession session()
{
    return DesktopAccountSession{QStringLiteral("u-1"), QStringLiteral("ada@example.org"),
                                 std::nullopt,          QStringLiteral("acc"),
                                 QStringLiteral("ref"), 0,
                                 std::nullopt};
}
} // namespace

TEST(AccountModelsTest, TrimmedDisplayName)
{
    struct Case {
        std::optional<QString> name;
        std::optional<QString> trimmed;
    };
    // A name made only of whitespace counts as no name, just like an unset or null string, so
    // callers never get an empty text back. Outer spaces go, while the space inside "Ada Lovelace"
    // stays.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("  \n"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("  Ada Lovelace  "), QStringLiteral("Ada Lovelace")},
        {QStringLiteral("Ada"), QStringLiteral("Ada")},
    };
    for (const Case &c : cases) {
        DesktopAccountSession s = session();
        s.displayName = c.name;
        EXPECT_EQ(s.trimmedDisplayName(), c.trimmed);
    }
}

TEST(AccountModelsTest, DesktopSessionJson)
{
    const DesktopAccountSession minimal = session();
    // An unset optional leaves no key behind, not even a null. The keys come out in alphabetical
    // order because QJsonObject keeps them sorted.
    EXPECT_EQ(
        json::compact(minimal.toJson()),
        QByteArray(
            R"({"accessToken":"acc","email":"ada@example.org","expiresAt":0,"refreshToken":"ref","userID":"u-1"})"));
    EXPECT_EQ(DesktopAccountSession::fromJson(minimal.toJson()), minimal);

    DesktopAccountSession full = minimal;
    full.displayName = QStringLiteral("Ada");
    full.firebaseCustomToken = QStringLiteral("fct");
    // One day and half a second before the reference date, so both the sign and the fraction have
    // to survive the round trip.
    full.expiresAt = -86400.5; // before 2001 is negative
    EXPECT_EQ(json::compact(full.toJson()),
              QByteArray(R"({"accessToken":"acc","displayName":"Ada","email":"ada@example.org","expiresAt":-86400.5,)"
                         R"("firebaseCustomToken":"fct","refreshToken":"ref","userID":"u-1"})"));
    EXPECT_EQ(DesktopAccountSession::fromJson(full.toJson()), full);

    // Unknown keys are ignored, while a missing required key or one of the wrong type throws.
    QJsonObject extra = minimal.toJson();
    extra[QStringLiteral("scope")] = QStringLiteral("sync");
    EXPECT_EQ(DesktopAccountSession::fromJson(extra), minimal);
    QJsonObject missing = minimal.toJson();
    missing.remove(QStringLiteral("refreshToken"));
    EXPECT_THROW(DesktopAccountSession::fromJson(missing), JsonError);
    // The expiry is a number of seconds; ISO text is refused rather than converted.
    QJsonObject textDate = minimal.toJson();
    textDate[QStringLiteral("expiresAt")] = QStringLiteral("2030-01-01T00:00:00Z");
    EXPECT_THROW(DesktopAccountSession::fromJson(textDate), JsonError);
}

TEST(AccountModelsTest, CloudSyncSessionJson)
{
    // The clock is 2^53 - 1, the top of the range in which a double holds each integer exactly.
    const CloudSyncPersistedSession s{QStringLiteral("fb-1"), QStringLiteral("a@b.c"), QStringLiteral("r"), true,
                                      9007199254740991LL};
    EXPECT_EQ(
        json::compact(s.toJson()),
        QByteArray(
            R"({"email":"a@b.c","lastRemoteClock":9007199254740991,"refreshToken":"r","syncEnabled":true,"userID":"fb-1"})"));
    EXPECT_EQ(CloudSyncPersistedSession::fromJson(s.toJson()), s);
    // A clock beyond what a double holds is still a session, read to the last digit.
    const QByteArray largeClock =
        R"({"email":"a@b.c","lastRemoteClock":9223372036854775807,"refreshToken":"r","syncEnabled":true,"userID":"fb-1"})";
    // Passing through a double would round this clock up to 9223372036854775808, so both reading
    // and writing must keep it as an integer.
    const CloudSyncPersistedSession large = CloudSyncPersistedSession::fromJson(json::parse(largeClock));
    EXPECT_EQ(large.lastRemoteClock, std::numeric_limits<qint64>::max());
    EXPECT_EQ(json::compact(large.toJson()), largeClock);
    // Each text breaks one field: the clock is missing, the clock has a fraction, the flag is text
    // instead of a boolean.
    for (const char *bad :
         {R"({"email":"a","refreshToken":"r","syncEnabled":true,"userID":"u"})",
          R"({"email":"a","lastRemoteClock":1.5,"refreshToken":"r","syncEnabled":true,"userID":"u"})",
          R"({"email":"a","lastRemoteClock":1,"refreshToken":"r","syncEnabled":"yes","userID":"u"})"}) {
        EXPECT_THROW(CloudSyncPersistedSession::fromJson(json::parse(bad)), JsonError) << bad;
    }
}

TEST(AccountModelsTest, AccountStatusTexts)
{
    struct Case {
        DesktopAccountStatus status;
        const char *title;
        const char *action;
        bool busy;
    };
    const Case cases[] = {
        {DesktopAccountStatus::signedOut(), "Signed Out", "Sign in via browser", false},
        {DesktopAccountStatus::signingIn(), "Signing In", "Waiting for browser sign-in\u2026", true},
        {DesktopAccountStatus::signedIn(), "Signed In", "Signed in", false},
        {DesktopAccountStatus::refreshing(), "Refreshing", "Refreshing account\u2026", true},
        {DesktopAccountStatus::error(QStringLiteral("Browser sign-in timed out.")), "Account Error",
         "Try browser sign-in again", false},
    };
    for (const Case &c : cases) {
        // The ellipsis in some texts takes several bytes in UTF-8, so reading them as Latin-1, as
        // the cloud sync test does with its plain titles, would not match.
        EXPECT_EQ(c.status.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(c.status.actionTitle(), QString::fromUtf8(c.action));
        EXPECT_EQ(c.status.isBusy(), c.busy);
        // The match is case-sensitive and goes by substring, so a detail text with the word
        // "Machine" would fail here too.
        EXPECT_FALSE(c.status.detailText().contains(QStringLiteral("Mac")));
    }
    // An error shows its own message as the detail text; the other states have fixed wording.
    EXPECT_EQ(DesktopAccountStatus::error(QStringLiteral("Browser sign-in timed out.")).detailText(),
              QStringLiteral("Browser sign-in timed out."));
    EXPECT_EQ(DesktopAccountStatus::signedOut().detailText(),
              QStringLiteral("This computer is not connected to a Quillane account yet."));
    EXPECT_EQ(DesktopAccountStatus(), DesktopAccountStatus::signedOut());
    // The message takes part in equality, so a change from one error to another counts as a change
    // of status. An error with an empty message still differs from the signed-out state.
    EXPECT_NE(DesktopAccountStatus::error(QStringLiteral("a")), DesktopAccountStatus::error(QStringLiteral("b")));
    EXPECT_EQ(DesktopAccountStatus::error(QStringLiteral("a")), DesktopAccountStatus::error(QStringLiteral("a")));
    EXPECT_NE(DesktopAccountStatus::error(QString()), DesktopAccountStatus::signedOut());
}

TEST(AccountModelsTest, CloudSyncStatus)
{
    const std::vector<std::pair<CloudSyncStatus, const char *>> cases{
        {CloudSyncStatus::signedOut(), "Signed Out"},
        {CloudSyncStatus::signingIn(), "Signing In"},
        {CloudSyncStatus::signingUp(), "Creating Account"},
        {CloudSyncStatus::restoring(), "Restoring"},
        {CloudSyncStatus::syncing(), "Syncing"},
        {CloudSyncStatus::synced(), "Up to Date"},
        {CloudSyncStatus::paused(), "Paused"},
        {CloudSyncStatus::error(QStringLiteral("offline")), "Sync Error"},
    };
    for (const auto &[status, title] : cases) {
        EXPECT_EQ(status.title(), QLatin1String(title));
        // Being signed in means any state but signedOut, including those still in progress and
        // errors. The two explicit checks after the loop state this without relying on kind().
        EXPECT_EQ(status.isSignedIn(), status.kind() != CloudSyncStatus::Kind::signedOut) << title;
    }
    EXPECT_TRUE(CloudSyncStatus::signingIn().isSignedIn());
    EXPECT_TRUE(CloudSyncStatus::error(QStringLiteral("x")).isSignedIn());
    EXPECT_NE(CloudSyncStatus::error(QStringLiteral("a")), CloudSyncStatus::error(QStringLiteral("b")));
    EXPECT_NE(CloudSyncStatus::error(QString()), CloudSyncStatus::paused());
}
