// The tray as a user meets it, with the real quillane program in a desktop
// session whose panel is trayer: the icon sits in the panel, a click opens
// the popover beside it, its record button starts a dictation and stops it
// again, the words reach the application that was in front, and "Quit
// Quillane" ends the program. Without any tray the program says so and shows
// its dashboard instead.

#include "AccessibleWindow.h"
#include "DesktopDriver.h"
#include "Peers.h"
#include "QuillaneSession.h"

#include "core/WordCount.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>

#include <cmath>
#include <csignal>
#include <map>
#include <optional>

namespace quillane::test {
namespace {

const QString noTrayNotice =
    QStringLiteral("Quillane: The desktop has no system tray; Quillane opens its dashboard instead.");

class TrayEndToEnd : public QuillaneSession {
protected:
    void SetUp() override
    {
        requireSession();
        QuillaneSession::SetUp();
    }

    qint64 pid() const { return quillane->processId(); }

    // Clicks the icon and waits for the popover; its geometry.
    QRect openPopover(const QRect &icon)
    {
        click(icon.center());
        std::optional<QRect> popover;
        // With the whole suite running on a machine loaded three times over,
        // a click on the icon once opened nothing in half a minute while the
        // program answered everything else: clicked once more, as a person
        // would, where the icon is now, before the test gives up.
        const auto shown = [&] { return (popover = popoverGeometry(pid())).has_value(); };
        if (!waitUntil(shown, stepMs)) {
            const QRect now = trayIconGeometry().value_or(icon);
            click(now.center());
            EXPECT_TRUE(waitUntil(shown, stepMs)) << "no popover after two clicks on the tray icon";
        }
        return popover.value_or(QRect());
    }

