#pragma once

// The application's update operations: check for a release, download its
// package with progress, show it in the file manager and hand it to the
// desktop's package installer. Every outcome goes into the AppUpdateState the
// windows display; a failure reaches the user only as its `lastError`. The
// controller owns one and forwards its update operations here.

#include "models/ApplicationRecords.h"
#include "services/updates/AppUpdateService.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace quillane {

class AppUpdateOperations : public QObject {
    Q_OBJECT

public:
    // Where the state lives (the application state's appUpdateState); every
    // change is a read, an edit of the copy and one write.
    struct StateAccess {
        std::function<AppUpdateState()> read;
        std::function<void(const AppUpdateState &)> write;
    };
    // Hands a URL to the desktop; the result is not examined.
    using Opener = std::function<void(const QUrl &)>;

    // Unforced checks are at least this far apart.
    static constexpr double minimumCheckSpacingSeconds = 900;

    AppUpdateOperations(AppUpdateManaging &service, StateAccess state, NowProvider clock = currentDate,
                        Opener open = defaultOpener(), QObject *parent = nullptr);
    ~AppUpdateOperations() override;

    // Checks for a release in the background; an unforced check within
    // 900 s of the last one does nothing at all.
    void refreshAppUpdate(bool force);
    // Downloads the package of the offered release in the background.
    void downloadAvailableAppUpdate();
    // Opens the folder that holds the downloaded package.
    void revealDownloadedAppUpdate();
    // Hands the downloaded package to the desktop (its package installer);
    // Quillane never installs or runs it itself.
    void openDownloadedAppUpdate();

    // The running version: the application's version when set, else "dev".
    static QString currentAppVersionDisplay();
    // The desktop entry name the application runs under, if any.
    static std::optional<QString> currentBundleIdentifier();
    // QDesktopServices::openUrl.
    static Opener defaultOpener();

private:
    QCoro::Task<void> runCheck();
    QCoro::Task<void> runDownload(AppUpdateRelease release, quint64 download);
    void edit(const std::function<void(AppUpdateState &)> &change);

    AppUpdateManaging &m_service;
    StateAccess m_state;
    NowProvider m_clock;
    Opener m_open;
    // The newest download; progress of an older or finished one is dropped,
    // so a late report never shows progress after the outcome.
    quint64 m_latestDownload = 0;
    bool m_latestDownloadRunning = false;
};

} // namespace quillane
