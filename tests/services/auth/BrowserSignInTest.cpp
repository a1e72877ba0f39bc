/*
 * Signs in through an installed Chromium instead of a simulated browser. The service passes its
 * login address to a callback that starts the browser process, which loads the fake backend's page
 * and is redirected to the service's loopback receiver. The test checks the resulting session
 * first and then, once the process has exited, the document it printed. Without Chromium on the
 * PATH the test is skipped.
 */
#include "AuthTestSupport.h"

#include "services/auth/DesktopBrowserAuthService.h"
#include "support/FakeAuthBackend.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace quillane;
using namespace quillane::test;
using namespace std::chrono_literals;

namespace {

// Headless Chromium as the default browser: it loads the page it is given,
// follows redirects, prints the document it ends on and exits.
class HeadlessChromium {
public:
    HeadlessChromium()
    {
        // Chromium logs to stderr, so separate channels keep that text out of the document read
        // from stdout.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Its profile, certificate store and caches stay in this run's folder.
        environment.insert("HOME", m_home.path());
        // Set explicitly because values inherited from the system environment would take
        // precedence over the folders derived from HOME.
        environment.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
        environment.insert("XDG_CACHE_HOME", m_home.path() + "/cache");
        m_process.setProcessEnvironment(environment);
    }

    ~HeadlessChromium()
    {
        // A test that ends early can leave the browser running. Killing it and waiting stops it
        // from writing to the profile while the folder is being removed.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    static QString executable()
    {
        // The first name found on the PATH wins; an empty result is what makes the test skip.
        for (const char *name : {"chromium", "chromium-browser"}) {
            const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
            if (!path.isEmpty()) {
                return path;
            }
        }
        return {};
    }

    // Reports whether the process started, not whether the page loaded. The service takes this
    // result as its answer to whether a browser could be opened.
    bool open(const QUrl &url)
    {
        QStringList arguments{"--headless=new",
                              "--disable-gpu",
                              "--user-data-dir=" + m_home.path() + "/profile",
                              "--no-first-run",
                              "--no-default-browser-check",
                              "--disable-background-networking",
                              "--disable-component-update",
                              "--disable-sync",
                              "--disable-extensions",
                              "--dump-dom",
                              url.toString(QUrl::FullyEncoded)};
        if (quillane::test::chromiumNeedsNoSandbox()) {
            arguments.prepend("--no-sandbox");
        }
        m_process.start(executable(), arguments);
        return m_process.waitForStarted(30000);
    }

    bool waitForExit(int timeoutMs)
    {
        return waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }

    // Reading drains the buffer, so a second call returns just what arrived in between; keep the
    // result if it is needed twice.
    QByteArray document() { return m_process.readAllStandardOutput(); }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    // Declared before the process so that it is destroyed after it.
    QTemporaryDir m_home;
    QProcess m_process;
};

} // namespace

TEST(BrowserSignInTest, ARealBrowserFollowsTheLoginPageToTheLoopbackReceiver)
{
    if (HeadlessChromium::executable().isEmpty()) {
        GTEST_SKIP() << "Chromium is not installed (scripts/install-deps.sh installs it)";
    }
    FakeCloudServer server;
    FakeAuthBackend backend(server);
    QNetworkAccessManager network;
    HeadlessChromium chromium;
    // With no environment and no deployment values, the addresses derive from the fake backend's
    // root.
    const auto config = DesktopAuthRuntimeConfig::fromEnvironment({}, std::nullopt, backend.root().toString());
    ASSERT_TRUE(config);
    // A loaded machine may need a while to start a browser.
    DesktopBrowserAuthService service(
        *config, &network, [&](const QUrl &url) { return chromium.open(url); },
        DesktopBrowserAuthService::defaultAppVersion, currentDate, 150s);

    DesktopAccountSession session;
    try {
        session = runTask(service.signIn());
    } catch (const AuthError &error) {
        // The error text alone rarely tells which hop failed, so the report adds the requests the
        // backend received and the end of Chromium's log.
        QStringList paths;
        for (const auto &request : server.http().requests()) {
            paths << QString::fromUtf8(request.method + ' ' + request.target);
        }
        FAIL() << error.description().toStdString() << "\nbackend saw:\n"
               << paths.join('\n').toStdString() << "\nchromium said:\n"
               << chromium.errors().right(4000).toStdString();
    }
    EXPECT_EQ(session.userID, "desktop-user-1");
    EXPECT_EQ(session.email, "ada@example.com");
    EXPECT_EQ(session.firebaseCustomToken, std::optional<QString>("custom-token-ada"));
    EXPECT_TRUE(backend.desktopRefreshTokenValid(session.refreshToken));

    // The session can be complete while the browser is still rendering, so the output is read
    // after the process has ended.
    ASSERT_TRUE(chromium.waitForExit(120000)) << chromium.errors().toStdString();
    const QByteArray document = chromium.document();
    EXPECT_TRUE(document.contains("Quillane Sign-In Complete")) << document.toStdString();
    EXPECT_TRUE(document.contains("You can close this browser window and return to the app."));
}
