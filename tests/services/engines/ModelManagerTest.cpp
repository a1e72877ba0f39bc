/*
 * Runs the model managers against a local HTTP server and temporary folders, and checks what they
 * install, report and leave behind. A test sets the server's answer, builds a manager, takes a
 * prepareModelIfNeeded task to its end and then compares the model file, the folder listing and
 * the number of requests. Managers that prepare the same file share a running download, which the
 * tests with two managers examine through coroutines that start both calls before awaiting either.
 * The settings reach a manager through callables, so a test can change them after the manager was
 * built.
 */
#include "EngineTestSupport.h"

#include "services/engines/ModelManagers.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace quillane;
using namespace quillane::test;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Byte i is the low byte of i * 131 + i / 7: for i = 7 that is 918, stored as 150. The varied
// pattern lets a lost or swapped piece show up, and equal sizes give equal bytes. A shorter result
// is the beginning of a longer one. The sum stays within int up to a size of about 16 million.
QByteArray modelBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    }
    return bytes;
}

// Gives lower-case digits, the form the managers use for the digest of a downloaded file in their
// error.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A plain complete answer; tests change a copy of it to make the server slow, cut it off or hide
// the length.
HttpResponse file(const QByteArray &body)
{
    HttpResponse response;
    response.body = body;
    response.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream"));
    return response;
}

class ModelManagerTest : public testing::Test {
protected:
    // Members are initialised before this body runs, so the server and the model bytes are ready
    // when the address is built and the route set. The last part of the address is also the
    // installed file's name.
    ModelManagerTest()
    {
        config.downloadURLString =
            server.url(QStringLiteral("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin")).toString();
        server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", file(body));
    }

    // The lambdas hold this and read config and root when called, so a change to config reaches a
    // manager built earlier. No manager may outlive the fixture.
    DefaultModelManager makeManager() const
    {
        return DefaultModelManager([this] { return config; }, [this] { return root.path(); }, limits);
    }

    QString modelsFolder() const { return root.filePath(QStringLiteral("Quillane/models")); }
    QString modelPath() const { return modelsFolder() + QStringLiteral("/ggml-base.bin"); }
    // Lists every regular file, partial downloads included, so an empty list also shows that
    // nothing unfinished stayed behind. A folder that was never created gives an empty list too.
    QStringList filesInModels() const { return QDir(modelsFolder()).entryList(QDir::Files); }

    // The error text of a preparation that must fail.
    QString failure(ModelManaging &manager, bool force = false)
    {
        // Only a QuillaneError counts as the expected failure. If the preparation succeeds, the
        // test is marked as failed and the empty text makes the caller's comparison fail as well.
        try {
            runTask(manager.prepareModelIfNeeded(force));
        } catch (const QuillaneError &error) {
            return error.description();
        }
        ADD_FAILURE() << "preparation did not fail";
        return {};
    }

    QTemporaryDir root;
    LocalHttpServer server;
    QByteArray body = modelBytes(300'000);
    ModelConfig config;
    // The first limit is the longest silence, the second the longest time for the whole download.
    // Both are generous here; the time-out test narrows them one at a time.
    DownloadLimits limits{std::chrono::milliseconds(5000), std::chrono::milliseconds(20000)};
};

} // namespace

