// The settings window as a user meets it, with the real quillane program in a
// desktop session whose panel is trayer: the window is opened from the tray
// popover's gear button, and its controls are found over the accessibility
// bus and clicked with xdotool. A shortcut recorded in the sheet replaces the
// global grab, a dictionary term added here shapes the next dictation, the
// theme recolours the open window, "Copy JSON" puts the diagnostics report on
// the clipboard and the launch-at-login switch writes and removes the
// autostart entry. Every checkable control also answers the "Toggle" action a
// screen reader or voice control sends over the bus exactly as a click.

#include "AccessibleWindow.h"
#include "DesktopDriver.h"
#include "Peers.h"
#include "QuillaneSession.h"

#include "platform/foundation/UserDefaults.h"
#include "services/storage/SettingsStore.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <map>
#include <optional>

namespace quillane::test {
namespace {

// --- Pictures of a window ------------------------------------------------------------

// A picture of one window, as the X server shows it.
QImage windowImage(const QString &window)
{
    const QString path = QDir::temp().filePath(QStringLiteral("quillane-e2e-settings-%1.png").arg(window));
    if (run(QStringLiteral("import"), {QStringLiteral("-window"), window, path}) != 0) {
        return {};
    }
    QImage image(path);
    QFile::remove(path);
    return image;
}

// The mean lightness (0 to 255) of a picture.
double meanLightness(const QImage &image)
{
    if (image.isNull()) {
        return -1;
    }
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            sum += QColor(image.pixel(x, y)).lightness();
            ++count;
        }
    }
    return count ? sum / double(count) : -1;
}

// --- The test ------------------------------------------------------------------------

class SettingsEndToEnd : public QuillaneSession {
protected:
    void SetUp() override
    {
        requireSession();
        QuillaneSession::SetUp();
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // A fixed start for the pictures, whatever the session's palette.
        settings.theme = AppTheme::light;
    }

    qint64 pid() const { return quillane->processId(); }

    // The tray icon, then the gear of its popover; the window that opens.
    void openSettingsFromTray()
    {
        std::optional<QRect> icon;
        ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs))
            << "quillane's icon never appeared in trayer's panel";
        ASSERT_TRUE(visibleWindowsOf(pid(), QStringLiteral("^Settings$")).empty());
        click(icon->center());
        std::optional<QRect> popover;
        ASSERT_TRUE(waitUntil([&] { return (popover = popoverGeometry(pid())).has_value(); }, stepMs))
            << "no popover after a click on the tray icon";
        click(settingsButtonCenter(*popover));
        std::map<QString, QRect> windows;
        ASSERT_TRUE(waitUntil(
            [&] { return !(windows = visibleWindowsOf(pid(), QStringLiteral("^Settings$"))).empty(); }, stepMs))
            << "no window titled Settings after the popover's gear button";
        ASSERT_EQ(windows.size(), 1u);
        settingsWindow = windows.begin()->first;
        settingsRect = windows.begin()->second;
        EXPECT_EQ(settingsRect.size(), QSize(780, 580));
    }

    // Clicks the named control of a window, scrolling the settings page with
    // the mouse wheel until it is in sight.
    void clickControl(const QString &name, const QString &title = QStringLiteral("Settings"))
    {
        std::optional<QRect> rect;
        ASSERT_TRUE(waitUntil([&] { return (rect = reader.screenRectOf(pid(), title, name)).has_value(); }, stepMs))
            << "no control named " << name.toStdString() << " in " << title.toStdString();
        if (title == QStringLiteral("Settings")) {
            const QPoint page(settingsRect.x() + 480, settingsRect.y() + 300);
            for (int turn = 0; turn < 30 && !settingsRect.adjusted(0, 8, 0, -8).contains(*rect); ++turn) {
                const bool below = rect->bottom() > settingsRect.bottom() - 8;
                xdotool({QStringLiteral("mousemove"), QString::number(page.x()), QString::number(page.y()),
                         QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                         below ? QStringLiteral("5") : QStringLiteral("4")});
                spin(150);
                rect = reader.screenRectOf(pid(), title, name);
                ASSERT_TRUE(rect.has_value());
            }
            ASSERT_TRUE(settingsRect.contains(rect->center())) << name.toStdString() << " stays out of sight";
        }
        click(rect->center());
    }

    void type(const QString &text)
    {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    TrayHost trayHost;
    AccessibleWindowReader reader;
    QString settingsWindow;
    QRect settingsRect;
};

