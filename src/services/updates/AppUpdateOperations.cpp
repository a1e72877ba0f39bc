/*
 * Drives the update check, the package download and the opening of the result, with the outcome
 * shown through a state that lives outside this class. Each public call updates that state at once
 * and then starts a detached coroutine, which waits one event loop turn, awaits the service and
 * writes back the result or the error. Since a coroutine can outlast the object, it holds a
 * QPointer and tests it after each wait before touching members. Downloads are numbered so that
 * progress from a superseded one is ignored.
 */
#include "services/updates/AppUpdateOperations.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <qcorotimer.h>

#include <chrono>
#include <utility>

namespace quillane {

// `service` is kept by reference and must outlive this object.
AppUpdateOperations::AppUpdateOperations(AppUpdateManaging &service, StateAccess state, NowProvider clock, Opener open,
                                         QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_state(std::move(state))
    , m_clock(std::move(clock))
    , m_open(std::move(open))
{
}

AppUpdateOperations::~AppUpdateOperations() = default;

QString AppUpdateOperations::currentAppVersionDisplay()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("dev") : version;
}

std::optional<QString> AppUpdateOperations::currentBundleIdentifier()
{
    // QGuiApplication::desktopFileName, read as a property so that this also
    // works under a plain QCoreApplication.
    const QString name = qApp ? qApp->property("desktopFileName").toString() : QString();
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name;
}

AppUpdateOperations::Opener AppUpdateOperations::defaultOpener()
{
    return [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

// Reads the whole state, changes the copy and writes all of it back. `change` must stay
// synchronous: anything written to the state in between would be lost.
void AppUpdateOperations::edit(const std::function<void(AppUpdateState &)> &change)
{
    AppUpdateState state = m_state.read();
    change(state);
    m_state.write(state);
}

void AppUpdateOperations::refreshAppUpdate(bool force)
{
    if (!force) {
        const auto lastCheckedAt = m_state.read().lastCheckedAt;
        // A last check "in the future" (clock set back) also counts as recent.
        if (lastCheckedAt && m_clock() - *lastCheckedAt < minimumCheckSpacingSeconds) {
            return;
        }
    }
    // Set before the coroutine starts, so the check shows immediately; runCheck() clears
    // isChecking on success and failure alike.
    edit([](AppUpdateState &state) {
        state.isChecking = true;
        state.lastError.reset();
    });
    // Dropping a QCoro task does not cancel it: the coroutine runs on by itself and frees its own
    // frame at the end.
    QCoro::Task<void> detached = runCheck();
    Q_UNUSED(detached);
}

QCoro::Task<void> AppUpdateOperations::runCheck()
{
    QPointer<AppUpdateOperations> weak(this);
    // Starts on a later turn of the event loop, like any background task.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!weak) {
        co_return;
    }
    std::optional<AppUpdateRelease> release;
    std::exception_ptr failure;
    try {
        release = co_await m_service.fetchLatestRelease(currentAppVersionDisplay(), currentBundleIdentifier());
    } catch (...) {
        // Kept rather than handled here, so that success and failure share the liveness test and
        // the single state change below.
        failure = std::current_exception();
    }
    if (!weak) {
        co_return;
    }
    const Date now = m_clock();
    edit([&](AppUpdateState &state) {
        state.isChecking = false;
        // A failed check counts as well, so an unforced retry has to wait out the same spacing.
        state.lastCheckedAt = now;
        if (failure) {
            // The release found earlier stays, so its download is still possible.
            state.lastError = appUpdateErrorDescription(failure);
            return;
        }
        state.availableRelease = release;
        state.lastError.reset();
        // Progress and file path belonged to a release that is no longer offered.
        if (!release) {
            state.downloadProgress.reset();
            state.downloadedFilePath.reset();
        }
    });
}

void AppUpdateOperations::downloadAvailableAppUpdate()
{
    const auto release = m_state.read().availableRelease;
    if (!release) {
        return;
    }
    edit([](AppUpdateState &state) {
        state.downloadProgress = 0.0;
        state.lastError.reset();
    });
    // If download 1 is still running when 2 starts, m_latestDownload becomes 2 and show() drops
    // the later reports of 1.
    const quint64 download = ++m_latestDownload;
    m_latestDownloadRunning = true;
    QCoro::Task<void> detached = runDownload(*release, download);
    Q_UNUSED(detached);
}

QCoro::Task<void> AppUpdateOperations::runDownload(AppUpdateRelease release, quint64 download)
{
    QPointer<AppUpdateOperations> weak(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!weak) {
        co_return;
    }
    auto show = [weak, download](std::optional<double> fraction) {
        // The running flag also stops a report that was queued before the download ended but is
        // delivered afterwards; it would otherwise overwrite the final progress.
        if (!weak || download != weak->m_latestDownload || !weak->m_latestDownloadRunning) {
            return;
        }
        weak->edit([fraction](AppUpdateState &state) { state.downloadProgress = fraction; });
    };
    AppUpdateProgressHandler onProgress = [weak, show](std::optional<double> fraction) {
        if (!weak) {
            return;
        }
        // A report from another thread is queued to the thread of this object, so the state is
        // edited there only. show() tests `weak` again because the object may be gone by then.
        if (QThread::currentThread() == weak->thread()) {
            show(fraction);
        } else {
            QMetaObject::invokeMethod(
                weak.data(), [show, fraction] { show(fraction); }, Qt::QueuedConnection);
        }
    };

    QUrl location;
    std::exception_ptr failure;
    try {
        location = co_await m_service.downloadDMG(std::move(release), std::move(onProgress));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weak) {
        co_return;
    }
    // An older download that ends must not clear the flag, or the progress of the newer one would
    // be ignored.
    if (download == m_latestDownload) {
        m_latestDownloadRunning = false;
    }
    edit([&](AppUpdateState &state) {
        if (failure) {
            // A package verified earlier stays where it is and can still be opened.
            state.downloadProgress.reset();
            state.lastError = appUpdateErrorDescription(failure);
            return;
        }
        state.downloadProgress = 1.0;
        state.downloadedFilePath = location.toLocalFile();
        state.lastError.reset();
    });
}

void AppUpdateOperations::revealDownloadedAppUpdate()
{
    const auto path = m_state.read().downloadedFilePath;
    if (!path || path->isEmpty()) {
        return;
    }
    // Opens the folder, not the package: "/d/Quillane/a.deb" leads to "/d/Quillane".
    m_open(QUrl::fromLocalFile(QFileInfo(*path).absolutePath()));
}

void AppUpdateOperations::openDownloadedAppUpdate()
{
    const auto path = m_state.read().downloadedFilePath;
    if (!path || path->isEmpty()) {
        return;
    }
    m_open(QUrl::fromLocalFile(*path));
}

} // namespace quillane
