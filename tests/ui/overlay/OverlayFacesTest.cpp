// Every face and card of the overlay drawn from a state, with its controls
// pressed, and a picture of each in light and dark.

#include "ui/kit/FocusRing.h"
#include "ui/overlay/DesktopRecordingOverlayView.h"
#include "ui/overlay/OverlayCards.h"
#include "ui/overlay/OverlayControls.h"
#include "ui/overlay/OverlayIndicators.h"

#include "OverlayTestSupport.h"
#include "ui/PictureContrast.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QAccessible>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace quillane::ui {
namespace {

using namespace quillane::ui::test;

// Light comes first and dark last. Loops over this array therefore leave the dark scheme in force,
// and whoever runs one has to put light back afterwards, as pictures() does.
const ColorScheme schemes[] = {ColorScheme::light, ColorScheme::dark};

// The fixture stands in for the controller. The view reads state and calls actions, but the
// callbacks here only record and nothing is written back to state. A test that wants the view to
// follow a click has to store the new value itself. Each view is a local of its test, so it is
// destroyed before the members it was built from.
class OverlayFacesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With animations off, a change reaches its end value within the call that causes it, so a
        // test can expect expansion() to be 1.0 on the line after a mouse move.
        DesktopRecordingOverlayView::setAnimationsEnabled(false);
        // The application's style, which the program installs before any window.
        installFocusRings();
        // The indicators get a fixed time, so a picture does not depend on the moment it is taken.
        // TearDown clears it again, because the setting is not part of the fixture and would carry
        // over into later tests.
        setIndicatorClockForTesting(12.5);
        actions.onHoverChanged = [this](bool hovered) { hoverReports.push_back(hovered); };
        actions.onStopRecording = [this] { calls << QStringLiteral("stop"); };
        actions.onApplyGrammar = [this] { calls << QStringLiteral("apply"); };
        actions.onSkipGrammar = [this] { calls << QStringLiteral("skipGrammar"); };
        // The bool is written as a number, so switching on is recorded as "autoApply=1", the form
        // the grammar card test compares with.
        actions.onSetAutoApplyGrammar = [this](bool on) { calls << QStringLiteral("autoApply=%1").arg(on); };
        actions.onAddUnknownWordMapping = [this] { calls << QStringLiteral("add"); };
        actions.onSkipUnknownWord = [this] { calls << QStringLiteral("skipWord"); };
        actions.onNeverAskUnknownWord = [this] { calls << QStringLiteral("never"); };
        // The text is recorded as received. A report of only the new letter would give "text=a"
        // where the typing test expects "text=Va".
        actions.onUnknownWordReplacementChanged = [this](QString text) { calls << QStringLiteral("text=") + text; };
    }
    void TearDown() override
    {
        setIndicatorClockForTesting(std::nullopt);
        useScheme(ColorScheme::light);
    }

    // A view at its frame size, shown offscreen.
    std::unique_ptr<DesktopRecordingOverlayView> makeView()
    {
        // The frame size is read from state once, here. A test sets up its state before calling
        // this, and a later change of face leaves the view at the old size until pictures() or the
        // test resizes it.
        auto view = std::make_unique<DesktopRecordingOverlayView>(state, actions);
        view->resize(overlayFrameSize(state));
        view->show();
        return view;
    }

    // Checks and saves the present face in both schemes and ends in light, whatever scheme was set
    // before. The text check does not stop the test, so a failure in one scheme still leaves both
    // pictures to look at.
    void pictures(DesktopRecordingOverlayView &view, const QString &name)
    {
        for (ColorScheme scheme : schemes) {
            useScheme(scheme);
            // The state may have changed since makeView(), for example from the idle pill to the
            // 214 by 56 capsule, so the size is taken anew before anything is drawn.
            view.resize(overlayFrameSize(state));
            // Every text of every face reads on its picture.
            EXPECT_EQ(pictures::unreadableTexts(&view), "")
                << name.toStdString() << (scheme == ColorScheme::dark ? " dark" : " light");
            savePicture(view, name);
        }
        useScheme(ColorScheme::light);
    }

    // The event is delivered directly and synchronously: its handler has finished when this
    // returns, so hoverReports can be checked on the next line. It also skips the window system,
    // so it is the view itself that has to decide whether the point lies on something drawn.
    void moveMouse(QWidget &widget, QPointF at)
    {
        QMouseEvent move(QEvent::MouseMove, at, widget.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&widget, &move);
    }

    AppState state{overlaySettings()};
    OverlayViewActions actions;
    QStringList calls;
    // Holds the whole history in order. Comparing the full vector also catches a report that came
    // twice or one that should not have come.
    std::vector<bool> hoverReports;
};

