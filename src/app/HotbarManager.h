#pragma once

// The nine hotbar slots: which shortcut each answers to, which application it
// types into, and the dashboard's operations on them. The slots live in the
// settings; every change goes through the controller's settings path so it is
// saved, synchronised and the shortcuts are registered again.
//
// A slot's "bundle identifier" is a desktop entry id. An id that came from
// another machine through sync is only ever compared with running
// applications and looked up among the installed entries; it is never used
// as a path or a command.

#include "models/RuntimeModels.h"
#include "models/Shortcuts.h"
#include "platform/desktop/DesktopEntries.h"
#include "platform/desktop/Workspace.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWindow;

namespace quillane {

class AppState;
struct AppSettings;

// What the recording flow needs of the hotbar.
class HotbarManaging {
public:
    virtual ~HotbarManaging() = default;
    // The slot's own shortcut, else its default; none outside 1…9.
    virtual std::optional<HotkeyShortcut> hotbarShortcut(int slot) const = 0;
    // None when the slot has no application. An application that is not
    // running gives process identifier 0: insertion then launches it.
    virtual std::optional<TargetApplication> targetForHotbarSlot(int slot) = 0;
};

// One installed application as the slot chooser lists it.
struct InstalledApplication {
    QString id;
    QString name;
    // A freedesktop icon name or an absolute icon path, as the entry gives it.
    QString iconName;

    bool operator==(const InstalledApplication &other) const = default;
};

// The installed applications a slot can be given: shown entries only, sorted
// by name (ignoring case), then id.
std::vector<InstalledApplication> installedApplications(desktop::DesktopEntries &entries);

// What the application chooser dialog shows.
struct ApplicationChooserRequest {
    int slot = 0;
    QString title;
    QString message;
    QString prompt;
    // The entry id the slot holds now, highlighted so that confirming keeps it.
    std::optional<QString> currentEntryID;
};

class HotbarManager : public QObject, public HotbarManaging {
    Q_OBJECT

public:
    using SettingsChange = std::function<void(AppSettings &)>;
    using UpdateSettings = std::function<void(const SettingsChange &)>;
    // Shows a refusal the way every refusal is shown (the recording flow's
    // reportRefusal): never as a change of a running dictation's state.
    using ReportRefusal = std::function<void(const QString &message)>;
    // Shows the chooser (as a sheet of `parent` when there is one) and calls
    // `completion` once with the chosen entry id, or nothing when cancelled.
    using ApplicationChooser = std::function<void(const ApplicationChooserRequest &request, QWindow *parent,
                                                  std::function<void(std::optional<QString> entryID)> completion)>;

    HotbarManager(
        AppState &appState, UpdateSettings updateSettings, ReportRefusal reportRefusal,
        std::function<std::optional<TargetApplication>()> lastExternalApplication,
        std::function<QWindow *()> dashboardWindow,
        std::function<bool(const desktop::RunningApplication &)> isSelfApplication,
        std::function<std::optional<TargetApplication>(const desktop::RunningApplication &)> targetApplication,
        std::shared_ptr<desktop::Workspace> workspace,
        std::function<std::optional<desktop::DesktopEntry>(const QString &)> installedEntry, QObject *parent = nullptr);

    std::optional<HotkeyShortcut> hotbarShortcut(int slot) const override;
    QString hotbarShortcutDisplay(int slot) const;
    // The icon the desktop entry of the slot's application names (a theme
    // name or an absolute path); empty when the slot has no application or
    // its entry names none or is no longer installed.
    QString hotbarSlotIconName(int slot) const;
    void assignHotbarSlotFromFrontmost(int slot);
    void chooseHotbarSlotApplication(int slot);
    void clearHotbarSlot(int slot);
    void setHotbarShortcut(int slotIndex, const HotkeyShortcut &shortcut);
    void resetHotbarShortcut(int slotIndex);
    std::optional<TargetApplication> targetForHotbarSlot(int slot) override;

    // The dashboard installs its dialog here; until then choosing does nothing.
    void setApplicationChooser(ApplicationChooser chooser) { m_applicationChooser = std::move(chooser); }
    // The chooser's answer for `slot`: an entry id, or nothing when cancelled.
    void handleChosenApplication(int slot, const std::optional<QString> &entryID);

    static bool isValidSlot(int slot) { return slot >= 1 && slot <= 9; }

Q_SIGNALS:
    // A slot operation was refused (after the message was reported), so the
    // window where the user acted can show it there.
    void refused(int slot, const QString &message);

private:
    void assign(int slot, const QString &bundleIdentifier, const std::optional<QString> &name);
    void fail(int slot, const QString &message);

    AppState &m_appState;
    UpdateSettings m_updateSettings;
    ReportRefusal m_reportRefusal;
    std::function<std::optional<TargetApplication>()> m_lastExternalApplication;
    std::function<QWindow *()> m_dashboardWindow;
    std::function<bool(const desktop::RunningApplication &)> m_isSelfApplication;
    std::function<std::optional<TargetApplication>(const desktop::RunningApplication &)> m_targetApplication;
    std::shared_ptr<desktop::Workspace> m_workspace;
    std::function<std::optional<desktop::DesktopEntry>(const QString &)> m_installedEntry;
    ApplicationChooser m_applicationChooser;
};

} // namespace quillane
