#include "services/engines/ModelDownloads.h"

#include "core/QuillaneError.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>
#include <qcoronetworkreply.h>
#include <qcorosignal.h>

#include <openssl/evp.h>

#include <cerrno>
#include <coroutine>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace quillane {
namespace {

const QString fallbackModelFileName = QStringLiteral("ggml-model.bin");

bool isSuccessStatus(const QVariant &status)
{
    return status.isValid() && status.toInt() >= 200 && status.toInt() < 300;
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Wakes one waiting coroutine once, from the event loop, however many times it
// is triggered. Awaiting a signal through QCoro instead is unsafe here: every
// emission queues a resumption of its own, so two waiters cancelled in the
// same turn leave a second resumption queued for a coroutine that has moved on
// or finished. The resumption is queued on this object, which lives in the
// waiter's frame, so it never outlives its target.
class Wake : public QObject {
public:
    void trigger()
    {
        if (m_triggered) {
            return;
        }
        m_triggered = true;
        if (std::coroutine_handle<> waiter = std::exchange(m_waiter, {})) {
            QMetaObject::invokeMethod(
                this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    auto operator co_await()
    {
        struct Awaiter {
            Wake *wake;
            bool await_ready() const noexcept { return wake->m_triggered; }
            void await_suspend(std::coroutine_handle<> handle) noexcept { wake->m_waiter = handle; }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    std::coroutine_handle<> m_waiter;
    bool m_triggered = false;
};

// One preparation of a model file that others may join or wait for.
class SharedPreparation {
public:
    // A forced preparation downloads whatever is on the disk.
    bool forced = false;
    bool done = false;
    bool cancelled = false;
    std::optional<QUrl> result;
    std::exception_ptr error;
    // Stops the transfer itself: raised only once no caller that waits for
    // this download's file is left, so that one caller stopping never ends
    // the download another has joined.
    CancellationToken transfer;
    int participants = 0;

    void join() { ++participants; }
    // Returns whether that was the last caller, whose leaving stopped the transfer.
    bool leave()
    {
        if (--participants > 0 || done) {
            return false;
        }
        transfer.cancel();
        return true;
    }

    quint64 addListener(ProgressHandler handler)
    {
        const quint64 id = m_nextListener++;
        if (handler) {
            m_listeners.emplace_back(id, std::move(handler));
        }
        return id;
    }
    void removeListener(quint64 id)
    {
        std::erase_if(m_listeners, [id](const auto &entry) { return entry.first == id; });
    }
    void report(const ModelDownloadProgress &progress) const
    {
        const auto listeners = m_listeners;
        for (const auto &entry : listeners) {
            entry.second(progress);
        }
    }

    void addWaiter(Wake *wake) { m_waiters.push_back(wake); }
    void removeWaiter(Wake *wake) { std::erase(m_waiters, wake); }

    void finish()
    {
        done = true;
        const auto waiters = m_waiters;
        for (Wake *wake : waiters) {
            wake->trigger();
        }
    }

private:
    quint64 m_nextListener = 1;
    std::vector<std::pair<quint64, ProgressHandler>> m_listeners;
    std::vector<Wake *> m_waiters;
};

QHash<QString, std::shared_ptr<SharedPreparation>> &preparationsInFlight()
{
    static QHash<QString, std::shared_ptr<SharedPreparation>> preparations;
    return preparations;
}

QCoro::Task<QUrl> performPreparation(QNetworkAccessManager *network, ModelPreparationPlan plan,
                                     ProgressHandler onProgress, CancellationToken cancellation)
{
    const QUrl modelURL = QUrl::fromLocalFile(plan.modelPath);
    const QString expected = plan.expectedSHA256.toLower();
    if (!plan.forceDownload && QFileInfo::exists(plan.modelPath)) {
        if (expected.isEmpty()) {
            co_return modelURL;
        }
        auto hashing = sha256OfFile(plan.modelPath, cancellation);
        if (co_await std::move(hashing) == expected) {
            co_return modelURL;
        }
        // A damaged or outdated file: fetch it again; the old one stays until
        // the new one has passed.
    }

    QFile::remove(plan.stagingPath);
    // From here on every way out but a finished installation takes the
    // staging file away.
    auto removeStaging = qScopeGuard([&plan] { QFile::remove(plan.stagingPath); });
    auto downloading = DownloadCoordinator::download(network, plan.downloadURL, plan.stagingPath, plan.limits,
                                                     onProgress, cancellation);
    co_await std::move(downloading);

    if (!expected.isEmpty()) {
        auto hashing = sha256OfFile(plan.stagingPath, cancellation);
        const QString actual = co_await std::move(hashing);
        if (actual != expected) {
            throw QuillaneError::checksumMismatch(plan.expectedSHA256AsConfigured, actual);
        }
    }
    if (cancellation.isCancelled()) {
        throw OperationCancelled();
    }
    // rename() swaps the file in atomically: a reader sees the old model or
    // the new one, never a mix.
    if (::rename(QFile::encodeName(plan.stagingPath).constData(), QFile::encodeName(plan.modelPath).constData()) != 0) {
        const int error = errno;
        throw QuillaneError::processFailed(
            QStringLiteral("Could not move the downloaded model into place: %1").arg(systemError(error)));
    }
    removeStaging.dismiss();
    co_return modelURL;
}

} // namespace

QString modelFileNameForURL(const QString &downloadURLString)
{
    const QUrl url(downloadURLString.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) {
        return fallbackModelFileName;
    }
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    const QString lastComponent = encodedPath.mid(encodedPath.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = QUrl::fromPercentEncoding(lastComponent.toUtf8()).trimmed();
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0))) {
        return fallbackModelFileName;
    }
    return name;
}

QString stagingPathForModel(const QString &modelPath)
{
    const qsizetype slash = modelPath.lastIndexOf(QLatin1Char('/'));
    const QString folder = modelPath.left(slash + 1);
    const QString name = modelPath.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    QString staging = folder + base + QStringLiteral(".download");
    if (staging == modelPath) {
        staging += QStringLiteral(".download");
    }
    return staging;
}

std::optional<QUrl> parseDownloadURL(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QStringLiteral("https") && scheme != QStringLiteral("http"))
        || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

bool isTrustedDownloadURL(const QUrl &url)
{
    if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QString host = url.host().toLower();
    return host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1") || host == QStringLiteral("::1");
}

FileDigest computeSHA256(const QString &path, const std::function<bool()> &isCancelled)
{
    FileDigest digest;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        digest.error = QStringLiteral("Could not read %1: %2").arg(path, systemError(errno));
        return digest;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(4 << 20);
    for (;;) {
        if (isCancelled && isCancelled()) {
            digest.cancelled = true;
            ::close(fd);
            return digest;
        }
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            digest.error = QStringLiteral("Could not read %1: %2").arg(path, systemError(errno));
            ::close(fd);
            return digest;
        }
        if (count == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.data(), size_t(count));
    }
    ::close(fd);
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), value, &length);
    digest.hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(value), int(length)).toHex());
    return digest;
}

