#pragma once

#include "models/RuntimeModels.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/Xdotool.h"

#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillane::insertion {

// Brings the application that is to receive text to the front and makes sure
// it is there before anything is typed: native activation through the window
// manager (or launching its desktop entry), a wait, then xdotool as the last
// resort, three tries per pass. Main thread; the waits suspend without
// blocking the event loop.
class TargetFocuser {
public:
    struct Timing {
        std::chrono::milliseconds nativeWait{2000};
        std::chrono::milliseconds scriptWait{1000};
        std::chrono::milliseconds pollInterval{40};
    };

    TargetFocuser(std::shared_ptr<desktop::Workspace> workspace, std::shared_ptr<desktop::Xdotool> xdotool,
                  Timing timing);
    TargetFocuser(std::shared_ptr<desktop::Workspace> workspace, std::shared_ptr<desktop::Xdotool> xdotool);

    // Returns when the target is frontmost; throws QuillaneError::processFailed
    // with "Could not focus <name> before insertion." or, when it slipped away
    // right after coming forward, "Lost focus on <name> before paste.".
    QCoro::Task<void> prepareTargetForInsertion(std::optional<TargetApplication> target);

    bool isTargetFrontmost(const TargetApplication &target);
    std::optional<desktop::RunningApplication> runningTargetApplication(const TargetApplication &target);
    QCoro::Task<bool> waitForTargetFrontmost(TargetApplication target, std::chrono::milliseconds timeout);
    QCoro::Task<bool> activateTargetViaXdotool(TargetApplication target);

    const Timing &timing() const { return m_timing; }

    // Asked during every wait: once it answers true, the waits end and the
    // pass fails.
    void setStopped(std::function<bool()> stopped) { m_stopped = std::move(stopped); }

private:
    QCoro::Task<bool> focusPass(TargetApplication target);
    // `launched` is set once the application's desktop entry was started, so
    // later tries wait for that instance instead of starting more of them.
    void activateNatively(const TargetApplication &target, bool &launched);
    QCoro::Task<bool> activateWindowClass(QStringList classes);
    bool stopped() const { return m_stopped && m_stopped(); }

    std::shared_ptr<desktop::Workspace> m_workspace;
    std::shared_ptr<desktop::Xdotool> m_xdotool;
    Timing m_timing;
    std::function<bool()> m_stopped;
};

} // namespace quillane::insertion
