// Text insertion end to end under Xvfb + openbox with the accessibility bus:
// real peer applications in their own processes receive the text.

#include "Peers.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include "core/OperationCancelled.h"
#include "core/QuillaneError.h"
#include "platform/desktop/AtspiTextEditor.h"
#include "platform/desktop/X11Workspace.h"
#include "services/insertion/ApplicationTargetResolver.h"
#include "services/insertion/TargetMatching.h"
#include "services/insertion/TextInsertionService.h"

#include "platform/desktop/XTestKeyboard.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <iostream>

#include <gtest/gtest.h>

// Xlib's macros clash with GoogleTest: these come last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace quillane;
using namespace quillane::insertion;
using namespace std::chrono_literals;
using quillane::test::runTask;
using quillane::test::TerminalPeer;
using quillane::test::TextPeer;
using quillane::test::waitUntil;

namespace {

// QCoro's waitFor never returns when the awaited task throws, so failures are
// caught inside a coroutine and handed out as the error's text.
template <typename T>
QCoro::Task<QString> errorOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const QuillaneError &error) {
        co_return error.description();
    }
    co_return QStringLiteral("(no error)");
}

QCoro::Task<QString> sessionOf(QCoro::Task<InsertedTranscriptSession> task, InsertedTranscriptSession *session)
{
    try {
        *session = co_await task;
    } catch (const QuillaneError &error) {
        co_return error.description();
    }
    co_return QStringLiteral("(no error)");
}

// How an insertion left running on its own ended, once it has.
QCoro::Task<void> outcomeOf(QCoro::Task<InsertedTranscriptSession> task, std::optional<QString> &outcome)
{
    try {
        co_await task;
        outcome = QStringLiteral("(typed)");
    } catch (const OperationCancelled &) {
        outcome = QStringLiteral("(cancelled)");
    } catch (const QuillaneError &error) {
        outcome = error.description();
    }
}

// The waits of a focusing pass, shortened: a target that never comes forward
// fails in about a second instead of ten.
TextInsertionService::Timing quickTiming()
{
    TextInsertionService::Timing timing;
    timing.focus.nativeWait = 300ms;
    timing.focus.scriptWait = 150ms;
    return timing;
}

void pressKey(const std::shared_ptr<desktop::X11Connection> &connection, quint8 keycode)
{
    XTestFakeKeyEvent(connection->xlib(), keycode, True, CurrentTime);
    connection->sync();
}

// The product's timing, with no time at all to find the field for a write:
// the words go by the paste, as they do when the search for the field runs
// out of time on a loaded machine.
desktop::DesktopAccess pasteOnly(desktop::DesktopAccess desktop)
{
    desktop::AtspiTextEditor::Timing timing;
    timing.findBudgetMs = 0;
    desktop.accessibility = std::make_shared<desktop::AtspiTextEditor>(timing);
    return desktop;
}

// What the user is told when the words may or may not have arrived.
QString notKnownIn(const QString &name)
{
    return QStringLiteral("It is not known whether the words arrived in %1. They are on the clipboard: paste them "
                          "only if they are missing.")
        .arg(name);
}

struct InsertionFixture : ::testing::Test {
    desktop::DesktopAccess desktop = desktop::DesktopAccess::open();
    TextInsertionService service{desktop, quickTiming()};

    std::optional<desktop::RunningApplication> frontmost() { return desktop.workspace->frontmostApplication(); }

    bool frontmostIs(qint64 pid)
    {
        return waitUntil(
            [&] {
                const auto front = frontmost();
                return front && front->processIdentifier == pid;
            },
            60000);
    }

    TargetApplication targetOf(qint64 pid)
    {
        // On a loaded machine a new window has been seen named active a
        // moment before the window manager lists it among its clients.
        std::optional<desktop::RunningApplication> app;
        waitUntil([&] { return (app = desktop.workspace->runningApplication(pid)).has_value(); }, 10000);
        EXPECT_TRUE(app);
        return app ? *ApplicationTargetResolver::targetApplication(*app) : TargetApplication{};
    }

    // Inserts, recording a failure instead of hanging on it.
    InsertedTranscriptSession insertOrFail(const QString &text, std::optional<TargetApplication> target,
                                           TextInsertionService *through = nullptr)
    {
        InsertedTranscriptSession session;
        TextInsertionService &inserting = through ? *through : service;
        const QString outcome = runTask(sessionOf(inserting.insert(text, std::move(target)), &session));
        EXPECT_EQ(outcome, QStringLiteral("(no error)"));
        return session;
    }

    void replaceOrFail(const InsertedTranscriptSession &session, const QString &replacement)
    {
        EXPECT_EQ(runTask(errorOf(service.replaceInsertedText(session, replacement))), QStringLiteral("(no error)"));
    }

    // Runs the insertion and returns the error text it ended with.
    QString insertionError(const QString &text, std::optional<TargetApplication> target)
    {
        return runTask(errorOf(service.insert(text, std::move(target))));
    }
};

} // namespace

// The user is told of a wait only while it lasts: a wait that ended just
// before it came due flashes nothing, and one taken up again in the moment's
// gap after it is told at once, as the one wait it is.
TEST(WaitNoticeTest, AWaitIsToldOnlyWhileItLasts)
{
    std::vector<std::optional<QString>> told;
    TextInsertionService::WaitNotice notice(std::chrono::milliseconds(0));
    notice.setObserver([&](std::optional<QString> application) { told.push_back(application); });
    notice.start(QStringLiteral("XTerm"));
    notice.enter();
    notice.leave();
    test::spin(200);
    EXPECT_TRUE(told.empty());

    notice.enter();
    notice.leave();
    QCoreApplication::processEvents();
    notice.enter();
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told.front(), QStringLiteral("XTerm"));
    notice.leave();
    test::spin(200);
    ASSERT_EQ(told.size(), 2U);
    EXPECT_EQ(told.back(), std::nullopt);

    notice.enter();
    test::spin(50);
    notice.finish();
    EXPECT_EQ(told,
              (std::vector<std::optional<QString>>{QStringLiteral("XTerm"), std::nullopt, QStringLiteral("XTerm"),
                                                   std::nullopt}));
}

TEST_F(InsertionFixture, AccessibleLineEditGetsTrimmedNonAsciiTextAtTheCaretWithoutTheClipboard)
{
    TextPeer peer(QStringLiteral("quillane-peer-edit"));
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    ASSERT_TRUE(peer.setText(QStringLiteral("abcd"), 2));
    desktop.pasteboard->setText(QStringLiteral("clipboard before"));
    // What is held is that a write through accessibility leaves the clipboard
    // alone: the search for the field gets time enough on a loaded machine,
    // where the product's quick search runs out and the paste brings the words.
    desktop::AtspiTextEditor::Timing found;
    found.findBudgetMs = 1500;
    desktop::DesktopAccess access = desktop;
    access.accessibility = std::make_shared<desktop::AtspiTextEditor>(found);
    TextInsertionService patient{access, quickTiming()};

    const auto session = insertOrFail(QStringLiteral("  é ü € — 😀\n"), targetOf(peer.pid()), &patient);
    EXPECT_TRUE(peer.waitForText(QStringLiteral("abé ü € — 😀cd"))) << peer.text().toStdString();
    EXPECT_EQ(session.insertedText, QStringLiteral("é ü € — 😀"));
    EXPECT_EQ(session.insertedCharacterCount, 9);
    EXPECT_EQ(session.target, targetOf(peer.pid()));
    // Written through accessibility: the clipboard was never touched.
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("clipboard before"));

    // A selection is replaced; the caret then sits after the new text.
    ASSERT_TRUE(peer.setText(QStringLiteral("hello world"), 0, 6, 5));
    insertOrFail(QStringLiteral("there"), targetOf(peer.pid()), &patient);
    EXPECT_TRUE(peer.waitForText(QStringLiteral("hello there")));
    insertOrFail(QStringLiteral("!"), std::nullopt, &patient); // no target: the frontmost application
    EXPECT_TRUE(peer.waitForText(QStringLiteral("hello there!")));
    // Both written through accessibility too.
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("clipboard before"));
}