    TrayHost trayHost;
};

TEST_F(TrayEndToEnd, IconOpensThePopoverWhoseButtonsDictateIntoTheFrontApplicationAndQuit)
{
    // The engine answers only when the test lets it, so the popover is
    // opened while it works however slow the machine is: with a fixed delay,
    // a loaded machine opened it after the words were typed.
    const QString engineRelease = xdg.root() + QStringLiteral("/engine.release");
    environment.insert(QStringLiteral("FAKE_WHISPER_HOLD_UNTIL"), engineRelease);
    const auto releaseEngine = [&] {
        QFile release(engineRelease);
        ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    };
    trayHost.start();
    TextPeer editor(QStringLiteral("quillane-e2e-tray-editor"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    startQuillane();

    // The icon is embedded in the panel, and the program does not think it
    // has no tray.
    std::optional<QRect> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs))
        << "quillane's icon never appeared in trayer's panel";
    captureScreen(QStringLiteral("tray-1-icon"));
    EXPECT_FALSE(quillaneOutput.contains(noTrayNotice.toUtf8()));
    EXPECT_TRUE(visibleWindowsOf(pid(), QStringLiteral("^Dashboard$")).empty());

    // The popover opens right under the icon (the panel is at the top of the
    // screen), kept on the screen.
    const QRect popover = openPopover(*icon);
    ASSERT_FALSE(popover.isEmpty());
    captureScreen(QStringLiteral("tray-2-popover"));
    EXPECT_GE(popover.top(), icon->bottom());
    EXPECT_LE(popover.top(), icon->bottom() + 16);
    EXPECT_TRUE(popover.left() <= icon->center().x() && icon->center().x() <= popover.right())
        << popover.left() << ".." << popover.right() << " misses the icon at " << icon->center().x();
    const QRect screen(0, 0, 1280, 800);
    EXPECT_TRUE(screen.contains(popover));

    // "Start Recording" closes the popover and records for the application
    // that was in front before the click.
    click(recordButtonCenter(popover));
    ASSERT_TRUE(waitUntil([&] { return !recordings().isEmpty(); }, stepMs)) << "no recording started";
    EXPECT_FALSE(popoverGeometry(pid()).has_value());
    captureScreen(QStringLiteral("tray-3-recording"));
    speak();
    spin(300);

    // While recording the same button is "Stop & Insert". The popover stays
    // open while the engine works and goes before the words are typed.
    const QRect recordingPopover = openPopover(*icon);
    captureScreen(QStringLiteral("tray-4-recording-popover"));
    QFile::remove(xdg.root() + QStringLiteral("/engine.pid"));
    click(recordButtonCenter(recordingPopover));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(xdg.root() + QStringLiteral("/engine.pid")); }, stepMs));
    EXPECT_TRUE(popoverGeometry(pid()).has_value());
    releaseEngine();
    EXPECT_TRUE(waitUntil([&] { return !popoverGeometry(pid()).has_value(); }, stepMs));
    const bool arrived = editor.waitForText(typedText, stepMs);
    captureScreen(QStringLiteral("tray-5-inserted"));
    ASSERT_TRUE(arrived) << editor.text().toStdString();
    spin(1500);
    EXPECT_EQ(editor.text(), typedText) << "the words arrived more than once";
    ASSERT_TRUE(waitUntil([&] { return !usageEvents().empty(); }, stepMs));
    const std::vector<UsageEvent> events = usageEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].wordCount, wordCount(typedText));
    EXPECT_EQ(events[0].targetBundleIdentifier, bundleIdentifierOf(editor.pid()));
    EXPECT_TRUE(recordings().isEmpty());

    // The popover opened to watch a dictation that was stopped with the
    // shortcut: it closes before the words are typed, so they reach the
    // editor and not the popover.
    ASSERT_TRUE(editor.setText(QString(), 0));
    ASSERT_TRUE(editor.activate());
    QFile::remove(engineRelease);
    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(xdg.root() + QStringLiteral("/engine.pid")); }, stepMs));
    ASSERT_FALSE(openPopover(*icon).isEmpty());
    captureScreen(QStringLiteral("tray-6-processing-popover"));
    releaseEngine();
    const bool arrivedAgain = editor.waitForText(typedText, stepMs);
    captureScreen(QStringLiteral("tray-7-inserted-again"));
    ASSERT_TRUE(arrivedAgain) << editor.text().toStdString();
    EXPECT_FALSE(popoverGeometry(pid()).has_value());
    EXPECT_TRUE(waitUntil([&] { return usageEvents().size() == 2; }, stepMs));

    // "Quit Quillane" ends the program normally.
    const QRect finalPopover = openPopover(*icon);
    captureScreen(QStringLiteral("tray-8-before-quit"));
    click(quitButtonCenter(finalPopover));
    ASSERT_TRUE(waitUntil([&] { return quillane->state() == QProcess::NotRunning; }, stepMs))
        << "quillane still runs after Quit Quillane";
    EXPECT_EQ(quillane->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quillane->exitCode(), 0);
}

