// The floating overlay of the real quillane program while the user works in
// a Qt line edit of another process: the overlay shows its idle bar, the
// recording and processing capsules and the cards, and the line edit keeps
// the keyboard throughout; the grammar card's Apply types the rewrite and
// Skip the words as dictated, and its auto-apply switch answers the
// accessibility bus's "Toggle"; the unknown-word card takes typing only once
// its field is clicked, gives the keyboard back when it closes, and its
// mapping is used by the next dictation. The session has no compositing
// manager, so the overlay draws its opaque, shaped form; with xcompmgr
// running it is translucent and uncut (see the pictures).

#include "AccessibleWindow.h"
#include "DesktopDriver.h"
#include "Peers.h"
#include "QuillaneSession.h"
#include "support/QtPrinters.h"

#include "platform/foundation/UserDefaults.h"
#include "services/storage/SettingsStore.h"
#include "ui/overlay/OverlayControls.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillane::test {
namespace {

const QString rewrite = QStringLiteral("Hello, this is a dictated test.");

// The idle bar's window, wide enough for the whole shortcut hint.
QSize idleSize()
{
    return QSize(ui::idlePillWidth(HotkeyShortcut::commandShiftSpace), 62);
}

quint32 activeWindow()
{
    return outputOf(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed().toUInt();
}

void moveTo(QPoint point)
{
    xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
}

void typeKeys(const QString &text)
{
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

// The cards' buttons share their bottom row equally; the row sits 24 points
// above the window's bottom edge (card inset and padding), 22 in from each side.
QPoint cardButton(const QRect &card, int index, int count)
{
    const double rowWidth = card.width() - 44;
    const double width = (rowWidth - 10 * (count - 1)) / count;
    return QPoint(card.x() + 22 + int(index * (width + 10) + width / 2), card.bottom() - 24 - 17);
}

class OverlayEndToEnd : public QuillaneSession {
protected:
    void SetUp() override
    {
        requireSession();
        QuillaneSession::SetUp();
        // The idle bar stays on screen.
        settings.showsDesktopStatusPill = true;
    }

    // The overlay window, by X window id, with its frame while it is mapped.
    std::optional<std::pair<QString, QRect>> overlayWindow() const
    {
        const auto windows = visibleWindowsOf(quillane->processId(), QStringLiteral("^Quillane Overlay$"));
        if (windows.empty()) {
            return std::nullopt;
        }
        return *windows.begin();
    }

    std::optional<QRect> overlayFrame() const
    {
        const auto window = overlayWindow();
        return window ? std::optional<QRect>(window->second) : std::nullopt;
    }

    // Whether the X server cuts the overlay window to a shape (xwininfo -shape).
    bool overlayIsShaped() const
    {
        const auto window = overlayWindow();
        return window
            && outputOf(QStringLiteral("xwininfo"), {QStringLiteral("-shape"), QStringLiteral("-id"), window->first})
                   .contains(QStringLiteral("Window shape extents"));
    }

    // Waits for the overlay to take a mode's size; says what it saw when it did not.
    bool overlayHasSize(QSize size) const
    {
        std::optional<QRect> frame;
        const bool reached = waitUntil(
            [&] {
                frame = overlayFrame();
                return frame && frame->size() == size;
            },
            stepMs);
        if (!reached) {
            std::fprintf(stderr, "overlay frame: %s\n",
                         frame ? qPrintable(QStringLiteral("%1x%2 at %3,%4")
                                                .arg(frame->width())
                                                .arg(frame->height())
                                                .arg(frame->x())
                                                .arg(frame->y()))
                               : "not shown");
        }
        return reached;
    }

    // The editor in front, quillane started in the tray and its idle bar up.
    void startInFrontOf(TextPeer &editor)
    {
        // A panel with a system tray, so quillane lives there instead of opening its dashboard.
        trayHost.start();
        ASSERT_TRUE(editor.start());
        ASSERT_TRUE(editor.activate());
        ASSERT_TRUE(isFrontmost(editor.pid()));
        startQuillane();
        ASSERT_TRUE(overlayHasSize(idleSize())) << "no idle overlay";
        ASSERT_TRUE(isFrontmost(editor.pid())) << "quillane took the front at start";
    }

    // The line edit still has the keyboard: it is the active window and what
    // is typed arrives there.
    void expectEditorKeepsTheKeyboard(TextPeer &editor, const QString &step)
    {
        SCOPED_TRACE(step.toStdString());
        EXPECT_EQ(activeWindow(), editor.window());
        const QString before = editor.text();
        typeKeys(QStringLiteral("ok"));
        EXPECT_TRUE(editor.waitForText(before + QStringLiteral("ok"), stepMs)) << editor.text().toStdString();
        ASSERT_TRUE(editor.setText(before, int(before.size())));
        ASSERT_TRUE(editor.waitForText(before, stepMs));
    }

    TrayHost trayHost;

    // Grammar suggestions on, asked of the fixture model, which rewrites the words.
    void useGrammarRewrite()
    {
        settings.grammarSuggestionsEnabled = true;
        settings.autoApplyGrammarSuggestions = false;
        settings.grammarModelDownloadURL = QStringLiteral("https://models.invalid/grammar-test.gguf");
        writeFile(xdg.dataHome() + QStringLiteral("/Quillane/models/grammar-test.gguf"), "model");
        writeFile(xdg.dataHome() + QStringLiteral("/Quillane/bin/llama-cli"),
                  readFile(fixturePath(QStringLiteral("llama-cli"))), true);
        environment.insert(QStringLiteral("FAKE_LLAMA_MODE"), QStringLiteral("rewrite"));
        environment.insert(QStringLiteral("FAKE_LLAMA_ANSWER"), rewrite);
        // The engine takes a moment, so the processing capsule is there to
        // be seen before the card takes its place.
        if (!environment.contains(QStringLiteral("FAKE_WHISPER_DELAY"))) {
            environment.insert(QStringLiteral("FAKE_WHISPER_DELAY"), QStringLiteral("1"));
        }
    }

    // Shortcut, speech, shortcut, with a picture of the recording and the
    // processing capsule; the editor keeps the keyboard in both.
    void dictateWatchingTheOverlay(TextPeer &editor, const QString &name)
    {
        QFile::remove(xdg.root() + QStringLiteral("/engine.pid"));
        const QStringList earlier = recordings();
        press(QStringLiteral("ctrl+shift+space"));
        const QString recording = waitForNewRecording(earlier);
        ASSERT_FALSE(recording.isEmpty()) << "no recording started";
        ASSERT_TRUE(overlayHasSize(QSize(214, 56))) << "no recording capsule";
        captureScreen(name + QStringLiteral("-recording"));
        EXPECT_EQ(activeWindow(), editor.window()) << "recording";
        speakInto(recording);
        press(QStringLiteral("ctrl+shift+space"));
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(xdg.root() + QStringLiteral("/engine.pid")); }, stepMs));
        EXPECT_TRUE(overlayHasSize(QSize(214, 56))) << "no processing capsule";
        captureScreen(name + QStringLiteral("-processing"));
        EXPECT_EQ(activeWindow(), editor.window()) << "processing";
    }
};