TEST_F(InsertionFixture, AnAccessibilityWriteAnsweredTooLateIsTypedExactlyOnce)
{
    TextPeer peer(QStringLiteral("quillane-peer-slow"));
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));

    // Each time the peer answers the write after the product's time limit
    // for it (1.5 s), and the one read-back after it may wait half a second.
    const desktop::AtspiTextEditor::Timing product;
    // The search for the field gets time enough on a loaded machine: only the
    // peer's stall decides each case, not a write never tried.
    desktop::AtspiTextEditor::Timing found = product;
    found.findBudgetMs = 1500;
    desktop::DesktopAccess access = desktop;
    access.accessibility = std::make_shared<desktop::AtspiTextEditor>(found);
    TextInsertionService insertion{access, quickTiming()};
    struct Case {
        const char *name;
        int stallMs;
        bool undo;
        QString error;
        QString text;
        QString clipboard;
    };
    const QString notKnown = notKnownIn(QStringLiteral("quillane-peer-slow"));
    const Case cases[] = {
        // Applied: the read-back, answered once the peer is free, shows it.
        {"applied late", product.callTimeoutMs + 100, false, QStringLiteral("(no error)"), QStringLiteral("say hello"),
         QStringLiteral("clipboard before")},
        // Taken back: the read-back shows the old text, and the field may yet
        // apply the write it took; no paste follows.
        {"taken back", product.callTimeoutMs + 100, true, notKnown, QStringLiteral("say "), QStringLiteral("hello")},
        // The read-back goes unanswered too: nothing is pasted, and the write
        // the peer applies later is the only copy. The peer stays busy well
        // past the read-back's limit: on a loaded machine an answer 800 ms
        // past it was still read (the limit's timer runs late while the
        // program waits for a processor), and then rightly counts.
        {"no answer", product.callTimeoutMs + product.readBackTimeoutMs + 3000, false, notKnown,
         QStringLiteral("say hello"), QStringLiteral("hello")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer.setText(QStringLiteral("say "), 4));
        desktop.pasteboard->setText(QStringLiteral("clipboard before"));
        ASSERT_TRUE(peer.stallNextChange(c.stallMs, c.undo));

        EXPECT_EQ(runTask(errorOf(insertion.insert(QStringLiteral("hello"), targetOf(peer.pid())))), c.error);
        // Long enough for the peer to be free again and for a paste to land.
        quillane::test::spin(c.stallMs + 800);
        EXPECT_EQ(peer.text(), c.text);
        EXPECT_EQ(desktop.pasteboard->text(), c.clipboard);
    }
}