QCoro::Task<QString> sha256OfFile(QString path, std::optional<CancellationToken> cancellation)
{
    QFuture<FileDigest> hashing = QtConcurrent::run([path, cancellation] {
        return computeSHA256(path, [cancellation] { return cancellation && cancellation->isCancelled(); });
    });
    const FileDigest digest = co_await hashing;
    if (digest.cancelled) {
        throw OperationCancelled();
    }
    if (!digest.error.isEmpty()) {
        throw QuillaneError::processFailed(digest.error);
    }
    co_return digest.hex;
}

QCoro::Task<void> DownloadCoordinator::download(QNetworkAccessManager *network, QUrl url, QString destinationPath,
                                                DownloadLimits limits, ProgressHandler onProgress,
                                                CancellationToken cancellation)
{
    if (cancellation.isCancelled()) {
        throw OperationCancelled();
    }
    QFile file(destinationPath);
    // Unbuffered, so that a full disk shows up at the write that hit it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        throw QuillaneError::processFailed(
            QStringLiteral("Could not write the model file: %1").arg(file.errorString()));
    }
    // Only a complete download stays on the disk.
    auto removePartial = qScopeGuard([&file, &destinationPath] {
        file.close();
        QFile::remove(destinationPath);
    });

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The exact bytes, so that the announced length can be checked.
    request.setRawHeader("Accept-Encoding", "identity");
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network->get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });

    enum class Stop { none, cancelled, timedOut, httpStatus, writeFailed };
    Stop stop = Stop::none;
    QString writeError;
    qint64 written = 0;
    QTimer idleTimer;
    QTimer overallTimer;
    QObject context;

    // Aborting finishes the reply, which resumes this coroutine; never do that
    // from inside one of the reply's own signals.
    auto stopWith = [&stop, &reply](Stop reason) {
        if (stop != Stop::none) {
            return;
        }
        stop = reason;
        if (reason == Stop::httpStatus) {
            // Qt ends an error answer by itself; its body is simply dropped.
            return;
        }
        QNetworkReply *target = reply.get();
        QTimer::singleShot(0, target, [target] {
            // A reply already in error finishes by itself.
            if (!target->isFinished() && target->error() == QNetworkReply::NoError) {
                target->abort();
            }
        });
    };

    idleTimer.setSingleShot(true);
    overallTimer.setSingleShot(true);
    QObject::connect(&idleTimer, &QTimer::timeout, &context, [&] { stopWith(Stop::timedOut); });
    QObject::connect(&overallTimer, &QTimer::timeout, &context, [&] { stopWith(Stop::timedOut); });
    idleTimer.start(limits.requestTimeout);
    overallTimer.start(limits.resourceTimeout);

    auto writeAvailable = [&] {
        if (stop != Stop::none) {
            reply->readAll();
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && !isSuccessStatus(status)) {
            reply->readAll();
            stopWith(Stop::httpStatus);
            return;
        }
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty()) {
            return;
        }
        if (file.write(chunk) != chunk.size()) {
            writeError = file.errorString();
            stopWith(Stop::writeFailed);
            return;
        }
        written += chunk.size();
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &context, [&] {
        idleTimer.start(limits.requestTimeout);
        writeAvailable();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &context, [&](qint64 received, qint64 total) {
        idleTimer.start(limits.requestTimeout);
        // Qt reports the final size as the total once a
        // download of unknown length ends; keep it unknown.
        if (!reply->header(QNetworkRequest::ContentLengthHeader).isValid()) {
            total = -1;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (onProgress && stop == Stop::none && (!status.isValid() || isSuccessStatus(status))) {
            onProgress(ModelDownloadProgress(received, total));
        }
    });
    auto registration = cancellation.onCancel([&] { stopWith(Stop::cancelled); });

    co_await reply.get();
    registration = {};
    idleTimer.stop();
    overallTimer.stop();
    if (reply->error() == QNetworkReply::NoError) {
        writeAvailable();
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QString failure;
    switch (stop) {
    case Stop::cancelled:
        break;
    case Stop::timedOut:
        failure = QStringLiteral("Model download timed out.");
        break;
    case Stop::writeFailed:
        failure = QStringLiteral("Could not write the model file: %1").arg(writeError);
        break;
    case Stop::httpStatus:
    case Stop::none:
        if (status.isValid() && !isSuccessStatus(status)) {
            failure =
                QStringLiteral("Model download failed: the server answered with HTTP status %1.").arg(status.toInt());
        } else if (reply->error() != QNetworkReply::NoError) {
            failure = QStringLiteral("Model download failed: %1").arg(reply->errorString());
        } else if (!status.isValid()) {
            failure = QStringLiteral("Model download failed: the server sent no valid answer.");
        }
        break;
    }
    if (stop == Stop::none && failure.isEmpty()) {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() != written) {
            failure = QStringLiteral("Model download was interrupted after %1 of %2 bytes.")
                          .arg(written)
                          .arg(announced.toLongLong());
        } else if (written == 0) {
            failure = QStringLiteral("Model download did not produce a file.");
        } else {
            // On the disk before it is moved into place; flushing gigabytes
            // can take a while, so not on this thread.
            const int handle = file.handle();
            QFuture<int> syncing = QtConcurrent::run([handle] { return ::fsync(handle) == 0 ? 0 : errno; });
            const int syncError = co_await syncing;
            if (syncError != 0) {
                failure = QStringLiteral("Could not write the model file: %1").arg(systemError(syncError));
            }
        }
    }
    file.close();
    if (stop == Stop::cancelled || cancellation.isCancelled()) {
        throw OperationCancelled();
    }
    if (!failure.isEmpty()) {
        throw QuillaneError::processFailed(failure);
    }
    removePartial.dismiss();
}

