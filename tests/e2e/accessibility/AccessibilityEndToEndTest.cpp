// The real quillane program as a screen reader meets it over the session's
// accessibility bus: the onboarding questionnaire's cards carry their titles,
// the tray panel is listed among the program's windows while it is open and
// its buttons are reached through it, the settings sidebar, the dashboard's
// tabs and the model presets say which one is selected, the filler slider
// has a name, and no icon-font glyph is read out as a letter; and the
// keyboard alone through onboarding, Settings and the Dashboard, one object
// in sight saying it has the focus after every key.

#include "AccessibleWindow.h"
#include "DesktopDriver.h"
#include "QuillaneSession.h"
#include "support/LocalHttpServer.h"

#include <QFile>
#include <QRect>

#include <atomic>
#include <memory>
#include <optional>

namespace quillane::test {
namespace {

// The names that carry an icon font's private-use glyph, which a screen
// reader would spell out.
QStringList glyphNames(const QStringList &names)
{
    QStringList found;
    for (const QString &name : names) {
        for (const QChar character : name) {
            if (character.category() == QChar::Other_PrivateUse) {
                found << name;
                break;
            }
        }
    }
    return found;
}

class AccessibilityEndToEnd : public QuillaneSession {
protected:
    void SetUp() override
    {
        requireSession(false);
        QuillaneSession::SetUp();
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session: " << reader.failure().toStdString();
    }

    qint64 pid() const { return quillane->processId(); }

    // The control of that name in the window titled `title` (labels do not count).
    AccessibleWindowReader::Node control(const QString &title, const QString &name)
    {
        const auto node = reader.waitForControl(pid(), title, name, stepMs);
        EXPECT_TRUE(node.has_value()) << "no control named \"" << name.toStdString() << "\" in " << title.toStdString()
                                      << ": " << reader.namesInWindow(pid(), title).join(u'|').toStdString();
        return node.value_or(AccessibleWindowReader::Node{});
    }

    // Which of `names` (controls of the window) say they are selected.
    QStringList selected(const QString &title, const QStringList &names)
    {
        QStringList chosen;
        for (const QString &name : names) {
            if (reader.isSelected(control(title, name))) {
                chosen << name;
            }
        }
        return chosen;
    }

    // Opens the tray panel with a click on the icon, once more when the
    // first opened nothing on the screen (on a loaded machine one click has
    // opened nothing in the whole wait while the program answered everything
    // else, as in the tray tests), and waits until the accessibility bus
    // lists it. The screen, not the bus, decides on the second click: a
    // second click on an open panel closes it.
    void openThePanel()
    {
        std::optional<QRect> icon;
        ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs))
            << "quillane's icon never appeared in trayer's panel";
        const auto shown = [&] { return popoverGeometry(pid()).has_value(); };
        click(icon->center());
        if (!waitUntil(shown, stepMs)) {
            captureScreen(QStringLiteral("accessibility-panel-not-opened-by-first-click"));
            // Where the icon is now.
            click(trayIconGeometry().value_or(*icon).center());
            ASSERT_TRUE(waitUntil(shown, stepMs)) << "no panel on the screen after two clicks on the tray icon";
        }
        const QString panel = QStringLiteral("Quillane");
        ASSERT_TRUE(waitUntil([&] { return reader.windowNames(pid()).contains(panel); }, stepMs))
            << "the panel is on the screen but not among the windows: "
            << reader.windowNames(pid()).join(u'|').toStdString();
    }

    // Opens the tray panel and presses its "Open Settings".
    void openSettingsFromThePanel()
    {
        ASSERT_NO_FATAL_FAILURE(openThePanel());
        const QString panel = QStringLiteral("Quillane");
        ASSERT_TRUE(reader.doAction(control(panel, QStringLiteral("Open Settings")), QStringLiteral("Press")));
        ASSERT_TRUE(reader.waitForControl(pid(), QStringLiteral("Settings"), QStringLiteral("General"), stepMs))
            << "no Settings window";
    }