// The words wait on an application that does not answer (stopped here):
// the overlay and the panel say which, the panel's Cancel ends the wait with
// nothing typed, and a press of the shortcut during such a wait starts the
// next dictation at once, whose words then arrive once.
TEST_F(TrayEndToEnd, AWaitOnAStoppedApplicationIsShownAndEndsByCancelOrByTheNextPress)
{
    trayHost.start();
    TextPeer editor(QStringLiteral("quillane-e2e-frozen"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    startQuillane();
    std::optional<QRect> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs));
    AccessibleWindowReader reader;
    const QString panel = QStringLiteral("Quillane");

    ::kill(pid_t(editor.pid()), SIGSTOP);
    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitForLogged("[text_insertion_waiting]", 1)) << "no wait was told";
    spin(500);
    captureScreen(QStringLiteral("tray-wait-1-overlay"));
    const QRect popover = openPopover(*icon);
    EXPECT_TRUE(reader.waitFor(pid(), panel, QStringLiteral("Waiting for quillane-e2e-frozen…"), stepMs))
        << reader.namesInWindow(pid(), panel).join(u'|').toStdString();
    captureScreen(QStringLiteral("tray-wait-2-popover"));
    QElapsedTimer clock;
    clock.start();
    click(recordButtonCenter(popover));
    ASSERT_TRUE(waitForLogged("[text_insertion_cancelled]", 1)) << "Cancel did not end the wait";
    // Well inside the twelve seconds the look at the application may take.
    EXPECT_LT(clock.elapsed(), 6000);
    const QString nothingTyped =
        QStringLiteral("Nothing was typed into quillane-e2e-frozen. The transcript is on the clipboard.");
    EXPECT_TRUE(reader.waitFor(pid(), panel, nothingTyped, stepMs))
        << reader.namesInWindow(pid(), panel).join(u'|').toStdString();
    captureScreen(QStringLiteral("tray-wait-3-cancelled"));
    ::kill(pid_t(editor.pid()), SIGCONT);
    spin(1500);
    EXPECT_EQ(editor.text(), QString()) << "words were typed after the cancel";
    EXPECT_TRUE(usageEvents().empty());

    // The shortcut during the wait: the next recording starts at once.
    press(QStringLiteral("Escape"));
    ASSERT_TRUE(waitUntil([&] { return !popoverGeometry(pid()).has_value(); }, stepMs));
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    ::kill(pid_t(editor.pid()), SIGSTOP);
    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitForLogged("[text_insertion_waiting]", 2));
    const QStringList before = recordings();
    clock.restart();
    press(QStringLiteral("ctrl+shift+space"));
    const QString next = waitForNewRecording(before);
    ASSERT_FALSE(next.isEmpty()) << "the press during the wait started no recording";
    EXPECT_LT(clock.elapsed(), 6000);
    EXPECT_TRUE(waitForLogged("[text_insertion_cancelled]", 2));
    ::kill(pid_t(editor.pid()), SIGCONT);
    speakInto(next);
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(editor.waitForText(typedText, stepMs)) << editor.text().toStdString();
    spin(1500);
    EXPECT_EQ(editor.text(), typedText);
    EXPECT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));
}

// The desktop clipboard as another application pastes it.
QString clipboardText()
{
    QProcess clipboard;
    clipboard.start(QStringLiteral("xclip"),
                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!clipboard.waitForFinished(stepMs)) {
        return {};
    }
    return QString::fromUtf8(clipboard.readAllStandardOutput());
}

