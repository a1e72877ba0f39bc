// The package download of AppUpdateService: into a folder of Quillane's own
// inside Downloads, verified by SHA-256 before it takes its final name.

#include "services/updates/AppUpdateService.h"

#include "core/QuillaneError.h"
#include "services/engines/ModelDownloads.h"
#include "services/updates/AppUpdateDownloadCoordinator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace quillane {
namespace {

// Records which files of the updates folder Quillane wrote, and with which
// digest, so that it never replaces a file of the user's that has the same name.
const QString manifestName = QStringLiteral(".quillane-downloads.json");

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QJsonObject readManifest(const QString &folder)
{
    QFile file(QDir(folder).filePath(manifestName));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

void recordDownload(const QString &folder, const QString &name, const QString &digest)
{
    QJsonObject manifest = readManifest(folder);
    manifest.insert(name, digest);
    QSaveFile file(QDir(folder).filePath(manifestName));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(manifest).toJson(QJsonDocument::Compact));
        // Best effort: without the record the file is merely treated as the
        // user's and never replaced.
        file.commit();
    }
}

bool wroteItself(const QString &folder, const QString &name, const QString &digest)
{
    return readManifest(folder).value(name).toString() == digest;
}

QuillaneError occupied(const QString &name, const QString &folder)
{
    return QuillaneError::processFailed(
        QStringLiteral("%1 in %2 was not downloaded by Quillane. Move or rename it, then download the update again.")
            .arg(name, folder));
}

// The downloaded bytes on the disk before they take the final name.
QCoro::Task<int> syncToDisk(int handle)
{
    QFuture<int> syncing = QtConcurrent::run([handle] { return ::fsync(handle) == 0 ? 0 : errno; });
    co_return co_await syncing;
}

bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

} // namespace

void AppUpdateService::removeLeftoverDownloads(const std::optional<QString> &downloadsDirectory)
{
    if (!downloadsDirectory || downloadsDirectory->isEmpty()) {
        return;
    }
    // Ours only: a UUID (hidden, or visible as earlier versions named them)
    // with ".deb.download". Links are not ours either.
    static const QRegularExpression partial(
        QStringLiteral("^\\.?[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.deb\\.download$"));
    const QDir folder(QDir(*downloadsDirectory).filePath(updatesFolderName()));
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        if (partial.match(name).hasMatch()) {
            QFile::remove(folder.filePath(name));
        }
    }
}

