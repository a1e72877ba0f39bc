// The tray popover as a widget: what each click asks for, what it shows from
// the state, its place on the screen, and a picture of every state.

#include "ui/menubar/MenuBarPopover.h"

#include "app/AppState.h"
#include "ui/kit/StatusPill.h"
#include "ui/kit/SurfaceCard.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/menubar/PopoverButtons.h"

#include "ui/AccessibleTree.h"
#include "ui/PictureContrast.h"
#include "ui/UiTestSupport.h"

#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::ui;
using namespace quillane::ui::test;

namespace {

// Fixture for the widget tests. It owns the state and the recorded actions that the popover is
// built on, so a test sets the state, opens the panel, clicks a child by its object name and
// compares the calls that were recorded. Since the popover stays tied to the same state object, a
// test can also change the state while the panel is open.
class MenuBarPopoverTest : public ::testing::Test {
protected:
    MenuBarPopoverTest()
        : state(AppSettings::defaultValue())
    {
        // Starting from a ready state keeps the setup face and the permission card out of the way.
        // A test that wants either one takes something back.
        makeReady();
    }

    void makeReady()
    {
        state.setIsModelReady(true);
        state.setIsWhisperCLIReady(true);
        state.setIsGemmaRuntimeReady(true);
        PermissionSnapshot granted;
        granted.microphoneAuthorized = true;
        granted.accessibilityAuthorized = true;
        state.setPermissions(granted);
    }

    // The popover is built on the first call, so whatever a test sets before that is already there
    // at construction. Whatever it sets later has to reach the widget as a change. Several tests
    // depend on this difference, so calling this earlier in a test changes what it proves.
    MenuBarPopover &popover()
    {
        if (!m_popover) {
            m_popover = std::make_unique<MenuBarPopover>(state, actions);
        }
        return *m_popover;
    }

    // Finds a child by object name and type. A wrong name or type records a failure but does not
    // end the test, and null goes back to the caller. A test that could go on with null should
    // check the result itself, as click() does.
    template <typename T = QWidget>
    T *child(const char *name)
    {
        T *found = popover().findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Asks whether the child would be visible if the popover were, so the answer depends on the
    // child's own face or card being hidden and not on the panel being open.
    bool shown(const char *name) { return child(name)->isVisibleTo(&popover()); }

    // Opens at a 24 by 24 icon on the top edge of the screen, with the pointer inside it. Opening
    // makes calls of its own on the actions, so tests clear the record after this and before the
    // click they check.
    void open()
    {
        popover().popupAt(QRect(600, 0, 24, 24), QPoint(600, 10));
        // A failed ASSERT leaves only this helper. The test that called it carries on with its
        // next line.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover()));
    }

    void click(const char *name)
    {
        QAbstractButton *button = child<QAbstractButton>(name);
        ASSERT_NE(button, nullptr);
        // The click is a real mouse event sent to the widget, not a call of its click slot, so a
        // disabled button gets the chance to ignore it.
        QTest::mouseClick(button, Qt::LeftButton);
    }

    AppState state;
    RecordingActions actions;
    // Declared last so that it is destroyed first, while the state and the actions it was built
    // with still exist.
    std::unique_ptr<MenuBarPopover> m_popover;
};

// Everything a dictation needs is in place: the faces under test add their own state on top.
void makeReadyToDictate(AppState &state)
{
    // Sets the same values as the fixture's makeReady(), but on a state passed in, for the tests
    // that build a new AppState for each face.
    state.setIsModelReady(true);
    state.setIsWhisperCLIReady(true);
    state.setIsGemmaRuntimeReady(true);
    PermissionSnapshot granted;
    granted.microphoneAuthorized = true;
    granted.accessibilityAuthorized = true;
    state.setPermissions(granted);
}

} // namespace

// Tab goes through the panel the way it reads: the record button, then the
// footer's buttons from left to right, and round again.
TEST_F(MenuBarPopoverTest, TabGoesFromTheRecordButtonThroughTheFooter)
{
    // With a transcript on show, the expected order also proves that its selectable text is not a
    // Tab stop.
    state.setLastTranscript(QStringLiteral("Words of the last dictation."));
    open();
    popover().activateWindow();
    // Only an active window has a focus widget. Without this wait the calls on focusWidget() below
    // could meet null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popover()));
    auto *record = child("recordButton");
    ASSERT_TRUE(record->isEnabled());
    record->setFocus(Qt::TabFocusReason);
    QStringList order{QApplication::focusWidget()->objectName()};
    // Four presses cross the footer and the fifth wraps round to the record button, which with the
    // starting name makes the six entries compared below.
    for (int press = 0; press < 5; ++press) {
        // Each key goes to the widget that holds the focus at that moment, so the chain is
        // followed as a user would follow it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(order,
              (QStringList{"recordButton", "dashboardButton", "refreshButton", "settingsButton", "quitButton",
                           "recordButton"}));
}

// The panel opens with the focus on one of its buttons, and that button
// shows the ring, as does each button Tab reaches, in both schemes.
TEST_F(MenuBarPopoverTest, ThePanelOpensOnAFocusedButtonThatShowsTheRing)
{
    // Both passes use the same popover. Closing it at the end of each pass makes the next open() a
    // true opening, with the focus placed anew.
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        ScopedTheme scoped(theme);
        const std::string scheme = theme == AppTheme::dark ? "dark" : "light";
        open();
        popover().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&popover()));
        QWidget *first = QApplication::focusWidget();
        ASSERT_NE(first, nullptr) << scheme;
        // The focus has to be inside this panel, but which button has it first is left open here.
        ASSERT_EQ(first->window(), &popover()) << scheme;
        savePicture(popover(), QStringLiteral("menubar"),
                    QStringLiteral("focus-ring-on-opening-") + QString::fromStdString(scheme));
        for (const char *name : {"recordButton", "dashboardButton", "refreshButton", "settingsButton", "quitButton"}) {
            QWidget *control = child(name);
            // The ring must cover at least half of the control's outline: a button of 100 by 30
            // needs 130 pixels out of an outline of 260. This leaves room for rounded corners and
            // soft edges while a missing ring still fails.
            EXPECT_GE(pictures::focusRingPixels(control), control->width() + control->height())
                << name << " " << scheme;
        }
        popover().close();
    }
}

