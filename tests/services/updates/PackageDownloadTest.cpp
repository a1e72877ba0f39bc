#include "UpdateTestSupport.h"

#include <QFileInfo>

#include <gmock/gmock.h>

using namespace quillane;
using namespace quillane::test;
using testing::HasSubstr;

namespace {

class PackageDownloadTest : public ReleaseServerTest {
protected:
    QUrl download(const AppUpdateRelease &offered)
    {
        AppUpdateService service = makeService();
        return runTask(
            service.downloadDMG(offered, [this](std::optional<double> fraction) { reports.push_back(fraction); }));
    }
    QString downloadFailure(const AppUpdateRelease &offered)
    {
        AppUpdateService service = makeService();
        return failureOf(
            service.downloadDMG(offered, [this](std::optional<double> fraction) { reports.push_back(fraction); }));
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    std::vector<std::optional<double>> reports;
};

TEST_F(PackageDownloadTest, DownloadsWithProgressIntoTheUpdatesFolderOfDownloads)
{
    servePackage(package, 32'768);

    const QUrl location = download(release());

    EXPECT_EQ(location, QUrl::fromLocalFile(packageFile()));
    EXPECT_EQ(contents(packageFile()), package);
    EXPECT_EQ(filesInUpdates(), QStringList{QStringLiteral("quillane_2.0.0_amd64.deb")});
    // Handed to the package installer, never run: no execute bit for anyone.
    EXPECT_EQ(QFileInfo(packageFile()).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther), 0);

    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.back(), 1.0);
    double previous = 0;
    for (const auto &fraction : reports) {
        ASSERT_TRUE(fraction);
        EXPECT_GE(*fraction, previous);
        EXPECT_LE(*fraction, 1.0);
        previous = *fraction;
    }
    EXPECT_LT(*reports.front(), 1.0);
}

TEST_F(PackageDownloadTest, UnknownLengthReportsNothingUntilTheFileIsInPlace)
{
    HttpResponse response;
    response.body = package;
    response.omitContentLength = true;
    response.chunkSize = 65'536;
    response.chunkDelayMs = 2;
    server.route(packagePath, response);

    download(release());

    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.back(), 1.0);
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_FALSE(reports[i]) << "report " << i;
    }
}