// A field that has taken a write and does not show it by the end of the
// watch for it (about a second, the product's own) may still show it later:
// no other route brings the words a second time. The user is told that it is
// not known whether they arrived, and has them on the clipboard. One field
// shows them a second and a half late, the other takes the change back at once
// (as a browser's field that accepts writes and keeps its text), and from
// outside the two look the same until the late one shows them. Over a
// selection, the late field shows the deletion of the selected words at once
// and the words in their place later: nothing is put back into the gap.
TEST_F(InsertionFixture, AWriteTheFieldDoesNotShowInTimeGetsNoSecondRoute)
{
    struct Case {
        const char *name;
        TextPeer::Toolkit toolkit;
        QString text;
        int selectionStart; // the caret at the end without one
        int selectionLength;
        QString finalText;
    };
    const Case cases[] = {
        {"quillane-peer-late", TextPeer::Toolkit::gtk, QStringLiteral("say "), -1, 0,
         QStringLiteral("say Late words.")},
        {"quillane-peer-late-selection", TextPeer::Toolkit::gtk, QStringLiteral("Hello big world"), 6, 3,
         QStringLiteral("Hello Late words. world")},
        {"quillane-peer-ignores", TextPeer::Toolkit::qt, QStringLiteral("say "), -1, 0, QStringLiteral("say ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextPeer peer(QString::fromLatin1(c.name), true, c.toolkit);
        ASSERT_TRUE(peer.start());
        ASSERT_TRUE(frontmostIs(peer.pid()));
        ASSERT_TRUE(peer.setText(c.text, int(c.text.size()), c.selectionStart, c.selectionLength));
        desktop.pasteboard->setText(QStringLiteral("clipboard before"));
        ASSERT_TRUE(c.toolkit == TextPeer::Toolkit::gtk ? peer.applyInsertionsLate(1500)
                                                        : peer.stallNextChange(1, /*undo=*/true));

        EXPECT_EQ(insertionError(QStringLiteral("Late words."), targetOf(peer.pid())),
                  notKnownIn(QString::fromLatin1(c.name)));
        EXPECT_TRUE(peer.waitForText(c.finalText)) << peer.text().toStdString();
        // Past the late write, and long enough for any second copy to show.
        quillane::test::spin(2500);
        EXPECT_EQ(peer.text(), c.finalText);
        EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("Late words."));
    }
}

// A field the accessibility interface can read but that did not take the
// write gets the paste, and the insertion ends only once the field shows it:
// a target busy when the keys come (a loaded machine) is waited for, and keys
// that never reach the field are no success. The words stay on the clipboard.
TEST_F(InsertionFixture, APasteCountsOnlyOnceTheFieldShowsIt)
{
    TextPeer peer(QStringLiteral("quillane-peer-busy"));
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    TextInsertionService pasting(pasteOnly(desktop), quickTiming());
    struct Case {
        const char *name;
        int holdMs;
        QString error;
        QString textAtReturn;
    };
    const Case cases[] = {
        {"busy target", 700, QStringLiteral("(no error)"), QStringLiteral("say hello")},
        {"keys lost", -1, notKnownIn(QStringLiteral("quillane-peer-busy")), QStringLiteral("say ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer.setText(QStringLiteral("say "), 4));
        desktop.pasteboard->setText(QStringLiteral("clipboard before"));
        ASSERT_TRUE(peer.holdNextPaste(c.holdMs));

        EXPECT_EQ(runTask(errorOf(pasting.insert(QStringLiteral("hello"), targetOf(peer.pid())))), c.error);
        // What the field holds when the insertion says how it went, as the
        // peer reported it by then.
        quillane::test::spin(100);
        EXPECT_EQ(peer.text(), c.textAtReturn);
        EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("hello"));
    }
}

// A target too slow to name its field to the quick search for a write gets
// the paste, and the look before the paste waits for its answer: the field
// is found, and the paste counts once the words show at its caret. One that
// answers nothing before the keys go (stopped, as a hung application) gets the
// paste all the same, and the paste is no success: without the place the words
// were sent to, nothing after the keys tells typed words from words that were
// already there (a reply starting with the very words dictated). The user is
// told that it is not known whether they arrived, and has them on the
// clipboard. With the place known, a field that already holds the words is no
// sign of a paste that arrived either.
TEST_F(InsertionFixture, APasteCountsOnlyByTheWordsAtThePlaceTheyWereSentTo)
{
    TextPeer peer(QStringLiteral("quillane-peer-loaded"));
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    TextInsertionService pasting{pasteOnly(desktop), quickTiming()};
    enum class Load { none, slow, stopped };
    struct Case {
        const char *name;
        Load load;
        QString before;
        QString dictated;
        int holdMs;
        QString error;
        QString text;
    };
    const QString notKnown = notKnownIn(QStringLiteral("quillane-peer-loaded"));
    const Case cases[] = {
        {"slow, paste taken", Load::slow, QStringLiteral("say "), QStringLiteral("hello"), 0,
         QStringLiteral("(no error)"), QStringLiteral("say hello")},
        {"stopped until the keys went, paste taken", Load::stopped, QStringLiteral("say "), QStringLiteral("hello"), 0,
         notKnown, QStringLiteral("say hello")},
        {"read, the words already there, keys lost", Load::none, QStringLiteral("Thanks. "), QStringLiteral("Thanks."),
         -1, notKnown, QStringLiteral("Thanks. ")},
        {"read, the words already there, paste taken", Load::none, QStringLiteral("Thanks. "),
         QStringLiteral("Thanks."), 0, QStringLiteral("(no error)"), QStringLiteral("Thanks. Thanks.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer.setText(c.before, int(c.before.size())));
        desktop.pasteboard->setText(QStringLiteral("clipboard before"));
        ASSERT_TRUE(peer.holdNextPaste(c.holdMs));
        // Slow: held 300 ms at a time, so each call to it waits that long
        // and the quick search for a write runs out. Stopped: no answer at
        // all until the insertion has ended.
        ASSERT_TRUE(peer.beBusy(c.load == Load::slow ? 300 : 0));
        if (c.load == Load::stopped) {
            ::kill(pid_t(peer.pid()), SIGSTOP);
        }
        const QString error = c.load == Load::none ? runTask(errorOf(pasting.insert(c.dictated, targetOf(peer.pid()))))
                                                   : insertionError(c.dictated, targetOf(peer.pid()));
        if (c.load == Load::stopped) {
            ::kill(pid_t(peer.pid()), SIGCONT);
        }
        ASSERT_TRUE(peer.beBusy(0));
        EXPECT_EQ(error.toStdString(), c.error.toStdString());
        EXPECT_TRUE(peer.waitForText(c.text)) << peer.text().toStdString();
        quillane::test::spin(300);
        EXPECT_EQ(peer.text(), c.text);
        EXPECT_EQ(desktop.pasteboard->text(), c.dictated);
    }
}

// The other side of the rule above: a field that holds anything but its old
// text took the write, also when it changed the words into its own form.
TEST_F(InsertionFixture, AFieldThatKeepsItsTextInCapitalsTakesTheWriteAndGetsNoPaste)
{
    TextPeer peer(QStringLiteral("quillane-peer-capitals"), true, TextPeer::Toolkit::gtk);
    peer.keepTextInCapitals();
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    ASSERT_TRUE(peer.setText(QStringLiteral("CODE "), 5));
    desktop.pasteboard->setText(QStringLiteral("clipboard before"));

    insertOrFail(QStringLiteral("the quick brown fox"), targetOf(peer.pid()));
    EXPECT_TRUE(peer.waitForText(QStringLiteral("CODE THE QUICK BROWN FOX"))) << peer.text().toStdString();
    quillane::test::spin(800);
    EXPECT_EQ(peer.text(), QStringLiteral("CODE THE QUICK BROWN FOX"));
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("clipboard before"));
}

// The same field, given over its selection of the very words the words in
// small letters, shows the same text after the paste: the caret that left the
// selection tells that the paste arrived.
TEST_F(InsertionFixture, APasteThatLeavesTheTextAsItWasCountsByTheMovedSelection)
{
    TextPeer peer(QStringLiteral("quillane-peer-same-text"), true, TextPeer::Toolkit::gtk);
    peer.keepTextInCapitals();
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    ASSERT_TRUE(peer.setText(QStringLiteral("THE QUICK BROWN FOX"), 19, 0, 19));
    desktop.pasteboard->setText(QStringLiteral("clipboard before"));

    // Only the paste reaches it.
    TextInsertionService pasting{pasteOnly(desktop), quickTiming()};
    EXPECT_EQ(runTask(errorOf(pasting.insert(QStringLiteral("the quick brown fox"), targetOf(peer.pid())))),
              QStringLiteral("(no error)"));
    quillane::test::spin(300);
    EXPECT_EQ(peer.text(), QStringLiteral("THE QUICK BROWN FOX"));
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("the quick brown fox"));
}

// A text editor's document keeps what the dictation does not touch: its bold
// run stays bold, and the editor's one Undo takes back the dictation alone.
// The later replacement of the dictated words leaves the rest alone too.
TEST_F(InsertionFixture, ARichTextDocumentKeepsItsFormattingAndOneUndoTakesBackOnlyTheDictation)
{
    TextPeer editor(QStringLiteral("quillane-peer-rich"), true, TextPeer::Toolkit::gtkRichText);
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(frontmostIs(editor.pid()));
    const QString typed = QStringLiteral("**Bold words** typed by hand. ");
    ASSERT_TRUE(editor.setText(typed, 30));
    ASSERT_TRUE(editor.waitForRichText(typed));
    desktop.pasteboard->setText(QStringLiteral("clipboard before"));

    insertOrFail(QStringLiteral("Dictated."), targetOf(editor.pid()));
    EXPECT_TRUE(editor.waitForRichText(QStringLiteral("**Bold words** typed by hand. Dictated.")))
        << editor.richText().toStdString();
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("clipboard before"));
    ASSERT_TRUE(editor.undo());
    EXPECT_TRUE(editor.waitForRichText(typed)) << editor.richText().toStdString();

    const auto session = insertOrFail(QStringLiteral("Dictated."), targetOf(editor.pid()));
    ASSERT_TRUE(editor.waitForText(QStringLiteral("Bold words typed by hand. Dictated.")));
    replaceOrFail(session, QStringLiteral("Dictation done."));
    EXPECT_TRUE(editor.waitForRichText(QStringLiteral("**Bold words** typed by hand. Dictation done.")))
        << editor.richText().toStdString();

    // Over a selection, only the selection gives way.
    ASSERT_TRUE(editor.setText(QStringLiteral("**Bold** plain **words**"), 0, 5, 5));
    insertOrFail(QStringLiteral("new"), targetOf(editor.pid()));
    EXPECT_TRUE(editor.waitForRichText(QStringLiteral("**Bold** new **words**"))) << editor.richText().toStdString();
}

TEST_F(InsertionFixture, GtkEntryGetsTheTextAtItsCaretCountedInCodePoints)
{
    TextPeer peer(QStringLiteral("quillane-peer-gtk-edit"), true, TextPeer::Toolkit::gtk);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    ASSERT_TRUE(peer.setText(QStringLiteral("a😀b"), 2)); // after the emoji
    desktop.pasteboard->setText(QStringLiteral("clipboard before"));
    const auto session = insertOrFail(QStringLiteral("é—ü"), targetOf(peer.pid()));
    EXPECT_TRUE(peer.waitForText(QStringLiteral("a😀é—üb"))) << peer.text().toStdString();
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("clipboard before"));

    replaceOrFail(session, QStringLiteral("€"));
    EXPECT_TRUE(peer.waitForText(QStringLiteral("a😀€b"))) << peer.text().toStdString();
}

