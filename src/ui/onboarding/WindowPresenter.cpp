/*
 * Builds, places, shows and hides the onboarding window, and keeps the flags that decide whether a
 * tray click leads to it. A presentation is gated by shouldAutoPresentWindow in the app state,
 * then posted to the event loop, where presentNow reuses a window it finds or builds one from the
 * view provider. An event filter on the window reports closes and moves back to the presenter. A
 * close by the user and a dismissal both raise m_isOnboardingWindowClosing at once and drop it one
 * turn of the event loop later; a presentation that falls in between waits and retries. The
 * factory at the end ties the presenter to the controller.
 */
#include "ui/onboarding/WindowPresenter.h"

#include "ui/kit/QuillaneTheme.h"
#include "ui/onboarding/OnboardingView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quillane::ui::onboarding {

namespace {

// Marks the window itself, so findOnboardingWindow still recognises it once m_onboardingWindow has
// been cleared after a close.
const char *identifierProperty = "quillaneWindowIdentifier";

} // namespace

OnboardingWindowDelegate::OnboardingWindowDelegate(WindowPresenter *owner)
    : QObject(owner)
    , m_owner(owner)
{
}

bool OnboardingWindowDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && m_owner) {
        m_owner->handleOnboardingWindowWillClose(qobject_cast<QWidget *>(watched));
    }
    // The window manager's frame arrives with a move of the framed window.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Show) && m_owner) {
        m_owner->fitShownWindow(qobject_cast<QWidget *>(watched));
    }
    // The base filter returns false, so the window goes on to handle the event itself; this object
    // only watches.
    return QObject::eventFilter(watched, event);
}