TEST_F(OverlayEndToEnd, TheOverlayNeverTakesTheKeyboardAndTheGrammarCardAppliesOrSkips)
{
    // The engine takes a moment, so the processing capsule can be seen.
    environment.insert(QStringLiteral("FAKE_WHISPER_DELAY"), QStringLiteral("2"));
    useGrammarRewrite();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));

    TextPeer editor(QStringLiteral("quillane-e2e-overlay"));
    startInFrontOf(editor);
    captureScreen(QStringLiteral("overlay-idle"));
    // No compositing manager here: the window is cut to the bar it draws.
    EXPECT_TRUE(overlayIsShaped());
    expectEditorKeepsTheKeyboard(editor, QStringLiteral("idle"));

    // The pointer on the bar grows it into the shortcut hint; still no focus taken.
    const QRect idle = *overlayFrame();
    moveTo(QPoint(idle.center().x(), idle.bottom() - 3));
    spin(600);
    captureScreen(QStringLiteral("overlay-idle-hovered"));
    EXPECT_EQ(activeWindow(), editor.window()) << "hovered";
    moveTo(QPoint(40, 40));

    // First dictation: the card waits with nothing typed; Apply types the rewrite.
    dictateWatchingTheOverlay(editor, QStringLiteral("overlay-grammar-1"));
    ASSERT_TRUE(overlayHasSize(QSize(720, 364))) << "no grammar card";
    spin(500);
    captureScreen(QStringLiteral("overlay-grammar-card"));
    EXPECT_EQ(activeWindow(), editor.window()) << "grammar card";
    EXPECT_EQ(editor.text(), QString()) << "typed before the choice";
    click(cardButton(*overlayFrame(), 1, 2));
    ASSERT_TRUE(editor.waitForText(rewrite, stepMs)) << editor.text().toStdString();
    EXPECT_TRUE(overlayHasSize(idleSize())) << "the card did not close";
    captureScreen(QStringLiteral("overlay-grammar-applied"));
    expectEditorKeepsTheKeyboard(editor, QStringLiteral("after apply"));

    // Second dictation: the card's auto-apply switch, toggled over the
    // accessibility bus as a screen reader does, stores the choice for later
    // rewrites and leaves this card waiting; Skip types the words as dictated.
    ASSERT_TRUE(editor.setText(QString(), 0));
    ASSERT_TRUE(editor.waitForText(QString(), stepMs));
    dictateWatchingTheOverlay(editor, QStringLiteral("overlay-grammar-2"));
    ASSERT_TRUE(overlayHasSize(QSize(720, 364))) << "no grammar card";
    spin(300);
    AccessibleWindowReader reader;
    const auto autoApply = reader.waitForControl(quillane->processId(), QStringLiteral("Quillane Overlay"),
                                                 QStringLiteral("Auto-apply future grammar corrections"), stepMs);
    ASSERT_TRUE(autoApply.has_value()) << "the switch is not on the accessibility bus";
    EXPECT_FALSE(reader.isChecked(*autoApply));
    EXPECT_TRUE(reader.doAction(*autoApply, QStringLiteral("Toggle")));
    const auto storedAutoApply = [] {
        return SettingsStore(std::make_shared<FileUserDefaults>()).load().autoApplyGrammarSuggestions;
    };
    EXPECT_TRUE(waitUntil(storedAutoApply, stepMs)) << "auto-apply was not stored";
    EXPECT_TRUE(reader.isChecked(*autoApply));
    spin(300);
    captureScreen(QStringLiteral("overlay-grammar-auto-apply-toggled"));
    EXPECT_TRUE(overlayHasSize(QSize(720, 364))) << "the card did not wait";
    EXPECT_EQ(editor.text(), QString()) << "typed before the choice";
    click(cardButton(*overlayFrame(), 0, 2));
    ASSERT_TRUE(editor.waitForText(typedText, stepMs)) << editor.text().toStdString();
    spin(1500);
    EXPECT_EQ(editor.text(), typedText) << "typed more than once";
    EXPECT_TRUE(overlayHasSize(idleSize()));
    expectEditorKeepsTheKeyboard(editor, QStringLiteral("after skip"));
    EXPECT_EQ(usageEvents().size(), 2u);
}

