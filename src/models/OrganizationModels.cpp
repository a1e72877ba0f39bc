/*
 * Converts organization profiles, memberships and policies to JSON and back, and defines the raw
 * texts of roles and membership states. Records store an enum as its raw text and read it back
 * through the matching FromRaw function, so those texts are part of the stored format. Optional
 * fields are left out when empty. Profiles and memberships compare their text through sameText,
 * while the policy, which has no text, uses the defaulted comparison.
 */
#include "models/OrganizationModels.h"

#include "models/EnumCoding.h"

namespace quillane {

// The second argument is the prefix of the function names declared in the header, such as
// teamRoleFromRaw. An enumerator may be renamed freely, but changing its text makes stored records
// unreadable under the new one.
QUILLANE_DEFINE_STRING_ENUM(TeamRole, teamRole, {TeamRole::owner, QStringLiteral("owner")},
                            {TeamRole::admin, QStringLiteral("admin")}, {TeamRole::member, QStringLiteral("member")},
                            {TeamRole::viewer, QStringLiteral("viewer")})

QUILLANE_DEFINE_STRING_ENUM(MembershipStatus, membershipStatus, {MembershipStatus::active, QStringLiteral("active")},
                            {MembershipStatus::invited, QStringLiteral("invited")},
                            {MembershipStatus::suspended, QStringLiteral("suspended")})

bool OrganizationProfile::operator==(const OrganizationProfile &other) const
{
    // Written out because the texts go through sameText instead of QString's own comparison. A new
    // field must be added here by hand, or two profiles differing only in it would compare equal.
    return sameText(id, other.id) && sameText(name, other.name) && sameText(primaryDomain, other.primaryDomain)
        && createdAt == other.createdAt;
}

QJsonObject OrganizationProfile::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("createdAt"), json::dateValue(createdAt)},
    };
    json::putOptional(object, QStringLiteral("primaryDomain"), primaryDomain);
    return object;
}

OrganizationProfile OrganizationProfile::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("organization profile"));
    OrganizationProfile profile;
    profile.id = json::requireString(object, QStringLiteral("id"));
    profile.name = json::requireString(object, QStringLiteral("name"));
    profile.primaryDomain = json::optionalString(object, QStringLiteral("primaryDomain"));
    profile.createdAt = json::requireDate(object, QStringLiteral("createdAt"));
    return profile;
}

QString OrganizationMembership::id() const
{
    // Derived on each call and not stored in the JSON: orgID "acme" and userID "u7" give
    // "acme:u7". Changing either field changes the identity.
    return orgID + QLatin1Char(':') + userID;
}

bool OrganizationMembership::operator==(const OrganizationMembership &other) const
{
    // The id needs no check of its own, since both of its parts are compared.
    return sameText(orgID, other.orgID) && sameText(userID, other.userID) && role == other.role
        && status == other.status && joinedAt == other.joinedAt;
}

QJsonObject OrganizationMembership::toJson() const
{
    QJsonObject object{
        {QStringLiteral("orgID"), orgID},
        {QStringLiteral("userID"), userID},
        {QStringLiteral("role"), toRaw(role)},
        {QStringLiteral("status"), toRaw(status)},
    };
    json::putOptionalDate(object, QStringLiteral("joinedAt"), joinedAt);
    return object;
}

OrganizationMembership OrganizationMembership::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("organization membership"));
    OrganizationMembership membership;
    membership.orgID = json::requireString(object, QStringLiteral("orgID"));
    membership.userID = json::requireString(object, QStringLiteral("userID"));
    // Role and status are mandatory; the member defaults of the struct, member and active, are not
    // used as a fallback for missing keys.
    membership.role = json::requireEnum(object, QStringLiteral("role"), teamRoleFromRaw);
    membership.status = json::requireEnum(object, QStringLiteral("status"), membershipStatusFromRaw);
    membership.joinedAt = json::optionalDate(object, QStringLiteral("joinedAt"));
    return membership;
}

const OrganizationPolicy &OrganizationPolicy::defaultValue()
{
    // The values are matched by position to the order of declaration, so reordering the three
    // flags in the struct would silently change their meaning here. The date is -978307200 in
    // seconds since 2001, not the member default 0, and therefore this policy does not equal a
    // default-constructed one.
    static const OrganizationPolicy policy{true, true, false, dateFromUnixSeconds(0)};
    return policy;
}

QJsonObject OrganizationPolicy::toJson() const
{
    return QJsonObject{
        {QStringLiteral("allowMemberTeamDictionaryEdits"), allowMemberTeamDictionaryEdits},
        {QStringLiteral("allowMemberTeamSnippetEdits"), allowMemberTeamSnippetEdits},
        {QStringLiteral("requireAdminForTeamResourceDeletion"), requireAdminForTeamResourceDeletion},
        {QStringLiteral("updatedAt"), json::dateValue(updatedAt)},
    };
}

// All four keys are mandatory; a missing flag is not filled in from defaultValue().
OrganizationPolicy OrganizationPolicy::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("organization policy"));
    OrganizationPolicy policy;
    policy.allowMemberTeamDictionaryEdits = json::requireBool(object, QStringLiteral("allowMemberTeamDictionaryEdits"));
    policy.allowMemberTeamSnippetEdits = json::requireBool(object, QStringLiteral("allowMemberTeamSnippetEdits"));
    policy.requireAdminForTeamResourceDeletion =
        json::requireBool(object, QStringLiteral("requireAdminForTeamResourceDeletion"));
    policy.updatedAt = json::requireDate(object, QStringLiteral("updatedAt"));
    return policy;
}

} // namespace quillane
