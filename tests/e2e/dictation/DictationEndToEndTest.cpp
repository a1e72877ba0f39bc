// Dictation as a user does it, with the real quillane program: a shortcut
// pressed in another application, a sentence spoken into the (virtual)
// microphone, the shortcut pressed again, and the refined words typed into
// the application that was in front, or into the one of a hotbar slot given
// its application with the dashboard's "Add App".

#include "AccessibleWindow.h"
#include "DesktopDriver.h"
#include "Peers.h"
#include "QuillaneSession.h"

#include "core/WordCount.h"
#include "models/Languages.h"
#include "platform/foundation/UserDefaults.h"
#include "services/storage/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <initializer_list>
#include <iostream>

namespace quillane::test {
namespace {

class DictationEndToEnd : public QuillaneSession {
protected:
    void SetUp() override
    {
        requireSession();
        QuillaneSession::SetUp();
    }

    // The dictation was not counted, its words are on the clipboard, and the
    // panel, opened from the tray, says `message` with them as the Last
    // Transcript. Returns what the panel shows.
    QStringList expectUncountedAndTold(AccessibleWindowReader &reader, const QString &message, const QString &picture)
    {
        EXPECT_TRUE(usageEvents().empty());
        EXPECT_FALSE(quillaneOutput.contains("[dictation_inserted]"));
        QProcess clipboard;
        clipboard.start(QStringLiteral("xclip"),
                        {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        EXPECT_TRUE(clipboard.waitForFinished(stepMs));
        EXPECT_EQ(QString::fromUtf8(clipboard.readAllStandardOutput()), typedText);

        std::optional<QRect> icon;
        EXPECT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs)) << "no tray icon";
        if (!icon) {
            return {};
        }
        click(icon->center());
        const qint64 pid = quillane->processId();
        const QString panel = QStringLiteral("Quillane");
        EXPECT_TRUE(reader.waitFor(pid, panel, message, stepMs))
            << reader.namesInWindow(pid, panel).join(u'|').toStdString();
        spin(300);
        captureScreen(picture);
        const QStringList names = reader.namesInWindow(pid, panel);
        EXPECT_TRUE(names.contains(typedText)) << names.join(u'|').toStdString();
        return names;
    }
};

TEST_F(DictationEndToEnd, ShortcutTypesTheRefinedWordsOnceIntoTheFocusedLineEdit)
{
    TextPeer editor(QStringLiteral("quillane-e2e-editor"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    startQuillane();

    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(editor.waitForText(typedText, stepMs)) << editor.text().toStdString();
    spin(1500);
    EXPECT_EQ(editor.text(), typedText) << "the words arrived more than once";

    // What the engine was given is the sentence heard through the microphone.
    EXPECT_GT(peakOf(xdg.root() + QStringLiteral("/heard.wav")), 1000);
    EXPECT_TRUE(waitUntil([&] { return recordings().isEmpty(); }, stepMs)) << recordings().join(u' ').toStdString();

    ASSERT_TRUE(waitUntil([&] { return !usageEvents().empty(); }, stepMs));
    const std::vector<UsageEvent> events = usageEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].wordCount, wordCount(typedText));
    EXPECT_EQ(events[0].targetBundleIdentifier, bundleIdentifierOf(editor.pid()));
    EXPECT_FALSE(events[0].slotIndex.has_value());
}

// With the settings of a fresh installation, everyday speech is typed as it
// was said: "like" is a verb here, and "one … two" no list; a list of
// quantities stays a sentence, a new sentence that contradicts the one before
// takes nothing back, "period" in a compound or where its sentence goes on is
// a word, counting is no list, and an interjection is no filler; a belief
// stays beside the fact, "period" after "a long" or naming a season's work
// is a noun, "like" among verbs a verb, and "period" between a verb and the
// noun it describes a word.
class EverydaySpeech : public DictationEndToEnd, public ::testing::WithParamInterface<const char *> {};

TEST_P(EverydaySpeech, ArrivesAsSpokenWithTheDefaultSettings)
{
    const QString sentence = QString::fromUtf8(GetParam());
    environment.insert(QStringLiteral("FAKE_WHISPER_TEXT"), sentence);
    TextPeer editor(QStringLiteral("quillane-e2e-everyday"), true, TextPeer::Toolkit::gtk);
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    startQuillane();

    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return !usageEvents().empty(); }, stepMs)) << editor.text().toStdString();
    spin(1500);
    const QString instance =
        QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()).section(u'/', -1);
    captureScreen(QStringLiteral("dictation-everyday-speech-") + instance);
    EXPECT_EQ(editor.text(), sentence) << editor.text().toStdString();
    EXPECT_EQ(usageEvents().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(DictationEndToEnd, EverydaySpeech,
                         ::testing::Values("I would like one of the two options.",
                                           "For the soup: one onion, two carrots and three potatoes.",
                                           "I thought the restaurant was closed. Actually, the restaurant was open "
                                           "until ten.",
                                           "Your free trial period ends on Friday.",
                                           "One, two, buckle my shoe. Three, four, knock at the door.",
                                           "In the Jurassic period, large sauropods dominated the landscape.",
                                           "Overtime is paid at the end of each pay period.",
                                           "Uh oh, we're about to get wiped.",
                                           "I thought the match was at three, actually, the match was at two.",
                                           "It was a long period.",
                                           "Dogs must be kept on leads during the lambing period.",
                                           "Don't forget to subscribe, like, and share this video.",
                                           "They wore period costume for the shoot."));

// Dictated marks, a dictated list and set-off fillers arrive as the user
// meant them, with the settings of a fresh installation: a message ending in
// "period" gets its full stop, "one … two" on dictated lines is a list,
// "like" and "you know" between commas go, the sentence after a dictated
// full stop starts with a capital, also where the engine ended the words
// with a full stop of its own, a sentence said again with a word changed
// replaces the first, and "period" before an instruction is its mark.
struct DictatedCommand {
    const char *name;
    const char *said;
    const char *typed;
};

class DictatedCommands : public DictationEndToEnd, public ::testing::WithParamInterface<DictatedCommand> {};

TEST_P(DictatedCommands, ArriveAsMeantWithTheDefaultSettings)
{
    environment.insert(QStringLiteral("FAKE_WHISPER_TEXT"), QString::fromUtf8(GetParam().said));
    // A text editor's document, which takes line breaks.
    TextPeer editor(QStringLiteral("quillane-e2e-commands"), true, TextPeer::Toolkit::gtkRichText);
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    startQuillane();

    dictate(QStringLiteral("ctrl+shift+space"));
    const QString expected = QString::fromUtf8(GetParam().typed);
    ASSERT_TRUE(editor.waitForText(expected, stepMs)) << editor.text().toStdString();
    spin(1500);
    captureScreen(QStringLiteral("dictation-command-") + QString::fromUtf8(GetParam().name));
    EXPECT_EQ(editor.text(), expected) << editor.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    DictationEndToEnd, DictatedCommands,
    ::testing::Values(
        DictatedCommand{"message-ending-in-period", "meet me at the station period", "meet me at the station."},
        DictatedCommand{"list-on-dictated-lines", "Today new line 1 Call Mum new line 2 Visit Hyde Park",
                        "Today\n1. Call Mum\n2. Visit Hyde Park"},
        DictatedCommand{"set-off-fillers", "It was, like, you know, a long day.", "It was a long day."},
        DictatedCommand{"capital-after-a-dictated-mark", "I checked the logs period the error is gone period",
                        "I checked the logs. The error is gone."},
        DictatedCommand{"dictated-marks-where-the-engine-ended-with-its-own",
                        "I checked the logs period the error is gone period.",
                        "I checked the logs. The error is gone."},
        DictatedCommand{"a-restated-sentence", "The job is on Monday. Sorry, the job is on Tuesday.",
                        "The job is on Tuesday."},
        DictatedCommand{"a-mark-before-an-instruction", "the van is here period do not block the drive",
                        "the van is here. do not block the drive"}),
    [](const ::testing::TestParamInfo<DictatedCommand> &info) {
        return QString::fromUtf8(info.param.name).replace(u'-', u'_').toStdString();
    });

// A field that keeps its text in capitals (as code and postcode fields do)
// turns the accessibility write into its own form at once. That is still the
// words arriving: no paste follows that would bring them a second time.
TEST_F(DictationEndToEnd, AFieldThatKeepsItsTextInCapitalsGetsTheWordsOnce)
{
    TextPeer field(QStringLiteral("quillane-e2e-capitals"), true, TextPeer::Toolkit::gtk);
    field.keepTextInCapitals();
    ASSERT_TRUE(field.start());
    ASSERT_TRUE(field.activate());
    ASSERT_TRUE(isFrontmost(field.pid()));
    startQuillane();

    dictate(QStringLiteral("ctrl+shift+space"));
    const QString expected = typedText.toUpper();
    ASSERT_TRUE(field.waitForText(expected, stepMs)) << field.text().toStdString();
    spin(1500);
    EXPECT_EQ(field.text(), expected) << "the words arrived more than once";
    ASSERT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));
}