// Two dictations, each of its own sentence: the first waits on an editor
// that does not answer (stopped here), and the press that starts the second
// ends it with nothing typed. The second goes by the paste into another
// application (one that accessibility cannot reach), which replaces the
// clipboard, and it becomes the Last Transcript. The first one's words are
// still in the panel under "Not Typed", and its Copy puts them back on the
// clipboard.
TEST_F(TrayEndToEnd, WordsCutOffByAPressStayInThePanelAfterTheNextDictationsPaste)
{
    const QString firstWords = QStringLiteral("the first sentence stays within reach");
    const QString secondWords = QStringLiteral("the second sentence goes by the paste");
    const QString sentence = xdg.root() + QStringLiteral("/sentence.txt");
    environment.insert(QStringLiteral("FAKE_WHISPER_TEXT_FILE"), sentence);
    writeFile(sentence, firstWords.toUtf8());
    trayHost.start();
    TextPeer pasted(QStringLiteral("quillane-e2e-pasted"), false);
    ASSERT_TRUE(pasted.start());
    TextPeer frozen(QStringLiteral("quillane-e2e-cut-off"));
    ASSERT_TRUE(frozen.start());
    ASSERT_TRUE(frozen.activate());
    ASSERT_TRUE(isFrontmost(frozen.pid()));
    startQuillane();
    std::optional<QRect> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs));

    ::kill(pid_t(frozen.pid()), SIGSTOP);
    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitForLogged("[text_insertion_waiting]", 1)) << "no wait was told";
    // The user turns to another application and dictates into it.
    spin(1000);
    ASSERT_TRUE(pasted.activate());
    ASSERT_TRUE(isFrontmost(pasted.pid()));
    writeFile(sentence, secondWords.toUtf8());
    const QStringList before = recordings();
    press(QStringLiteral("ctrl+shift+space"));
    const QString next = waitForNewRecording(before);
    ASSERT_FALSE(next.isEmpty()) << "the press during the wait started no recording";
    ASSERT_TRUE(waitForLogged("[text_insertion_cancelled]", 1));
    ::kill(pid_t(frozen.pid()), SIGCONT);
    speakInto(next);
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(pasted.waitForText(secondWords, stepMs)) << pasted.text().toStdString();
    spin(1500);
    EXPECT_EQ(pasted.text(), secondWords);
    EXPECT_EQ(frozen.text(), QString()) << "the first words were typed after all";
    EXPECT_EQ(clipboardText(), secondWords) << "the second dictation did not go by the paste";
    ASSERT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));

    // Both sets of words are in the panel: the second as the Last
    // Transcript, the first under "Not Typed" with its Copy.
    ASSERT_FALSE(openPopover(*icon).isEmpty());
    AccessibleWindowReader reader;
    const QString panel = QStringLiteral("Quillane");
    EXPECT_TRUE(reader.waitFor(pid(), panel, firstWords, stepMs))
        << reader.namesInWindow(pid(), panel).join(u'|').toStdString();
    const QStringList names = reader.namesInWindow(pid(), panel);
    const qsizetype lastTranscript = names.indexOf(QStringLiteral("Last Transcript"));
    const qsizetype notTyped = names.indexOf(QStringLiteral("Not Typed"));
    ASSERT_GE(lastTranscript, 0) << names.join(u'|').toStdString();
    ASSERT_GE(notTyped, 0) << names.join(u'|').toStdString();
    EXPECT_EQ(names.value(lastTranscript + 1), secondWords);
    EXPECT_EQ(names.value(notTyped + 1), firstWords);
    captureScreen(QStringLiteral("tray-not-typed-1-panel"));
    const std::optional<QRect> copy = reader.screenRectOf(pid(), panel, QStringLiteral("Copy"));
    ASSERT_TRUE(copy.has_value()) << names.join(u'|').toStdString();
    click(copy->center());
    EXPECT_TRUE(waitUntil([&] { return clipboardText() == firstWords; }, stepMs)) << clipboardText().toStdString();
    // The bus lists hidden objects too: what counts is that none shows.
    EXPECT_TRUE(waitUntil(
        [&] { return !reader.screenRectOf(pid(), panel, QStringLiteral("Not Typed"), true).has_value(); }, stepMs))
        << "the copied words are still offered";
    captureScreen(QStringLiteral("tray-not-typed-2-copied"));
    EXPECT_TRUE(reader.namesInWindow(pid(), panel).contains(secondWords));
}

