/*
 * Drives a local HTTP server with a real network client, and checks that a coroutine's exception
 * reaches the test body. The HTTP tests register routes first, then send requests through one
 * manager; runTask turns the event loop until each fetch ends. Assertions then compare what the
 * client received with what the server recorded.
 */
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoronetworkreply.h>
#include <qcorotimer.h>

#include <gtest/gtest.h>

using namespace quillane::test;

namespace {

QCoro::Task<std::pair<int, QByteArray>> fetch(QNetworkAccessManager &manager, QNetworkRequest request,
                                              QByteArray body = {})
{
    // A null body selects GET, which the default argument gives; an empty but non-null one would
    // still be sent as POST.
    std::unique_ptr<QNetworkReply> reply(body.isNull() ? manager.get(request) : manager.post(request, body));
    co_await reply.get();
    co_return std::pair{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

} // namespace

TEST(LocalHttpServer, RecordsRequestsAndServesRoutesAndRedirects)
{
    LocalHttpServer server;
    server.route("/model.bin", HttpResponse::text(200, "weights"));
    server.route("/old", HttpResponse::redirect(server.url("/model.bin").toEncoded()));

    QNetworkAccessManager manager;
    QNetworkRequest request(server.url("/old"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    const auto [status, body] = runTask(fetch(manager, request));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "weights");
    // Following the redirect costs a second request: /old, then /model.bin.
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests().at(0).path, "/old");

    QNetworkRequest post(server.url("/ingest?x=1"));
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    post.setRawHeader("Authorization", "Bearer k");
    // No route matches /ingest, so the client gets 404, yet the request is still recorded.
    const auto [missingStatus, missingBody] = runTask(fetch(manager, post, R"({"a":1})"));
    EXPECT_EQ(missingStatus, 404);
    const HttpRequest recorded = server.requests().last();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.query, "x=1");
    EXPECT_EQ(recorded.header("authorization"), "Bearer k");
    EXPECT_EQ(recorded.json().object().value("a").toInt(), 1);
}

TEST(LocalHttpServer, StreamsWithoutContentLengthAndDropsMidBody)
{
    LocalHttpServer server;
    HttpResponse streamed = HttpResponse::text(200, QByteArray(10000, 'x'));
    streamed.omitContentLength = true;
    // 10000 bytes in pieces of 1000 make ten chunks.
    streamed.chunkSize = 1000;
    streamed.chunkDelayMs = 1;
    server.route("/stream", streamed);
    HttpResponse dropped = HttpResponse::text(200, QByteArray(10000, 'y'));
    dropped.dropAfterBytes = 100;
    server.route("/drop", dropped);

    QNetworkAccessManager manager;
    EXPECT_EQ(runTask(fetch(manager, QNetworkRequest(server.url("/stream")))).second.size(), 10000);

    // Requested without fetch, which returns only status and body and would lose the reply's
    // error.
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url("/drop"))));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
}

namespace {
QCoro::Task<int> failing()
{
    // Suspending first makes the throw happen after the event loop has resumed the coroutine.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("boom");
}
} // namespace

TEST(TestSupport, RunTaskRethrowsWhatTheCoroutineThrew)
{
    EXPECT_THROW(runTask(failing()), std::runtime_error);
}