// A text editor's document: the words go in at the caret, the bold run
// stays bold, and the editor's one Undo takes back the dictation alone.
TEST_F(DictationEndToEnd, DictationIntoARichTextDocumentKeepsItsFormattingAndUndoesInOneStep)
{
    TextPeer editor(QStringLiteral("quillane-e2e-rich"), true, TextPeer::Toolkit::gtkRichText);
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    const QString typed = QStringLiteral("**Bold words** typed by hand. ");
    ASSERT_TRUE(editor.setText(typed, 30));
    startQuillane();

    dictate(QStringLiteral("ctrl+shift+space"));
    const QString expected = typed + typedText;
    ASSERT_TRUE(editor.waitForRichText(expected, stepMs)) << editor.richText().toStdString();
    spin(1500);
    captureScreen(QStringLiteral("dictation-rich-text"));
    EXPECT_EQ(editor.richText(), expected) << "the words arrived more than once";
    ASSERT_TRUE(editor.undo());
    EXPECT_TRUE(editor.waitForRichText(typed)) << editor.richText().toStdString();
}

// An office suite's paragraph (LibreOffice Writer under GTK) counts its
// offsets in UTF-16 units: the words land after the emoji at its caret, which
// stays whole.
TEST_F(DictationEndToEnd, TheWordsLandAfterAnEmojiInAParagraphThatCountsUtf16Units)
{
    TextPeer paragraph(QStringLiteral("quillane-e2e-office"), true, TextPeer::Toolkit::officeParagraph);
    ASSERT_TRUE(paragraph.start());
    ASSERT_TRUE(paragraph.setText(QStringLiteral("Great work 👍 "), 13));
    ASSERT_TRUE(paragraph.activate());
    ASSERT_TRUE(isFrontmost(paragraph.pid()));
    startQuillane();

    dictate(QStringLiteral("ctrl+shift+space"));
    const QString expected = QStringLiteral("Great work 👍 ") + typedText;
    ASSERT_TRUE(paragraph.waitForText(expected, stepMs)) << paragraph.text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));
    spin(1500);
    EXPECT_EQ(paragraph.text(), expected) << "the words arrived more than once";
}