TEST_F(ModelManagerTest, DownloadsReportsProgressAndInstalls)
{
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", [this] {
        HttpResponse response = file(body);
        // Slow enough for several progress reports (Qt sends at most ten a second).
        response.chunkSize = 32 * 1024;
        // 300'000 bytes in pieces of 32'768 make ten pieces, so the answer takes about 0.6 s.
        response.chunkDelayMs = 60;
        return response;
    }());
    auto manager = makeManager();
    // The status names the target path even while there is no file yet.
    EXPECT_EQ(manager.currentStatus(), (ModelStatus{false, modelPath(), QString()}));

    QList<ModelDownloadProgress> progress;
    const QUrl url = runTask(manager.prepareModelIfNeeded(false, [&](ModelDownloadProgress p) { progress << p; }));

    EXPECT_EQ(url, QUrl::fromLocalFile(modelPath()));
    EXPECT_EQ(readFile(modelPath()), body);
    EXPECT_EQ(filesInModels(), QStringList{QStringLiteral("ggml-base.bin")});
    ASSERT_GE(progress.size(), 2);
    // The last report has to be the complete one, with received and expected bytes equal.
    EXPECT_EQ(progress.last(), ModelDownloadProgress(body.size(), body.size()));
    for (const auto &p : progress) {
        EXPECT_EQ(p.totalBytesExpected, body.size());
    }
    EXPECT_TRUE(manager.currentStatus().isReady);

    // Present now: no second download without force, a fresh one with it.
    runTask(manager.prepareModelIfNeeded(false));
    // The server counts requests over the whole test, so an unchanged 1 means that the file on the
    // disk was used.
    EXPECT_EQ(server.requestCount(), 1);
    runTask(manager.prepareModelIfNeeded(true));
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(ModelManagerTest, UnknownLengthAndRedirectsAreFine)
{
    HttpResponse unknownLength = file(body);
    unknownLength.omitContentLength = true;
    server.route("/files/final.bin", unknownLength);
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", HttpResponse::redirect("/files/final.bin"));

    auto manager = makeManager();
    QList<ModelDownloadProgress> progress;
    runTask(manager.prepareModelIfNeeded(false, [&](ModelDownloadProgress p) { progress << p; }));
    // The file keeps the name from the configured address, not final.bin from the redirect's
    // target.
    EXPECT_EQ(readFile(modelPath()), body);
    ASSERT_FALSE(progress.isEmpty());
    for (const auto &p : progress) {
        // -1 stands for a length the server did not announce, and it must hold in every report.
        // The received count still has to reach the full size.
        EXPECT_EQ(p.totalBytesExpected, -1);
    }
    EXPECT_EQ(progress.last().bytesReceived, body.size());
}

TEST_F(ModelManagerTest, BrokenDownloadsInstallNothing)
{
    struct Case {
        const char *name;
        HttpResponse response;
        // Only the start of the expected message, since the words after "Model download " for a
        // dropped connection are left open.
        std::string error;
    };
    HttpResponse dropped = file(body);
    // The connection ends after a third of the 300'000 bytes.
    dropped.dropAfterBytes = 100'000;
    HttpResponse empty = file(QByteArray());
    const std::vector<Case> cases{
        {"error page", HttpResponse::text(404, "<html>Not Found</html>"),
         "Model download failed: the server answered with HTTP status 404."},
        {"server error", HttpResponse::text(503, "busy"),
         "Model download failed: the server answered with HTTP status 503."},
        {"dropped connection", dropped, "Model download "},
        {"empty body", empty, "Model download did not produce a file."},
    };
    // One manager goes through all cases, so a failed attempt must not get in the way of the next
    // one.
    auto manager = makeManager();
    for (const Case &c : cases) {
        server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", c.response);
        EXPECT_THAT(failure(manager).toStdString(), StartsWith(c.error)) << c.name;
        EXPECT_TRUE(filesInModels().isEmpty()) << c.name;
        EXPECT_FALSE(manager.currentStatus().isReady) << c.name;
    }
}

