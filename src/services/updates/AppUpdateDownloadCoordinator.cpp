/*
 * Runs one GET as a coroutine that sleeps until the reply finishes, while signal handlers do the
 * work in between. They move arriving bytes to the sink or into the outcome, restart the idle
 * timer, judge redirects and report progress. Any reason to give up is noted in the outcome and
 * leads to one deferred abort, which finishes the reply and so wakes the coroutine. The HTTP
 * status and cleaned error text are filled in last.
 */
#include "services/updates/AppUpdateDownloadCoordinator.h"

#include "services/updates/AppUpdateService.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

#include <qcoronetworkreply.h>

#include <algorithm>
#include <vector>

namespace quillane {

QString withoutQuery(QString text, const QUrl &url)
{
    if (!url.hasQuery()) {
        return text;
    }
    const QString forms[] = {url.query(QUrl::FullyEncoded), url.query(QUrl::PrettyDecoded),
                             url.query(QUrl::FullyDecoded)};
    for (const QString &query : forms) {
        if (query.isEmpty()) {
            continue;
        }
        text.replace(QLatin1Char('?') + query, QString());
        text.replace(query, QString());
    }
    return text;
}

QCoro::Task<AppUpdateTransferOutcome> AppUpdateDownloadCoordinator::run(std::shared_ptr<QNetworkAccessManager> network,
                                                                        AppUpdateTransfer transfer)
{
    AppUpdateTransferOutcome outcome;
    QNetworkRequest request(transfer.url);
    // Every hop is checked: the first address is trusted, but a redirect must
    // not take the download (or the key) to a plain-HTTP host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // The exact bytes, so that the progress matches the announced length.
    request.setRawHeader("Accept-Encoding", "identity");
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network->get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });

    // A redirect target can carry a query too, so each address met is kept for cleaning the error
    // text at the end.
    std::vector<QUrl> visited{transfer.url};
    bool stopping = false;
    QTimer idleTimer;
    QTimer totalTimer;
    // Receiver of the handlers below, which capture locals by reference. It is destroyed before
    // the timers and the reply, which cuts the connections; the reply itself lives on until
    // deleteLater() takes effect.
    QObject context;

    // Aborting finishes the reply, which resumes this coroutine; never from
    // inside one of the reply's own signals.
    auto abortSoon = [&stopping, &reply] {
        if (stopping) {
            return;
        }
        stopping = true;
        // The reply is also the context of the queued call, so the call is dropped if the reply is
        // deleted first.
        QNetworkReply *target = reply.get();
        QTimer::singleShot(0, target, [target] {
            if (!target->isFinished()) {
                target->abort();
            }
        });
    };

    auto writeAvailable = [&] {
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || stopping) {
            return;
        }
        if (!transfer.sink) {
            // A short write counts as a failure too, and its bytes are not added to `written`.
            outcome.body += chunk;
        } else if (transfer.sink->write(chunk) != chunk.size()) {
            outcome.writeError = transfer.sink->errorString();
            abortSoon();
            return;
        }
        outcome.written += chunk.size();
    };

    idleTimer.setSingleShot(true);
    totalTimer.setSingleShot(true);
    QObject::connect(&idleTimer, &QTimer::timeout, &context, [&] {
        outcome.timedOut = true;
        abortSoon();
    });
    QObject::connect(&totalTimer, &QTimer::timeout, &context, [&] {
        outcome.timedOut = true;
        abortSoon();
    });
    // The idle timer starts over with each sign of data, the total timer never does, so a slow but
    // steady transfer still ends. Zero leaves either one off.
    if (transfer.idleTimeout.count() > 0) {
        idleTimer.start(transfer.idleTimeout);
    }
    if (transfer.totalTimeout.count() > 0) {
        totalTimer.start(transfer.totalTimeout);
    }
    auto touched = [&] {
        if (transfer.idleTimeout.count() > 0 && !stopping) {
            idleTimer.start(transfer.idleTimeout);
        }
    };

    QObject::connect(reply.get(), &QNetworkReply::redirected, &context, [&](const QUrl &target) {
        visited.push_back(target);
        if (isTrustedUpdateURL(target)) {
            // Under the user-verified policy Qt waits for this signal before it follows the
            // redirect.
            emit reply->redirectAllowed();
        } else {
            outcome.redirectRefused = true;
            abortSoon();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &context, [&] {
        touched();
        writeAvailable();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &context, [&](qint64 received, qint64 total) {
        touched();
        if (!transfer.onProgress || stopping) {
            return;
        }
        // Qt reports the final size as the total once a body of unknown
        // length ends; it stays unknown until the file is in place.
        if (!reply->header(QNetworkRequest::ContentLengthHeader).isValid() || total <= 0) {
            transfer.onProgress(std::nullopt);
            return;
        }
        // 512 of 2048 bytes gives 0.25.
        transfer.onProgress(std::clamp(double(received) / double(total), 0.0, 1.0));
    });

    co_await reply.get();
    idleTimer.stop();
    totalTimer.stop();
    if (!stopping) {
        // Bytes may still be waiting in the reply when it finishes. After a stop they are not
        // wanted.
        writeAvailable();
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        outcome.httpStatus = status.toInt();
    }
    // After an abort this is only Qt's cancellation error; timedOut, redirectRefused and
    // writeError hold the actual cause, so callers look at those first.
    outcome.error = reply->error();
    QString text = reply->errorString();
    for (const QUrl &url : visited) {
        text = withoutQuery(text, url);
    }
    outcome.errorText = text;
    co_return outcome;
}

} // namespace quillane