// A field that applies what it is given a fifth of a second after it has
// answered gets the words once, and they are counted once.
TEST_F(DictationEndToEnd, AFieldThatAppliesTheWordsLateGetsThemOnce)
{
    TextPeer field(QStringLiteral("quillane-e2e-late"), true, TextPeer::Toolkit::gtk);
    ASSERT_TRUE(field.start());
    ASSERT_TRUE(field.activate());
    ASSERT_TRUE(isFrontmost(field.pid()));
    ASSERT_TRUE(field.applyInsertionsLate(200));
    startQuillane();

    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(field.waitForText(typedText, stepMs)) << field.text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));
    spin(3000);
    EXPECT_EQ(field.text(), typedText) << "the words arrived more than once";
    EXPECT_EQ(usageEvents().size(), 1u);
}

// The editor takes the words and puts its text back at once, as a field that
// will apply them only later looks meanwhile (they come by the accessibility
// write, or by the paste where a loaded machine finds the field too late for
// the write): it is not known that the words arrived, so no second route
// brings them again, they are not counted, and the panel says just that (not
// that the insertion failed: a slow editor may show them yet), with the words
// as the Last Transcript and on the clipboard.
TEST_F(DictationEndToEnd, WordsTheFieldNeverShowsAreNotCountedAndTheUserIsToldItIsNotKnown)
{
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    AccessibleWindowReader reader;
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session: " << reader.failure().toStdString();
    TrayHost trayHost;
    trayHost.start();
    TextPeer editor(QStringLiteral("quillane-e2e-not-shown"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    startQuillane();
    ASSERT_TRUE(editor.stallNextChange(1, /*undo=*/true));

    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return quillaneOutput.contains("[text_insertion_write_unconfirmed]")
                || quillaneOutput.contains("[text_insertion_paste_unconfirmed]");
        },
        stepMs))
        << editor.text().toStdString();
    spin(1500);
    EXPECT_TRUE(editor.text().isEmpty()) << editor.text().toStdString();
    const QStringList names = expectUncountedAndTold(
        reader,
        QStringLiteral("It is not known whether the words arrived in quillane-e2e-not-shown. They are on the "
                       "clipboard: paste them only if they are missing."),
        QStringLiteral("dictation-words-not-known"));
    EXPECT_FALSE(names.join(u'|').contains(QStringLiteral("Could not insert transcript")));
}

// A read-only view with its caret shown has the focus: nothing is typed into
// it, the dictation is not counted, and the panel says the words could not be
// typed there, with the words as the Last Transcript and on the clipboard.
TEST_F(DictationEndToEnd, AReadOnlyViewGetsNothingAndTheDictationIsNotCounted)
{
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    AccessibleWindowReader reader;
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session: " << reader.failure().toStdString();
    TrayHost trayHost;
    trayHost.start();
    TextPeer view(QStringLiteral("quillane-e2e-read-only"), true, TextPeer::Toolkit::gtkRichText);
    view.takeNoText();
    ASSERT_TRUE(view.start());
    ASSERT_TRUE(view.setText(QStringLiteral("A log to read. "), 15));
    ASSERT_TRUE(view.activate());
    ASSERT_TRUE(isFrontmost(view.pid()));
    startQuillane();

    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.contains("[text_insertion_refused_read_only]"); }, stepMs))
        << view.text().toStdString();
    spin(1500);
    EXPECT_EQ(view.text(), QStringLiteral("A log to read. "));
    expectUncountedAndTold(reader,
                           QStringLiteral("Could not insert transcript. The focused text in quillane-e2e-read-only "
                                          "cannot be edited; nothing was typed. The transcript is on the clipboard."),
                           QStringLiteral("dictation-read-only-view"));
}

// A window where nothing has the focus answers so at once: the dictation
// ends within seconds, not after the twelve a busy page may take, and the
// paste it asks for nothing is neither counted nor typed.
TEST_F(DictationEndToEnd, AWindowWithNothingFocusedIsToldAtOnceAndNotCounted)
{
    AccessibleWindowReader reader;
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session: " << reader.failure().toStdString();
    TrayHost trayHost;
    trayHost.start();
    TextPeer window(QStringLiteral("quillane-e2e-unfocused"), true, TextPeer::Toolkit::gtk);
    ASSERT_TRUE(window.start());
    ASSERT_TRUE(window.activate());
    ASSERT_TRUE(isFrontmost(window.pid()));
    startQuillane();
    ASSERT_TRUE(window.blur(600000));

    dictate(QStringLiteral("ctrl+shift+space"));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.contains("[text_insertion_paste_unconfirmed]"); }, stepMs))
        << quillaneOutput.constData();
    const qint64 took = clock.elapsed();
    std::cout << "a window with nothing focused was answered " << took << " ms after the second press\n";
    // Transcribing comes first; the look at the window itself takes under a second.
    EXPECT_LT(took, 6000);
    spin(1000);
    EXPECT_TRUE(window.text().isEmpty()) << window.text().toStdString();
    expectUncountedAndTold(reader,
                           QStringLiteral("It is not known whether the words arrived in quillane-e2e-unfocused. "
                                          "They are on the clipboard: paste them only if they are missing."),
                           QStringLiteral("dictation-nothing-focused"));
}