namespace {

// The download of one model file, shared by every caller that wants it. It
// runs on its own, apart from the caller that started it, and keeps its own
// reference to the network; it ends with the file, an error or, once every
// caller has left, cancelled.
QCoro::Task<void> runSharedPreparation(std::shared_ptr<QNetworkAccessManager> network, ModelPreparationPlan plan,
                                       std::shared_ptr<SharedPreparation> shared)
{
    const QString key = plan.modelPath;
    std::weak_ptr<SharedPreparation> weak = shared;
    try {
        ProgressHandler forward = [weak](const ModelDownloadProgress &progress) {
            if (auto preparation = weak.lock()) {
                preparation->report(progress);
            }
        };
        auto preparing = performPreparation(network.get(), plan, std::move(forward), shared->transfer);
        shared->result = co_await std::move(preparing);
    } catch (const OperationCancelled &) {
        shared->cancelled = true;
    } catch (...) {
        shared->error = std::current_exception();
    }
    if (preparationsInFlight().value(key) == shared) {
        preparationsInFlight().remove(key);
    }
    shared->finish();
}

// Waits, without being woken by a cancellation, until `shared` has ended.
QCoro::Task<void> waitForEnd(std::shared_ptr<SharedPreparation> shared)
{
    if (shared->done) {
        co_return;
    }
    Wake wake;
    shared->addWaiter(&wake);
    co_await wake;
    shared->removeWaiter(&wake);
}

} // namespace