TEST_F(PackageDownloadTest, AVerifiedPackageAlreadyThereIsReusedWithoutARequest)
{
    write(packageFile(), package);
    AppUpdateRelease offered = release();
    offered.sha256 = sha256Hex(package).toUpper();

    EXPECT_EQ(download(offered), QUrl::fromLocalFile(packageFile()));
    EXPECT_EQ(reports, (std::vector<std::optional<double>>{1.0}));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(PackageDownloadTest, AChecksumMismatchLeavesNothingBehindAndNamesBothDigests)
{
    AppUpdateRelease offered = release();
    offered.sha256 = QString(64, QLatin1Char('A'));

    const QString error = downloadFailure(offered);

    EXPECT_EQ(error,
              QStringLiteral("Downloaded package failed checksum verification. Expected %1, got %2.")
                  .arg(QString(64, QLatin1Char('a')), sha256Hex(package)));
    EXPECT_TRUE(filesInUpdates().isEmpty());
}

// The status of the package answer is not judged by itself: the error page
// arrives, fails the digest and is removed.
TEST_F(PackageDownloadTest, AnErrorPageFailsTheDigestAndIsRemoved)
{
    server.route(packagePath, HttpResponse::text(500, "upstream unavailable"));

    EXPECT_EQ(downloadFailure(release()),
              QStringLiteral("Downloaded package failed checksum verification. Expected %1, got %2.")
                  .arg(sha256Hex(package), sha256Hex("upstream unavailable")));
    EXPECT_TRUE(filesInUpdates().isEmpty());
}

TEST_F(PackageDownloadTest, AnOlderPackageOfOursIsReplacedButAFileOfTheUsersIsNeverTouched)
{
    download(release());
    const QByteArray newer = packageBytes(120'000, 7);
    servePackage(newer);
    AppUpdateRelease rebuilt = release();
    rebuilt.sha256 = sha256Hex(newer);

    download(rebuilt);
    EXPECT_EQ(contents(packageFile()), newer);
    EXPECT_EQ(filesInUpdates(), QStringList{QStringLiteral("quillane_2.0.0_amd64.deb")});

    // Now the user's own file under that name: it stays as it is.
    write(packageFile(), "my own notes");
    server.clearRequests();
    const QString error = downloadFailure(release());
    EXPECT_THAT(error.toStdString(), HasSubstr("was not downloaded by Quillane"));
    EXPECT_EQ(contents(packageFile()), "my own notes");
    EXPECT_EQ(packageRequests(), 0);
}

TEST_F(PackageDownloadTest, TheStoredNameIsTheLastComponentAndMustBeAPackage)
{
    struct Case {
        const char *fileName;
        const char *stored; // nullptr: refused
    };
    for (const Case &c : std::initializer_list<Case>{{"updates/app.deb", "app.deb"},
                                                     {"../x.deb", "x.deb"},
                                                     {"..", "quillane_2.0.0_amd64.deb"},
                                                     {"/", "quillane_2.0.0_amd64.deb"},
                                                     {"Quillane.DEB", "Quillane.DEB"},
                                                     {"x.docx", nullptr},
                                                     {"../../.bashrc", nullptr}}) {
        SCOPED_TRACE(c.fileName);
        QDir(updatesFolder()).removeRecursively();
        AppUpdateRelease offered = release();
        offered.fileName = QString::fromUtf8(c.fileName);
        if (c.stored) {
            EXPECT_EQ(download(offered), QUrl::fromLocalFile(packageFile(QString::fromUtf8(c.stored))));
            EXPECT_EQ(filesInUpdates(), QStringList{QString::fromUtf8(c.stored)});
        } else {
            EXPECT_EQ(downloadFailure(offered), QStringLiteral("Only Debian package app updates are supported."));
            EXPECT_FALSE(QFileInfo::exists(updatesFolder()));
        }
    }
    // Nothing ever lands beside the updates folder.
    for (const QString &entry : QDir(downloads()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        EXPECT_EQ(entry, QStringLiteral("Quillane Updates"));
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(xdg.root()).filePath(QStringLiteral("x.deb"))));
}

TEST_F(PackageDownloadTest, RedirectsAreFollowedOnlyToTrustedAddresses)
{
    server.route("/latest.deb", HttpResponse::redirect(server.url(QString::fromLatin1(packagePath)).toEncoded()));
    AppUpdateRelease offered = release();
    offered.downloadURL = server.url(QStringLiteral("/latest.deb"));
    EXPECT_EQ(download(offered), QUrl::fromLocalFile(packageFile()));

    QFile::remove(packageFile());
    server.route("/latest.deb", HttpResponse::redirect("http://downloads.example.com/quillane_2.0.0_amd64.deb"));
    EXPECT_EQ(downloadFailure(offered), QStringLiteral("App update addresses must use HTTPS."));
    EXPECT_TRUE(filesInUpdates().isEmpty());
}

TEST_F(PackageDownloadTest, RefusedReleasesFailBeforeAnyFileIsTouched)
{
    struct Case {
        const char *name;
        std::function<void(AppUpdateRelease &)> edit;
        QString error;
    };
    const std::vector<Case> cases{
        {"disk image",
         [](AppUpdateRelease &r) {
             r.fileName = QStringLiteral("Quillane.dmg");
             r.downloadURL = QUrl(QStringLiteral("https://example.com/Quillane.dmg"));
         },
         QStringLiteral("Only Debian package app updates are supported.")},
        {"no checksum", [](AppUpdateRelease &r) { r.sha256 = QStringLiteral("  "); },
         QStringLiteral("The app update checksum is missing.")},
        {"file address",
         [](AppUpdateRelease &r) { r.downloadURL = QUrl(QStringLiteral("file:///tmp/quillane_2.0.0_amd64.deb")); },
         QStringLiteral("App update addresses must use HTTPS.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppUpdateRelease offered = release();
        c.edit(offered);
        EXPECT_EQ(downloadFailure(offered), c.error);
    }
    EXPECT_FALSE(QFileInfo::exists(updatesFolder()));
    EXPECT_EQ(server.requestCount(), 0);

    AppUpdateService nowhere(
        config(), [] { return std::optional<QString>(); }, server.url(), limits);
    EXPECT_EQ(failureOf(nowhere.downloadDMG(release())), QStringLiteral("The Downloads folder could not be located."));
}

TEST_F(PackageDownloadTest, AStalledDownloadTimesOutAndLeavesNothing)
{
    HttpResponse stalled;
    stalled.body = package;
    stalled.chunkSize = 1000;
    stalled.chunkDelayMs = 2000;
    server.route(packagePath, stalled);
    limits.downloadIdleTimeout = std::chrono::milliseconds(400);

    EXPECT_EQ(downloadFailure(release()), QStringLiteral("App update download timed out."));
    EXPECT_TRUE(filesInUpdates().isEmpty());
    EXPECT_TRUE(std::none_of(reports.begin(), reports.end(), [](const auto &r) { return r == 1.0; }));
}

} // namespace
