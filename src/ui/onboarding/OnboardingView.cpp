/*
 * Draws the guided setup window as a rail, a top bar and one stage at a time, picked by a screen
 * index. State signals arrive in one slot, which compares them with remembered values, may move
 * the screen on, and then refreshes. A refresh rebuilds the stage on a later event-loop turn when
 * its structure key has changed, and otherwise runs small closures that update texts and values in
 * place. Button handlers change the state through the controller. While setup runs, the frame is
 * locked around its progress bar. The practice field outlives the stages and must leave one before
 * it is deleted.
 */
#include "ui/onboarding/OnboardingView.h"

#include "ui/kit/AccessibleButtons.h"
#include "ui/kit/ChoiceSets.h"
#include "ui/kit/FocusPlace.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/PathText.h"
#include "ui/kit/WindowInput.h"
#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/QuillaneTheme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillane::ui::onboarding {

namespace {

using Face = OnboardingBlocks::Face;

// Room around the setup's progress bar for its focus ring.
constexpr int setupProgressRingRoom = 5;

// Marks the controls a preparation in Settings disables (setup's presets and
// "Prepare Quillane"): the keyboard on one of them waits on setup's progress.
constexpr char waitsOnSettingsPreparation[] = "quillaneWaitsOnSettingsPreparation";

// While setup locks every control, its progress holds the keyboard's place:
// a screen reader reads what setup is doing from it, and no key does
// anything there (nor scrolls it out of sight); Tab stays on it, having
// nowhere else to go.
class SetupProgressBar final : public QProgressBar {
protected:
    // Accepting the event ends its way here. Ignored, it would travel up through the parents,
    // where the scroll area and the view's own page-key handling could act on it.
    void keyPressEvent(QKeyEvent *event) override { event->accept(); }
};

// The texts that go with one typing context. The typing context stage shows the card texts and the
// recommendation, the ready stage the rest. The table below fills the fields by position and they
// are nearly all QString, so reordering them here without reordering the table still compiles and
// puts the wrong text in the wrong place.
struct ContextTexts {
    OnboardingTypingContext context;
    QString cardTitle;
    QString cardSubtitle;
    // Body of the second quick-step card on the ready stage, so it finishes the thought "Check
    // Refinement".
    QString stepDetail;
    QString scenarioTitle;
    QString scenarioPrompt;
    // Shown as it stands in a monospaced box on the ready stage. It may hold line breaks, as the
    // notes entry does for its numbered list.
    QString expectedOutput;
    // The coding entry's text is also used for a technical user whatever contexts were picked, see
    // recommendationSummary().
    QString recommendation;
};

// The entries' order matters twice: it is the order of the cards in the grid, and the last entry
// is what textsFor() falls back to. A new context belongs before general writing.
const std::vector<ContextTexts> &contextTexts()
{
    // Built on the first call and kept until the program ends, so the references textsFor() hands
    // out stay valid while a stage is being built from them.
    static const std::vector<ContextTexts> texts{
        {OnboardingTypingContext::messaging, QStringLiteral("Messages & Chats"),
         QStringLiteral("Fast replies, chat apps, and informal writing."),
         QStringLiteral("Watch for cleaner punctuation and message-style phrasing."), QStringLiteral("Message reply"),
         QStringLiteral(
             "Try saying a short message reply with punctuation, for example: hey comma I can do 3pm period"),
         QStringLiteral("Hey, I can do 3pm."),
         QStringLiteral("We’ll emphasize fast message-style dictation and lighter formatting examples.")},
        {OnboardingTypingContext::email, QStringLiteral("Email"),
         QStringLiteral("More polished punctuation and structure."),
         QStringLiteral("Watch for polished punctuation and email-friendly structure."),
         QStringLiteral("Email follow-up"),
         QStringLiteral("Try saying a short email update with punctuation and structure."),
         QStringLiteral("Quick update: I finished the review and will send the draft this afternoon."),
         QStringLiteral("We’ll emphasize polished punctuation and email-style dictation examples.")},
        {OnboardingTypingContext::notes, QStringLiteral("Notes & Docs"),
         QStringLiteral("Lists, notes, and idea capture."),
         QStringLiteral("Watch for structured notes and list formatting."), QStringLiteral("Quick note"),
         QStringLiteral("Try dictating a short list or note with clear items."),
         QStringLiteral("1. Review onboarding flow\n2. Verify permissions\n3. Ship Home improvements"),
         QStringLiteral("We’ll emphasize lists, notes, and structure during guided setup.")},
        {OnboardingTypingContext::coding, QStringLiteral("Code & Prompts"),
         QStringLiteral("Syntax-aware dictation and developer jargon."),
         QStringLiteral("Watch for syntax-aware phrasing and developer terminology."), QStringLiteral("Coding prompt"),
         QStringLiteral("Try dictating a short coding instruction or identifier-heavy sentence."),
         QStringLiteral("Please update userProfileId and retry the sync request."),
         QStringLiteral(
             "We’ll bias setup toward coding examples, syntax-aware refinement, and prompt-heavy workflows.")},
        {OnboardingTypingContext::generalWriting, QStringLiteral("General Writing"),
         QStringLiteral("A balanced default for everything else."),
         QStringLiteral("Watch for clean formatting and readable sentence flow."), QStringLiteral("General writing"),
         QStringLiteral("Try dictating one short paragraph and listen for clean punctuation."),
         QStringLiteral("Quillane should turn this short dictation into clean, readable text."),
         QStringLiteral("We’ll start with a balanced dictation flow and personalize from there.")},
    };
    return texts;
}

// A plain search over the few entries. It always has something to return: a context without an
// entry of its own gets the last one, general writing, so callers need no check.
const ContextTexts &textsFor(OnboardingTypingContext context)
{
    for (const ContextTexts &texts : contextTexts()) {
        if (texts.context == context) {
            return texts;
        }
    }
    return contextTexts().back();
}

// Indexed by screen index, so the order has to follow the cases in buildStage(). The bound is
// explicit: one text too many does not compile, but one too few leaves an empty string at the end.
// forgetStepHelp() recognises guidance by comparing with these exact strings, so a text altered
// before it is shown would no longer be cleared.
const QString helpTexts[OnboardingView::totalScreens] = {
    QStringLiteral("Intro: understand what Quillane does and how setup will adapt to you."),
    QStringLiteral("Tell us what you type most often so Quillane can recommend the right refinement flow."),
    QStringLiteral("Set your work environment and defaults for language and hands-free usage."),
    QStringLiteral("Permissions: grant microphone access for dictation."),
    QStringLiteral("Accessibility: allow Quillane to insert text into your active app."),
    QStringLiteral("Setup: install the speech engine and download a model."),
    QStringLiteral("Ready: press your shortcut to start/stop dictation instantly."),
};

// A bare vertical container without margins. It has no parent yet: whoever calls this must put it
// into a layout or a scroll area, which then owns it.
QWidget *column(int spacing, Qt::Alignment alignment = {})
{
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Left unset unless asked for, because an aligned layout is held to its size hint instead of
    // filling the room it is given, which matters for wrapped text.
    if (alignment) {
        layout->setAlignment(alignment);
    }
    return widget;
}

// The cast is unchecked, so this is only for widgets made by column(), whose layout is known to be
// a QVBoxLayout.
QVBoxLayout *layoutOf(QWidget *widget)
{
    return static_cast<QVBoxLayout *>(widget->layout());
}

// A widget narrower than its column, at the leading edge. Added to the column
// directly, its wrapped height would be reckoned at the column's width, and the
// column would squeeze the cards above it by the lines that makes it miss.
QWidget *besideStretch(QWidget *narrow)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(narrow);
    // The stretch swallows the width left over, so the narrow widget stays at the leading edge and
    // its height is worked out at its own width.
    layout->addStretch(1);
    return row;
}

} // namespace