// An office suite's paragraph names GTK as its toolkit and counts offsets in
// UTF-16 units: the words land at its caret, over its selection, and leave the
// caret after them, with emoji, flags and skin tones before them. Where its
// character count matches neither unit, nothing is written through
// accessibility and the paste brings the words.
TEST_F(InsertionFixture, AParagraphCountingUtf16UnitsUnderGtkGetsTheWordsAtItsCaret)
{
    TextPeer paragraph(QStringLiteral("quillane-peer-office"), true, TextPeer::Toolkit::officeParagraph);
    ASSERT_TRUE(paragraph.start());
    ASSERT_TRUE(frontmostIs(paragraph.pid()));
    // The write at the caret is what is held here: the search for the field
    // gets time enough on a loaded machine, where the product's quick search
    // runs out and the paste brings the words instead.
    desktop::AtspiTextEditor::Timing found;
    found.findBudgetMs = 1500;
    desktop::DesktopAccess access = desktop;
    access.accessibility = std::make_shared<desktop::AtspiTextEditor>(found);
    TextInsertionService insertion{access, quickTiming()};
    const auto insertHere = [&](const QString &words) {
        EXPECT_EQ(runTask(errorOf(insertion.insert(words, targetOf(paragraph.pid())))), QStringLiteral("(no error)"));
    };
    const auto codePoints = [](const QString &text) { return int(text.toUcs4().size()); };
    const QString mixed = QStringLiteral("A🙂B👍🏽C🇩🇪De\u0301F漢字⇥G ");
    struct Case {
        const char *name;
        QString text;
        int cursor; // in code points, as the peer takes them
        int selectionStart;
        int selectionLength;
        QStringList dictated;
        QString expected;
    };
    const Case cases[] = {
        {"caret after an emoji",
         QStringLiteral("Great work 👍"),
         12,
         -1,
         0,
         {QStringLiteral("Thanks.")},
         QStringLiteral("Great work 👍Thanks.")},
        {"caret after flags, skin tones and a combining accent",
         mixed,
         codePoints(mixed),
         -1,
         0,
         {QStringLiteral("Words.")},
         mixed + QStringLiteral("Words.")},
        {"selection from the thumb to the tab sign",
         mixed,
         15,
         3,
         12,
         {QStringLiteral("X")},
         QStringLiteral("A🙂BXG ")},
        {"the caret ends after the words",
         QStringLiteral("Naïve café — déjà vu 🙂 done."),
         codePoints(QStringLiteral("Naïve café — déjà vu 🙂 done.")),
         -1,
         0,
         {QStringLiteral("Next."), QStringLiteral("More.")},
         QStringLiteral("Naïve café — déjà vu 🙂 done.Next.More.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(paragraph.setText(c.text, c.cursor, c.selectionStart, c.selectionLength));
        desktop.pasteboard->setText(QStringLiteral("clipboard before"));
        for (const QString &words : c.dictated) {
            insertHere(words);
        }
        EXPECT_TRUE(paragraph.waitForText(c.expected)) << paragraph.text().toStdString();
        EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("clipboard before"));
    }

    ASSERT_TRUE(paragraph.setText(QStringLiteral("Great work 👍"), 12));
    ASSERT_TRUE(paragraph.miscountCharacters());
    insertHere(QStringLiteral("Thanks."));
    EXPECT_TRUE(paragraph.waitForText(QStringLiteral("Great work 👍Thanks."))) << paragraph.text().toStdString();
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("Thanks."));
}

// A dictated list goes into a document as typing puts it there: each line a
// paragraph of its own, the first after the text before the caret (or the
// selection, across a paragraph break or not), the last before the text after
// it. The paragraphs it made show that it arrived: no "not known", and no
// invitation to paste it a second time.
TEST_F(InsertionFixture, ADictatedListIntoADocumentIsConfirmedByTheParagraphsItMade)
{
    TextPeer document(QStringLiteral("quillane-peer-list"), true, TextPeer::Toolkit::officeDocument);
    ASSERT_TRUE(document.start());
    ASSERT_TRUE(frontmostIs(document.pid()));
    struct Case {
        const char *name;
        int cursor; // in code points of the whole text, the break counting one
        int selectionStart;
        int selectionLength;
        QString expected;
    };
    // "First 👍 para bold words", the break and "Second par J7a end here".
    const Case cases[] = {
        {"at the caret", 34, -1, 0,
         QStringLiteral("First 👍 para bold words\nSecond parShopping:\n1. Eggs\n\n2. Flour J7a end here")},
        {"over a selection within a paragraph", 34, 24, 10,
         QStringLiteral("First 👍 para bold words\nShopping:\n1. Eggs\n\n2. Flour J7a end here")},
        {"over a selection across the break", 34, 8, 26,
         QStringLiteral("First 👍 Shopping:\n1. Eggs\n\n2. Flour J7a end here")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(document.setText(QStringLiteral("First 👍 para bold words\nSecond par J7a end here"), c.cursor,
                                     c.selectionStart, c.selectionLength));
        desktop.pasteboard->setText(QStringLiteral("clipboard before"));
        insertOrFail(QStringLiteral("Shopping:\n1. Eggs\n\n2. Flour"), targetOf(document.pid()));
        EXPECT_TRUE(document.waitForText(c.expected)) << document.text().toStdString();
        quillane::test::spin(300);
        EXPECT_EQ(document.text().toStdString(), c.expected.toStdString());
    }
}

// A document's selection that reaches from one paragraph into the next is
// replaced whole, the two paragraphs joined, as typing over it does: each
// paragraph holds only its own part of the selection, and a write into the
// focused one would replace just that part and leave the rest selected.
TEST_F(InsertionFixture, ASelectionAcrossAParagraphBreakIsReplacedWhole)
{
    TextPeer document(QStringLiteral("quillane-peer-document"), true, TextPeer::Toolkit::officeDocument);
    ASSERT_TRUE(document.start());
    ASSERT_TRUE(frontmostIs(document.pid()));
    struct Case {
        const char *name;
        int cursor; // in code points of the whole text, the break counting one
        int selectionStart;
        int selectionLength;
        QString expected;
    };
    // "para bold words", the break and "Second par" selected.
    const Case cases[] = {
        {"selected forwards", 34, 8, 26, QStringLiteral("First 👍 Dictated. J7a end here")},
        {"selected backwards", 8, 8, 26, QStringLiteral("First 👍 Dictated. J7a end here")},
        {"within one paragraph", 34, 24, 10, QStringLiteral("First 👍 para bold words\nDictated. J7a end here")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(document.setText(QStringLiteral("First 👍 para bold words\nSecond par J7a end here"), c.cursor,
                                     c.selectionStart, c.selectionLength));
        desktop.pasteboard->setText(QStringLiteral("clipboard before"));
        insertOrFail(QStringLiteral("Dictated."), targetOf(document.pid()));
        EXPECT_TRUE(document.waitForText(c.expected)) << document.text().toStdString();
        quillane::test::spin(300);
        EXPECT_EQ(document.text().toStdString(), c.expected.toStdString());
    }
}

// A field that takes the deletion of the old words, answers that it takes the
// new ones and never shows them (a validator turning them down says no
// different from a field that applies them late): nothing more changes it.
// Nothing goes back into the gap, where the new words may yet come, and no
// key ever selects the user's own text before it. The user is told that it
// is not known whether the words arrived, and has them on the clipboard.
TEST_F(InsertionFixture, AReplacementTheFieldTakesAndDoesNotShowChangesNothingMore)
{
    TextPeer peer(QStringLiteral("quillane-peer-validator"), true, TextPeer::Toolkit::gtk);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    ASSERT_TRUE(peer.setText(QStringLiteral("Keep these words. "), 18));
    const auto session = insertOrFail(QStringLiteral("dictated"), targetOf(peer.pid()));
    ASSERT_TRUE(peer.waitForText(QStringLiteral("Keep these words. dictated"))) << peer.text().toStdString();
    desktop.pasteboard->setText(QStringLiteral("clipboard before"));
    // Only the next insertion is turned down: any other would go in.
    ASSERT_TRUE(peer.refuseInsertions(1));

    EXPECT_EQ(runTask(errorOf(service.replaceInsertedText(session, QStringLiteral("replaced")))),
              notKnownIn(QStringLiteral("quillane-peer-validator")));
    quillane::test::spin(500);
    EXPECT_EQ(peer.text(), QStringLiteral("Keep these words. "));
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("replaced"));
}

// A view that shows its caret but takes no text gets nothing, and the words
// are no success: they stay on the clipboard. So too where the quick search
// for a field to write into runs out of time (a large page, a loaded
// machine) and only the look before the paste finds the view, and where the
// window names nothing focused at first (as a browser's just shown does).
TEST_F(InsertionFixture, AReadOnlyViewGetsNothingAndTheWordsStayOnTheClipboard)
{
    TextPeer view(QStringLiteral("quillane-peer-read-only"), true, TextPeer::Toolkit::gtkRichText);
    view.takeNoText();
    ASSERT_TRUE(view.start());
    ASSERT_TRUE(frontmostIs(view.pid()));
    TextInsertionService pasting{pasteOnly(desktop), quickTiming()};
    struct Case {
        const char *name;
        TextInsertionService &insertion;
        int blurMs;
    };
    const Case cases[] = {{"found by the search for a write", service, 0},
                          {"found before the paste", pasting, 0},
                          {"named focused only a moment later", pasting, 400}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(view.setText(QStringLiteral("Read me. "), 9));
        desktop.pasteboard->setText(QStringLiteral("clipboard before"));
        if (c.blurMs > 0) {
            ASSERT_TRUE(view.blur(c.blurMs));
        }

        EXPECT_EQ(runTask(errorOf(c.insertion.insert(QStringLiteral("hello"), targetOf(view.pid())))),
                  QStringLiteral("The focused text in quillane-peer-read-only cannot be edited; nothing was typed. "
                                 "The transcript is on the clipboard."));
        quillane::test::spin(500);
        EXPECT_EQ(view.text(), QStringLiteral("Read me. "));
        EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("hello"));
    }
}