TEST_F(SettingsEndToEnd, ARecordedShortcutReplacesTheGrabAndATermAddedHereShapesTheNextDictation)
{
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session: " << reader.failure().toStdString();
    trayHost.start();
    TextPeer editor(QStringLiteral("quillane-e2e-settings-editor"));
    ASSERT_TRUE(editor.start());
    startQuillane();
    openSettingsFromTray();
    spin(300);
    captureScreen(QStringLiteral("settings-1-general"));

    // The recorder sheet: the global shortcuts are off while it shows, and
    // the combination is pressed into it as keys.
    clickControl(QStringLiteral("Record Shortcut"));
    std::map<QString, QRect> sheets;
    ASSERT_TRUE(waitUntil(
        [&] { return !(sheets = visibleWindowsOf(pid(), QStringLiteral("^Record Shortcut$"))).empty(); }, stepMs))
        << "no recorder sheet";
    EXPECT_TRUE(waitUntil([] { return !mainShortcutIsGrabbedElsewhere(); }, stepMs))
        << "the global shortcut stays grabbed while the sheet records";
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sheets.begin()->first});
    press(QStringLiteral("ctrl+alt+k"));
    spin(300);
    captureScreen(QStringLiteral("settings-2-recorder-captured"));
    // The program says when it has made its grabs again; a look at the new
    // keys before then could take them from under it.
    const qsizetype beforeSave = quillaneOutput.size();
    clickControl(QStringLiteral("Save"), QStringLiteral("Record Shortcut"));
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.indexOf("[hotkeys_registered]", beforeSave) >= 0; }, stepMs))
        << "the shortcuts were never registered again";
    EXPECT_TRUE(shortcutIsGrabbedElsewhere("ctrl+alt+k")) << "the recorded shortcut was not grabbed";
    EXPECT_FALSE(mainShortcutIsGrabbedElsewhere()) << "the old shortcut is still grabbed";
    EXPECT_TRUE(
        waitUntil([&] { return visibleWindowsOf(pid(), QStringLiteral("^Record Shortcut$")).empty(); }, stepMs));

    // A dictionary term, typed into the Personalize tab's fields.
    clickControl(QStringLiteral("Personalize"));
    clickControl(QStringLiteral("Spoken form (e.g. john smith)"));
    type(QStringLiteral("dictation"));
    clickControl(QStringLiteral("Written form (e.g. John Smith)"));
    type(QStringLiteral("Diktat"));
    clickControl(QStringLiteral("Add Dictionary Term"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return reader
                .screenRectOf(pid(), QStringLiteral("Settings"), QStringLiteral("\u201Cdictation\u201D \u2192 Diktat"))
                .has_value();
        },
        stepMs))
        << "the new term is not listed";
    spin(300);
    captureScreen(QStringLiteral("settings-3-term-added"));

    // The old shortcut now reaches the application in front and starts nothing.
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    press(QStringLiteral("ctrl+shift+space"));
    spin(1500);
    EXPECT_TRUE(recordings().isEmpty()) << "the replaced shortcut still starts a dictation";
    ASSERT_TRUE(editor.setText(QString(), 0));

    // The new one does, and the refined words carry the term.
    dictate(QStringLiteral("ctrl+alt+k"));
    const QString expected = QStringLiteral("hello, this is a Diktat test");
    ASSERT_TRUE(editor.waitForText(expected, stepMs)) << editor.text().toStdString();
    spin(1000);
    EXPECT_EQ(editor.text(), expected);
    captureScreen(QStringLiteral("settings-4-dictated-with-term"));
}