// The grammar card's Apply while the editor does not answer (stopped here):
// the rewrite waits on it as any dictation's words do, and the next press of
// the shortcut ends that wait, nothing typed, and starts the next recording.
TEST_F(OverlayEndToEnd, APressWhileTheRewriteWaitsOnAStoppedEditorStartsTheNextDictation)
{
    useGrammarRewrite();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    TextPeer editor(QStringLiteral("quillane-e2e-overlay-frozen"));
    startInFrontOf(editor);

    dictateWatchingTheOverlay(editor, QStringLiteral("overlay-grammar-wait"));
    ASSERT_TRUE(overlayHasSize(QSize(720, 364))) << "no grammar card";
    const QPoint apply = cardButton(*overlayFrame(), 1, 2);
    struct Stopped {
        qint64 pid;
        explicit Stopped(qint64 p)
            : pid(p)
        {
            ::kill(pid_t(pid), SIGSTOP);
        }
        ~Stopped() { ::kill(pid_t(pid), SIGCONT); }
    };
    std::optional<Stopped> stopped(std::in_place, editor.pid());
    click(apply);
    ASSERT_TRUE(waitForLogged("[text_insertion_waiting]")) << "no wait was told";
    const QStringList before = recordings();
    QElapsedTimer clock;
    clock.start();
    press(QStringLiteral("ctrl+shift+space"));
    const QString next = waitForNewRecording(before);
    ASSERT_FALSE(next.isEmpty()) << "the press during the wait started no recording";
    EXPECT_LT(clock.elapsed(), 6000);
    EXPECT_TRUE(waitForLogged("[text_insertion_cancelled]"));
    ASSERT_TRUE(overlayHasSize(QSize(214, 56))) << "no recording capsule";
    captureScreen(QStringLiteral("overlay-grammar-wait-next-recording"));
    stopped.reset();

    // The next dictation is whole; the rewrite ended by the press never arrives.
    speakInto(next);
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(overlayHasSize(QSize(720, 364))) << "no grammar card for the next dictation";
    click(cardButton(*overlayFrame(), 0, 2));
    ASSERT_TRUE(editor.waitForText(typedText, stepMs)) << editor.text().toStdString();
    spin(1500);
    EXPECT_EQ(editor.text(), typedText);
}