TEST_F(ModelManagerTest, ChecksumGuardsTheInstalledFile)
{
    auto manager = makeManager();
    // Upper case with blanks still matches.
    config.expectedSHA256 = QStringLiteral("  ") + sha256(body).toUpper() + QStringLiteral("\n");
    runTask(manager.prepareModelIfNeeded(false));
    EXPECT_EQ(readFile(modelPath()), body);
    // The status returns the digest as configured, blanks and case included; it is only tidied for
    // the comparison.
    EXPECT_EQ(manager.currentStatus().expectedSHA256, config.expectedSHA256);

    // A damaged file is fetched again without force; the new copy must pass
    // before it replaces the old one.
    const QByteArray other = modelBytes(1000);
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", file(other));
    writeFile(modelPath(), "damaged");
    // Swapping the first three digits gives a digest that the served file does not have.
    // Upper-case letters and the blanks around it show in which form the error repeats it.
    const QString expected = QStringLiteral("ABC") + sha256(body).mid(3);
    config.expectedSHA256 = QStringLiteral(" ") + expected + QStringLiteral(" ");
    try {
        runTask(manager.prepareModelIfNeeded(false));
        ADD_FAILURE() << "no error";
    } catch (const QuillaneError &error) {
        // The error names the configured digest without its blanks but with its case kept, next to
        // the digest of what was downloaded.
        EXPECT_EQ(error, QuillaneError::checksumMismatch(expected, sha256(other)));
    }
    // Even a damaged file is better kept than replaced by a copy that failed the check, and the
    // rejected copy must be gone.
    EXPECT_EQ(readFile(modelPath()), QByteArray("damaged"));
    EXPECT_EQ(filesInModels(), QStringList{QStringLiteral("ggml-base.bin")});
    // One request for the first installation and one for the rejected copy: a mismatch does not
    // lead to a second try.
    EXPECT_EQ(server.requestCount(), 2);

    // With the right digest the damaged file is replaced.
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", file(body));
    config.expectedSHA256 = sha256(body);
    runTask(manager.prepareModelIfNeeded(false));
    EXPECT_EQ(readFile(modelPath()), body);
}

TEST_F(ModelManagerTest, WithoutChecksumAnExistingFileIsTrustedUnread)
{
    QDir().mkpath(modelsFolder());
    writeFile(modelPath(), "anything");
    auto manager = makeManager();
    EXPECT_EQ(runTask(manager.prepareModelIfNeeded(false)), QUrl::fromLocalFile(modelPath()));
    // With no digest configured, the presence of the file is enough, although its content is
    // nothing the server would send.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ModelManagerTest, BadAddressesAreNotConfigured)
{
    auto manager = makeManager();
    // One manager serves all addresses because it reads the configuration anew on each call.
    // Refused are blank text, text that is no address, schemes other than the web's, and an
    // address without a host.
    for (const QString &address :
         {QString(), QStringLiteral("   "), QStringLiteral("not a url"), QStringLiteral("ftp://example.com/m.bin"),
          QStringLiteral("file:///etc/passwd"), QStringLiteral("https:///no-host.bin")}) {
        config.downloadURLString = address;
        EXPECT_EQ(failure(manager), QStringLiteral("Model download URL is not configured.")) << address.toStdString();
    }
    // A complete address with the wrong scheme gets a message of its own, so the user learns what
    // to change.
    config.downloadURLString = QStringLiteral("http://hub.example/ggml-base.bin");
    EXPECT_EQ(failure(manager), QStringLiteral("Model download URL must start with https://."));
    // All these addresses are turned down before anything is sent.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(ModelFileNames, ComeFromTheAddressSafely)
{
    // The name is the last part of the path, decoded and without the query. Whatever could not
    // serve as a plain file name falls back to ggml-model.bin: "..%2F..%2Fevil.bin" decodes to
    // "../../evil.bin", which would lead out of the models folder, and "%20%20" is nothing but
    // blanks.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("https://hub.example/a/Qwen2.5-1.5B-Instruct-Q4_K_M.gguf?download=true"),
         QStringLiteral("Qwen2.5-1.5B-Instruct-Q4_K_M.gguf")},
        {QStringLiteral("https://hub.example/a/ggml%20base.bin"), QStringLiteral("ggml base.bin")},
        {QStringLiteral("https://hub.example/models/"), QStringLiteral("ggml-model.bin")},
        {QStringLiteral("https://hub.example"), QStringLiteral("ggml-model.bin")},
        {QStringLiteral("https://hub.example/a/%2E%2E"), QStringLiteral("ggml-model.bin")},
        {QStringLiteral("https://hub.example/a/."), QStringLiteral("ggml-model.bin")},
        {QStringLiteral("https://hub.example/a/..%2F..%2Fevil.bin"), QStringLiteral("ggml-model.bin")},
        {QStringLiteral("https://hub.example/a/%20%20"), QStringLiteral("ggml-model.bin")},
        {QStringLiteral("not a url"), QStringLiteral("ggml-model.bin")},
    };
    for (const auto &[address, name] : cases) {
        EXPECT_EQ(modelFileNameForURL(address), name) << address.toStdString();
    }
    // The last suffix gives way to .download, or .download is added where there is none.
    EXPECT_EQ(stagingPathForModel(QStringLiteral("/m/ggml-base.bin")), QStringLiteral("/m/ggml-base.download"));
    EXPECT_EQ(stagingPathForModel(QStringLiteral("/m/model")), QStringLiteral("/m/model.download"));
    // Replacing the suffix here would give the model's own path, and the download would write over
    // the installed file, so a second suffix is added.
    EXPECT_EQ(stagingPathForModel(QStringLiteral("/m/x.download")), QStringLiteral("/m/x.download.download"));
}

