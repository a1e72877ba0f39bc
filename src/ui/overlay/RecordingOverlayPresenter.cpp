#include "ui/overlay/RecordingOverlayPresenter.h"

#include "ui/overlay/DesktopRecordingOverlayView.h"
#include "ui/overlay/OverlayCompositing.h"
#include "ui/overlay/OverlayControls.h"

#include <QCursor>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QTransform>
#include <QWindow>

#include <cmath>

namespace quillane::ui {

namespace {

bool presenterAnimations = true;

constexpr int placementDurationMs = 450;

// The phase spring (response 0.28 s, damping 0.86) over the placement time.
double placementSpringEasing(qreal progress)
{
    // The spring is only nearly settled when the time is up; the frame must
    // end exactly where it was placed.
    if (progress >= 1) {
        return 1;
    }
    const double seconds = progress * placementDurationMs / 1000.0;
    const double omega = 2 * M_PI / 0.28;
    const double decay = 0.86 * omega;
    const double damped = omega * std::sqrt(1 - 0.86 * 0.86);
    return 1 - std::exp(-decay * seconds) * (std::cos(damped * seconds) + decay / damped * std::sin(damped * seconds));
}

} // namespace

// --- Panel ---------------------------------------------------------------------------

// Unmanaged (override-redirect): window managers put a focused full-screen
// window above every window they manage, whatever its type or state (openbox
// does so for all of them, xfwm4 for all but notifications), and a card behind
// a full-screen editor would wait unseen. The manager leaves an unmanaged
// window where it is, on top, on every desktop and out of every taskbar; the
// hints describe it for pagers and compositors all the same.
RecordingOverlayPanel::RecordingOverlayPanel(QWidget *parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                  | Qt::NoDropShadowWindowHint | Qt::BypassWindowManagerHint)
{
    setObjectName(QStringLiteral("recordingOverlayPanel"));
    setWindowTitle(QStringLiteral("Quillane Overlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    // Kept by Qt whenever it writes the window's type again (a flag change).
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setGeometry(0, 0, 36, 8);
}

void RecordingOverlayPanel::setAcceptsKeyboard(bool accepts)
{
    if (accepts == m_acceptsKeyboard) {
        return;
    }
    m_acceptsKeyboard = accepts;
    const quint32 panelWindow = windowHandle() ? quint32(windowHandle()->winId()) : 0;
    if (accepts) {
        const quint32 active = activeDesktopWindow();
        m_keyboardReturnsTo = active != panelWindow ? active : 0;
    } else if (m_keyboardReturnsTo != 0) {
        // Only when the user has not since gone to another window themselves.
        if (isActiveWindow() || (panelWindow != 0 && activeDesktopWindow() == panelWindow)) {
            activateDesktopWindow(m_keyboardReturnsTo, panelWindow);
        }
        m_keyboardReturnsTo = 0;
    }
    // Changed on the native window so the panel is not re-created (and hidden);
    // the X11 input hint follows the flag.
    setAttribute(Qt::WA_X11DoNotAcceptFocus, !accepts);
    if (QWindow *window = windowHandle()) {
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    } else {
        setWindowFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    }
}

void RecordingOverlayPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (QObject *child : children()) {
        if (auto *widget = qobject_cast<QWidget *>(child)) {
            widget->setGeometry(rect());
        }
    }
}

// --- Screens -------------------------------------------------------------------------

OverlayScreenSource OverlayScreenSource::desktop()
{
    OverlayScreenSource source;
    source.screens = [] {
        std::vector<OverlayScreen> screens;
        for (QScreen *screen : QGuiApplication::screens()) {
            screens.push_back(OverlayScreen{screen->geometry(), screen->availableGeometry()});
        }
        return screens;
    };
    source.pointer = [] { return QCursor::pos(); };
    source.primaryScreen = []() -> std::optional<int> {
        const QList<QScreen *> screens = QGuiApplication::screens();
        const qsizetype index = screens.indexOf(QGuiApplication::primaryScreen());
        return index >= 0 ? std::optional<int>(int(index)) : std::nullopt;
    };
    // Queued: Qt tells of a screen before its list and work areas all agree again.
    source.watch = [](QObject *context, std::function<void()> changed) {
        const auto follow = [context, changed](QScreen *screen) {
            QObject::connect(screen, &QScreen::geometryChanged, context, changed, Qt::QueuedConnection);
            QObject::connect(screen, &QScreen::availableGeometryChanged, context, changed, Qt::QueuedConnection);
        };
        for (QScreen *screen : QGuiApplication::screens()) {
            follow(screen);
        }
        QObject::connect(
            qGuiApp, &QGuiApplication::screenAdded, context,
            [follow, changed](QScreen *screen) {
                follow(screen);
                changed();
            },
            Qt::QueuedConnection);
        QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, context, changed, Qt::QueuedConnection);
        QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, context, changed, Qt::QueuedConnection);
    };
    return source;
}