// A press of the shortcut while the grammar card waits for the choice
// settles it as skipped: the words are typed as dictated, once, and only
// then does the next recording start, so nothing is typed while it records.
// Here the editor is stopped when the press comes, so the words wait on it:
// no recording starts until it answers and has them. That dictation's own
// card waits in turn, and its Skip types its words after them.
TEST_F(OverlayEndToEnd, APressWhileTheGrammarCardWaitsTypesItsWordsBeforeTheNextRecordingStarts)
{
    useGrammarRewrite();
    TextPeer editor(QStringLiteral("quillane-e2e-overlay-card-press"));
    startInFrontOf(editor);

    dictateWatchingTheOverlay(editor, QStringLiteral("overlay-grammar-press"));
    ASSERT_TRUE(overlayHasSize(QSize(720, 364))) << "no grammar card";
    EXPECT_EQ(editor.text(), QString()) << "typed before the choice";
    const QStringList before = recordings();
    ::kill(pid_t(editor.pid()), SIGSTOP);
    press(QStringLiteral("ctrl+shift+space"));
    const bool told = waitForLogged("[text_insertion_waiting]");
    spin(500);
    const QStringList whileWaiting = recordings();
    ::kill(pid_t(editor.pid()), SIGCONT);
    ASSERT_TRUE(told) << "the card's words did not wait on the stopped editor";
    EXPECT_EQ(whileWaiting, before) << "the next recording started before the card's words were typed";

    const QString next = waitForNewRecording(before);
    ASSERT_FALSE(next.isEmpty()) << "the press while the card waited started no recording";
    EXPECT_EQ(editor.text(), typedText) << "the recording started before the words arrived";
    ASSERT_TRUE(overlayHasSize(QSize(214, 56))) << "no recording capsule";
    captureScreen(QStringLiteral("overlay-grammar-press-next-recording"));
    EXPECT_FALSE(quillaneOutput.contains("[text_insertion_cancelled]")) << quillaneOutput.constData();

    speakInto(next);
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(overlayHasSize(QSize(720, 364))) << "no grammar card for the next dictation";
    EXPECT_EQ(editor.text(), typedText) << "the skipped words were typed twice";
    click(cardButton(*overlayFrame(), 0, 2));
    ASSERT_TRUE(waitUntil([&] { return editor.text().count(typedText) == 2; }, stepMs)) << editor.text().toStdString();
    spin(1500);
    EXPECT_EQ(editor.text().count(typedText), 2) << editor.text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return usageEvents().size() == 2; }, stepMs));
}

