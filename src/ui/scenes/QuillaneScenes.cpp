/*
 * Builds the tray icon, its popover and the named windows around one controller, and routes
 * requests between them. Construction applies the theme and wires everything up but shows nothing;
 * showTrayOrDashboard() then shows the icon, or the dashboard when there is no tray. Icon clicks
 * toggle the popover, and window requests from the popover's actions come back through
 * openWindow().
 */
#include "ui/scenes/QuillaneScenes.h"

#include "app/AppController.h"
#include "services/observability/QuillaneObservability.h"
#include "ui/kit/AccessibleButtons.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/WindowInput.h"
#include "ui/menubar/MenuBarIconView.h"
#include "ui/menubar/MenuBarPopover.h"
#include "ui/settings/SettingsView.h"
#include "ui/kit/SpeechReadiness.h"

#include <QCursor>
#include <QGuiApplication>

#include <cstdio>

namespace quillane::ui {

QuillaneScenes::QuillaneScenes(AppController &controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
    QGuiApplication::setWindowIcon(MenuBarWebsiteLinesIcon::applicationIcon());
    installAccessibleButtons();
    installWindowInput();

    // Set once here, since settingsChanged reports only later changes. The lambda's reference is
    // to the signal's own sender, so it is valid whenever the slot runs.
    AppState &appState = controller.appState();
    QuillaneTheme::instance().setTheme(appState.settings().theme);
    connect(&appState, &AppState::settingsChanged, this,
            [&appState] { QuillaneTheme::instance().setTheme(appState.settings().theme); });

    m_windows.registerScene(QStringLiteral("settings"), QStringLiteral("Settings"));
    m_windows.registerScene(QStringLiteral("dashboard"), QStringLiteral("Dashboard"));

    // Made before the popover, which is constructed from *m_actions.
    m_actions = std::make_unique<ControllerPopoverActions>(
        controller, [this](const QString &identifier) { openWindow(identifier); });
    m_popover = std::make_unique<MenuBarPopover>(appState, *m_actions);

    m_icon = new MenuBarIconView(this);
    connect(m_icon, &MenuBarIconView::clicked, this, &QuillaneScenes::openPopover);
}

// Defaulted here, where the types held by unique_ptr are complete.
QuillaneScenes::~QuillaneScenes() = default;

void QuillaneScenes::showTrayOrDashboard()
{
    if (m_icon->show()) {
        return;
    }
    // Without a tray the program would be invisible: the dashboard stands in.
    const QString message = QStringLiteral("The desktop has no system tray; Quillane opens its dashboard instead.");
    QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("system_tray_unavailable"), message);
    std::fprintf(stderr, "Quillane: %s\n", qPrintable(message));
    m_windows.openWindow(QStringLiteral("dashboard"));
}

void QuillaneScenes::openWindow(const QString &identifier)
{
    // Two identifiers are handled before the registered scenes: onboarding goes to the actions
    // object, and speech setup is a tab of the settings window.
    if (identifier == QStringLiteral("onboarding")) {
        m_actions->presentOnboardingWindowOnRequest();
        return;
    }
    if (identifier == speechSetupWindowIdentifier) {
        // Shown first: a window opened anew starts on General.
        QWidget *window = m_windows.openWindow(QStringLiteral("settings"));
        // With no window or no SettingsView in it, the tab is left alone.
        if (auto *settings = window ? window->findChild<SettingsView *>() : nullptr) {
            settings->selectTab(QuillaneSettingsTab::speechAndModel);
        }
        return;
    }
    m_windows.openWindow(identifier);
}

void QuillaneScenes::openPopover(const QRect &iconGeometry)
{
    // A second request while the popover is open closes it.
    if (m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    m_popover->popupAt(iconGeometry, QCursor::pos());
}

} // namespace quillane::ui