// A window where nothing has the focus (a view or a drawing area holds
// the keyboard) says so at once: that is its answer, taken after a moment,
// not a silence to wait out. The paste it gets asks for no words, so it is
// not counted as typed.
TEST_F(InsertionFixture, AWindowWithNothingFocusedIsAnsweredWithinTwoSeconds)
{
    TextPeer peer(QStringLiteral("quillane-peer-unfocused"), true, TextPeer::Toolkit::gtk);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    ASSERT_TRUE(peer.setText(QStringLiteral("kept"), 4));
    ASSERT_TRUE(peer.blur(120000));
    // It answers at once each time it is asked: no wait on it is told.
    std::vector<std::optional<QString>> told;
    service.setWaitObserver([&](std::optional<QString> application) { told.push_back(application); });

    QElapsedTimer clock;
    clock.start();
    const QString outcome = insertionError(QStringLiteral("hello"), targetOf(peer.pid()));
    const qint64 took = clock.elapsed();
    EXPECT_LT(took, 2000) << "ended with: " << outcome.toStdString();
    EXPECT_EQ(outcome.toStdString(), notKnownIn(displayName(targetOf(peer.pid()))).toStdString());
    EXPECT_TRUE(told.empty()) << "told of a wait on " << told.front().value_or(QString()).toStdString();
    test::spin(300);
    EXPECT_EQ(peer.text(), QStringLiteral("kept"));
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("hello"));
}

// An application that does not answer at all (stopped, or frozen) is
// waited for; the wait is told with the application's name once it has
// lasted a while, and cancel() ends it at once with nothing typed, then or
// once the application runs again.
TEST_F(InsertionFixture, AWaitOnAStoppedApplicationIsToldAndCancelEndsIt)
{
    TextPeer peer(QStringLiteral("quillane-peer-stopped"));
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    ASSERT_TRUE(peer.setText(QStringLiteral("kept"), 4));
    TextInsertionService insertion{desktop::DesktopAccess::open(), quickTiming()};
    QElapsedTimer clock;
    std::vector<std::pair<qint64, std::optional<QString>>> told;
    qint64 cancelledAt = -1;
    insertion.setWaitObserver([&](std::optional<QString> application) {
        told.emplace_back(clock.elapsed(), application);
        if (application && cancelledAt < 0) {
            // As the user's Cancel comes: on a later turn of the event loop.
            QTimer::singleShot(200, [&] {
                cancelledAt = clock.elapsed();
                insertion.cancel();
            });
        }
    });
    ::kill(pid_t(peer.pid()), SIGSTOP);
    desktop.pasteboard->setText(QStringLiteral("clipboard before"));

    clock.start();
    const QString outcome = runTask([&]() -> QCoro::Task<QString> {
        try {
            co_await insertion.insert(QStringLiteral("hello"), targetOf(peer.pid()));
        } catch (const OperationCancelled &) {
            co_return QStringLiteral("(cancelled)");
        } catch (const QuillaneError &error) {
            co_return error.description();
        }
        co_return QStringLiteral("(no error)");
    }());
    const qint64 ended = clock.elapsed();
    ::kill(pid_t(peer.pid()), SIGCONT);

    EXPECT_EQ(outcome, QStringLiteral("(cancelled)"));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].second, std::optional<QString>(QStringLiteral("quillane-peer-stopped")));
    EXPECT_GE(told[0].first, 400);
    EXPECT_LT(told[0].first, 3000);
    EXPECT_EQ(told[1].second, std::nullopt);
    ASSERT_GE(cancelledAt, 0);
    EXPECT_LT(ended - cancelledAt, 1000) << "the wait went on after the cancel";
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("hello"));
    test::spin(1500);
    EXPECT_EQ(peer.text(), QStringLiteral("kept"));
}

// Insertions asked for while one is under way wait their turn: the next
// dictation's words never bring their target forward, or go in, while the
// words before them wait on a stopped application. A cancel ends the one
// under way, and only it: the one waiting its turn then goes in as asked.
TEST_F(InsertionFixture, InsertionsRunOneAtATimeAndACancelEndsOnlyTheOneUnderWay)
{
    TextPeer next(QStringLiteral("quillane-peer-next"));
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(frontmostIs(next.pid()));
    const TargetApplication nextTarget = targetOf(next.pid());
    TextPeer stopped(QStringLiteral("quillane-peer-waited-on"));
    ASSERT_TRUE(stopped.start());
    ASSERT_TRUE(frontmostIs(stopped.pid()));
    const TargetApplication stoppedTarget = targetOf(stopped.pid());
    TextInsertionService insertion{desktop::DesktopAccess::open(), quickTiming()};
    bool told = false;
    insertion.setWaitObserver([&](std::optional<QString> application) { told = told || application.has_value(); });

    ::kill(pid_t(stopped.pid()), SIGSTOP);
    std::optional<QString> first;
    std::optional<QString> second;
    QCoro::Task<void> firstTask = outcomeOf(insertion.insert(QStringLiteral("first words"), stoppedTarget), first);
    const bool waited = waitUntil([&] { return told; }, 10000);
    QCoro::Task<void> secondTask = outcomeOf(insertion.insert(QStringLiteral("second words"), nextTarget), second);
    test::spin(1500);
    const std::optional<desktop::RunningApplication> frontWhileWaiting = frontmost();
    const bool secondEndedWhileWaiting = second.has_value();
    const QString nextTextWhileWaiting = next.text();
    insertion.cancel();
    const bool ended = waitUntil([&] { return first && second; }, 20000);
    ::kill(pid_t(stopped.pid()), SIGCONT);

    ASSERT_TRUE(waited) << "the first insertion did not wait on the stopped application";
    EXPECT_FALSE(secondEndedWhileWaiting) << second.value_or(QString()).toStdString();
    EXPECT_EQ(nextTextWhileWaiting, QString()) << "typed beside the waiting insertion";
    ASSERT_TRUE(frontWhileWaiting.has_value());
    EXPECT_EQ(frontWhileWaiting->processIdentifier, stopped.pid()) << "the next target was brought forward";
    ASSERT_TRUE(ended);
    EXPECT_EQ(*first, QStringLiteral("(cancelled)"));
    EXPECT_EQ(*second, QStringLiteral("(typed)")) << "the cancel ended the insertion waiting its turn";
    EXPECT_TRUE(next.waitForText(QStringLiteral("second words"), 5000)) << next.text().toStdString();
    test::spin(1000);
    EXPECT_EQ(stopped.text(), QString());
}