TEST_F(MenuBarPopoverTest, RecordButtonActsByDictationState)
{
    struct Case {
        DictationState state;
        const char *call;
        bool staysOpen;
    };
    // Idle is the one state in which the press closes the panel, and it has its own call.
    // Recording and error share the call with the default target and leave the panel open, and
    // processing turns the same button into a cancel.
    const Case cases[] = {
        {DictationState::idle(), "toggleRecordingFromMenuBar", false},
        {DictationState::recording(), "toggleRecordingWithDefaultTarget", true},
        {DictationState::processing(true), "cancelProcessing", true},
        {DictationState::error(QStringLiteral("Mic busy")), "toggleRecordingWithDefaultTarget", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        state.setState(c.state);
        open();
        // Opening has already recorded its snapshot refresh and its onboarding question. The whole
        // list is compared below, so they must go first, and a click that made a second call would
        // fail too.
        actions.calls.clear();
        click("recordButton");
        EXPECT_EQ(actions.calls, QStringList{QString::fromLatin1(c.call)});
        EXPECT_EQ(popover().isVisible(), c.staysOpen);
        // Three of the four cases leave the panel open. Closing it here lets the next case begin
        // with a real opening under its own state.
        popover().close();
    }
}

TEST_F(MenuBarPopoverTest, ADisabledRecordButtonDoesNothing)
{
    // One of the two permissions is enough to show the card but not enough to record. The
    // accessibility flag stays at its default.
    PermissionSnapshot half;
    half.microphoneAuthorized = true;
    state.setPermissions(half);
    open();
    EXPECT_TRUE(shown("permissionCard"));
    EXPECT_FALSE(child("recordButton")->isEnabled());
    actions.calls.clear();
    click("recordButton");
    EXPECT_TRUE(actions.calls.isEmpty());
    // The panel must also stay open, so the press may not fall through to the closing that an
    // enabled idle button does.
    EXPECT_TRUE(popover().isVisible());
}

TEST_F(MenuBarPopoverTest, FooterAndCardButtonsOpenWindowsByIdentifierAndClose)
{
    const std::pair<const char *, const char *> buttons[] = {
        {"dashboardButton", "openWindow:dashboard"},
        {"settingsButton", "openWindow:settings"},
        {"fixPermissionsButton", "openWindow:settings"},
    };
    // Without permissions the card with the fix button is on show, so all three buttons can be
    // clicked from one state.
    state.setPermissions(PermissionSnapshot::unknown());
    for (const auto &[button, call] : buttons) {
        SCOPED_TRACE(button);
        // The panel is opened again for each button because the click before it closed the panel.
        open();
        actions.calls.clear();
        click(button);
        EXPECT_EQ(actions.calls, QStringList{QString::fromLatin1(call)});
        EXPECT_FALSE(popover().isVisible());
    }

    // Refreshing is the footer action that keeps the panel open, so it is checked apart from the
    // loop, whose buttons all close it.
    open();
    actions.calls.clear();
    click("refreshButton");
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("refreshSetupState")});
    EXPECT_TRUE(popover().isVisible());

    // Quit works in every state, also while recording.
    state.setState(DictationState::recording());
    actions.calls.clear();
    click("quitButton");
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("quit")});
}

