// The desktop stand-ins against a real X server (Xvfb + openbox), the real
// accessibility bus and real peer applications in their own processes.

#include "Peers.h"
#include "support/TestSupport.h"

#include "platform/desktop/AtspiTextEditor.h"
#include "platform/desktop/DesktopEntries.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/TextOffsets.h"
#include "platform/desktop/X11Workspace.h"
#include "platform/desktop/XTestKeyboard.h"
#include "platform/desktop/Xdotool.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <cstdlib>

#include <gtest/gtest.h>

// Xlib's macros (None, Bool, Status…) clash with GoogleTest: these come last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace quillane;
using namespace quillane::desktop;
using quillane::test::runTask;
using quillane::test::TextPeer;
using quillane::test::waitUntil;
using quillane::test::writeFile;

namespace {

// The product's budget for finding the focused field is short (past it the
// words are pasted); on a loaded test machine the search can take longer, and
// these tests are about what is read, not how fast.
AtspiTextEditor::Timing patientTiming()
{
    AtspiTextEditor::Timing timing;
    timing.findBudgetMs = 5000;
    timing.readBudgetMs = 5000;
    return timing;
}

struct DesktopFixture : ::testing::Test {
    test::ScopedXdgEnvironment xdg;
    std::shared_ptr<X11Connection> connection = std::make_shared<X11Connection>();
    std::shared_ptr<X11Workspace> workspace = std::make_shared<X11Workspace>(connection);

    bool frontmostIs(qint64 pid)
    {
        return waitUntil(
            [&] {
                const auto front = workspace->frontmostApplication();
                return front && front->processIdentifier == pid;
            },
            10000);
    }
};

} // namespace

TEST(DesktopEntriesTest, IdsNamesAndWindowClassMatching)
{
    test::ScopedXdgEnvironment xdg;
    const QString apps = xdg.dataHome() + QStringLiteral("/applications/");
    writeFile(apps + "org.example.Notes.desktop",
              "[Desktop Entry]\nType=Application\nName=Notes\nName[de]=Notizen\nStartupWMClass=notes-main\n"
              "Categories=Office;\n[Desktop Action New]\nName=Not this one\n");
    writeFile(apps + "vendor/tool.desktop", "[Desktop Entry]\nType=Application\nName=Vendor Tool\n");
    writeFile(apps + "Sticky.desktop", "[Desktop Entry]\nType=Application\nName=Sticky Notes\n");
    writeFile(apps + "term.desktop",
              "[Desktop Entry]\nType=Application\nName=Term\nCategories=System;TerminalEmulator;\n");
    writeFile(apps + "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
    writeFile(apps + "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.org\n");

    DesktopEntries entries;
    const auto notes = entries.byID(QStringLiteral("org.example.Notes"));
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->name, QStringLiteral("Notes")); // the action group's Name is not the entry's
    EXPECT_FALSE(notes->isTerminalEmulator());
    ASSERT_TRUE(entries.byID(QStringLiteral("vendor-tool")));
    EXPECT_FALSE(entries.byID(QStringLiteral("gone")));
    EXPECT_FALSE(entries.byID(QStringLiteral("link")));
    EXPECT_TRUE(entries.byID(QStringLiteral("term"))->isTerminalEmulator());

    struct Case {
        const char *instance;
        const char *windowClass;
        const char *expectedID; // nullptr: no entry
    };
    const Case cases[] = {
        {"whatever", "notes-main", "org.example.Notes"}, // StartupWMClass, class
        {"notes-main", "Other", "org.example.Notes"},    // StartupWMClass, instance
        {"sticky", "STICKY", "Sticky"},                  // id, ignoring case
        {"notes", "Notes", nullptr},                     // a name is not an id
        {"tool", "Tool", nullptr},
    };
    for (const Case &c : cases) {
        const auto found = entries.byWindowClass(QString::fromUtf8(c.instance), QString::fromUtf8(c.windowClass));
        if (c.expectedID) {
            ASSERT_TRUE(found) << c.windowClass;
            EXPECT_EQ(found->id, QString::fromUtf8(c.expectedID)) << c.windowClass;
        } else {
            EXPECT_FALSE(found) << c.windowClass;
        }
    }
}

TEST(TextOffsetsTest, CodePointsAndUtf16UnitsConvertBothWays)
{
    const QString text = QStringLiteral("a😀é€—b"); // the emoji is two UTF-16 units
    EXPECT_EQ(codePointsBefore(text, 1), 1);
    EXPECT_EQ(codePointsBefore(text, 3), 2);
    EXPECT_EQ(codePointsBefore(text, text.size()), 6);
    EXPECT_EQ(codePointsBefore(text, 2), 2); // inside the pair: counts the emoji
    EXPECT_EQ(utf16OffsetOf(text, 2), 3);
    EXPECT_EQ(utf16OffsetOf(text, 6), text.size());
    EXPECT_EQ(utf16OffsetOf(text, 99), text.size());
    EXPECT_EQ(utf16OffsetOf(text, -1), 0);
}