// The service goes (the program quits) as the insertion under way ends,
// while another waits its turn: the one waiting ends, nothing typed, and
// touches nothing of the service. Seen: its next look at the line read the
// freed service.
TEST_F(InsertionFixture, AnInsertionWaitingItsTurnWhenTheServiceGoesEndsUntyped)
{
    TextPeer next(QStringLiteral("quillane-peer-next"));
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(frontmostIs(next.pid()));
    const TargetApplication nextTarget = targetOf(next.pid());
    TextPeer stopped(QStringLiteral("quillane-peer-waited-on"));
    ASSERT_TRUE(stopped.start());
    ASSERT_TRUE(frontmostIs(stopped.pid()));
    const TargetApplication stoppedTarget = targetOf(stopped.pid());
    auto insertion = std::make_unique<TextInsertionService>(desktop::DesktopAccess::open(), quickTiming());
    bool told = false;
    insertion->setWaitObserver([&](std::optional<QString> application) { told = told || application.has_value(); });
    std::optional<QString> first;
    std::optional<QString> second;
    const auto thenTheServiceGoes = [&](QCoro::Task<InsertedTranscriptSession> task) -> QCoro::Task<void> {
        co_await outcomeOf(std::move(task), first);
        insertion.reset();
    };

    ::kill(pid_t(stopped.pid()), SIGSTOP);
    QCoro::Task<void> firstTask = thenTheServiceGoes(insertion->insert(QStringLiteral("first words"), stoppedTarget));
    const bool waited = waitUntil([&] { return told; }, 10000);
    if (!waited) {
        ::kill(pid_t(stopped.pid()), SIGCONT);
    }
    ASSERT_TRUE(waited) << "the first insertion did not wait on the stopped application: "
                        << first.value_or(QStringLiteral("(still under way)")).toStdString();
    QCoro::Task<void> secondTask = outcomeOf(insertion->insert(QStringLiteral("second words"), nextTarget), second);
    test::spin(200);
    insertion->cancel();
    const bool ended = waitUntil([&] { return first && second; }, 10000);
    ::kill(pid_t(stopped.pid()), SIGCONT);

    ASSERT_TRUE(ended) << "the insertion waiting its turn never ended";
    EXPECT_EQ(*first, QStringLiteral("(cancelled)"));
    EXPECT_EQ(*second, QStringLiteral("(cancelled)"));
    test::spin(1000);
    EXPECT_EQ(next.text(), QString());
    EXPECT_EQ(stopped.text(), QString());
}

// With none before it, an insertion begins at once, without waiting a turn
// of the event loop for its own: a cancel that comes before the loop turns
// again ends it, and nothing is typed.
TEST_F(InsertionFixture, AnInsertionWithNoneBeforeItBeginsAtOnce)
{
    TextPeer peer(QStringLiteral("quillane-peer-at-once"));
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    std::optional<QString> outcome;
    QCoro::Task<void> task = outcomeOf(service.insert(QStringLiteral("hello"), targetOf(peer.pid())), outcome);
    service.cancel();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 10000));
    EXPECT_EQ(*outcome, QStringLiteral("(cancelled)"));
    test::spin(1000);
    EXPECT_EQ(peer.text(), QString());
}

// Where the field is found in time but does not say in time where its caret
// or selection is (the questions for them run past the search's time on a
// loaded machine), nothing is written at a guessed place: the paste puts
// the words at the field's own caret, and they are seen there.
TEST_F(InsertionFixture, AFieldThatDoesNotSayWhereItsCaretIsGetsTheWordsAtItsCaret)
{
    TextPeer paragraph(QStringLiteral("quillane-peer-late-caret"), true, TextPeer::Toolkit::officeParagraph);
    ASSERT_TRUE(paragraph.start());
    ASSERT_TRUE(frontmostIs(paragraph.pid()));
    // Time enough to find the field on a sanitizer build, and not to hear
    // where its caret is.
    desktop::AtspiTextEditor::Timing found;
    found.findBudgetMs = 1500;
    found.foundReadMs = 500;
    desktop::DesktopAccess access = desktop;
    access.accessibility = std::make_shared<desktop::AtspiTextEditor>(found);
    TextInsertionService insertion{access, quickTiming()};
    struct Case {
        const char *name;
        QString text;
        int cursor;
        int selectionStart;
        int selectionLength;
        QString dictated;
        QString expected;
    };
    const Case cases[] = {
        {"a caret inside the text", QStringLiteral("abcd"), 2, -1, 0, QStringLiteral("é ü € — 😀"),
         QStringLiteral("abé ü € — 😀cd")},
        {"a selected word", QStringLiteral("Bold plain words"), 10, 5, 5, QStringLiteral("new"),
         QStringLiteral("Bold new words")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(paragraph.setText(c.text, c.cursor, c.selectionStart, c.selectionLength));
        ASSERT_TRUE(paragraph.answerThePlaceLate(2000, 2));
        EXPECT_EQ(runTask(errorOf(insertion.insert(c.dictated, targetOf(paragraph.pid())))),
                  QStringLiteral("(no error)"));
        EXPECT_TRUE(paragraph.waitForText(c.expected, 5000)) << paragraph.text().toStdString();
        test::spin(1000);
        EXPECT_EQ(paragraph.text(), c.expected);
    }
}

// The field sits after twenty thousand labels: a node-by-node walk of the
// window gives up (or takes a minute) before it reaches it, and neither a
// write nor the look before a paste would find it. Found in one question to
// the window, it gets the words once, confirmed: written, or on a loaded
// machine, where the quick search for a write runs out, pasted and seen.
TEST_F(InsertionFixture, TheFocusedFieldOfAVeryLargeWindowGetsTheWordsOnceConfirmed)
{
    TextPeer peer(QStringLiteral("quillane-peer-crowded"), true, TextPeer::Toolkit::gtk, 21000);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));

    // A window that has just come to the front may not name its focused
    // field yet while a loaded machine still builds its twenty thousand
    // labels: asked until it does, and then it must name it within the
    // product's own time for a reading.
    QElapsedTimer waited;
    waited.start();
    desktop::FocusedTextRead read;
    while (!(read = runTask(desktop.accessibility->focusedText(peer.pid()))).text && waited.elapsed() < 120000) {
        test::spin(200);
    }
    ASSERT_TRUE(read.text) << "the peer named no focused field in two minutes";

    insertOrFail(QStringLiteral("found at once"), targetOf(peer.pid()));
    EXPECT_TRUE(peer.waitForText(QStringLiteral("found at once"))) << peer.text().toStdString();
    test::spin(500);
    EXPECT_EQ(peer.text(), QStringLiteral("found at once"));
}

TEST_F(InsertionFixture, TextArrivesInTheTargetWindowAndNowhereElse)
{
    TextPeer first(QStringLiteral("quillane-peer-one"));
    TextPeer second(QStringLiteral("quillane-peer-two"));
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(frontmostIs(second.pid()));
    const TargetApplication firstTarget = targetOf(first.pid());
    const TargetApplication secondTarget = targetOf(second.pid());

    insertOrFail(QStringLiteral("for one"), firstTarget);
    EXPECT_TRUE(first.waitForText(QStringLiteral("for one")));
    EXPECT_EQ(frontmost()->processIdentifier, first.pid());

    insertOrFail(QStringLiteral("for two"), secondTarget);
    EXPECT_TRUE(second.waitForText(QStringLiteral("for two")));
    insertOrFail(QStringLiteral("!"), firstTarget);
    EXPECT_TRUE(first.waitForText(QStringLiteral("for one!")));
    EXPECT_EQ(second.text(), QStringLiteral("for two"));
}

// A terminal gets the words by the keys it pastes with, as installed or as
// users commonly set it up, and every dictation counts only once it took them.
TEST_F(InsertionFixture, TerminalGetsEveryDictationWhateverItsCtrlShiftVDoes)
{
    for (const auto keys : {TerminalPeer::PasteKeys::stock, TerminalPeer::PasteKeys::ctrlShiftV}) {
        SCOPED_TRACE(keys == TerminalPeer::PasteKeys::stock ? "stock xterm" : "Ctrl+Shift+V pastes");
        TerminalPeer terminal(false, keys);
        ASSERT_TRUE(terminal.start());
        ASSERT_TRUE(frontmostIs(terminal.pid()));
        const auto app = frontmost();
        ASSERT_TRUE(app);
        EXPECT_TRUE(app->isTerminalEmulator);
        EXPECT_EQ(app->bundleIdentifier, QStringLiteral("debian-xterm"));

        QByteArray expected;
        for (const QString &text : {QStringLiteral("echo ünïcödé € — 😀"), QStringLiteral("one"),
                                    QStringLiteral("two three"), QStringLiteral("four"), QStringLiteral("five")}) {
            insertOrFail(text + QStringLiteral("\n"), targetOf(terminal.pid()));
            // Ctrl+V would have arrived as the byte 0x16; the paste brings the text itself.
            expected += text.toUtf8();
            EXPECT_TRUE(terminal.waitForReceived(expected)) << terminal.received().toStdString();
            // The clipboard still holds the transcript, served by this application.
            EXPECT_EQ(desktop.pasteboard->text(), text);
        }
    }
}