TEST_F(SettingsEndToEnd, ThemeRecoloursTheOpenWindowCopyJSONFillsTheClipboardAndLaunchAtLoginWritesTheEntry)
{
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session: " << reader.failure().toStdString();
    trayHost.start();
    startQuillane();
    openSettingsFromTray();
    spin(500);

    // The theme, live: the same window, darker. On a loaded machine the
    // window can be mapped before its first picture is drawn.
    double light = -1;
    ASSERT_TRUE(waitUntil([&] { return (light = meanLightness(windowImage(settingsWindow))) > 150; }, stepMs))
        << "the window does not start light: lightness " << light;
    captureScreen(QStringLiteral("settings-5-light"));
    clickControl(QStringLiteral("Dark"));
    double dark = light;
    EXPECT_TRUE(waitUntil([&] { return (dark = meanLightness(windowImage(settingsWindow))) < 110; }, stepMs))
        << "lightness " << light << " became " << dark;
    EXPECT_EQ(visibleWindowsOf(pid(), QStringLiteral("^Settings$")).begin()->first, settingsWindow);
    captureScreen(QStringLiteral("settings-6-dark"));

    // Launch at login: the switch writes the autostart entry and removes it.
    const QString entry = xdg.configHome() + QStringLiteral("/autostart/quillane.desktop");
    ASSERT_FALSE(QFile::exists(entry));
    clickControl(QStringLiteral("Launch at login"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(entry); }, stepMs)) << "no autostart entry";
    EXPECT_TRUE(readFile(entry).contains("Exec=")) << readFile(entry).constData();
    EXPECT_TRUE(waitUntil(
        [&] {
            return reader.screenRectOf(pid(), QStringLiteral("Settings"), QStringLiteral("Enabled"), true).has_value();
        },
        stepMs))
        << "the window does not say Enabled";
    captureScreen(QStringLiteral("settings-7-launch-at-login"));
    clickControl(QStringLiteral("Launch at login"));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(entry); }, stepMs)) << "the autostart entry stays";

    // "Copy JSON": the report, read back from the desktop clipboard.
    run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf old | xclip -selection clipboard")});
    // xclip's parent ends before the child that keeps the clipboard has told
    // the server: a copy by the program meanwhile would be overwritten.
    ASSERT_TRUE(waitUntil(
        [&] {
            return outputOf(QStringLiteral("xclip"),
                            {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")})
                == QStringLiteral("old");
        },
        stepMs));
    clickControl(QStringLiteral("Diagnostics"));
    clickControl(QStringLiteral("Copy JSON"));
    QJsonObject report;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString text =
                outputOf(QStringLiteral("xclip"),
                         {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
            report = QJsonDocument::fromJson(text.toUtf8()).object();
            return !report.isEmpty();
        },
        stepMs))
        << "the clipboard holds no report";
    EXPECT_EQ(QFileInfo(report.value(QStringLiteral("executablePath")).toString()).canonicalFilePath(),
              QFileInfo(QStringLiteral(QUILLANE_EXECUTABLE)).canonicalFilePath());
    const QJsonObject reported = report.value(QStringLiteral("settings")).toObject();
    EXPECT_EQ(reported.value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
    EXPECT_EQ(reported.value(QStringLiteral("whisperCLIPath")).toString(), settings.whisperCLIPath);
    spin(300);
    captureScreen(QStringLiteral("settings-8-diagnostics"));
}

TEST_F(SettingsEndToEnd, EveryCheckableControlAnswersItsToggleActionAsAClick)
{
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session: " << reader.failure().toStdString();
    trayHost.start();
    startQuillane();
    openSettingsFromTray();
    spin(300);
    const QString title = QStringLiteral("Settings");
    const auto stored = [] { return SettingsStore(std::make_shared<FileUserDefaults>()).load(); };
    // The control's "Toggle" over the bus, without the pointer; whether it is checked afterwards.
    const auto toggle = [&](const QString &name) {
        const auto node = reader.waitForControl(pid(), title, name, stepMs);
        EXPECT_TRUE(node.has_value()) << "no control named " << name.toStdString();
        if (!node) {
            return false;
        }
        EXPECT_TRUE(reader.doAction(*node, QStringLiteral("Toggle"))) << name.toStdString() << " offers no Toggle";
        spin(200);
        return reader.isChecked(*node);
    };
    const auto shows = [&](const QString &label) {
        return waitUntil([&] { return reader.screenRectOf(pid(), title, label, true).has_value(); }, stepMs);
    };

    // A tab row opens its page.
    EXPECT_TRUE(toggle(QStringLiteral("Refine")));
    EXPECT_TRUE(shows(QStringLiteral("Refinement Pipeline"))) << "the Refine page did not open";
    EXPECT_FALSE(reader.isChecked(*reader.waitForControl(pid(), title, QStringLiteral("General"), stepMs)));

    // A refinement step's check box.
    const auto spokenPunctuation = [&] {
        const auto commands = stored().enabledRefinementCommands;
        return std::find(commands.begin(), commands.end(), RefinementCommand::spokenPunctuation) != commands.end();
    };
    ASSERT_TRUE(spokenPunctuation());
    EXPECT_FALSE(toggle(QStringLiteral("Spoken Punctuation")));
    EXPECT_TRUE(waitUntil([&] { return !spokenPunctuation(); }, stepMs)) << "the step stays on";
    EXPECT_TRUE(toggle(QStringLiteral("Spoken Punctuation")));
    EXPECT_TRUE(waitUntil(spokenPunctuation, stepMs)) << "the step stays off";

    // Back on General: the theme, launch at login and the pill.
    EXPECT_TRUE(toggle(QStringLiteral("General")));
    EXPECT_TRUE(shows(QStringLiteral("Appearance"))) << "the General page did not open";
    EXPECT_TRUE(toggle(QStringLiteral("Dark")));
    EXPECT_TRUE(waitUntil([&] { return stored().theme == AppTheme::dark; }, stepMs)) << "the theme stays";
    double dark = 255;
    EXPECT_TRUE(waitUntil([&] { return (dark = meanLightness(windowImage(settingsWindow))) < 110; }, stepMs))
        << "the window stays light: " << dark;

    const QString entry = xdg.configHome() + QStringLiteral("/autostart/quillane.desktop");
    ASSERT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(toggle(QStringLiteral("Launch at login")));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(entry); }, stepMs)) << "no autostart entry";
    EXPECT_TRUE(stored().launchAtLogin);

    ASSERT_TRUE(stored().showsDesktopStatusPill);
    EXPECT_FALSE(toggle(QStringLiteral("Show desktop status pill")));
    EXPECT_TRUE(waitUntil([&] { return !stored().showsDesktopStatusPill; }, stepMs)) << "the pill setting stays";
    EXPECT_TRUE(shows(QStringLiteral("Hidden")));
    spin(300);
    captureScreen(QStringLiteral("settings-9-toggled-over-accessibility"));

    EXPECT_FALSE(toggle(QStringLiteral("Launch at login")));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(entry); }, stepMs)) << "the autostart entry stays";
}

