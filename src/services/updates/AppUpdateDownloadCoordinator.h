#pragma once

// One HTTP GET of the updater, either kept in memory (the release document)
// or streamed into a file (the package). Redirects are followed only to
// addresses the updater trusts; a refused redirect, a time-out and a transport
// failure come back as fields, never as exceptions, so each caller words them.

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFile;
class QNetworkAccessManager;

namespace quillane {

struct AppUpdateTransfer {
    QUrl url;
    // Longest silence from the server; zero means none.
    std::chrono::milliseconds idleTimeout{0};
    // Longest time the whole transfer may take.
    std::chrono::milliseconds totalTimeout{0};
    // Where the body goes; without a sink it is kept in `body`.
    QFile *sink = nullptr;
    std::function<void(std::optional<double>)> onProgress;
};

struct AppUpdateTransferOutcome {
    std::optional<int> httpStatus;
    QByteArray body;
    qint64 written = 0;
    bool timedOut = false;
    bool redirectRefused = false;
    QString writeError;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Qt's text of `error`, with every query (the API key travels in one) taken out.
    QString errorText;
};

class AppUpdateDownloadCoordinator {
public:
    static QCoro::Task<AppUpdateTransferOutcome> run(std::shared_ptr<QNetworkAccessManager> network,
                                                     AppUpdateTransfer transfer);
};

// `text` without any query part of `url` (in any of its encodings).
QString withoutQuery(QString text, const QUrl &url);

} // namespace quillane