TEST_F(OverlayFacesTest, IdleBarGrowsOnlyWhenThePointerIsOnIt)
{
    auto view = makeView();
    const double width = idlePillWidth(state.settings().shortcut);
    EXPECT_EQ(view->face(), OverlayFace::idle);
    // The bar is 36 wide and centred, hence width / 2 - 18. It stands on the bottom edge of the 62
    // high frame: 54 + 8 = 62.
    EXPECT_EQ(view->idlePillRect(), QRectF(width / 2 - 18, 54, 36, 8));
    pictures(*view, QStringLiteral("idle-collapsed"));

    // Where nothing is drawn (the window takes no pointer there on a desktop): nothing.
    moveMouse(*view, QPointF(width / 2, 31));
    // The point at y = 31 is inside the area the grown pill will fill but above the bar, which
    // starts at 54. Growing there would mean reacting to a pointer over an empty part of the
    // window.
    EXPECT_TRUE(hoverReports.empty());
    // On the visible bar itself: the pill grows.
    moveMouse(*view, QPointF(width / 2, 58));
    // y = 58 is the middle of the bar's 54 to 62. The single report shows that the move went
    // through the same hover path that setHover() uses below.
    EXPECT_EQ(hoverReports, std::vector<bool>{true});
    EXPECT_EQ(view->expansion(), 1.0);
    EXPECT_EQ(view->idlePillRect(), QRectF(0, 0, width, 62));
    EXPECT_EQ(overlayPrimaryHintText(state),
              QStringLiteral("Press ") + state.settings().shortcut.displayText() + QStringLiteral(" to record"));
    pictures(*view, QStringLiteral("idle-expanded"));
    view->setHover(true); // unchanged: no report
    EXPECT_EQ(hoverReports.size(), 1u);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view.get(), &leave);
    // The inner parentheses keep the macro from splitting its arguments at the comma in the
    // braces. The list still has one true, so the repeated setHover(true) added nothing.
    EXPECT_EQ(hoverReports, (std::vector<bool>{true, false}));
}

