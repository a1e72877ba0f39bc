// The overlay's modes, sizes and placement as the presenter applies them to
// its real window, over fake screens; and that the window never asks for the
// keyboard unless the unknown-word card's field was clicked.

#include "ui/overlay/DesktopRecordingOverlayView.h"
#include "ui/overlay/OverlayControls.h"
#include "ui/overlay/OverlayIndicators.h"
#include "ui/overlay/RecordingOverlayPresenter.h"

#include "OverlayTestSupport.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace quillane::ui {
namespace {

using namespace quillane::ui::test;

// Runs a real presenter and its panel window against fake monitors, a fake pointer and, in one
// test, a fake screen lock. A test usually changes the shared AppState first and then calls the
// matching presenter method, because the presenter reads the state when it picks a mode. It then
// reads back the mode, whether the panel is shown, and its geometry. The screen list and pointer
// belong to the fixture and are read through callbacks, so a test can rearrange monitors under a
// living presenter.
class RecordingOverlayPresenterTest : public ::testing::Test {
protected:
    // With both switches off, geometry can be read right after a call, with no waiting. The
    // switches are static, so they are set again before each test; the animation test turns them
    // on for itself.
    void SetUp() override
    {
        RecordingOverlayPresenter::setAnimationsEnabled(false);
        DesktopRecordingOverlayView::setAnimationsEnabled(false);
    }

    // The callbacks capture the fixture, not copies of its fields, so later edits to screens and
    // pointer are seen at the next call. They are valid only as long as the fixture lives, which
    // holds because each presenter is local to a test body. The primary screen is index 0 of
    // whatever the list holds at that moment.
    OverlayScreenSource fakeScreens()
    {
        OverlayScreenSource source;
        source.screens = [this] { return screens; };
        source.pointer = [this] { return pointer; };
        source.primaryScreen = [] { return std::optional<int>(0); };
        return source;
    }

    // Adds y and height by hand because QRect::bottom() is one pixel less than the true edge. For
    // the recording bar on the default screen: 1048 - (974 + 56) = 18.
    int gapAboveBottom(const QRect &frame, int screen = 0) const
    {
        const QRect &area = screens[size_t(screen)].availableGeometry;
        return area.y() + area.height() - (frame.y() + frame.height());
    }

    // The work area is 32 pixels shorter than the monitor, so a frame placed against the full
    // geometry would give a wrong gap.
    std::vector<OverlayScreen> screens{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1048)}};
    QPoint pointer{100, 100};
    AppState state{overlaySettings()};
};

TEST_F(RecordingOverlayPresenterTest, ModeResolutionOrder)
{
    RecordingOverlayPresenter presenter(state, fakeScreens());
    EXPECT_EQ(presenter.resolvedMode(false), OverlayMode::minimized);
    // The argument is the recording flag; with an idle state it alone decides between the bar and
    // the recording face.
    EXPECT_EQ(presenter.resolvedMode(true), OverlayMode::recording);
    // Processing without the indicator falls through to the recording flag.
    state.setState(DictationState::processing(false));
    EXPECT_EQ(presenter.resolvedMode(false), OverlayMode::minimized);
    state.setState(DictationState::processing(true));
    EXPECT_EQ(presenter.resolvedMode(true), OverlayMode::processing);
    // A language notice beats recording; the cards beat everything, grammar first.
    state.setTranscriptionLanguageSwitchFeedback(
        TranscriptionLanguageSwitchFeedback{QStringLiteral("de"), QStringLiteral("German"), QStringLiteral("DE")});
    // The state is still processing(true) here, so the notice beats processing as well as
    // recording.
    EXPECT_EQ(presenter.resolvedMode(true), OverlayMode::expanded);
    state.setUnknownWordPrompt(visiblePrompt(UnknownWordCandidate{QStringLiteral("Vantreo"), {}, 1}));
    EXPECT_EQ(presenter.resolvedMode(true), OverlayMode::unknownWordPrompt);
    state.setGrammarSuggestion(visibleGrammar(QStringLiteral("a"), QStringLiteral("b")));
    // The unknown-word prompt is still visible in the state, which is what makes this a test of
    // grammar going first.
    EXPECT_EQ(presenter.resolvedMode(true), OverlayMode::grammarSuggestion);
}

