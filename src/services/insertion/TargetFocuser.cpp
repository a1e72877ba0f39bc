#include "services/insertion/TargetFocuser.h"

#include "core/QuillaneError.h"
#include "services/insertion/TargetMatching.h"

#include <QElapsedTimer>

#include <qcorotimer.h>

namespace quillane::insertion {

TargetFocuser::TargetFocuser(std::shared_ptr<desktop::Workspace> workspace, std::shared_ptr<desktop::Xdotool> xdotool,
                             Timing timing)
    : m_workspace(std::move(workspace))
    , m_xdotool(std::move(xdotool))
    , m_timing(timing)
{
}

TargetFocuser::TargetFocuser(std::shared_ptr<desktop::Workspace> workspace, std::shared_ptr<desktop::Xdotool> xdotool)
    : TargetFocuser(std::move(workspace), std::move(xdotool), Timing{})
{
}

QCoro::Task<void> TargetFocuser::prepareTargetForInsertion(std::optional<TargetApplication> target)
{
    if (!target) {
        co_return;
    }
    const TargetApplication app = *target;
    if (!co_await focusPass(app)) {
        throw QuillaneError::processFailed(
            QStringLiteral("Could not focus %1 before insertion.").arg(displayName(app)));
    }
    if (isTargetFrontmost(app)) {
        co_return;
    }
    if (!co_await focusPass(app)) {
        throw QuillaneError::processFailed(QStringLiteral("Lost focus on %1 before paste.").arg(displayName(app)));
    }
}

QCoro::Task<bool> TargetFocuser::focusPass(TargetApplication target)
{
    if (isTargetFrontmost(target)) {
        co_return true;
    }
    bool launched = false;
    for (int attempt = 0; attempt < 3 && !stopped(); ++attempt) {
        activateNatively(target, launched);
        if (co_await waitForTargetFrontmost(target, m_timing.nativeWait)) {
            co_return true;
        }
        if (co_await activateTargetViaXdotool(target)) {
            if (co_await waitForTargetFrontmost(target, m_timing.scriptWait)) {
                co_return true;
            }
        }
        if (attempt == 2) {
            co_return false;
        }
        if (isTargetFrontmost(target)) {
            co_return true;
        }
    }
    co_return false;
}

bool TargetFocuser::isTargetFrontmost(const TargetApplication &target)
{
    const auto frontmost = m_workspace->frontmostApplication();
    return frontmost && isTarget(target, *frontmost);
}

std::optional<desktop::RunningApplication> TargetFocuser::runningTargetApplication(const TargetApplication &target)
{
    if (target.processIdentifier > 0) {
        if (auto app = m_workspace->runningApplication(target.processIdentifier);
            app && stillSameApplication(target, *app)) {
            return app;
        }
    }
    if (target.bundleIdentifier && !target.bundleIdentifier->isEmpty()) {
        QList<desktop::RunningApplication> instances;
        for (const auto &app : m_workspace->runningApplications()) {
            if (app.bundleIdentifier == target.bundleIdentifier) {
                instances.append(app);
            }
        }
        return preferredInstance(instances);
    }
    return std::nullopt;
}

void TargetFocuser::activateNatively(const TargetApplication &target, bool &launched)
{
    if (const auto app = runningTargetApplication(target)) {
        m_workspace->activate(*app);
        return;
    }
    // Unlike a running application asked to activate, a desktop entry started
    // twice gives two instances: one start per focusing pass.
    if (!launched && target.bundleIdentifier && !target.bundleIdentifier->isEmpty()
        && m_workspace->knowsApplication(*target.bundleIdentifier)) {
        launched = m_workspace->openApplication(*target.bundleIdentifier);
    }
}

QCoro::Task<bool> TargetFocuser::waitForTargetFrontmost(TargetApplication target, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout.count() && !stopped()) {
        if (isTargetFrontmost(target)) {
            co_return true;
        }
        co_await QCoro::sleepFor(m_timing.pollInterval);
    }
    co_return isTargetFrontmost(target);
}

QCoro::Task<bool> TargetFocuser::activateTargetViaXdotool(TargetApplication target)
{
    if (!m_xdotool) {
        co_return false;
    }
    if (target.bundleIdentifier && !target.bundleIdentifier->isEmpty()) {
        if (co_await activateWindowClass(m_workspace->windowClassesFor(*target.bundleIdentifier))) {
            co_return true;
        }
    }
    if (target.localizedName) {
        const QString name = target.localizedName->trimmed();
        QStringList names;
        names << name;
        if (!name.isEmpty() && co_await activateWindowClass(names)) {
            co_return true;
        }
    }
    co_return false;
}

} // namespace quillane::insertion

namespace quillane::insertion {

QCoro::Task<bool> TargetFocuser::activateWindowClass(QStringList classes)
{
    // xdotool's patterns are regular expressions: every identifier and name is
    // escaped and anchored, so "x.erm" can never select an xterm.
    QStringList arguments;
    arguments << QStringLiteral("search") << QStringLiteral("--onlyvisible") << QStringLiteral("--limit")
              << QStringLiteral("1") << QStringLiteral("--class") << desktop::Xdotool::exactPattern(classes)
              << QStringLiteral("windowactivate");
    const auto outcome = co_await m_xdotool->run(arguments);
    co_return outcome.succeeded();
}

} // namespace quillane::insertion