// GTK and Qt terminals ask for the words from a window of their own, apart
// from the one that shows the text: the paste counts by the X client that
// asks.
TEST_F(InsertionFixture, GtkAndQtTerminalsAskForTheWordsAndAreCounted)
{
    const std::pair<const char *, TerminalPeer::Program> programs[] = {
        {"xfce4-terminal", TerminalPeer::Program::xfce4Terminal},
        {"qterminal", TerminalPeer::Program::qterminal},
    };
    for (const auto &[name, program] : programs) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty())
            << name << " is not installed (scripts/install-deps.sh installs it)";
        TerminalPeer terminal(program);
        ASSERT_TRUE(terminal.start());
        ASSERT_TRUE(frontmostIs(terminal.pid()));
        const auto app = frontmost();
        ASSERT_TRUE(app);
        EXPECT_TRUE(app->isTerminalEmulator);
        std::vector<std::optional<QString>> told;
        service.setWaitObserver([&](std::optional<QString> application) { told.push_back(application); });

        QByteArray expected;
        for (const QString &text : {QStringLiteral("echo ünïcödé € — 😀"), QStringLiteral("two three")}) {
            QElapsedTimer clock;
            clock.start();
            insertOrFail(text, targetOf(terminal.pid()));
            std::cout << name << ": counted in " << clock.elapsed() << " ms\n";
            expected += text.toUtf8();
            EXPECT_TRUE(terminal.waitForReceived(expected)) << terminal.received().toStdString();
        }
        EXPECT_TRUE(told.empty());
        service.setWaitObserver({});
    }
}

// Every wait of an insertion ends as the user's Cancel (or the next press of
// the shortcut) comes: on a stopped application's answer before the paste,
// and on a terminal that was sent the paste keys and has not asked for the
// words. Keys once sent may yet have brought the words: not known, then.
TEST_F(InsertionFixture, CancelEndsEveryWaitAtOnce)
{
    TextPeer stopped(QStringLiteral("quillane-peer-halted"));
    ASSERT_TRUE(stopped.start());
    ASSERT_TRUE(frontmostIs(stopped.pid()));
    const TargetApplication stoppedTarget = targetOf(stopped.pid());
    TerminalPeer terminal(false, TerminalPeer::PasteKeys::none);
    ASSERT_TRUE(terminal.start());
    ASSERT_TRUE(frontmostIs(terminal.pid()));
    const TargetApplication terminalTarget = targetOf(terminal.pid());

    struct Case {
        const char *name;
        TargetApplication target;
        bool stop;
        QString outcome;
    };
    const Case cases[] = {
        {"a stopped application's answer", stoppedTarget, true, QStringLiteral("(cancelled)")},
        {"a terminal yet to ask for the words", terminalTarget, false, notKnownIn(displayName(terminalTarget))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextInsertionService insertion{desktop::DesktopAccess::open(), quickTiming()};
        QElapsedTimer clock;
        qint64 cancelledAt = -1;
        bool told = false;
        // As the user's Cancel comes: on a later turn of the event loop, once
        // the wait was told, and for the terminal once it was also sent the
        // keys (the words on the primary selection come just before them).
        const auto cancelSoon = [&] {
            QTimer::singleShot(300, [&] {
                cancelledAt = clock.elapsed();
                insertion.cancel();
            });
        };
        insertion.setWaitObserver([&](std::optional<QString> application) {
            if (application && !told) {
                told = true;
                if (c.stop) {
                    cancelSoon();
                }
            }
        });
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (told && QGuiApplication::clipboard()->text(QClipboard::Selection) == QStringLiteral("echo late")) {
                watch.stop();
                cancelSoon();
            }
        });
        if (!c.stop) {
            QGuiApplication::clipboard()->setText(QString(), QClipboard::Selection);
            watch.start(10);
        }
        if (c.stop) {
            ASSERT_TRUE(stopped.activate());
            ASSERT_TRUE(frontmostIs(stopped.pid()));
            ::kill(pid_t(stopped.pid()), SIGSTOP);
        }
        clock.start();
        const QString outcome = runTask([&]() -> QCoro::Task<QString> {
            try {
                co_await insertion.insert(QStringLiteral("echo late"), c.target);
            } catch (const OperationCancelled &) {
                co_return QStringLiteral("(cancelled)");
            } catch (const QuillaneError &error) {
                co_return error.description();
            }
            co_return QStringLiteral("(no error)");
        }());
        const qint64 ended = clock.elapsed();
        if (c.stop) {
            ::kill(pid_t(stopped.pid()), SIGCONT);
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_TRUE(told);
        ASSERT_GE(cancelledAt, 0) << "never cancelled";
        EXPECT_LT(ended - cancelledAt, 200) << "the wait went on after the cancel";
        EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("echo late"));
    }
    test::spin(1000);
    EXPECT_EQ(stopped.text(), QString());
    EXPECT_EQ(terminal.received(), QByteArray());
}

TEST_F(InsertionFixture, ATerminalThatTakesNoPasteKeyIsNotCountedAndTheWordsStayOnTheClipboard)
{
    TerminalPeer terminal(false, TerminalPeer::PasteKeys::none);
    ASSERT_TRUE(terminal.start());
    ASSERT_TRUE(frontmostIs(terminal.pid()));
    const TargetApplication target = targetOf(terminal.pid());

    // Another program reads the primary selection once the words are there,
    // as a clipboard manager does: its request is no paste into the terminal.
    QProcess bystander;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QGuiApplication::clipboard()->text(QClipboard::Selection) == QStringLiteral("echo lost")) {
            watch.stop();
            bystander.start(QStringLiteral("xclip"),
                            {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")});
        }
    });
    watch.start(10);
    EXPECT_EQ(insertionError(QStringLiteral("echo lost"), target).toStdString(),
              notKnownIn(displayName(target)).toStdString());
    ASSERT_TRUE(waitUntil([&] { return bystander.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(bystander.readAllStandardOutput(), QByteArray("echo lost"));
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("echo lost"));
    EXPECT_EQ(terminal.received(), QByteArray());
}

TEST_F(InsertionFixture, ReplacementInATerminalFailsWithNothingTyped)
{
    TerminalPeer terminal;
    ASSERT_TRUE(terminal.start());
    ASSERT_TRUE(frontmostIs(terminal.pid()));
    const auto session = insertOrFail(QStringLiteral("echo hello"), targetOf(terminal.pid()));
    ASSERT_TRUE(terminal.waitForReceived("echo hello")) << terminal.received().toStdString();

    // Selecting back would send the shell one escape sequence per character.
    const std::string refused = "Text in a terminal cannot be replaced; nothing was typed in "
        + displayName(targetOf(terminal.pid())).toStdString() + ".";
    EXPECT_EQ(runTask(errorOf(service.replaceInsertedText(session, QStringLiteral("echo goodbye")))).toStdString(),
              refused);
    // Known by name only, it is found a terminal once in front.
    TargetApplication byName;
    byName.localizedName = targetOf(terminal.pid()).localizedName;
    InsertedTranscriptSession named = session;
    named.target = byName;
    EXPECT_EQ(runTask(errorOf(service.replaceInsertedText(named, QStringLiteral("echo goodbye")))).toStdString(),
              refused);
    quillane::test::spin(300);
    EXPECT_EQ(terminal.received().toStdString(), "echo hello");
}

TEST_F(InsertionFixture, InaccessibleApplicationGetsAPasteEvenWhileTheUserHoldsAModifier)
{
    TextPeer peer(QStringLiteral("quillane-peer-keys"), /*accessible=*/false);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    ASSERT_TRUE(peer.setText(QStringLiteral("x"), 1));
    // Shift still down from the user's shortcut would turn Ctrl+V into Ctrl+Shift+V.
    desktop::XTestKeyboard keyboard(desktop.connection);
    pressKey(desktop.connection, *keyboard.keycodeFor(0xffe1 /* Shift_L */));
    ASSERT_FALSE(keyboard.heldModifierKeycodes().isEmpty());
    insertOrFail(QStringLiteral("Grüße €"), targetOf(peer.pid()));
    EXPECT_TRUE(peer.waitForText(QStringLiteral("xGrüße €"))) << peer.text().toStdString();
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("Grüße €"));
}