// The shortcut pressed in another window while the grammar card waits: the
// card's words go to the window they were dictated in, and the next
// dictation, which starts once they are in, to the window of the press,
// though the card's words brought their own window forward meanwhile. In
// turn from a GTK line edit to a Qt one, a GTK terminal and a Qt terminal,
// each press made while the card of the window before waits.
TEST_F(OverlayEndToEnd, APressInAnotherWindowWhileTheGrammarCardWaitsTypesEachDictationWhereItWasAskedFor)
{
    useGrammarRewrite();
    TextPeer gtkEditor(QStringLiteral("quillane-e2e-card-gtk"), true, TextPeer::Toolkit::gtk);
    TextPeer qtEditor(QStringLiteral("quillane-e2e-card-qt"));
    TerminalPeer gtkTerminal(TerminalPeer::Program::xfce4Terminal);
    TerminalPeer qtTerminal(TerminalPeer::Program::qterminal);
    ASSERT_TRUE(qtEditor.start());
    ASSERT_TRUE(gtkTerminal.start());
    ASSERT_TRUE(qtTerminal.start());
    startInFrontOf(gtkEditor);

    struct Window {
        const char *name;
        qint64 pid;
        std::function<QString()> received;
    };
    const std::vector<Window> windows{
        {"a GTK line edit", gtkEditor.pid(), [&] { return gtkEditor.text(); }},
        {"a Qt line edit", qtEditor.pid(), [&] { return qtEditor.text(); }},
        {"a GTK terminal", gtkTerminal.pid(), [&] { return QString::fromUtf8(gtkTerminal.received()); }},
        {"a Qt terminal", qtTerminal.pid(), [&] { return QString::fromUtf8(qtTerminal.received()); }},
    };
    const QStringList none = recordings();
    press(QStringLiteral("ctrl+shift+space"));
    const QString first = waitForNewRecording(none);
    ASSERT_FALSE(first.isEmpty()) << "no recording started";
    speakInto(first);
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(overlayHasSize(QSize(720, 364))) << "no grammar card";
    for (std::size_t i = 1; i < windows.size(); ++i) {
        const Window &dictatedIn = windows[i - 1];
        const Window &pressedIn = windows[i];
        SCOPED_TRACE(std::string(dictatedIn.name) + "'s card, the press in " + pressedIn.name);
        const auto shown = visibleWindowsOf(pressedIn.pid);
        ASSERT_FALSE(shown.empty());
        ASSERT_TRUE(activateForKeys(shown.begin()->first));
        const QStringList earlier = recordings();
        press(QStringLiteral("ctrl+shift+space"));
        const QString next = waitForNewRecording(earlier);
        ASSERT_FALSE(next.isEmpty()) << "the press started no recording";
        EXPECT_TRUE(waitUntil([&] { return dictatedIn.received() == typedText; }, stepMs))
            << "the card's words did not go where they were dictated: " << dictatedIn.received().toStdString();
        EXPECT_EQ(pressedIn.received(), QString());
        speakInto(next);
        press(QStringLiteral("ctrl+shift+space"));
        ASSERT_TRUE(overlayHasSize(QSize(720, 364))) << "no grammar card";
    }
    // The last card's Skip.
    click(cardButton(*overlayFrame(), 0, 2));
    EXPECT_TRUE(waitUntil([&] { return windows.back().received() == typedText; }, stepMs));
    spin(1500);
    for (const Window &window : windows) {
        EXPECT_EQ(window.received(), typedText) << window.name;
    }
    EXPECT_TRUE(waitUntil([&] { return usageEvents().size() == windows.size(); }, stepMs));
}