// The order here matters. The remembered values are read before the signals are connected, so what
// is already true at construction does not count as a change. The practice field exists before
// buildFrame(), which colours it, and the first stage comes last, since it needs the scroll area
// and the footer holder the frame creates.
OnboardingView::OnboardingView(AppController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_appState(controller.appState())
    , m_blocks(QuillaneTheme::instance().scheme())
{
    setObjectName(QStringLiteral("onboardingView"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The last values seen, against which stateChanged() finds the moment something starts or
    // ends. Starting from the current state keeps a permission granted long ago from moving the
    // screen on by itself.
    m_lastBootstrapInProgress = m_appState.onboarding().isEnvironmentBootstrapInProgress;
    m_lastAccessibilityAuthorized = m_appState.permissions().accessibilityAuthorized;
    m_lastTestRecordingInProgress = m_appState.onboarding().isTestRecordingInProgress;
    m_lastPreparingGrammarModel = m_appState.isPreparingGrammarModel();

    // The card takes the window's room up to its full size (stretched far
    // more than the margins beside it) and stays centred in what is left.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_cardRow = new QHBoxLayout;
    m_cardRow->setContentsMargins(0, 0, 0, 0);
    // Two equal stretches, one for each margin. buildFrame() inserts the card at index 1, between
    // them, and applyScheme() relies on the same two staying in place when it replaces the card.
    m_cardRow->addStretch(1);
    m_cardRow->addStretch(1);
    outer->addLayout(m_cardRow);

    // The practice field lives as long as the view: the stages are built
    // again when their structure changes, and the dictated words must not go
    // with them.
    m_practiceField = new QPlainTextEdit(this);
    m_practiceField->setObjectName(QStringLiteral("practiceField"));
    m_practiceField->setAccessibleName(QStringLiteral("Practice field"));
    m_practiceField->setPlaceholderText(QStringLiteral("Your practice dictation appears here."));
    // Without this, Tab would type a tab character and the keyboard could not leave the field.
    m_practiceField->setTabChangesFocus(true);
    m_practiceField->setFixedHeight(64);
    m_practiceField->document()->setDocumentMargin(8);
    m_practiceField->setFont(OnboardingBlocks::font(Face::rounded, 14.4, QFont::Medium));
    m_practiceField->hide();

    buildFrame();

    // One slot for all of these, so stateChanged() does not learn which signal called it and has
    // to compare values. It can run several times for one user action and must give the same
    // result when nothing changed. The braced list also needs signals of one and the same
    // signature, or the type of the loop variable cannot be deduced.
    for (auto signal :
         {&AppState::onboardingChanged, &AppState::permissionsChanged, &AppState::isModelReadyChanged,
          &AppState::isWhisperCLIReadyChanged, &AppState::isGemmaRuntimeReadyChanged, &AppState::settingsChanged,
          &AppState::isGrammarModelReadyChanged, &AppState::grammarEngineMissingReasonChanged,
          &AppState::isPreparingGrammarModelChanged, &AppState::grammarModelDownloadFractionChanged,
          &AppState::grammarModelDownloadStatusTextChanged, &AppState::backgroundModelDownloadStatusTextChanged,
          &AppState::backgroundModelDownloadErrorChanged, &AppState::isPreparingModelChanged,
          &AppState::modelDownloadFractionChanged, &AppState::modelDownloadStatusTextChanged}) {
        connect(&m_appState, signal, this, &OnboardingView::stateChanged);
    }
    // Open or hidden, the window follows the theme: a reopened one shows the scheme in force.
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, &OnboardingView::applyScheme);
    // Built directly, not queued, so that the view has its first stage, banner and footer before
    // anyone shows it.
    rebuildStage();
}

OnboardingCoordinator *OnboardingView::coordinator() const
{
    // Null when there is no controller. The stages' button handlers test the result at the time of
    // the click, not when the stage is built.
    return m_controller ? &m_controller->onboardingCoordinator() : nullptr;
}

// --- Navigation -------------------------------------------------------------------

void OnboardingView::setScreenIndex(int index)
{
    // Both the rail and the Back and Continue buttons come through here. Their targets are clamped
    // first, so Back on the first screen and Continue on the last arrive with the current index
    // and stop here, without a rebuild or a lost focus.
    if (index == m_screenIndex) {
        return;
    }
    // Done while the old index still holds. Clearing the text changes the state, and a refresh
    // that this sets off then finds the built screen matching instead of queueing one more
    // rebuild.
    forgetStepHelp();
    m_screenIndex = index;
    // The switch for assistive technologies is flipped outside the application, so its state is
    // read again on arrival. If that finds it newly on and signals at once, stateChanged() moves
    // on to screen 5 from inside this call. The rebuild below reads m_screenIndex rather than the
    // argument, so it still builds the right stage.
    if (index == 4 && m_controller) {
        m_controller->refreshEnvironmentSnapshot();
    }
    rebuildStage();
}

void OnboardingView::goToNextScreen()
{
    setScreenIndex(std::min(m_screenIndex + 1, totalScreens - 1));
}

void OnboardingView::goToPreviousScreen()
{
    setScreenIndex(std::max(m_screenIndex - 1, 0));
}

void OnboardingView::navigateTo(RailSection section)
{
    // Each section opens at its first screen: 0, 3, 5 or 6. These numbers mirror the ranges in
    // activeRailSection(), so a screen added or moved has to be changed in both, as well as in
    // buildStage() and structureKey().
    int target = 0;
    switch (section) {
    case RailSection::welcome:
        target = 0;
        break;
    case RailSection::permissions:
        target = 3;
        break;
    case RailSection::setup:
        target = 5;
        break;
    case RailSection::ready:
        target = 6;
        break;
    }
    // A section that is not unlocked yet is not refused but cut back. With screen 3 as the
    // highest, a click on READY asks for 6 and opens 3.
    setScreenIndex(std::min(target, highestUnlockedScreen));
}

OnboardingView::RailSection OnboardingView::activeRailSection() const
{
    // Several screens share a rail item: 0 to 2 light up INTRO, 3 and 4 PERMISSIONS, 5 SETUP and
    // the rest READY.
    if (m_screenIndex <= 2) {
        return RailSection::welcome;
    }
    if (m_screenIndex <= 4) {
        return RailSection::permissions;
    }
    return m_screenIndex == 5 ? RailSection::setup : RailSection::ready;
}

bool OnboardingView::isSystemReady() const
{
    // Asks whether dictation can work now, with whichever model is in place. It does not ask for
    // the preset chosen on the setup stage, so the rail can say the system is active while that
    // preset is still pending there.
    const PermissionSnapshot &permissions = m_appState.permissions();
    return permissions.microphoneAuthorized && permissions.accessibilityAuthorized
        && m_appState.isCurrentSpeechEngineReady() && m_appState.isModelReady();
}

QString OnboardingView::systemStatusMessage() const
{
    // The first match wins, so the order is a ranking. A running setup is named before a missing
    // permission, and the microphone before accessibility: with both permissions missing, the text
    // speaks of the microphone until it is granted.
    if (isSystemReady()) {
        return QStringLiteral("Quillane is ready for dictation.");
    }
    if (m_appState.onboarding().isEnvironmentBootstrapInProgress) {
        return QStringLiteral("Looking for whisper-cli and downloading the model...");
    }
    if (!m_appState.permissions().microphoneAuthorized) {
        return QStringLiteral("Waiting for microphone permission.");
    }
    if (!m_appState.permissions().accessibilityAuthorized) {
        return QStringLiteral("Waiting for accessibility permission.");
    }
    return QStringLiteral("Waiting for setup completion.");
}

QString OnboardingView::setupFooterMessage() const
{
    // The banner's text on the setup screen. A running setup comes first, because the engine and
    // the model can already look ready while it works, and "Setup complete" would then be shown
    // too early.
    if (m_appState.onboarding().isEnvironmentBootstrapInProgress) {
        return QStringLiteral("Setup runs in the background and may take a few minutes depending on network speed. "
                              "Controls stay locked until the install finishes.");
    }
    // Complete when the model setup has chosen is there, as its model row
    // says: another one that Settings prepared leaves setup's to do.
    if (m_appState.isCurrentSpeechEngineReady() && isSelectedModelReady()) {
        return QStringLiteral("Setup complete. Continue to finish onboarding.");
    }
    // Nothing installs whisper-cli for the user: say where setup looks for their own build.
    if (!m_appState.isCurrentSpeechEngineReady()) {
        return QStringLiteral("Quillane does not install the speech engine: build whisper.cpp and put whisper-cli "
                              "into ~/.local/bin (or /usr/local/bin, /usr/bin, a folder on your PATH). Setup finds "
                              "it there, then downloads the model.");
    }
    // Only reached with the engine in place and the chosen model not, so the text can promise a
    // plain download.
    return QStringLiteral("whisper-cli is installed. Setup will download the model.");
}

QString OnboardingView::helpText() const
{
    // The clamp keeps the lookup inside the array even if the index should ever be out of range.
    return helpTexts[std::clamp(m_screenIndex, 0, totalScreens - 1)];
}

void OnboardingView::showCurrentStepHelp()
{
    // The state is copied, changed and set as a whole. The banner is not touched here: it follows
    // when the changed state comes back through stateChanged().
    OnboardingState onboarding = m_appState.onboarding();
    // statusBanner() prefers an error to a status text, so an error left in place would hide the
    // guidance just asked for.
    onboarding.errorMessage.reset();
    onboarding.statusMessage = helpText();
    m_controller->appState().setOnboarding(onboarding);
}

void OnboardingView::forgetStepHelp()
{
    // A screen's guidance is about that screen only.
    const std::optional<QString> &status = m_appState.onboarding().statusMessage;
    // Only a status that equals one of the guidance texts is dropped. Other messages in the same
    // field, such as what setup is doing at the moment, have to survive a change of screen.
    if (!m_controller || !status
        || std::find(std::begin(helpTexts), std::end(helpTexts), *status) == std::end(helpTexts)) {
        return;
    }
    OnboardingState onboarding = m_appState.onboarding();
    onboarding.statusMessage.reset();
    m_controller->appState().setOnboarding(onboarding);
}

void OnboardingView::resetForShowing()
{
    // Brings the view to a fresh start each time the window is opened: the stale guidance goes
    // first, then the screen is chosen, the environment is read again and the stage is built
    // directly.
    forgetStepHelp();
    // Reopened while setup runs, the window shows setup, where its progress
    // holds the keyboard: on another stage the lock leaves nothing to focus.
    m_screenIndex = m_appState.onboarding().isEnvironmentBootstrapInProgress ? 5 : 0;
    if (m_controller) {
        m_controller->refreshEnvironmentSnapshot();
    }
    // Taken after the environment was read again, so whatever changed while the window was closed
    // is the starting point and not an event that moves the screen on.
    m_lastBootstrapInProgress = m_appState.onboarding().isEnvironmentBootstrapInProgress;
    m_lastAccessibilityAuthorized = m_appState.permissions().accessibilityAuthorized;
    m_lastTestRecordingInProgress = m_appState.onboarding().isTestRecordingInProgress;
    // No screen counts as built now. rebuildStage() therefore treats the stage as a new one even
    // if it is the same as last time, which puts the scroll position at the top and the keyboard
    // on its first control.
    m_builtScreen = -1;
    rebuildStage();
}

void OnboardingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first stage is built before the view is put into its window, and
    // the focus its first control took stayed behind: the window opened
    // with the keyboard on the rail's first item. (A window brought back
    // from the task bar keeps the focus where the user left it.)
    QWidget *focused = window()->focusWidget();
    // The practice field is asked for by itself because it is a plain child of the view, outside
    // the scrolled content, until the ready stage takes it in. Without this test a focus resting
    // on it would be thrown away.
    const bool inStage = focused
        && (focused == m_practiceField || m_scroll->widget()->isAncestorOf(focused)
            || m_footerHolder->isAncestorOf(focused));
    if (!event->spontaneous() && !inStage) {
        focusStageStart();
    }
}

void OnboardingView::keyPressEvent(QKeyEvent *event)
{
    // Keys typed inside the stage are the scroll area's own; these come from
    // the rail and the top bar, whose buttons leave them unused.
    if (event->matches(QKeySequence::MoveToNextPage)) {
        // triggerAction() uses the bar's own page step and stops at its ends, so on a stage that
        // fits its region the key does nothing.
        m_scroll->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return;
    }
    if (event->matches(QKeySequence::MoveToPreviousPage)) {
        m_scroll->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
        return;
    }
    // Other keys go to the base class, which leaves them unaccepted so that the window around the
    // view can still use them.
    QWidget::keyPressEvent(event);
}

void OnboardingView::stateChanged()
{
    // Automatic advances react to changes only.
    const bool bootstrapInProgress = m_appState.onboarding().isEnvironmentBootstrapInProgress;
    const bool accessibilityAuthorized = m_appState.permissions().accessibilityAuthorized;
    const bool bootstrapEnded = m_lastBootstrapInProgress && !bootstrapInProgress;
    // The setup's progress sits at the top of its stage, above the button that
    // started it; the stage cannot be scrolled while setup runs.
    if (bootstrapInProgress && !m_lastBootstrapInProgress) {
        // Only noted here, since the stage for the running setup is yet to be built.
        // rebuildStage() scrolls to the top once and clears the flag, so later rebuilds during the
        // same setup keep the position.
        m_scrollToTopOnRebuild = true;
        m_setupFailure.reset();
    }
    if (bootstrapEnded) {
        // Taken as the setup ends: with the engine and the model in place
        // ready, the step counts done and the failure is cleared at once.
        const OnboardingState &onboarding = m_appState.onboarding();
        m_setupFailure.reset();
        // Kept for one case: an older model still works, the user picks another preset, and its
        // download fails. The older model makes the step look done, so without this copy the user
        // would be left on the setup screen with no word of why it did not move on. statusBanner()
        // shows it.
        if (onboarding.failedStep == OnboardingStep::environment && onboarding.errorMessage
            && !onboarding.errorMessage->isEmpty() && m_appState.isCurrentSpeechEngineReady()
            && m_appState.isModelReady()) {
            m_setupFailure = onboarding.errorMessage;
        }
    }
    const bool accessibilityGranted = !m_lastAccessibilityAuthorized && accessibilityAuthorized;
    // Stored before any change of screen below. goToNextScreen() can write the state and so bring
    // control back into this slot, and the nested call must not see the same start or end a second
    // time.
    m_lastBootstrapInProgress = bootstrapInProgress;
    m_lastAccessibilityAuthorized = accessibilityAuthorized;
    const bool practiceRunning = m_appState.onboarding().isTestRecordingInProgress;
    if (practiceRunning && !m_lastTestRecordingInProgress) {
        // A new practice starts on an empty field, so what appears is its own.
        m_practiceField->clear();
    }
    // Also remembered when practice stops, so the next start is seen as new and empties the field
    // again.
    m_lastTestRecordingInProgress = practiceRunning;
    const bool preparingGrammar = m_appState.isPreparingGrammarModel();
    if (preparingGrammar && !m_lastPreparingGrammarModel) {
        m_grammarDownloadError.reset();
    } else if (!preparingGrammar && m_lastPreparingGrammarModel) {
        // The download reports its failure right after it stops preparing.
        QTimer::singleShot(0, this, &OnboardingView::grammarDownloadEnded);
    }
    m_lastPreparingGrammarModel = preparingGrammar;
    // On only once setup has what it was asked for: the model chosen here.
    // A setup that failed before it switched to that model leaves the one
    // already in place ready, and the user on setup to try again.
    if (bootstrapEnded && m_screenIndex == 5 && m_appState.isCurrentSpeechEngineReady() && isSelectedModelReady()) {
        goToNextScreen();
        return;
    }
    // Only the change from not granted to granted moves on, and only from the screen that asks for
    // it. Going back to this screen later, with access already granted, therefore does not push
    // the user forward again.
    if (accessibilityGranted && m_screenIndex == 4) {
        goToNextScreen();
        return;
    }
    refresh();
}

void OnboardingView::grammarDownloadEnded()
{
    // This runs one event-loop turn after the download stopped. If another one has started in
    // between, its state is the one that counts and the old result is left alone.
    if (m_appState.isPreparingGrammarModel()) {
        return;
    }
    const std::optional<QString> error = m_appState.lastError();
    // lastError() is shared by the whole application, so it is taken as the download's reason only
    // while the application is in its error state and the grammar model is still missing. The text
    // is copied because the shared one can change later.
    if (!m_appState.isGrammarModelReady() && error && !error->isEmpty()
        && m_appState.state().kind() == DictationState::Case::error) {
        m_grammarDownloadError = error;
    } else {
        m_grammarDownloadError.reset();
    }
    // The kept error is part of the structure key, so a new or cleared message makes the setup
    // stage build again with or without its error lines.
    refresh();
}

void OnboardingView::refresh()
{
    // The frame is updated in place in both cases. What follows is a choice: a stage whose
    // structure no longer fits is rebuilt, and its closures are not run, since they would only
    // touch widgets about to go; rebuildStage() runs the new ones itself.
    updateFrame();
    if (m_builtScreen != m_screenIndex || structureKey() != m_builtKey) {
        // A button's own handler may still be running: build after it.
        scheduleRebuild();
        return;
    }
    for (const auto &update : m_stageUpdates) {
        update();
    }
    updateBanner();
}

void OnboardingView::scheduleRebuild()
{
    // Several signals in a row ask for a rebuild but get only one, which reads the state as it is
    // when the timer fires.
    if (m_rebuildQueued) {
        return;
    }
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the build, not after it, so a change signalled while the stage is being
        // built can queue the next one. With the view as the timer's context, nothing runs once
        // the view is destroyed.
        m_rebuildQueued = false;
        rebuildStage();
    });
}

void OnboardingView::applyScheme(ColorScheme scheme)
{
    // Colours are the only thing this does, so being told the scheme that is already in use must
    // not cost the user the focus or a rebuild.
    if (scheme == m_blocks.scheme()) {
        return;
    }
    m_blocks.setScheme(scheme);
    const int scrollPosition = m_scroll->verticalScrollBar()->value();
    // The frame's colours are baked into its widgets: build it again, then the stage.
    m_practiceField->hide();
    // Deleting the card deletes everything inside it. Back under the view, the practice field and
    // the words in it are spared, and the same text appears again in the new colours.
    m_practiceField->setParent(this);
    delete m_card;
    m_card = nullptr;
    // The rail's buttons and the banner went with the card, so their pointers are dropped before
    // anything can follow them. The other frame members are given new widgets in buildFrame()
    // below.
    m_railButtons.clear();
    m_banner = nullptr;
    // Marks the stage as not built. Until rebuildStage() has run, updateFrame() can then not
    // mistake the empty scroll area for a finished stage and release a lock too early.
    m_builtScreen = -1;
    buildFrame();
    rebuildStage();
    // rebuildStage() takes this for a new screen and scrolls to the top, so the position saved
    // above is put back by hand. It has laid out the content by then, which gives the bar a range
    // that can hold the value.
    m_scroll->verticalScrollBar()->setValue(scrollPosition);
}

