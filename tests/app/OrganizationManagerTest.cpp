#include "app/OrganizationManager.h"

#include <gtest/gtest.h>

using namespace quillane;

namespace {

// The refusal texts, spelled out: the table below is built before the
// manager's own constants are.
namespace M {
const QString noActiveOrganizationMessage =
    QStringLiteral("You must belong to an active organization to edit team-scoped resources.");
const QString inactiveMembershipMessage = QStringLiteral("Your team membership is not active.");
const QString viewerMessage = QStringLiteral("Viewer role cannot edit team-scoped resources.");
const QString deletionNeedsAdminMessage =
    QStringLiteral("Team policy requires Owner/Admin for team resource deletion.");
const QString roleNotAllowedMessage =
    QStringLiteral("Your role cannot modify this team-scoped resource under current team policy.");
using SettingsChange = OrganizationManager::SettingsChange;
} // namespace M

struct Case {
    const char *name;
    std::optional<TeamRole> role; // absent: no membership
    MembershipStatus status;
    TeamResourceAction action;
    bool requireAdminForDeletion;
    bool memberFlag;
    std::optional<QString> refusal; // absent: allowed
};

const Case cases[] = {
    {"no membership", std::nullopt, MembershipStatus::active, TeamResourceAction::create, false, true,
     M::noActiveOrganizationMessage},
    {"invited owner: status before role", TeamRole::owner, MembershipStatus::invited, TeamResourceAction::create, false,
     true, M::inactiveMembershipMessage},
    {"suspended member", TeamRole::member, MembershipStatus::suspended, TeamResourceAction::update, false, true,
     M::inactiveMembershipMessage},
    {"admin removes under admin-only deletion", TeamRole::admin, MembershipStatus::active, TeamResourceAction::remove,
     true, false, std::nullopt},
    {"viewer removing gets the viewer text", TeamRole::viewer, MembershipStatus::active, TeamResourceAction::remove,
     true, true, M::viewerMessage},
    {"member removes under admin-only deletion", TeamRole::member, MembershipStatus::active, TeamResourceAction::remove,
     true, true, M::deletionNeedsAdminMessage},
    {"member removes, flag off", TeamRole::member, MembershipStatus::active, TeamResourceAction::remove, false, false,
     M::roleNotAllowedMessage},
    {"member removes, flag on", TeamRole::member, MembershipStatus::active, TeamResourceAction::remove, false, true,
     std::nullopt},
    {"member creates, flag off", TeamRole::member, MembershipStatus::active, TeamResourceAction::create, true, false,
     M::roleNotAllowedMessage},
    {"member updates, flag on", TeamRole::member, MembershipStatus::active, TeamResourceAction::update, true, true,
     std::nullopt},
};

AppSettings settingsFor(const Case &c, bool dictionaryFlag, bool snippetFlag)
{
    AppSettings settings = AppSettings::defaultValue();
    if (c.role) {
        OrganizationMembership membership;
        membership.orgID = QStringLiteral("org");
        membership.userID = QStringLiteral("me");
        membership.role = *c.role;
        membership.status = c.status;
        settings.organizationMembership = membership;
    } else {
        settings.organizationMembership = std::nullopt;
    }
    settings.organizationPolicy.requireAdminForTeamResourceDeletion = c.requireAdminForDeletion;
    settings.organizationPolicy.allowMemberTeamDictionaryEdits = dictionaryFlag;
    settings.organizationPolicy.allowMemberTeamSnippetEdits = snippetFlag;
    return settings;
}

// Refusals are shown by the controller's recording flow; here they are kept.
OrganizationManager makeManager(AppState &state, std::vector<QString> &refusals)
{
    return OrganizationManager(
        state, [](M::SettingsChange) {}, [&refusals](const QString &message) { refusals.push_back(message); },
        [](AuditEventAction, const QString &, const QString &, const QMap<QString, QString> &) {});
}

TEST(OrganizationManager, TeamDecisionTableForTermsAndSnippets)
{
    for (const Case &c : cases) {
        for (bool dictionary : {true, false}) {
            AppState state(
                settingsFor(c, dictionary ? c.memberFlag : !c.memberFlag, dictionary ? !c.memberFlag : c.memberFlag));
            std::vector<QString> refusals;
            OrganizationManager manager = makeManager(state, refusals);
            const bool allowed = dictionary ? manager.authorizeDictionaryMutation(DictionaryScope::team, c.action)
                                            : manager.authorizeSnippetMutation(SnippetScope::team, c.action);
            SCOPED_TRACE(std::string(c.name) + (dictionary ? " (term)" : " (snippet)"));
            EXPECT_EQ(allowed, !c.refusal.has_value());
            EXPECT_EQ(refusals, c.refusal ? std::vector<QString>{*c.refusal} : std::vector<QString>{});
        }
    }
}

TEST(OrganizationManager, PersonalScopeIsAllowedWithoutMembershipAndClearsAnEarlierRefusal)
{
    AppSettings settings = AppSettings::defaultValue();
    settings.organizationMembership = std::nullopt;
    AppState state(settings);
    std::vector<QString> refusals;
    OrganizationManager manager = makeManager(state, refusals);

    EXPECT_FALSE(manager.authorizeSnippetMutation(SnippetScope::team, TeamResourceAction::create));
    EXPECT_EQ(refusals, std::vector<QString>{M::noActiveOrganizationMessage});
    state.setLastError(refusals.back());
    state.setState(DictationState::error(refusals.back()));

    EXPECT_TRUE(manager.authorizeDictionaryMutation(DictionaryScope::personal, TeamResourceAction::remove));
    EXPECT_EQ(state.state(), DictationState::idle());
    EXPECT_FALSE(state.lastError().has_value());
}

TEST(OrganizationManager, DefaultSettingsMakeTheLocalUserAnActiveOwner)
{
    AppState state(AppSettings::defaultValue());
    std::vector<QString> refusals;
    OrganizationManager manager = makeManager(state, refusals);
    EXPECT_TRUE(manager.authorizeDictionaryMutation(DictionaryScope::team, TeamResourceAction::remove));
    EXPECT_TRUE(manager.authorizeSnippetMutation(SnippetScope::team, TeamResourceAction::create));
}

} // namespace