TEST_F(ModelManagerTest, StalledAndOverlongDownloadsTimeOut)
{
    // The server never answers, so the silence limit of 300 ms has to end the attempt long before
    // the total of 20 s.
    limits = DownloadLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(20000)};
    HttpResponse silent;
    silent.neverRespond = true;
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", silent);
    {
        auto manager = makeManager();
        EXPECT_EQ(failure(manager), QStringLiteral("Model download timed out."));
    }

    // Data keeps coming, but the whole download takes too long.
    limits = DownloadLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(500)};
    HttpResponse slow = file(body);
    // 74 pieces at 50 ms each need about 3.7 s. The gaps stay far below the silence limit of 2 s,
    // so only the total of 500 ms can strike.
    slow.chunkSize = 4096;
    slow.chunkDelayMs = 50;
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", slow);
    auto manager = makeManager();
    EXPECT_EQ(failure(manager), QStringLiteral("Model download timed out."));
    EXPECT_TRUE(filesInModels().isEmpty());
}

TEST_F(ModelManagerTest, CancelAbortsTheDownloadAndLeavesNothing)
{
    HttpResponse slow = file(body);
    // The whole answer would take about 2.2 s, so a cancel after 10'000 bytes falls in the middle
    // of it.
    slow.chunkSize = 4096;
    slow.chunkDelayMs = 30;
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", slow);
    auto manager = makeManager();
    bool cancelled = false;
    EXPECT_THROW(runTask(manager.prepareModelIfNeeded(false,
                                                      [&](ModelDownloadProgress p) {
                                                          // More reports may arrive before the queued cancel
                                                          // runs; the flag keeps it to one.
                                                          if (!cancelled && p.bytesReceived > 10'000) {
                                                              cancelled = true;
                                                              // The zero timer lets cancel() run from the event
                                                              // loop and not from inside the manager's own
                                                              // progress callback.
                                                              QTimer::singleShot(0, [&] { manager.cancel(); });
                                                          }
                                                      })),
                 OperationCancelled);
    // The partial file must be gone by the time the exception reaches the caller.
    EXPECT_TRUE(filesInModels().isEmpty());

    // A later call starts normally.
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", file(body));
    runTask(manager.prepareModelIfNeeded(false));
    EXPECT_EQ(readFile(modelPath()), body);
}