// A full-screen terminal has the keyboard, as a full-screen editor would.
// The window manager keeps a focused full-screen window above every window it
// manages; the overlay is seen above it all the same, in the X stacking order,
// while recording and with the grammar card, which takes a click there. It is
// in no taskbar (not among the managed clients) and says so in its hints, and
// the terminal keeps the keyboard. The same test runs under openbox and under
// xfwm4 (overlay_fullscreen_xfwm4_e2e_tests).
TEST_F(OverlayEndToEnd, TheCapsuleAndTheGrammarCardShowAboveAFocusedFullScreenWindowAndInNoTaskbar)
{
    const QString manager = windowManagerName();
    SCOPED_TRACE(manager.toStdString());
    useGrammarRewrite();
    trayHost.start();
    TerminalPeer terminal(true);
    ASSERT_TRUE(terminal.start());
    quint32 terminalWindow = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto &[id, frame] : visibleWindowsOf(terminal.pid())) {
                if (frame.size() == QSize(1280, 800)
                    && atomNames(id.toUInt(), "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN"))) {
                    terminalWindow = id.toUInt();
                }
            }
            return terminalWindow != 0 && activeWindow() == terminalWindow;
        },
        stepMs))
        << "no focused full-screen terminal";
    startQuillane();
    ASSERT_TRUE(overlayHasSize(idleSize())) << "no idle overlay";
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == terminalWindow; }, stepMs)) << "quillane took the keyboard";

    const auto expectAboveTheTerminal = [&](const QString &step) {
        SCOPED_TRACE(step.toStdString());
        const auto overlay = overlayWindow();
        ASSERT_TRUE(overlay.has_value());
        const quint32 overlayId = overlay->first.toUInt();
        // The window manager has the terminal at the top of what it manages.
        const std::vector<quint32> managed = rootWindowList("_NET_CLIENT_LIST_STACKING");
        ASSERT_FALSE(managed.empty());
        EXPECT_EQ(managed.back(), terminalWindow) << "the terminal is not the top managed window";
        // The X server has the overlay above the terminal's frame.
        const std::vector<quint32> order = stackingOrder();
        const auto at = [&](quint32 window) {
            return std::find(order.begin(), order.end(), topLevelOf(window)) - order.begin();
        };
        EXPECT_LT(at(terminalWindow), qsizetype(order.size()));
        EXPECT_GT(at(overlayId), at(terminalWindow)) << "the overlay is behind the full-screen window";
        // In no taskbar or pager.
        const std::vector<quint32> clients = rootWindowList("_NET_CLIENT_LIST");
        EXPECT_EQ(std::count(clients.begin(), clients.end(), overlayId), 0) << "a taskbar entry";
        const QStringList states = atomNames(overlayId, "_NET_WM_STATE");
        EXPECT_TRUE(states.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"))) << states.join(u' ').toStdString();
        EXPECT_TRUE(states.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER"))) << states.join(u' ').toStdString();
        EXPECT_TRUE(states.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << states.join(u' ').toStdString();
        EXPECT_EQ(atomNames(overlayId, "_NET_WM_WINDOW_TYPE").value(0),
                  QStringLiteral("_NET_WM_WINDOW_TYPE_NOTIFICATION"));
        EXPECT_EQ(activeWindow(), terminalWindow) << "the overlay took the keyboard";
    };
    expectAboveTheTerminal(QStringLiteral("idle"));

    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return !recordings().isEmpty(); }, stepMs)) << "no recording started";
    ASSERT_TRUE(overlayHasSize(QSize(214, 56))) << "no recording capsule";
    expectAboveTheTerminal(QStringLiteral("recording"));
    captureScreen(QStringLiteral("overlay-fullscreen-recording-") + manager.toLower());
    speak();
    spin(300);
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(overlayHasSize(QSize(720, 364))) << "no grammar card";
    spin(500);
    expectAboveTheTerminal(QStringLiteral("grammar card"));
    captureScreen(QStringLiteral("overlay-fullscreen-grammar-card-") + manager.toLower());
    // Seen, so it can be answered: Skip types the words as dictated.
    click(cardButton(*overlayFrame(), 0, 2));
    ASSERT_TRUE(terminal.waitForReceived(typedText.toUtf8(), stepMs)) << terminal.received().constData();
    EXPECT_TRUE(overlayHasSize(idleSize())) << "the card did not close";
    EXPECT_EQ(activeWindow(), terminalWindow);
}

