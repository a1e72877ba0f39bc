#pragma once

// The organization records embedded in the settings and carried by sync:
// profile, membership, role and status, and the team policy.

#include "models/JsonCoding.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace quillane {

enum class TeamRole { owner, admin, member, viewer };

QString toRaw(TeamRole role);
std::optional<TeamRole> teamRoleFromRaw(const QString &raw);
const std::vector<TeamRole> &teamRoleAllCases();
QJsonValue toJson(TeamRole role);
TeamRole teamRoleFromJson(const QJsonValue &value);

enum class MembershipStatus { active, invited, suspended };

QString toRaw(MembershipStatus status);
std::optional<MembershipStatus> membershipStatusFromRaw(const QString &raw);
const std::vector<MembershipStatus> &membershipStatusAllCases();
QJsonValue toJson(MembershipStatus status);
MembershipStatus membershipStatusFromJson(const QJsonValue &value);

struct OrganizationProfile {
    QString id;
    QString name;
    std::optional<QString> primaryDomain;
    Date createdAt = 0;

    bool operator==(const OrganizationProfile &other) const;
    QJsonObject toJson() const;
    static OrganizationProfile fromJson(const QJsonValue &value);
};

struct OrganizationMembership {
    QString orgID;
    QString userID;
    TeamRole role = TeamRole::member;
    MembershipStatus status = MembershipStatus::active;
    std::optional<Date> joinedAt;

    // "orgID:userID".
    QString id() const;

    bool operator==(const OrganizationMembership &other) const;
    QJsonObject toJson() const;
    static OrganizationMembership fromJson(const QJsonValue &value);
};

struct OrganizationPolicy {
    bool allowMemberTeamDictionaryEdits = true;
    bool allowMemberTeamSnippetEdits = true;
    bool requireAdminForTeamResourceDeletion = false;
    Date updatedAt = 0;

    // Members may edit team terms and snippets, deletion needs no admin,
    // updated at the Unix epoch (a negative number of seconds since 2001).
    static const OrganizationPolicy &defaultValue();

    bool operator==(const OrganizationPolicy &other) const = default;
    QJsonObject toJson() const;
    static OrganizationPolicy fromJson(const QJsonValue &value);
};

} // namespace quillane