    // What is wrong with the focus in the window titled `title` now, empty
    // when one showing object has it, wholly inside what the window and every
    // object around it (a scrolled page's view) show. `focused` is that one.
    std::string focusFault(const QString &title, std::optional<AccessibleWindowReader::Focused> &focused)
    {
        focused.reset();
        const std::vector<AccessibleWindowReader::Focused> all = reader.focusedInWindow(pid(), title);
        if (all.empty()) {
            return "no object has the focus";
        }
        if (all.size() > 1) {
            QStringList names;
            for (const auto &one : all) {
                names << one.role + QStringLiteral(" '") + one.name + QLatin1Char('\'');
            }
            return "more than one object has the focus: " + names.join(QStringLiteral(", ")).toStdString();
        }
        focused = all.front();
        const auto where = [](const QRect &r) {
            return QStringLiteral("x %1 to %2, y %3 to %4").arg(r.left()).arg(r.right()).arg(r.top()).arg(r.bottom());
        };
        const QString what = focused->role + QStringLiteral(" '") + focused->name + QLatin1Char('\'');
        if (focused->place.isEmpty() || !focused->seen.contains(focused->place)) {
            return QStringLiteral("%1 at %2 lies outside the part of the window it shows in (%3)")
                .arg(what, where(focused->place), where(focused->seen))
                .toStdString();
        }
        if (focused->name.isEmpty()) {
            return what.toStdString() + " has the focus with no name to read";
        }
        return {};
    }

    // Tab pressed `steps` times with the keyboard in the window titled
    // `title` (which must be the active one), then Shift+Tab `back` times:
    // after each key exactly one showing object says it has the focus,
    // wholly inside what the window and its scrolled page show, a Tab moves
    // it (into a set of choices, onto its chosen option), and Shift+Tab takes
    // it back over the same objects. Each step is
    // pictured as accessibility-focus-<prefix>-<n>. Stops at the first
    // fault, which it returns with the step it was found at; the names of
    // the objects reached go to `reached`.
    std::string keyboardWalk(const QString &title, const QString &prefix, int steps, int back, QStringList &reached)
    {
        if (!waitUntil([&] { return reader.isActive(pid(), title); }, stepMs)) {
            return title.toStdString() + " is not the active window";
        }
        std::vector<QString> path;
        std::optional<AccessibleWindowReader::Focused> focused;
        if (focusFault(title, focused).empty()) {
            path.push_back(focused->node.path);
        }
        const auto step = [&](const QString &key, const std::optional<QString> &expected, int number) {
            const QString before = path.empty() ? QString() : path.back();
            press(key);
            std::string fault;
            // The focus and the scrolling that shows it follow the key in a
            // moment: the last look decides.
            waitUntil(
                [&] {
                    fault = focusFault(title, focused);
                    return fault.empty() && (expected ? focused->node.path == *expected : focused->node.path != before);
                },
                15000);
            captureScreen(QStringLiteral("accessibility-focus-%1-%2").arg(prefix).arg(number, 2, 10, QLatin1Char('0')));
            const std::string where =
                title.toStdString() + " after " + key.toStdString() + " (step " + std::to_string(number) + "): ";
            if (!fault.empty()) {
                return where + fault;
            }
            reached << focused->role + QStringLiteral(" '") + focused->name + QLatin1Char('\'');
            if (const auto chosen = reader.chosenBeside(focused->node)) {
                return where + "Tab rang " + reached.back().toStdString() + ", not the chosen '" + chosen->toStdString()
                    + "'";
            }
            if (expected && focused->node.path != *expected) {
                return where + "Shift+Tab went to " + reached.back().toStdString() + ", not back where Tab came from";
            }
            if (!expected && focused->node.path == before) {
                return where + "the focus stayed on " + reached.back().toStdString();
            }
            return std::string();
        };
        int number = 0;
        for (int tab = 0; tab < steps; ++tab) {
            if (std::string fault = step(QStringLiteral("Tab"), std::nullopt, ++number); !fault.empty()) {
                return fault;
            }
            path.push_back(focused->node.path);
        }
        for (int shiftTab = 0; shiftTab < back && path.size() > 1; ++shiftTab) {
            path.pop_back();
            if (std::string fault = step(QStringLiteral("shift+Tab"), path.back(), ++number); !fault.empty()) {
                return fault;
            }
        }
        return {};
    }

    TrayHost trayHost;
    AccessibleWindowReader reader;
};