// The expanded pill draws the whole hint for the user's own shortcut, the
// default or the longest one there is: its ink runs on to where the full text
// ends, and no ellipsis stands in for " to record".
TEST_F(OverlayFacesTest, TheExpandedPillDrawsTheWholeShortcutHint)
{
    struct Case {
        HotkeyShortcut shortcut;
        QString hint;
        QString picture;
    };
    // The second shortcut has all four modifiers and a long key name. It checks that the pill
    // widens with the text and is not merely wide enough for the default.
    const Case cases[] = {
        {HotkeyShortcut::commandShiftSpace, QStringLiteral("Press Ctrl+Shift+Space to record"),
         QStringLiteral("idle-expanded-whole-hint")},
        {HotkeyShortcut{AppleKeyboardConstants::keyDelete, 0x1B00},
         QStringLiteral("Press Ctrl+Shift+Alt+Super+Backspace to record"),
         QStringLiteral("idle-expanded-whole-hint-long-shortcut")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hint.toStdString());
        AppSettings settings = state.settings();
        settings.shortcut = c.shortcut;
        // The settings go in before makeView(), because the pill's width is worked out from the
        // shortcut and the frame size is read when the view is made.
        state.setSettings(settings);
        ASSERT_EQ(overlayPrimaryHintText(state), c.hint);
        auto view = makeView();
        view->setHover(true);
        const QRectF pill = view->idlePillRect();
        const DesktopRecordingOverlayView::IdleHintLayout hint = view->idleHintLayout();
        EXPECT_EQ(hint.primary, c.hint) << "drawn cut";
        const double textWidth = QFontMetricsF(hint.primaryFont).horizontalAdvance(c.hint);
        EXPECT_LE(textWidth, hint.columnWidth);
        // The row is 12 padding, 22 badge, 8 spacing, the text column and 12 padding again, so the
        // pill needs 54 more than the column. A column of 200 needs a pill at least 254 wide.
        EXPECT_LE(12 + 22 + 8 + hint.columnWidth + 12, pill.width());

        for (ColorScheme scheme : schemes) {
            SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
            useScheme(scheme);
            view->resize(overlayFrameSize(state));
            QImage picture(view->size(), QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            view->render(&picture);
            // The text column starts after the padding, the badge and the spacing.
            const int textLeft = int(pill.left()) + 12 + 22 + 8;
            // The pill's own colour is sampled two pixels inside the right end of the column at
            // mid height. The comparison below relies on no letter covering that pixel.
            const QColor fill = picture.pixelColor(textLeft + int(hint.columnWidth) - 2, int(pill.center().y()));
            // Stays at -1 when no pixel stands out from the fill, so a pill drawn without any text
            // fails the check below.
            int inkRight = -1;
            // Eight pixels are left out at the top and bottom to keep the pill's edge out of the
            // scan. Starting at textLeft keeps out the badge.
            for (int y = int(pill.top()) + 8; y < int(pill.bottom()) - 8; ++y) {
                for (int x = textLeft; x < textLeft + int(hint.columnWidth); ++x) {
                    const QColor pixel = picture.pixelColor(x, y);
                    // The differences of the three channels are added up. A pixel off by 30 in
                    // each gives 90 and is not counted, while 31 in each gives 93 and is. Faint
                    // shading and the soft edges of letters stay below the limit.
                    if (std::abs(pixel.red() - fill.red()) + std::abs(pixel.green() - fill.green())
                            + std::abs(pixel.blue() - fill.blue())
                        > 90) {
                        inkRight = std::max(inkRight, x);
                    }
                }
            }
            // The tolerance is needed because a letter's ink usually stops a little before its
            // advance width does, and the limit above drops its palest edge pixels.
            EXPECT_NEAR(inkRight, textLeft + textWidth, 4) << "the drawn hint ends elsewhere than the full text";
        }
        pictures(*view, c.picture);
    }
}

TEST_F(OverlayFacesTest, LanguageNoticeExpandsThePillWithoutHover)
{
    state.setTranscriptionLanguageSwitchFeedback(
        TranscriptionLanguageSwitchFeedback{QStringLiteral("de"), QStringLiteral("German"), QStringLiteral("DE")});
    auto view = makeView();
    // There was no mouse move and no setHover(): the notice alone holds the pill open, and its
    // language name takes the place of the shortcut hint.
    EXPECT_EQ(view->expansion(), 1.0);
    EXPECT_EQ(overlayPrimaryHintText(state), QStringLiteral("German"));
    EXPECT_EQ(overlayPhase(state), 2);
    pictures(*view, QStringLiteral("idle-language-notice"));

    // Still there when recording starts: the recording capsule shows, phase stays 2.
    state.setState(DictationState::recording());
    EXPECT_EQ(view->face(), OverlayFace::recording);
    // This asks for the size the state calls for, not the view's. The view was made for the idle
    // pill and has not been resized here.
    EXPECT_EQ(overlayFrameSize(state), QSize(214, 56));
    EXPECT_EQ(overlayPhase(state), 2);
}

TEST_F(OverlayFacesTest, RecordingAndProcessingCapsules)
{
    state.setState(DictationState::recording());
    auto view = makeView();
    EXPECT_EQ(view->face(), OverlayFace::recording);
    // A hover report while recording is ignored.
    view->setHover(true);
    EXPECT_TRUE(hoverReports.empty());
    // NaN has to stay last in this list. The level check after the loop reads what the last round
    // left behind, and with another value at the end it would no longer test how NaN is treated.
    for (const auto &[level, name] : std::vector<std::pair<double, QString>>{
             {0.0, QStringLiteral("recording-silent")},
             {0.7, QStringLiteral("recording-loud")},
             {std::numeric_limits<double>::quiet_NaN(), QStringLiteral("recording-nan-level")}}) {
        state.setRecordingInputLevel(level);
        pictures(*view, name);
    }
    EXPECT_EQ(view->levelIndicator()->level(), 0); // NaN counts as silence
    QTest::mouseClick(view->stopButton(), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{QStringLiteral("stop")});
    // Drawn as a symbol, named for a screen reader.
    QAccessibleInterface *stop = QAccessible::queryAccessibleInterface(view->stopButton());
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(QAccessible::Name), QStringLiteral("Stop Recording"));
    EXPECT_EQ(stop->role(), QAccessible::Button);

    // The flag decides whether processing is shown at all. With true the capsule and its activity
    // indicator appear, with false the face falls back to the idle pill unless an application is
    // being waited for.
    state.setState(DictationState::processing(true));
    EXPECT_EQ(view->face(), OverlayFace::processing);
    EXPECT_TRUE(view->activityIndicator()->isVisible());
    EXPECT_FALSE(view->levelIndicator()->isVisible());
    pictures(*view, QStringLiteral("processing"));

    // Processing without the indicator, and an error, show the idle pill.
    state.setState(DictationState::processing(false));
    EXPECT_EQ(view->face(), OverlayFace::idle);
    // Except while the words wait on their application: that is said, a long
    // name cut to the capsule's line.
    for (const auto &[application, name] :
         std::vector<std::pair<QString, QString>>{{QStringLiteral("Mousepad"), QStringLiteral("processing-waiting")},
                                                  {QStringLiteral("LibreOffice Writer Document Recovery"),
                                                   QStringLiteral("processing-waiting-long-name")}}) {
        // The state is still processing(false) here, so the application's name alone switches the
        // face. Clearing it after the loop brings the idle pill back.
        state.setWaitingForApplication(application);
        EXPECT_EQ(view->face(), OverlayFace::processing);
        // processingText() returns the name in full even for the long one. The shortening belongs
        // to the drawing, so it shows in the picture and not in this string.
        EXPECT_EQ(processingText(state), QStringLiteral("Waiting for %1\u2026").arg(application));
        pictures(*view, name);
    }
    state.setWaitingForApplication(std::nullopt);
    EXPECT_EQ(view->face(), OverlayFace::idle);
    state.setState(DictationState::error(QStringLiteral("boom")));
    EXPECT_EQ(view->face(), OverlayFace::idle);
}

