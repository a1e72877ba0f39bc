/*
 * Tests how AppUpdateService downloads a package from the local server of ReleaseServerTest and
 * puts it into the updates folder. The helper download() returns the location and
 * downloadFailure() the error text; both collect the progress fractions in reports. While a
 * download runs, the progress callback also lists the folder, which shows what is visible before
 * the digest has been checked. The tests then compare the files left on disk and the requests the
 * server has seen.
 */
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
        // Each call makes its own service, so a later download can recognise an earlier package
        // only by something kept outside that object.
        AppUpdateService service = makeService();
        return runTask(service.downloadDMG(offered, [this](std::optional<double> fraction) {
            reports.push_back(fraction);
            // An empty optional compares less than any number, so reports without a fraction list
            // the folder too. Only the final 1.0 is left out, when the package is already in
            // place.
            if (fraction < 1.0) {
                // QDir::Files without QDir::Hidden skips names that start with a dot, while
                // filesInUpdates() lists them as well. A partial file must therefore appear only
                // in the second list.
                inSightWhileDownloading.append(QDir(updatesFolder()).entryList(QDir::Files));
                partsWhileDownloading.append(filesInUpdates());
            }
        }));
    }
    QString downloadFailure(const AppUpdateRelease &offered)
    {
        AppUpdateService service = makeService();
        return failureOf(
            service.downloadDMG(offered, [this](std::optional<double> fraction) { reports.push_back(fraction); }));
    }

    static QByteArray contents(const QString &path)
    {
        // A missing or unreadable file gives an empty array, so a comparison with the expected
        // bytes simply fails.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        // The updates folder does not exist before the first download, so tests that place a file
        // there first need it made.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Collects over all calls within one test and is not cleared between them.
    std::vector<std::optional<double>> reports;
    QStringList inSightWhileDownloading;
    QStringList partsWhileDownloading;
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

    // Until the digest has passed the partial file keeps out of sight.
    EXPECT_TRUE(inSightWhileDownloading.isEmpty()) << inSightWhileDownloading.join(QLatin1Char(' ')).toStdString();
    // Asserted because front() below needs an entry.
    ASSERT_FALSE(partsWhileDownloading.isEmpty());
    EXPECT_TRUE(partsWhileDownloading.front().startsWith(QLatin1Char('.')));
    EXPECT_TRUE(partsWhileDownloading.front().endsWith(QStringLiteral(".deb.download")));

    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.back(), 1.0);
    double previous = 0;
    // With a known length each report must carry a fraction, and the assertion guards the
    // dereference. Equal neighbours are allowed but no step back: 0.25, 0.25, 0.5 passes, 0.5,
    // 0.25 does not.
    for (const auto &fraction : reports) {
        ASSERT_TRUE(fraction);
        EXPECT_GE(*fraction, previous);
        EXPECT_LE(*fraction, 1.0);
        previous = *fraction;
    }
    // A first report below 1.0 shows that progress was told along the way and not only at the end.
    EXPECT_LT(*reports.front(), 1.0);
}

TEST_F(PackageDownloadTest, UnknownLengthReportsNothingUntilTheFileIsInPlace)
{
    HttpResponse response;
    response.body = package;
    // Without a Content-Length there is no total to divide by, so the fractions stay empty until
    // the end.
    response.omitContentLength = true;
    response.chunkSize = 65'536;
    response.chunkDelayMs = 2;
    server.route(packagePath, response);

    download(release());

    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.back(), 1.0);
    // Leaves out the last report, the 1.0 checked above.
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_FALSE(reports[i]) << "report " << i;
    }
}