TEST_F(MenuBarPopoverTest, WindowTitledExactlyIsBroughtForward)
{
    QWidget dashboard;
    dashboard.setWindowTitle(QStringLiteral("Dashboard"));
    QWidget almost;
    // The trailing space makes this title differ by one character, so a match by prefix or on
    // trimmed text would bring up the wrong window and fail.
    almost.setWindowTitle(QStringLiteral("Dashboard "));
    MenuBarPopover::bringWindowToFront(QStringLiteral("Dashboard"));
    // Neither window has been shown by the test, so the dashboard can only become visible through
    // the call. Checking straight after it proves that the work is put off to the event loop.
    EXPECT_FALSE(dashboard.isVisible()) << "not before 0.1 s";
    EXPECT_TRUE(quillane::test::waitUntil([&] { return dashboard.isVisible(); }, 2000));
    EXPECT_FALSE(almost.isVisible());
}

TEST_F(MenuBarPopoverTest, UpdateCardDownloadsThenOpensAndStaysOpen)
{
    AppUpdateState update;
    AppUpdateRelease release;
    release.version = QStringLiteral("2.1");
    // The release carries a version but no message, which is why the message line is expected to
    // be hidden.
    update.availableRelease = release;
    state.setAppUpdateState(update);
    open();
    EXPECT_EQ(child<QLabel>("updateTitle")->text(), QStringLiteral("Version 2.1 is available."));
    EXPECT_FALSE(shown("updateMessage"));
    actions.calls.clear();
    click("updateButton");
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("downloadAvailableAppUpdate")});

    // The test sets the downloaded path itself to stand for a finished download. The same button
    // must then change its text and its action while the panel stays open.
    update.downloadedFilePath = QStringLiteral("/tmp/quillane-2.1.deb");
    state.setAppUpdateState(update);
    EXPECT_EQ(child<QPushButton>("updateButton")->text(), QStringLiteral("Open"));
    actions.calls.clear();
    click("updateButton");
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("openDownloadedAppUpdate")});
    EXPECT_TRUE(popover().isVisible());
}

TEST_F(MenuBarPopoverTest, OpeningRefreshesTheSnapshotAndMayHandOverToOnboarding)
{
    open();
    // The order counts: the snapshot is refreshed before the onboarding question is asked, so the
    // answer can rest on fresh values.
    EXPECT_EQ(actions.calls,
              (QStringList{QStringLiteral("refreshEnvironmentSnapshot"),
                           QStringLiteral("shouldPresentOnboardingFromMenuBar")}));
    // A hand-over could come later from the event loop. The short spin gives it the time to
    // happen, so that the check after it means something.
    quillane::test::spin(50);
    EXPECT_TRUE(popover().isVisible()) << "no hand-over: the popover stays";
    popover().close();

    actions.calls.clear();
    actions.presentOnboarding = true;
    // Called directly and not through open(), because this panel closes by itself and waiting for
    // it to be exposed could fail.
    popover().popupAt(QRect(600, 0, 24, 24), QPoint());
    EXPECT_TRUE(quillane::test::waitUntil([&] { return !popover().isVisible(); }, 2000));
    // The closing and the request for the onboarding window are awaited separately, so the test
    // does not fix which of them comes first.
    EXPECT_TRUE(quillane::test::waitUntil(
        [&] { return actions.calls.contains(QStringLiteral("presentOnboardingWindowFromMenuBar")); }, 2000));
}