TEST_F(OverlayFacesTest, GrammarCardShowsTheDiffAndReportsItsControls)
{
    state.setGrammarSuggestion(
        visibleGrammar(QStringLiteral("I has went to their house yesterday and buyed three apple."),
                       QStringLiteral("I went to their house yesterday and bought three apples.")));
    state.setUnknownWordPrompt(visiblePrompt(UnknownWordCandidate{QStringLiteral("Vantreo"), {}, 1}));
    auto view = makeView();
    EXPECT_EQ(view->face(), OverlayFace::grammarSuggestion); // grammar goes first
    GrammarSuggestionCard *card = view->grammarCard();
    ASSERT_TRUE(card->isVisible());
    EXPECT_FALSE(view->unknownWordCard()->isVisible());
    pictures(*view, QStringLiteral("grammar-card"));

    // The controls are looked up by object name. findChild() gives null for a name the card does
    // not use, so renaming a button in the card means changing it here as well.
    auto *skip = card->findChild<QAbstractButton *>(QStringLiteral("grammarSkipButton"));
    auto *apply = card->findChild<QAbstractButton *>(QStringLiteral("grammarApplyButton"));
    auto *autoApply = card->findChild<QAbstractButton *>(QStringLiteral("grammarAutoApplySwitch"));
    QTest::mouseClick(skip, Qt::LeftButton);
    QTest::mouseClick(apply, Qt::LeftButton);
    QTest::mouseClick(autoApply, Qt::LeftButton);
    // All three clicks can follow one another because the callbacks leave the state alone: neither
    // Skip nor Apply takes the card away in this test.
    EXPECT_EQ(calls,
              (QStringList{QStringLiteral("skipGrammar"), QStringLiteral("apply"), QStringLiteral("autoApply=1")}));
    // The switch shows the stored setting until the controller stores the flip.
    EXPECT_FALSE(autoApply->isChecked());
    // The test now does the controller's part. Only the stored setting turns the switch on, the
    // click before it did not.
    AppSettings settings = state.settings();
    settings.autoApplyGrammarSuggestions = true;
    state.setSettings(settings);
    EXPECT_TRUE(autoApply->isChecked());

    // Applying: both buttons do nothing and Apply reads "Applying".
    GrammarSuggestionState applying = state.grammarSuggestion();
    applying.isApplying = true;
    state.setGrammarSuggestion(applying);
    calls.clear();
    QTest::mouseClick(skip, Qt::LeftButton);
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(apply->text(), QStringLiteral("Applying"));
    pictures(*view, QStringLiteral("grammar-card-applying"));
}