QString OnboardingView::structureKey() const
{
    // Writes down whatever decides which widgets a stage consists of, or a text or look that is
    // set only while it is built. When it equals the key of the built stage, the stage can stay. A
    // stage that starts to read another part of the state must add it here, or give it a closure
    // in m_stageUpdates; otherwise the screen goes stale.
    const OnboardingState &onboarding = m_appState.onboarding();
    const PermissionSnapshot &permissions = m_appState.permissions();
    QStringList key;
    switch (m_screenIndex) {
    // The welcome stage shows nothing that changes, so its key is empty. Keys of different screens
    // may be equal without harm, because refresh() compares the screen index as well.
    case 0:
        break;
    case 1:
        for (OnboardingTypingContext context : onboarding.profile.typingContexts) {
            key << QString::number(static_cast<int>(context));
        }
        // Here -1 stands for no role, so clearing the role changes the key like choosing one does.
        // The role counts on this screen too, as a technical user gets another recommendation.
        key << QString::number(onboarding.profile.role ? static_cast<int>(*onboarding.profile.role) : -1);
        break;
    case 2:
        key << QString::number(static_cast<int>(onboarding.profile.workEnvironment))
            << QString::number(onboarding.profile.role ? static_cast<int>(*onboarding.profile.role) : -1)
            << QString::number(static_cast<int>(onboarding.profile.preferredLanguageMode))
            << QString::number(onboarding.profile.wantsHandsFree);
        break;
    case 3:
        key << QString::number(permissions.microphoneAuthorized)
            << QString::number(static_cast<int>(permissions.microphoneStatus));
        break;
    case 4:
        key << QString::number(permissions.accessibilityAuthorized);
        break;
    case 5:
        // Only what changes the structure is listed. The download's fraction is reduced to whether
        // it is known: going from unknown to 0.0 builds the stage again, going from 0.10 to 0.11
        // does not and is left to the closures. The download URL is here because
        // isSelectedModelReady() depends on it.
        key << QString::number(onboarding.isEnvironmentBootstrapInProgress)
            << QString::number(m_appState.isCurrentSpeechEngineReady()) << QString::number(m_appState.isModelReady())
            << QString::number(static_cast<int>(onboarding.selectedModelPreset))
            << m_appState.settings().currentSpeechEngineDisplayName() << m_appState.settings().modelDownloadURL
            << QString::number(m_appState.isGrammarModelReady()) << m_appState.grammarModelEngineMissingReason()
            << QString::number(m_appState.isPreparingGrammarModel())
            << QString::number(m_appState.grammarModelDownloadFraction().has_value())
            << m_grammarDownloadError.value_or(QString()) << QString::number(m_appState.isPreparingModel());
        break;
    default:
        // The recording flag stays set while the words are being transcribed, so that phase needs
        // an entry of its own to change the button and the summary.
        key << QString::number(onboarding.isTestRecordingInProgress) << QString::number(isTranscribingPractice())
            << QString::number(onboarding.hasCompletedGuidedPractice)
            << QString::number(static_cast<int>(m_appState.primaryTypingContext()))
            << m_appState.settings().shortcut.displayText();
        break;
    }
    // The separator keeps neighbouring values apart: without it, 1 followed by 12 would read the
    // same as 11 followed by 2.
    return key.join(QLatin1Char('|'));
}

// --- Frame --------------------------------------------------------------------------

void OnboardingView::buildFrame()
{
    // Builds everything except the stage itself, once at construction and again for each change of
    // scheme. Colours are fixed into the style sheets here, which is why a new scheme needs new
    // widgets. It leaves an empty scroll area and an empty footer holder for rebuildStage() to
    // fill.
    const bool dark = m_blocks.dark();
    // Tooltips take the rules of the widget they explain: without their own,
    // they would take its text colour onto the desktop's tooltip background.
    setStyleSheet(
        QStringLiteral("#onboardingView{background:%1;}"
                       "QToolTip{color:%2;background:%3;border:1px solid %4;padding:4px 6px;}")
            .arg(cssColor(m_blocks.color(QuillaneUI::canvas())), cssColor(m_blocks.color(QuillaneUI::primaryText())),
                 cssColor(m_blocks.color(QuillaneUI::surface())), cssColor(m_blocks.color(QuillaneUI::border()))));
    m_card = new QFrame;
    m_card->setObjectName(QStringLiteral("onboardingCard"));
    // Its full size where the window has it; in a window fitted to a small
    // screen it gives up the margin around it first.
    m_card->setMaximumSize(1040, 680);
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_card->setStyleSheet(
        QStringLiteral("#onboardingCard{background:%1;border:1px solid %2;border-radius:22px;}")
            .arg(cssColor(m_blocks.color(QuillaneUI::elevatedSurface()), 0.74),
                 dark ? QStringLiteral("rgba(255,255,255,0.08)") : QStringLiteral("rgba(0,0,0,0.1)")));
    // With stretch 100 against 1 on either side, the card takes nearly all the width until it
    // reaches its maximum. In a window 1240 wide it stops at 1040, and the 200 left over are split
    // into margins of 100 each.
    m_cardRow->insertWidget(1, m_card, 100);
    auto *cardLayout = new QHBoxLayout(m_card);
    cardLayout->setContentsMargins(1, 1, 1, 1);
    cardLayout->setSpacing(0);

    // Navigation rail.
    auto *rail = new QFrame;
    rail->setObjectName(QStringLiteral("navigationRail"));
    rail->setFixedWidth(248);
    // The rail draws its own background over the card's left edge. Its corner radius of 21 is the
    // card's 22 less the 1 px border, so the two curves run along each other and the border stays
    // visible.
    rail->setStyleSheet(QStringLiteral("#navigationRail{background:%1;border-top-left-radius:21px;"
                                       "border-bottom-left-radius:21px;}")
                            .arg(cssColor(m_blocks.color(QuillaneUI::surfaceSoft()))));
    auto *railLayout = new QVBoxLayout(rail);
    railLayout->setContentsMargins(14, 20, 14, 20);
    railLayout->setSpacing(24);
    auto *header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(m_blocks.text(QStringLiteral("Quillane"), 25.92, QFont::Bold, QuillaneUI::accent(), Face::serif));
    header->addWidget(m_blocks.text(QStringLiteral("AI COMPANION"), 8.64, QFont::DemiBold, QuillaneUI::neutral(),
                                    Face::rounded, 2.6));
    railLayout->addLayout(header);
    auto *railItems = new QVBoxLayout;
    railItems->setSpacing(10);
    struct Item {
        QString title;
        QString symbol;
        RailSection section;
    };
    const Item items[] = {{QStringLiteral("INTRO"), QStringLiteral("sparkles"), RailSection::welcome},
                          {QStringLiteral("PERMISSIONS"), QStringLiteral("lock.fill"), RailSection::permissions},
                          {QStringLiteral("SETUP"), QStringLiteral("slider.horizontal.3"), RailSection::setup},
                          {QStringLiteral("READY"), QStringLiteral("checkmark.circle.fill"), RailSection::ready}};
    for (const Item &item : items) {
        auto *button = new QPushButton(item.title);
        button->setObjectName(QStringLiteral("railItem"));
        // updateFrame() and styleRailItem() read these properties back later, to tell which
        // section a button stands for and which symbol to draw again in the active or inactive
        // colour.
        button->setProperty("section", static_cast<int>(item.section));
        button->setProperty("symbolName", item.symbol);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(OnboardingBlocks::font(Face::rounded, 11.52, QFont::DemiBold, 1.6));
        button->setIconSize(QSize(20, 14));
        // A copy for the handler to keep, since the table of items is local and gone by the time
        // of a click.
        const RailSection section = item.section;
        connect(button, &QPushButton::clicked, this, [this, section] { navigateTo(section); });
        railItems->addWidget(button);
        m_railButtons.push_back(button);
    }
    railLayout->addLayout(railItems);
    railLayout->addStretch(1);
    auto *statusPanel = new QFrame;
    statusPanel->setObjectName(QStringLiteral("railStatus"));
    statusPanel->setStyleSheet(QStringLiteral("#railStatus{background:%1;border-radius:12px;}")
                                   .arg(cssColor(m_blocks.color(QuillaneUI::surface()), 0.75)));
    auto *statusLayout = new QVBoxLayout(statusPanel);
    statusLayout->setContentsMargins(14, 14, 14, 14);
    statusLayout->setSpacing(8);
    // Both labels start out empty. updateFrame(), at the end of this method, gives them their
    // first text and keeps them current.
    m_railStatusTitle = m_blocks.text({}, 8.64, QFont::DemiBold, QuillaneUI::secondary(), Face::rounded, 1.4);
    m_railStatusText = m_blocks.text({}, 10.08, QFont::Medium, QuillaneUI::mutedText());
    statusLayout->addWidget(m_railStatusTitle);
    statusLayout->addWidget(m_railStatusText);
    railLayout->addWidget(statusPanel);
    cardLayout->addWidget(rail);

    // Stage area: top bar, then the stage region under the progress bar.
    auto *stageArea = new QWidget;
    auto *stageLayout = new QVBoxLayout(stageArea);
    stageLayout->setContentsMargins(34, 22, 34, 22);
    stageLayout->setSpacing(12);
    auto *topBar = new QFrame;
    topBar->setObjectName(QStringLiteral("topAppBar"));
    topBar->setStyleSheet(QStringLiteral("#topAppBar{background:%1;border-radius:12px;}")
                              .arg(cssColor(m_blocks.color(QuillaneUI::surface()), 0.72)));
    auto *topLayout = new QHBoxLayout(topBar);
    topLayout->setContentsMargins(10, 8, 10, 8);
    topLayout->setSpacing(8);
    auto *dot = new QLabel;
    dot->setFixedSize(7, 7);
    dot->setStyleSheet(
        QStringLiteral("background:%1;border-radius:3px;").arg(cssColor(m_blocks.color(QuillaneUI::accent()))));
    topLayout->addWidget(dot);
    QLabel *initialization = m_blocks.text(QStringLiteral("SYSTEM INITIALIZATION"), 7.92, QFont::DemiBold,
                                           QuillaneUI::mutedText(), Face::rounded, 1.4);
    initialization->setWordWrap(false);
    topLayout->addWidget(initialization);
    // In the caption colour: small type in the neutral grey reads under 4.5 : 1 on the dark bar.
    m_stepCounter = m_blocks.text({}, 7.92, QFont::Medium, QuillaneUI::mutedText(), Face::monospaced);
    m_stepCounter->setObjectName(QStringLiteral("stepCounter"));
    m_stepCounter->setWordWrap(false);
    topLayout->addWidget(m_stepCounter);
    topLayout->addStretch(1);
    m_helpButton = new QPushButton;
    m_helpButton->setObjectName(QStringLiteral("helpButton"));
    // The button shows nothing but a symbol, so its name for a screen reader has to be given in
    // words.
    m_helpButton->setAccessibleName(QStringLiteral("Show step guidance"));
    m_helpButton->setToolTip(QStringLiteral("Show step guidance"));
    m_helpButton->setIcon(
        QuillaneSymbols::icon(QStringLiteral("questionmark.circle"), m_blocks.color(QuillaneUI::neutral()), 15));
    m_helpButton->setIconSize(QSize(15, 15));
    m_helpButton->setFixedSize(28, 28);
    m_helpButton->setCursor(Qt::PointingHandCursor);
    m_helpButton->setStyleSheet(QStringLiteral("#helpButton{background:%1;border:none;border-radius:8px;}")
                                    .arg(cssColor(m_blocks.color(QuillaneUI::surface()))));
    connect(m_helpButton, &QPushButton::clicked, this, &OnboardingView::showCurrentStepHelp);
    topLayout->addWidget(m_helpButton);
    stageLayout->addWidget(topBar);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("stageProgress"));
    // The value set in updateFrame() is the index plus one, so the bar already shows a first piece
    // on the welcome screen and is full on the last one.
    m_progress->setRange(0, totalScreens);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(5);
    m_progress->setStyleSheet(
        QStringLiteral("#stageProgress{background:%1;border:none;border-radius:2px;}"
                       "#stageProgress::chunk{background:%2;border-radius:2px;}")
            .arg(cssColor(m_blocks.color(QuillaneUI::border())), cssColor(m_blocks.color(QuillaneUI::accent()))));
    stageLayout->addSpacing(2);
    stageLayout->addWidget(m_progress);
    installWindowInput();
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("stageScroll"));
    m_scroll->setAccessibleName(QStringLiteral("Onboarding step"));
    // A click on a button that takes no focus (the practice button) would
    // otherwise hand it to the scroll area, away from the practice field.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // The content takes the width of the region and its texts wrap to it. As the horizontal bar is
    // switched off below, content with a width of its own would be cut off without a way to reach
    // the rest.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // What still overflows the stage region is reached by a bar, shown only then.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const QColor thumb = m_blocks.color(QuillaneUI::mutedText());
    m_scroll->setStyleSheet(
        QStringLiteral("#stageScroll{background:transparent;}"
                       "QScrollBar:vertical{background:transparent;width:14px;margin:0 0 0 6px;border:none;}"
                       "QScrollBar::handle:vertical{background:%1;border-radius:4px;min-height:36px;}"
                       "QScrollBar::handle:vertical:hover,QScrollBar::handle:vertical:pressed{background:%2;}"
                       "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;border:none;}"
                       "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}")
            .arg(cssColor(thumb, 0.35), cssColor(thumb, 0.6)));
    // Otherwise the viewport would fill itself with the palette's background and cover the card's
    // colour behind the stage.
    m_scroll->viewport()->setAutoFillBackground(false);
    stageLayout->addWidget(m_scroll, 1);
    // The status banner stays under the scrolled stage, above its buttons: a
    // message that appears is in view together with the stage's top and its
    // main action, and nothing scrolls to show it.
    m_banner = new InfoBanner(m_blocks.scheme());
    // Hidden until updateBanner() has something to say, so that it takes no room in the layout.
    m_banner->hide();
    stageLayout->addWidget(m_banner);
    // The stage's row of buttons stays under the scrolled stage, so its main
    // action is in view whatever the stage's height.
    m_footerHolder = new QWidget;
    m_footerHolder->setObjectName(QStringLiteral("stageFooter"));
    m_footerHolder->setAccessibleName(QStringLiteral("Stage actions"));
    auto *footerLayout = new QVBoxLayout(m_footerHolder);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    stageLayout->addWidget(m_footerHolder);
    cardLayout->addWidget(stageArea, 1);

    // The text's colours come from the palette: a style sheet's colour would
    // also set the placeholder, the field's only label, at half of it.
    QPalette practicePalette = m_practiceField->palette();
    practicePalette.setColor(QPalette::Text, m_blocks.color(QuillaneUI::primaryText()));
    practicePalette.setColor(QPalette::PlaceholderText,
                             readableText(m_blocks.color(QuillaneUI::mutedText()), m_blocks.scheme()));
    m_practiceField->setPalette(practicePalette);
    m_practiceField->setStyleSheet(
        QStringLiteral("#practiceField{background:%1;border:1px solid %2;border-radius:12px;}"
                       "#practiceField:focus{border:2px solid %3;}")
            .arg(cssColor(m_blocks.color(QuillaneUI::surface()), 0.72),
                 cssColor(m_blocks.color(QuillaneUI::controlOutline())),
                 cssColor(focusRingColor(m_blocks.color(QuillaneUI::surface()), m_blocks.scheme()))));
    // Fills in the texts created empty above. There is no stage yet at this point, so while setup
    // runs the lock finds no progress bar and disables the whole card; the call from
    // rebuildStage() replaces that with the finer lock.
    updateFrame();
}

