/*
 * Exercises HotbarManager against a real AppState and a FakeWorkspace. The manager reaches
 * everything else through callbacks given to its constructor, and the fixture points these at its
 * own fields, so a test arranges fields, calls the manager and reads the outcome from the state.
 * Accepted changes pass through the settings callback, which counts them, while refusals appear as
 * the last error together with the error state. The final test leaves the manager aside and checks
 * how installed applications are listed from desktop entry files.
 */
#include "FlowFakes.h"

#include "app/HotbarManager.h"
#include "services/insertion/ApplicationTargetResolver.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillane::test {
namespace {

using namespace flow;

using Case = DictationState::Case;

class HotbarManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        workspace = std::make_shared<FakeWorkspace>();
        manager = std::make_unique<HotbarManager>(
            state,
            [this](const HotbarManager::SettingsChange &change) {
                // The count lets a test prove that a refused request never got as far as changing
                // settings.
                ++settingsUpdates;
                // The change is applied to a copy that is then stored whole, so the state receives
                // one complete settings value.
                AppSettings settings = state.settings();
                change(settings);
                state.setSettings(settings);
            },
            // Nothing runs here: a refusal is the last error and the error state.
            [this](const QString &message) {
                state.setLastError(message);
                state.setState(DictationState::error(message));
            },
            [this] { return lastExternal; }, [] { return nullptr; },
            [](const desktop::RunningApplication &application) { return application.processIdentifier == ownPid; },
            [](const desktop::RunningApplication &application) {
                return insertion::ApplicationTargetResolver::targetApplication(application);
            },
            workspace,
            [this](const QString &id) -> std::optional<desktop::DesktopEntry> {
                // Ids are compared exactly, so any trimming has to happen in the manager before it
                // asks.
                for (const auto &entry : installed) {
                    if (entry.id == id) {
                        return entry;
                    }
                }
                return std::nullopt;
            });
    }

    static desktop::DesktopEntry entry(const QString &id, const QString &name)
    {
        desktop::DesktopEntry result;
        result.id = id;
        result.name = name;
        return result;
    }

    // Reads the stored assignment from the state, not through the manager, so the checks do not
    // depend on the code under test.
    HotbarSlotAssignment slot(int index) const { return state.settings().assignment(index); }

    // An application with this pid counts as Quillane itself; the other pids used in these tests
    // stand for foreign applications.
    static constexpr qint64 ownPid = 1000;
    AppState state{AppSettings::defaultValue()};
    std::shared_ptr<FakeWorkspace> workspace;
    std::optional<TargetApplication> lastExternal;
    // Serves the desktop entry lookup only. It is separate from FakeWorkspace::installed, and
    // filling one leaves the other empty.
    QList<desktop::DesktopEntry> installed;
    int settingsUpdates = 0;
    // Declared last so that it is destroyed first: its callbacks use the fields above through
    // `this`.
    std::unique_ptr<HotbarManager> manager;
};