// A press once the words are transcribed, while the grammar model is still
// being asked about them, is taken as a press during their typing is: they
// are not typed (not even once the model answers), they go on the clipboard
// and into the panel, and the next dictation starts at once and arrives.
TEST_F(TrayEndToEnd, APressWhileTheGrammarModelIsAskedStartsTheNextDictationAndKeepsTheWords)
{
    const QString firstWords = QStringLiteral("the words the model was asked about");
    const QString secondWords = QStringLiteral("the words said after the press");
    const QString sentence = xdg.root() + QStringLiteral("/sentence.txt");
    const QString modelAnswer = xdg.root() + QStringLiteral("/grammar.release");
    const QString modelPid = xdg.root() + QStringLiteral("/grammar.pid");
    environment.insert(QStringLiteral("FAKE_WHISPER_TEXT_FILE"), sentence);
    writeFile(sentence, firstWords.toUtf8());
    settings.grammarSuggestionsEnabled = true;
    settings.autoApplyGrammarSuggestions = false;
    settings.grammarModelDownloadURL = QStringLiteral("https://models.invalid/grammar-test.gguf");
    writeFile(xdg.dataHome() + QStringLiteral("/Quillane/models/grammar-test.gguf"), "model");
    writeFile(xdg.dataHome() + QStringLiteral("/Quillane/bin/llama-cli"),
              readFile(fixturePath(QStringLiteral("llama-cli"))), true);
    // The model answers only when the test lets it; its rewrite is the
    // second sentence as said, so that one is typed without a card.
    environment.insert(QStringLiteral("FAKE_LLAMA_MODE"), QStringLiteral("rewrite"));
    environment.insert(QStringLiteral("FAKE_LLAMA_ANSWER"), secondWords);
    environment.insert(QStringLiteral("FAKE_LLAMA_HOLD_UNTIL"), modelAnswer);
    environment.insert(QStringLiteral("FAKE_LLAMA_PID_FILE"), modelPid);
    trayHost.start();
    TextPeer editor(QStringLiteral("quillane-e2e-grammar-press"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    startQuillane();
    std::optional<QRect> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs));

    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(modelPid); }, stepMs)) << "the grammar model was not asked";
    writeFile(sentence, secondWords.toUtf8());
    const QStringList before = recordings();
    QElapsedTimer clock;
    clock.start();
    press(QStringLiteral("ctrl+shift+space"));
    const QString next = waitForNewRecording(before);
    ASSERT_FALSE(next.isEmpty()) << "the press while the grammar model was asked started no recording";
    EXPECT_LT(clock.elapsed(), 6000);
    ASSERT_TRUE(waitForLogged("[text_insertion_cancelled]", 1)) << "the cut-off words were not told";
    EXPECT_EQ(clipboardText(), firstWords);
    writeFile(modelAnswer, "go");
    speakInto(next);
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(editor.waitForText(secondWords, stepMs)) << editor.text().toStdString();
    spin(1500);
    EXPECT_EQ(editor.text(), secondWords) << "the cut-off words were typed after all";
    ASSERT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));

    ASSERT_FALSE(openPopover(*icon).isEmpty());
    AccessibleWindowReader reader;
    const QString panel = QStringLiteral("Quillane");
    EXPECT_TRUE(reader.waitFor(pid(), panel, firstWords, stepMs))
        << reader.namesInWindow(pid(), panel).join(u'|').toStdString();
    EXPECT_TRUE(reader.namesInWindow(pid(), panel).contains(QStringLiteral("Not Typed")));
    captureScreen(QStringLiteral("tray-not-typed-3-after-grammar"));
}

// The open popover holds the keyboard (as every popup does), so the X
// server hands Ctrl+Shift+Space to it rather than to the global grab. The
// shortcut still starts and stops a dictation for the application in front,
// and the popover's focused button does not take its Space for a press.
TEST_F(TrayEndToEnd, TheShortcutDictatesWhileThePopoverIsOpenAndPressesNoButtonInIt)
{
    trayHost.start();
    TextPeer editor(QStringLiteral("quillane-e2e-tray-shortcut"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    startQuillane();
    std::optional<QRect> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs))
        << "quillane's icon never appeared in trayer's panel";
    ASSERT_FALSE(openPopover(*icon).isEmpty());
    spin(300);

    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return !recordings().isEmpty(); }, stepMs))
        << "no recording started with the popover open";
    spin(500);
    captureScreen(QStringLiteral("tray-9-shortcut-with-popover-open"));
    EXPECT_TRUE(visibleWindowsOf(pid(), QStringLiteral("^(Dashboard|Settings)$")).empty())
        << "a popover button was pressed";
    EXPECT_EQ(quillane->state(), QProcess::Running);
    speak();
    spin(300);
    press(QStringLiteral("ctrl+shift+space"));
    const bool arrived = editor.waitForText(typedText, stepMs);
    captureScreen(QStringLiteral("tray-10-inserted-from-the-shortcut"));
    ASSERT_TRUE(arrived) << editor.text().toStdString();
    spin(1500);
    EXPECT_EQ(editor.text(), typedText) << "the words arrived more than once";
    EXPECT_TRUE(visibleWindowsOf(pid(), QStringLiteral("^(Dashboard|Settings)$")).empty());
    EXPECT_EQ(quillane->state(), QProcess::Running);
    ASSERT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));
    EXPECT_EQ(usageEvents()[0].targetBundleIdentifier, bundleIdentifierOf(editor.pid()));
}

double luminance(const QColor &color)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// The icon as the panel shows it: the panel's colour (the most common
// pixel) and the pixel of the bars that stands out from it most.
struct IconOnPanel {
    QColor panel;
    QColor ink;
    double ratio() const { return contrast(panel, ink); }
};