// XTerm as installed takes Ctrl+Shift+V for a control character: the words
// arrive all the same, once, and the dictation counts.
TEST_F(DictationEndToEnd, StockXtermGetsTheWordsAndTheDictationCounts)
{
    TerminalPeer terminal(false, TerminalPeer::PasteKeys::stock);
    ASSERT_TRUE(terminal.start());
    ASSERT_TRUE(isFrontmost(terminal.pid()));
    startQuillane();

    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(terminal.waitForReceived(typedText.toUtf8(), stepMs)) << terminal.received().constData();
    ASSERT_TRUE(waitUntil([&] { return !usageEvents().empty(); }, stepMs)) << quillaneOutput.constData();
    spin(1500);
    EXPECT_EQ(terminal.received(), typedText.toUtf8());
    const std::vector<UsageEvent> events = usageEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].targetBundleIdentifier, bundleIdentifierOf(terminal.pid()));
    EXPECT_EQ(events[0].wordCount, wordCount(typedText));
}

// A GTK and a Qt terminal ask for the words from a window of their own: each
// dictation arrives once and counts, and the user is never told it may not
// have arrived.
TEST_F(DictationEndToEnd, GtkAndQtTerminalsGetTheWordsAndTheDictationCounts)
{
    startQuillane();
    std::size_t counted = 0;
    for (const auto program : {TerminalPeer::Program::xfce4Terminal, TerminalPeer::Program::qterminal}) {
        SCOPED_TRACE(program == TerminalPeer::Program::xfce4Terminal ? "xfce4-terminal" : "qterminal");
        TerminalPeer terminal(program);
        ASSERT_TRUE(terminal.start());
        ASSERT_TRUE(isFrontmost(terminal.pid()));
        dictate(QStringLiteral("ctrl+shift+space"));
        ASSERT_TRUE(terminal.waitForReceived(typedText.toUtf8(), stepMs)) << terminal.received().constData();
        ++counted;
        ASSERT_TRUE(waitUntil([&] { return usageEvents().size() == counted; }, stepMs)) << quillaneOutput.constData();
        spin(1000);
        EXPECT_EQ(terminal.received(), typedText.toUtf8());
        EXPECT_EQ(usageEvents().back().targetBundleIdentifier, bundleIdentifierOf(terminal.pid()));
    }
    EXPECT_FALSE(quillaneOutput.contains("[text_insertion_paste_unconfirmed]")) << quillaneOutput.constData();
}

// A terminal that pastes with none of the keys gets nothing: the dictation is
// not counted, and the user is told that the words may not have arrived.
TEST_F(DictationEndToEnd, ATerminalThatTakesNoPasteKeyIsNotCountedAndTheUserIsTold)
{
    AccessibleWindowReader reader;
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session: " << reader.failure().toStdString();
    TrayHost trayHost;
    trayHost.start();
    TerminalPeer terminal(false, TerminalPeer::PasteKeys::none);
    ASSERT_TRUE(terminal.start());
    ASSERT_TRUE(isFrontmost(terminal.pid()));
    startQuillane();

    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.contains("[text_insertion_paste_unconfirmed]"); }, stepMs))
        << quillaneOutput.constData();
    spin(1500);
    EXPECT_EQ(terminal.received(), QByteArray());
    expectUncountedAndTold(reader,
                           QStringLiteral("It is not known whether the words arrived in XTerm. They are on the "
                                          "clipboard: paste them only if they are missing."),
                           QStringLiteral("dictation-terminal-took-no-paste"));

    // A press while Quillane waits for the terminal to ask ends the wait at
    // once and records from then on: the wait is given up, not run out.
    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitForLogged("[text_insertion_waiting]", 2)) << quillaneOutput.constData();
    const QStringList before = recordings();
    QElapsedTimer clock;
    clock.start();
    press(QStringLiteral("ctrl+shift+space"));
    const QString next = waitForNewRecording(before);
    ASSERT_FALSE(next.isEmpty()) << "the press during the wait started no recording";
    EXPECT_LT(clock.elapsed(), 2000);
    ASSERT_TRUE(waitUntil(
        [&] { return quillaneOutput.contains("given up before the application asked for the paste"); }, stepMs))
        << quillaneOutput.constData();
    speakInto(next);
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitForLogged("[text_insertion_paste_unconfirmed]", 3)) << quillaneOutput.constData();
    EXPECT_EQ(terminal.received(), QByteArray());
    EXPECT_TRUE(usageEvents().empty());
}

