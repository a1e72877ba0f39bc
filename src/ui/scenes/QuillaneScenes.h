#pragma once

// Everything the running program shows: the tray item and its popover, the
// "settings" and "dashboard" windows, and the theme of the user's settings
// applied to all of them (again whenever the setting or the desktop palette
// changes). Built once by the executable after the controller.

#include "ui/menubar/MenuBarPopoverActions.h"
#include "ui/scenes/WindowRegistry.h"

#include <QObject>

#include <memory>

namespace quillane {
class AppController;
}

namespace quillane::ui {

class MenuBarIconView;
class MenuBarPopover;

class QuillaneScenes : public QObject {
    Q_OBJECT

public:
    explicit QuillaneScenes(AppController &controller, QObject *parent = nullptr);
    ~QuillaneScenes() override;

    WindowRegistry &windows() { return m_windows; }
    MenuBarPopover &popover() const { return *m_popover; }
    MenuBarIconView &icon() const { return *m_icon; }

    // Shows the tray item; without a tray it says so once and opens the
    // dashboard instead. Called once the windows' contents are supplied.
    void showTrayOrDashboard();
    void openPopover(const QRect &iconGeometry);
    // Opens the window of that identifier: "settings" and "dashboard" from the
    // registry, "onboarding" through the controller's window presenter, as the
    // popover's setup card does (it is no scene of its own), and
    // speechSetupWindowIdentifier as Settings on its "Speech & Model" tab.
    void openWindow(const QString &identifier);

private:
    AppController &m_controller;
    WindowRegistry m_windows;
    std::unique_ptr<ControllerPopoverActions> m_actions;
    std::unique_ptr<MenuBarPopover> m_popover;
    MenuBarIconView *m_icon = nullptr;
};

} // namespace quillane::ui
