/*
 * Gives update tests a fixture that publishes one release locally and builds services aimed at it.
 * The constructor first points the XDG configuration at a Downloads folder under the fixture's
 * root, then routes the package bytes and the release document. The URL, digest and file name
 * served by releaseFields() match what release() returns, apart from the digest's letter case,
 * because both work from the same `package` and server. The free functions build the test bytes
 * and JSON values, and failureOf() turns an expected exception into text.
 */
#pragma once

// A release server on the loopback interface: the Firestore REST document of
// the release and the package it points to, plus a Downloads folder of its
// own through xdg-user-dirs.

#include "services/updates/AppUpdateService.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace quillane::test {

// Fills the buffer with a repeatable pattern, so equal arguments give equal digests. With seed 0,
// byte 1 is 131, byte 2 is 262 & 255 = 6 and byte 7 is (917 + 1) & 255 = 150. Seeds that differ by
// a multiple of 256 give the same bytes. Keep sizes below about 16 million, where i * 131 still
// fits an int.
inline QByteArray packageBytes(int size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = char((i * 131 + i / 7 + seed) & 0xff);
    }
    return bytes;
}

// Yields 64 lower-case hex digits.
inline QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QJsonObject stringField(const QString &text)
{
    return {{QStringLiteral("stringValue"), text}};
}
// Takes a QJsonValue rather than a bool, so a test can also put a value of the wrong type under
// the key.
inline QJsonObject booleanField(const QJsonValue &value)
{
    return {{QStringLiteral("booleanValue"), value}};
}
// Wraps each text on its own: "a", "b" becomes
// {"arrayValue":{"values":[{"stringValue":"a"},{"stringValue":"b"}]}}. An empty list still writes
// an empty "values" array.
inline QJsonObject arrayField(const QStringList &texts)
{
    QJsonArray values;
    for (const QString &text : texts) {
        values.append(stringField(text));
    }
    return {{QStringLiteral("arrayValue"), QJsonObject{{QStringLiteral("values"), values}}}};
}

// The error text of an update operation that must fail.
template <typename T>
QString failureOf(QCoro::Task<T> &&task)
{
    try {
        runTask(std::move(task));
    } catch (...) {
        // The description has to be taken inside the handler, because current_exception() is null
        // once it has been left.
        return appUpdateErrorDescription(std::current_exception());
    }
    // A non-fatal failure: the test is marked as failed but goes on with an empty text.
    ADD_FAILURE() << "the update operation did not fail";
    return {};
}

class ReleaseServerTest : public testing::Test {
protected:
    static constexpr const char *apiKey = "test-key-Secret123";
    static constexpr const char *documentPath =
        "/v1/projects/quillane-test/databases/(default)/documents/app_config/quillane_linux";
    static constexpr const char *packagePath = "/releases/quillane_2.0.0_amd64.deb";

    ReleaseServerTest()
    {
        QDir().mkpath(downloads());
        QFile dirs(QDir(xdg.configHome()).filePath(QStringLiteral("user-dirs.dirs")));
        dirs.open(QIODevice::WriteOnly);
        // The path is quoted as the user-dirs format requires, and encodeName() turns it into the
        // bytes the file system uses.
        dirs.write("XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(downloads()) + "\"\n");
        // Closing flushes the line to disk before a service can read the file.
        dirs.close();
        servePackage(package);
        serveFields(releaseFields());
    }

    QString downloads() const { return QDir(xdg.root()).filePath(QStringLiteral("Downloads")); }
    QString updatesFolder() const { return QDir(downloads()).filePath(QStringLiteral("Quillane Updates")); }
    QString packageFile(const QString &name = QStringLiteral("quillane_2.0.0_amd64.deb")) const
    {
        return QDir(updatesFolder()).filePath(name);
    }
    // Everything in the updates folder but Quillane's own record.
    // Hidden ones too (a partial download is hidden), but not our record of
    // which packages we wrote.
    QStringList filesInUpdates() const
    {
        // A folder that does not exist yet gives an empty list, so this also works before the
        // first download.
        QStringList files = QDir(updatesFolder()).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(QStringLiteral(".quillane-downloads.json"));
        return files;
    }

    AppUpdateConfiguration config() const
    {
        return {QStringLiteral("quillane-test"), QString::fromLatin1(apiKey),
                QStringLiteral("app_config/quillane_linux")};
    }

    AppUpdateService makeService(AppUpdateConfiguration configuration) const
    {
        return AppUpdateService(std::move(configuration), AppUpdateService::defaultDownloadsDirectory,
                                server.url(QStringLiteral("/")), limits);
    }
    AppUpdateService makeService() const { return makeService(config()); }

    // The digest is served in upper case while release() holds it in lower case, so the two agree
    // only if the service folds the case.
    QJsonObject releaseFields() const
    {
        return {
            {QStringLiteral("enabled"), booleanField(true)},
            {QStringLiteral("latestVersion"), stringField(QStringLiteral("2.0.0"))},
            {QStringLiteral("downloadUrl"), stringField(server.url(QString::fromLatin1(packagePath)).toString())},
            {QStringLiteral("sha256"), stringField(sha256Hex(package).toUpper())},
            {QStringLiteral("fileName"), stringField(QStringLiteral("quillane_2.0.0_amd64.deb"))},
        };
    }

    void serveFields(const QJsonObject &fields)
    {
        const QJsonObject document{
            {QStringLiteral("name"),
             QStringLiteral("projects/quillane-test/databases/(default)/documents/app_config/quillane_linux")},
            {QStringLiteral("fields"), fields},
            {QStringLiteral("updateTime"), QStringLiteral("2024-05-01T10:00:00.000000Z")},
        };
        // The path must stay in step with config(), which names the same project and document.
        server.route(documentPath, HttpResponse::json(200, QJsonDocument(document).toJson()));
    }

    void servePackage(const QByteArray &bytes, int chunkSize = 0)
    {
        HttpResponse response;
        response.body = bytes;
        response.chunkSize = chunkSize;
        // Only a chunked body is slowed down: a chunkSize of 1000 sets a 15 ms delay, the default
        // 0 sets none.
        response.chunkDelayMs = chunkSize > 0 ? 15 : 0;
        response.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/vnd.debian.binary-package"));
        server.route(packagePath, response);
    }

    // The release the document above offers, as the service builds it.
    AppUpdateRelease release() const
    {
        AppUpdateRelease result;
        result.version = QStringLiteral("2.0.0");
        result.downloadURL = server.url(QString::fromLatin1(packagePath));
        result.sha256 = sha256Hex(package);
        result.fileName = QStringLiteral("quillane_2.0.0_amd64.deb");
        return result;
    }

    qsizetype packageRequests() const
    {
        // Kept in a local so that begin() and end() belong to the same container. The count takes
        // in every recorded request for the package path, whatever its method.
        const auto requests = server.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const HttpRequest &r) { return r.path == QByteArray(packagePath); });
    }

    // Declared first, so it is set up before the other members and torn down after them.
    ScopedXdgEnvironment xdg;
    LocalHttpServer server;
    QByteArray package = packageBytes(300'000);
    AppUpdateLimits limits{std::chrono::milliseconds(3000), std::chrono::milliseconds(3000),
                           std::chrono::milliseconds(20000)};
};

} // namespace quillane::test