TEST_F(MenuBarPopoverTest, SetupExperienceWhileTheEngineIsNotReady)
{
    state.setIsWhisperCLIReady(false);
    state.setIsGemmaRuntimeReady(false);
    open();
    EXPECT_TRUE(shown("setupExperience"));
    EXPECT_FALSE(shown("dictationExperience"));
    EXPECT_FALSE(child("recordButton")->isVisibleTo(&popover()));
    // The setup button is clicked with onboarding not marked as completed by the test, and it
    // leads to onboarding. The next test marks it completed and takes the model away, and there
    // the same button leads to Settings.
    actions.calls.clear();
    click("setupButton");
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("presentOnboardingWindowOnRequest")});
    EXPECT_FALSE(popover().isVisible());

    // The engine becomes ready while the popover is open: it switches at once.
    open();
    // No wait and no second opening come before the check, so the faces must switch within the
    // setter calls themselves.
    state.setIsWhisperCLIReady(true);
    state.setIsGemmaRuntimeReady(true);
    EXPECT_TRUE(shown("dictationExperience"));
}

// Back after onboarding with the model gone: the card's button opens
// Settings at the model, and a screen reader tells it from the footer's
// "Open Settings" by that name.
TEST_F(MenuBarPopoverTest, TheSetupCardsButtonIsNamedByWhatItOpens)
{
    // The onboarding state is copied, changed and set back whole, so its other fields keep their
    // values.
    OnboardingState done = state.onboarding();
    done.isCompleted = true;
    state.setOnboarding(done);
    state.setIsModelReady(false);
    open();
    ASSERT_TRUE(shown("setupExperience"));
    QStringList buttons;
    accessibility::walkTree(&popover(), [&](QAccessibleInterface *node) {
        // Buttons of the hidden face and of hidden cards may still be in the tree. Leaving out the
        // invisible ones keeps the list to what a screen reader user can reach.
        if (node->role() == QAccessible::PushButton && !node->state().invisible) {
            buttons << node->text(QAccessible::Name);
        }
    });
    // Exactly one button may have this name, the footer's. If the card's button used it as well,
    // the count would be two and the names would no longer tell them apart.
    EXPECT_EQ(buttons.count(QStringLiteral("Open Settings")), 1) << buttons.join(u'|').toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Open Speech & Model Settings"))) << buttons.join(u'|').toStdString();
    savePicture(popover(), QStringLiteral("menubar"), QStringLiteral("popover-setup-model-missing"));
    actions.calls.clear();
    click("setupButton");
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("openWindow:settings/speechAndModel")});
}

TEST_F(MenuBarPopoverTest, OutsideTextsArePlainTranscriptKeepsFourSelectableLines)
{
    const QString markup = QStringLiteral("<b>bold</b> <img src=\"/x\">");
    // Six lines go in, the first being the markup. Three newlines in the label then mean that four
    // lines were kept and two dropped.
    state.setLastTranscript(markup + QStringLiteral("\nline two\nline three\nline four\nline five\nline six"));
    // Twelve repeats of 17 characters give 204 after the prefix, meant to be too long for one line
    // of the card.
    state.setLastError(QStringLiteral("<i>Whisper</i> failed: ")
                       + QString(QStringLiteral("very long reason ")).repeated(12));
    open();
    auto *transcript = child<QLabel>("transcriptText");
    EXPECT_EQ(transcript->textFormat(), Qt::PlainText);
    EXPECT_TRUE(transcript->text().startsWith(markup)) << "markup shown as typed";
    EXPECT_EQ(transcript->text().count(QLatin1Char('\n')), 3) << "four lines at most";
    EXPECT_TRUE(transcript->textInteractionFlags() & Qt::TextSelectableByMouse);
    auto *error = child<QLabel>("errorText");
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_TRUE(error->wordWrap()) << "a long error wraps instead of being cut";
    EXPECT_TRUE(error->text().contains(QStringLiteral("<i>Whisper</i>")));

    // Clearing either text while the panel is open must take its whole card away, so an empty
    // string counts as having no error.
    state.setLastTranscript(QString());
    state.setLastError(QString());
    EXPECT_FALSE(shown("transcriptCard"));
    EXPECT_FALSE(shown("errorCard"));
}

