/*
 * Pins the raw enum strings, the exact JSON text and the default policy of the organization
 * records. Records are built in memory or parsed from literal JSON, written with toJson, read back
 * with fromJson and compared with their own equality operators. Other inputs carry a missing,
 * mistyped or misspelled value and must end in JsonError. The tests share no mutable state, so
 * they can run in any order.
 */
#include "models/OrganizationModels.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/QtPrinters.h"

using namespace quillane;

TEST(OrganizationModelsTest, RolesAndStatuses)
{
    // Comparing the collected list as a whole checks order and count along with spelling, so
    // adding or moving a case fails here.
    QStringList roles;
    for (const auto role : teamRoleAllCases()) {
        roles << toRaw(role);
    }
    EXPECT_EQ(roles, (QStringList{"owner", "admin", "member", "viewer"}));
    QStringList statuses;
    for (const auto status : membershipStatusAllCases()) {
        statuses << toRaw(status);
    }
    EXPECT_EQ(statuses, (QStringList{"active", "invited", "suspended"}));
    // The lookup is case-sensitive: "owner" is a role, "Owner" yields nothing.
    EXPECT_FALSE(teamRoleFromRaw(QStringLiteral("Owner")));
    EXPECT_FALSE(membershipStatusFromRaw(QStringLiteral("banned")));
}

TEST(OrganizationModelsTest, MembershipJson)
{
    const OrganizationMembership invited = OrganizationMembership::fromJson(
        json::parse(R"({"orgID":"org-1","userID":"user-7","role":"member","status":"invited"})"));
    // The extra parentheses keep the preprocessor from splitting the braced initialiser at its
    // commas into several macro arguments.
    EXPECT_EQ(invited, (OrganizationMembership{"org-1", "user-7", TeamRole::member, MembershipStatus::invited, {}}));
    EXPECT_EQ(invited.id(), QStringLiteral("org-1:user-7"));
    // QJsonObject keeps its keys sorted, so the text can be compared byte for byte. An unset
    // joinedAt leaves its key out instead of writing null.
    EXPECT_EQ(json::compact(invited.toJson()),
              QByteArray(R"({"orgID":"org-1","role":"member","status":"invited","userID":"user-7"})"));

    OrganizationMembership joined = invited;
    joined.joinedAt = 12.5;
    EXPECT_NE(joined, invited);
    EXPECT_EQ(json::compact(joined.toJson()),
              QByteArray(R"({"joinedAt":12.5,"orgID":"org-1","role":"member","status":"invited","userID":"user-7"})"));
    EXPECT_EQ(OrganizationMembership::fromJson(joined.toJson()), joined);

    // Unknown role, wrongly cased status, missing status, and text for joinedAt. The last shows
    // that an optional field may be absent but not of the wrong type.
    for (const char *bad : {R"({"orgID":"o","userID":"u","role":"boss","status":"active"})",
                            R"({"orgID":"o","userID":"u","role":"admin","status":"Active"})",
                            R"({"orgID":"o","userID":"u","role":"admin"})",
                            R"({"orgID":"o","userID":"u","role":"admin","status":"active","joinedAt":"today"})"}) {
        EXPECT_THROW(OrganizationMembership::fromJson(json::parse(bad)), JsonError) << bad;
    }
}

TEST(OrganizationModelsTest, ProfileJson)
{
    const OrganizationProfile profile{QStringLiteral("local-org"), QStringLiteral("Local Team"), std::nullopt, -3.25};
    EXPECT_EQ(json::compact(profile.toJson()),
              QByteArray(R"({"createdAt":-3.25,"id":"local-org","name":"Local Team"})"));
    EXPECT_EQ(OrganizationProfile::fromJson(profile.toJson()), profile);
    OrganizationProfile withDomain = profile;
    withDomain.primaryDomain = QStringLiteral("example.org");
    EXPECT_EQ(OrganizationProfile::fromJson(withDomain.toJson()), withDomain);
    // An explicit null for primaryDomain reads the same as a missing key, which is why the result
    // equals the profile without a domain.
    EXPECT_EQ(OrganizationProfile::fromJson(
                  json::parse(R"({"createdAt":-3.25,"id":"local-org","name":"Local Team","primaryDomain":null})")),
              profile);
    // createdAt has no fallback, so leaving it out makes the whole record unreadable.
    EXPECT_THROW(OrganizationProfile::fromJson(json::parse(R"({"id":"a","name":"b"})")), JsonError);
}

TEST(OrganizationModelsTest, DefaultPolicy)
{
    // The stamp counts seconds from 2001, so the epoch lies 11,323 days of 86,400 seconds before
    // it: -978307200.
    const OrganizationPolicy &policy = OrganizationPolicy::defaultValue();
    // Built field by field: the default is stamped at the Unix epoch, not at
    // the 2001 reference date a value-initialised policy carries.
    EXPECT_EQ(policy, (OrganizationPolicy{true, true, false, -978307200.0}));
    EXPECT_NE(policy, OrganizationPolicy{});
    // Equality looks at every field.
    const std::vector<std::function<void(OrganizationPolicy &)>> changes{
        [](OrganizationPolicy &p) { p.allowMemberTeamDictionaryEdits = false; },
        [](OrganizationPolicy &p) { p.allowMemberTeamSnippetEdits = false; },
        [](OrganizationPolicy &p) { p.requireAdminForTeamResourceDeletion = true; },
        [](OrganizationPolicy &p) { p.updatedAt += 0.5; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // A fresh copy per round means exactly one field differs from the default. The round trip
        // below then proves that this field is both written and read, since a dropped one would
        // come back with another value.
        OrganizationPolicy changed = policy;
        changes[i](changed);
        EXPECT_NE(changed, policy) << "field " << i;
        EXPECT_EQ(OrganizationPolicy::fromJson(changed.toJson()), changed) << "field " << i;
    }
    EXPECT_TRUE(policy.allowMemberTeamDictionaryEdits);
    EXPECT_TRUE(policy.allowMemberTeamSnippetEdits);
    EXPECT_FALSE(policy.requireAdminForTeamResourceDeletion);
    EXPECT_EQ(json::compact(policy.toJson()),
              QByteArray(R"({"allowMemberTeamDictionaryEdits":true,"allowMemberTeamSnippetEdits":true,)"
                         R"("requireAdminForTeamResourceDeletion":false,"updatedAt":-978307200})"));
    EXPECT_EQ(OrganizationPolicy::fromJson(policy.toJson()), policy);
    // The missing key is requireAdminForTeamResourceDeletion. It must be refused rather than
    // filled in from the default policy.
    EXPECT_THROW(OrganizationPolicy::fromJson(json::parse(
                     R"({"allowMemberTeamDictionaryEdits":true,"allowMemberTeamSnippetEdits":true,"updatedAt":0})")),
                 JsonError);
}