// --- Presenter -----------------------------------------------------------------------

void RecordingOverlayPresenter::setAnimationsEnabled(bool enabled)
{
    presenterAnimations = enabled;
}

RecordingOverlayPresenter::RecordingOverlayPresenter(AppState &appState, OverlayScreenSource screens, QObject *parent)
    : RecordingOverlayPresenter(appState, std::move(screens), x11::ScreenLockSource::desktop(), parent)
{
}

RecordingOverlayPresenter::RecordingOverlayPresenter(AppState &appState, OverlayScreenSource screens,
                                                     x11::ScreenLockSource lock, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_screens(std::move(screens))
    , m_lock(std::move(lock))
{
    m_frameAnimation.setDuration(placementDurationMs);
    QEasingCurve spring;
    spring.setCustomType(&placementSpringEasing);
    m_frameAnimation.setEasingCurve(spring);
    connect(&m_frameAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (m_panel) {
            m_panel->setGeometry(value.toRect());
        }
    });
    if (m_screens.watch) {
        m_screens.watch(this, [this] { followScreens(); });
    }
    if (m_lock.watch) {
        m_lock.watch(this, [this] { followLock(); });
    }
    // Cut to its face or whole at once: a window the compositor no longer
    // blends shows its transparent parts black.
    watchDesktopCompositing(this, [this] { followCompositing(); });
    m_locked = m_lock.isLocked && m_lock.isLocked();
    // A wait on the application that is to get the words is shown, though
    // the overlay stepped aside for the typing: it takes no keyboard.
    connect(&m_appState, &AppState::waitingForApplicationChanged, this, [this] {
        if (!m_appState.waitingForApplication() || !shouldDisplayOverlay()) {
            return;
        }
        ensurePanel();
        m_overlayMode = resolvedMode(isRecordingNow());
        applyOverlayMode(true);
        orderFront();
    });
    // The idle pill is as wide as the hint of the shortcut set: another
    // shortcut places it again, at its new width.
    connect(&m_appState, &AppState::settingsChanged, this, [this] {
        const bool idle = m_overlayMode == OverlayMode::minimized || m_overlayMode == OverlayMode::expanded;
        if (idle && m_panelFrame && m_panelFrame->width() != idlePillWidth(m_appState.settings().shortcut)) {
            applyOverlayMode(false);
        }
    });
}

RecordingOverlayPresenter::~RecordingOverlayPresenter()
{
    m_frameAnimation.stop();
    // The panel's controls call back into this presenter: it goes first.
    delete m_panel.data();
}

void RecordingOverlayPresenter::setStopAction(std::function<void()> action)
{
    m_stopAction = std::move(action);
}

void RecordingOverlayPresenter::setGrammarActions(std::function<void()> onApply, std::function<void()> onSkip,
                                                  std::function<void(bool)> onSetAutoApply)
{
    m_applyGrammarAction = std::move(onApply);
    m_skipGrammarAction = std::move(onSkip);
    m_setAutoApplyGrammarAction = std::move(onSetAutoApply);
}

