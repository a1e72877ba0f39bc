/*
 * Reads the hotbar slots from the application settings and changes them through the injected
 * m_updateSettings, keeping no slot data of its own. An application reaches a slot from the
 * frontmost window or from the chooser's answer, and both routes end in assign(). A new shortcut
 * is first compared with the main one and with those of the other slots. Refusals go through
 * fail(), which reports the message and then emits refused(). For the recording flow,
 * targetForHotbarSlot() turns a stored assignment into a running process or a target without one.
 */
#include "app/HotbarManager.h"

#include "app/AppState.h"
#include "models/AppSettings.h"

#include <QPointer>

#include <algorithm>

namespace quillane {

namespace {

// Blank text becomes no value, so callers can treat "   " and "" alike and supply a fallback with
// value_or().
std::optional<QString> trimmedText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

} // namespace

std::vector<InstalledApplication> installedApplications(desktop::DesktopEntries &entries)
{
    std::vector<InstalledApplication> applications;
    for (const desktop::DesktopEntry &entry : entries.all()) {
        if (entry.noDisplay) {
            continue;
        }
        // An entry with a blank name is listed under its id, so the chooser has no empty row.
        applications.push_back(InstalledApplication{
            entry.id, entry.name.trimmed().isEmpty() ? entry.id : entry.name.trimmed(), entry.icon});
    }
    std::sort(applications.begin(), applications.end(),
              [](const InstalledApplication &a, const InstalledApplication &b) {
                  // Names that differ only in case compare as equal, so "Files" and "files" are
                  // ordered by id, which keeps the list stable between calls.
                  const int byName = a.name.compare(b.name, Qt::CaseInsensitive);
                  return byName != 0 ? byName < 0 : a.id < b.id;
              });
    return applications;
}

HotbarManager::HotbarManager(
    AppState &appState, UpdateSettings updateSettings, ReportRefusal reportRefusal,
    std::function<std::optional<TargetApplication>()> lastExternalApplication,
    std::function<QWindow *()> dashboardWindow,
    std::function<bool(const desktop::RunningApplication &)> isSelfApplication,
    std::function<std::optional<TargetApplication>(const desktop::RunningApplication &)> targetApplication,
    std::shared_ptr<desktop::Workspace> workspace,
    std::function<std::optional<desktop::DesktopEntry>(const QString &)> installedEntry, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_updateSettings(std::move(updateSettings))
    , m_reportRefusal(std::move(reportRefusal))
    , m_lastExternalApplication(std::move(lastExternalApplication))
    , m_dashboardWindow(std::move(dashboardWindow))
    , m_isSelfApplication(std::move(isSelfApplication))
    , m_targetApplication(std::move(targetApplication))
    , m_workspace(std::move(workspace))
    , m_installedEntry(std::move(installedEntry))
{
}

std::optional<HotkeyShortcut> HotbarManager::hotbarShortcut(int slot) const
{
    if (!isValidSlot(slot)) {
        return std::nullopt;
    }
    // A slot without a stored shortcut still answers to its default, so code that looks for
    // conflicts has to ask this method and not the settings alone.
    const HotbarSlotAssignment assignment = m_appState.settings().assignment(slot);
    if (assignment.shortcut) {
        return assignment.shortcut;
    }
    return HotkeyShortcut::defaultHotbarNumber(slot);
}

QString HotbarManager::hotbarShortcutDisplay(int slot) const
{
    const std::optional<HotkeyShortcut> shortcut = hotbarShortcut(slot);
    // Slot 0 or 10, for example, has no shortcut and gives the fallback text.
    return shortcut ? shortcut->displayText() : QStringLiteral("Unavailable");
}

QString HotbarManager::hotbarSlotIconName(int slot) const
{
    const HotbarSlotAssignment assignment = m_appState.settings().assignment(slot);
    if (!isValidSlot(slot) || !assignment.isAssigned() || !m_installedEntry) {
        return {};
    }
    const std::optional<desktop::DesktopEntry> entry = m_installedEntry(*assignment.bundleIdentifier);
    return entry ? entry->icon : QString();
}

// Prefers the frontmost application. When that is this program itself, when there is no workspace,
// or when the window cannot be turned into a target, it falls back to the last external
// application.
void HotbarManager::assignHotbarSlotFromFrontmost(int slot)
{
    if (!isValidSlot(slot)) {
        return;
    }
    std::optional<TargetApplication> candidate;
    if (const auto frontmost = m_workspace ? m_workspace->frontmostApplication() : std::nullopt;
        frontmost && !m_isSelfApplication(*frontmost)) {
        candidate = m_targetApplication(*frontmost);
    }
    if (!candidate) {
        candidate = m_lastExternalApplication();
    }
    if (!candidate) {
        fail(slot, QStringLiteral("Switch to the app you want, then try assigning the slot again."));
        return;
    }
    // The id is what the slot stores and what targetForHotbarSlot() later compares with running
    // applications, so a candidate known only by name or process is refused.
    if (!candidate->bundleIdentifier || candidate->bundleIdentifier->isEmpty()) {
        fail(slot, QStringLiteral("Could not find the desktop entry or window class of the selected application."));
        return;
    }
    const QString bundleIdentifier = *candidate->bundleIdentifier;
    // The id doubles as the display name when the application gives none.
    assign(slot, bundleIdentifier, candidate->localizedName ? candidate->localizedName : bundleIdentifier);
}

void HotbarManager::chooseHotbarSlotApplication(int slot)
{
    if (!isValidSlot(slot) || !m_applicationChooser) {
        return;
    }
    ApplicationChooserRequest request;
    request.slot = slot;
    request.title = QStringLiteral("Choose App for Slot ") + QString::number(slot);
    request.message = QStringLiteral("Select the application you want this slot to target.");
    request.prompt = QStringLiteral("Choose App");
    if (const HotbarSlotAssignment current = m_appState.settings().assignment(slot); current.isAssigned()) {
        request.currentEntryID = current.bundleIdentifier;
    }
    // The dialog may answer after this object is gone; the guarded pointer is then null and the
    // answer is dropped.
    QPointer<HotbarManager> weak(this);
    m_applicationChooser(request, m_dashboardWindow ? m_dashboardWindow() : nullptr,
                         [weak, slot](std::optional<QString> entryID) {
                             if (weak) {
                                 weak->handleChosenApplication(slot, entryID);
                             }
                         });
}

// No entry id means the user cancelled, which leaves the slot as it was without a message. An id
// that is present but blank is refused with one.
void HotbarManager::handleChosenApplication(int slot, const std::optional<QString> &entryID)
{
    if (!isValidSlot(slot) || !entryID) {
        return;
    }
    const std::optional<QString> id = trimmedText(*entryID);
    if (!id) {
        fail(slot, QStringLiteral("The selected application has no desktop entry id."));
        return;
    }
    // Only an installed entry of exactly this id is accepted.
    const std::optional<desktop::DesktopEntry> entry = m_installedEntry ? m_installedEntry(*id) : std::nullopt;
    if (!entry) {
        fail(slot, QStringLiteral("That application is not installed on this computer."));
        return;
    }
    assign(slot, *id, trimmedText(entry->name).value_or(*id));
}

void HotbarManager::clearHotbarSlot(int slot)
{
    if (!isValidSlot(slot)) {
        return;
    }
    m_updateSettings([slot](AppSettings &settings) { settings.setHotbarAssignment(slot, std::nullopt, std::nullopt); });
}

// Checks for conflicts before anything is written, so a refused shortcut leaves the settings
// unchanged.
void HotbarManager::setHotbarShortcut(int slotIndex, const HotkeyShortcut &shortcut)
{
    if (!isValidSlot(slotIndex)) {
        return;
    }
    if (shortcut == m_appState.settings().shortcut) {
        fail(slotIndex, QStringLiteral("That shortcut conflicts with the main recording shortcut."));
        return;
    }
    // Compares the shortcuts in effect, defaults included. If slot 2 has none of its own, giving
    // its default to slot 5 is refused with a message naming slot 2. The slot itself is skipped,
    // so setting the shortcut it already has is accepted.
    for (int other = 1; other <= 9; ++other) {
        if (other != slotIndex && hotbarShortcut(other) == shortcut) {
            fail(slotIndex,
                 QStringLiteral("That shortcut is already used by slot ") + QString::number(other) + QLatin1Char('.'));
            return;
        }
    }
    // Before the change: registering the new shortcut may bring a message of its own.
    m_appState.clearErrorIfNeeded();
    m_updateSettings([slotIndex, shortcut](AppSettings &settings) { settings.setHotbarShortcut(slotIndex, shortcut); });
}

void HotbarManager::resetHotbarShortcut(int slotIndex)
{
    if (!isValidSlot(slotIndex)) {
        return;
    }
    m_updateSettings([slotIndex](AppSettings &settings) { settings.setHotbarShortcut(slotIndex, std::nullopt); });
}

// The slot's application need not be running. For a slot assigned to "editor", a running "editor"
// with process 4321 gives a target with 4321; with no such process the target has the same id and
// process identifier 0.
std::optional<TargetApplication> HotbarManager::targetForHotbarSlot(int slot)
{
    if (!isValidSlot(slot)) {
        return std::nullopt;
    }
    const HotbarSlotAssignment assignment = m_appState.settings().assignment(slot);
    // Besides refusing an unassigned slot, this keeps the comparison below from matching a running
    // application whose own id is unset.
    if (!assignment.bundleIdentifier || assignment.bundleIdentifier->isEmpty()) {
        return std::nullopt;
    }
    if (m_workspace) {
        for (const desktop::RunningApplication &application : m_workspace->runningApplications()) {
            // The first match wins. An application without a positive process identifier is passed
            // over, since 0 is the mark for "not running" in the result.
            if (application.bundleIdentifier == assignment.bundleIdentifier && application.processIdentifier > 0) {
                TargetApplication target;
                target.processIdentifier = qint32(application.processIdentifier);
                target.bundleIdentifier = assignment.bundleIdentifier;
                // The name saved with the slot takes precedence over the one the running
                // application reports.
                target.localizedName = assignment.appName ? assignment.appName : application.localizedName;
                return target;
            }
        }
    }
    // Reached without a workspace too, so the slot then still yields a target.
    TargetApplication target;
    target.processIdentifier = 0;
    target.bundleIdentifier = assignment.bundleIdentifier;
    target.localizedName = assignment.appName;
    return target;
}

// Common end of both ways to assign an application. Callers have already checked the slot and made
// sure the id is not empty. The change captures its values by copy, so it does not depend on the
// caller's strings.
void HotbarManager::assign(int slot, const QString &bundleIdentifier, const std::optional<QString> &name)
{
    m_updateSettings([slot, bundleIdentifier, name](AppSettings &settings) {
        settings.setHotbarAssignment(slot, bundleIdentifier, name);
    });
    m_appState.clearErrorIfNeeded();
}

void HotbarManager::fail(int slot, const QString &message)
{
    // The report callback is optional, but the signal is emitted either way. Only the signal
    // carries the slot number, which lets a listener show the message beside the right slot.
    if (m_reportRefusal) {
        m_reportRefusal(message);
    }
    Q_EMIT refused(slot, message);
}

} // namespace quillane