void OnboardingView::styleRailItem(QPushButton *item, bool active) const
{
    // Called for each rail button whenever the frame is updated, so it stops when nothing changed
    // and spares a new icon and style sheet. On a new button the property is not valid yet, which
    // lets the first call through. The colours cannot go stale, because a new scheme brings new
    // buttons.
    if (item->property("active").isValid() && item->property("active").toBool() == active) {
        return;
    }
    item->setProperty("active", active);
    const QColor textColor =
        readableText(m_blocks.color(active ? QuillaneUI::accent() : QuillaneUI::mutedText()), m_blocks.scheme());
    item->setIcon(QuillaneSymbols::icon(item->property("symbolName").toString(), textColor, 14));
    item->setStyleSheet(
        QStringLiteral("#railItem{color:%1;background:%2;border:none;border-radius:12px;"
                       "padding:11px 14px;text-align:left;}")
            .arg(cssColor(textColor),
                 active ? cssColor(m_blocks.color(QuillaneUI::accentSoft())) : QStringLiteral("transparent")));
}

// The frame follows the state in place: its buttons are never rebuilt.
void OnboardingView::updateFrame()
{
    // Keeps three things in line with the state: the lock during setup, the rail, and the texts of
    // the top bar and status panel. It is called from refresh(), from buildFrame() and in the
    // middle of rebuildStage(), so each part has to work when repeated and with no stage in place.
    const bool locked = m_appState.onboarding().isEnvironmentBootstrapInProgress;
    if (locked) {
        // A negative value means no lock is noted. The focus is taken down only on the way in:
        // once the lock holds, the focus is on the progress bar, and noting that would lose the
        // place to return to.
        if (m_lockedOnScreen < 0) {
            // The keyboard's place is noted so that it is there again when
            // setup ends, not wherever the lock left it.
            m_focusBeforeLock = FocusPlace::take({m_card});
            m_lockedOnScreen = m_builtScreen;
        }
        // Called again on each pass while setup runs, because the stage may have been rebuilt with
        // a new progress bar in the meantime. With the same bar it returns at once.
        lockCard();
    } else if (m_lockedOnScreen >= 0 && m_builtScreen == m_screenIndex && structureKey() == m_builtKey) {
        // (A stage about to be built anew is released once it is: its
        // controls as setup left them are no place for the focus.)
        QWidget *keeper = m_lockKeeper;
        releaseCard();
        QWidget *focused = window()->focusWidget();
        // A stage that setup moved on from starts at its own first control.
        if (m_lockedOnScreen == m_builtScreen && (!m_card->isAncestorOf(focused) || focused == keeper)) {
            // Losing its focus policy does not take the focus from a widget that already has it,
            // so the bar has to let go explicitly.
            if (keeper && keeper->hasFocus()) {
                keeper->clearFocus();
            }
            m_focusBeforeLock.giveBack({m_card});
        }
        m_focusBeforeLock = FocusPlace();
        m_lockedOnScreen = -1;
    }
    for (QPushButton *item : m_railButtons) {
        styleRailItem(item, static_cast<RailSection>(item->property("section").toInt()) == activeRailSection());
    }
    const QString statusTitle =
        isSystemReady() ? QStringLiteral("SYSTEM ACTIVE") : QStringLiteral("SYSTEM INITIALIZING");
    if (m_railStatusTitle->text() != statusTitle) {
        m_railStatusTitle->setText(statusTitle);
    }
    const QString statusText = systemStatusMessage();
    if (m_railStatusText->text() != statusText) {
        m_railStatusText->setText(statusText);
    }
    // The index counts from 0 and people count from 1: index 4, the accessibility screen, reads as
    // step 5.
    m_stepCounter->setText(QStringLiteral("\u2022 STEP %1/%2").arg(m_screenIndex + 1).arg(totalScreens));
    m_helpButton->setVisible(m_screenIndex != 0);
    m_progress->setValue(m_screenIndex + 1);
}

void OnboardingView::lockCard()
{
    // Only the setup stage has a bar of this name. On another screen, or before the first stage is
    // built, the search ends with null and the simpler lock is used.
    QWidget *keeper =
        m_scroll->widget() ? m_scroll->widget()->findChild<QProgressBar *>(QStringLiteral("setupProgress")) : nullptr;
    if (!keeper) {
        // Nothing here shows what setup does: the card is locked whole.
        m_lockKeeper = nullptr;
        // Disabling the card disables all that is in it. Forgetting the keeper just before makes
        // sure a later pass that does find a bar goes on to the finer lock below.
        m_card->setEnabled(false);
        return;
    }
    // The parts around this bar are already locked. Going on would also pull the focus back to it
    // with each progress signal.
    if (keeper == m_lockKeeper) {
        return;
    }
    // Every control is locked, but a disabled card would hold no focus at
    // all: the card stays enabled with everything in it disabled but the
    // setup's progress, which takes the focus.
    for (QWidget *onPath = keeper; onPath != m_card; onPath = onPath->parentWidget()) {
        for (QObject *child : onPath->parentWidget()->children()) {
            auto *part = qobject_cast<QWidget *>(child);
            // A part that is already disabled by itself is left out, because releaseCard() enables
            // all that is in the list. That spares a control that was off for its own reasons. It
            // also keeps the rail and top bar from being listed twice when the stage is rebuilt
            // under the lock.
            if (!part || part == onPath || part->isWindow() || part->testAttribute(Qt::WA_ForceDisabled)) {
                continue;
            }
            part->setEnabled(false);
            m_lockedParts.emplace_back(part);
        }
    }
    // An earlier pass without a bar may have disabled the card as a whole, and then the bar could
    // not take the focus.
    m_card->setEnabled(true);
    m_lockKeeper = keeper;
    keeper->setFocusPolicy(Qt::TabFocus);
    keeper->setFocus(Qt::OtherFocusReason);
}

void OnboardingView::releaseCard()
{
    // Undoes either kind of lock. Parts that belonged to a stage rebuilt in the meantime are gone,
    // and their guarded pointers are null, so only the living ones are enabled.
    for (const QPointer<QWidget> &part : m_lockedParts) {
        if (part) {
            part->setEnabled(true);
        }
    }
    m_lockedParts.clear();
    m_card->setEnabled(true);
    if (m_lockKeeper) {
        // Outside setup a progress bar is no stop of Tab.
        m_lockKeeper->setFocusPolicy(Qt::NoFocus);
    }
    m_lockKeeper = nullptr;
}

void OnboardingView::rebuildStage()
{
    // Replaces the stage in a fixed order: note scroll position and focus, build the new content,
    // delete the old, bring the frame's lock up to date, fill in the live values, and only then
    // decide where the keyboard goes. The focus must come last, because the lock and the updates
    // decide which controls can take it.
    const OnboardingState &onboarding = m_appState.onboarding();
    const bool sameScreen = m_builtScreen == m_screenIndex;
    // The position is kept only when the same screen is built again. A new screen, or a setup that
    // has just started, begins at the top.
    const int scrollPosition = (m_scrollToTopOnRebuild || !sameScreen) ? 0 : m_scroll->verticalScrollBar()->value();
    m_scrollToTopOnRebuild = false;
    const auto stageParts = [this] { return QList<QWidget *>{m_scroll->widget(), m_footerHolder}; };
    // Out of the old stage before that is deleted; the practice stage takes it back.
    const bool practiceFieldHadFocus = m_practiceField->hasFocus();
    // What the focus was on, in this window also while another is active.
    const QWidget *focusedBefore = window()->focusWidget();
    // These answers are worked out now because the widget the pointer refers to may be deleted
    // with the old stage further down, after which it must not be touched.
    const bool onControlSettingsDisables =
        focusedBefore && focusedBefore->property(waitsOnSettingsPreparation).toBool();
    // True when the keyboard was parked on the progress bar for a download started in Settings and
    // the user has not moved it since. Only then is it taken back when that download ends.
    const bool onProgressForSettings = m_focusBeforeSettingsPreparation.held() && focusedBefore
        && focusedBefore->objectName() == QStringLiteral("setupProgress");
    // The keyboard focus comes back to the same control in the stage built
    // anew, or to the one now in its place.
    const FocusPlace focused = practiceFieldHadFocus ? FocusPlace() : FocusPlace::take(stageParts());
    m_practiceField->hide();
    m_practiceField->setParent(this);
    // The closures hold plain pointers to widgets of the old stage, so they have to be gone before
    // those widgets are.
    m_stageUpdates.clear();
    // The stage builders set this as a side effect when they have a row of buttons. The welcome
    // stage does not, and the null left here then hides the footer.
    m_stageFooter = nullptr;
    // The stage keeps to the top by a stretch under it, not by aligning the
    // column: an aligned column gets no more height than its texts need
    // unwrapped, and a narrow window then squeezes every wrapped line.
    QWidget *content = column(16);
    layoutOf(content)->setContentsMargins(0, stageContentTopPadding, 0, 28);
    // On the ready screen this puts the practice field into the new stage. On the others it stays
    // with the view, where it was moved above. Either way the old content no longer holds it when
    // it is deleted below.
    layoutOf(content)->addWidget(buildStage());
    layoutOf(content)->addStretch(1);
    content->setObjectName(QStringLiteral("stageContent"));
    content->setStyleSheet(QStringLiteral("#stageContent{background:transparent;}"));
    content->setProperty("screenIndex", m_screenIndex);
    delete m_scroll->takeWidget();
    m_scroll->setWidget(content);
    // Taking an item out of the layout hands over the item but does not delete the widget it
    // stands for, so both are deleted.
    while (QLayoutItem *item = m_footerHolder->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_stageFooter) {
        m_footerHolder->layout()->addWidget(m_stageFooter);
        // Shown now, not when the layout would show it on the next turn of
        // the event loop: its buttons are where the focus may go next.
        m_stageFooter->show();
    }
    m_footerHolder->setVisible(m_stageFooter != nullptr);
    // Both are recorded before updateFrame() is called, as it releases a lock only when the built
    // stage matches the present state.
    m_builtScreen = m_screenIndex;
    m_builtKey = structureKey();
    ++m_stageBuilds;
    const bool wasLocked = m_lockedOnScreen >= 0;
    // May take or release the lock on the stage just built. Comparing the state before and after
    // tells the branches below whether the focus has already been dealt with.
    updateFrame();
    // Setup's end has given the focus back to where it was before.
    const bool lockReleased = wasLocked && m_lockedOnScreen < 0;
    // The first run gives the labels created empty their text. After this, refresh() repeats the
    // closures for as long as the structure stays the same.
    for (const auto &update : m_stageUpdates) {
        update();
    }
    updateBanner();
    // Lays out the new content now. The scroll bar would otherwise still have the range of the old
    // content, and the position set next could be cut short.
    content->layout()->activate();
    m_scroll->verticalScrollBar()->setValue(scrollPosition);
    // The practice dictation is typed into whatever has the keyboard focus.
    if (m_screenIndex == 6 && (practiceFieldHadFocus || onboarding.isTestRecordingInProgress)) {
        m_practiceField->setFocus(Qt::OtherFocusReason);
    } else if (sameScreen && isSettingsPreparing() && onControlSettingsDisables) {
        // Settings' preparation disabled the control the keyboard was on:
        // the next control in line (the grammar model's download) would
        // take it, and one Space start that. It rests on setup's progress,
        // which shows that download, and is back once it ends.
        m_focusBeforeSettingsPreparation = focused;
        if (auto *bar = m_scroll->widget()->findChild<QProgressBar *>(QStringLiteral("setupProgress"))) {
            bar->setFocusPolicy(Qt::TabFocus);
            bar->setFocus(Qt::OtherFocusReason);
        }
    } else if (sameScreen && !isSettingsPreparing() && onProgressForSettings) {
        m_focusBeforeSettingsPreparation.giveBack(stageParts());
    } else if (focused.held() && sameScreen && !lockReleased) {
        focused.giveBack(stageParts());
    } else if (!sameScreen) {
        focusStageStart();
    }
    // Leaving the screen or the end of the download makes the kept place meaningless. It stays
    // only across rebuilds of the same screen while Settings is still at work.
    if (!sameScreen || !isSettingsPreparing()) {
        m_focusBeforeSettingsPreparation = FocusPlace();
    }
}