TEST_F(HotbarManagerTest, SlotsOutsideOneToNineDoNothing)
{
    // A usable front application is present, so the slot number is the only reason for the
    // assignment to do nothing.
    workspace->frontmost = runningApp(50, QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
    // 0 and 10 lie just outside the two ends of the valid range, and -1 covers negative numbers.
    for (int index : {0, 10, -1}) {
        manager->assignHotbarSlotFromFrontmost(index);
        manager->clearHotbarSlot(index);
        manager->setHotbarShortcut(index, HotkeyShortcut::commandOptionL);
        manager->resetHotbarShortcut(index);
        manager->handleChosenApplication(index, QStringLiteral("org.example.Editor"));
        EXPECT_EQ(manager->hotbarShortcutDisplay(index), QStringLiteral("Unavailable"));
        EXPECT_FALSE(manager->hotbarShortcut(index));
        EXPECT_FALSE(manager->targetForHotbarSlot(index));
    }
    EXPECT_EQ(settingsUpdates, 0);
    // A valid slot still shows its default shortcut, so "Unavailable" is tied to the index and not
    // to an unset shortcut.
    EXPECT_EQ(manager->hotbarShortcutDisplay(1), HotkeyShortcut::defaultHotbarNumber(1)->displayText());
}

TEST_F(HotbarManagerTest, AssignFromFrontmostPrefersAnotherFrontApplication)
{
    // An old error is planted first to show that a successful assignment clears both the message
    // and the error state.
    state.setLastError(QStringLiteral("old"));
    state.setState(DictationState::error(QStringLiteral("old")));
    workspace->frontmost = runningApp(50, QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
    manager->assignHotbarSlotFromFrontmost(1);
    EXPECT_EQ(slot(1).bundleIdentifier, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(slot(1).appName, QStringLiteral("Editor"));
    EXPECT_FALSE(state.lastError().has_value());
    EXPECT_EQ(state.state().kind(), Case::idle);

    // This application in front (the dashboard): the last external one, and
    // one without a name is stored under its id.
    workspace->frontmost = runningApp(ownPid, QStringLiteral("quillane"), QStringLiteral("Quillane"));
    lastExternal = TargetApplication{60, QStringLiteral("debian-xterm"), std::nullopt};
    manager->assignHotbarSlotFromFrontmost(2);
    EXPECT_EQ(slot(2).bundleIdentifier, QStringLiteral("debian-xterm"));
    EXPECT_EQ(slot(2).appName, QStringLiteral("debian-xterm"));

    // With Quillane in front and no earlier external application there is nothing to assign, so
    // the user is asked to switch first.
    lastExternal.reset();
    manager->assignHotbarSlotFromFrontmost(3);
    EXPECT_EQ(state.lastError(), QStringLiteral("Switch to the app you want, then try assigning the slot again."));
    EXPECT_EQ(state.state(), DictationState::error(*state.lastError()));

    desktop::RunningApplication anonymous = runningApp(70, QString(), QStringLiteral("Window"));
    // runningApp stores even an empty QString as a present id, so the optional has to be reset to
    // describe an application without one.
    anonymous.bundleIdentifier.reset();
    workspace->frontmost = anonymous;
    // An external application is available here, yet the request is still refused: the fallback
    // applies when Quillane is in front, not when a foreign application lacks an id.
    lastExternal = TargetApplication{60, QStringLiteral("debian-xterm"), std::nullopt};
    manager->assignHotbarSlotFromFrontmost(3);
    EXPECT_EQ(state.lastError(),
              QStringLiteral("Could not find the desktop entry or window class of the selected application."));
    EXPECT_FALSE(slot(3).bundleIdentifier);
}

TEST_F(HotbarManagerTest, ChosenApplicationMustBeAnInstalledEntry)
{
    // The padded name should be stored trimmed as "XTerm". A name of only spaces leaves nothing
    // after trimming, so the id is used in its place.
    installed = {entry(QStringLiteral("debian-xterm"), QStringLiteral("  XTerm ")),
                 entry(QStringLiteral("org.example.Blank"), QStringLiteral("   "))};
    manager->handleChosenApplication(4, std::nullopt); // cancelled
    EXPECT_EQ(settingsUpdates, 0);
    EXPECT_FALSE(state.lastError().has_value());

    // Surrounding whitespace is removed from the id before the lookup; the exact comparison in the
    // fixture would otherwise find no entry.
    manager->handleChosenApplication(4, QStringLiteral(" debian-xterm\n"));
    EXPECT_EQ(slot(4).bundleIdentifier, QStringLiteral("debian-xterm"));
    EXPECT_EQ(slot(4).appName, QStringLiteral("XTerm"));
    manager->handleChosenApplication(5, QStringLiteral("org.example.Blank"));
    EXPECT_EQ(slot(5).appName, QStringLiteral("org.example.Blank"));

    struct Row {
        QString id;
        const char *message;
    };
    // Whitespace alone trims to an empty id and gets its own message. The two paths are looked up
    // as ids, match no entry and are refused as not installed.
    const Row rows[] = {
        {QStringLiteral("   "), "The selected application has no desktop entry id."},
        {QStringLiteral("/usr/bin/xterm"), "That application is not installed on this computer."},
        {QStringLiteral("../../bin/sh"), "That application is not installed on this computer."},
    };
    for (const Row &row : rows) {
        manager->handleChosenApplication(6, row.id);
        EXPECT_EQ(state.lastError(), QString::fromUtf8(row.message));
        EXPECT_FALSE(slot(6).bundleIdentifier);
    }

    // The chooser the dashboard installs gets the slot's texts and answers once.
    ApplicationChooserRequest seen;
    // This chooser answers before it returns, so slot 7 is already filled when
    // chooseHotbarSlotApplication comes back. `seen` is captured by reference and so has to
    // outlive the chooser's use.
    manager->setApplicationChooser(
        [&](const ApplicationChooserRequest &request, QWindow *, std::function<void(std::optional<QString>)> done) {
            seen = request;
            done(QStringLiteral("debian-xterm"));
        });
    manager->chooseHotbarSlotApplication(7);
    EXPECT_EQ(seen.title, QStringLiteral("Choose App for Slot 7"));
    EXPECT_EQ(seen.message, QStringLiteral("Select the application you want this slot to target."));
    EXPECT_EQ(seen.prompt, QStringLiteral("Choose App"));
    EXPECT_EQ(slot(7).bundleIdentifier, QStringLiteral("debian-xterm"));
}

TEST_F(HotbarManagerTest, SlotShortcutsRefuseCollisions)
{
    // Slot 3 still has its default shortcut, so offering the same one to slot 2 collides even
    // though no application is assigned to slot 3.
    const HotkeyShortcut three = *HotkeyShortcut::defaultHotbarNumber(3);
    manager->setHotbarShortcut(2, three);
    EXPECT_EQ(state.lastError(), QStringLiteral("That shortcut is already used by slot 3."));
    manager->setHotbarShortcut(2, state.settings().shortcut);
    EXPECT_EQ(state.lastError(), QStringLiteral("That shortcut conflicts with the main recording shortcut."));
    // Both refusals happened before any settings were written.
    EXPECT_EQ(settingsUpdates, 0);

    // Its own current shortcut again, and the language shortcut, are accepted.
    manager->setHotbarShortcut(2, *HotkeyShortcut::defaultHotbarNumber(2));
    EXPECT_FALSE(state.lastError().has_value());
    manager->setHotbarShortcut(4, HotkeyShortcut::commandOptionL);
    // Shortcuts come back in normalized form, so the expected value has to be normalized too.
    EXPECT_EQ(manager->hotbarShortcut(4), HotkeyShortcut::commandOptionL.normalized());

    // Clearing keeps the slot's shortcut; resetting returns to the default.
    workspace->frontmost = runningApp(50, QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
    manager->assignHotbarSlotFromFrontmost(4);
    manager->clearHotbarSlot(4);
    EXPECT_FALSE(slot(4).bundleIdentifier);
    EXPECT_EQ(manager->hotbarShortcut(4), HotkeyShortcut::commandOptionL.normalized());
    manager->resetHotbarShortcut(4);
    EXPECT_EQ(manager->hotbarShortcut(4), HotkeyShortcut::defaultHotbarNumber(4));
}

TEST_F(HotbarManagerTest, TargetIsTheFirstRunningInstanceElseProcessZero)
{
    // Written straight into the state, bypassing the manager, so the lookup is tested on its own.
    // Slot 1 has no stored name and slot 2 has one.
    AppSettings settings = state.settings();
    settings.setHotbarAssignment(1, QStringLiteral("debian-xterm"), std::nullopt);
    settings.setHotbarAssignment(2, QStringLiteral("org.example.Editor"), QStringLiteral("My Editor"));
    state.setSettings(settings);
    EXPECT_FALSE(manager->targetForHotbarSlot(3));

    // Pid 11 has another id and is passed over; 12 and 13 both match slot 1, and the earlier one
    // in the list is taken.
    workspace->running = {runningApp(11, QStringLiteral("org.example.Other"), QStringLiteral("Other")),
                          runningApp(12, QStringLiteral("debian-xterm"), QStringLiteral("xterm")),
                          runningApp(13, QStringLiteral("debian-xterm"), QStringLiteral("xterm"))};
    const auto running = manager->targetForHotbarSlot(1);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->processIdentifier, 12);
    // Slot 1 stores no name, so this one can only come from the running application.
    EXPECT_EQ(running->localizedName, QStringLiteral("xterm"));

    // No running application has this id, so the target is built from the stored id and name, with
    // pid 0 marking that there is no process yet.
    const auto notRunning = manager->targetForHotbarSlot(2);
    ASSERT_TRUE(notRunning);
    EXPECT_EQ(notRunning->processIdentifier, 0);
    EXPECT_EQ(notRunning->bundleIdentifier, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(notRunning->localizedName, QStringLiteral("My Editor"));
    // Nothing is launched or looked up as a path here.
    EXPECT_TRUE(workspace->opened.isEmpty());
}

TEST_F(HotbarManagerTest, InstalledApplicationsAreTheShownEntriesByName)
{
    QTemporaryDir dir;
    // Both variables are set before DesktopEntries is constructed. The second names a folder that
    // is never created, which keeps the host's own applications out of the result.
    ScopedEnv dataHome("XDG_DATA_HOME", dir.path().toUtf8());
    ScopedEnv dataDirs("XDG_DATA_DIRS", (dir.path() + QStringLiteral("/none")).toUtf8());
    const QString apps = dir.path() + QStringLiteral("/applications/");
    putFile(apps + QStringLiteral("zed.desktop"), "[Desktop Entry]\nType=Application\nName=zebra\nIcon=zed\n");
    putFile(apps + QStringLiteral("org.example.Alpha.desktop"),
            "[Desktop Entry]\nType=Application\nName=Alpha\nIcon=/opt/alpha.png\n");
    // Hidden by NoDisplay, and the next file is a link, not an application; neither may appear in
    // the list.
    putFile(apps + QStringLiteral("helper.desktop"),
            "[Desktop Entry]\nType=Application\nName=Helper\nNoDisplay=true\n");
    putFile(apps + QStringLiteral("link.desktop"), "[Desktop Entry]\nType=Link\nName=Link\n");
    // An entry in a subfolder gets an id with the slash turned into a hyphen: kde/konsole.desktop
    // becomes kde-konsole. It has no Icon line, so its icon is expected to be empty.
    putFile(apps + QStringLiteral("kde/konsole.desktop"), "[Desktop Entry]\nType=Application\nName=Konsole\n");
    desktop::DesktopEntries entries;
    // The order follows names, not ids: by id, kde-konsole would come before org.example.Alpha.
    // Icons are passed on as written, whether a path or a theme name.
    const std::vector<InstalledApplication> expected = {
        {QStringLiteral("org.example.Alpha"), QStringLiteral("Alpha"), QStringLiteral("/opt/alpha.png")},
        {QStringLiteral("kde-konsole"), QStringLiteral("Konsole"), QString()},
        {QStringLiteral("zed"), QStringLiteral("zebra"), QStringLiteral("zed")},
    };
    EXPECT_EQ(installedApplications(entries), expected);
}

} // namespace
} // namespace quillane::test
