#pragma once

// Shows the onboarding window when onboarding asks for it, brings it back to
// the front when it exists, hides it when onboarding is done, and tells a
// close by the user from a dismissal so the tray can offer onboarding again.

#include "app/AppController.h"
#include "app/WindowPresenting.h"

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace quillane::ui::onboarding {

class OnboardingWindowDelegate;

class WindowPresenter final : public QObject, public WindowPresenting {
    Q_OBJECT

public:
    using ViewProvider = std::function<QWidget *()>;

    static inline const QString windowIdentifier = QStringLiteral("quillane.onboarding.window");
    static inline const QString windowTitle = QStringLiteral("Onboarding");
    static constexpr QSize windowSize{1100, 760};
    // The frame a window manager is assumed to draw until it has said what it draws.
    static constexpr QMargins assumedFrame{0, 32, 0, 0};

    // Where the window's contents go on a work area (the screen without its
    // panels) when the window manager frames them with `frame`: the full size
    // where it fits, else as much as the area holds, so the whole frame is on
    // it (the stage scrolls what no longer fits); the framed window centred,
    // its title bar never above the area's top nor its left edge beyond the
    // area's left.
    static QRect fittedGeometry(const QRect &workArea, const QMargins &frame);

    // Told when the window comes on screen and when it goes (closed by the
    // user or dismissed); either may be empty.
    struct WindowEvents {
        std::function<void()> shown;
        std::function<void()> closed;
    };

    WindowPresenter(AppState &appState, ViewProvider onboardingViewProvider, WindowEvents events = {},
                    QObject *parent = nullptr);
    ~WindowPresenter() override;

    void presentOnboardingWindowIfNeeded(bool allowWhenCompleted) override;
    void presentOnboardingWindowOnRequest() override;
    void presentOnboardingWindowFromMenuBar() override;
    void dismissOnboardingWindow() override;
    bool shouldPresentOnboardingFromMenuBar() override;
    bool offersOnboardingFromMenuBar() override;

    QWidget *findOnboardingWindow(bool includeClosing);
    // Once the window manager has framed a window just placed, places it
    // again with the frame it really draws (the first guess may be off).
    void fitShownWindow(QWidget *window);
    void ensureOnboardingWindowDelegate(QWidget *window);
    void handleOnboardingWindowWillClose(QWidget *window);
    void handleOnboardingWindowDidClose(QWidget *window);

    bool isClosingOnboardingProgrammatically() const { return m_isClosingOnboardingProgrammatically; }
    bool isOnboardingWindowClosing() const { return m_isOnboardingWindowClosing; }
    bool reopenOnboardingFromMenuBar() const { return m_reopenOnboardingFromMenuBar; }
    QWidget *onboardingWindow() const { return m_onboardingWindow; }

    // How long a presentation waits before it retries while the window closes.
    static constexpr int closingRetryMs = 50;

private:
    void setShouldAutoPresent(bool value);
    void placeOnWorkArea(QWidget *window, const QMargins &frame);
    void presentNow(bool allowWhenCompleted);
    void tell(const std::function<void()> &event) const;

    AppState &m_appState;
    ViewProvider m_onboardingViewProvider;
    WindowEvents m_events;
    QPointer<QWidget> m_onboardingWindow;
    QPointer<QWidget> m_createdWindow;
    OnboardingWindowDelegate *m_onboardingWindowDelegate = nullptr;
    bool m_isClosingOnboardingProgrammatically = false;
    bool m_isOnboardingWindowClosing = false;
    bool m_reopenOnboardingFromMenuBar = false;
    // The tray has given way to onboarding since the window was last asked
    // for in another way: its clicks open the popover until then.
    bool m_menuBarHandOverSpent = false;
    bool m_fitPending = false;
};

// Reports the user closing the window to its presenter.
class OnboardingWindowDelegate final : public QObject {
    Q_OBJECT

public:
    explicit OnboardingWindowDelegate(WindowPresenter *owner);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<WindowPresenter> m_owner;
};

// The factory the entry hands to the controller: a presenter whose windows
// show an onboarding view over the controller.
WindowPresenterFactory windowPresenterFactory();

} // namespace quillane::ui::onboarding
