#pragma once

// The onboarding window as the controller sees it. The widgets live in the
// user-interface layer, which the entry hands in through
// `AppControllerServices::windowPresenterFactory`; the application shell
// never includes a widget header.

#include <functional>
#include <memory>

namespace quillane {

class AppController;

class WindowPresenting {
public:
    WindowPresenting() = default;
    WindowPresenting(const WindowPresenting &) = delete;
    WindowPresenting &operator=(const WindowPresenting &) = delete;
    virtual ~WindowPresenting() = default;

    // Shows (or brings forward) the window while onboarding asks for it.
    virtual void presentOnboardingWindowIfNeeded(bool allowWhenCompleted) = 0;
    // The tray's and the dashboard's request: shows it even when completed.
    virtual void presentOnboardingWindowOnRequest() = 0;
    // The tray popover giving way to onboarding as it opens: the same request,
    // after which the tray's clicks open the popover again (it then offers
    // onboarding as a button), so Quit and the windows stay in reach.
    virtual void presentOnboardingWindowFromMenuBar() = 0;
    // Hides and forgets the window without offering it again.
    virtual void dismissOnboardingWindow() = 0;
    // Whether the tray popover should give way to onboarding.
    virtual bool shouldPresentOnboardingFromMenuBar() = 0;
    // Whether the open tray popover offers onboarding: it is not finished, or
    // the user closed its window.
    virtual bool offersOnboardingFromMenuBar() = 0;
};

// Builds the presenter once the controller's coordinators exist; the
// presenter builds its views over `controller`, which outlives it.
using WindowPresenterFactory = std::function<std::unique_ptr<WindowPresenting>(AppController &controller)>;

} // namespace quillane