void OnboardingView::focusStageStart()
{
    // A new stage starts the keyboard at its first control, not back at the
    // window's first (the rail) or nowhere. A stage with nothing to do
    // starts it on the way on, never on Back: Space, Space there took the
    // user back a stage.
    if (const QList<QWidget *> stops = FocusPlace::tabStops({m_scroll->widget()}); !stops.isEmpty()) {
        stops.first()->setFocus(Qt::OtherFocusReason);
    } else if (const QList<QWidget *> footer = FocusPlace::tabStops({m_footerHolder}); !footer.isEmpty()) {
        footer.last()->setFocus(Qt::OtherFocusReason);
    }
}

void OnboardingView::updateBanner()
{
    if (!m_banner) {
        return;
    }
    const auto banner = statusBanner();
    if (!banner) {
        m_banner->hide();
        return;
    }
    m_banner->setMessage(banner->first, banner->second);
    m_banner->show();
}

std::optional<std::pair<QString, QColor>> OnboardingView::statusBanner() const
{
    // A ranking from top to bottom: an error from the state, the failure kept from the last setup,
    // the setup screen's own message, then a general status. With none of them there is no banner.
    const OnboardingState &onboarding = m_appState.onboarding();
    if (onboarding.errorMessage && !onboarding.errorMessage->isEmpty()) {
        return std::make_pair(*onboarding.errorMessage, withOpacity(QuillaneUI::dangerRed(), 0.85));
    }
    // Only while the step still counts done by the model in place: else the
    // onboarding state tells what is missing itself.
    if (m_screenIndex == 5 && m_setupFailure && !m_appState.isPreparingModel()
        && m_appState.isCurrentSpeechEngineReady() && m_appState.isModelReady() && !isSelectedModelReady()) {
        return std::make_pair(*m_setupFailure, withOpacity(QuillaneUI::dangerRed(), 0.85));
    }
    // The setup screen always has a message, so the general status below serves the other screens.
    // What a running setup reports appears in the stage's headline instead, through
    // setupPrimaryStatus().
    if (m_screenIndex == 5) {
        return std::make_pair(setupFooterMessage(), m_blocks.color(QuillaneUI::secondary()));
    }
    if (onboarding.statusMessage && !onboarding.statusMessage->isEmpty()) {
        return std::make_pair(*onboarding.statusMessage, m_blocks.color(QuillaneUI::secondary()));
    }
    return std::nullopt;
}

QWidget *OnboardingView::buildStage()
{
    // Each builder returns a widget without a parent, which rebuildStage() places and so comes to
    // own, and may leave its row of buttons in m_stageFooter. The cases have to agree with those
    // in structureKey(): index 6 falls to the default in both.
    switch (m_screenIndex) {
    case 0:
        return welcomeStage();
    case 1:
        return typingContextStage();
    case 2:
        return workStyleStage();
    case 3:
        return microphoneStage();
    case 4:
        return accessibilityStage();
    case 5:
        return setupStage();
    default:
        return readyStage();
    }
}

QWidget *OnboardingView::navigationRow(QPushButton *forward)
{
    // Back at the leading edge, a stretch, then the forward button, if one is passed, as the last
    // item. microphoneStage() counts on that last place when it squeezes another button in.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_blocks.secondaryButton(QStringLiteral("Back"), [this] { goToPreviousScreen(); }));
    layout->addStretch(1);
    if (forward) {
        layout->addWidget(forward);
    }
    return row;
}

void OnboardingView::changeProfile(const std::function<void(OnboardingProfile &)> &change)
{
    if (!m_controller) {
        return;
    }
    // The change is applied to a fresh copy of the state at the time of the click, so it does not
    // undo anything that happened since the stage was built. It has to be set before the progress
    // is persisted, since that call is handed no profile of its own.
    OnboardingState onboarding = m_appState.onboarding();
    change(onboarding.profile);
    m_controller->appState().setOnboarding(onboarding);
    m_controller->onboardingCoordinator().persistOnboardingProgress();
}

// --- Stages -------------------------------------------------------------------------

QWidget *OnboardingView::welcomeStage()
{
    // The one stage that keeps its button in its content and sets no footer. The region under the
    // scroll area is therefore hidden here, and there is no Back, as nothing comes before it.
    QWidget *stage = column(24, Qt::AlignHCenter);
    QVBoxLayout *layout = layoutOf(stage);
    auto *icon = new QLabel;
    icon->setFixedSize(68, 68);
    const QIcon appIcon = QGuiApplication::windowIcon();
    // The application may have set no window icon. A letter on the accent colour then stands in
    // its place at the same size, so the layout does not shift.
    if (!appIcon.isNull()) {
        icon->setPixmap(appIcon.pixmap(68, 68));
    } else {
        icon->setText(QStringLiteral("Q"));
        icon->setAlignment(Qt::AlignCenter);
        const QColor accent = m_blocks.color(QuillaneUI::accent());
        icon->setStyleSheet(QStringLiteral("background:%1;color:%2;border-radius:20px;font:bold 34px serif;")
                                .arg(cssColor(accent), cssColor(inkOn(accent))));
    }
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *title = m_blocks.text(QStringLiteral("Welcome to Quillane"), 41.76, QFont::Bold, QuillaneUI::primaryText(),
                                  Face::serif);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    QLabel *sentence = m_blocks.text(
        QStringLiteral("Local-first dictation for Linux. We’ll tune setup around how you work before asking for "
                       "permissions."),
        20.16, QFont::Medium, QuillaneUI::mutedText());
    sentence->setAlignment(Qt::AlignHCenter);
    sentence->setMaximumWidth(760);
    // Full width of the column (never beyond 760) so the wrapped height is right.
    sentence->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    layout->addWidget(sentence);
    auto *cards = new QHBoxLayout;
    cards->setSpacing(16);
    struct Feature {
        QString icon;
        QString title;
        QString description;
        DynamicColor role;
    };
    for (const Feature &feature :
         {Feature{QStringLiteral("mic.fill"), QStringLiteral("Kinetic Audio"),
                  QStringLiteral("Captures every nuance of your voice with low latency."), QuillaneUI::accent()},
          Feature{QStringLiteral("sparkles"), QStringLiteral("Context Aware"),
                  QStringLiteral("Formats your text for the app you are working in."), QuillaneUI::secondary()}}) {
        auto *card = new QVBoxLayout;
        card->setSpacing(8);
        card->addWidget(m_blocks.symbol(feature.icon, 14.4, m_blocks.color(feature.role)));
        card->addWidget(m_blocks.text(feature.title, 21.6, QFont::Bold, QuillaneUI::primaryText()));
        card->addWidget(m_blocks.text(feature.description, 15.12, QFont::Medium, QuillaneUI::mutedText()));
        // Equal stretch gives both cards half of the row, whatever the length of their texts.
        cards->addWidget(m_blocks.glassCard(14, card), 1);
    }
    layout->addLayout(cards);
    layout->addWidget(m_blocks.primaryButton(QStringLiteral("Let's get started"), 280, [this] { goToNextScreen(); }), 0,
                      Qt::AlignHCenter);
    return stage;
}

QString OnboardingView::recommendationSummary() const
{
    // Being a technical user outweighs the picked contexts: someone who chose only Email but
    // counts as technical still gets the coding text.
    if (m_appState.onboarding().profile.isTechnicalUser()) {
        return textsFor(OnboardingTypingContext::coding).recommendation;
    }
    return textsFor(m_appState.primaryTypingContext()).recommendation;
}

QWidget *OnboardingView::typingContextStage()
{
    // The cards, their order and their texts come from contextTexts(), so a new context appears
    // here without further work. A click goes to the coordinator; the selected look changes only
    // when the changed state comes back and, with the contexts in the structure key, builds the
    // stage again.
    QWidget *stage = column(24);
    QVBoxLayout *layout = layoutOf(stage);
    layout->addWidget(m_blocks.stageTitle(QStringLiteral("What do you type most?"),
                                          QStringLiteral("Pick the places where you want Quillane to feel immediately "
                                                         "useful.")));
    layout->addWidget(
        m_blocks.text(QStringLiteral("Choose as many as apply. This only affects recommendations and examples."), 12.96,
                      QFont::Medium, QuillaneUI::mutedText()));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(14);
    // Refers into the live state and is used only while the stage is built. The handlers below
    // capture the context value instead, since the list may have changed by the time of a click.
    const auto &selected = m_appState.onboarding().profile.typingContexts;
    int cell = 0;
    for (const ContextTexts &texts : contextTexts()) {
        const bool isSelected = std::find(selected.begin(), selected.end(), texts.context) != selected.end();
        const OnboardingTypingContext context = texts.context;
        grid->addWidget(m_blocks.selectableCard(texts.cardTitle, texts.cardSubtitle, isSelected,
                                                [this, context] {
                                                    if (OnboardingCoordinator *c = coordinator()) {
                                                        c->toggleOnboardingTypingContext(context);
                                                    }
                                                }),
                        cell / 3, cell % 3);
        ++cell;
    }
    layout->addLayout(grid);
    auto *recommendation = new QVBoxLayout;
    recommendation->setSpacing(8);
    recommendation->addWidget(m_blocks.text(QStringLiteral("CURRENT RECOMMENDATION"), 8.64, QFont::DemiBold,
                                            QuillaneUI::mutedText(), Face::rounded, 1.8));
    QLabel *summary = m_blocks.text(recommendationSummary(), 17.28, QFont::DemiBold, QuillaneUI::primaryText());
    summary->setObjectName(QStringLiteral("recommendationSummary"));
    recommendation->addWidget(summary);
    recommendation->addWidget(m_blocks.text(QStringLiteral("You can change all of this later in Home and Settings."),
                                            10.8, QFont::Medium, QuillaneUI::mutedText()));
    layout->addWidget(m_blocks.glassCard(14, recommendation));
    m_stageFooter =
        navigationRow(m_blocks.primaryButton(QStringLiteral("Continue"), 220, [this] { goToNextScreen(); }));
    return stage;
}