TEST(XdotoolTest, PatternsMatchOnlyTheExactTextWithMetacharactersEscaped)
{
    EXPECT_EQ(Xdotool::exactPattern({QStringLiteral("XTerm")}), QStringLiteral("^(XTerm)$"));
    EXPECT_EQ(Xdotool::exactPattern({QStringLiteral("a.b"), QStringLiteral("c\"d\\e")}),
              QStringLiteral("^(a\\.b|c\"d\\\\e)$"));
    EXPECT_EQ(Xdotool::exactPattern({QStringLiteral("x(y)|[z]*+?{1}^$")}),
              QStringLiteral("^(x\\(y\\)\\|\\[z\\]\\*\\+\\?\\{1\\}\\^\\$)$"));
}

TEST_F(DesktopFixture, FrontmostApplicationIsIdentifiedThroughItsDesktopEntry)
{
    writeFile(xdg.dataHome() + QStringLiteral("/applications/org.example.Peer.desktop"),
              "[Desktop Entry]\nType=Application\nName=Example Peer\nStartupWMClass=quillane-peer-entry\n");
    ASSERT_TRUE(connection->isOpen());
    ASSERT_TRUE(workspace->isAvailable());
    TextPeer plain(QStringLiteral("quillane-peer-plain"));
    ASSERT_TRUE(plain.start());
    ASSERT_TRUE(frontmostIs(plain.pid()));
    auto front = workspace->frontmostApplication();
    ASSERT_TRUE(front);
    // No desktop entry: the WM_CLASS class stands in for identifier and name.
    EXPECT_EQ(front->bundleIdentifier, QStringLiteral("quillane-peer-plain"));
    EXPECT_EQ(front->localizedName, QStringLiteral("quillane-peer-plain"));
    EXPECT_FALSE(front->isTerminalEmulator);
    EXPECT_TRUE(front->isActive);
    EXPECT_TRUE(front->windows.contains(plain.window()));

    TextPeer described(QStringLiteral("quillane-peer-entry"));
    ASSERT_TRUE(described.start());
    ASSERT_TRUE(frontmostIs(described.pid()));
    front = workspace->frontmostApplication();
    EXPECT_EQ(front->bundleIdentifier, QStringLiteral("org.example.Peer"));
    EXPECT_EQ(front->localizedName, QStringLiteral("Example Peer"));

    const auto running = workspace->runningApplication(plain.pid());
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->isActive);
    EXPECT_TRUE(running->isRegular);
    EXPECT_FALSE(workspace->runningApplication(999999));
}