QCoro::Task<QUrl> AppUpdateService::downloadDMG(AppUpdateRelease release, AppUpdateProgressHandler onProgress)
{
    const DownloadsDirectoryProvider downloadsDirectory = m_downloadsDirectoryProvider;
    const AppUpdateLimits limits = m_limits;
    const std::shared_ptr<QNetworkAccessManager> network = m_network;

    if (!isDebianPackage(release)) {
        throw AppUpdateError::unsupportedArtifact();
    }
    const QString expected = release.sha256.trimmed().toLower();
    if (expected.isEmpty()) {
        throw AppUpdateError::checksumMissing();
    }
    const auto name = packageFileName(release);
    if (!name) {
        throw AppUpdateError::unsupportedArtifact();
    }
    // Never a file address: the package must come from the release server.
    if (!isTrustedUpdateURL(release.downloadURL)) {
        throw AppUpdateError::insecureDownloadURL();
    }
    const auto downloads = downloadsDirectory ? downloadsDirectory() : std::nullopt;
    if (!downloads || downloads->isEmpty()) {
        throw AppUpdateError::unavailableDownloadsDirectory();
    }
    const QString folder = QDir(*downloads).filePath(updatesFolderName());
    if (!QDir().mkpath(folder)) {
        throw QuillaneError::processFailed(QStringLiteral("Could not create the folder %1.").arg(folder));
    }
    const QString destination = QDir(folder).filePath(*name);
    const QUrl destinationURL = QUrl::fromLocalFile(destination);
    auto finished = [&onProgress, &destinationURL] {
        if (onProgress) {
            onProgress(1.0);
        }
        return destinationURL;
    };

    const bool existedBefore = QFileInfo(destination).exists() || QFileInfo(destination).isSymLink();
    if (existedBefore) {
        auto hashing = sha256OfFile(destination);
        const QString present = co_await std::move(hashing);
        if (present == expected) {
            co_return finished();
        }
        // An older package of ours is replaced once the new one has passed;
        // anything else under that name is the user's and stays.
        if (!wroteItself(folder, *name, present)) {
            throw occupied(*name, folder);
        }
    }

    // A hidden name until the digest has passed: the folder shows no half
    // package meanwhile, and one left by a crash goes at the next start.
    const QString temporary = QDir(folder).filePath(
        QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".deb.download"));
    QFile file(temporary);
    // Unbuffered, so that a full disk shows up at the write that hit it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        throw QuillaneError::processFailed(QStringLiteral("Could not save the app update: %1").arg(file.errorString()));
    }
    // Readable, never executable: it is handed to the package installer, not run.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);

    AppUpdateTransfer transfer;
    transfer.url = release.downloadURL;
    transfer.idleTimeout = limits.downloadIdleTimeout;
    transfer.totalTimeout = limits.downloadTimeout;
    transfer.sink = &file;
    transfer.onProgress = onProgress;
    auto running = AppUpdateDownloadCoordinator::run(network, std::move(transfer));
    const AppUpdateTransferOutcome outcome = co_await std::move(running);

    auto discard = [&file, &temporary] {
        file.close();
        QFile::remove(temporary);
    };
    // The status of the answer is not judged: an error page that arrives whole
    // fails the digest comparison below.
    if (outcome.redirectRefused) {
        discard();
        throw AppUpdateError::insecureDownloadURL();
    }
    if (outcome.timedOut) {
        discard();
        throw QuillaneError::processFailed(QStringLiteral("App update download timed out."));
    }
    if (!outcome.writeError.isEmpty()) {
        discard();
        throw QuillaneError::processFailed(QStringLiteral("Could not save the app update: %1").arg(outcome.writeError));
    }
    if (outcome.error != QNetworkReply::NoError && !(outcome.httpStatus && isHttpStatusError(outcome.error))) {
        discard();
        throw QuillaneError::processFailed(QStringLiteral("App update download failed: %1.").arg(outcome.errorText));
    }
    auto syncing = syncToDisk(file.handle());
    const int syncError = co_await std::move(syncing);
    file.close();
    if (syncError != 0) {
        QFile::remove(temporary);
        throw QuillaneError::processFailed(
            QStringLiteral("Could not save the app update: %1").arg(systemError(syncError)));
    }

    QString actual;
    std::exception_ptr readFailure;
    try {
        auto hashing = sha256OfFile(temporary);
        actual = co_await std::move(hashing);
    } catch (...) {
        readFailure = std::current_exception();
    }
    if (readFailure) {
        QFile::remove(temporary);
        std::rethrow_exception(readFailure);
    }
    if (actual != expected) {
        QFile::remove(temporary);
        throw AppUpdateError::checksumMismatch(expected, actual);
    }

    // Something may have taken the name while the package downloaded.
    if (!existedBefore && (QFileInfo(destination).exists() || QFileInfo(destination).isSymLink())) {
        auto hashing = sha256OfFile(destination);
        const QString present = co_await std::move(hashing);
        if (present == expected) {
            QFile::remove(temporary);
            co_return finished();
        }
        if (!wroteItself(folder, *name, present)) {
            QFile::remove(temporary);
            throw occupied(*name, folder);
        }
    }
    // rename() puts the package in place in one step: the name holds the old
    // package or the new one, never part of either.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) != 0) {
        const int error = errno;
        QFile::remove(temporary);
        throw QuillaneError::processFailed(
            QStringLiteral("Could not move the app update into place: %1").arg(systemError(error)));
    }
    recordDownload(folder, *name, expected);
    co_return finished();
}

} // namespace quillane