TEST_F(AccessibilityEndToEnd, TheQuestionnaireCardsCarryTheirTitlesAndNoGlyphIsReadOut)
{
    // A fresh machine: onboarding opens by itself.
    QFile::remove(modelPath());
    startQuillane(false);
    const QString title = QStringLiteral("Onboarding");
    ASSERT_TRUE(reader.waitFor(pid(), title, QStringLiteral("Welcome to Quillane"), startupMs))
        << "the first start opened no onboarding window";
    spin(500);
    EXPECT_EQ(glyphNames(reader.namesInWindow(pid(), title)), QStringList{});

    ASSERT_TRUE(reader.doAction(control(title, QStringLiteral("Let's get started")), QStringLiteral("Press")));
    ASSERT_TRUE(reader.waitFor(pid(), title, QStringLiteral("What do you type most?"), stepMs));
    spin(500);
    for (const QString &card :
         {QStringLiteral("Messages & Chats"), QStringLiteral("Notes & Docs"), QStringLiteral("Code & Prompts")}) {
        const AccessibleWindowReader::Node node = control(title, card);
        EXPECT_EQ(reader.role(node), QStringLiteral("check box")) << card.toStdString();
        EXPECT_FALSE(reader.isChecked(node)) << card.toStdString();
    }
    // Chosen by the screen reader's action, the card says so.
    ASSERT_TRUE(reader.doAction(control(title, QStringLiteral("Notes & Docs")), QStringLiteral("Toggle")));
    EXPECT_TRUE(waitUntil([&] { return reader.isChecked(control(title, QStringLiteral("Notes & Docs"))); }, stepMs));
    EXPECT_EQ(glyphNames(reader.namesInWindow(pid(), title)), QStringList{});
    captureScreen(QStringLiteral("accessibility-1-typing-contexts"));

    // The window is a frame; a choice of one (environment, role, language
    // mode) is a set of radio buttons.
    const auto window = reader.windowNode(pid(), title);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(reader.role(*window), QStringLiteral("frame"));
    ASSERT_TRUE(reader.doAction(control(title, QStringLiteral("Continue")), QStringLiteral("Press")));
    ASSERT_TRUE(reader.waitFor(pid(), title, QStringLiteral("Where and how do you work?"), stepMs));
    spin(500);
    for (const QString &choice : {QStringLiteral("Mostly private"), QStringLiteral("Around others"),
                                  QStringLiteral("Developer"), QStringLiteral("Language Mode Auto")}) {
        EXPECT_EQ(reader.role(control(title, choice)), QStringLiteral("radio button")) << choice.toStdString();
    }
    captureScreen(QStringLiteral("accessibility-1-work-style-choices"));

    // The chosen work environment chosen again, by the screen reader's
    // action, a click and Space, still reads as checked, and Shift+Tab back
    // into the set lands on it. Each used to leave no option of the set
    // checked, and Shift+Tab went to the set's last option.
    const QStringList environments{QStringLiteral("Mostly private"), QStringLiteral("Mixed spaces"),
                                   QStringLiteral("Around others")};
    const auto checkedOnes = [&] {
        QStringList checked;
        for (const QString &environment : environments) {
            if (reader.isChecked(control(title, environment))) {
                checked << environment;
            }
        }
        return checked;
    };
    const QStringList chosen = checkedOnes();
    ASSERT_EQ(chosen.size(), 1) << chosen.join(u'|').toStdString();
    ASSERT_TRUE(reader.doAction(control(title, chosen.front()), QStringLiteral("Toggle")));
    spin(500);
    EXPECT_EQ(checkedOnes(), chosen) << "after the screen reader's action";
    ASSERT_TRUE(reader.click(pid(), title, chosen.front(), stepMs));
    spin(500);
    EXPECT_EQ(checkedOnes(), chosen) << "after a click";
    ASSERT_TRUE(waitUntil([&] { return reader.isActive(pid(), title); }, stepMs)) << "onboarding is not active";
    press(QStringLiteral("space"));
    spin(500);
    EXPECT_EQ(checkedOnes(), chosen) << "after Space";
    press(QStringLiteral("Tab"));
    spin(500);
    press(QStringLiteral("shift+Tab"));
    std::vector<AccessibleWindowReader::Focused> focused;
    EXPECT_TRUE(waitUntil(
        [&] {
            focused = reader.focusedInWindow(pid(), title);
            return focused.size() == 1 && focused.front().name == chosen.front();
        },
        stepMs))
        << "Shift+Tab came back to " << (focused.empty() ? std::string("nothing") : focused.front().name.toStdString());
    captureScreen(QStringLiteral("accessibility-1-work-environment-chosen-again"));
}