// Words whose typing was ended before any were typed stay under "Not
// Typed", apart from the Last Transcript: the newest three, each with a Copy
// that asks for that one; the title counts them all.
TEST_F(MenuBarPopoverTest, WordsNotTypedShowTheNewestThreeEachWithItsCopy)
{
    open();
    EXPECT_FALSE(shown("untypedCard"));
    state.setLastTranscript(QStringLiteral("the words typed last"));
    // The list is newest first and row numbers follow it. Rows 0 to 2 show "fourth", "third" and
    // "second cut off", while "first cut off" is only counted, which gives the 4 in the title.
    state.setUntypedTranscripts({QStringLiteral("fourth cut off"), QStringLiteral("third cut off"),
                                 QStringLiteral("second cut off"), QStringLiteral("first cut off")});
    EXPECT_TRUE(shown("untypedCard"));
    EXPECT_EQ(child<QLabel>("untypedTitle")->text(), QStringLiteral("Not Typed (4)"));
    EXPECT_EQ(child<QLabel>("untypedText0")->text(), QStringLiteral("fourth cut off"));
    EXPECT_EQ(child<QLabel>("untypedText2")->text(), QStringLiteral("second cut off"));
    EXPECT_TRUE(child<QLabel>("untypedText0")->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The untyped words must not replace the last transcript, which keeps its own card.
    EXPECT_EQ(child<QLabel>("transcriptText")->text(), QStringLiteral("the words typed last"));
    savePicture(popover(), QStringLiteral("menubar"), QStringLiteral("popover-not-typed"));
    actions.calls.clear();
    // The button of row 1 must ask for index 1, here "third cut off". A button that always asked
    // for the newest would send 0 and fail.
    click("untypedCopyButton1");
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("copyUntypedTranscript:1")});
    EXPECT_TRUE(popover().isVisible());

    // With one entry the title drops its count, and the rows left over from the longer list must
    // be hidden.
    state.setUntypedTranscripts({QStringLiteral("only one")});
    EXPECT_EQ(child<QLabel>("untypedTitle")->text(), QStringLiteral("Not Typed"));
    EXPECT_TRUE(shown("untypedCopyButton0"));
    EXPECT_FALSE(shown("untypedCopyButton1"));
    state.setUntypedTranscripts({});
    EXPECT_FALSE(shown("untypedCard"));
}

// A recording that no model could transcribe is kept: the error card says
// so and offers to discard it, also in the setup face (the model of a new
// preset not there), and after the failure's own text has gone. The record
// button says that a press transcribes it rather than recording.
TEST_F(MenuBarPopoverTest, AKeptRecordingCanBeDiscardedFromTheErrorCard)
{
    state.setLastError(QStringLiteral("Model download failed: Connection refused. Your recording is kept."));
    state.setHasKeptRecording(true);
    open();
    EXPECT_TRUE(shown("errorCard"));
    EXPECT_TRUE(shown("discardRecordingButton"));
    // The kept recording decides the button's name in both states from which a press would
    // otherwise start recording. The tooltip and the accessible name must agree.
    for (const DictationState &kept : {DictationState::idle(), DictationState::error(QStringLiteral("Mic busy"))}) {
        state.setState(kept);
        EXPECT_EQ(child("recordButton")->toolTip(), MenuBarPopoverModel::keptRecordingButtonTitle);
        EXPECT_EQ(child("recordButton")->accessibleName(), MenuBarPopoverModel::keptRecordingButtonTitle);
    }
    state.setState(DictationState::idle());
    savePicture(popover(), QStringLiteral("menubar"), QStringLiteral("popover-kept-recording"));
    actions.calls.clear();
    click("discardRecordingButton");
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("discardKeptRecording")});
    EXPECT_TRUE(popover().isVisible());

    // With the failure's text gone and the model missing, the kept recording alone has to hold the
    // setup face's error card open, now with its own fixed text.
    state.setLastError(std::nullopt);
    state.setIsModelReady(false);
    EXPECT_TRUE(shown("setupErrorCard"));
    EXPECT_EQ(child<QLabel>("setupErrorText")->text(), MenuBarPopoverModel::keptRecordingText);
    EXPECT_TRUE(shown("setupDiscardRecordingButton"));
    savePicture(popover(), QStringLiteral("menubar"), QStringLiteral("popover-setup-kept-recording"));
    actions.calls.clear();
    click("setupDiscardRecordingButton");
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("discardKeptRecording")});

    // Once nothing is kept, the button goes back to its usual title. The lines after it check the
    // setup card with neither an error nor a recording, then with an error only, where there is
    // nothing to discard.
    state.setHasKeptRecording(false);
    state.setIsModelReady(true);
    EXPECT_EQ(child("recordButton")->toolTip(), QStringLiteral("Start Recording"));
    state.setIsModelReady(false);
    EXPECT_FALSE(shown("setupErrorCard"));
    state.setLastError(QStringLiteral("Microphone unavailable"));
    EXPECT_TRUE(shown("setupErrorCard"));
    EXPECT_FALSE(shown("setupDiscardRecordingButton"));
}