TEST_F(PackageDownloadTest, AVerifiedPackageAlreadyThereIsReusedWithoutARequest)
{
    write(packageFile(), package);
    AppUpdateRelease offered = release();
    // The digest is given in upper case to show that its letter case does not matter; otherwise
    // the file would not count as verified and would be requested again.
    offered.sha256 = sha256Hex(package).toUpper();

    EXPECT_EQ(download(offered), QUrl::fromLocalFile(packageFile()));
    // The caller still gets one final 1.0, although nothing was transferred.
    EXPECT_EQ(reports, (std::vector<std::optional<double>>{1.0}));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(PackageDownloadTest, AChecksumMismatchLeavesNothingBehindAndNamesBothDigests)
{
    AppUpdateRelease offered = release();
    // It has the length of a SHA-256 digest but does not match the package. Given in upper case,
    // it appears in lower case in the message.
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

    // The second digest is that of the error page's text, which shows that the body was taken as
    // the package.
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
    // The new digest no longer fits the file on disk, so the package is fetched again and replaces
    // the old one under the same name.
    rebuilt.sha256 = sha256Hex(newer);

    download(rebuilt);
    EXPECT_EQ(contents(packageFile()), newer);
    EXPECT_EQ(filesInUpdates(), QStringList{QStringLiteral("quillane_2.0.0_amd64.deb")});

    // Now the user's own file under that name: it stays as it is.
    write(packageFile(), "my own notes");
    // Forgets the two downloads above, so the count below covers only the refused one.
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
    // Only the last component counts: "updates/app.deb" is stored as "app.deb". Names such as ".."
    // and "/" leave nothing usable and fall back to the release's usual name. The ending is
    // compared without regard to case and stored as given, and "../../.bashrc" comes down to
    // ".bashrc", which is no package.
    for (const Case &c : std::initializer_list<Case>{{"updates/app.deb", "app.deb"},
                                                     {"../x.deb", "x.deb"},
                                                     {"..", "quillane_2.0.0_amd64.deb"},
                                                     {"/", "quillane_2.0.0_amd64.deb"},
                                                     {"Quillane.DEB", "Quillane.DEB"},
                                                     {"x.docx", nullptr},
                                                     {"../../.bashrc", nullptr}}) {
        SCOPED_TRACE(c.fileName);
        // Each case starts without the folder, so the listing shows only its own file and a
        // refused case can prove that the folder was not created.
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
        // Taken literally, "../x.deb" would end up here, next to the updates folder.
        EXPECT_EQ(entry, QStringLiteral("Quillane Updates"));
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(xdg.root()).filePath(QStringLiteral("x.deb"))));
}

TEST_F(PackageDownloadTest, RedirectsAreFollowedOnlyToTrustedAddresses)
{
    server.route("/latest.deb", HttpResponse::redirect(server.url(QString::fromLatin1(packagePath)).toEncoded()));
    AppUpdateRelease offered = release();
    offered.downloadURL = server.url(QStringLiteral("/latest.deb"));
    // The local server is reached over a loopback address, so this redirect is allowed. It also
    // shows that the first address is accepted, which leaves the redirect's target as the only
    // reason for the refusals below.
    EXPECT_EQ(download(offered), QUrl::fromLocalFile(packageFile()));

    // Plain HTTP elsewhere, also under a name that only looks like this machine.
    for (const char *target : {"http://downloads.example.com/quillane_2.0.0_amd64.deb",
                               "http://127.0.0.1.example.com/quillane_2.0.0_amd64.deb"}) {
        SCOPED_TRACE(target);
        // A verified package still in place would be reused without a request, and the redirect
        // would never be seen.
        QFile::remove(packageFile());
        server.route("/latest.deb", HttpResponse::redirect(target));
        EXPECT_EQ(downloadFailure(offered), QStringLiteral("App update addresses must use HTTPS."));
        EXPECT_TRUE(filesInUpdates().isEmpty());
    }
}

TEST(UpdateAddresses, PlainHttpOnlyFromALoopbackAddress)
{
    const std::vector<std::pair<const char *, bool>> cases{
        {"https://downloads.example.com/q.deb", true},
        {"http://localhost:8080/q.deb", true},
        {"http://127.0.0.1/q.deb", true},
        {"http://127.255.3.4:81/q.deb", true},
        {"http://[::1]:8080/q.deb", true},
        {"http://127.0.0.1.example.com/q.deb", false},
        {"http://127.attacker.net/q.deb", false},
        {"http://localhost.example.com/q.deb", false},
        {"http://128.0.0.1/q.deb", false},
        {"http://[::2]/q.deb", false},
        {"http://downloads.example.com/q.deb", false},
        {"ftp://127.0.0.1/q.deb", false},
        {"file:///tmp/q.deb", false},
    };
    for (const auto &[address, trusted] : cases) {
        EXPECT_EQ(isTrustedUpdateURL(QUrl(QString::fromLatin1(address))), trusted) << address;
    }
}