QWidget *OnboardingView::workStyleStage()
{
    // Used only to draw the present choice. Handlers must not hold on to it: they go through
    // changeProfile(), which reads the state again.
    const OnboardingProfile &profile = m_appState.onboarding().profile;
    QWidget *stage = column(24);
    QVBoxLayout *layout = layoutOf(stage);
    layout->addWidget(m_blocks.stageTitle(
        QStringLiteral("Where and how do you work?"),
        QStringLiteral("We’ll use this to shape defaults for privacy, language, and hands-free guidance.")));

    QWidget *environment = column(12);
    layoutOf(environment)
        ->addWidget(m_blocks.text(QStringLiteral("Work environment"), 12.96, QFont::Bold, QuillaneUI::primaryText()));
    auto *environmentRow = new QHBoxLayout;
    environmentRow->setSpacing(14);
    const std::pair<OnboardingWorkEnvironment, std::pair<QString, QString>> environments[] = {
        {OnboardingWorkEnvironment::privateSpace,
         {QStringLiteral("Mostly private"), QStringLiteral("Quiet rooms and solo work.")}},
        {OnboardingWorkEnvironment::mixed,
         {QStringLiteral("Mixed spaces"), QStringLiteral("A mix of private and public spaces.")}},
        {OnboardingWorkEnvironment::aroundOthers,
         {QStringLiteral("Around others"), QStringLiteral("Shared spaces where whispering matters.")}},
    };
    for (const auto &[value, texts] : environments) {
        // A plain variable for the handler to capture, as the name from the structured binding
        // cannot be captured by a lambda in every C++ standard.
        const OnboardingWorkEnvironment chosen = value;
        QPushButton *card =
            m_blocks.selectableCard(texts.first, texts.second, profile.workEnvironment == value, [this, chosen] {
                changeProfile([chosen](OnboardingProfile &p) { p.workEnvironment = chosen; });
            });
        // One environment of the three: a radio button to a screen reader.
        setAccessibleChoice(card, AccessibleChoice::option);
        environmentRow->addWidget(card);
    }
    layoutOf(environment)->addWidget(accessibleChoiceGroup(QStringLiteral("Work environment"), environmentRow));
    layout->addWidget(environment);

    QWidget *roles = column(12);
    layoutOf(roles)->addWidget(m_blocks.text(QStringLiteral("Role"), 12.96, QFont::Bold, QuillaneUI::primaryText()));
    auto *roleGrid = new QGridLayout;
    roleGrid->setSpacing(10);
    const std::pair<OnboardingRoleCategory, QString> roleTitles[] = {
        {OnboardingRoleCategory::developer, QStringLiteral("Developer")},
        {OnboardingRoleCategory::founder, QStringLiteral("Founder")},
        {OnboardingRoleCategory::product, QStringLiteral("Product")},
        {OnboardingRoleCategory::student, QStringLiteral("Student")},
        {OnboardingRoleCategory::other, QStringLiteral("Other")},
    };
    int cell = 0;
    for (const auto &[role, title] : roleTitles) {
        const OnboardingRoleCategory tapped = role;
        // The role is optional, and comparing an empty one with a value gives false, so without a
        // role no chip is drawn as chosen.
        QPushButton *chip = m_blocks.chip(title, profile.role == role, [this, tapped] {
            changeProfile([tapped](OnboardingProfile &p) {
                // A second press on the chosen role clears it. With Developer set, pressing
                // Developer leaves no role, while pressing Founder replaces it. The work
                // environment above has no such way back, since it must always have a value.
                p.role = p.role == tapped ? std::nullopt : std::optional<OnboardingRoleCategory>(tapped);
            });
        });
        // At most one role: a radio button to a screen reader.
        setAccessibleChoice(chip, AccessibleChoice::option);
        // Four chips to a row, so the fifth, with cell 4, starts the second row at column 0.
        roleGrid->addWidget(chip, cell / 4, cell % 4);
        ++cell;
    }
    layoutOf(roles)->addWidget(accessibleChoiceGroup(QStringLiteral("Role"), roleGrid));
    layout->addWidget(roles);

    auto *preferences = new QHBoxLayout;
    preferences->setSpacing(18);
    QWidget *language = column(8);
    layoutOf(language)->addWidget(
        m_blocks.text(QStringLiteral("Language mode"), 12.96, QFont::Bold, QuillaneUI::primaryText()));
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    // Parented to the language column, so it goes away with the stage. The group is only an object
    // beside the layout and would otherwise be left behind.
    auto *group = new QButtonGroup(language);
    const std::pair<OnboardingLanguageMode, QString> modes[] = {
        {OnboardingLanguageMode::autoDetect, QStringLiteral("Auto")},
        {OnboardingLanguageMode::englishOnly, QStringLiteral("English")},
        {OnboardingLanguageMode::multilingual, QStringLiteral("Multi")},
    };
    for (const auto &[mode, title] : modes) {
        const OnboardingLanguageMode chosen = mode;
        QPushButton *segment = m_blocks.chip(title, profile.preferredLanguageMode == mode, [this, chosen] {
            changeProfile([chosen](OnboardingProfile &p) { p.preferredLanguageMode = chosen; });
        });
        // On its own, "Auto" or "Multi" tells someone listening very little, so the name says what
        // is being chosen.
        segment->setAccessibleName(QStringLiteral("Language Mode ") + title);
        group->addButton(segment);
        segments->addWidget(segment);
    }
    layoutOf(language)->addWidget(accessibleChoiceGroup(QStringLiteral("Language mode"), segments));
    preferences->addWidget(language, 1);
    QWidget *handsFree = column(8);
    layoutOf(handsFree)->addWidget(
        m_blocks.text(QStringLiteral("Hands-free"), 12.96, QFont::Bold, QuillaneUI::primaryText()));
    auto *toggle = new QCheckBox(QStringLiteral("Show hands-free tips during setup"));
    toggle->setObjectName(QStringLiteral("handsFreeSwitch"));
    // Set before the signal is connected. The other way round, drawing a stage with the option on
    // would count as a click and write the profile again.
    toggle->setChecked(profile.wantsHandsFree);
    toggle->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(m_blocks.color(QuillaneUI::primaryText()))));
    connect(toggle, &QCheckBox::toggled, this,
            [this](bool on) { changeProfile([on](OnboardingProfile &p) { p.wantsHandsFree = on; }); });
    layoutOf(handsFree)->addWidget(toggle);
    preferences->addWidget(handsFree, 1);
    layout->addLayout(preferences);
    m_stageFooter =
        navigationRow(m_blocks.primaryButton(QStringLiteral("Continue"), 220, [this] { goToNextScreen(); }));
    return stage;
}

QString OnboardingView::microphoneTaskStateText() const
{
    const PermissionSnapshot &permissions = m_appState.permissions();
    // The detailed status decides where there is one. For an unknown status the plain flag is
    // used: granted reads as verified, anything else as waiting. The card's colour and button in
    // microphoneStage() follow the flag alone.
    switch (permissions.microphoneStatus) {
    case MicrophoneAuthorizationState::authorized:
        return QStringLiteral("VERIFIED");
    case MicrophoneAuthorizationState::denied:
    case MicrophoneAuthorizationState::restricted:
        return QStringLiteral("NEEDS ATTENTION");
    case MicrophoneAuthorizationState::notDetermined:
        return QStringLiteral("NOT STARTED");
    case MicrophoneAuthorizationState::unknown:
        break;
    }
    return permissions.microphoneAuthorized ? QStringLiteral("VERIFIED") : QStringLiteral("WAITING");
}

QWidget *OnboardingView::microphoneStage()
{
    const bool authorized = m_appState.permissions().microphoneAuthorized;
    // Shared by the card's button and the one in the footer, so both ask in the same way. It
    // captures only the view and looks up the coordinator when it runs.
    auto request = [this] {
        if (OnboardingCoordinator *c = coordinator()) {
            c->requestMicrophoneAccess();
        }
    };
    QWidget *stage = column(24);
    QVBoxLayout *layout = layoutOf(stage);
    layout->addWidget(m_blocks.stageTitle(
        QStringLiteral("Verify microphone access"),
        QStringLiteral("Quillane should confirm this step with a real permission state, not just a button click.")));
    layout->addWidget(m_blocks.taskCard(
        QStringLiteral("mic.fill"), QStringLiteral("TASK 01"), QStringLiteral("Allow microphone access"),
        QStringLiteral("Required for dictation, recording checks, and whisper-mode guidance."),
        microphoneTaskStateText(), m_blocks.color(authorized ? QuillaneUI::secondary() : QuillaneUI::accent()),
        authorized ? QStringLiteral("Verified") : QStringLiteral("Request Access"), !authorized, request));
    auto *info = new QVBoxLayout;
    info->setSpacing(10);
    info->addWidget(m_blocks.text(QStringLiteral("WHAT THIS UNLOCKS"), 8.64, QFont::DemiBold, QuillaneUI::mutedText(),
                                  Face::rounded, 1.8));
    info->addWidget(
        m_blocks.text(QStringLiteral("Real-time recording, microphone testing, and accurate setup verification."),
                      15.84, QFont::DemiBold, QuillaneUI::primaryText()));
    info->addWidget(m_blocks.text(QStringLiteral("Your audio stays on this computer during setup and local dictation."),
                                  11.52, QFont::Medium, QuillaneUI::mutedText()));
    layout->addWidget(m_blocks.glassCard(14, info));
    // With access granted there is one way on. Without it, the stage offers both asking for access
    // and continuing, as built below.
    if (authorized) {
        m_stageFooter =
            navigationRow(m_blocks.primaryButton(QStringLiteral("Continue"), 210, [this] { goToNextScreen(); }));
        return stage;
    }
    // Without an input device the rest of setup still goes on; the missing
    // microphone is said again where the practice needs it.
    QPushButton *allow = m_blocks.primaryButton(QStringLiteral("Allow Access"), 210, request);
    m_stageFooter = navigationRow(allow);
    // The cast holds because navigationRow() always gives its row a QHBoxLayout.
    auto *footer = static_cast<QHBoxLayout *>(m_stageFooter->layout());
    QPushButton *skip = m_blocks.secondaryButton(QStringLiteral("Continue"), [this] { goToNextScreen(); });
    // The row holds Back, the stretch and Allow Access, three items, so Continue goes in at index
    // 2, before the last. There are four items then, and the spacing goes in at index 3. The
    // result is Back, stretch, Continue, 12 px, Allow Access.
    footer->insertWidget(footer->count() - 1, skip);
    footer->insertSpacing(footer->count() - 1, 12);
    // The keyboard goes as the eye reads the row: Back, Continue, Allow Access.
    QWidget::setTabOrder(skip, allow);
    return stage;
}

QWidget *OnboardingView::accessibilityStage()
{
    // Nothing here blocks the way on: Continue is offered with or without the permission. If it is
    // granted while this screen is open, stateChanged() moves on by itself.
    const bool trusted = m_appState.permissions().accessibilityAuthorized;
    QWidget *stage = column(24);
    QVBoxLayout *layout = layoutOf(stage);
    layout->addWidget(m_blocks.stageTitle(
        QStringLiteral("Verify text insertion access"),
        QStringLiteral("Quillane types into the app you’re using through the desktop’s assistive technologies: one "
                       "switch for every application, not one per app.")));
    layout->addWidget(m_blocks.taskCard(
        QStringLiteral("keyboard"), QStringLiteral("TASK 02"), QStringLiteral("Turn on assistive technologies"),
        QStringLiteral("Quillane turns them on for this session and opens the desktop's accessibility settings, "
                       "where the same switch keeps them on. Come back once it is on."),
        trusted ? QStringLiteral("VERIFIED") : QStringLiteral("WAITING"),
        m_blocks.color(trusted ? QuillaneUI::secondary() : QuillaneUI::accent()),
        trusted ? QStringLiteral("Verified") : QStringLiteral("Open Accessibility Settings"), true, [this] {
            if (OnboardingCoordinator *c = coordinator()) {
                c->requestAccessibilityPrompt();
            }
        }));
    QWidget *illustration = column(16);
    illustration->setFixedWidth(350);
    layoutOf(illustration)
        ->addWidget(m_blocks.text(QStringLiteral("System Integration"), 9.36, QFont::DemiBold, QuillaneUI::secondary(),
                                  Face::rounded, 1.4));
    layoutOf(illustration)
        ->addWidget(m_blocks.text(QStringLiteral("Turn on assistive technologies in the desktop's accessibility "
                                                 "settings."),
                                  17.28, QFont::DemiBold, QuillaneUI::primaryText()));
    auto *lights = new QHBoxLayout;
    lights->setSpacing(6);
    for (const QColor &light : {QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)}) {
        auto *circle = new QLabel;
        circle->setFixedSize(10, 10);
        circle->setStyleSheet(QStringLiteral("background:%1;border-radius:5px;").arg(cssColor(light, 0.8)));
        lights->addWidget(circle);
    }
    lights->addStretch(1);
    layoutOf(illustration)->addLayout(lights);
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("mockPanel"));
    panel->setFixedHeight(74);
    panel->setStyleSheet(QStringLiteral("#mockPanel{background:%1;border-radius:14px;}")
                             .arg(cssColor(m_blocks.color(QuillaneUI::surface()), 0.72)));
    auto *panelRow = new QHBoxLayout(panel);
    panelRow->setContentsMargins(14, 14, 14, 14);
    // The desktop's one switch, as its settings show it: not a switch per application.
    panelRow->addWidget(m_blocks.symbol(QStringLiteral("accessibility"), 14.4, m_blocks.color(QuillaneUI::accent())));
    QLabel *name =
        m_blocks.text(QStringLiteral("Assistive Technologies"), 14.4, QFont::DemiBold, QuillaneUI::primaryText());
    name->setWordWrap(false);
    panelRow->addWidget(name);
    panelRow->addStretch(1);
    auto *track = new QFrame;
    track->setObjectName(QStringLiteral("mockSwitch"));
    // The picture of the switch follows the real permission, which is part of the structure key,
    // so it is drawn anew when the permission changes. It is not a control and takes no clicks.
    track->setProperty("on", trusted);
    track->setFixedSize(56, 30);
    track->setStyleSheet(
        QStringLiteral("#mockSwitch{background:%1;border-radius:15px;}")
            .arg(cssColor(m_blocks.color(trusted ? QuillaneUI::accentMark() : QuillaneUI::controlOutline()))));
    auto *knob = new QLabel(track);
    knob->setFixedSize(24, 24);
    // The knob is 24 wide in a track of 56 by 30 and keeps 3 px from the edges. Switched on, it
    // therefore stands at 56 - 24 - 3 = 29, and the 3 px above and below centre it.
    knob->move(trusted ? 29 : 3, 3);
    knob->setStyleSheet(QStringLiteral("background:white;border-radius:12px;"));
    panelRow->addWidget(track);
    layoutOf(illustration)->addWidget(panel);
    layout->addWidget(besideStretch(illustration));
    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);
    rowLayout->addWidget(m_blocks.secondaryButton(QStringLiteral("Back"), [this] { goToPreviousScreen(); }));
    rowLayout->addStretch(1);
    rowLayout->addWidget(m_blocks.primaryButton(QStringLiteral("Continue"), 0, [this] { goToNextScreen(); }));
    m_stageFooter = row;
    return stage;
}

bool OnboardingView::isSelectedModelReady() const
{
    // A preset chosen on the setup stage is only a wish until setup writes its address into the
    // settings. Comparing the two tells whether the model that is ready is the chosen one: right
    // after another preset is picked, isModelReady() can still be true while this is already
    // false.
    return m_appState.isModelReady()
        && m_appState.settings().modelDownloadURL == downloadURL(m_appState.onboarding().selectedModelPreset);
}

bool OnboardingView::isSettingsPreparing() const
{
    // The preparing flag alone does not say who is preparing. Leaving out the time when setup runs
    // leaves the preparations started elsewhere, which setup must not cross.
    return m_appState.isPreparingModel() && !m_appState.onboarding().isEnvironmentBootstrapInProgress;
}