// A window that asks for the clipboard is told to its application by the
// client that made it, or by the process behind that client: Alacritty asks
// from a second connection of its own. Another program's window is neither.
TEST_F(DesktopFixture, AWindowIsToldToTheClientAndTheProcessThatMadeIt)
{
    ASSERT_TRUE(connection->isOpen());
    TextPeer peer(QStringLiteral("quillane-peer-client"));
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    const QList<quint32> peerWindows = workspace->frontmostApplication()->windows;
    EXPECT_EQ(connection->processOfClient(peer.window()), peer.pid());

    // A window of this process on a connection of its own.
    X11Connection second;
    ASSERT_TRUE(second.isOpen());
    const xcb_window_t own = xcb_generate_id(second.xcb());
    xcb_create_window(second.xcb(), XCB_COPY_FROM_PARENT, own, second.root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Made by the time the server answers the next request.
    std::free(xcb_get_input_focus_reply(second.xcb(), xcb_get_input_focus(second.xcb()), nullptr));
    EXPECT_EQ(connection->processOfClient(own), qint64(QCoreApplication::applicationPid()));
    EXPECT_FALSE(connection->isOfSameClient(own, peerWindows));
    EXPECT_NE(connection->processOfClient(own), peer.pid());
    EXPECT_FALSE(connection->processOfClient(XCB_NONE));
}

TEST_F(DesktopFixture, ActivationSwitchesWindowsAndIsReportedOncePerApplication)
{
    TextPeer first(QStringLiteral("quillane-peer-first"));
    TextPeer second(QStringLiteral("quillane-peer-second"));
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(frontmostIs(second.pid()));
    ASSERT_TRUE(workspace->startWatchingActivations());

    QList<RunningApplication> activated;
    QObject::connect(workspace.get(), &Workspace::applicationActivated,
                     [&](const RunningApplication &app) { activated.append(app); });
    ASSERT_TRUE(workspace->activate(*workspace->runningApplication(first.pid())));
    ASSERT_TRUE(frontmostIs(first.pid()));
    ASSERT_TRUE(waitUntil([&] { return !activated.isEmpty(); }));
    EXPECT_EQ(activated.front().processIdentifier, first.pid());
    EXPECT_EQ(activated.front().bundleIdentifier, QStringLiteral("quillane-peer-first"));

    ASSERT_TRUE(workspace->activate(*workspace->runningApplication(second.pid())));
    ASSERT_TRUE(frontmostIs(second.pid()));
    ASSERT_TRUE(waitUntil([&] { return activated.size() == 2; }));
    EXPECT_EQ(activated.at(1).processIdentifier, second.pid());
}

TEST_F(DesktopFixture, ClipboardAndSynthesisedPasteReachTheFocusedApplication)
{
    TextPeer peer(QStringLiteral("quillane-peer-keys"), /*accessible=*/false);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    // The window manager reports the window active before the toolkit has
    // handled its focus-in; keys sent earlier can be dropped.
    ASSERT_TRUE(peer.activate());
    test::spin(150);
    XTestKeyboard keyboard(connection);
    ASSERT_TRUE(keyboard.isAvailable());

    // The user still holds Shift: left alone it would turn Ctrl+V into Ctrl+Shift+V.
    const auto shift = keyboard.keycodeFor(XK_Shift_L);
    ASSERT_TRUE(shift);
    XTestFakeKeyEvent(connection->xlib(), *shift, True, CurrentTime);
    connection->sync();
    ASSERT_TRUE(keyboard.heldModifierKeycodes().contains(*shift));
    keyboard.releaseHeldModifiers();
    EXPECT_TRUE(keyboard.heldModifierKeycodes().isEmpty());

    QtPasteboard pasteboard;
    const QString text = QStringLiteral("Grüße — 5 € 😀");
    ASSERT_TRUE(pasteboard.setText(text));
    ASSERT_EQ(keyboard.postPaste(KeyboardSynthesizer::PasteKeys::controlV), KeyboardSynthesizer::Result::posted);
    ASSERT_TRUE(peer.waitForText(text)) << peer.text().toStdString();
    EXPECT_EQ(pasteboard.text(), text);

    // Shift+Left twice selects the last two characters, which the next paste replaces.
    ASSERT_TRUE(peer.setText(QStringLiteral("abcdef"), 6));
    ASSERT_EQ(keyboard.postShiftLeft(2), KeyboardSynthesizer::Result::posted);
    ASSERT_TRUE(pasteboard.setText(QStringLiteral("XY")));
    ASSERT_EQ(keyboard.postPaste(KeyboardSynthesizer::PasteKeys::controlV), KeyboardSynthesizer::Result::posted);
    EXPECT_TRUE(peer.waitForText(QStringLiteral("abcdXY"))) << peer.text().toStdString();
}

TEST_F(DesktopFixture, AccessibilityReadsAndWritesTheFocusedLineEditWithItsOffsets)
{
    TextPeer peer(QStringLiteral("quillane-peer-a11y"));
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    AtspiTextEditor editor(patientTiming());
    ASSERT_TRUE(runTask(editor.isTrusted()));

    // The emoji before the caret takes two UTF-16 units; Qt counts offsets in
    // those units, other toolkits in code points: the range comes back in UTF-16.
    const QString value = QStringLiteral("a😀é—b");
    ASSERT_TRUE(peer.setText(value, 4));
    std::optional<FocusedText> focused;
    ASSERT_TRUE(waitUntil(
        [&] {
            focused = runTask(editor.focusedText(peer.pid())).text;
            return focused.has_value();
        },
        5000));
    EXPECT_EQ(focused->value, value);
    ASSERT_TRUE(focused->selectedRange);
    EXPECT_EQ(*focused->selectedRange, (TextRange{4, 0}));

    ASSERT_TRUE(peer.setText(value, 0, 1, 3)); // "😀é" selected
    focused = runTask(editor.focusedText(peer.pid())).text;
    ASSERT_TRUE(focused && focused->selectedRange);
    EXPECT_EQ(*focused->selectedRange, (TextRange{1, 3}));

    // The selection, emoji and all, gives way to the new words, in UTF-16
    // offsets for Qt.
    const TextEditResult written = runTask(editor.editFocusedText(peer.pid(), [](const FocusedText &current) {
        const TextRange range = *current.selectedRange;
        const QString replacement = QStringLiteral("€ü");
        const QString newValue =
            current.value.left(range.location) + replacement + current.value.mid(range.location + range.length);
        return std::optional<TextEdit>(TextEdit{range, replacement, newValue, range.location + replacement.size()});
    }));
    ASSERT_EQ(written, TextEditResult::written);
    EXPECT_TRUE(peer.waitForText(QStringLiteral("a€ü—b"))) << peer.text().toStdString();
    // The element read again where it was found, without a search.
    const auto again = runTask(editor.readAgain(focused->element, 5000));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value, QStringLiteral("a€ü—b"));
    EXPECT_EQ(again->selectedRange, (TextRange{3, 0}));

    // Another process's focus is never used, and a declined plan writes nothing.
    EXPECT_FALSE(runTask(editor.focusedText(QCoreApplication::applicationPid())).text);
    EXPECT_EQ(runTask(editor.editFocusedText(peer.pid(), [](const FocusedText &) { return std::nullopt; })),
              TextEditResult::notWritten);
}