// The position is a static function of its arguments, so it is tested with plain numbers, without
// the fixture or a window.
TEST(MenuBarPopoverPosition, UnderTheIconAboveABottomPanelAndNearThePointerWithoutGeometry)
{
    const QRect screen(0, 0, 1280, 800);
    // Half the width is 194 and the gap to the icon is 4. For the icon at x 1250 the centre is
    // 1261, so the panel would start at 1067 and end past 1280; it is moved left to 892. Its top
    // is 24 + 4 = 28.
    const QSize size(388, 400);
    // Top-right tray: centred under the icon, kept on the screen.
    EXPECT_EQ(MenuBarPopover::popoverPosition(size, QRect(1250, 0, 24, 24), {}, screen), QPoint(1280 - 388, 28));
    // Bottom panel: above the icon.
    EXPECT_EQ(MenuBarPopover::popoverPosition(size, QRect(600, 776, 24, 24), {}, screen),
              QPoint(611 - 194, 776 - 4 - 400));
    // No geometry from the tray: at the pointer.
    EXPECT_EQ(MenuBarPopover::popoverPosition(size, QRect(), QPoint(500, 300), screen), QPoint(500 - 194, 305));
    // Both limits at once: 5 - 194 is -189, which is held at 0, and 400 rows below y 790 would
    // pass the screen's 800, so the panel goes above the pointer, at 386.
    EXPECT_EQ(MenuBarPopover::popoverPosition(size, QRect(), QPoint(5, 790), screen), QPoint(0, 790 - 4 - 400));
}

// The last card ends its column: its shadow still falls whole on the panel,
// soft below the card and fading, under the divider, in both schemes.
TEST_F(MenuBarPopoverTest, TheLastCardsShadowIsDrawnWhole)
{
    state.setLastTranscript(QStringLiteral("Please send the quarterly report to Dana before Friday."));
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        ScopedTheme scoped(theme);
        open();
        auto *card = child<SurfaceCard>("transcriptCard");
        ASSERT_NE(card, nullptr);
        // The card's place is mapped to the panel because the picture is of the whole panel. Using
        // these coordinates on the picture's pixels expects one pixel for each unit.
        const QRect onPanel(card->mapTo(&popover(), QPoint(0, 0)), card->size());
        const QImage picture = popover().grab().toImage();
        const QColor canvas = QuillaneUI::canvas().resolved();
        // How much darker a pixel is than the bare canvas, in grey levels: a canvas of 240 and a
        // pixel of 232 give 8, and 0 means no shadow at all.
        const auto darkening = [&](int x, int y) { return qGray(canvas.rgb()) - qGray(picture.pixel(x, y)); };
        // bottom() is the last row inside the card, so one more is the first row below it.
        const int below = onPanel.bottom() + 1;
        const int x = onPanel.center().x();
        // Darker just under the card than further down, and lighter again.
        EXPECT_GT(darkening(x, below + 2), 0) << "no shadow under the last card";
        // The shadow must be fading, so the third row below the card is darker than the twelfth. A
        // band of even colour would make the two equal and fail.
        EXPECT_GT(darkening(x, below + 2), darkening(x, below + 11));
        // Under the rounded corners too, as under the middle: no square band.
        EXPECT_GT(darkening(onPanel.left() + 6, below + 2), 0);
        // Near the rounded corner, 6 pixels in from the left, the shadow may be as strong as in
        // the middle but not stronger.
        EXPECT_GE(darkening(x, below + 2), darkening(onPanel.left() + 6, below + 2));
        savePicture(popover(), QStringLiteral("menubar"),
                    QStringLiteral("popover-last-card-shadow-") + schemeName(QuillaneTheme::instance().scheme()));
        popover().close();
    }
}

TEST_F(MenuBarPopoverTest, ThemeChangeWhileOpenRecolours)
{
    ScopedTheme light(AppTheme::light);
    open();
    // A point near the panel's corner shows the bare canvas, away from cards and text. The checks
    // below hold it to the exact canvas colour.
    const QColor before = popover().grab().toImage().pixelColor(3, 3);
    QuillaneTheme::instance().setTheme(AppTheme::dark);
    const QColor after = popover().grab().toImage().pixelColor(3, 3);
    // The colour is resolved for a named scheme because the current one is already dark by this
    // line.
    EXPECT_EQ(before, QuillaneUI::canvas().resolve(ColorScheme::light).rgb());
    EXPECT_EQ(after, QuillaneUI::canvas().resolve(ColorScheme::dark).rgb());
}