TEST_F(InsertionFixture, ReplacementSwapsTheInsertedTextOrSelectsBackAfterAnEdit)
{
    TextPeer peer(QStringLiteral("quillane-peer-replace"));
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    ASSERT_TRUE(peer.setText(QStringLiteral("say "), 4));
    const auto session = insertOrFail(QStringLiteral("héllo😀"), targetOf(peer.pid()));
    ASSERT_TRUE(peer.waitForText(QStringLiteral("say héllo😀")));

    replaceOrFail(session, QStringLiteral("   "));
    EXPECT_EQ(peer.text(), QStringLiteral("say héllo😀"));

    replaceOrFail(session, QStringLiteral(" good bye "));
    EXPECT_TRUE(peer.waitForText(QStringLiteral("say good bye"))) << peer.text().toStdString();

    // The user changed the inserted text meanwhile: accessibility leaves it
    // alone, and the last characters are selected by count and pasted over.
    ASSERT_TRUE(peer.setText(QStringLiteral("say good bye "), 13));
    const auto second = insertOrFail(QStringLiteral("hello"), targetOf(peer.pid()));
    ASSERT_TRUE(peer.waitForText(QStringLiteral("say good bye hello")));
    ASSERT_TRUE(peer.setText(QStringLiteral("say good bye hellO"), 18));
    // Ctrl still held from the user's shortcut would turn Shift+Left into
    // Ctrl+Shift+Left, selecting whole words of the user's own text.
    desktop::XTestKeyboard keyboard(desktop.connection);
    pressKey(desktop.connection, *keyboard.keycodeFor(0xffe3 /* Control_L */));
    ASSERT_FALSE(keyboard.heldModifierKeycodes().isEmpty());
    replaceOrFail(second, QStringLiteral("now"));
    EXPECT_TRUE(peer.waitForText(QStringLiteral("say good bye now"))) << peer.text().toStdString();
}

TEST_F(InsertionFixture, BadInputAndUnreachableTargetsEndInTheirErrorsWithNothingTyped)
{
    TextPeer bystander(QStringLiteral("Sticky Notes"));
    TextPeer quitter(QStringLiteral("quillane-peer-quit"));
    ASSERT_TRUE(quitter.start());
    ASSERT_TRUE(frontmostIs(quitter.pid()));
    const TargetApplication quitTarget = targetOf(quitter.pid());
    quitter.stop();
    ASSERT_TRUE(bystander.start());
    ASSERT_TRUE(frontmostIs(bystander.pid()));
    ASSERT_TRUE(bystander.setText(QStringLiteral("untouched"), 9));

    // Blank text: the specified error, and the bystander keeps the focus.
    EXPECT_EQ(insertionError(QStringLiteral(" \n\t "), quitTarget), QStringLiteral("No speech detected."));
    EXPECT_EQ(frontmost()->processIdentifier, bystander.pid());

    EXPECT_EQ(insertionError(QStringLiteral("hello"), quitTarget),
              QStringLiteral("Could not focus quillane-peer-quit before insertion."));

    // A live process that has no window never comes to the front.
    QProcess windowless;
    windowless.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(windowless.waitForStarted());
    TargetApplication hidden;
    hidden.processIdentifier = qint32(windowless.processId());
    hidden.localizedName = QStringLiteral("sleep");
    EXPECT_EQ(insertionError(QStringLiteral("hello"), hidden),
              QStringLiteral("Could not focus sleep before insertion."));
    windowless.kill();
    windowless.waitForFinished();

    // The bystander's process id, remembered for an application that is gone:
    // the id now belongs to someone else.
    TargetApplication reused = targetOf(bystander.pid());
    reused.bundleIdentifier = QStringLiteral("org.example.Gone");
    reused.localizedName = QStringLiteral("Gone");
    EXPECT_EQ(insertionError(QStringLiteral("hello"), reused),
              QStringLiteral("Could not focus Gone before insertion."));

    // Known by name only: "Notes" is not "Sticky Notes".
    TargetApplication notes;
    notes.localizedName = QStringLiteral("Notes");
    EXPECT_EQ(insertionError(QStringLiteral("hello"), notes),
              QStringLiteral("Could not focus Notes before insertion."));
    TargetApplication nameless;
    EXPECT_EQ(insertionError(QStringLiteral("hello"), nameless),
              QStringLiteral("Could not focus target application before insertion."));

    EXPECT_EQ(bystander.text(), QStringLiteral("untouched"));

    // The same name exactly (ignoring case and blanks) is the target.
    TargetApplication sticky;
    sticky.localizedName = QStringLiteral(" sticky notes");
    insertOrFail(QStringLiteral("!"), sticky);
    EXPECT_TRUE(bystander.waitForText(QStringLiteral("untouched!")));
}

TEST_F(InsertionFixture, FocusTakenDuringThePasteWaitEndsTheInsertionWithNothingTyped)
{
    TextPeer target(QStringLiteral("quillane-peer-slipped"), /*accessible=*/false);
    TextPeer other(QStringLiteral("quillane-peer-thief"));
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(frontmostIs(target.pid()));
    const auto thief = desktop.workspace->runningApplication(other.pid());
    ASSERT_TRUE(thief);

    // The target is in front when the insertion starts; another window takes
    // the focus while the clipboard settles, before the paste keys.
    QTimer::singleShot(20, [&] { desktop.workspace->activate(*thief); });
    EXPECT_EQ(insertionError(QStringLiteral("hello"), targetOf(target.pid())),
              QStringLiteral("Lost focus on quillane-peer-slipped before paste."));
    quillane::test::spin(300);
    EXPECT_EQ(target.text(), QString());
    EXPECT_EQ(other.text(), QString());
}

TEST_F(InsertionFixture, ATargetKnownOnlyByNameIsBroughtForwardThroughXdotool)
{
    TextPeer named(QStringLiteral("quillane-peer-named"));
    TextPeer front(QStringLiteral("quillane-peer-front"));
    ASSERT_TRUE(named.start());
    ASSERT_TRUE(front.start());
    ASSERT_TRUE(frontmostIs(front.pid()));

    // No process id and no identifier: nothing to activate natively, and only
    // the exact name makes the frontmost application the target.
    TargetApplication byName;
    byName.localizedName = QStringLiteral("Quillane-Peer-Named ");
    insertOrFail(QStringLiteral("by name"), byName);
    EXPECT_TRUE(named.waitForText(QStringLiteral("by name"))) << named.text().toStdString();
    EXPECT_EQ(frontmost()->processIdentifier, named.pid());
    EXPECT_EQ(front.text(), QString());
}

TEST_F(InsertionFixture, WithoutADisplayNothingIsTypedAnywhere)
{
    TextPeer peer(QStringLiteral("quillane-peer-nodisplay"));
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    const TargetApplication target = targetOf(peer.pid());

    TextInsertionService detached(desktop::DesktopAccess::open(QStringLiteral(":987654")), quickTiming());
    EXPECT_EQ(runTask(errorOf(detached.insert(QStringLiteral("hello"), target))),
              QStringLiteral("Could not focus quillane-peer-nodisplay before insertion."));
    EXPECT_EQ(runTask(errorOf(detached.insert(QStringLiteral("hello"), std::nullopt))),
              QStringLiteral("Paste fallback failed via xdotool."));
    quillane::test::spin(300);
    EXPECT_EQ(peer.text(), QString());
}