WindowPresenter::WindowPresenter(AppState &appState, ViewProvider onboardingViewProvider, WindowEvents events,
                                 QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_onboardingViewProvider(std::move(onboardingViewProvider))
    , m_events(std::move(events))
{
}

WindowPresenter::~WindowPresenter()
{
    // The window it made goes with it, also once forgotten after a close (its
    // view reads the state this presenter's owner is about to destroy).
    if (m_onboardingWindow != m_createdWindow) {
        // Null after a close, where delete does nothing; otherwise a window that
        // findOnboardingWindow picked up and this presenter did not build.
        delete m_onboardingWindow.data();
    }
    delete m_createdWindow.data();
}

void WindowPresenter::tell(const std::function<void()> &event) const
{
    // Calling an empty std::function throws std::bad_function_call.
    if (event) {
        event();
    }
}

void WindowPresenter::setShouldAutoPresent(bool value)
{
    // The state is copied, changed and written back whole, so the other onboarding fields keep
    // their values.
    OnboardingState onboarding = m_appState.onboarding();
    onboarding.shouldAutoPresentWindow = value;
    m_appState.setOnboarding(onboarding);
}

// For a work area of 1366 x 724 at the origin and a frame with 32 on top, the contents get 1100 x
// 692 at (133, 32): the width is capped at 1100, the height is 724 less 32, and the frame starts
// at the area's top.
QRect WindowPresenter::fittedGeometry(const QRect &workArea, const QMargins &frame)
{
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    // No least size of its own: 700 pixels and xfwm4's title bar did not fit
    // above a 44 pixel panel on a 768 pixel screen, and a window that does
    // not fit leaves its bottom under the panel, out of reach.
    const QSize size(std::clamp(workArea.width() - frameWidth, 1, windowSize.width()),
                     std::clamp(workArea.height() - frameHeight, 1, windowSize.height()));
    // The lower bound of 0 matters when the frame alone is larger than the area: the size then
    // stops at 1 and the difference goes negative.
    const int left = workArea.left() + std::max(0, (workArea.width() - size.width() - frameWidth) / 2);
    const int top = workArea.top() + std::max(0, (workArea.height() - size.height() - frameHeight) / 2);
    return {QPoint(left + frame.left(), top + frame.top()), size};
}

void WindowPresenter::placeOnWorkArea(QWidget *window, const QMargins &frame)
{
    // Without a screen there is no area to fit, and the window keeps its size and position.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect fitted = fittedGeometry(screen->availableGeometry(), frame);
    // The minimum is compared too: a window that has the right size by chance but is not yet fixed
    // would otherwise stay resizable.
    if (window->size() != fitted.size() || window->minimumSize() != fitted.size()) {
        window->setFixedSize(fitted.size());
    }
    // A window's position is that of its frame.
    const QPoint framePosition = fitted.topLeft() - QPoint(frame.left(), frame.top());
    if (window->pos() != framePosition) {
        window->move(framePosition);
    }
}

void WindowPresenter::fitShownWindow(QWidget *window)
{
    // Runs on each Move and Show the filter sees, but acts once per window built, since presentNow
    // is what sets m_fitPending.
    if (!m_fitPending || !window || !window->isVisible()) {
        return;
    }
    const QRect frameGeometry = window->frameGeometry();
    const QRect geometry = window->geometry();
    // QRect's right() and bottom() lie one pixel inside the true edge, which cancels out in a
    // difference of two. Contents at (133, 32) in a frame at (133, 0) that ends level with them
    // give a top margin of 32 and 0 elsewhere.
    const QMargins frame(geometry.left() - frameGeometry.left(), geometry.top() - frameGeometry.top(),
                         frameGeometry.right() - geometry.right(), frameGeometry.bottom() - geometry.bottom());
    if (frame.isNull()) {
        return; // not framed yet
    }
    // Cleared before placing, because the move below comes back through the event filter and must
    // not start another fit.
    m_fitPending = false;
    placeOnWorkArea(window, frame);
}

void WindowPresenter::presentOnboardingWindowIfNeeded(bool allowWhenCompleted)
{
    // Showing the window clears this flag, so further calls do nothing until the user closes the
    // window or a request sets it again.
    if (!m_appState.onboarding().shouldAutoPresentWindow) {
        return;
    }
    if (!allowWhenCompleted && m_appState.onboarding().isCompleted) {
        return;
    }
    QPointer<WindowPresenter> self(this);
    // presentNow does not repeat the two checks above. Two calls in the same turn post two runs,
    // and the second finds the first one's window and raises it.
    QTimer::singleShot(0, this, [self, allowWhenCompleted] {
        if (self) {
            self->presentNow(allowWhenCompleted);
        }
    });
}

void WindowPresenter::presentNow(bool allowWhenCompleted)
{
    if (m_isOnboardingWindowClosing) {
        QPointer<WindowPresenter> self(this);
        // The retry goes through presentOnboardingWindowIfNeeded, not straight back here, so its
        // checks run again and a flag cleared in the meantime ends the waiting.
        QTimer::singleShot(closingRetryMs, this, [self, allowWhenCompleted] {
            if (self) {
                self->presentOnboardingWindowIfNeeded(allowWhenCompleted);
            }
        });
        return;
    }
    if (QWidget *window = findOnboardingWindow(false)) {
        ensureOnboardingWindowDelegate(window);
        // Read before show() changes it. Qt counts a minimised window as visible, so restoring one
        // keeps its view as the user left it.
        const bool onScreen = window->isVisible();
        if (auto *view = window->findChild<OnboardingView *>()) {
            if (!onScreen) {
                view->resetForShowing();
            }
        }
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        // Shown anew, the window gets the focus from the window manager as
        // it is mapped; a request of its own would come only once this
        // program has handled the map, maybe after the user went on to
        // another window.
        if (onScreen) {
            window->activateWindow();
        }
        m_onboardingWindow = window;
        setShouldAutoPresent(false);
        tell(m_events.shown);
        return;
    }
    m_onboardingWindow = nullptr;
    // Without a provider, or when it returns null, the window is still built, just empty.
    QWidget *content = m_onboardingViewProvider ? m_onboardingViewProvider() : nullptr;
    // Titled, closable and minimisable, never resized or maximised: the content has a fixed size.
    auto *window = new QWidget(nullptr,
                               Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                                   | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    // Closing only hides the window. It stays alive for the next presentation, which finds it by
    // its property and resets its view.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(windowTitle);
    window->setObjectName(windowIdentifier);
    window->setProperty(identifierProperty, windowIdentifier);
    QuillaneTheme::applyTo(window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) {
        layout->addWidget(content);
    }
    // On a small screen the window is made to fit between the panels, with
    // its title bar (and so its close button) in reach.
    placeOnWorkArea(window, assumedFrame);
    // Allows fitShownWindow one correction, once the real frame can be measured.
    m_fitPending = true;
    window->show();
    window->raise();
    m_onboardingWindow = window;
    // m_createdWindow holds a single window for the destructor to delete, so an earlier one has to
    // go before it is replaced.
    delete m_createdWindow.data();
    m_createdWindow = window;
    m_isOnboardingWindowClosing = false;
    ensureOnboardingWindowDelegate(window);
    setShouldAutoPresent(false);
    tell(m_events.shown);
}

void WindowPresenter::presentOnboardingWindowOnRequest()
{
    m_menuBarHandOverSpent = false;
    m_reopenOnboardingFromMenuBar = false;
    // Has to come before the call below, whose first check returns while the flag is off.
    setShouldAutoPresent(true);
    presentOnboardingWindowIfNeeded(true);
}

void WindowPresenter::presentOnboardingWindowFromMenuBar()
{
    // Resets m_menuBarHandOverSpent, so it must run before that flag is set.
    presentOnboardingWindowOnRequest();
    // Once only: a user who closes the window the tray brought back, or
    // clicks the tray again while it is open, wants the popover (and Quit).
    m_menuBarHandOverSpent = true;
}

void WindowPresenter::dismissOnboardingWindow()
{
    // A second dismissal, or one that arrives during a close by the user, is ignored, so the flags
    // that close has set stay as they are.
    if (m_isOnboardingWindowClosing || m_isClosingOnboardingProgrammatically) {
        return;
    }
    m_reopenOnboardingFromMenuBar = false;
    setShouldAutoPresent(false);
    QWidget *window = findOnboardingWindow(true);
    if (!window) {
        m_onboardingWindow = nullptr;
        // With no window there is nothing to watch; ensureOnboardingWindowDelegate makes a new
        // filter when one is needed.
        delete m_onboardingWindowDelegate;
        m_onboardingWindowDelegate = nullptr;
        m_isClosingOnboardingProgrammatically = false;
        m_isOnboardingWindowClosing = false;
        return;
    }
    m_onboardingWindow = window;
    ensureOnboardingWindowDelegate(window);
    m_isClosingOnboardingProgrammatically = true;
    // Raised before the event is told, so a presentation its listener asks for waits until the
    // window is hidden.
    m_isOnboardingWindowClosing = true;
    tell(m_events.closed);
    QPointer<QWidget> target(window);
    QPointer<WindowPresenter> self(this);
    // Hiding waits a turn, so the call that led here unwinds first.
    QTimer::singleShot(0, this, [self, target] {
        if (target) {
            target->hide(); // hidden, not closed: the delegate hears no close
        }
        // Runs even if the window was destroyed in the meantime; otherwise the closing flags would
        // stay up and block each later presentation.
        if (self) {
            self->handleOnboardingWindowDidClose(target);
        }
    });
}

QWidget *WindowPresenter::findOnboardingWindow(bool includeClosing)
{
    // The remembered window comes first, then one with the property, then one with the title.
    // While closing, callers that did not ask for a closing window get null.
    if (m_onboardingWindow) {
        return (m_isOnboardingWindowClosing && !includeClosing) ? nullptr : m_onboardingWindow.data();
    }
    if (m_isOnboardingWindowClosing && !includeClosing) {
        return nullptr;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->property(identifierProperty).toString() == windowIdentifier) {
            return window;
        }
    }
    for (QWidget *window : windows) {
        if (window->windowTitle() == windowTitle) {
            return window;
        }
    }
    return nullptr;
}

void WindowPresenter::ensureOnboardingWindowDelegate(QWidget *window)
{
    if (!m_onboardingWindowDelegate) {
        m_onboardingWindowDelegate = new OnboardingWindowDelegate(this);
    }
    if (!window->property("quillaneOnboardingDelegate").toBool()) {
        window->installEventFilter(m_onboardingWindowDelegate);
        window->setProperty("quillaneOnboardingDelegate", true);
    }
}

void WindowPresenter::handleOnboardingWindowWillClose(QWidget *window)
{
    // A close event during a pending dismissal counts as part of that dismissal. One at another
    // time is the user's, and turns on both the tray's offer and the automatic presentation.
    const bool programmatic = m_isClosingOnboardingProgrammatically;
    m_isOnboardingWindowClosing = true;
    m_reopenOnboardingFromMenuBar = !programmatic;
    setShouldAutoPresent(!programmatic);
    tell(m_events.closed);
    QPointer<WindowPresenter> self(this);
    QPointer<QWidget> target(window);
    // The filter runs before the window handles its Close event, so the closing state has to
    // outlast this call.
    QTimer::singleShot(0, this, [self, target] {
        if (self) {
            self->handleOnboardingWindowDidClose(target);
        }
    });
}

void WindowPresenter::handleOnboardingWindowDidClose(QWidget *window)
{
    // Forgets the window unless another one has been remembered since; a null argument forgets it
    // as well.
    if (!(m_onboardingWindow && window && m_onboardingWindow != window)) {
        m_onboardingWindow = nullptr;
    }
    m_isClosingOnboardingProgrammatically = false;
    m_isOnboardingWindowClosing = false;
}

bool WindowPresenter::shouldPresentOnboardingFromMenuBar()
{
    // The order decides: a spent hand over beats a visible window, which in turn beats completion.
    // With onboarding completed and the window closed by the user, the last line answers true.
    if (m_menuBarHandOverSpent) {
        return false;
    }
    QWidget *window = findOnboardingWindow(false);
    if (window && window->isVisible()) {
        return true;
    }
    if (m_isOnboardingWindowClosing) {
        return false;
    }
    if (!m_appState.onboarding().isCompleted) {
        return true;
    }
    return m_reopenOnboardingFromMenuBar;
}

bool WindowPresenter::offersOnboardingFromMenuBar()
{
    // Unlike the method above, this ignores the spent hand over and the window's state: it tells
    // whether there is onboarding to offer, not what the next click does.
    return !m_appState.onboarding().isCompleted || m_reopenOnboardingFromMenuBar;
}

WindowPresenterFactory windowPresenterFactory()
{
    return [](AppController &controller) -> std::unique_ptr<WindowPresenting> {
        // The presenter keeps these closures, so they hold the controller weakly. Its app state is
        // passed by reference and must outlive the presenter.
        QPointer<AppController> weak(&controller);
        WindowPresenter::WindowEvents events;
        events.shown = [weak] {
            if (weak) {
                weak->onboardingCoordinator().handleOnboardingWindowShown();
            }
        };
        events.closed = [weak] {
            if (weak) {
                weak->onboardingCoordinator().handleOnboardingWindowClosed();
            }
        };
        return std::make_unique<WindowPresenter>(
            controller.appState(),
            [weak]() -> QWidget * {
                if (!weak) {
                    return new QWidget; // an empty view once the controller is gone
                }
                return new OnboardingView(*weak);
            },
            std::move(events));
    };
}

} // namespace quillane::ui::onboarding
