#pragma once

#include "app/AppState.h"
#include "models/AuditModels.h"
#include "models/RefinementModels.h"

#include <QMap>
#include <QPointer>
#include <QString>

#include <functional>

namespace quillane {

enum class TeamResourceAction { create, update, remove };

class OrganizationManaging {
public:
    virtual ~OrganizationManaging() = default;
    virtual bool authorizeDictionaryMutation(DictionaryScope scope, TeamResourceAction action) = 0;
    virtual bool authorizeSnippetMutation(SnippetScope scope, TeamResourceAction action) = 0;
};

// Decides whether the local user may change a team-scoped dictionary term or
// snippet, from the membership and team policy in the current settings. A
// refusal is reported with a sentence saying why, the way every refusal is
// (so never as a change of a running dictation's state); an allowed change
// clears an earlier error. Main thread.
class OrganizationManager final : public OrganizationManaging {
public:
    using SettingsChange = std::function<void(AppSettings &)>;
    using UpdateSettings = std::function<void(SettingsChange)>;
    using ReportRefusal = std::function<void(const QString &message)>;
    using RecordAuditEvent = std::function<void(AuditEventAction action, const QString &entityType,
                                                const QString &entityID, const QMap<QString, QString> &metadata)>;

    OrganizationManager(AppState &appState, UpdateSettings updateSettings, ReportRefusal reportRefusal,
                        RecordAuditEvent recordAuditEvent);

    bool authorizeDictionaryMutation(DictionaryScope scope, TeamResourceAction action) override;
    bool authorizeSnippetMutation(SnippetScope scope, TeamResourceAction action) override;

    static const QString noActiveOrganizationMessage;
    static const QString inactiveMembershipMessage;
    static const QString viewerMessage;
    static const QString deletionNeedsAdminMessage;
    static const QString roleNotAllowedMessage;

private:
    bool authorizeTeamMutation(bool isPersonal, TeamResourceAction action, bool memberFlag);
    bool refuse(const QString &message);

    QPointer<AppState> m_appState;
    UpdateSettings m_updateSettings;
    ReportRefusal m_reportRefusal;
    RecordAuditEvent m_recordAuditEvent;
};

} // namespace quillane