TEST_F(OverlayFacesTest, GrammarCardCutsLongTextsAndShowsMarkupAsText)
{
    QString longOriginal;
    QString longRewrite;
    for (int i = 0; i < 150; ++i) {
        longOriginal += QStringLiteral("word%1 ").arg(i);
        longRewrite += QStringLiteral("Word%1, ").arg(i);
    }
    state.setGrammarSuggestion(visibleGrammar(longOriginal, longRewrite));
    auto view = makeView();
    GrammarSuggestionCard *card = view->grammarCard();
    // With 150 words both texts overflow their boxes. The original is held to five lines and the
    // rewrite to eight, which is what lets the card keep one size.
    EXPECT_EQ(card->transcriptText()->visibleLineCount(), 5);
    EXPECT_TRUE(card->transcriptText()->isTruncated());
    EXPECT_EQ(card->correctionText()->visibleLineCount(), 8);
    // The card keeps its size whatever the texts.
    EXPECT_EQ(card->size(), QSize(720, 364));
    pictures(*view, QStringLiteral("grammar-card-long"));
    // Squeezed by the card, a box shows whole lines only: below the last
    // line that fits, nothing is drawn.
    for (DiffTextView *box : {card->transcriptText(), card->correctionText()}) {
        QImage drawn(box->size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, so on the transparent image each
        // pixel with alpha was painted by the box itself.
        box->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        const double lineSpacing = QFontMetricsF(box->font()).lineSpacing();
        // The height of the whole lines that fit. A box 100 high with a spacing of 17 holds
        // floor(100.5 / 17) = 5 lines, or 85 pixels. The added half pixel saves a line whose
        // height was rounded down: 85 pixels at 17.05 still counts as five. At least one line is
        // assumed even in a lower box.
        const int fitting = int(std::max(1.0, std::floor((box->height() + 0.5) / lineSpacing)) * lineSpacing);
        int drawnBelow = 0;
        // Starting one pixel further down forgives a row touched by rounding. Each painted pixel
        // below that counts as one.
        for (int y = fitting + 1; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                drawnBelow += qAlpha(drawn.pixel(x, y)) != 0;
            }
        }
        EXPECT_EQ(drawnBelow, 0) << "half a line shows below line " << fitting / lineSpacing;
    }

    state.setGrammarSuggestion(
        visibleGrammar(QStringLiteral("<b>bold</b> & <script>x</script>"), QStringLiteral("<i>bold</i> &amp; done")));
    // The rewrite has to come back letter for letter: the tags are kept, and "&amp;" is not turned
    // into a plain ampersand.
    EXPECT_EQ(plainText(card->correctionText()->diffText()), QStringLiteral("<i>bold</i> &amp; done"));
    pictures(*view, QStringLiteral("grammar-card-markup"));

    // The texts differ only in letter case and in the number of spaces, and neither counts as a
    // change, so no run may carry a mark.
    state.setGrammarSuggestion(visibleGrammar(QStringLiteral("Same text"), QStringLiteral("same   TEXT")));
    for (const GrammarDiffRun &run : card->correctionText()->diffText()) {
        EXPECT_EQ(run.mark, GrammarDiffMark::none);
    }
    state.setGrammarSuggestion(visibleGrammar(QStringLiteral("Something said"), QString()));
    pictures(*view, QStringLiteral("grammar-card-empty-rewrite"));
}

TEST_F(OverlayFacesTest, CardHoverIsWrittenOnlyWhileVisible)
{
    state.setGrammarSuggestion(visibleGrammar(QStringLiteral("a b"), QStringLiteral("a c")));
    auto view = makeView();
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(view->grammarCard(), &enter);
    // The card writes the hover into the state itself. There is no callback for it among the
    // actions, so calls would show nothing.
    EXPECT_TRUE(state.grammarSuggestion().isHovering);
    // Hidden (during its exit): a late leave changes nothing.
    state.setGrammarSuggestion(GrammarSuggestionState::inactive());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view->grammarCard(), &leave);
    // The whole state is compared, so a leave event that touched even the hover flag of an
    // inactive suggestion would fail here.
    EXPECT_EQ(state.grammarSuggestion(), GrammarSuggestionState::inactive());
}

TEST_F(OverlayFacesTest, UnknownWordCardReportsTypingAndButtons)
{
    state.setUnknownWordPrompt(visiblePrompt(UnknownWordCandidate{
        QStringLiteral("Vantreo"), QStringLiteral("we shipped the Vantreo build to the beta group on friday"), 1.4}));
    auto view = makeView();
    EXPECT_EQ(view->face(), OverlayFace::unknownWordPrompt);
    UnknownWordPromptCard *card = view->unknownWordCard();
    EXPECT_EQ(card->wordLabel()->text(), QStringLiteral("Vantreo"));
    EXPECT_FALSE(card->passageLabel()->isHidden());
    pictures(*view, QStringLiteral("unknown-word-card"));

    // Each keystroke reports the whole text; the controller stores it back.
    QTest::keyClicks(card->field(), QStringLiteral("Van"));
    // Nothing is stored back between the keys, yet the text goes on growing: the field keeps what
    // was typed on its own.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("text=V"), QStringLiteral("text=Va"), QStringLiteral("text=Van")}));
    calls.clear();
    QTest::keyClick(card->field(), Qt::Key_Return);
    // Return reports nothing, neither a text nor an add. The mapping is added only through its
    // button.
    EXPECT_TRUE(calls.isEmpty());
    UnknownWordPromptState typed = state.unknownWordPrompt();
    typed.replacementText = QStringLiteral("Vantrio");
    // Storing a replacement text overwrites the "Van" that was typed. It must not come back as a
    // typing report: calls is not cleared before the buttons are checked, so an extra
    // "text=Vantrio" would fail there.
    state.setUnknownWordPrompt(typed);
    EXPECT_EQ(card->field()->text(), QStringLiteral("Vantrio"));
    pictures(*view, QStringLiteral("unknown-word-card-typed"));

    // An empty field still lets Add Mapping through; the controller decides.
    for (const char *name : {"unknownWordSkipButton", "unknownWordNeverAskButton", "unknownWordAddMappingButton"}) {
        QTest::mouseClick(card->findChild<QAbstractButton *>(QLatin1String(name)), Qt::LeftButton);
    }
    EXPECT_EQ(calls, (QStringList{QStringLiteral("skipWord"), QStringLiteral("never"), QStringLiteral("add")}));

    UnknownWordPromptState applying = state.unknownWordPrompt();
    applying.isApplying = true;
    state.setUnknownWordPrompt(applying);
    calls.clear();
    for (const char *name : {"unknownWordSkipButton", "unknownWordNeverAskButton", "unknownWordAddMappingButton"}) {
        QTest::mouseClick(card->findChild<QAbstractButton *>(QLatin1String(name)), Qt::LeftButton);
    }
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(card->findChild<QAbstractButton *>(QStringLiteral("unknownWordAddMappingButton"))->text(),
              QStringLiteral("Adding"));
    pictures(*view, QStringLiteral("unknown-word-card-adding"));
}

