#pragma once

// Shows the onboarding window when onboarding asks for it, brings it back to
// the front when it exists, hides it when onboarding is done, and tells a
// close by the user from a dismissal so the tray can offer onboarding again.

#include "app/AppController.h"
#include "app/WindowPresenting.h"

#include <QObject>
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
