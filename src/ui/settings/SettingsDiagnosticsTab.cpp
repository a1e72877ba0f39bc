// The Diagnostics tab: the diagnostics report and the recent audit events.

#include "services/observability/QuillaneObservability.h"
#include "ui/kit/SectionHeader.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsRows.h"
#include "ui/settings/SettingsTabParts.h"

#include <QProgressBar>

namespace quillane::ui {

using namespace settingsparts;

// Builds the widgets once and leaves the audit rows to a refresher added to the page; no event is
// listed until that runs. The returned widget has no parent yet, so the caller has to give it an
// owner.
QWidget *SettingsView::buildDiagnostics(Page &page)
{
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    SurfaceCard *support = card(column, SurfaceCardTone::standard, QuillaneUI::neutralSoft());
    support->contentLayout()->addWidget(new SectionHeader(QStringLiteral("Support")));
    support->contentLayout()->addWidget(
        caption(QStringLiteral("Use diagnostics output when reporting setup or insertion issues.")));
    auto *buttons = buttonRow();
    auto *print = makeBorderedButton(QStringLiteral("Print to Console"));
    print->setObjectName(QStringLiteral("printDiagnostics"));
    auto *copy = new SettingsFilledButton(QStringLiteral("Copy JSON"), QuillaneUI::tertiary());
    copy->setObjectName(QStringLiteral("copyDiagnostics"));
    buttons->addWidget(print);
    buttons->addWidget(copy);
    buttons->addStretch(1);
    support->contentLayout()->addLayout(buttons);
    // The report is fetched inside the click handler, so it describes the moment of the click and
    // not the moment the page was built.
    connect(print, &QPushButton::clicked, this, [this] { m_actions.printToConsole(m_controller.diagnosticsJSON()); });
    connect(copy, &QPushButton::clicked, this, [this] { m_actions.copyToClipboard(m_controller.diagnosticsJSON()); });

    SurfaceCard *audit = card(column);
    audit->contentLayout()->addWidget(new SectionHeader(QStringLiteral("Recent Audit Events")));
    ThemedLabel *empty = caption(QStringLiteral("No audit events recorded yet."));
    audit->contentLayout()->addWidget(empty);
    auto *eventsLayout = new QVBoxLayout;
    eventsLayout->setSpacing(8);
    audit->contentLayout()->addLayout(eventsLayout);
    // The refresher captures by copy, so what it remembers between runs sits behind shared
    // pointers that live as long as it does.
    auto shown = std::make_shared<std::vector<AuditEvent>>();
    auto rows = std::make_shared<std::vector<QWidget *>>();

    // The label and the layout are captured as plain pointers, so the refresher must not run once
    // the page's widgets are deleted.
    page.refreshers.push_back([=, this] {
        const std::vector<AuditEvent> events = visibleAuditEvents(m_appState.recentAuditEvents());
        // Set before the early return: a first run without events matches the empty remembered
        // list and returns, yet the caption has to show.
        empty->setVisible(events.empty());
        if (events == *shown) {
            return;
        }
        // Deleting a row also takes it out of the layout. The pointers left in the list are
        // dangling until it is cleared below.
        for (QWidget *row : *rows) {
            delete row;
        }
        rows->clear();
        for (const AuditEvent &event : events) {
            auto *row = new QWidget;
            row->setObjectName(QStringLiteral("auditEvent"));
            auto *rowColumn = new QVBoxLayout(row);
            rowColumn->setContentsMargins(0, 0, 0, 0);
            rowColumn->setSpacing(2);
            rowColumn->addWidget(
                new ThemedLabel(auditEventTitle(event), primaryColor(), QuillaneFonts::caption(QFont::DemiBold)));
            rowColumn->addWidget(caption(shortDateTime(event.createdAt), QuillaneFonts::system(10)));
            // The layout gives the row a parent, which owns it from here; the list of rows just
            // remembers which to delete.
            eventsLayout->addWidget(row);
            rows->push_back(row);
        }
        *shown = events;
    });
    return root;
}

} // namespace quillane::ui
