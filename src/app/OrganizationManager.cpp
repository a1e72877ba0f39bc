/*
 * Answers whether a dictionary or snippet edit may go ahead; it changes no term or snippet itself.
 * Both public checks reduce the scope to personal or team, pick the member switch for their kind
 * of resource and hand over to one shared decision. The settings are read at each call, so a
 * changed role or policy counts from the next check.
 */
#include "app/OrganizationManager.h"

namespace quillane {

const QString OrganizationManager::noActiveOrganizationMessage =
    QStringLiteral("You must belong to an active organization to edit team-scoped resources.");
const QString OrganizationManager::inactiveMembershipMessage = QStringLiteral("Your team membership is not active.");
const QString OrganizationManager::viewerMessage = QStringLiteral("Viewer role cannot edit team-scoped resources.");
const QString OrganizationManager::deletionNeedsAdminMessage =
    QStringLiteral("Team policy requires Owner/Admin for team resource deletion.");
const QString OrganizationManager::roleNotAllowedMessage =
    QStringLiteral("Your role cannot modify this team-scoped resource under current team policy.");

OrganizationManager::OrganizationManager(AppState &appState, UpdateSettings updateSettings, ReportRefusal reportRefusal,
                                         RecordAuditEvent recordAuditEvent)
    : m_appState(&appState)
    , m_updateSettings(std::move(updateSettings))
    , m_reportRefusal(std::move(reportRefusal))
    , m_recordAuditEvent(std::move(recordAuditEvent))
{
}

bool OrganizationManager::authorizeDictionaryMutation(DictionaryScope scope, TeamResourceAction action)
{
    // The QPointer turns null once the application state is destroyed; the edit is then refused
    // without a message.
    if (!m_appState) {
        return false;
    }
    return authorizeTeamMutation(scope == DictionaryScope::personal, action,
                                 m_appState->settings().organizationPolicy.allowMemberTeamDictionaryEdits);
}

bool OrganizationManager::authorizeSnippetMutation(SnippetScope scope, TeamResourceAction action)
{
    if (!m_appState) {
        return false;
    }
    return authorizeTeamMutation(scope == SnippetScope::personal, action,
                                 m_appState->settings().organizationPolicy.allowMemberTeamSnippetEdits);
}

bool OrganizationManager::authorizeTeamMutation(bool isPersonal, TeamResourceAction action, bool memberFlag)
{
    const auto allow = [this] {
        m_appState->clearErrorIfNeeded();
        return true;
    };
    // Comes before the membership test, so a user without an organization can still edit personal
    // entries.
    if (isPersonal) {
        return allow();
    }
    const AppSettings &settings = m_appState->settings();
    const auto &membership = settings.organizationMembership;
    if (!membership) {
        return refuse(noActiveOrganizationMessage);
    }
    if (membership->status != MembershipStatus::active) {
        return refuse(inactiveMembershipMessage);
    }
    // Owners and admins return here, so neither policy switch below restricts them; only a
    // member's answer depends on policy.
    switch (membership->role) {
    case TeamRole::owner:
    case TeamRole::admin:
        return allow();
    case TeamRole::viewer:
        return refuse(viewerMessage);
    case TeamRole::member:
        break;
    }
    // Must precede the member switch: with both switches on, a member may create and update but
    // not remove.
    if (action == TeamResourceAction::remove && settings.organizationPolicy.requireAdminForTeamResourceDeletion) {
        return refuse(deletionNeedsAdminMessage);
    }
    return memberFlag ? allow() : refuse(roleNotAllowedMessage);
}

bool OrganizationManager::refuse(const QString &message)
{
    // Calling an empty std::function would throw, so without a reporter the refusal is silent but
    // still returns false.
    if (m_reportRefusal) {
        m_reportRefusal(message);
    }
    return false;
}

} // namespace quillane