double OnboardingView::setupProgressValue() const
{
    // Returns a share from 0 to 1 for the bar and the percentage. The cases are tested in the same
    // order as in setupPrimaryStatus(), so the figure and the headline speak of the same thing,
    // and should be changed together.
    const OnboardingState &onboarding = m_appState.onboarding();
    if (onboarding.isEnvironmentBootstrapInProgress) {
        // The lower limit shows a little of the bar as soon as setup starts: a reported 0.0
        // becomes 0.05 and reads as 5%.
        return std::clamp(onboarding.environmentProgress, 0.05, 1.0);
    }
    if (isSettingsPreparing()) {
        // A fraction that is not known yet counts as 0, and the clamp keeps a figure outside the
        // range from reaching the bar.
        return std::clamp(m_appState.modelDownloadFraction().value_or(0.0), 0.0, 1.0);
    }
    const bool engine = m_appState.isCurrentSpeechEngineReady();
    const bool model = isSelectedModelReady();
    if (engine && model) {
        return 1.0;
    }
    // With nothing running, one of the two parts in place gives 0.35, which the bar shows as 350
    // of 1000 and the label as 35%.
    return engine || model ? 0.35 : 0.0;
}

QString OnboardingView::setupPrimaryStatus() const
{
    const OnboardingState &onboarding = m_appState.onboarding();
    if (onboarding.isEnvironmentBootstrapInProgress) {
        // Setup reports its steps in the state's status text. The fallback fills the moment before
        // the first report, or after a text was cleared.
        return onboarding.statusMessage.value_or(QStringLiteral("Preparing core components..."));
    }
    if (isSettingsPreparing()) {
        // Settings' download, with its one figure.
        return m_appState.modelDownloadStatusText().value_or(QStringLiteral("Preparing model download..."));
    }
    if (m_appState.isCurrentSpeechEngineReady() && isSelectedModelReady()) {
        return QStringLiteral("Speech engine and model are ready.");
    }
    if (!m_appState.isCurrentSpeechEngineReady()) {
        return QStringLiteral("Install whisper-cli, then download your selected model.");
    }
    // Left for one case only: the engine is there and the chosen model is not.
    return QStringLiteral("Download your selected model.");
}

QWidget *OnboardingView::setupStage()
{
    // Three parts: the checklist with progress and presets, the optional grammar model, and the
    // row of buttons. What changes often goes through closures in m_stageUpdates; what adds,
    // removes, enables or renames a control is decided here once and relies on structureKey() to
    // have the stage built again.
    const OnboardingState &onboarding = m_appState.onboarding();
    const bool running = onboarding.isEnvironmentBootstrapInProgress;
    // One preparation of the speech model at a time: while the settings'
    // "Prepare Model" runs, setup would switch the model out from under it.
    const bool settingsPreparing = isSettingsPreparing();
    // Empty while nothing is preparing elsewhere. The same sentence is used as a visible line and
    // as the description of each control that waits, so a screen reader gives the reason on the
    // control itself.
    const QString lockedReason = settingsPreparing
        ? QStringLiteral("Settings is preparing the speech model. The presets and Prepare Quillane are available "
                         "again when it ends.")
        : QString();
    // These two are about what works now, with any model. The line for the selected model further
    // down asks isSelectedModelReady() instead, so the two can differ after another preset was
    // picked.
    const bool engine = m_appState.isCurrentSpeechEngineReady();
    const bool model = m_appState.isModelReady();
    QWidget *stage = column(22);
    QVBoxLayout *layout = layoutOf(stage);
    layout->addWidget(m_blocks.stageTitle(
        QStringLiteral("Verify local setup"),
        QStringLiteral(
            "Quillane should confirm both the speech engine and model are actually ready on this computer.")));

    auto *checklist = new QVBoxLayout;
    checklist->setSpacing(16);
    checklist->addWidget(m_blocks.text(QStringLiteral("TASK CHECKLIST"), 9.36, QFont::DemiBold,
                                       QColor::fromRgbF(0.98f, 0.74f, 0.58f), Face::rounded, 4));
    QLabel *headline = m_blocks.text({}, 20.16, QFont::DemiBold, QuillaneUI::primaryText());
    headline->setObjectName(QStringLiteral("setupPrimaryStatus"));
    checklist->addWidget(headline);
    auto *progress = new QVBoxLayout;
    auto *bar = new SetupProgressBar;
    bar->setObjectName(QStringLiteral("setupProgress"));
    bar->setAccessibleName(QStringLiteral("Setup progress"));
    // A thousand steps instead of a hundred let the bar creep forward between whole percents on a
    // long download.
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    // The 6 px bar inside a margin that leaves its focus ring room around it;
    // the percentage keeps its place under the bar.
    bar->setFixedHeight(6 + 2 * setupProgressRingRoom);
    bar->setStyleSheet(
        QStringLiteral("#setupProgress{background:%1;border:none;border-radius:3px;margin:%3px;}"
                       "#setupProgress::chunk{background:%2;border-radius:3px;}")
            .arg(cssColor(m_blocks.color(QuillaneUI::border())), cssColor(m_blocks.color(QuillaneUI::accent())))
            .arg(setupProgressRingRoom));
    ringWhileFocused(bar, 8, [this] { return m_blocks.color(QuillaneUI::elevatedSurface()); });
    if (settingsPreparing && m_focusBeforeSettingsPreparation.held()) {
        // Still holding the keyboard while Settings prepares, in the stage built anew.
        bar->setFocusPolicy(Qt::TabFocus);
    }
    // The bar's own margin already adds 5 px below it, so a spacing of 1 makes up the 6 px that
    // are meant to be seen.
    progress->setSpacing(6 - setupProgressRingRoom);
    progress->addWidget(bar);
    QLabel *percent = m_blocks.text({}, 9.36, QFont::DemiBold, QuillaneUI::mutedText());
    percent->setObjectName(QStringLiteral("setupPercent"));
    percent->setAlignment(Qt::AlignRight);
    progress->addWidget(percent);
    checklist->addLayout(progress);
    // The line above the bar says what it measures: the keyboard on the bar
    // brings that line into sight with it, and the percentage under it.
    seeAlongWith(bar, headline);
    seeAlongWith(bar, percent);
    // Holds plain pointers to this stage's widgets. That works because rebuildStage() empties the
    // list before it deletes the stage.
    m_stageUpdates.push_back([this, headline, bar, percent] {
        const QString status = setupPrimaryStatus();
        if (headline->text() != status) {
            headline->setText(status);
        }
        const double value = setupProgressValue();
        // Rounded and not cut off: 0.29 * 100 comes out just below 29 in floating point, and a
        // cast would show 28.
        bar->setValue(static_cast<int>(std::lround(value * 1000)));
        percent->setText(QString::number(std::lround(value * 100)) + QLatin1Char('%'));
        // Settings' download says how far it got in its own line, the
        // headline: one figure for it.
        percent->setVisible(!isSettingsPreparing());
        // The bus carries the bar's value as a number only: what setup is
        // doing and how far it is reach a screen reader with the bar.
        const QString description = isSettingsPreparing() ? status : status + QLatin1Char(' ') + percent->text();
        if (bar->accessibleDescription() != description) {
            bar->setAccessibleDescription(description);
        }
    });
    const AppSettings &settings = m_appState.settings();
    checklist->addWidget(m_blocks.verificationRow(
        QStringLiteral("terminal"), QStringLiteral("Speech engine"),
        settings.currentSpeechEngineDisplayName() + (engine ? QStringLiteral(" ready") : QStringLiteral(" waiting")),
        engine));
    // The preset chosen here reaches the settings with the next setup: until
    // then the model that is ready is another one.
    const bool selectedReady = isSelectedModelReady();
    // Names the chosen preset, not the model in use, and is marked done only when the two are the
    // same.
    checklist->addWidget(m_blocks.verificationRow(
        QStringLiteral("square.stack.3d.up.fill"), QStringLiteral("Selected model"),
        title(onboarding.selectedModelPreset) + (selectedReady ? QStringLiteral(" ready") : QStringLiteral(" pending")),
        selectedReady));
    checklist->addWidget(
        m_blocks.text(subtitle(onboarding.selectedModelPreset), 9.36, QFont::Medium, QuillaneUI::mutedText()));
    auto *picker = new QHBoxLayout;
    picker->setSpacing(0);
    picker->addWidget(m_blocks.text(QStringLiteral("Model"), 11.52, QFont::DemiBold, QuillaneUI::primaryText()));
    picker->addSpacing(10);
    auto *presets = new QHBoxLayout;
    presets->setSpacing(0);
    // A download of the settings' model that runs in the background (the
    // speech engine's warm-up fetching a missing model) shows where the
    // model is chosen, and comes into sight with the preset the keyboard is on.
    QLabel *background = m_blocks.text({}, 9.36, QFont::Medium, QuillaneUI::mutedText());
    background->setObjectName(QStringLiteral("backgroundModelDownload"));
    for (OnboardingModelPreset preset : onboardingModelPresetVisibleCases()) {
        QPushButton *segment = m_blocks.chip(title(preset), onboarding.selectedModelPreset == preset, [this, preset] {
            if (!m_controller) {
                return;
            }
            // Copied from the state at the time of the click, not from the reference used for
            // building, so that later changes are kept. The choice is then persisted like one made
            // through changeProfile().
            OnboardingState changed = m_appState.onboarding();
            changed.selectedModelPreset = preset;
            m_controller->appState().setOnboarding(changed);
            m_controller->onboardingCoordinator().persistOnboardingProgress();
        });
        segment->setObjectName(QStringLiteral("onboardingChip"));
        // rebuildStage() reads this mark from the focused control before the old stage goes, to
        // know whether a download in Settings has just disabled it. A new control that waits on
        // Settings needs the mark as well as the disabling.
        segment->setProperty(waitsOnSettingsPreparation, true);
        segment->setProperty("preset", toRaw(preset));
        setAccessibleChoice(segment, AccessibleChoice::option);
        segment->setEnabled(!running && !settingsPreparing);
        segment->setAccessibleDescription(lockedReason);
        if (settingsPreparing) {
            // Waiting looks it: the title fades as on any control that waits.
            segment->setStyleSheet(segment->styleSheet()
                                   + QStringLiteral("#onboardingChip:disabled{color:%1;}")
                                         .arg(cssColor(m_blocks.color(QuillaneUI::mutedText()))));
        }
        seeAlongWith(segment, background);
        presets->addWidget(segment);
    }
    QWidget *presetGroup = accessibleChoiceGroup(QStringLiteral("Model"), presets);
    // The preset chosen here is downloaded by setup, a gigabyte or more:
    // the arrows only move along the presets, and Space or Return chooses.
    setChosenByPressOnly(presetGroup);
    picker->addWidget(presetGroup);
    checklist->addLayout(picker);
    checklist->addWidget(background);
    m_stageUpdates.push_back([this, background] {
        // A preparation that takes the download over shows it as its own:
        // one download, one figure. A failure is told where the download was.
        const bool takenOver =
            m_appState.onboarding().isEnvironmentBootstrapInProgress || m_appState.isPreparingModel();
        // Three outcomes: nothing when another preparation has taken over, the progress text while
        // there is one, and otherwise the error, which may be missing too. With both a text and an
        // error, the text wins, so an old failure does not cover a new attempt.
        const std::optional<QString> text = takenOver        ? std::nullopt
            : m_appState.backgroundModelDownloadStatusText() ? m_appState.backgroundModelDownloadStatusText()
                                                             : m_appState.backgroundModelDownloadError();
        if (background->text() != text.value_or(QString())) {
            background->setText(text.value_or(QString()));
        }
        // An empty label would still leave a gap in the card, so it is hidden when there is
        // nothing to tell.
        background->setVisible(text.has_value());
    });
    if (settingsPreparing) {
        QLabel *reason = m_blocks.text(lockedReason, 9.36, QFont::Medium, QuillaneUI::mutedText());
        reason->setObjectName(QStringLiteral("preparingElsewhere"));
        checklist->addWidget(reason);
    }
    layout->addWidget(m_blocks.glassCard(26, checklist));

    auto *grammar = new QVBoxLayout;
    grammar->setSpacing(14);
    grammar->addWidget(
        m_blocks.text(QStringLiteral("OPTIONAL"), 8.64, QFont::DemiBold, QuillaneUI::mutedText(), Face::rounded, 2.2));
    grammar->addWidget(
        m_blocks.text(QStringLiteral("Download the grammar model for better multilingual grammar suggestions."), 14.4,
                      QFont::DemiBold, QuillaneUI::primaryText()));
    grammar->addWidget(m_blocks.text(
        QStringLiteral("Whisper models handle transcription only. Quillane can install a separate local grammar model "
                       "now, or you can add it later in Settings. Dictation works without it."),
        10.08, QFont::Medium, QuillaneUI::mutedText()));
    const bool grammarReady = m_appState.isGrammarModelReady();
    const bool grammarPreparing = m_appState.isPreparingGrammarModel();
    const QString engineMissing = m_appState.grammarModelEngineMissingReason();
    // The model alone is not enough; the program that runs it has to be there too. A model without
    // its engine reads "Engine missing" and stays unchecked, no model reads "Optional download",
    // and only both together count as installed.
    const bool grammarWorks = grammarReady && engineMissing.isEmpty();
    grammar->addWidget(m_blocks.verificationRow(
        QStringLiteral("text.badge.checkmark"), QStringLiteral("Grammar model"),
        grammarWorks ? QStringLiteral("Installed")
                     : (grammarReady ? QStringLiteral("Engine missing") : QStringLiteral("Optional download")),
        grammarWorks));
    if (grammarReady && !engineMissing.isEmpty()) {
        // It names where to put the program: each path stays on one line.
        QLabel *missing =
            m_blocks.text(withUnbrokenPaths(engineMissing), 10.08, QFont::Medium, QuillaneUI::mutedText());
        // The visible text was changed for the sake of line breaks, so a screen reader is given
        // the reason as it was.
        missing->setAccessibleName(engineMissing);
        missing->setObjectName(QStringLiteral("grammarEngineMissing"));
        grammar->addWidget(missing);
    }
    // Whether a download is running is part of the structure key, so the bar and its line exist
    // only for as long as it runs.
    if (grammarPreparing) {
        auto *grammarBar = new QProgressBar;
        grammarBar->setObjectName(QStringLiteral("grammarProgress"));
        grammarBar->setAccessibleName(QStringLiteral("Grammar model download progress"));
        grammarBar->setTextVisible(false);
        grammarBar->setFixedHeight(6);
        grammarBar->setStyleSheet(QStringLiteral("#grammarProgress{background:%1;border:none;border-radius:3px;}"
                                                 "#grammarProgress::chunk{background:%2;border-radius:3px;}")
                                      .arg(cssColor(m_blocks.color(QuillaneUI::border())),
                                           cssColor(m_blocks.color(QuillaneUI::secondary()))));
        grammar->addWidget(grammarBar);
        QLabel *grammarStatus = m_blocks.text({}, 9.36, QFont::Medium, QuillaneUI::mutedText());
        grammarStatus->setObjectName(QStringLiteral("grammarStatus"));
        grammar->addWidget(grammarStatus);
        m_stageUpdates.push_back([this, grammarBar, grammarStatus] {
            // Determinate once a fraction is known (the stage is built again when that changes).
            if (const auto fraction = m_appState.grammarModelDownloadFraction()) {
                // A known share of 0.42 is shown as 420 of 1000. With no share known, the range of
                // 0 to 0 below is Qt's way of asking for a busy bar without a value.
                grammarBar->setRange(0, 1000);
                grammarBar->setValue(static_cast<int>(std::lround(std::clamp(*fraction, 0.0, 1.0) * 1000)));
            } else {
                grammarBar->setRange(0, 0);
            }
            const QString status =
                m_appState.grammarModelDownloadStatusText().value_or(QStringLiteral("Downloading grammar model..."));
            if (grammarStatus->text() != status) {
                grammarStatus->setText(status);
            }
        });
    } else if (m_grammarDownloadError && !grammarReady) {
        // The download failed, from this window or the settings: say why here,
        // where the button that retries it is.
        QWidget *failure = m_blocks.symbolText(QStringLiteral("exclamationmark.triangle.fill"),
                                               QStringLiteral("The grammar model could not be installed."), 10.08,
                                               QuillaneUI::dangerRed());
        grammar->addWidget(failure);
        QLabel *reason = m_blocks.text(*m_grammarDownloadError, 10.08, QFont::Medium, QuillaneUI::mutedText());
        reason->setObjectName(QStringLiteral("grammarError"));
        grammar->addWidget(reason);
    }
    auto *grammarRow = new QHBoxLayout;
    grammarRow->setSpacing(10);
    QPushButton *grammarButton =
        m_blocks.secondaryButton(grammarPreparing ? QStringLiteral("Downloading...")
                                                  : (grammarReady ? QStringLiteral("Re-download Grammar Model")
                                                                  : QStringLiteral("Download Grammar Model")),
                                 [this] {
                                     if (!m_controller) {
                                         return;
                                     }
                                     // Asked at the moment of the click. With a model already
                                     // there, the button offered to download it again, so the
                                     // download is forced; without one it is a plain first
                                     // download.
                                     const bool force = m_appState.isGrammarModelReady();
                                     m_controller->enableGrammarSuggestionsFromOnboarding();
                                     m_controller->onboardingCoordinator().prepareGrammarModel(force);
                                 });
    grammarButton->setEnabled(!grammarPreparing);
    grammarRow->addWidget(grammarButton);
    if (grammarWorks) {
        grammarRow->addWidget(m_blocks.text(QStringLiteral("Grammar suggestions are enabled."), 9.36, QFont::Medium,
                                            QuillaneUI::mutedText()));
    }
    grammarRow->addStretch(1);
    grammar->addLayout(grammarRow);
    layout->addWidget(m_blocks.glassCard(22, grammar));

    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);
    // Put together by hand instead of by navigationRow(), because here the buttons follow Back
    // directly and the stretch comes at the end.
    rowLayout->addWidget(m_blocks.secondaryButton(QStringLiteral("Back"), [this] { goToPreviousScreen(); }));
    QPushButton *prepare = m_blocks.primaryButton(
        running ? QStringLiteral("Preparing...") : QStringLiteral("Prepare Quillane"), 0, [this] {
            if (OnboardingCoordinator *c = coordinator()) {
                c->runOnboardingEnvironmentBootstrap();
            }
        });
    prepare->setProperty(waitsOnSettingsPreparation, true);
    // Off for both kinds of preparation, so that setup is not started twice or alongside a
    // download from Settings.
    prepare->setEnabled(!running && !settingsPreparing);
    prepare->setAccessibleDescription(lockedReason);
    if (settingsPreparing) {
        // The primary style draws no disabled look of its own (setup locks
        // the whole window and says so): a button that waits on the other
        // window looks it.
        prepare->setStyleSheet(QStringLiteral("#primaryButton{color:%2;background:%1;border:none;border-radius:14px;"
                                              "padding:11px 20px;}")
                                   .arg(cssColor(m_blocks.color(QuillaneUI::accent()), 0.22),
                                        cssColor(m_blocks.color(QuillaneUI::mutedText()))));
    }
    rowLayout->addWidget(prepare);
    // Any working model is enough to go on, even if the chosen preset is still to be downloaded,
    // since dictation would already work.
    if (engine && model) {
        rowLayout->addWidget(m_blocks.secondaryButton(QStringLiteral("Continue"), [this] { goToNextScreen(); }));
    }
    rowLayout->addStretch(1);
    m_stageFooter = row;
    return stage;
}