TEST_F(PackageDownloadTest, PartialFilesOfAnInterruptedDownloadGoAtTheNextStart)
{
    const QString uuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    // A partial file is a UUID followed by ".deb.download", with or without a dot in front.
    const QStringList ours{QLatin1Char('.') + uuid + QStringLiteral(".deb.download"),
                           uuid + QStringLiteral(".deb.download")};
    // Each of these misses the pattern in one way: no UUID, a finished package's name, no
    // ".download" at the end, or an extra letter before the UUID.
    const QStringList users{QStringLiteral("notes.deb.download"), QStringLiteral("quillane_1.0.0_amd64.deb"),
                            QStringLiteral(".") + uuid + QStringLiteral(".deb"),
                            QStringLiteral("x") + uuid + QStringLiteral(".deb.download")};
    for (const QString &name : ours + users) {
        write(QDir(updatesFolder()).filePath(name), "bytes");
    }
    // A link under our pattern is not ours, and what it points to stays.
    const QString elsewhere = QDir(xdg.root()).filePath(QStringLiteral("elsewhere"));
    write(elsewhere, "keep");
    // Uses another UUID, because the first one's name is already taken in this folder.
    const QString link =
        QDir(updatesFolder()).filePath(QStringLiteral(".1f8fad5b-d9cb-469f-a165-70867728950e.deb.download"));
    ASSERT_TRUE(QFile::link(elsewhere, link));

    AppUpdateService::removeLeftoverDownloads(downloads());

    QStringList expected = users;
    expected << QFileInfo(link).fileName();
    // Both lists are sorted because the folder's order need not be that of the names above.
    expected.sort();
    QStringList left = filesInUpdates();
    left.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(contents(elsewhere), "keep");
    AppUpdateService::removeLeftoverDownloads(std::nullopt); // no Downloads folder: nothing to do
}

TEST_F(PackageDownloadTest, RefusedReleasesFailBeforeAnyFileIsTouched)
{
    struct Case {
        const char *name;
        // Changes an otherwise valid release, so a case fails only for what it names.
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
    // Checked once after all cases: a single one that created the folder or sent a request would
    // show here.
    EXPECT_FALSE(QFileInfo::exists(updatesFolder()));
    EXPECT_EQ(server.requestCount(), 0);

    // Built by hand to pass a function that finds no Downloads folder. The release itself is
    // valid, so the folder is the only reason to fail.
    AppUpdateService nowhere(
        config(), [] { return std::optional<QString>(); }, server.url(), limits);
    EXPECT_EQ(failureOf(nowhere.downloadDMG(release())), QStringLiteral("The Downloads folder could not be located."));
}

TEST_F(PackageDownloadTest, AStalledDownloadTimesOutAndLeavesNothing)
{
    HttpResponse stalled;
    stalled.body = package;
    stalled.chunkSize = 1000;
    // The pause of 2000 ms between chunks of 1000 bytes is far longer than the 400 ms of silence
    // allowed below, so the download ends after its first pieces.
    stalled.chunkDelayMs = 2000;
    server.route(packagePath, stalled);
    // Must be set before downloadFailure(), which creates the service.
    limits.downloadIdleTimeout = std::chrono::milliseconds(400);

    EXPECT_EQ(downloadFailure(release()), QStringLiteral("App update download timed out."));
    EXPECT_TRUE(filesInUpdates().isEmpty());
    // Reports of partial progress are fine, and an empty one does not equal 1.0. Only the report
    // of a finished file must not appear.
    EXPECT_TRUE(std::none_of(reports.begin(), reports.end(), [](const auto &r) { return r == 1.0; }));
}

} // namespace