TEST_F(AccessibilityEndToEnd, TheTrayPanelIsListedAndTabsAndPresetsSayWhichIsSelected)
{
    trayHost.start();
    startQuillane(false);
    // The tray panel: among the windows while it is open, its buttons named.
    const QString panel = QStringLiteral("Quillane");
    EXPECT_FALSE(reader.windowNames(pid()).contains(panel));
    ASSERT_NO_FATAL_FAILURE(openThePanel());
    const QStringList panelNames = reader.namesInWindow(pid(), panel);
    EXPECT_TRUE(panelNames.contains(QStringLiteral("Quit Quillane"))) << panelNames.join(u'|').toStdString();
    EXPECT_EQ(glyphNames(panelNames), QStringList{});
    captureScreen(QStringLiteral("accessibility-2-panel"));
    ASSERT_TRUE(reader.doAction(control(panel, QStringLiteral("Open Settings")), QStringLiteral("Press")));

    // The settings sidebar: tabs, one selected.
    const QString settings = QStringLiteral("Settings");
    const QStringList tabs{QStringLiteral("General"),     QStringLiteral("Speech & Model"),
                           QStringLiteral("Refine"),      QStringLiteral("Personalize"),
                           QStringLiteral("Permissions"), QStringLiteral("Diagnostics")};
    ASSERT_TRUE(reader.waitForControl(pid(), settings, QStringLiteral("General"), stepMs)) << "no Settings window";
    spin(500);
    EXPECT_EQ(reader.role(control(settings, QStringLiteral("General"))), QStringLiteral("page tab"));
    EXPECT_EQ(selected(settings, tabs), QStringList{"General"});
    ASSERT_TRUE(reader.doAction(control(settings, QStringLiteral("Refine")), QStringLiteral("Toggle")));
    EXPECT_TRUE(waitUntil([&] { return selected(settings, tabs) == QStringList{"Refine"}; }, stepMs))
        << selected(settings, tabs).join(u'|').toStdString();

    // The filler slider by its name.
    const AccessibleWindowReader::Node filler = control(settings, QStringLiteral("Filler Removal"));
    EXPECT_EQ(reader.role(filler), QStringLiteral("slider"));
    const auto value = reader.value(filler);
    ASSERT_TRUE(value.has_value());
    // In percent, as the window shows it: 60 of 0 to 100.
    EXPECT_EQ(value->current, 60);
    EXPECT_EQ(value->maximum, 100);

    // The presets: the one in force is selected.
    ASSERT_TRUE(reader.doAction(control(settings, QStringLiteral("Speech & Model")), QStringLiteral("Toggle")));
    const QStringList presets{QStringLiteral("Basic"), QStringLiteral("Improved"), QStringLiteral("Best")};
    EXPECT_TRUE(waitUntil([&] { return selected(settings, presets) == QStringList{"Basic"}; }, stepMs))
        << selected(settings, presets).join(u'|').toStdString();
    EXPECT_EQ(reader.role(control(settings, QStringLiteral("Best"))), QStringLiteral("radio button"));
    ASSERT_TRUE(reader.doAction(control(settings, QStringLiteral("Improved")), QStringLiteral("Press")));
    EXPECT_TRUE(waitUntil([&] { return selected(settings, presets) == QStringList{"Improved"}; }, stepMs))
        << selected(settings, presets).join(u'|').toStdString();
    EXPECT_EQ(glyphNames(reader.namesInWindow(pid(), settings)), QStringList{});
    captureScreen(QStringLiteral("accessibility-3-settings-presets"));

    // The dashboard's tabs.
    ASSERT_TRUE(reader.doAction(control(settings, QStringLiteral("General")), QStringLiteral("Toggle")));
    ASSERT_TRUE(reader.doAction(control(settings, QStringLiteral("Open Dashboard")), QStringLiteral("Press")));
    const QString dashboard = QStringLiteral("Dashboard");
    const QStringList dashboardTabs{QStringLiteral("Dashboard"), QStringLiteral("Hotbar"), QStringLiteral("Analytics")};
    ASSERT_TRUE(reader.waitForControl(pid(), dashboard, QStringLiteral("Hotbar"), stepMs)) << "no Dashboard window";
    spin(500);
    EXPECT_EQ(reader.role(control(dashboard, QStringLiteral("Hotbar"))), QStringLiteral("page tab"));
    EXPECT_EQ(selected(dashboard, dashboardTabs), QStringList{"Dashboard"});
    ASSERT_TRUE(reader.doAction(control(dashboard, QStringLiteral("Hotbar")), QStringLiteral("Press")));
    EXPECT_TRUE(waitUntil([&] { return selected(dashboard, dashboardTabs) == QStringList{"Hotbar"}; }, stepMs))
        << selected(dashboard, dashboardTabs).join(u'|').toStdString();
    EXPECT_EQ(glyphNames(reader.namesInWindow(pid(), dashboard)), QStringList{});
    captureScreen(QStringLiteral("accessibility-4-dashboard-tabs"));
}