TEST_F(ModelManagerTest, ConcurrentPreparationsShareOneDownload)
{
    HttpResponse slow = file(body);
    slow.chunkSize = 32 * 1024;
    slow.chunkDelayMs = 20;
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", slow);
    auto manager = makeManager();
    auto other = makeManager(); // a second manager for the same file joins too

    std::optional<QUrl> first;
    std::optional<QUrl> second;
    int secondProgress = 0;
    // QCoro tasks start running when they are created, so both preparations are under way before
    // the first co_await. Awaiting the first before creating the second would leave nothing to
    // join.
    auto both = [&]() -> QCoro::Task<bool> {
        auto a = manager.prepareModelIfNeeded(false);
        auto b = other.prepareModelIfNeeded(false, [&](ModelDownloadProgress) { ++secondProgress; });
        first = co_await std::move(a);
        second = co_await std::move(b);
        co_return true;
    };
    runTask(both());
    EXPECT_EQ(first, QUrl::fromLocalFile(modelPath()));
    EXPECT_EQ(second, first);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_GT(secondProgress, 0);
    EXPECT_EQ(readFile(modelPath()), body);

    // A failure is shared as well.
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", HttpResponse::text(404, "gone"));
    // The file is installed by now, so both calls below are forced; plain ones would return it
    // without a download.
    int failures = 0;
    auto failing = [&]() -> QCoro::Task<bool> {
        auto a = manager.prepareModelIfNeeded(true);
        auto b = other.prepareModelIfNeeded(true);
        // Each task is awaited in a try block of its own, because the first exception would
        // otherwise skip the second task.
        for (auto *task : {&a, &b}) {
            try {
                co_await std::move(*task);
            } catch (const QuillaneError &) {
                ++failures;
            }
        }
        co_return true;
    };
    runTask(failing());
    EXPECT_EQ(failures, 2);
    // One request from the successful part and one for both failing calls together.
    EXPECT_EQ(server.requestCount(), 2);
    // A forced download that fails leaves the installed file as it was.
    EXPECT_EQ(readFile(modelPath()), body);
}

TEST_F(ModelManagerTest, AJoinedCallerKeepsTheDownloadGoingWhenTheFirstIsCancelled)
{
    HttpResponse slow = file(body);
    // 19 pieces at 20 ms take about 0.4 s, so the cancel after 150 ms meets a download in
    // progress.
    slow.chunkSize = 16 * 1024;
    slow.chunkDelayMs = 20;
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", slow);
    auto manager = makeManager();
    auto other = makeManager();

    // The first caller (a background fetch) stops; the one that joined it (a
    // preparation the user started, forced) gets the same download, not a
    // new one from zero.
    bool firstCancelled = false;
    std::optional<QUrl> second;
    // Lowest byte count reported after the cancel, or -1 while there was none. A restarted
    // download would begin with a count of one piece or less, and -1 also fails the check at the
    // end.
    qint64 lowestAfterCancel = -1;
    bool cancelled = false;
    auto both = [&]() -> QCoro::Task<bool> {
        auto a = manager.prepareModelIfNeeded(false);
        auto b = other.prepareModelIfNeeded(true, [&](ModelDownloadProgress progress) {
            if (cancelled && (lowestAfterCancel < 0 || progress.bytesReceived < lowestAfterCancel)) {
                lowestAfterCancel = progress.bytesReceived;
            }
        });
        QTimer::singleShot(150, [&] {
            // Set before cancel(), so that reports sent during that call are counted too.
            cancelled = true;
            manager.cancel();
        });
        try {
            // Only the first manager's caller sees the cancellation. It is caught here so that the
            // coroutine can go on to await the other one.
            co_await std::move(a);
        } catch (const OperationCancelled &) {
            firstCancelled = true;
        }
        second = co_await std::move(b);
        co_return true;
    };
    runTask(both());
    EXPECT_TRUE(firstCancelled);
    EXPECT_EQ(second, QUrl::fromLocalFile(modelPath()));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_GT(lowestAfterCancel, 16 * 1024) << "the download started again from zero";
    EXPECT_EQ(readFile(modelPath()), body);
    EXPECT_EQ(filesInModels(), QStringList{QStringLiteral("ggml-base.bin")});
}