QCoro::Task<QUrl> prepareModelFile(std::shared_ptr<QNetworkAccessManager> network, ModelPreparationPlan plan,
                                   ProgressHandler onProgress, CancellationToken cancellation)
{
    const QString key = plan.modelPath;
    for (;;) {
        if (cancellation.isCancelled()) {
            throw OperationCancelled();
        }
        auto running = preparationsInFlight().value(key);
        // A forced call joins only a preparation that downloads anyway; any
        // other it waits out, whatever its outcome, and then fetches the file
        // itself. Either way it hears the running download's progress: the
        // file it waits for is on its way, and a window waiting on it shows so.
        bool joins = !running || !plan.forceDownload || running->forced;
        if (!running) {
            running = std::make_shared<SharedPreparation>();
            // With no file on the disk this preparation downloads anyway, so a
            // forced call may join it instead of fetching the same file again.
            running->forced = plan.forceDownload || !QFileInfo::exists(plan.modelPath);
            preparationsInFlight().insert(key, running);
            running->join();
            QCoro::Task<void> detached = runSharedPreparation(network, plan, running);
            Q_UNUSED(detached);
        } else if (joins) {
            running->join();
        }
        const quint64 listener = running->addListener(onProgress);
        bool left = false;
        if (!running->done) {
            Wake wake;
            running->addWaiter(&wake);
            // Leaving at once, within the cancel() call: the last caller to
            // leave aborts the transfer there, as a caller of its own would.
            auto registration = cancellation.onCancel([&wake, &left, running, joins] {
                if (joins && !left) {
                    left = true;
                    running->leave();
                }
                wake.trigger();
            });
            co_await wake;
            registration = {};
            running->removeWaiter(&wake);
        }
        running->removeListener(listener);
        if (cancellation.isCancelled()) {
            if (joins && !left) {
                left = true;
                running->leave();
            }
            // Whoever stopped the transfer learns of it only once its
            // staging file has gone.
            if (joins && running->participants == 0) {
                co_await waitForEnd(running);
            }
            throw OperationCancelled();
        }
        if (!joins || running->cancelled) {
            continue; // the file is still wanted: look again
        }
        if (running->error) {
            std::rethrow_exception(running->error);
        }
        // A copy: the other callers that joined still have to read it.
        const QUrl result = *running->result;
        co_return result;
    }
}

} // namespace quillane
