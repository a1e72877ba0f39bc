#include "services/insertion/ApplicationTargetResolver.h"

#include "services/observability/QuillaneObservability.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <qcorotimer.h>

namespace quillane::insertion {

ApplicationTargetResolver::ApplicationTargetResolver(std::shared_ptr<desktop::Workspace> workspace, QObject *parent)
    : ApplicationTargetResolver(std::move(workspace), QCoreApplication::applicationPid(), Timing{}, parent)
{
}

ApplicationTargetResolver::ApplicationTargetResolver(std::shared_ptr<desktop::Workspace> workspace, qint64 ownProcess,
                                                     Timing timing, QObject *parent)
    : QObject(parent)
    , m_workspace(std::move(workspace))
    , m_ownProcess(ownProcess)
    , m_timing(timing)
{
}

std::optional<TargetApplication> ApplicationTargetResolver::targetApplication(const desktop::RunningApplication &app)
{
    if (app.processIdentifier < 1 || app.processIdentifier > std::numeric_limits<qint32>::max()) {
        return std::nullopt;
    }
    TargetApplication target;
    target.processIdentifier = qint32(app.processIdentifier);
    target.bundleIdentifier = app.bundleIdentifier;
    target.localizedName = app.localizedName;
    return target;
}

void ApplicationTargetResolver::startTracking()
{
    if (m_tracking) {
        return;
    }
    m_tracking = true;
    connect(m_workspace.get(), &desktop::Workspace::applicationActivated, this,
            &ApplicationTargetResolver::onApplicationActivated);
    if (!m_workspace->startWatchingActivations()) {
        QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("target_tracking_unavailable"),
                                   QStringLiteral("No window manager reports the active window."));
    }
}

void ApplicationTargetResolver::onApplicationActivated(const desktop::RunningApplication &application)
{
    const auto target = targetApplication(application);
    if (!target || target->processIdentifier == m_ownProcess) {
        return;
    }
    m_lastExternalApplication = target;
}

std::optional<TargetApplication> ApplicationTargetResolver::externalFrontmost()
{
    const auto frontmost = m_workspace->frontmostApplication();
    if (!frontmost || frontmost->processIdentifier == m_ownProcess) {
        return std::nullopt;
    }
    return targetApplication(*frontmost);
}

void ApplicationTargetResolver::captureInitialExternalApplication()
{
    if (const auto target = externalFrontmost()) {
        m_lastExternalApplication = target;
    }
}

std::optional<TargetApplication> ApplicationTargetResolver::preferredInsertionTarget()
{
    if (const auto target = externalFrontmost()) {
        return target;
    }
    return m_lastExternalApplication;
}

QCoro::Task<std::optional<TargetApplication>> ApplicationTargetResolver::resolveMenuBarInsertionTarget()
{
    QPointer<ApplicationTargetResolver> self(this);
    QElapsedTimer clock;
    clock.start();
    while (self) {
        if (clock.elapsed() >= m_timing.menuBarDeadline.count()) {
            co_return m_lastExternalApplication;
        }
        if (const auto target = externalFrontmost()) {
            m_lastExternalApplication = target;
            co_return target;
        }
        co_await QCoro::sleepFor(m_timing.menuBarPoll);
    }
    co_return std::nullopt;
}

} // namespace quillane::insertion