TEST_F(OverlayFacesTest, UnknownWordCardWithoutCandidateOrPassage)
{
    state.setUnknownWordPrompt(visiblePrompt(std::nullopt));
    auto view = makeView();
    UnknownWordPromptCard *card = view->unknownWordCard();
    EXPECT_EQ(card->wordLabel()->text(), QStringLiteral("Unknown"));
    // isHidden() tells whether the label itself was hidden, whatever its parents do. isVisible()
    // would also be false merely because the card is not on screen.
    EXPECT_TRUE(card->passageLabel()->isHidden());
    pictures(*view, QStringLiteral("unknown-word-card-no-candidate"));

    state.setUnknownWordPrompt(visiblePrompt(UnknownWordCandidate{QStringLiteral("Qzx"), QString(), 1}));
    EXPECT_TRUE(card->passageLabel()->isHidden());
}

// --- Changes of face, with the animations on and stepped by hand ---------------

class OverlayTransitionsTest : public OverlayFacesTest {
protected:
    // The order matters: the base SetUp switches the animations off, so they have to be switched
    // on after it.
    void SetUp() override
    {
        OverlayFacesTest::SetUp();
        DesktopRecordingOverlayView::setAnimationsEnabled(true);
    }
    void TearDown() override
    {
        DesktopRecordingOverlayView::setAnimationsEnabled(false);
        OverlayFacesTest::TearDown();
    }

    // The view drawn on nothing: the alpha channel shows what it paints.
    static QImage rendered(QWidget &view)
    {
        // The size is that of the view at this moment. Two renderings can be compared point by
        // point only if the view was not resized in between.
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    static int alphaAt(const QImage &image, QPoint point) { return qAlpha(image.pixel(point)); }
    // Where the drawing along a row (or down a column) is at least half opaque.
    static std::pair<int, int> rowExtent(const QImage &image, int y, int threshold)
    {
        // The threshold is an alpha value from 0 to 255 picked by the caller. Both ends are
        // inclusive, so the width is last - first + 1, and a row with nothing drawn gives -1 for
        // both.
        int first = -1;
        int last = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) >= threshold) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        return {first, last};
    }
    static int lowestDrawn(const QImage &image, int x, int threshold)
    {
        for (int y = image.height() - 1; y >= 0; --y) {
            if (qAlpha(image.pixel(x, y)) >= threshold) {
                return y;
            }
        }
        return -1;
    }
    // Steps the running change to where it is about half done.
    static void stepToHalfway(DesktopRecordingOverlayView &view, QAbstractAnimation *transition,
                              const std::function<double()> &progress)
    {
        // Progress is asked for instead of taking half the duration, since the two need not match.
        // The loop stops at the first step of 5 ms that reaches 0.5. It does nothing if progress
        // is already there on entry, so callers rewind the change to 0 first.
        for (int time = 0; time <= transition->duration() && progress() < 0.5; time += 5) {
            transition->setCurrentTime(time);
        }
        Q_UNUSED(view);
    }
    // The change of face is over: nothing is drawn through an effect any more.
    static void expectFaceSettled(DesktopRecordingOverlayView &view)
    {
        EXPECT_EQ(view.faceTransition()->state(), QAbstractAnimation::Stopped);
        EXPECT_EQ(view.faceProgress(), 1.0);
        // The search covers all descendants, so an effect left on a button deep inside a card is
        // found too.
        for (QWidget *child : view.findChildren<QWidget *>()) {
            EXPECT_EQ(child->graphicsEffect(), nullptr) << child->objectName().toStdString();
        }
    }
    // Nothing moves (the idle pill and the cards), so nothing runs.
    static void expectAtRest(DesktopRecordingOverlayView &view)
    {
        // Changes that were not stepped by hand, such as the pill's growth, run in real time, so
        // they are given time to finish before the check.
        EXPECT_TRUE(quillane::test::waitUntil([&] { return !view.isAnimating(); }));
        expectFaceSettled(view);
        for (QTimer *timer : view.findChildren<QTimer *>()) {
            EXPECT_FALSE(timer->isActive()) << timer->objectName().toStdString();
        }
    }
};