TEST_F(DictationEndToEnd, HotbarSlotGivenItsTerminalWithAddAppTypesIntoItWhileAnotherApplicationIsInFront)
{
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    AccessibleWindowReader reader;
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session: " << reader.failure().toStdString();
    TerminalPeer terminal;
    ASSERT_TRUE(terminal.start());
    ASSERT_TRUE(waitUntil([&] { return !bundleIdentifierOf(terminal.pid()).isEmpty(); }, stepMs));
    const QString terminalID = bundleIdentifierOf(terminal.pid());
    TextPeer bystander(QStringLiteral("quillane-e2e-bystander"));
    ASSERT_TRUE(bystander.start());
    installEverydayApplications(xdg.dataHome() + QStringLiteral("/applications"));
    startQuillane();

    // Without a tray the dashboard is open: its hotbar tab, then "Add App" on
    // slot 1 (the first), then the terminal in the chooser, as a user does it.
    const qint64 pid = quillane->processId();
    ASSERT_TRUE(reader.click(pid, QStringLiteral("Dashboard"), QStringLiteral("Hotbar"), stepMs));
    ASSERT_TRUE(reader.click(pid, QStringLiteral("Dashboard"), QStringLiteral("Add App to Slot 1"), stepMs));
    const QString chooser = QStringLiteral("Choose App for Slot 1");
    ASSERT_TRUE(reader.waitFor(pid, chooser, QStringLiteral("XTerm"), stepMs)) << "no XTerm in the chooser";
    const auto rows = reader.screenRectOf(pid, chooser, QStringLiteral("Applications"));
    const auto xterm = reader.screenRectOf(pid, chooser, QStringLiteral("XTerm"));
    ASSERT_TRUE(rows && xterm);
    EXPECT_FALSE(rows->contains(xterm->center())) << "XTerm is among the visible rows: the desktop is too bare";
    captureScreen(QStringLiteral("dictation-hotbar-chooser-long-list"));
    // Too far down to click: the user narrows the list with the filter first.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("xterm")});
    ASSERT_TRUE(reader.click(pid, chooser, QStringLiteral("XTerm"), stepMs)) << "XTerm is not where it shows";
    spin(300);
    captureScreen(QStringLiteral("dictation-hotbar-chooser"));
    press(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return visibleWindowsOf(pid, QStringLiteral("^") + chooser + u'$').empty(); }, stepMs))
        << "the chooser stayed open";
    spin(300);
    captureScreen(QStringLiteral("dictation-hotbar-slot-assigned"));

    ASSERT_TRUE(bystander.activate());
    ASSERT_TRUE(isFrontmost(bystander.pid()));
    dictate(QStringLiteral("ctrl+alt+1"));
    ASSERT_TRUE(terminal.waitForReceived(typedText.toUtf8(), stepMs)) << terminal.received().constData();
    spin(1500);
    EXPECT_EQ(terminal.received(), typedText.toUtf8());
    EXPECT_TRUE(bystander.text().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return recordings().isEmpty(); }, stepMs));

    ASSERT_TRUE(waitUntil([&] { return !usageEvents().empty(); }, stepMs));
    const std::vector<UsageEvent> events = usageEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].slotIndex, 1);
    EXPECT_EQ(events[0].targetBundleIdentifier, terminalID);
    EXPECT_EQ(events[0].targetAppName, QStringLiteral("XTerm"));
    EXPECT_EQ(events[0].wordCount, wordCount(typedText));
}

// As on Xfce, MATE or Cinnamon, whose screen lock holds Ctrl+Alt+L: the
// language shortcut is refused, and the main and slot shortcuts still work.
TEST_F(DictationEndToEnd, MainAndSlotShortcutsDictateBesideAShortcutTheDesktopHolds)
{
    ShortcutHolder screenLock("ctrl+alt+l");
    ASSERT_TRUE(screenLock.holds());
    TerminalPeer terminal;
    ASSERT_TRUE(terminal.start());
    ASSERT_TRUE(waitUntil([&] { return !bundleIdentifierOf(terminal.pid()).isEmpty(); }, stepMs));
    const QString terminalID = bundleIdentifierOf(terminal.pid());
    settings.setHotbarAssignment(1, terminalID, QStringLiteral("XTerm"));

    TextPeer bystander(QStringLiteral("quillane-e2e-bystander"));
    ASSERT_TRUE(bystander.start());
    ASSERT_TRUE(bystander.activate());
    ASSERT_TRUE(isFrontmost(bystander.pid()));
    startQuillane();
    EXPECT_TRUE(waitUntil(
        [&] {
            return quillaneOutput.contains("Failed to register hotkeys: Could not register shortcut Ctrl+Alt+L for "
                                           "cycle-language (status 10).");
        },
        stepMs))
        << quillaneOutput.constData();
    EXPECT_TRUE(shortcutIsGrabbedElsewhere("ctrl+alt+1")) << "the slot shortcuts went with the refused one";

    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(bystander.waitForText(typedText, stepMs)) << bystander.text().toStdString();
    // The words show before the program has finished with them, and a press
    // until then starts nothing (as the test of presses during a dictation
    // shows): the slot's press comes once the dictation is counted.
    ASSERT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));

    dictate(QStringLiteral("ctrl+alt+1"));
    ASSERT_TRUE(terminal.waitForReceived(typedText.toUtf8(), stepMs)) << terminal.received().constData();
    spin(1500);
    EXPECT_EQ(terminal.received(), typedText.toUtf8());
    EXPECT_EQ(bystander.text(), typedText) << "the words arrived more than once";
    EXPECT_TRUE(waitUntil([&] { return recordings().isEmpty(); }, stepMs));

    ASSERT_TRUE(waitUntil([&] { return usageEvents().size() >= 2; }, stepMs));
    const std::vector<UsageEvent> events = usageEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].slotIndex.has_value());
    EXPECT_EQ(events[1].slotIndex, 1);
    EXPECT_EQ(events[1].targetBundleIdentifier, terminalID);
    EXPECT_EQ(events[1].targetAppName, QStringLiteral("XTerm"));
    EXPECT_EQ(events[1].wordCount, wordCount(typedText));
}