// As on Xfce, MATE or Cinnamon, whose screen lock holds Ctrl+Alt+L: the
// language shortcut is refused at start. A theme chosen in the middle of a
// dictation neither asks for the shortcuts again nor disturbs the dictation:
// the words go to the editor it was started in, not to the field in front
// at the stop.
TEST_F(SettingsEndToEnd, ASettingsChangeWhileRecordingBesideARefusedShortcutLeavesTheDictationAlone)
{
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session: " << reader.failure().toStdString();
    ShortcutHolder screenLock("ctrl+alt+l");
    ASSERT_TRUE(screenLock.holds());
    trayHost.start();
    TextPeer other(QStringLiteral("quillane-e2e-settings-other"));
    ASSERT_TRUE(other.start());
    TextPeer editor(QStringLiteral("quillane-e2e-settings-start"));
    ASSERT_TRUE(editor.start());
    startQuillane();
    const QByteArray refusal = "Failed to register hotkeys: Could not register shortcut Ctrl+Alt+L for "
                               "cycle-language (status 10).";
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.contains(refusal); }, stepMs)) << quillaneOutput.constData();
    openSettingsFromTray();
    spin(500);

    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    QFile::remove(xdg.root() + QStringLiteral("/engine.pid"));
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return !recordings().isEmpty(); }, stepMs)) << "no recording started";

    double light = -1;
    ASSERT_TRUE(waitUntil([&] { return (light = meanLightness(windowImage(settingsWindow))) > 150; }, stepMs))
        << "the window does not start light: lightness " << light;
    clickControl(QStringLiteral("Dark"));
    EXPECT_TRUE(waitUntil([&] { return meanLightness(windowImage(settingsWindow)) < light - 40; }, stepMs))
        << "the theme did not change";
    spin(300);
    captureScreen(QStringLiteral("settings-10-dark-while-recording"));
    EXPECT_FALSE(recordings().isEmpty()) << "the recording ended at the click";

    ASSERT_TRUE(other.activate());
    ASSERT_TRUE(isFrontmost(other.pid()));
    speak();
    spin(300);
    press(QStringLiteral("ctrl+shift+space"));
    const bool arrived = editor.waitForText(typedText, stepMs);
    captureScreen(QStringLiteral("settings-11-words-where-the-dictation-started"));
    ASSERT_TRUE(arrived) << "editor: " << editor.text().toStdString() << ", other: " << other.text().toStdString();
    spin(1500);
    EXPECT_EQ(editor.text(), typedText);
    EXPECT_TRUE(other.text().isEmpty()) << other.text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recordings().isEmpty(); }, stepMs));
    // Logged once, at the start; the theme did not bring it back.
    EXPECT_EQ(quillaneOutput.count("[hotkey_registration_failed] " + refusal + '\n'), 1) << quillaneOutput.constData();
}

} // namespace
} // namespace quillane::test