// What a screen reader is told of each window and of the controls that
// were nameless or misnamed, read from the running program: every window is
// a frame, a choice of one is a set of radio buttons, a slot's and a
// permission's buttons say which slot or permission they act on. (The
// onboarding window's are read in the test above.)
TEST_F(AccessibilityEndToEnd, WindowsChoicesAndSlotButtonsReportTheirRolesAndNames)
{
    trayHost.start();
    startQuillane(false);
    ASSERT_NO_FATAL_FAILURE(openThePanel());
    const QString panel = QStringLiteral("Quillane");
    const QString panelRole =
        reader.windowNode(pid(), panel) ? reader.role(*reader.windowNode(pid(), panel)) : QString();
    ASSERT_TRUE(reader.doAction(control(panel, QStringLiteral("Open Settings")), QStringLiteral("Press")));
    const QString settings = QStringLiteral("Settings");
    ASSERT_TRUE(reader.waitForControl(pid(), settings, QStringLiteral("General"), stepMs)) << "no Settings window";
    ASSERT_TRUE(reader.doAction(control(settings, QStringLiteral("Open Dashboard")), QStringLiteral("Press")));
    const QString dashboard = QStringLiteral("Dashboard");
    ASSERT_TRUE(reader.waitForControl(pid(), dashboard, QStringLiteral("Hotbar"), stepMs)) << "no Dashboard window";
    spin(500);

    // The windows.
    EXPECT_EQ(panelRole, QStringLiteral("frame")) << "tray panel";
    for (const QString &title : {settings, dashboard}) {
        const auto window = reader.windowNode(pid(), title);
        ASSERT_TRUE(window.has_value()) << title.toStdString();
        EXPECT_EQ(reader.role(*window), QStringLiteral("frame")) << title.toStdString();
    }
    const QString overlay = QStringLiteral("Quillane Overlay");
    if (const auto window = reader.windowNode(pid(), overlay)) {
        EXPECT_EQ(reader.role(*window), QStringLiteral("frame")) << "overlay";
    }

    // The controls, each on the page that shows it: which page (a tab to
    // choose first, if any), its name, the role it reports.
    struct Row {
        QString window;
        QString page;
        QString name;
        QString role;
    };
    std::vector<Row> rows{
        {settings, QStringLiteral("General"), QStringLiteral("Dark"), QStringLiteral("radio button")},
        {settings, QStringLiteral("Personalize"), QStringLiteral("Sentence Case"), QStringLiteral("radio button")},
        {settings, QStringLiteral("Permissions"), QStringLiteral("Request Microphone Access"),
         QStringLiteral("push button")},
        {settings, QStringLiteral("Permissions"), QStringLiteral("Open Prompt for Accessibility"),
         QStringLiteral("push button")},
        {dashboard, QStringLiteral("Analytics"), QStringLiteral("Weekly"), QStringLiteral("radio button")},
        {dashboard, QStringLiteral("Analytics"), QStringLiteral("Line"), QStringLiteral("radio button")},
    };
    for (int slot = 1; slot <= 9; ++slot) {
        rows.push_back({dashboard, QStringLiteral("Hotbar"), QStringLiteral("Add App to Slot %1").arg(slot),
                        QStringLiteral("push button")});
        rows.push_back({dashboard, QStringLiteral("Hotbar"), QStringLiteral("Assign Frontmost to Slot %1").arg(slot),
                        QStringLiteral("push button")});
    }
    QString page;
    for (const Row &row : rows) {
        if (!row.page.isEmpty() && row.page != page) {
            // A settings tab toggles, a dashboard tab is pressed.
            const AccessibleWindowReader::Node tab = control(row.window, row.page);
            ASSERT_TRUE(reader.doAction(tab, QStringLiteral("Toggle")) || reader.doAction(tab, QStringLiteral("Press")))
                << row.page.toStdString();
            page = row.page;
            spin(300);
        }
        const auto node = reader.waitForControl(pid(), row.window, row.name, stepMs);
        ASSERT_TRUE(node.has_value()) << "no \"" << row.name.toStdString() << "\" in " << row.window.toStdString()
                                      << ": " << reader.namesInWindow(pid(), row.window).join(u'|').toStdString();
        EXPECT_EQ(reader.role(*node), row.role) << row.window.toStdString() << " " << row.name.toStdString();
        if (row.page == QStringLiteral("Hotbar") && row.name.endsWith(QStringLiteral("Slot 1"))) {
            captureScreen(QStringLiteral("accessibility-6-hotbar-slots"));
        }
    }
}