TEST_F(OverlayTransitionsTest, ACardGrowsFromItsBottomCentreAsItFadesInAndShrinksAsItGoes)
{
    auto view = makeView();
    // The size is set before the change and kept throughout, so the point (360, 182), half of 720
    // by 364, is the middle of the window in each rendering.
    view->resize(720, 364); // the card's window, as the presenter sizes it
    expectAtRest(*view);
    const QPoint cardMiddle(360, 182);

    state.setGrammarSuggestion(visibleGrammar(QStringLiteral("their car"), QStringLiteral("there car")));
    EXPECT_EQ(view->face(), OverlayFace::grammarSuggestion);
    ASSERT_TRUE(view->isAnimating());
    QAbstractAnimation *transition = view->faceTransition();
    transition->setCurrentTime(0);
    EXPECT_EQ(alphaAt(rendered(*view), cardMiddle), 0) << "the card starts unseen";

    stepToHalfway(*view, transition, [&] { return view->faceProgress(); });
    const double progress = view->faceProgress();
    // A step can overshoot 0.5, so a range is accepted. The checks below use the progress actually
    // reached and need it to be clearly neither the start nor the end.
    ASSERT_GT(progress, 0.4);
    ASSERT_LT(progress, 0.9);
    const QImage halfway = rendered(*view);
    savePicture(*view, QStringLiteral("transition-grammar-card-entering"));
    const int halfwayAlpha = alphaAt(halfway, cardMiddle);
    transition->setCurrentTime(transition->duration());
    expectAtRest(*view);
    const QImage settled = rendered(*view);
    EXPECT_GT(alphaAt(settled, cardMiddle), 200);
    EXPECT_GT(halfwayAlpha, 40);
    EXPECT_LT(halfwayAlpha, alphaAt(settled, cardMiddle) - 40) << "half faded";

    // Halfway the card is narrower, centred, and stands on the same bottom edge.
    const auto [fullLeft, fullRight] = rowExtent(settled, cardMiddle.y(), 20);
    // The limit is 10 here and 20 for the settled card because the card is about half faded.
    // Halving the limit finds roughly the same outline in both.
    const auto [halfLeft, halfRight] = rowExtent(halfway, cardMiddle.y(), 10);
    ASSERT_GE(fullLeft, 0);
    ASSERT_GE(halfLeft, 0);
    const double fullWidth = fullRight - fullLeft + 1;
    // The card is scaled from 0.96 to 1 as progress goes from 0 to 1. At 0.5 the factor is 0.98,
    // so a card 700 pixels wide is expected at 686.
    const double expectedWidth = fullWidth * (0.96 + 0.04 * progress);
    EXPECT_NEAR(halfRight - halfLeft + 1, expectedWidth, 3.0);
    // Left plus right is twice the middle, so a difference of 2 lets the card's centre move by one
    // pixel at most.
    EXPECT_NEAR(halfLeft + halfRight, fullLeft + fullRight, 2.0);
    // The shrunken card loses at most 2 percent of its width on each side, about 14 pixels, so a
    // column 40 pixels in still crosses it.
    const int column = fullLeft + 40;
    EXPECT_NEAR(lowestDrawn(halfway, column, 10), lowestDrawn(settled, column, 20), 2.0);

    // Going: the old card is fully there at first and shrinks as it fades.
    state.setGrammarSuggestion(GrammarSuggestionState::inactive());
    EXPECT_EQ(view->face(), OverlayFace::idle);
    transition->setCurrentTime(0);
    EXPECT_GT(alphaAt(rendered(*view), cardMiddle), 200);
    stepToHalfway(*view, transition, [&] { return view->faceProgress(); });
    const auto [goingLeft, goingRight] = rowExtent(rendered(*view), cardMiddle.y(), 10);
    // At half way the scale takes off about 14 pixels. Asking for more than 4 tells real shrinking
    // from rounding, and from a card that only fades.
    EXPECT_LT(goingRight - goingLeft + 1, fullWidth - 4);
    transition->setCurrentTime(transition->duration());
    EXPECT_EQ(alphaAt(rendered(*view), cardMiddle), 0);
    expectAtRest(*view);
}