TEST_F(RecordingOverlayPresenterTest, ShowPlacesTheBarOnThePrimaryScreenWithoutTakingFocus)
{
    RecordingOverlayPresenter presenter(state, fakeScreens());
    // Before any panel, only the mode is stored.
    presenter.setRecordingActive(true);
    EXPECT_EQ(presenter.panel(), nullptr);
    EXPECT_EQ(presenter.overlayMode(), OverlayMode::recording);

    presenter.show();
    ASSERT_NE(presenter.panel(), nullptr);
    EXPECT_TRUE(presenter.isPanelShown());
    EXPECT_EQ(presenter.panel()->geometry().size(), QSize(214, 56));
    EXPECT_EQ(gapAboveBottom(presenter.panel()->geometry()), 18);

    RecordingOverlayPanel *panel = presenter.panel();
    // Two separate guards keep the focus in the user's application: WA_ShowWithoutActivating
    // covers the moment the window appears, WindowDoesNotAcceptFocus covers the time after that,
    // such as a click on the bar.
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(panel->isActiveWindow());

    // The collapsed bar lies where the pill's bottom will be, so the pill
    // grows under the pointer that touched the bar.
    presenter.setRecordingActive(false);
    EXPECT_EQ(presenter.overlayMode(), OverlayMode::minimized);
    // overlayFrame by itself gives the minimized mode a gap of 10; the presenter's window keeps
    // the expanded pill's 18 instead, so hovering does not shift it.
    EXPECT_EQ(gapAboveBottom(presenter.panel()->geometry()), 18);
}

TEST_F(RecordingOverlayPresenterTest, WithThePillOffOnlyCardsAndNoticesShow)
{
    // Set before the presenter exists, so even the first show() runs with the pill off.
    state.setSettings(overlaySettings(false));
    RecordingOverlayPresenter presenter(state, fakeScreens());
    presenter.show();
    presenter.setRecordingActive(true);
    EXPECT_FALSE(presenter.isPanelShown());

    // The state carries the texts and the presenter call makes the card appear, so the state has
    // to be filled first.
    state.setGrammarSuggestion(visibleGrammar(QStringLiteral("their car"), QStringLiteral("there car")));
    presenter.setGrammarSuggestionActive(true);
    ASSERT_TRUE(presenter.isPanelShown());
    EXPECT_EQ(presenter.overlayMode(), OverlayMode::grammarSuggestion);
    EXPECT_EQ(presenter.panel()->geometry().size(), QSize(720, 364));
    EXPECT_EQ(gapAboveBottom(presenter.panel()->geometry()), 96);

    // The card goes with the pill off: out, whatever else is up.
    state.setTranscriptionLanguageSwitchFeedback(
        TranscriptionLanguageSwitchFeedback{QStringLiteral("de"), QStringLiteral("German"), QStringLiteral("DE")});
    // The state still holds a visible suggestion and now a notice too; the false passed here is
    // enough to take the panel down.
    presenter.setGrammarSuggestionActive(false);
    EXPECT_FALSE(presenter.isPanelShown());

    // setVisible(false) orders out even with the pill on.
    state.setSettings(overlaySettings(true));
    presenter.setVisible(true);
    EXPECT_TRUE(presenter.isPanelShown());
    presenter.setVisible(false);
    EXPECT_FALSE(presenter.isPanelShown());
}

TEST_F(RecordingOverlayPresenterTest, HoverGrowsTheBarOnlyWhenIdle)
{
    RecordingOverlayPresenter presenter(state, fakeScreens());
    presenter.show();
    presenter.handleHoverChanged(true);
    EXPECT_EQ(presenter.overlayMode(), OverlayMode::expanded);
    // Same gap as in the minimized mode: the window's bottom edge stays put while the pill grows.
    EXPECT_EQ(gapAboveBottom(presenter.panel()->geometry()), 18);
    presenter.handleHoverChanged(false);
    EXPECT_EQ(presenter.overlayMode(), OverlayMode::minimized);

    // The pill is as wide as the hint of the shortcut set, and follows a new one at once.
    const QRect before = presenter.panel()->geometry();
    AppSettings longShortcut = state.settings();
    longShortcut.shortcut = HotkeyShortcut{AppleKeyboardConstants::keyDelete, 0x1B00};
    state.setSettings(longShortcut);
    // The expected width comes from the same function the overlay uses, so the test does not
    // depend on the fonts installed.
    const int wide = idlePillWidth(longShortcut.shortcut);
    EXPECT_GT(wide, before.width());
    // No presenter call comes between the settings change and this check, so the presenter has to
    // react to the change itself. The mode is minimized, yet the window already has the full
    // pill's size.
    EXPECT_EQ(presenter.panel()->geometry().size(), QSize(wide, 62));
    EXPECT_EQ(presenter.panel()->geometry().center().x(), before.center().x());

    state.setState(DictationState::recording());
    presenter.setRecordingActive(true);
    presenter.handleHoverChanged(true);
    EXPECT_EQ(presenter.overlayMode(), OverlayMode::recording);
    // A hover during recording is dropped, not remembered, so the pill does not spring open when
    // recording ends.
    EXPECT_FALSE(presenter.isHovered());
}

