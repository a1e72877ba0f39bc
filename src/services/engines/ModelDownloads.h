#pragma once

#include "core/DictationServices.h"
#include "services/engines/Cancellation.h"

#include <QString>
#include <QUrl>

#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quillane {

struct DownloadLimits {
    // Longest silence from the server before the download counts as stalled.
    std::chrono::milliseconds requestTimeout{120'000};
    // Longest time the whole download may take.
    std::chrono::milliseconds resourceTimeout{7'200'000};
};

using ProgressHandler = ModelManaging::ProgressHandler;

// One HTTP download streamed straight into a file. Redirects are followed;
// anything but a complete 2xx answer fails with a QuillaneError and leaves no
// file behind; a cancelled token aborts the transfer and throws
// OperationCancelled.
class DownloadCoordinator {
public:
    static QCoro::Task<void> download(QNetworkAccessManager *network, QUrl url, QString destinationPath,
                                      DownloadLimits limits, ProgressHandler onProgress,
                                      CancellationToken cancellation);
};

// Lower-case hexadecimal SHA-256 of a file, computed on a worker thread.
// A read failure throws QuillaneError; a cancelled token OperationCancelled.
QCoro::Task<QString> sha256OfFile(QString path, std::optional<CancellationToken> cancellation = std::nullopt);

// The same, blocking the calling thread (for workers and benchmarks).
struct FileDigest {
    QString hex;
    QString error;
    bool cancelled = false;
};
FileDigest computeSHA256(const QString &path, const std::function<bool()> &isCancelled = {});

// The model file name for a download address: its last path component
// (without the query), percent-decoded and trimmed; "ggml-model.bin" when the
// address is not a URL or that name is empty, ".", ".." or holds a slash.
QString modelFileNameForURL(const QString &downloadURLString);
// Where a download of `modelPath` is staged: the sibling with the extension
// replaced by "download" (ggml-base.bin stages as ggml-base.download).
QString stagingPathForModel(const QString &modelPath);
// An absolute http(s) address with a host, or nothing.
std::optional<QUrl> parseDownloadURL(const QString &text);
// Model files are only fetched over HTTPS (plain HTTP only from this machine
// itself): a file that an engine parses must not be open to tampering on the way.
bool isTrustedDownloadURL(const QUrl &url);

// What one preparation of a model file does.
struct ModelPreparationPlan {
    QString modelPath;
    QString stagingPath;
    QUrl downloadURL;
    // Trimmed expected digest; empty means no check.
    QString expectedSHA256;
    // The digest as configured (trimmed, original letter case), for the error text.
    QString expectedSHA256AsConfigured;
    bool forceDownload = false;
    DownloadLimits limits;
};

// Makes the model file of `plan` present and intact: checks an existing file,
// otherwise downloads to the staging file, verifies it and moves it into place
// atomically. Preparations of the same model file at once are serialised: a
// later caller waits for the running one and shares its result, except that a
// forced caller shares only the result of a forced one; any other it waits
// out and then downloads the file itself. A cancelled caller stops waiting;
// the download itself stops only when no caller that shares it is left.
QCoro::Task<QUrl> prepareModelFile(std::shared_ptr<QNetworkAccessManager> network, ModelPreparationPlan plan,
                                   ProgressHandler onProgress, CancellationToken cancellation);

} // namespace quillane