IconOnPanel readIcon(const QRect &icon)
{
    const QImage picture = screenPixels(icon).convertToFormat(QImage::Format_RGB32);
    QMap<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            ++counts[picture.pixel(x, y)];
        }
    }
    IconOnPanel read;
    int most = -1;
    for (auto at = counts.cbegin(); at != counts.cend(); ++at) {
        if (at.value() > most) {
            most = at.value();
            read.panel = QColor(at.key());
        }
    }
    read.ink = read.panel;
    for (auto at = counts.cbegin(); at != counts.cend(); ++at) {
        if (contrast(QColor(at.key()), read.panel) > read.ratio()) {
            read.ink = QColor(at.key());
        }
    }
    return read;
}

// The bars follow the panel they sit in, not the windows' palette (here the
// light one): light on tint2's black panel, dark on a white one, and in the
// colour a tray host publishes for its icons.
TEST_F(TrayEndToEnd, TheIconReadsOnBlackAndWhitePanelsInTheColourTheHostAsksFor)
{
    struct Panel {
        const char *name;
        QColor color;
        std::optional<QColor> published;
    };
    for (const Panel &panel : {Panel{"black", Qt::black, std::nullopt}, Panel{"white", Qt::white, std::nullopt},
                               Panel{"black-host-colours", Qt::black, QColor(255, 200, 80)}}) {
        SCOPED_TRACE(panel.name);
        TrayHost host;
        host.start(panel.color);
        if (panel.published) {
            host.publishForeground(*panel.published);
        }
        startQuillane();
        std::optional<QRect> icon;
        ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs))
            << "quillane's icon never appeared in trayer's panel";
        IconOnPanel read;
        const bool readable = waitUntil([&] { return (read = readIcon(*icon)).ratio() >= 3.0; }, stepMs);
        captureScreen(QStringLiteral("tray-icon-on-%1-panel").arg(QLatin1String(panel.name)));
        EXPECT_TRUE(readable) << "bars " << read.ink.name().toStdString() << " on " << read.panel.name().toStdString()
                              << ": " << read.ratio() << " : 1";
        // The panel's own colour (trayer draws its white as 254).
        EXPECT_NEAR(read.panel.red(), panel.color.red(), 2);
        EXPECT_NEAR(read.panel.green(), panel.color.green(), 2);
        EXPECT_NEAR(read.panel.blue(), panel.color.blue(), 2);
        if (panel.published) {
            EXPECT_NEAR(read.ink.red(), panel.published->red(), 8);
            EXPECT_NEAR(read.ink.green(), panel.published->green(), 8);
            EXPECT_NEAR(read.ink.blue(), panel.published->blue(), 8);
        }
        stopQuillane();
    }
}

TEST_F(TrayEndToEnd, WithoutATrayTheProgramSaysSoOnceAndShowsItsDashboard)
{
    ASSERT_FALSE(trayIsOwned());
    startQuillane();
    std::map<QString, QRect> dashboard;
    ASSERT_TRUE(waitUntil([&] { return !(dashboard = visibleWindowsOf(pid(), QStringLiteral("^Dashboard$"))).empty(); },
                          stepMs))
        << "no dashboard in place of the tray";
    captureScreen(QStringLiteral("tray-none-dashboard"));
    // With its contents: a window opened before them stays an empty 480 by 320.
    EXPECT_GT(dashboard.begin()->second.width(), 480);
    EXPECT_GT(dashboard.begin()->second.height(), 320);
    spin(500);
    EXPECT_EQ(quillaneOutput.count(noTrayNotice.toUtf8()), 1) << quillaneOutput.constData();
}

