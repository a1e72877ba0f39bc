/*
 * Checks how the Firebase configuration is put together from environment variables, an optional
 * deployment file and built-in defaults. Both sources are passed in as maps, and the tests cover
 * which one wins, which values count as absent, and how numbers and booleans are parsed.
 */
#include "services/sync/FirebaseRuntimeConfig.h"

#include <gtest/gtest.h>

using namespace quillane;

namespace {

// Takes the environment as an argument, so the variables of the machine running the tests have no
// effect.
FirebaseRuntimeConfig config(QHash<QString, QString> environment, std::optional<QVariantMap> bundle = std::nullopt)
{
    return FirebaseRuntimeConfig::fromEnvironment(environment, bundle);
}

} // namespace

TEST(FirebaseRuntimeConfig, EnvironmentFirstThenTheDeploymentFile)
{
    EXPECT_EQ(config({}), FirebaseRuntimeConfig{});
    // A blank environment value counts as absent and falls through to the file, whose text is then
    // trimmed.
    EXPECT_EQ(config({{"FIREBASE_PROJECT_ID", " \n"}}, QVariantMap{{"FIREBASE_PROJECT_ID", "  bundled \n"}}).projectID,
              "bundled");
    EXPECT_EQ(config({{"FIREBASE_PROJECT_ID", "  env\t"}}, QVariantMap{{"FIREBASE_PROJECT_ID", "bundled"}}).projectID,
              "env");
    EXPECT_EQ(config({}, QVariantMap{{"FIREBASE_SYNC_COLLECTION", "   "}}).collectionID, "quillaneSyncEnvelopes");
    // A list cannot be read as text, so the built-in project is used.
    EXPECT_EQ(config({}, QVariantMap{{"FIREBASE_PROJECT_ID", QVariantList{1, 2}}}).projectID, "quillane-7c1e2");
    EXPECT_FALSE(
        config({{"FIREBASE_GOOGLE_OAUTH_CLIENT_ID", " "}}, QVariantMap{{"FIREBASE_GOOGLE_OAUTH_CLIENT_ID", ""}})
            .googleOAuthClientID.has_value());

    // The email is kept even when the password is missing; the two are read independently.
    const auto halfCredentials = config({{"FIREBASE_AUTH_EMAIL", "me@example.com"}});
    EXPECT_EQ(halfCredentials.authEmail, QString("me@example.com"));
    EXPECT_FALSE(halfCredentials.authPassword.has_value());
}

TEST(FirebaseRuntimeConfig, SecretsComeFromTheEnvironmentOnly)
{
    // The same file value is ignored on its own and also loses to the environment below.
    const QVariantMap shipped{{"FIREBASE_AUTH_PASSWORD", "shipped"}, {"FIREBASE_ID_TOKEN", "shipped"}};
    const auto fromFile = config({}, shipped);
    EXPECT_FALSE(fromFile.authPassword.has_value());
    EXPECT_FALSE(fromFile.staticIDToken.has_value());
    EXPECT_EQ(config({{"FIREBASE_AUTH_PASSWORD", "secret"}}, shipped).authPassword, QString("secret"));
}

TEST(FirebaseRuntimeConfig, PullLimitIsA64BitIntegerClampedTo50Through500)
{
    // Text that is not a whole number gives the default of 250, while a valid number is clamped.
    // So 9223372036854775807, the largest 64-bit value, becomes 500, but one more overflows and
    // gives 250.
    const std::vector<std::pair<QString, qint64>> cases{
        {"75", 75},
        {"+75", 75},
        {"0", 50},
        {"-5", 50},
        {"50", 50},
        {"51", 51},
        {"1000", 500},
        {"1e3", 250},
        {"12 apples", 250},
        {"9223372036854775808", 250},
        {"9223372036854775807", 500},
        {"-9223372036854775808", 50},
        {"", 250},
        {"+", 250},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(config({{"FIREBASE_SYNC_PULL_LIMIT", text}}).pullLimit, expected) << text.toStdString();
    }
    EXPECT_EQ(config({}).pullLimit, 250);
    // The file may hold a real number instead of text.
    EXPECT_EQ(config({}, QVariantMap{{"FIREBASE_SYNC_PULL_LIMIT", 300}}).pullLimit, 300);
}

TEST(FirebaseRuntimeConfig, BooleansAndAnonymousSignIn)
{
    EXPECT_TRUE(config({}).useAnonymousAuth);
    // Blank or unknown words keep the default of true; only a recognised "no" turns anonymous
    // sign-in off.
    EXPECT_TRUE(config({{"FIREBASE_AUTH_ANONYMOUS", ""}}).useAnonymousAuth);
    EXPECT_TRUE(config({{"FIREBASE_AUTH_ANONYMOUS", "perhaps"}}).useAnonymousAuth);
    EXPECT_FALSE(config({{"FIREBASE_AUTH_ANONYMOUS", "  OFF \n"}}).useAnonymousAuth);
    EXPECT_FALSE(config({}, QVariantMap{{"FIREBASE_AUTH_ANONYMOUS", false}}).useAnonymousAuth);

    EXPECT_EQ(FirebaseRuntimeConfig::parseBool(QString("YeS")), true);
    EXPECT_EQ(FirebaseRuntimeConfig::parseBool(QString("N")), false);
    // No value, rather than false, lets the caller tell an unreadable setting from a refusal and
    // apply its default.
    EXPECT_EQ(FirebaseRuntimeConfig::parseBool(QString("2")), std::nullopt);
    EXPECT_EQ(FirebaseRuntimeConfig::parseBool(std::nullopt), std::nullopt);
}