void RecordingOverlayPresenter::setUnknownWordActions(std::function<void()> onAddMapping, std::function<void()> onSkip,
                                                      std::function<void()> onNeverAsk,
                                                      std::function<void(QString)> onReplacementTextChanged)
{
    m_addUnknownWordMappingAction = std::move(onAddMapping);
    m_skipUnknownWordAction = std::move(onSkip);
    m_neverAskUnknownWordAction = std::move(onNeverAsk);
    m_setUnknownWordReplacementTextAction = std::move(onReplacementTextChanged);
}

bool RecordingOverlayPresenter::shouldDisplayOverlay() const
{
    return m_appState.settings().showsDesktopStatusPill || m_appState.grammarSuggestion().isVisible
        || m_appState.unknownWordPrompt().isVisible || m_appState.transcriptionLanguageSwitchFeedback().has_value();
}

bool RecordingOverlayPresenter::isRecordingNow() const
{
    return m_appState.state().kind() == DictationState::Case::recording;
}

OverlayMode RecordingOverlayPresenter::resolvedMode(bool isRecording) const
{
    if (m_appState.grammarSuggestion().isVisible) {
        return OverlayMode::grammarSuggestion;
    }
    if (m_appState.unknownWordPrompt().isVisible) {
        return OverlayMode::unknownWordPrompt;
    }
    if (m_appState.transcriptionLanguageSwitchFeedback()) {
        return OverlayMode::expanded;
    }
    const DictationState &state = m_appState.state();
    if (state.kind() == DictationState::Case::processing
        && (state.showsProgressIndicator() || m_appState.waitingForApplication())) {
        return OverlayMode::processing;
    }
    if (isRecording) {
        return OverlayMode::recording;
    }
    return m_isHovered ? OverlayMode::expanded : OverlayMode::minimized;
}

bool RecordingOverlayPresenter::isPanelShown() const
{
    return m_panel && m_panel->isVisible();
}

void RecordingOverlayPresenter::show()
{
    if (!shouldDisplayOverlay()) {
        orderOut();
        return;
    }
    ensurePanel();
    applyOverlayMode(false);
    orderFront();
}

void RecordingOverlayPresenter::hide()
{
    orderOut();
}

void RecordingOverlayPresenter::teardown()
{
    m_frameAnimation.stop();
    if (m_panel) {
        m_panel->close();
        delete m_panel.data();
    }
    m_panelFrame.reset();
}

void RecordingOverlayPresenter::setRecordingActive(bool active)
{
    if (!shouldDisplayOverlay()) {
        orderOut();
        return;
    }
    m_overlayMode = resolvedMode(active);
    if (!m_panel) {
        return;
    }
    applyOverlayMode(true);
    orderFront();
}

void RecordingOverlayPresenter::setGrammarSuggestionActive(bool active)
{
    setCardActive(active);
}

void RecordingOverlayPresenter::setCardActive(bool active)
{
    if (!m_appState.settings().showsDesktopStatusPill && !active) {
        orderOut();
        return;
    }
    if (active && screenLocked()) {
        // Nobody could answer it, and it shows the dictated words.
        expireCardShownWhileLocked();
        orderOut();
        return;
    }
    ensurePanel();
    m_overlayMode = resolvedMode(isRecordingNow());
    applyOverlayMode(true);
    orderFront();
}

void RecordingOverlayPresenter::setUnknownWordPromptActive(bool active)
{
    setCardActive(active);
}

void RecordingOverlayPresenter::setVisible(bool visible)
{
    if (!visible || !shouldDisplayOverlay()) {
        orderOut();
        return;
    }
    ensurePanel();
    m_overlayMode = resolvedMode(isRecordingNow());
    applyOverlayMode(true);
    orderFront();
}

void RecordingOverlayPresenter::prepareForTextInsertion()
{
    if (!m_panel) {
        return;
    }
    // Give the keyboard back before anything is typed into the target.
    m_panel->setAcceptsKeyboard(false);
    if (m_panel->isActiveWindow()) {
        m_panel->clearFocus();
    }
    orderOut();
}