// A window opened from the panel gets the focus from the window manager as
// it is mapped, and the program asks for it no more: a user who clicks into
// another application right after the window appears keeps typing there,
// however late the program handles the map (here it is stopped meanwhile, as
// a loaded machine holds it up). A window already open is brought forward
// when asked for again. Under openbox and, as tray_focus_xfwm4_e2e_tests,
// under xfwm4, which hands the focus to any application asking for it.
TEST_F(TrayEndToEnd, AWindowOpenedFromThePanelTakesNoFocusBackFromTheApplicationClickedNext)
{
    SCOPED_TRACE(windowManagerName().toStdString());
    trayHost.start();
    TextPeer editor(QStringLiteral("quillane-e2e-late-click"));
    ASSERT_TRUE(editor.start());
    startQuillane();
    std::optional<QRect> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs))
        << "quillane's icon never appeared in trayer's panel";
    const QString editorWindow = QString::number(editor.window());
    const auto activeWindow = [] {
        const std::vector<quint32> windows = rootWindowList("_NET_ACTIVE_WINDOW");
        return windows.empty() ? QString() : QString::number(windows.front());
    };
    // The program's window of that title as the window manager has it (a
    // search by title finds the toolkit's inner windows too).
    const auto shownWindow = [this](const QString &title) {
        const QStringList found =
            outputOf(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--pid"), QString::number(pid()), QStringLiteral("--name"),
                      QStringLiteral("^%1$").arg(title)})
                .split(u'\n', Qt::SkipEmptyParts);
        for (const quint32 managed : rootWindowList("_NET_CLIENT_LIST")) {
            if (found.contains(QString::number(managed))) {
                return QString::number(managed);
            }
        }
        return QString();
    };

    // Settings, opened second, asks for nothing either; under xfwm4 it was
    // still seen to get the focus back after the program resumed, with no
    // request, raise or map of its own sent then, so where the focus ends
    // is judged for the dashboard only.
    struct Opening {
        QString title;
        QPoint (*button)(const QRect &);
        bool judgesFocus;
    };
    for (const Opening &opening : {Opening{QStringLiteral("Dashboard"), &dashboardButtonCenter, true},
                                   Opening{QStringLiteral("Settings"), &settingsButtonCenter, false}}) {
        SCOPED_TRACE(opening.title.toStdString());
        ASSERT_TRUE(activateForKeys(editorWindow));
        ActivationRequests requests;
        ASSERT_TRUE(requests.isWatching());
        click(opening.button(openPopover(*icon)));
        QString opened;
        ASSERT_TRUE(waitUntil([&] { return !(opened = shownWindow(opening.title)).isEmpty(); }, stepMs))
            << "no window after the panel's button";
        // The user sees the window come up with the focus, then clicks into
        // the editor while the program is held up.
        ASSERT_TRUE(waitUntil([&] { return activeWindow() == opened; }, stepMs))
            << "the window manager never focused the new window";
        ::kill(pid_t(pid()), SIGSTOP);
        const bool clickedAway = activateForKeys(editorWindow);
        ::kill(pid_t(pid()), SIGCONT);
        ASSERT_TRUE(clickedAway);
        spin(1500);
        captureScreen(QStringLiteral("tray-late-click-") + opening.title.toLower());
        if (opening.judgesFocus) {
            EXPECT_EQ(activeWindow(), editorWindow) << "the new window took the focus back from the editor";
        }
        QStringList asked;
        for (const ActivationRequests::Request &request : requests.received()) {
            asked << QStringLiteral("%1 by %2").arg(request.window).arg(request.source);
        }
        EXPECT_FALSE(asked.contains(opened + QStringLiteral(" by 1")))
            << "the program asked the window manager for the focus of its new window " << opened.toStdString() << ": "
            << asked.join(u',').toStdString();
    }

    click(dashboardButtonCenter(openPopover(*icon)));
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == shownWindow(QStringLiteral("Dashboard")); }, stepMs))
        << "the open dashboard was not brought forward: " << activeWindow().toStdString() << " is active, not "
        << shownWindow(QStringLiteral("Dashboard")).toStdString();
}