// The keyboard alone through the windows, as a screen reader follows it:
// after every Tab (and back with Shift+Tab) one object of the window says it
// has the focus, inside what the window shows of it (a control reached in a
// scrolled page is scrolled into view), and it is the one the keys went to.
// Onboarding on a fresh machine, then Settings and the Dashboard.
TEST_F(AccessibilityEndToEnd, TheKeyboardFocusIsOneObjectInSightThroughOnboarding)
{
    // A model mirror that keeps the model's last part back while `held`.
    LocalHttpServer mirror;
    auto held = std::make_shared<std::atomic<bool>>(true);
    mirror.setHandler([held](const HttpRequest &) {
        HttpResponse response = HttpResponse::text(200, QByteArray(4096, 'm'));
        response.chunkSize = 1024;
        response.holdLastChunk = held;
        return response;
    });
    environment.insert(QStringLiteral("QUILLANE_MODEL_MIRROR_URL"), mirror.url(QStringLiteral("/hub")).toString());
    QFile::remove(modelPath());
    trayHost.start();
    startQuillane(false);
    const QString title = QStringLiteral("Onboarding");
    ASSERT_TRUE(reader.waitFor(pid(), title, QStringLiteral("Welcome to Quillane"), startupMs))
        << "the first start opened no onboarding window";
    QStringList reached;
    EXPECT_EQ(keyboardWalk(title, QStringLiteral("onboarding-welcome"), 8, 3, reached), "")
        << reached.join(QStringLiteral(" > ")).toStdString();
    ASSERT_TRUE(reader.doAction(control(title, QStringLiteral("Let's get started")), QStringLiteral("Press")));
    ASSERT_TRUE(reader.waitFor(pid(), title, QStringLiteral("What do you type most?"), stepMs));
    reached.clear();
    EXPECT_EQ(keyboardWalk(title, QStringLiteral("onboarding-typing"), 12, 3, reached), "")
        << reached.join(QStringLiteral(" > ")).toStdString();

    // Setup, "Prepare Quillane" pressed with the keyboard: while setup runs
    // the focus rests on its progress, read as a progress bar with what
    // setup does; once the model has come the window moves on to the
    // practice, with the focus on its first control.
    ASSERT_TRUE(reader.doAction(control(title, QStringLiteral("SETUP")), QStringLiteral("Press")));
    ASSERT_TRUE(reader.waitFor(pid(), title, QStringLiteral("Verify local setup"), stepMs));
    std::optional<AccessibleWindowReader::Focused> focused;
    for (int tab = 0; tab < 40 && !(focusFault(title, focused).empty() && focused->name == "Prepare Quillane"); ++tab) {
        // Each Tab once the one before has moved the focus, so that none
        // passes "Prepare Quillane" by on a slow machine.
        const QString before = focused ? focused->node.path : QString();
        press(QStringLiteral("Tab"));
        waitUntil([&] { return focusFault(title, focused).empty() && focused->node.path != before; }, 15000);
    }
    ASSERT_TRUE(focused && focused->name == QStringLiteral("Prepare Quillane")) << "Tab never reached Prepare Quillane";
    press(QStringLiteral("Return"));
    ASSERT_TRUE(mirror.waitForRequests(1, startupMs)) << "setup never asked for the model";
    std::string fault;
    EXPECT_TRUE(waitUntil(
        [&] {
            fault = focusFault(title, focused);
            return fault.empty() && focused->role == QStringLiteral("progress bar");
        },
        stepMs))
        << "while setup runs: " << (fault.empty() ? focused->role + " " + focused->name : QString()).toStdString()
        << fault;
    captureScreen(QStringLiteral("accessibility-focus-onboarding-preparing"));
    if (focused && focused->role == QStringLiteral("progress bar")) {
        EXPECT_EQ(focused->name, QStringLiteral("Setup progress"));
        const auto value = reader.value(focused->node);
        EXPECT_TRUE(value && value->current > 0);
    }
    *held = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            fault = focusFault(title, focused);
            return fault.empty() && focused->name == QStringLiteral("Start Practice");
        },
        startupMs))
        << "after setup: " << (fault.empty() ? focused->role + " " + focused->name : QString()).toStdString() << fault;
    captureScreen(QStringLiteral("accessibility-focus-onboarding-after-setup"));
}