void RecordingOverlayPresenter::handleHoverChanged(bool hovered)
{
    if (m_overlayMode == OverlayMode::recording || m_overlayMode == OverlayMode::processing
        || m_overlayMode == OverlayMode::grammarSuggestion) {
        return;
    }
    if (hovered == m_isHovered) {
        return;
    }
    m_isHovered = hovered;
    m_overlayMode = hovered ? OverlayMode::expanded : OverlayMode::minimized;
    applyOverlayMode(true);
}

void RecordingOverlayPresenter::ensurePanel()
{
    if (m_panel) {
        return;
    }
    m_panel = new RecordingOverlayPanel;
    m_panelFrame.reset();
    QPointer<RecordingOverlayPresenter> weak(this);
    // Each control looks its action up when used, so actions set later count.
    OverlayViewActions actions;
    actions.onHoverChanged = [weak](bool hovered) {
        if (weak) {
            weak->handleHoverChanged(hovered);
        }
    };
    auto call = [weak](std::function<void()> RecordingOverlayPresenter::*member) {
        return [weak, member] {
            if (weak && weak->*member) {
                (weak->*member)();
            }
        };
    };
    actions.onStopRecording = call(&RecordingOverlayPresenter::m_stopAction);
    actions.onApplyGrammar = call(&RecordingOverlayPresenter::m_applyGrammarAction);
    actions.onSkipGrammar = call(&RecordingOverlayPresenter::m_skipGrammarAction);
    actions.onSetAutoApplyGrammar = [weak](bool on) {
        if (weak && weak->m_setAutoApplyGrammarAction) {
            weak->m_setAutoApplyGrammarAction(on);
        }
    };
    actions.onAddUnknownWordMapping = call(&RecordingOverlayPresenter::m_addUnknownWordMappingAction);
    actions.onSkipUnknownWord = call(&RecordingOverlayPresenter::m_skipUnknownWordAction);
    actions.onNeverAskUnknownWord = call(&RecordingOverlayPresenter::m_neverAskUnknownWordAction);
    actions.onUnknownWordReplacementChanged = [weak](QString text) {
        if (weak && weak->m_setUnknownWordReplacementTextAction) {
            weak->m_setUnknownWordReplacementTextAction(text);
        }
    };
    m_view = new DesktopRecordingOverlayView(m_appState, std::move(actions), m_panel);
    m_view->setGeometry(m_panel->rect());
    m_composited = desktopComposites();
    m_view->setOpaqueFallback(!m_composited);
    connect(m_view, &DesktopRecordingOverlayView::visibleShapeChanged, this,
            &RecordingOverlayPresenter::applyWindowShape);
    applyWindowShape();
    // The field of the unknown-word card was clicked: take the keyboard for it.
    connect(m_view, &DesktopRecordingOverlayView::keyboardWanted, this, [this] {
        if (m_panel && m_overlayMode == OverlayMode::unknownWordPrompt) {
            m_panel->setAcceptsKeyboard(true);
            m_panel->activateWindow();
        }
    });
}

void RecordingOverlayPresenter::applyOverlayMode(bool animated)
{
    if (!m_panel) {
        return;
    }
    if (m_overlayMode != OverlayMode::unknownWordPrompt) {
        m_panel->setAcceptsKeyboard(false);
    }
    const std::vector<OverlayScreen> screens = m_screens.screens();
    // A placed panel is judged by where it really is (the desktop may have moved it).
    const std::optional<QRect> current = m_panelFrame ? std::optional<QRect>(m_panel->geometry()) : std::nullopt;
    const std::optional<int> index =
        overlayTargetScreen(screens, current, m_screens.pointer(), m_screens.primaryScreen());
    if (!index) {
        return;
    }
    // The window takes the pointer only where it draws, so the collapsed
    // bar is its own hover area: it stays where the expanded pill will be,
    // and the pill grows under the pointer.
    const OverlayMode placedMode = m_overlayMode == OverlayMode::minimized ? OverlayMode::expanded : m_overlayMode;
    const QRect frame = overlayFrame(placedMode, screens[size_t(*index)].availableGeometry,
                                     idlePillWidth(m_appState.settings().shortcut));
    const bool wasPlaced = m_panelFrame.has_value();
    m_panelFrame = frame;
    m_frameAnimation.stop();
    if (animated && presenterAnimations && wasPlaced && m_panel->isVisible()) {
        m_frameAnimation.setStartValue(m_panel->geometry());
        m_frameAnimation.setEndValue(frame);
        m_frameAnimation.start();
    } else {
        m_panel->setGeometry(frame);
    }
}