// Another program holds three of our shortcuts at the start and lets go of
// them one after another; each comes back without a restart: the main one
// with "Refresh setup state", the language one when Settings opens and a
// slot's after a resume, which a stand-in logind announces on the bus, or
// each by the program's own retry, whichever comes first. The
// refusal is reported once; each shortcut is said once to work now. Seen: a
// holder of Ctrl+Shift+Space quit, and the shortcut stayed dead until a restart.
TEST_F(TrayEndToEnd, ShortcutsAnotherProgramHeldComeBackWithoutARestart)
{
    trayHost.start();
    auto mainHolder = std::make_unique<ShortcutHolder>("ctrl+shift+space");
    auto languageHolder = std::make_unique<ShortcutHolder>("ctrl+alt+l");
    auto slotHolder = std::make_unique<ShortcutHolder>("ctrl+alt+1");
    ASSERT_TRUE(mainHolder->holds() && languageHolder->holds() && slotHolder->holds());
    // The program's system bus is this session's bus, where the test owns logind's name.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    QDBusConnection logind =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("quillane-e2e-stand-in-logind"));
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    startQuillane(false);
    const QByteArray refusal =
        "[hotkey_registration_failed] Failed to register hotkeys: Could not register shortcut Ctrl+Shift+Space for "
        "toggle (status 10). Could not register shortcut Ctrl+Alt+L for cycle-language (status 10). Could not "
        "register shortcut Ctrl+Alt+1 for hotbar-1 (status 10).\n";
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.contains(refusal); }, startupMs)) << quillaneOutput.constData();
    std::optional<QRect> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs));
    const auto worksNow = [](const char *shortcut, const char *binding) {
        return QByteArray("[hotkey_registered_again] Shortcut ") + shortcut + " for " + binding + " works now.\n";
    };

    // Refresh setup state, after the holder of the main shortcut quit. The
    // program also asks again by itself soon after a refusal (after 1, 5
    // and 15 s): on a loaded machine that may come first, and either brings
    // the shortcut back.
    mainHolder.reset();
    const QRect popover = openPopover(*icon);
    click(QPoint(settingsButtonCenter(popover).x() - 38, settingsButtonCenter(popover).y()));
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.contains(worksNow("Ctrl+Shift+Space", "toggle")); }, stepMs))
        << quillaneOutput.constData();
    captureScreen(QStringLiteral("tray-11-shortcut-back-after-refresh"));
    EXPECT_TRUE(mainShortcutIsGrabbedElsewhere()) << "the program does not hold the main shortcut";
    click(icon->center());
    ASSERT_TRUE(waitUntil([&] { return !popoverGeometry(pid()).has_value(); }, stepMs));
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return !recordings().isEmpty(); }, stepMs)) << "the shortcut starts nothing";
    speak();
    spin(300);
    press(QStringLiteral("ctrl+shift+space"));
    EXPECT_TRUE(waitUntil([&] { return recordings().isEmpty(); }, stepMs)) << "the shortcut does not stop it";

    // Settings opened, after the holder of the language shortcut quit.
    languageHolder.reset();
    click(settingsButtonCenter(openPopover(*icon)));
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.contains(worksNow("Ctrl+Alt+L", "cycle-language")); }, stepMs))
        << quillaneOutput.constData();
    EXPECT_TRUE(shortcutIsGrabbedElsewhere("ctrl+alt+l"));

    // The machine wakes up, after the holder of slot 1's shortcut quit.
    slotHolder.reset();
    QDBusMessage wake =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    wake << false;
    ASSERT_TRUE(logind.send(wake));
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.contains(worksNow("Ctrl+Alt+1", "hotbar-1")); }, stepMs))
        << quillaneOutput.constData();
    EXPECT_TRUE(shortcutIsGrabbedElsewhere("ctrl+alt+1"));

    spin(500);
    captureScreen(QStringLiteral("tray-12-settings-open-and-every-shortcut-back"));
    // Every shortcut works again: the tray panel no longer shows the refusal.
    openPopover(*icon);
    spin(300);
    captureScreen(QStringLiteral("tray-13-every-shortcut-back-no-refusal"));
    EXPECT_EQ(quillaneOutput.count(refusal), 1) << quillaneOutput.constData();
    for (const QByteArray &line : {worksNow("Ctrl+Shift+Space", "toggle"), worksNow("Ctrl+Alt+L", "cycle-language"),
                                   worksNow("Ctrl+Alt+1", "hotbar-1")}) {
        EXPECT_EQ(quillaneOutput.count(line), 1) << line.constData();
    }
    logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("quillane-e2e-stand-in-logind"));
}

} // namespace
} // namespace quillane::test