TEST_F(AccessibilityEndToEnd, TheKeyboardFocusIsOneObjectInSightThroughSettingsAndTheDashboard)
{
    trayHost.start();
    startQuillane(false);
    openSettingsFromThePanel();
    if (HasFatalFailure()) {
        return;
    }
    const QString settings = QStringLiteral("Settings");
    QStringList reached;
    // The sidebar's tabs, then down the General page, which scrolls.
    EXPECT_EQ(keyboardWalk(settings, QStringLiteral("settings"), 30, 4, reached), "")
        << reached.join(QStringLiteral(" > ")).toStdString();

    ASSERT_TRUE(reader.doAction(control(settings, QStringLiteral("Open Dashboard")), QStringLiteral("Press")));
    const QString dashboard = QStringLiteral("Dashboard");
    ASSERT_TRUE(reader.waitForControl(pid(), dashboard, QStringLiteral("Hotbar"), stepMs)) << "no Dashboard window";
    reached.clear();
    EXPECT_EQ(keyboardWalk(dashboard, QStringLiteral("dashboard"), 30, 4, reached), "")
        << reached.join(QStringLiteral(" > ")).toStdString();
}

// The model presets by the keyboard in the running program, against a model
// mirror on this machine that records every request: Tab rings the chosen
// preset, the arrows move along without choosing and fetch nothing; Space
// chooses, and the missing model's download shows in the model card;
// another preset chosen meanwhile stops that download and takes its
// partial file away. Every option of a set, also one Tab passes by, stays
// focusable with its SetFocus action for a screen reader.
TEST_F(AccessibilityEndToEnd, ArrowsOverTheModelPresetsFetchNothingAndEveryOptionStaysFocusable)
{
    LocalHttpServer mirror;
    auto held = std::make_shared<std::atomic<bool>>(true);
    mirror.setHandler([held](const HttpRequest &) {
        // Big enough for Qt to report the download on its way.
        HttpResponse response = HttpResponse::text(200, QByteArray(2 * 1024 * 1024, 'm'));
        response.chunkSize = 32 * 1024;
        response.chunkDelayMs = 5;
        response.holdLastChunk = held;
        return response;
    });
    environment.insert(QStringLiteral("QUILLANE_MODEL_MIRROR_URL"), mirror.url(QStringLiteral("/hub")).toString());
    const auto asked = [&mirror](const QByteArray &file) {
        for (const HttpRequest &request : mirror.requests()) {
            if (request.path.endsWith("/" + file)) {
                return true;
            }
        }
        return false;
    };
    const QString models = xdg.dataHome() + QStringLiteral("/Quillane/models/");
    trayHost.start();
    startQuillane(false);
    ASSERT_NO_FATAL_FAILURE(openSettingsFromThePanel());
    const QString settings = QStringLiteral("Settings");

    // Tab over the Theme picker and on: its options Tab passes by stay focusable.
    QStringList reached;
    EXPECT_EQ(keyboardWalk(settings, QStringLiteral("options"), 12, 0, reached), "")
        << reached.join(QStringLiteral(" > ")).toStdString();
    for (const QString &option : {QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("System")}) {
        const AccessibleWindowReader::Node node = control(settings, option);
        EXPECT_TRUE(reader.isFocusable(node)) << option.toStdString();
        EXPECT_TRUE(reader.actionNames(node).contains(QStringLiteral("SetFocus")))
            << option.toStdString() << ": " << reader.actionNames(node).join(u'|').toStdString();
    }

    ASSERT_TRUE(reader.doAction(control(settings, QStringLiteral("Speech & Model")), QStringLiteral("Toggle")));
    const QStringList presets{QStringLiteral("Basic"), QStringLiteral("Improved"), QStringLiteral("Best")};
    ASSERT_TRUE(waitUntil([&] { return selected(settings, presets) == QStringList{"Basic"}; }, stepMs));
    std::optional<AccessibleWindowReader::Focused> focused;
    for (int tab = 0; tab < 30 && !(focusFault(settings, focused).empty() && focused->name == "Basic"); ++tab) {
        const QString before = focused ? focused->node.path : QString();
        press(QStringLiteral("Tab"));
        waitUntil([&] { return focusFault(settings, focused).empty() && focused->node.path != before; }, 15000);
    }
    ASSERT_TRUE(focused && focused->name == QStringLiteral("Basic")) << "Tab never reached the chosen preset";
    for (const QString &arrow : {QStringLiteral("Right"), QStringLiteral("Right")}) {
        const QString before = focused->node.path;
        press(arrow);
        waitUntil([&] { return focusFault(settings, focused).empty() && focused->node.path != before; }, 15000);
    }
    EXPECT_TRUE(focused && focused->name == QStringLiteral("Best"));
    captureScreen(QStringLiteral("accessibility-presets-arrowed-to-best"));
    // A choice's download starts within a moment: two seconds are plenty.
    spin(2000);
    EXPECT_EQ(mirror.requestCount(), 0) << "an arrow fetched " << mirror.requests().value(0).path.toStdString();
    EXPECT_EQ(selected(settings, presets), QStringList{"Basic"});
    for (const QString &preset : presets) {
        EXPECT_TRUE(reader.isFocusable(control(settings, preset))) << preset.toStdString();
    }

    press(QStringLiteral("space"));
    EXPECT_TRUE(waitUntil([&] { return selected(settings, presets) == QStringList{"Best"}; }, stepMs));
    ASSERT_TRUE(waitUntil([&] { return asked("ggml-large-v3.bin"); }, stepMs)) << "Space fetched no model";
    EXPECT_TRUE(
        reader.waitFor(pid(), settings, QStringLiteral("Downloading the Best model in the background"), stepMs, true))
        << "the download is not shown: " << reader.namesInWindow(pid(), settings).join(u'|').toStdString();
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(models + QStringLiteral("ggml-large-v3.download")); }, stepMs));
    captureScreen(QStringLiteral("accessibility-presets-best-downloading"));

    press(QStringLiteral("Left"));
    spin(1000);
    EXPECT_FALSE(asked("ggml-medium.bin")) << "an arrow fetched Improved";
    press(QStringLiteral("space"));
    EXPECT_TRUE(waitUntil([&] { return selected(settings, presets) == QStringList{"Improved"}; }, stepMs));
    EXPECT_TRUE(waitUntil([&] { return asked("ggml-medium.bin"); }, stepMs)) << "Improved was never fetched";
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(models + QStringLiteral("ggml-large-v3.download")); }, stepMs))
        << "the download of Best goes on, or its partial file stayed";
    EXPECT_TRUE(reader.waitFor(pid(), settings, QStringLiteral("Downloading the Improved model in the background"),
                               stepMs, true));
    captureScreen(QStringLiteral("accessibility-presets-improved-downloading"));
    *held = false;
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(models + QStringLiteral("ggml-medium.bin")); }, stepMs));
    EXPECT_FALSE(QFile::exists(models + QStringLiteral("ggml-large-v3.bin")));
}

} // namespace
} // namespace quillane::test