// Every text the panel shows is whole (each label as tall as its lines at
// its width, inside the panel), no card is squeezed and the footer keeps its
// buttons' height plus its padding, in both experiences, light and dark. The
// longest message the panel shows has its picture.
TEST_F(MenuBarPopoverTest, EveryMessageShowsWholeAndTheFooterKeepsItsHeight)
{
    const QString unknownMicrophone = QStringLiteral(
        "No microphone was found.\nConnect a microphone, or enable and unmute one in the desktop's sound settings "
        "(Input), then try again; `pactl list short sources` lists the inputs the sound server has.");
    // The longest message of the panel: a denied microphone.
    const QString deniedMicrophone = QStringLiteral(
        "Microphone access is denied for Quillane. Enable and unmute your input device in the desktop's sound "
        "settings (Input).\nIf no input device is listed there, run `pactl list short sources` in Terminal, "
        "connect or enable a microphone, relaunch Quillane, and request again.");
    AppUpdateRelease release;
    release.version = QStringLiteral("2.1");
    release.message = QString(QStringLiteral("A release note that runs over several lines of the card. ")).repeated(4);
    struct Face {
        const char *name;
        std::function<void(AppState &)> set;
    };
    // Each face changes only what it needs on top of a ready state. The last one shows the error,
    // permission, transcript and update content together, which puts the most pressure on the
    // panel's height.
    const std::vector<Face> faces = {
        {"setup", [](AppState &s) { s.setIsWhisperCLIReady(false); }},
        {"setup-long-error",
         [&](AppState &s) {
             s.setIsModelReady(false);
             s.setLastError(deniedMicrophone);
         }},
        {"unknown-microphone",
         [&](AppState &s) {
             s.setPermissions(PermissionSnapshot::unknown());
             s.setState(DictationState::error(unknownMicrophone));
             s.setLastError(unknownMicrophone);
         }},
        {"longest-message",
         [&](AppState &s) {
             PermissionSnapshot half;
             half.accessibilityAuthorized = true;
             s.setPermissions(half);
             s.setState(DictationState::error(deniedMicrophone));
             s.setLastError(deniedMicrophone);
             s.setLastTranscript(QString(QStringLiteral("a dictation that fills its four lines ")).repeated(10));
             AppUpdateState update;
             update.availableRelease = release;
             s.setAppUpdateState(update);
         }},
    };
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        ScopedTheme scoped(theme);
        for (const Face &face : faces) {
            SCOPED_TRACE(std::string(face.name) + (theme == AppTheme::dark ? " dark" : " light"));
            // A new state, new actions and a new popover for each face keep one face's messages
            // out of the next. The popover is declared after the two it is built on, so it goes
            // first at the end of the pass.
            AppState faceState(AppSettings::defaultValue());
            makeReadyToDictate(faceState);
            face.set(faceState);
            RecordingActions faceActions;
            MenuBarPopover facePopover(faceState, faceActions);
            facePopover.popupAt(QRect(600, 0, 24, 24), QPoint());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&facePopover));
            savePicture(facePopover, QStringLiteral("menubar"),
                        QStringLiteral("popover-") + QString::fromLatin1(face.name) + QLatin1Char('-')
                            + schemeName(QuillaneTheme::instance().scheme()));

            auto *footer = facePopover.findChild<QWidget *>(QStringLiteral("footer"));
            ASSERT_NE(footer, nullptr);
            EXPECT_EQ(footer->height(), 30 + 2 * 6) << "buttons of 30 padded 6 above and below";
            // Rows count from 0, so in a panel 400 high the last row is 399 and the footer must
            // end at 385, leaving 14 rows of padding. Content that pushed the footer down or
            // squeezed it would move this edge.
            EXPECT_EQ(footer->geometry().bottom(), facePopover.height() - 1 - 14) << "the panel ends at its padding";
            const QRect panel = facePopover.rect();
            for (QLabel *label : facePopover.findChildren<QLabel *>()) {
                // Labels of the hidden face and empty ones have no text on show, so their size
                // says nothing.
                if (!label->isVisibleTo(&facePopover) || label->text().isEmpty()) {
                    continue;
                }
                SCOPED_TRACE(label->text().left(40).toStdString());
                // The height a wrapping label needs depends on the width it was given, so it is
                // asked for at that width. A label without wrapping needs only its size hint.
                const int needed =
                    label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
                EXPECT_GE(label->height(), needed) << "a label cut short";
                EXPECT_TRUE(panel.contains(QRect(label->mapTo(&facePopover, QPoint(0, 0)), label->size())))
                    << "a label outside the panel";
            }
            for (SurfaceCard *card : facePopover.findChildren<SurfaceCard *>()) {
                if (card->isVisibleTo(&facePopover)) {
                    // heightForWidth() gives -1 for a card whose height does not depend on its
                    // width. The size hint is then the measure, since any height would pass
                    // against -1.
                    const int wrapped = card->heightForWidth(card->width());
                    EXPECT_GE(card->height(), wrapped >= 0 ? wrapped : card->sizeHint().height()) << "a squeezed card";
                }
            }
            facePopover.close();
        }
    }
}