TEST_F(ModelManagerTest, FullDiskFailsCleanly)
{
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // A write beyond the file size limit raises SIGXFSZ, which ends the process by default. With
    // the signal ignored the write fails with an error, which is what a manager would see on a
    // full disk.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers only the soft limit, which the process may raise again afterwards. At 100'000 bytes
    // the 300'000 byte model cannot be written whole.
    small.rlim_cur = 100'000;
    ::setrlimit(RLIMIT_FSIZE, &small);

    auto manager = makeManager();
    // The text is kept and checked only after the limit is restored, since the limit holds for
    // every file this process writes.
    const QString error = failure(manager);

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_THAT(error.toStdString(), StartsWith("Could not write the model file: "));
    EXPECT_TRUE(filesInModels().isEmpty());
}

TEST_F(ModelManagerTest, UnwritableModelsFolderIsReported)
{
    // A plain file in place of the parent folder stops the creation for any user; missing write
    // permission would not stop root.
    writeFile(root.filePath(QStringLiteral("Quillane")), "a file where the folder should be");
    auto manager = makeManager();
    EXPECT_THAT(failure(manager).toStdString(), StartsWith("Could not create the folder "));
}

namespace {

// Fixture for the manager of the Gemma model, which gets its address once when it is built and has
// no configurable digest. Only the cache folder comes from a callable. Each test picks the
// address, so the routes are set there.
class GemmaManagerTest : public testing::Test {
protected:
    GemmaModelManager makeManager(const QString &address)
    {
        return GemmaModelManager([this] { return cache.path() + QStringLiteral("/gemma-cache"); }, address);
    }
    // The name does not follow the address: the adaptive test below uses an address ending in
    // g.litertlm and still expects this file.
    QString modelPath() const { return cache.path() + QStringLiteral("/gemma-cache/gemma-4-E2B-it.litertlm"); }

    QTemporaryDir cache;
    LocalHttpServer server;
};

} // namespace