void RecordingOverlayPresenter::followCompositing()
{
    if (!m_panel || !m_view) {
        return;
    }
    const bool composited = desktopComposites();
    if (composited == m_composited) {
        return;
    }
    m_composited = composited;
    m_view->setOpaqueFallback(!composited);
    applyWindowShape();
    applyOverlayMode(false);
}

void RecordingOverlayPresenter::applyWindowShape()
{
    if (!m_panel || !m_view) {
        return;
    }
    const QRegion drawn = regionOfShape(m_view->visibleShape());
    if (m_composited) {
        m_panel->clearMask();
    } else {
        m_panel->setMask(drawn);
    }
    // Clicks where nothing is drawn go to the window below, also where the
    // window is not cut (a compositor shows its transparent parts as such).
    if (m_panel->testAttribute(Qt::WA_WState_Created)) {
        const qreal ratio = m_panel->devicePixelRatioF();
        setWindowInputRegion(quint32(m_panel->winId()),
                             ratio == 1 ? drawn : QTransform::fromScale(ratio, ratio).map(drawn));
    }
}

bool RecordingOverlayPresenter::screenLocked()
{
    m_locked = m_lock.isLocked && m_lock.isLocked();
    return m_locked;
}

void RecordingOverlayPresenter::followLock()
{
    const bool wasLocked = m_locked;
    if (screenLocked() == wasLocked) {
        return;
    }
    if (m_locked) {
        orderOut();
        return;
    }
    // Back as the state now asks, a card that waited meanwhile included.
    if (shouldDisplayOverlay()) {
        ensurePanel();
        m_overlayMode = resolvedMode(isRecordingNow());
        applyOverlayMode(false);
        orderFront();
    }
}

void RecordingOverlayPresenter::expireCardShownWhileLocked()
{
    // Later, not inside the state change that raised the card.
    QTimer::singleShot(0, this, [this] {
        if (!m_locked) {
            return; // unlocked meanwhile: the card shows after all
        }
        if (m_appState.grammarSuggestion().isVisible) {
            if (m_skipGrammarAction) {
                m_skipGrammarAction();
            }
        } else if (m_appState.unknownWordPrompt().isVisible && m_skipUnknownWordAction) {
            m_skipUnknownWordAction();
        }
    });
}

void RecordingOverlayPresenter::followScreens()
{
    // Several signals come for one change of the screens: placed once.
    if (m_screensChangePending) {
        return;
    }
    m_screensChangePending = true;
    QTimer::singleShot(0, this, [this] {
        m_screensChangePending = false;
        if (m_panel && m_panelFrame) {
            applyOverlayMode(false);
        }
    });
}

void RecordingOverlayPresenter::orderFront()
{
    // Never over a locked screen, nor raised above a locker's window.
    if (screenLocked()) {
        orderOut();
        return;
    }
    followCompositing();
    if (m_panel && !m_panel->isVisible()) {
        // Written before each mapping, which is when a desktop reads them.
        describeOverlayWindow(quint32(m_panel->winId()));
        applyWindowShape();
        m_panel->show(); // without activation (WA_ShowWithoutActivating)
    }
    if (m_panel) {
        m_panel->raise();
    }
}

void RecordingOverlayPresenter::orderOut()
{
    if (m_panel) {
        m_panel->setAcceptsKeyboard(false);
        m_panel->hide();
    }
}

DesktopRecordingOverlayView *RecordingOverlayPresenter::view() const
{
    return m_view;
}

} // namespace quillane::ui