TEST_F(OverlayTransitionsTest, TheOtherFacesFade)
{
    auto view = makeView();
    // The middle of the recording capsule; the idle bar lies below it.
    const QPoint capsuleMiddle(124, 62 - 28 - 2);
    state.setState(DictationState::recording());
    QAbstractAnimation *transition = view->faceTransition();
    ASSERT_EQ(transition->state(), QAbstractAnimation::Running);
    transition->setCurrentTime(0);
    // The view keeps the 62 high idle frame, so the point lies at y = 62 - 28 - 2 = 32. The idle
    // bar begins at 54, which means the alpha here comes from the capsule and not from the bar
    // fading out.
    EXPECT_LT(alphaAt(rendered(*view), capsuleMiddle), 10);
    stepToHalfway(*view, transition, [&] { return view->faceProgress(); });
    const int halfway = alphaAt(rendered(*view), capsuleMiddle);
    savePicture(*view, QStringLiteral("transition-recording-entering"));
    transition->setCurrentTime(transition->duration());
    const int settled = alphaAt(rendered(*view), capsuleMiddle);
    EXPECT_GT(settled, 230);
    EXPECT_GT(halfway, 40);
    EXPECT_LT(halfway, settled - 40);
    expectFaceSettled(*view);

    // Recording to processing fades too; the meter and stop button go with it.
    state.setState(DictationState::processing(true));
    EXPECT_EQ(transition->state(), QAbstractAnimation::Running);
    // The stop button goes as soon as the state changes, while the fade is still running, so it
    // cannot be pressed once recording is over.
    EXPECT_FALSE(view->stopButton()->isVisible());
    transition->setCurrentTime(transition->duration());
    expectFaceSettled(*view);

    // A hidden overlay ends a change at once, and a change while hidden is
    // not animated.
    state.setState(DictationState::idle());
    EXPECT_EQ(transition->state(), QAbstractAnimation::Running);
    // The change was seen running just before, so it is the hiding that ends it: nobody steps it
    // to its end this time.
    view->hide();
    expectAtRest(*view);
    state.setState(DictationState::recording());
    expectFaceSettled(*view);
}

TEST_F(OverlayTransitionsTest, TheLanguageChipGrowsFromItsCentreAndFadesOutWithItsLabel)
{
    auto view = makeView();
    EXPECT_EQ(view->chipProgress(), 0.0);
    state.setTranscriptionLanguageSwitchFeedback(
        TranscriptionLanguageSwitchFeedback{QStringLiteral("de"), QStringLiteral("German"), QStringLiteral("DE")});
    QAbstractAnimation *chip = view->chipTransition();
    ASSERT_EQ(chip->state(), QAbstractAnimation::Running);
    chip->setCurrentTime(0);
    EXPECT_EQ(view->chipProgress(), 0.0);
    // The pill grows on its own spring; the chip is judged on the grown pill.
    ASSERT_TRUE(quillane::test::waitUntil([&] { return view->expansion() == 1.0; }));
    // The wait above ran the event loop, and the chip moved on in the meantime. It is put back to
    // the start so that the stepping begins below half.
    chip->setCurrentTime(0);
    stepToHalfway(*view, chip, [&] { return view->chipProgress(); });
    savePicture(*view, QStringLiteral("transition-language-chip-entering"));
    chip->setCurrentTime(chip->duration());
    EXPECT_EQ(view->chipProgress(), 1.0);
    expectAtRest(*view);

    // The notice ends: the chip fades out still showing its label.
    state.setTranscriptionLanguageSwitchFeedback(std::nullopt);
    ASSERT_EQ(chip->state(), QAbstractAnimation::Running);
    // On the way out progress runs from 1 down to 0 as time goes forward. At a quarter of the
    // duration it has to lie strictly between them, which shows a fade and not a jump.
    chip->setCurrentTime(chip->duration() / 4);
    EXPECT_GT(view->chipProgress(), 0.0);
    EXPECT_LT(view->chipProgress(), 1.0);
    chip->setCurrentTime(chip->duration());
    EXPECT_EQ(view->chipProgress(), 0.0);
    expectAtRest(*view);
}

} // namespace
} // namespace quillane::ui