TEST_F(GemmaManagerTest, DownloadsIntoTheCacheWithoutDigest)
{
    const QByteArray body = modelBytes(50'000);
    server.route("/litert-community/gemma-4-E2B-it-litert-lm/resolve/main/gemma-4-E2B-it.litertlm", file(body));
    auto manager = makeManager(
        server.url(QStringLiteral("/litert-community/gemma-4-E2B-it-litert-lm/resolve/main/gemma-4-E2B-it.litertlm"))
            .toString());
    EXPECT_EQ(manager.currentStatus(), (ModelStatus{false, modelPath(), QString()}));
    EXPECT_EQ(runTask(manager.prepareModelIfNeeded(false)), QUrl::fromLocalFile(modelPath()));
    EXPECT_EQ(readFile(modelPath()), body);
    EXPECT_EQ(QDir(cache.path() + QStringLiteral("/gemma-cache")).entryList(QDir::Files),
              QStringList{QStringLiteral("gemma-4-E2B-it.litertlm")});
    EXPECT_EQ(manager.currentStatus(), (ModelStatus{true, modelPath(), QString()}));
    runTask(manager.prepareModelIfNeeded(false));
    // The second call finds the file and sends nothing, so the count stays at the single download.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(GemmaManagerTest, InvalidBuiltInAddressIsReported)
{
    // A bad address does not keep the manager from being built; the error comes with the first
    // preparation.
    auto manager = makeManager(QStringLiteral("::nonsense::"));
    try {
        runTask(manager.prepareModelIfNeeded(false));
        ADD_FAILURE() << "no error";
    } catch (const QuillaneError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("Gemma model download URL is invalid."));
    }
    // The default address is the Gemma preset's.
    GemmaModelManager standard([] { return QStringLiteral("/nonexistent"); });
    // The status can be asked for although the folder does not exist.
    EXPECT_EQ(standard.currentStatus().modelPath, QStringLiteral("/nonexistent/gemma-4-E2B-it.litertlm"));
}

TEST_F(GemmaManagerTest, AdaptiveManagerFollowsTheSelectedEngineOnEveryCall)
{
    QTemporaryDir root;
    ModelConfig whisperConfig{server.url(QStringLiteral("/w/ggml-base.bin")).toString(), QString(), QString()};
    // Both lambdas refer to locals of this test, which are declared earlier and so outlive the
    // manager.
    DefaultModelManager whisper([&] { return whisperConfig; }, [&] { return root.path(); });
    QDir().mkpath(cache.path() + QStringLiteral("/gemma-cache"));
    // With the file in place the Gemma manager can finish without its address ever being
    // contacted.
    writeFile(modelPath(), "gemma");
    auto gemma = makeManager(QStringLiteral("https://hub.example/g.litertlm"));

    SpeechEngineSettings settings;
    AdaptiveSpeechModelManager adaptive([&] { return settings; }, whisper, gemma);
    // The whisper model is missing and the Gemma model present, so the two statuses differ in
    // readiness as well as in path, and a mix-up would show.
    EXPECT_EQ(adaptive.currentStatus(), whisper.currentStatus());
    // Changed after the adaptive manager was built: it has to look the engine up on each call and
    // must not keep the first choice.
    settings.selectedSpeechEngine = SpeechEngineKind::gemma;
    EXPECT_EQ(adaptive.currentStatus(), gemma.currentStatus());
    EXPECT_EQ(runTask(adaptive.prepareModelIfNeeded(false)), QUrl::fromLocalFile(modelPath()));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ModelManagerTest, DestroyingTheManagerCancelsItsDownload)
{
    HttpResponse slow = file(body);
    slow.chunkSize = 4096;
    slow.chunkDelayMs = 30;
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", slow);
    bool cancelled = false;
    // Set on either way out of the coroutine, so a wait that never ends can be told from one that
    // ends without the cancellation.
    bool ended = false;
    auto manager =
        std::make_unique<DefaultModelManager>([this] { return config; }, [this] { return root.path(); }, limits);
    // Named, so that the captures outlive the suspended coroutines.
    auto prepare = [&]() -> QCoro::Task<void> {
        try {
            auto task = manager->prepareModelIfNeeded(false);
            co_await std::move(task);
        } catch (const OperationCancelled &) {
            cancelled = true;
        }
        ended = true;
    };
    auto preparing = prepare();
    // The partial file shows that the download has begun. Destroying the manager earlier might
    // only test a preparation that had not got that far.
    ASSERT_TRUE(
        waitUntil([&] { return QFileInfo::exists(modelsFolder() + QStringLiteral("/ggml-base.download")); }, 3000));
    // The coroutine is suspended inside this manager's preparation at this moment. It must be
    // resumed with OperationCancelled, possibly in a later turn of the event loop, hence the wait
    // below.
    manager.reset();
    EXPECT_TRUE(waitUntil([&] { return ended; }, 3000));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(filesInModels().isEmpty());

    // Nothing of it holds up the next preparation of the same file.
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", file(body));
    // This manager prepares the same path. Had the destroyed one stayed on record as the running
    // download, the new call would join it and never finish.
    auto again = makeManager();
    bool installed = false;
    auto prepareAgain = [&]() -> QCoro::Task<void> {
        auto task = again.prepareModelIfNeeded(false);
        co_await std::move(task);
        installed = true;
    };
    auto next = prepareAgain();
    EXPECT_TRUE(waitUntil([&] { return installed; }, 5000));
    EXPECT_EQ(readFile(modelPath()), body);
}

TEST_F(ModelManagerTest, JoinedCallersCancelledInOneTurnLeaveTheOwnerRunning)
{
    HttpResponse slow = file(body);
    // At 19 pieces of 20 ms the download lasts about 0.4 s, and the cancel after 100 ms leaves the
    // owner most of it still to fetch.
    slow.chunkSize = 16 * 1024;
    slow.chunkDelayMs = 20;
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", slow);
    auto owner = makeManager();
    auto joined = makeManager();

    int cancelledWaiters = 0;
    std::optional<QUrl> ownerResult;
    auto all = [&]() -> QCoro::Task<bool> {
        auto first = owner.prepareModelIfNeeded(false);
        // Both calls come from one manager but wait on the download of another, so cancelling that
        // manager must end the two waits and nothing more.
        auto a = joined.prepareModelIfNeeded(false);
        auto b = joined.prepareModelIfNeeded(false);
        // One cancel() stops both waiters in the same turn of the event loop.
        QTimer::singleShot(100, [&] { joined.cancel(); });
        for (auto *waiter : {&a, &b}) {
            try {
                co_await std::move(*waiter);
            } catch (const OperationCancelled &) {
                ++cancelledWaiters;
            }
        }
        // Awaited last, when both waiters have already given up, so the result shows that their
        // leaving did not stop the download.
        ownerResult = co_await std::move(first);
        co_return true;
    };
    runTask(all());
    spin(50); // whatever was still queued for the waiters runs now
    EXPECT_EQ(cancelledWaiters, 2);
    EXPECT_EQ(ownerResult, QUrl::fromLocalFile(modelPath()));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(readFile(modelPath()), body);
}

TEST_F(ModelManagerTest, AForcedCallWaitsOutAPreparationThatMayKeepTheFileAndJoinsOneThatDownloads)
{
    HttpResponse slow = file(body);
    slow.chunkSize = 32 * 1024;
    slow.chunkDelayMs = 20;
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", slow);
    // The digest makes the plain call fetch a new copy in place of the damaged file; without one
    // it would keep it.
    config.expectedSHA256 = sha256(body);

    // With a file on the disk the plain preparation could have kept it, so
    // the forced call fetches its own copy; with none, the running download
    // is the fresh copy it asks for.
    for (const bool fileOnDisk : {true, false}) {
        SCOPED_TRACE(fileOnDisk ? "a damaged file on the disk" : "no file on the disk");
        // Each pass starts without the model the previous one installed.
        QFile::remove(modelPath());
        if (fileOnDisk) {
            writeFile(modelPath(), "damaged");
        }
        // The server keeps counting over both passes, so each pass compares only its own increase.
        const int requestsBefore = server.requestCount();
        auto manager = makeManager();
        auto other = makeManager();
        std::optional<QUrl> plain;
        std::optional<QUrl> forced;
        int forcedProgressWhileWaiting = 0;
        auto both = [&]() -> QCoro::Task<bool> {
            auto a = manager.prepareModelIfNeeded(false);
            // plain is still empty as long as the first task has not been awaited to its end, so
            // only reports that reach the forced call during its wait are counted.
            auto b = other.prepareModelIfNeeded(
                true, [&](ModelDownloadProgress) { forcedProgressWhileWaiting += plain ? 0 : 1; });
            plain = co_await std::move(a);
            forced = co_await std::move(b);
            co_return true;
        };
        runTask(both());
        EXPECT_EQ(plain, QUrl::fromLocalFile(modelPath()));
        EXPECT_EQ(forced, plain);
        // Two requests when a file was there, one for each call; a single shared one when there
        // was none.
        EXPECT_EQ(server.requestCount() - requestsBefore, fileOnDisk ? 2 : 1);
        // Waiting on the first download, it already hears that file's progress.
        EXPECT_GT(forcedProgressWhileWaiting, 0);
        EXPECT_EQ(readFile(modelPath()), body);
        EXPECT_EQ(filesInModels(), QStringList{QStringLiteral("ggml-base.bin")});
    }
}