TEST_F(DictationEndToEnd, ShortcutWhileProcessingIsDroppedAndTheWordsArriveOnce)
{
    environment.insert(QStringLiteral("FAKE_WHISPER_DELAY"), QStringLiteral("3"));
    TextPeer editor(QStringLiteral("quillane-e2e-busy"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    startQuillane();

    dictate(QStringLiteral("ctrl+shift+space"));
    // The engine is at work: these presses start nothing.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(xdg.root() + QStringLiteral("/engine.pid")); }, stepMs));
    press(QStringLiteral("ctrl+shift+space"));
    press(QStringLiteral("ctrl+alt+2"));
    ASSERT_TRUE(editor.waitForText(typedText, stepMs)) << editor.text().toStdString();
    spin(2000);
    EXPECT_EQ(editor.text(), typedText);
    EXPECT_TRUE(recordings().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));
    spin(500);
    EXPECT_EQ(usageEvents().size(), 1u);
}

TEST_F(DictationEndToEnd, SlotApplicationThatIsNotRunningIsLaunchedOnceFromItsDesktopEntry)
{
    const QString output = xdg.root() + QStringLiteral("/launched-peer.out");
    writeFile(xdg.dataHome() + QStringLiteral("/applications/org.example.E2ELaunched.desktop"),
              "[Desktop Entry]\nType=Application\nName=Launched Editor\nStartupWMClass=quillane-e2e-launched\n"
              "Exec=sh -c \"exec '"
                  + textPeerPath().toUtf8() + "' --name quillane-e2e-launched --detached > '" + output.toUtf8()
                  + "'\"\n");
    settings.setHotbarAssignment(3, QStringLiteral("org.example.E2ELaunched"), QStringLiteral("Launched Editor"));
    TextPeer bystander(QStringLiteral("quillane-e2e-front"));
    ASSERT_TRUE(bystander.start());
    ASSERT_TRUE(bystander.activate());
    startQuillane();

    dictate(QStringLiteral("ctrl+alt+3"));
    const auto launched = [&] {
        QList<qint64> pids;
        for (const auto &application : workspace->runningApplications()) {
            if (application.bundleIdentifier == QStringLiteral("org.example.E2ELaunched")) {
                pids.append(application.processIdentifier);
            }
        }
        return pids;
    };
    const QByteArray expected = "text " + typedText.toUtf8().toBase64();
    ASSERT_TRUE(waitUntil([&] { return readFile(output).contains(expected); }, stepMs)) << readFile(output).constData();
    spin(1500);
    EXPECT_EQ(launched().size(), 1);
    EXPECT_TRUE(bystander.text().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !usageEvents().empty(); }, stepMs));
    const std::vector<UsageEvent> events = usageEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].slotIndex, 3);
    for (qint64 pid : launched()) {
        ::kill(pid_t(pid), SIGTERM);
    }
}

TEST_F(DictationEndToEnd, TargetThatQuitBeforeInsertionGetsNothingAndNothingIsCounted)
{
    environment.insert(QStringLiteral("FAKE_WHISPER_DELAY"), QStringLiteral("3"));
    auto editor = std::make_unique<TextPeer>(QStringLiteral("quillane-e2e-quitter"));
    ASSERT_TRUE(editor->start());
    ASSERT_TRUE(editor->activate());
    ASSERT_TRUE(isFrontmost(editor->pid()));
    TextPeer bystander(QStringLiteral("quillane-e2e-stays"));
    ASSERT_TRUE(bystander.start());
    startQuillane();
    ASSERT_TRUE(editor->activate());
    ASSERT_TRUE(isFrontmost(editor->pid()));

    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(xdg.root() + QStringLiteral("/engine.pid")); }, stepMs));
    editor.reset();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(xdg.root() + QStringLiteral("/heard.wav")); }, stepMs));
    // The engine answers after its delay; the recording goes, and there is
    // then nowhere to type (the insertion gives up after its own deadlines).
    ASSERT_TRUE(waitUntil([&] { return recordings().isEmpty(); }, stepMs));
    spin(8000);
    EXPECT_TRUE(bystander.text().isEmpty()) << bystander.text().toStdString();
    EXPECT_TRUE(usageEvents().empty());
    EXPECT_TRUE(recordings().isEmpty());
}