TEST_F(RecordingOverlayPresenterTest, ThePanelStaysOnItsScreenAndFollowsThePointerWhenItGoes)
{
    screens.push_back(OverlayScreen{QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)});
    // The pointer starts on the second monitor to show that a first placement ignores it and takes
    // the primary screen.
    pointer = QPoint(2500, 400);
    RecordingOverlayPresenter presenter(state, fakeScreens());
    presenter.show();
    EXPECT_TRUE(screens[0].geometry.contains(presenter.panel()->geometry().center()));

    // Moved to the second monitor by the desktop: re-placing keeps it there.
    presenter.panel()->move(2400, 900);
    // Calling this on a panel already shown places it again. The panel's centre now lies on the
    // second monitor, so that one is kept and the frame snaps back to its bottom centre.
    presenter.setVisible(true);
    EXPECT_TRUE(screens[1].geometry.contains(presenter.panel()->geometry().center()));
    EXPECT_EQ(gapAboveBottom(presenter.panel()->geometry(), 1), 18);

    // That monitor goes: the pointer's screen decides.
    screens[1] = OverlayScreen{QRect(-1280, 0, 1280, 1024), QRect(-1280, 0, 1280, 1000)};
    // The panel's centre, near x = 2560, is now on neither monitor: the first ends at 1920 and the
    // other lies left of 0. The pointer at x = -600 picks the latter.
    pointer = QPoint(-600, 300);
    presenter.setVisible(true);
    EXPECT_TRUE(screens[1].geometry.contains(presenter.panel()->geometry().center()));
    EXPECT_EQ(gapAboveBottom(presenter.panel()->geometry(), 1), 18);
}

// A resolution change, a monitor unplugged, a panel taking part of the
// screen: the overlay moves at once, without waiting for the next dictation.
TEST_F(RecordingOverlayPresenterTest, ChangedScreensRePlaceThePanelAtOnce)
{
    // Holds the callback the presenter registers, so the test can announce a screen change by
    // calling it.
    std::function<void()> screensChanged;
    OverlayScreenSource source = fakeScreens();
    source.watch = [&](QObject *, std::function<void()> changed) { screensChanged = std::move(changed); };
    screens.push_back(OverlayScreen{QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)});
    RecordingOverlayPresenter presenter(state, source);
    // Registration happens in the constructor, before any panel exists.
    ASSERT_TRUE(screensChanged);
    presenter.show();
    const auto expectAtBottomCentreOf = [&](const QRect &area, const char *step) {
        SCOPED_TRACE(step);
        const QRect frame = presenter.panel()->geometry();
        EXPECT_EQ(frame.center().x(), area.center().x());
        EXPECT_EQ(area.y() + area.height() - (frame.y() + frame.height()), 18);
    };
    const auto change = [&] {
        // The callback says only that something changed; the presenter reads the new screens
        // through the source, so they must be edited before this call.
        screensChanged();
        screensChanged(); // one change often comes as several signals
        // Lets a re-placement posted to the event loop run before the frame is checked.
        QCoreApplication::processEvents();
    };

    // The old centre, about (960, 999), falls below the new 720-pixel height, so no monitor holds
    // the panel and the pointer at (100, 100) brings it back to this one.
    screens[0] = OverlayScreen{QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 720)};
    change();
    expectAtBottomCentreOf(screens[0].availableGeometry, "smaller resolution");
    // Only the work area shrinks, from 720 to 660; the monitor's geometry stays the same, so a
    // check of geometry alone would miss the change.
    screens[0].availableGeometry = QRect(0, 0, 1280, 660);
    change();
    expectAtBottomCentreOf(screens[0].availableGeometry, "work area");
    pointer = QPoint(2500, 500);
    // The remaining monitor moves to index 0, so any index kept from before the change would now
    // be wrong.
    screens.erase(screens.begin());
    change();
    expectAtBottomCentreOf(screens[0].availableGeometry, "monitor removed");
    EXPECT_TRUE(presenter.isPanelShown());
}

