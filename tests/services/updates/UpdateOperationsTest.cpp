/*
 * Exercises AppUpdateOperations, which turns check, download, reveal and open requests into
 * changes of an AppUpdateState. The fixture owns that state, the clock and the list of opened
 * addresses, and hands them over as callbacks, so a test can move time by hand and inspect every
 * write. Network work finishes later in the event loop, so tests start an operation, wait for the
 * state to show its end and then compare. A download needs a release in the state, which normally
 * comes from a check.
 */
#include "UpdateTestSupport.h"

#include "services/updates/AppUpdateOperations.h"

#include <QCoreApplication>

#include <gmock/gmock.h>

#include <memory>

using namespace quillane;
using namespace quillane::test;

namespace {

class UpdateOperationsTest : public ReleaseServerTest {
protected:
    UpdateOperationsTest()
    {
        // The application version belongs to the whole process, so the destructor clears it again
        // for later tests.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
        operations = makeOperations();
    }
    ~UpdateOperationsTest() override { QCoreApplication::setApplicationVersion(QString()); }

    // Reads return the fixture's current state, and each write both replaces it and is kept in
    // order. Tests can thus see intermediate steps that the final state no longer shows.
    std::unique_ptr<AppUpdateOperations> makeOperations()
    {
        AppUpdateOperations::StateAccess access{[this] { return state; },
                                                [this](const AppUpdateState &next) {
                                                    state = next;
                                                    writes.push_back(next);
                                                }};
        return std::make_unique<AppUpdateOperations>(
            service, access, [this] { return now; }, [this](const QUrl &url) { opened.push_back(url); });
    }

    void checkAndWait(bool force)
    {
        operations->refreshAppUpdate(force);
        // Waiting for the flag to clear is enough, because a check that starts sets it before
        // refreshAppUpdate() returns.
        ASSERT_TRUE(waitUntil([this] { return !state.isChecking; }));
    }
    // Call this only while the state holds neither a path nor an error. A leftover value would
    // satisfy the wait at once.
    void downloadAndWait()
    {
        operations->downloadAvailableAppUpdate();
        ASSERT_TRUE(waitUntil([this] { return state.downloadedFilePath || state.lastError; }, 10000));
    }