TEST_F(DictationEndToEnd, WithoutEngineOrModelNothingIsRecordedUntilBothAreThere)
{
    for (const char *installed : {"/usr/local/bin/whisper-cli", "/usr/local/bin/whisper-cpp", "/usr/bin/whisper-cli",
                                  "/usr/bin/whisper-cpp", "/bin/whisper-cli", "/bin/whisper-cpp"}) {
        if (QFile::exists(QString::fromLatin1(installed))) {
            GTEST_SKIP() << installed << " is installed: an engine is always found";
        }
    }
    QFile::remove(modelPath());
    settings.whisperCLIPath = xdg.root() + QStringLiteral("/bin/whisper-cli");
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), xdg.root());
    TextPeer editor(QStringLiteral("quillane-e2e-unready"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    startQuillane();

    press(QStringLiteral("ctrl+shift+space"));
    spin(1500);
    EXPECT_TRUE(recordings().isEmpty());
    placeModel();
    press(QStringLiteral("ctrl+shift+space"));
    spin(1500);
    EXPECT_TRUE(recordings().isEmpty());

    // Once the engine is where the settings say, the next press records.
    writeFile(settings.whisperCLIPath, readFile(fixturePath(QStringLiteral("whisper-cli"))), true);
    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(editor.waitForText(typedText, stepMs)) << editor.text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));
}

// No network reaches the model hub: a download is refused at once.
void withoutModelDownloads(QProcessEnvironment &environment)
{
    environment.insert(QStringLiteral("QUILLANE_MODEL_MIRROR_URL"), QStringLiteral("http://127.0.0.1:9/"));
}

// Another model preset is chosen in Settings while a dictation records; the
// new preset's model is not on this machine and cannot be fetched. The
// recording is transcribed with the model that was ready when it began, and
// the new preset waits for the next dictation. Seen: the stop tried to
// download the new model, failed, and deleted the recording.
TEST_F(DictationEndToEnd, APresetChosenWhileRecordingLeavesTheRecordingToTheModelItBeganWith)
{
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    withoutModelDownloads(environment);
    AccessibleWindowReader reader;
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session: " << reader.failure().toStdString();
    TextPeer editor(QStringLiteral("quillane-e2e-preset-change"));
    ASSERT_TRUE(editor.start());
    startQuillane();
    const qint64 pid = quillane->processId();
    // Without a tray the dashboard is open: its Settings, on Speech & Model.
    ASSERT_TRUE(reader.click(pid, QStringLiteral("Dashboard"), QStringLiteral("Settings"), stepMs));
    const auto tab = reader.waitForControl(pid, QStringLiteral("Settings"), QStringLiteral("Speech & Model"), stepMs);
    ASSERT_TRUE(tab && reader.doAction(*tab, QStringLiteral("Toggle")));
    const auto improved = reader.waitForControl(pid, QStringLiteral("Settings"), QStringLiteral("Improved"), stepMs);
    ASSERT_TRUE(improved);
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));

    const QStringList earlier = recordings();
    press(QStringLiteral("ctrl+shift+space"));
    const QString recording = waitForNewRecording(earlier);
    ASSERT_FALSE(recording.isEmpty()) << "no recording started";
    speakInto(recording);
    ASSERT_TRUE(reader.doAction(*improved, QStringLiteral("Press")));
    SettingsStore store(std::make_shared<FileUserDefaults>());
    ASSERT_TRUE(
        waitUntil([&] { return store.load().modelDownloadURL == downloadURL(OnboardingModelPreset::medium); }, stepMs))
        << "the preset was not chosen";
    press(QStringLiteral("ctrl+shift+space"));

    const bool arrived = editor.waitForText(typedText, stepMs);
    captureScreen(QStringLiteral("dictation-preset-changed-while-recording"));
    ASSERT_TRUE(arrived) << editor.text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));
    EXPECT_FALSE(quillaneOutput.contains("[dictation_error]")) << quillaneOutput.constData();
}

// The model goes while a dictation records, and none can be fetched: the
// user is told, and the recording is kept rather than deleted. Once a model
// is there, the next press of the shortcut transcribes it into the
// application in front.
TEST_F(DictationEndToEnd, ARecordingNoModelCanTranscribeIsKeptUntilOneCan)
{
    withoutModelDownloads(environment);
    TextPeer editor(QStringLiteral("quillane-e2e-kept-recording"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    startQuillane();

    const QStringList earlier = recordings();
    press(QStringLiteral("ctrl+shift+space"));
    const QString recording = waitForNewRecording(earlier);
    ASSERT_FALSE(recording.isEmpty()) << "no recording started";
    speakInto(recording);
    ASSERT_TRUE(QFile::remove(modelPath()));
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.contains("[dictation_error]"); }, stepMs));
    spin(1000);
    EXPECT_TRUE(quillaneOutput.contains("Your recording is kept")) << quillaneOutput.constData();
    EXPECT_TRUE(QFile::exists(recording)) << "the recording was deleted";
    EXPECT_TRUE(editor.text().isEmpty()) << editor.text().toStdString();

    placeModel();
    ASSERT_TRUE(editor.activate());
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(editor.waitForText(typedText, stepMs)) << editor.text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recordings().isEmpty(); }, stepMs)) << recordings().join(u' ').toStdString();
    EXPECT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));
}