// Nothing of the overlay is mapped while the screen is locked; a card raised
// meanwhile is settled as if it expired, unseen, and the overlay comes back
// after unlocking.
TEST_F(RecordingOverlayPresenterTest, WhileLockedNothingShowsAndACardRaisedMeanwhileExpires)
{
    // The callback carries no value: the presenter asks isLocked() again, so the flag must change
    // before lockChanged() is called. These locals are declared before the presenter and so
    // outlive it.
    bool locked = false;
    std::function<void()> lockChanged;
    x11::ScreenLockSource lock;
    lock.isLocked = [&] { return locked; };
    lock.watch = [&](QObject *, std::function<void()> changed) { lockChanged = std::move(changed); };
    RecordingOverlayPresenter presenter(state, fakeScreens(), lock);
    int grammarSkips = 0;
    int wordSkips = 0;
    presenter.setGrammarActions({}, [&] { ++grammarSkips; }, {});
    presenter.setUnknownWordActions({}, [&] { ++wordSkips; }, {}, {});
    presenter.show();
    ASSERT_TRUE(presenter.isPanelShown());

    locked = true;
    lockChanged();
    EXPECT_FALSE(presenter.isPanelShown());
    EXPECT_TRUE(presenter.isScreenLocked());
    // Neither a new recording nor an explicit setVisible(true) may override the lock.
    state.setState(DictationState::recording());
    presenter.setRecordingActive(true);
    presenter.setVisible(true);
    EXPECT_FALSE(presenter.isPanelShown());

    state.setState(DictationState::processing(true));
    state.setGrammarSuggestion(visibleGrammar(QStringLiteral("their car"), QStringLiteral("there car")));
    presenter.setGrammarSuggestionActive(true);
    EXPECT_FALSE(presenter.isPanelShown());
    // The skip is counted after the event loop has run, so one that is posted instead of called
    // directly is included.
    QCoreApplication::processEvents();
    EXPECT_EQ(grammarSkips, 1);
    // The skip actions here just count, so the test clears the suggestion itself; left visible, it
    // would outrank the unknown-word prompt raised next.
    state.setGrammarSuggestion(GrammarSuggestionState::inactive());
    state.setState(DictationState::idle());
    state.setUnknownWordPrompt(visiblePrompt(UnknownWordCandidate{QStringLiteral("mary"), {}, 1}));
    presenter.setUnknownWordPromptActive(true);
    EXPECT_FALSE(presenter.isPanelShown());
    QCoreApplication::processEvents();
    EXPECT_EQ(wordSkips, 1);
    // Still 1: the second card must not settle the first one again.
    EXPECT_EQ(grammarSkips, 1);
    state.setUnknownWordPrompt(UnknownWordPromptState::inactive());
    presenter.setUnknownWordPromptActive(false);
    // Taking the card down is no reason to show the bar while the lock holds.
    EXPECT_FALSE(presenter.isPanelShown());

    locked = false;
    lockChanged();
    // The unlock callback alone brings the panel back, with no show() or setVisible() from the
    // test.
    EXPECT_TRUE(presenter.isPanelShown());
    EXPECT_EQ(presenter.overlayMode(), OverlayMode::minimized);
}

TEST_F(RecordingOverlayPresenterTest, ActionsSetAfterThePanelExistAreUsed)
{
    RecordingOverlayPresenter presenter(state, fakeScreens());
    presenter.show();
    int stops = 0;
    // Set after show() has built the view, so the view must not keep the empty action it started
    // with.
    presenter.setStopAction([&] { ++stops; });
    state.setState(DictationState::recording());
    presenter.setRecordingActive(true);
    auto *stop = qobject_cast<QAbstractButton *>(presenter.view()->stopButton());
    ASSERT_NE(stop, nullptr);
    stop->click();
    EXPECT_EQ(stops, 1);
}