QString OnboardingView::guidedPracticeSummary() const
{
    const OnboardingState &onboarding = m_appState.onboarding();
    // The first match wins. Transcribing is tested before recording because the recording flag is
    // still set during it; the other way round, the text would go on asking the user to speak.
    if (onboarding.hasCompletedGuidedPractice) {
        return QStringLiteral(
            "Practice is complete. You can finish onboarding or run it again to test another scenario.");
    }
    if (isTranscribingPractice()) {
        return QStringLiteral("Transcribing your practice. The words appear in the field in a moment.");
    }
    if (onboarding.isTestRecordingInProgress) {
        return QStringLiteral("Recording is active. Speak now, then press the shortcut again or click Stop Practice.");
    }
    return QStringLiteral("This final step uses the same shortcut you’ll use every day and confirms insertion works "
                          "end to end.");
}

bool OnboardingView::isTranscribingPractice() const
{
    return m_appState.onboarding().isTestRecordingInProgress
        && m_appState.state().kind() == DictationState::Case::processing;
}

QWidget *OnboardingView::readyStage()
{
    const OnboardingState &onboarding = m_appState.onboarding();
    // Points into the static table, so it stays valid, and follows the primary context: the
    // scenario, the expected output and the second step all come from the same entry.
    const ContextTexts &texts = textsFor(m_appState.primaryTypingContext());
    QWidget *stage = column(24);
    QVBoxLayout *layout = layoutOf(stage);
    layout->addWidget(m_blocks.stageTitle(
        QStringLiteral("Try guided practice"),
        QStringLiteral("Run one real dictation check so Quillane proves it works before you finish onboarding.")));

    auto *practice = new QVBoxLayout;
    practice->setSpacing(14);
    practice->addWidget(m_blocks.text(QStringLiteral("GUIDED PRACTICE"), 9.36, QFont::DemiBold, QuillaneUI::mutedText(),
                                      Face::rounded, 2.2));
    practice->addWidget(m_blocks.text(QStringLiteral("Use ") + m_appState.settings().shortcut.displayText()
                                          + QStringLiteral(" to start and stop recording."),
                                      20.16, QFont::Bold, QuillaneUI::primaryText()));
    QLabel *summary = m_blocks.text(guidedPracticeSummary(), 12.96, QFont::Medium, QuillaneUI::mutedText());
    summary->setObjectName(QStringLiteral("guidedPracticeSummary"));
    practice->addWidget(summary);
    auto *practiceRow = new QHBoxLayout;
    practiceRow->setSpacing(12);
    const bool transcribing = isTranscribingPractice();
    // Three labels for the same button and the same call: the coordinator's toggle starts or
    // stops, and while the words are being transcribed the button is disabled, so it can do
    // neither.
    QPushButton *practiceButton =
        m_blocks.primaryButton(transcribing ? QStringLiteral("Transcribing...")
                                            : (onboarding.isTestRecordingInProgress ? QStringLiteral("Stop Practice")
                                                                                    : QStringLiteral("Start Practice")),
                               230, [this] {
                                   if (OnboardingCoordinator *c = coordinator()) {
                                       c->toggleOnboardingTestRecording();
                                   }
                               });
    practiceButton->setEnabled(!transcribing);
    // A click must leave the keyboard focus in the practice field, where the
    // words are typed once the recording stops; Tab still reaches the button,
    // and a practice started from it hands the focus to the field (the stage
    // is built anew for the recording).
    practiceButton->setFocusPolicy(Qt::TabFocus);
    practiceRow->addWidget(practiceButton);
    if (onboarding.hasCompletedGuidedPractice) {
        QWidget *verified = m_blocks.symbolText(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Verified"),
                                                11.52, m_blocks.color(QuillaneUI::secondary()));
        verified->setObjectName(QStringLiteral("practiceVerified"));
        practiceRow->addWidget(verified);
    }
    // The field where the words arrive sits beside the button that starts
    // them, so the stage's title, the button, the field and the banner fit
    // the window together.
    practiceRow->addWidget(m_practiceField, 1);
    practice->addLayout(practiceRow);
    // rebuildStage() hid the field explicitly, and a widget hidden that way does not appear
    // together with its parent, so it has to be shown again here.
    m_practiceField->show();
    layout->addWidget(m_blocks.glassCard(30, practice));

    auto *steps = new QHBoxLayout;
    steps->setSpacing(14);
    steps->addWidget(
        m_blocks.quickStepCard(QStringLiteral("STEP 01"), QStringLiteral("mic.fill"), QStringLiteral("Start Recording"),
                               QStringLiteral("Press the shortcut and speak naturally for a few seconds.")),
        1);
    // The middle card is the only one of the three whose text depends on the typing context.
    steps->addWidget(m_blocks.quickStepCard(QStringLiteral("STEP 02"), QStringLiteral("sparkles"),
                                            QStringLiteral("Check Refinement"), texts.stepDetail),
                     1);
    steps->addWidget(m_blocks.quickStepCard(
                         QStringLiteral("STEP 03"), QStringLiteral("arrowshape.right.fill"),
                         QStringLiteral("Confirm Output"),
                         QStringLiteral("Quillane should insert polished text and mark guided practice complete.")),
                     1);
    layout->addLayout(steps);

    auto *scenario = new QVBoxLayout;
    scenario->setSpacing(10);
    scenario->addWidget(m_blocks.text(QStringLiteral("PRACTICE SCENARIO"), 8.64, QFont::DemiBold,
                                      QuillaneUI::mutedText(), Face::rounded, 1.6));
    scenario->addWidget(m_blocks.text(texts.scenarioTitle, 15.84, QFont::Bold, QuillaneUI::primaryText()));
    scenario->addWidget(m_blocks.text(texts.scenarioPrompt, 11.52, QFont::Medium, QuillaneUI::mutedText()));
    auto *divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background:%1;").arg(cssColor(m_blocks.color(QuillaneUI::border()))));
    scenario->addWidget(divider);
    scenario->addWidget(
        m_blocks.text(QStringLiteral("Expected output"), 10.8, QFont::DemiBold, QuillaneUI::primaryText()));
    QLabel *expected =
        m_blocks.text(texts.expectedOutput, 12.96, QFont::Medium, QuillaneUI::primaryText(), Face::monospaced);
    expected->setObjectName(QStringLiteral("expectedOutput"));
    // Appended, so that the text colour set when the label was made is kept and only the box
    // around it is added.
    expected->setStyleSheet(expected->styleSheet()
                            + QStringLiteral("QLabel{background:%1;border-radius:12px;padding:14px;}")
                                  .arg(cssColor(m_blocks.color(QuillaneUI::surface()), 0.72)));
    scenario->addWidget(expected);
    layout->addWidget(m_blocks.glassCard(18, scenario));

    // The label tells whether the practice was done, but both versions end onboarding through the
    // same call: the practice is offered, not demanded.
    m_stageFooter = (navigationRow(m_blocks.primaryButton(
        onboarding.hasCompletedGuidedPractice ? QStringLiteral("Finish Onboarding") : QStringLiteral("Skip Practice"),
        250, [this] {
            if (OnboardingCoordinator *c = coordinator()) {
                c->completeOnboardingFromQuickStart();
            }
        })));
    return stage;
}

} // namespace quillane::ui::onboarding