// A logout, `kill` or Ctrl+C ends Quillane as its Quit does: a recording in
// progress, or one kept for a later attempt, goes with the program, and so
// does an engine at work. A logout sends SIGTERM and SIGHUP back to back.
// Seen: the signal ended the program at once and left the recording in the
// private folder until the next start; then the logout's SIGHUP did.
TEST_F(DictationEndToEnd, ASignalEndsTheProgramAndTheRecordingGoesWithIt)
{
    withoutModelDownloads(environment);
    TextPeer editor(QStringLiteral("quillane-e2e-signal"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());

    const auto endsCleanlyOn = [&](std::initializer_list<int> sent) {
        const pid_t pid = pid_t(quillane->processId());
        for (const int signalNumber : sent) {
            ASSERT_EQ(::kill(pid, signalNumber), 0);
        }
        ASSERT_TRUE(quillane->waitForFinished(stepMs)) << "still running after the signals";
        quillaneOutput += quillane->readAll();
        EXPECT_EQ(quillane->exitStatus(), QProcess::NormalExit) << "a signal killed it";
        EXPECT_EQ(quillane->exitCode(), 0);
        EXPECT_TRUE(recordings().isEmpty()) << "the signals left " << recordings().join(u' ').toStdString();
    };

    // A new start of the program, recording the sentence for the editor; the recording.
    const auto startedRecording = [&] {
        startQuillane();
        EXPECT_TRUE(editor.activate());
        const QStringList earlier = recordings();
        press(QStringLiteral("ctrl+shift+space"));
        const QString recording = waitForNewRecording(earlier);
        if (!recording.isEmpty()) {
            speakInto(recording);
        }
        return recording;
    };

    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        ASSERT_FALSE(startedRecording().isEmpty()) << "no recording started";
        endsCleanlyOn({signalNumber});
    }
    {
        SCOPED_TRACE("a logout while recording");
        ASSERT_FALSE(startedRecording().isEmpty()) << "no recording started";
        endsCleanlyOn({SIGTERM, SIGHUP});
    }
    {
        SCOPED_TRACE("a logout while the engine works");
        const QString enginePid = xdg.root() + QStringLiteral("/engine.pid");
        environment.insert(QStringLiteral("FAKE_WHISPER_HOLD_UNTIL"), xdg.root() + QStringLiteral("/never"));
        ASSERT_FALSE(startedRecording().isEmpty()) << "no recording started";
        QFile::remove(enginePid);
        press(QStringLiteral("ctrl+shift+space"));
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(enginePid); }, stepMs)) << "the engine never ran";
        const QString engine = QStringLiteral("/proc/") + QString::fromUtf8(readFile(enginePid).trimmed());
        ASSERT_TRUE(QFileInfo::exists(engine));
        endsCleanlyOn({SIGTERM, SIGHUP});
        EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(engine); }, stepMs)) << "the engine still runs";
        environment.remove(QStringLiteral("FAKE_WHISPER_HOLD_UNTIL"));
    }

    // A recording kept because its model could not be had.
    const QString recording = startedRecording();
    ASSERT_FALSE(recording.isEmpty()) << "no recording started";
    ASSERT_TRUE(QFile::remove(modelPath()));
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.contains("Your recording is kept"); }, stepMs))
        << quillaneOutput.constData();
    ASSERT_TRUE(QFile::exists(recording));
    endsCleanlyOn({SIGTERM});
    EXPECT_TRUE(editor.text().isEmpty()) << editor.text().toStdString();
}

// The engine crashes on one recording. A crash says nothing of the audio
// (an engine killed for want of memory ends the same way), so the recording
// is kept and the user told; the next press gives it to the engine once
// more, and when it crashes again it is deleted with a message that says
// so. The press after records anew and types the words. Seen: a recording
// the engine was killed on was deleted at once, the user's words lost.
TEST_F(DictationEndToEnd, ARecordingTheEngineCrashesOnIsTriedOnceMoreThenDeleted)
{
    const QString crashOn = xdg.root() + QStringLiteral("/crash-on");
    environment.insert(QStringLiteral("FAKE_WHISPER_CRASH_ON"), crashOn);
    TextPeer editor(QStringLiteral("quillane-e2e-engine-crash"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    startQuillane();

    QStringList earlier = recordings();
    press(QStringLiteral("ctrl+shift+space"));
    const QString recording = waitForNewRecording(earlier);
    ASSERT_FALSE(recording.isEmpty()) << "no recording started";
    writeFile(crashOn, recording.toUtf8());
    speakInto(recording);
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.contains("Your recording is kept"); }, stepMs))
        << quillaneOutput.constData();
    EXPECT_TRUE(QFile::exists(recording));

    ASSERT_TRUE(editor.activate());
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return quillaneOutput.contains("Your kept recording could not be transcribed again"); },
                          stepMs))
        << quillaneOutput.constData();
    EXPECT_TRUE(waitUntil([&] { return recordings().isEmpty(); }, stepMs)) << recordings().join(u' ').toStdString();
    EXPECT_TRUE(editor.text().isEmpty()) << editor.text().toStdString();

    ASSERT_TRUE(editor.activate());
    earlier = recordings();
    press(QStringLiteral("ctrl+shift+space"));
    const QString next = waitForNewRecording(earlier);
    ASSERT_FALSE(next.isEmpty()) << "the press did not record anew";
    speakInto(next);
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(editor.waitForText(typedText, stepMs)) << editor.text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return usageEvents().size() == 1; }, stepMs));
}

} // namespace
} // namespace quillane::test