TEST_F(DesktopFixture, ConcurrentFirstCallsShareOneAccessibilityConnection)
{
    {
        // Both ask for the bus address before either has connected.
        AtspiTextEditor editor;
        auto first = editor.isTrusted();
        auto second = editor.isTrusted();
        EXPECT_TRUE(runTask(std::move(first)));
        EXPECT_TRUE(runTask(std::move(second)));
    }
    // Gone with the editor: no connection of its own outlives it.
    for (int n = 1; n <= 100; ++n) {
        EXPECT_FALSE(QDBusConnection(QStringLiteral("quillane-accessibility-%1").arg(n)).isConnected()) << n;
    }
}

TEST_F(DesktopFixture, AccessibilityCountsCodePointsForGtk)
{
    TextPeer peer(QStringLiteral("quillane-peer-gtk"), true, TextPeer::Toolkit::gtk);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    AtspiTextEditor editor(patientTiming());
    const QString value = QStringLiteral("a😀é—b");
    ASSERT_TRUE(peer.setText(value, 2)); // GTK's own position: after the emoji, in code points
    std::optional<FocusedText> focused;
    ASSERT_TRUE(waitUntil(
        [&] {
            focused = runTask(editor.focusedText(peer.pid())).text;
            return focused && focused->selectedRange;
        },
        5000));
    EXPECT_EQ(focused->value, value);
    EXPECT_EQ(*focused->selectedRange, (TextRange{3, 0}));

    ASSERT_TRUE(peer.setText(value, 0, 1, 2)); // "😀é"
    focused = runTask(editor.focusedText(peer.pid())).text;
    ASSERT_TRUE(focused && focused->selectedRange);
    EXPECT_EQ(*focused->selectedRange, (TextRange{1, 3}));
}

TEST_F(DesktopFixture, XdotoolRunsWithAnArgumentListAndEscapedPatterns)
{
    TextPeer peer(QStringLiteral("dotpeerXone"));
    ASSERT_TRUE(peer.start());
    Xdotool xdotool(connection->displayName());
    auto search = [&](const QString &pattern) {
        return runTask(xdotool.run(
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), pattern}));
    };
    EXPECT_TRUE(search(Xdotool::exactPattern({QStringLiteral("dotpeerXone")})).succeeded());
    EXPECT_TRUE(search(Xdotool::exactPattern({QStringLiteral("DOTPEERXONE")})).succeeded());
    EXPECT_FALSE(search(Xdotool::exactPattern({QStringLiteral("dotpeer.one")})).succeeded());
    EXPECT_FALSE(search(Xdotool::exactPattern({QStringLiteral("dotpeer")})).succeeded());

    Xdotool missing(connection->displayName(), QStringLiteral("/nonexistent/xdotool"));
    EXPECT_FALSE(runTask(missing.run({QStringLiteral("key"), QStringLiteral("ctrl+v")})).launched);
}

TEST(NoDisplayTest, EveryPartReportsFailureWithoutADisplay)
{
    auto connection = std::make_shared<X11Connection>(QStringLiteral(":987654"));
    EXPECT_FALSE(connection->isOpen());
    X11Workspace workspace(connection);
    EXPECT_FALSE(workspace.isAvailable());
    EXPECT_FALSE(workspace.frontmostApplication());
    EXPECT_TRUE(workspace.runningApplications().isEmpty());
    EXPECT_FALSE(workspace.startWatchingActivations());
    XTestKeyboard keyboard(connection);
    EXPECT_FALSE(keyboard.isAvailable());
    EXPECT_EQ(keyboard.postPaste(KeyboardSynthesizer::PasteKeys::controlV), KeyboardSynthesizer::Result::unavailable);
    EXPECT_EQ(keyboard.postShiftLeft(3), KeyboardSynthesizer::Result::unavailable);
    Xdotool xdotool(QStringLiteral(":987654"));
    const auto outcome = runTask(xdotool.run({QStringLiteral("key"), QStringLiteral("ctrl+v")}));
    EXPECT_TRUE(outcome.launched);
    EXPECT_NE(outcome.exitCode, 0);
}