// One picture per state, light and dark.
TEST_F(MenuBarPopoverTest, Pictures)
{
    AppUpdateRelease release;
    release.version = QStringLiteral("2.1");
    release.message = QStringLiteral("Faster start-up and a quieter tray.");
    struct Face {
        const char *name;
        std::function<void(AppState &)> set;
    };
    // The name of each face becomes part of its picture's name, with the scheme after it, as in
    // "popover-recording-" followed by the scheme. Renaming a face therefore renames its pictures.
    const std::vector<Face> faces = {
        {"idle", [](AppState &s) { s.setState(DictationState::idle()); }},
        {"idle-with-transcript",
         [](AppState &s) {
             s.setSessionWordCount(1284);
             s.setLastTranscriptionConfidence(0.934);
             s.setLastTranscript(QStringLiteral("Please send the quarterly report to Dana before Friday, and "
                                                "copy the finance team."));
         }},
        {"not-typed",
         [](AppState &s) {
             s.setLastTranscript(QStringLiteral("Thanks, I will call you back after the meeting."));
             s.setUntypedTranscripts({QStringLiteral("Please send the quarterly report to Dana before Friday, and "
                                                     "copy the finance team on it."),
                                      QStringLiteral("Remind me to book the train.")});
         }},
        {"recording", [](AppState &s) { s.setState(DictationState::recording()); }},
        {"processing", [](AppState &s) { s.setState(DictationState::processing(true)); }},
        {"error",
         [](AppState &s) {
             s.setState(DictationState::error(QStringLiteral("failed")));
             // Tags in this error, in the long transcript and in the setup error put outside text
             // with markup into the pictures, where it should appear as typed.
             s.setLastError(QStringLiteral("<b>Microphone</b> unavailable: the device is busy in another "
                                           "application. Close it and try again."));
         }},
        {"permissions",
         [](AppState &s) {
             PermissionSnapshot half;
             half.microphoneAuthorized = true;
             s.setPermissions(half);
         }},
        {"update-download",
         [release](AppState &s) {
             AppUpdateState update;
             update.availableRelease = release;
             s.setAppUpdateState(update);
         }},
        {"update-open",
         [release](AppState &s) {
             AppUpdateState update;
             update.availableRelease = release;
             update.downloadedFilePath = QStringLiteral("/tmp/quillane-2.1.deb");
             s.setAppUpdateState(update);
         }},
        {"long-transcript",
         [](AppState &s) {
             s.setLastTranscript(QStringLiteral("<b>not bold</b> ")
                                 + QString(QStringLiteral("a very long dictation that goes on and on ")).repeated(12));
         }},
        {"setup",
         [](AppState &s) {
             s.setIsWhisperCLIReady(false);
             s.setIsGemmaRuntimeReady(false);
         }},
        {"setup-error",
         [](AppState &s) {
             s.setIsModelReady(false);
             s.setLastError(QStringLiteral("Model download failed: <script>alert(1)</script> connection reset."));
         }},
    };
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        ScopedTheme scoped(theme);
        for (const Face &face : faces) {
            // Faces start from a ready state and add to it, so a face that shows setup or
            // permissions has to take readiness away itself.
            AppState faceState(AppSettings::defaultValue());
            makeReadyToDictate(faceState);
            face.set(faceState);
            RecordingActions faceActions;
            MenuBarPopover facePopover(faceState, faceActions);
            facePopover.popupAt(QRect(600, 0, 24, 24), QPoint());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&facePopover));
            // Every text of every face reads on the picture.
            EXPECT_EQ(pictures::unreadableTexts(&facePopover), "")
                << face.name << " " << schemeName(QuillaneTheme::instance().scheme()).toStdString();
            savePicture(facePopover, QStringLiteral("menubar"),
                        QStringLiteral("popover-") + QString::fromLatin1(face.name) + QLatin1Char('-')
                            + schemeName(QuillaneTheme::instance().scheme()));
            facePopover.close();
        }
    }
}
