// The Permissions tab: microphone and accessibility access.

#include "ui/kit/SectionHeader.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsRows.h"
#include "ui/settings/SettingsTabParts.h"

#include <QProgressBar>

namespace quillane::ui {

using namespace settingsparts;

// Builds the Permissions page: a card with a row for the microphone and one for accessibility, and
// below it a warning card. The buttons only forward to callbacks in m_actions and change nothing
// on the page themselves. What the page shows comes from the permission snapshot, which the
// refresher turns into pill states and into the visibility of the help texts.
QWidget *SettingsView::buildPermissions(Page &page)
{
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    SurfaceCard *permissions = card(column);
    QVBoxLayout *permissionsColumn = permissions->contentLayout();
    // Builds one row and returns its pill, the part the refresher needs later. Capturing by
    // reference is fine for this lambda because it is called only while buildPermissions runs.
    auto permissionRow = [&](const QString &name, const QString &actionTitle, const QString &spokenAction,
                             const QString &objectName, std::function<void()> action) {
        auto *row = buttonRow(8);
        row->addWidget(new ThemedLabel(name, primaryColor(), QuillaneFonts::body()));
        row->addStretch(1);
        // The pill starts blank and neutral; its real state arrives with the first refresh.
        auto *pill = new StatusPill(QString(), StatusPillTone::neutral);
        pill->setObjectName(objectName + QStringLiteral("Pill"));
        row->addWidget(pill);
        auto *button = makeBorderedButton(actionTitle);
        button->setObjectName(objectName + QStringLiteral("Request"));
        // Said on its own, away from the row's title: which permission.
        button->setAccessibleName(spokenAction);
        row->addWidget(button);
        permissionsColumn->addLayout(row);
        // This handler outlives the function, so it copies the action instead of referring to the
        // parameter.
        connect(button, &QPushButton::clicked, this, [action] {
            if (action) {
                action();
            }
        });
        return pill;
    };
    StatusPill *microphonePill =
        permissionRow(QStringLiteral("Microphone"), QStringLiteral("Request"),
                      QStringLiteral("Request Microphone Access"), QStringLiteral("microphone"), [this] {
                          // The callback is looked up at the moment of the click, so it may be set
                          // after the page was built. Without one the button does nothing.
                          if (m_actions.requestMicrophoneAccess) {
                              m_actions.requestMicrophoneAccess();
                          }
                      });
    ThemedLabel *microphoneDetail = caption(QString());
    microphoneDetail->setObjectName(QStringLiteral("microphoneDetail"));
    permissionsColumn->addWidget(microphoneDetail);
    // The hint's command is the only styled part; everything else stays plain text.
    auto *hint = new ThemedLabel(QString(), mutedColor(), QuillaneFonts::system(10));
    hint->setObjectName(QStringLiteral("microphoneRecoveryHint"));
    // Rich text is needed for the code element, so both strings are escaped before they are
    // joined. Otherwise a command with "&&" or "<" in it would be parsed as markup; escaped, "a &&
    // b" becomes "a &amp;&amp; b" and is shown as typed.
    hint->setTextFormat(Qt::RichText);
    hint->setWordWrap(true);
    // Lets the user select the command and copy it.
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hint->setText(microphoneRecoveryPrefix().toHtmlEscaped() + QStringLiteral("<code>")
                  + microphoneRecoveryCommand().toHtmlEscaped() + QStringLiteral("</code>"));
    permissionsColumn->addWidget(hint);
    permissionsColumn->addWidget(divider());
    StatusPill *accessibilityPill =
        permissionRow(QStringLiteral("Accessibility"), QStringLiteral("Open Prompt"),
                      QStringLiteral("Open Prompt for Accessibility"), QStringLiteral("accessibility"), [this] {
                          if (m_actions.requestAccessibilityPrompt) {
                              m_actions.requestAccessibilityPrompt();
                          }
                      });
    // A card of its own in the page's column, so hiding it removes the frame together with the
    // text.
    SurfaceCard *warning = card(column, SurfaceCardTone::warning);
    warning->setObjectName(QStringLiteral("accessibilityWarning"));
    warning->contentLayout()->addWidget(
        caption(QStringLiteral("Accessibility permission is required for reliable auto-paste into your active app.")));

    page.refreshers.push_back([=, this] {
        const PermissionSnapshot &snapshot = m_appState.permissions();
        setPill(microphonePill, permissionPill(snapshot.microphoneAuthorized));
        setPill(accessibilityPill, permissionPill(snapshot.accessibilityAuthorized));
        // The detail and the recovery hint belong together and disappear once the microphone is
        // authorized. The detail's text is still updated while hidden, so it is current when it
        // shows again.
        microphoneDetail->setVisible(!snapshot.microphoneAuthorized);
        hint->setVisible(!snapshot.microphoneAuthorized);
        microphoneDetail->setTextIfChanged(detailText(snapshot.microphoneStatus));
        // Once granted, the warning would only repeat what is already true.
        warning->setVisible(!snapshot.accessibilityAuthorized);
    });
    return root;
}

} // namespace quillane::ui