TEST_F(RecordingOverlayPresenterTest, TheKeyboardIsTakenOnlyForTheUnknownWordField)
{
    RecordingOverlayPresenter presenter(state, fakeScreens());
    presenter.show();
    state.setUnknownWordPrompt(visiblePrompt(UnknownWordCandidate{QStringLiteral("Vantreo"), {}, 1}));
    presenter.setUnknownWordPromptActive(true);
    EXPECT_FALSE(presenter.panel()->acceptsKeyboard());
    // Stands in for a click on the card's text field; showing the card is not enough to take the
    // keyboard.
    Q_EMIT presenter.view()->keyboardWanted();
    EXPECT_TRUE(presenter.panel()->acceptsKeyboard());
    ASSERT_NE(presenter.panel()->windowHandle(), nullptr);
    // Checked on the native window as well as on the panel, because the platform acts on the
    // QWindow's flags. The handle is null until that window is created, hence the assertion before
    // it.
    EXPECT_FALSE(presenter.panel()->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));

    // Typing into the target gives the keyboard back.
    presenter.prepareForTextInsertion();
    // The panel is hidden but not destroyed, and it must refuse focus again so that the inserted
    // text reaches the target window.
    EXPECT_FALSE(presenter.isPanelShown());
    EXPECT_FALSE(presenter.panel()->acceptsKeyboard());
    EXPECT_TRUE(presenter.panel()->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

TEST_F(RecordingOverlayPresenterTest, TeardownThenShowBuildsANewPanel)
{
    RecordingOverlayPresenter presenter(state, fakeScreens());
    presenter.prepareForTextInsertion(); // no panel: nothing
    presenter.show();
    // A QPointer turns null when its object is deleted. No events run before the check, so
    // teardown() has to delete the panel at once, not later.
    QPointer<RecordingOverlayPanel> first = presenter.panel();
    presenter.teardown();
    EXPECT_TRUE(first.isNull());
    presenter.show();
    EXPECT_NE(presenter.panel(), nullptr);
    EXPECT_TRUE(presenter.isPanelShown());
}

TEST_F(RecordingOverlayPresenterTest, IdleAndNotHoveredNothingTicks)
{
    RecordingOverlayPresenter presenter(state, fakeScreens());
    presenter.show();
    // An idle bar sits on the desktop all the time, so it must not keep a timer running.
    EXPECT_FALSE(presenter.view()->isAnimating());
    state.setState(DictationState::recording());
    presenter.setRecordingActive(true);
    EXPECT_TRUE(presenter.view()->levelIndicator()->isVisible());
    // True even with animations switched off by SetUp: the switch does not stop the recording face
    // from ticking.
    EXPECT_TRUE(presenter.view()->isAnimating());
    state.setState(DictationState::idle());
    presenter.setRecordingActive(false);
    EXPECT_FALSE(presenter.view()->isAnimating());
}

TEST_F(RecordingOverlayPresenterTest, AnimatedChangesEndExactlyOnTheModesFrameAndPill)
{
    // Turned on before the presenter is built, overriding SetUp.
    RecordingOverlayPresenter::setAnimationsEnabled(true);
    DesktopRecordingOverlayView::setAnimationsEnabled(true);
    RecordingOverlayPresenter presenter(state, fakeScreens());
    presenter.show();
    // The three changes follow each other with no event loop between them, so each transition is
    // interrupted by the next; only the last target, the hovered pill, may show in the end.
    state.setState(DictationState::recording());
    presenter.setRecordingActive(true);
    state.setState(DictationState::idle());
    presenter.setRecordingActive(false);
    presenter.view()->setHover(true);
    // A spring is only nearly settled when its time is up; the end is exact.
    ASSERT_TRUE(quillane::test::waitUntil([&] { return !presenter.view()->isAnimating(); }, 3000));
    // The wait above watches only the view; the extra time lets the window's frame come to rest
    // too.
    quillane::test::spin(600);
    EXPECT_EQ(presenter.panel()->geometry(), presenter.panelFrame());
    EXPECT_EQ(presenter.panel()->geometry().size(), QSize(idlePillWidth(state.settings().shortcut), 62));
    // Compared exactly, so a spring stopped at, say, 0.999 fails.
    EXPECT_EQ(presenter.view()->expansion(), 1.0);
    // The switches are static and would otherwise stay on for tests that run later in the same
    // process.
    RecordingOverlayPresenter::setAnimationsEnabled(false);
    DesktopRecordingOverlayView::setAnimationsEnabled(false);
}

} // namespace
} // namespace quillane::ui
