#pragma once

#include "models/RuntimeModels.h"
#include "platform/desktop/Workspace.h"

#include <QObject>

#include <qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace quillane::insertion {

// Knows which application a dictation should be typed into, also when this
// application's own menu or overlay has just taken the focus: it remembers the
// last other application that came to the front. Our own windows are never a
// target. Main thread.
class ApplicationTargetResolver : public QObject {
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds menuBarDeadline{800};
        std::chrono::milliseconds menuBarPoll{50};
    };

    // `ownProcess` is this application's process id (the default), settable for tests.
    explicit ApplicationTargetResolver(std::shared_ptr<desktop::Workspace> workspace, QObject *parent = nullptr);
    ApplicationTargetResolver(std::shared_ptr<desktop::Workspace> workspace, qint64 ownProcess, Timing timing,
                              QObject *parent = nullptr);

    // Follows activations from now on; a second call does nothing.
    void startTracking();
    // Remembers the frontmost application when it is another one.
    void captureInitialExternalApplication();
    // The frontmost other application, else the remembered one; remembers nothing.
    std::optional<TargetApplication> preferredInsertionTarget();
    // Waits up to 800 ms for another application to come back to the front
    // (after a click on our menu), remembering and returning it; else the
    // remembered one.
    QCoro::Task<std::optional<TargetApplication>> resolveMenuBarInsertionTarget();

    static std::optional<TargetApplication> targetApplication(const desktop::RunningApplication &application);

    std::optional<TargetApplication> lastExternalApplication() const { return m_lastExternalApplication; }
    bool isTracking() const { return m_tracking; }

private:
    std::optional<TargetApplication> externalFrontmost();
    void onApplicationActivated(const desktop::RunningApplication &application);

    std::shared_ptr<desktop::Workspace> m_workspace;
    qint64 m_ownProcess;
    Timing m_timing;
    std::optional<TargetApplication> m_lastExternalApplication;
    bool m_tracking = false;
};

} // namespace quillane::insertion