TEST_F(OverlayEndToEnd, TheUnknownWordCardTakesTypingOnlyWhileItShowsAndItsMappingIsUsedNext)
{
    // "kwilane" is in no dictionary: the detector offers it after the words are typed.
    environment.insert(QStringLiteral("FAKE_WHISPER_TEXT"), QStringLiteral("hello comma please ask kwilane"));
    const QString heard = QStringLiteral("hello, please ask kwilane");
    TextPeer editor(QStringLiteral("quillane-e2e-unknown-word"));
    startInFrontOf(editor);

    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(editor.waitForText(heard, stepMs)) << editor.text().toStdString();
    ASSERT_TRUE(overlayHasSize(QSize(640, 300))) << "no unknown-word card";
    spin(500);
    captureScreen(QStringLiteral("overlay-unknown-word-card"));
    // Up, but not in the way: typing still goes to the line edit.
    expectEditorKeepsTheKeyboard(editor, QStringLiteral("card shown"));

    // A click into its field hands it the keyboard.
    const QRect card = *overlayFrame();
    const QPoint field(card.center().x(), card.bottom() - 80);
    click(field);
    spin(500);
    typeKeys(QStringLiteral("Quillane"));
    spin(500);
    captureScreen(QStringLiteral("overlay-unknown-word-typed"));
    EXPECT_EQ(editor.text(), heard) << "the card's typing reached the line edit";

    click(cardButton(card, 2, 3)); // Add Mapping
    spin(800);
    captureScreen(QStringLiteral("overlay-unknown-word-added"));
    ASSERT_TRUE(overlayHasSize(idleSize())) << "the card did not close";
    const auto stored = [] { return SettingsStore(std::make_shared<FileUserDefaults>()).load().personalDictionary; };
    ASSERT_TRUE(waitUntil([&] { return !stored().empty(); }, stepMs));
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].spokenForm, QStringLiteral("kwilane"));
    EXPECT_EQ(stored()[0].writtenForm, QStringLiteral("Quillane"));
    // Closed, the card gives the keyboard back to where it was.
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == editor.window(); }, stepMs)) << "keyboard not given back";
    moveTo(QPoint(40, 40));
    expectEditorKeepsTheKeyboard(editor, QStringLiteral("card closed"));

    // The next dictation uses the mapping, and asks nothing.
    ASSERT_TRUE(editor.setText(QString(), 0));
    ASSERT_TRUE(editor.waitForText(QString(), stepMs));
    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(editor.waitForText(QStringLiteral("hello, please ask Quillane"), stepMs))
        << editor.text().toStdString();
    spin(1500);
    EXPECT_EQ(overlayFrame()->size(), idleSize()) << "asked again";
    captureScreen(QStringLiteral("overlay-unknown-word-applied"));
}

TEST_F(OverlayEndToEnd, WithACompositingManagerTheOverlayIsTranslucentAndUncut)
{
    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), QStringList()); // no shadows of its own
    ASSERT_TRUE(compositor.waitForStarted(stepMs)) << "xcompmgr is installed";
    // xcompmgr names the window that holds the compositing selection after itself.
    ASSERT_TRUE(waitUntil(
        [] {
            return !outputOf(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^xcompmgr$")})
                        .isEmpty();
        },
        stepMs))
        << "xcompmgr took no selection";
    TextPeer editor(QStringLiteral("quillane-e2e-composited"));
    startInFrontOf(editor);
    spin(500);
    captureScreen(QStringLiteral("overlay-composited-idle"));
    EXPECT_FALSE(overlayIsShaped());

    const QRect idle = *overlayFrame();
    moveTo(QPoint(idle.center().x(), idle.bottom() - 3)); // on the bar
    ASSERT_TRUE(overlayHasSize(idleSize()));
    spin(800);
    captureScreen(QStringLiteral("overlay-composited-hovered"));
    EXPECT_EQ(activeWindow(), editor.window());
    moveTo(QPoint(40, 40));
    compositor.terminate();
    compositor.waitForFinished(stepMs);
}

} // namespace
} // namespace quillane::test