    AppUpdateService service = makeService();
    AppUpdateState state = AppUpdateState::defaultValue();
    std::vector<AppUpdateState> writes;
    std::vector<QUrl> opened;
    Date now = 800'000'000;
    // Declared last and so destroyed first, while the state and lists its callbacks use still
    // exist.
    std::unique_ptr<AppUpdateOperations> operations;
};

TEST_F(UpdateOperationsTest, UnforcedChecksAreAtLeast900SecondsApart)
{
    checkAndWait(true);
    ASSERT_TRUE(state.availableRelease);
    EXPECT_EQ(state.availableRelease->version, QStringLiteral("2.0.0"));
    EXPECT_EQ(state.lastCheckedAt, now);
    EXPECT_FALSE(state.lastError);
    EXPECT_EQ(server.requestCount(), 1);

    const AppUpdateState checked = state;
    const size_t writesBefore = writes.size();
    // 899 is one second short of the interval; -5 stands for a clock that was set back. Neither
    // may start a check.
    for (double elapsed : {899.0, -5.0}) {
        now = *checked.lastCheckedAt + elapsed;
        operations->refreshAppUpdate(false);
        spin(50);
        EXPECT_EQ(writes.size(), writesBefore) << "elapsed " << elapsed; // not even isChecking
        EXPECT_EQ(state, checked);
    }
    EXPECT_EQ(server.requestCount(), 1);

    // Exactly 900 seconds is enough, so the limit itself is included.
    now = *checked.lastCheckedAt + 900;
    checkAndWait(false);
    EXPECT_EQ(server.requestCount(), 2);
    // One second after the last check only force can get through.
    now += 1;
    checkAndWait(true);
    EXPECT_EQ(server.requestCount(), 3);
}

TEST_F(UpdateOperationsTest, AFailedCheckKeepsTheReleaseFoundEarlier)
{
    checkAndWait(true);
    const auto offered = state.availableRelease;
    server.route(documentPath, HttpResponse::json(500, "{}"));
    // Moving the clock shows that the failed check records its own time, as the last expectation
    // confirms.
    now += 10;

    operations->refreshAppUpdate(true);
    EXPECT_TRUE(state.isChecking);
    ASSERT_TRUE(waitUntil([this] { return !state.isChecking; }));

    EXPECT_EQ(state.availableRelease, offered);
    EXPECT_EQ(state.lastError, QStringLiteral("App update request failed with HTTP 500."));
    EXPECT_EQ(state.lastCheckedAt, now);
}

TEST_F(UpdateOperationsTest, DownloadShowsProgressThenRevealAndOpenHandThePackageToTheDesktop)
{
    servePackage(package, 32'768);
    checkAndWait(true);
    downloadAndWait();

    EXPECT_EQ(state.downloadProgress, 1.0);
    EXPECT_EQ(state.downloadedFilePath, packageFile());
    EXPECT_FALSE(state.lastError);
    // Progress is collected from the recorded writes: it must begin at 0, pass through some
    // fraction and never fall.
    std::vector<double> shown;
    for (const AppUpdateState &written : writes) {
        if (written.downloadProgress) {
            shown.push_back(*written.downloadProgress);
        }
    }
    EXPECT_EQ(shown.front(), 0.0);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](double f) { return f > 0 && f < 1; }));
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));

    operations->revealDownloadedAppUpdate();
    operations->openDownloadedAppUpdate();
    // Reveal opens the containing folder, open the package itself.
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl::fromLocalFile(updatesFolder()), QUrl::fromLocalFile(packageFile())}));

    // The release is withdrawn: nothing is left to reveal or open.
    QJsonObject withdrawn = releaseFields();
    withdrawn.insert(QStringLiteral("enabled"), booleanField(false));
    serveFields(withdrawn);
    checkAndWait(true);
    EXPECT_FALSE(state.availableRelease);
    EXPECT_FALSE(state.downloadedFilePath);
    EXPECT_FALSE(state.downloadProgress);
    operations->revealDownloadedAppUpdate();
    operations->openDownloadedAppUpdate();
    // Still the two addresses from before the withdrawal.
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(UpdateOperationsTest, AFailedDownloadClearsProgressAndKeepsTheEarlierPackage)
{
    checkAndWait(true);
    downloadAndWait();
    const auto earlier = state.downloadedFilePath;

    AppUpdateRelease broken = *state.availableRelease;
    // Sixty-four zeros have the length of a SHA-256 in hex but do not match the package, so the
    // failure comes after the transfer, at verification.
    broken.sha256 = QString(64, QLatin1Char('0'));
    broken.fileName = QStringLiteral("quillane_2.0.1_amd64.deb");
    // Placed straight into the state, from which the operations take the release to download.
    state.availableRelease = broken;
    operations->downloadAvailableAppUpdate();
    EXPECT_EQ(state.downloadProgress, 0.0);
    // Waits for the error alone, since the earlier path is still set and downloadAndWait() would
    // return immediately.
    ASSERT_TRUE(waitUntil([this] { return state.lastError.has_value(); }, 10000));
    spin(50); // any late progress report must not bring the bar back

    EXPECT_FALSE(state.downloadProgress);
    EXPECT_EQ(state.lastError,
              QStringLiteral("Downloaded package failed checksum verification. Expected %1, got %2.")
                  .arg(QString(64, QLatin1Char('0')), sha256Hex(package)));
    EXPECT_EQ(state.downloadedFilePath, earlier);
}

TEST_F(UpdateOperationsTest, WithoutAReleaseOrAPathNothingHappens)
{
    operations->downloadAvailableAppUpdate();
    operations->revealDownloadedAppUpdate();
    operations->openDownloadedAppUpdate();
    spin(50);
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(UpdateOperationsTest, ADevelopmentBuildChecksAsDevAndIsOfferedEveryRelease)
{
    // The same version as the served release, so there is nothing to offer.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0"));
    EXPECT_EQ(AppUpdateOperations::currentAppVersionDisplay(), QStringLiteral("2.0.0"));
    checkAndWait(true);
    EXPECT_FALSE(state.availableRelease);

    // An empty version is shown as "dev", which compares as 0 and is older than 2.0.0.
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(AppUpdateOperations::currentAppVersionDisplay(), QStringLiteral("dev"));
    checkAndWait(true);
    EXPECT_TRUE(state.availableRelease);
}

// The controller may go away while a check or a download is on the network:
// the late answer then touches nothing.
TEST_F(UpdateOperationsTest, ALateAnswerAfterTheOwnerIsGoneTouchesNothing)
{
    HttpResponse slow = HttpResponse::json(200, "{}");
    // The delay leaves time to destroy the owner after the request has arrived but before its
    // answer.
    slow.delayMs = 300;
    server.route(documentPath, slow);
    operations->refreshAppUpdate(true);
    ASSERT_TRUE(server.waitForRequests(1));
    operations.reset();
    const size_t writesBefore = writes.size();
    // Twice the delay, so the answer has had time to come in.
    spin(600);
    EXPECT_EQ(writes.size(), writesBefore);
    // The flag stays set because no write came to clear it.
    EXPECT_TRUE(state.isChecking);
}

} // namespace
