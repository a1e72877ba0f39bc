/*
 * Drives AppUpdateService against the fixture's test server and pins down when a release is
 * offered, when a check quietly finds nothing and when it fails with a fixed sentence. Tests shape
 * the served document, run fetchLatestRelease through the fixture's helpers, then look at the
 * result and, where it matters, at the request the server recorded. The later tests need no
 * server: they cover version ordering, date parsing and how the configuration is read from the
 * environment. Across the request tests runs one rule, that the API key travels in the query but
 * must not appear in an error text.
 */
#include "UpdateTestSupport.h"

#include "services/sync/FirebaseRuntimeConfig.h"
#include "services/updates/AppUpdateDownloadCoordinator.h"

#include <gmock/gmock.h>

using namespace quillane;
using namespace quillane::test;
using testing::HasSubstr;
using testing::Not;

namespace {

class ReleaseCheckTest : public ReleaseServerTest {
protected:
    // The defaults describe an installation that may receive the fixture's release, so a test
    // names only what it changes. A bundle of nullopt stands for an installation without an
    // identifier. The service is built inside the call, which lets a test adjust the fixture
    // first.
    std::optional<AppUpdateRelease> check(const QString &current = QStringLiteral("1.4.0"),
                                          std::optional<QString> bundle = QStringLiteral("ai.quillane.desktop"))
    {
        AppUpdateService service = makeService();
        return runTask(service.fetchLatestRelease(current, bundle));
    }
    // Counterpart of check() for requests that must fail: it returns the error sentence. The
    // bundle stays fixed because the failure cases vary only the document and the current version.
    QString checkFailure(const QString &current = QStringLiteral("1.4.0"))
    {
        AppUpdateService service = makeService();
        return failureOf(service.fetchLatestRelease(current, QStringLiteral("ai.quillane.desktop")));
    }
};

TEST_F(ReleaseCheckTest, ReadsTheReleaseDocumentWithTheKeyAndFillsTheRelease)
{
    QJsonObject fields = releaseFields();
    fields.insert(QStringLiteral("minimumSupportedVersion"), stringField(QStringLiteral("1.0.0")));
    // Surrounding blanks are trimmed from the message, while the text inside stays as it is.
    fields.insert(QStringLiteral("message"), stringField(QStringLiteral("  Faster start-up. ")));
    // The fraction must survive parsing: .123 comes back as 123 ms in the comparison below.
    fields.insert(QStringLiteral("publishedAt"), stringField(QStringLiteral("2024-05-01T10:00:00.123Z")));
    // A boolean field may carry text, and its case does not matter: "YES" here reads as true, as "
    // On " does in the table of the next test.
    fields.insert(QStringLiteral("mandatory"), booleanField(QStringLiteral("YES")));
    serveFields(fields);

    const auto release = check();

    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, QStringLiteral("2.0.0"));
    EXPECT_EQ(release->minimumSupportedVersion, QStringLiteral("1.0.0"));
    EXPECT_EQ(release->downloadURL, server.url(QString::fromLatin1(packagePath)));
    EXPECT_EQ(release->sha256, sha256Hex(package)); // lower-cased
    EXPECT_EQ(release->fileName, QStringLiteral("quillane_2.0.0_amd64.deb"));
    EXPECT_EQ(release->message, QStringLiteral("Faster start-up."));
    ASSERT_TRUE(release->publishedAt);
    EXPECT_EQ(dateTimeFromDate(*release->publishedAt).toUTC(),
              QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 123), Qt::UTC));
    EXPECT_TRUE(release->isMandatory);

    // One check costs exactly one GET without a body, and the key is the sole query parameter.
    ASSERT_EQ(server.requestCount(), 1);
    const HttpRequest request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, documentPath);
    EXPECT_EQ(request.query, "key=test-key-Secret123");
    EXPECT_TRUE(request.body.isEmpty());
}

TEST_F(ReleaseCheckTest, OffersTheReleaseOnlyToInstallationsTheDocumentAllows)
{
    // Each row edits a fresh copy of the document and describes one installation through current
    // and bundle. A refusal is an empty result, not an error.
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> edit;
        QString current;
        std::optional<QString> bundle;
        bool offered;
    };
    // The returned edit keeps only the pointer to the key, which is fine for string literals
    // because they live as long as the program. The value is copied.
    const auto set = [](const char *key, QJsonObject value) {
        return [key, value](QJsonObject &fields) { fields.insert(QLatin1String(key), value); };
    };
    const auto drop = [](const char *key) { return [key](QJsonObject &fields) { fields.remove(QLatin1String(key)); }; };
    const QString desktop = QStringLiteral("ai.quillane.desktop");
    // Some rows rest on finer rules. Text is accepted inside a boolean field, but a string field
    // saying "true" is not. An empty allow-list restricts nobody, so a malformed one does not
    // either. Listed versions are trimmed, the installation's own is not, so "1.4.0 " does not
    // match "1.4.0". A component too large for 64 bits is dropped, leaving 1, which is below
    // 1.4.0. "2.0" equals 2.0.0 and gets no offer, while "dev" has no digits, counts as 0 and is
    // older than the release.
    const std::vector<Case> cases{
        {"plain newer release", [](QJsonObject &) {}, QStringLiteral("1.4.0"), desktop, true},
        {"enabled false", set("enabled", booleanField(false)), QStringLiteral("1.4.0"), desktop, false},
        {"enabled missing", drop("enabled"), QStringLiteral("1.4.0"), desktop, false},
        {"enabled as text on", set("enabled", booleanField(QStringLiteral(" On "))), QStringLiteral("1.4.0"), desktop,
         true},
        {"enabled as text maybe", set("enabled", booleanField(QStringLiteral("maybe"))), QStringLiteral("1.4.0"),
         desktop, false},
        {"enabled sent as a string value", set("enabled", stringField(QStringLiteral("true"))), QStringLiteral("1.4.0"),
         desktop, false},
        {"another bundle", set("allowedBundleIds", arrayField({QStringLiteral("ai.quillane.other")})),
         QStringLiteral("1.4.0"), desktop, false},
        {"no bundle identifier", set("allowedBundleIds", arrayField({desktop})), QStringLiteral("1.4.0"), std::nullopt,
         false},
        {"this bundle", set("allowedBundleIds", arrayField({QStringLiteral("x"), desktop})), QStringLiteral("1.4.0"),
         desktop, true},
        {"bundle list of the wrong shape counts as empty",
         set("allowedBundleIds",
             QJsonObject{{QStringLiteral("arrayValue"), QJsonObject{{QStringLiteral("values"), QJsonArray{1, 2}}}}}),
         QStringLiteral("1.4.0"), desktop, true},
        {"another current version", set("allowedCurrentVersions", arrayField({QStringLiteral("1.3.0")})),
         QStringLiteral("1.4.0"), desktop, false},
        {"listed version with blanks", set("allowedCurrentVersions", arrayField({QStringLiteral(" 1.4.0 ")})),
         QStringLiteral("1.4.0"), desktop, true},
        {"current version itself untrimmed", set("allowedCurrentVersions", arrayField({QStringLiteral("1.4.0")})),
         QStringLiteral("1.4.0 "), desktop, false},
        {"latest version missing", drop("latestVersion"), QStringLiteral("1.4.0"), desktop, false},
        {"latest version blank", set("latestVersion", stringField(QStringLiteral("   "))), QStringLiteral("1.4.0"),
         desktop, false},
        {"latest version mistyped",
         set("latestVersion", QJsonObject{{QStringLiteral("integerValue"), QStringLiteral("2")}}),
         QStringLiteral("1.4.0"), desktop, false},
        {"latest version not a version", set("latestVersion", stringField(QStringLiteral("next"))),
         QStringLiteral("1.4.0"), desktop, false},
        {"enormous component is dropped",
         set("latestVersion", stringField(QStringLiteral("1.99999999999999999999999"))), QStringLiteral("1.4.0"),
         desktop, false},
        {"download address missing", drop("downloadUrl"), QStringLiteral("1.4.0"), desktop, false},
        {"download address not a URL", set("downloadUrl", stringField(QStringLiteral("http://[::1"))),
         QStringLiteral("1.4.0"), desktop, false},
        {"same version", [](QJsonObject &) {}, QStringLiteral("2.0"), desktop, false},
        {"newer installation", [](QJsonObject &) {}, QStringLiteral("2.0.1"), desktop, false},
        {"development build", [](QJsonObject &) {}, QStringLiteral("dev"), desktop, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting again from the full document keeps one row's edit from leaking into the next.
        QJsonObject fields = releaseFields();
        c.edit(fields);
        serveFields(fields);
        EXPECT_EQ(check(c.current, c.bundle).has_value(), c.offered);
    }
}

TEST_F(ReleaseCheckTest, AMissingDocumentOrOneWithoutFieldsIsNoUpdate)
{
    // A 404 means that no release has been published, so unlike 403 or 500 it is not reported as
    // an error.
    server.route(documentPath, HttpResponse::json(404, R"({"error":{"code":404,"status":"NOT_FOUND"}})"));
    EXPECT_FALSE(check());
    server.route(documentPath, HttpResponse::json(200, R"({"name":"x"})"));
    EXPECT_FALSE(check());
    // Fields of the wrong JSON type, here a list, are treated like absent fields.
    server.route(documentPath, HttpResponse::json(200, R"({"fields":[1]})"));
    EXPECT_FALSE(check());
}

TEST_F(ReleaseCheckTest, AFaultyAnswerOrDocumentFailsWithItsSentence)
{
    // The arrange step replaces what the server answers, and error is the whole sentence expected,
    // compared exactly.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString current;
        QString error;
    };
    // The document is built when the row runs, not when the table is made. Key and value are
    // captured by copy because the inner lambda outlives this call.
    const auto withField = [this](const char *key, QJsonObject value) {
        return [this, key, value] {
            QJsonObject fields = releaseFields();
            fields.insert(QLatin1String(key), value);
            serveFields(fields);
        };
    };
    const QString unsupported = QStringLiteral("Only Debian package app updates are supported.");
    const QString unexpected = QStringLiteral("App update service returned an unexpected response.");
    const QString insecure = QStringLiteral("App update addresses must use HTTPS.");
    // The rows with current version 9.0 fix an order of checks: 9.0 is newer than the offered
    // 2.0.0, which alone would mean no update, yet a wrong package kind or a blank checksum still
    // fails. Those checks must therefore come before the version comparison.
    const std::vector<Case> cases{
        {"HTTP 500", [this] { server.route(documentPath, HttpResponse::json(500, R"({"error":{}})")); },
         QStringLiteral("1.4.0"), QStringLiteral("App update request failed with HTTP 500.")},
        {"HTTP 403", [this] { server.route(documentPath, HttpResponse::text(403, "forbidden")); },
         QStringLiteral("1.4.0"), QStringLiteral("App update request failed with HTTP 403.")},
        {"body not JSON", [this] { server.route(documentPath, HttpResponse::text(200, "<html>maintenance</html>")); },
         QStringLiteral("1.4.0"), unexpected},
        {"body a JSON list", [this] { server.route(documentPath, HttpResponse::json(200, "[]")); },
         QStringLiteral("1.4.0"), unexpected},
        {"file name of another kind", withField("fileName", stringField(QStringLiteral("x.docx"))),
         QStringLiteral("1.4.0"), unsupported},
        {"disk image even when current",
         [this] {
             // Name and address are changed together, so that both describe a disk image.
             QJsonObject fields = releaseFields();
             fields.insert(QStringLiteral("fileName"), stringField(QStringLiteral("Quillane.dmg")));
             fields.insert(QStringLiteral("downloadUrl"),
                           stringField(server.url(QStringLiteral("/Quillane.dmg")).toString()));
             serveFields(fields);
         },
         QStringLiteral("9.0"), unsupported},
        {"checksum missing", withField("sha256", stringField(QStringLiteral(" "))), QStringLiteral("9.0"),
         QStringLiteral("The app update checksum is missing.")},
        {"file address", withField("downloadUrl", stringField(QStringLiteral("file:///tmp/quillane_2.0.0_amd64.deb"))),
         QStringLiteral("1.4.0"), insecure},
        {"plain HTTP elsewhere",
         withField("downloadUrl", stringField(QStringLiteral("http://downloads.example.com/quillane_2.0.0_amd64.deb"))),
         QStringLiteral("1.4.0"), insecure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a valid document. This has to run before arrange, which would
        // otherwise be overwritten.
        serveFields(releaseFields());
        c.arrange();
        const QString error = checkFailure(c.current);
        EXPECT_EQ(error, c.error);
        // The key was part of the requested address, so every sentence is also searched for it.
        EXPECT_THAT(error.toStdString(), Not(HasSubstr(apiKey)));
    }
}

TEST_F(ReleaseCheckTest, AnIncompleteConfigurationSendsNothing)
{
    // One round lacks the project and the other lacks the key; either gap alone must stop the
    // check.
    for (AppUpdateConfiguration broken :
         {AppUpdateConfiguration{QString(), QStringLiteral("k"), QStringLiteral("a/b")},
          AppUpdateConfiguration{QStringLiteral("p"), QString(), QStringLiteral("a/b")}}) {
        AppUpdateService service = makeService(broken);
        EXPECT_EQ(failureOf(service.fetchLatestRelease(QStringLiteral("1.0"), std::nullopt)),
                  QStringLiteral("App update service configuration is invalid."));
    }
    // Counted after both rounds: the configuration is rejected before anything reaches the
    // network.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ReleaseCheckTest, TheDocumentPathIsEscapedAndTheKeyEncoded)
{
    AppUpdateConfiguration configuration = config();
    // The slash must stay a separator while the rest is escaped. An unescaped ? would start the
    // query and # the fragment, cutting the path short; they become %3F and %23, and the blank
    // becomes %20.
    configuration.appConfigDocumentPath = QStringLiteral("app config/linux?beta#1");
    // A raw & would split the key into two parameters, and a + is often decoded as a blank, so +,
    // & and = are all percent-encoded.
    configuration.apiKey = QStringLiteral("a+b&c=d");
    AppUpdateService service = makeService(configuration);
    EXPECT_FALSE(runTask(service.fetchLatestRelease(QStringLiteral("1.0"), std::nullopt)));
    ASSERT_EQ(server.requestCount(), 1);
    const HttpRequest request = server.requests().first();
    EXPECT_EQ(request.path, "/v1/projects/quillane-test/databases/(default)/documents/app%20config/linux%3Fbeta%231");
    EXPECT_EQ(request.query, "key=a%2Bb%26c%3Dd");
}

// The key travels in the query: a transport failure must not show it.
TEST_F(ReleaseCheckTest, SlowAndUnreachableServersFailWithoutShowingTheKey)
{
    HttpResponse slow = HttpResponse::json(200, "{}");
    // With no answer at all, only the client's own time limit can end the request.
    slow.neverRespond = true;
    server.route(documentPath, slow);
    // This has to be set before checkFailure(), which builds the service. The short limit keeps
    // the test quick.
    limits.requestTimeout = std::chrono::milliseconds(300);
    EXPECT_EQ(checkFailure(), QStringLiteral("App update request timed out."));

    // Starting a server and destroying it at the end of the block yields a port that was just
    // free, so a connection to it should be refused.
    quint16 closedPort = 0;
    {
        LocalHttpServer gone;
        closedPort = gone.port();
    }
    // Built directly instead of through makeService(), so that the base address can point at the
    // closed port.
    AppUpdateService unreachable(config(), AppUpdateService::defaultDownloadsDirectory,
                                 QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)), limits);
    const QString error = failureOf(unreachable.fetchLatestRelease(QStringLiteral("1.0"), std::nullopt));
    // Only the prefix is fixed, because the rest of the sentence describes the transport error.
    EXPECT_THAT(error.toStdString(), testing::StartsWith("App update request failed: "));
    EXPECT_THAT(error.toStdString(), Not(HasSubstr(apiKey)));

    // Qt's own wording for some failures repeats the whole address.
    const QUrl url(QStringLiteral("http://127.0.0.1:9/v1/doc?key=test-key-Secret123"));
    // Just the query is cut out of the quoted address; the path and the words around it stay
    // readable.
    EXPECT_EQ(
        withoutQuery(QStringLiteral("Error transferring %1 - server replied: Forbidden").arg(url.toString()), url),
        QStringLiteral("Error transferring http://127.0.0.1:9/v1/doc - server replied: Forbidden"));
}

TEST(AppVersionTest, ComparesNumericComponentsInOrder)
{
    // In the first list lower must sort before higher. The second list reuses the type for pairs
    // that must be equal.
    struct Case {
        const char *lower;
        const char *higher;
    };
    // Components compare as numbers, so 1.9 comes before 1.10. A suffix adds its digits:
    // 1.2.0-beta2 is 1, 2, 0, 2 and therefore ranks above 1.2.0 instead of below it. The
    // nineteen-digit pair ends at the largest qint64, which must still be read exactly. Outer
    // blanks and a leading v have no effect.
    for (const Case &c : std::initializer_list<Case>{{"1.9", "1.10"},
                                                     {"dev", "0.0.1"},
                                                     {"1.2.0", "1.2.0-beta2"},
                                                     {"1.2", "1.2.0.1"},
                                                     {"9223372036854775806", "9223372036854775807"},
                                                     {" 2.0 ", "v2.1"}}) {
        SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
        EXPECT_TRUE(AppVersion(QString::fromUtf8(c.lower)) < AppVersion(QString::fromUtf8(c.higher)));
        // The reverse comparison must be false too, otherwise the order would contradict itself.
        EXPECT_FALSE(AppVersion(QString::fromUtf8(c.higher)) < AppVersion(QString::fromUtf8(c.lower)));
    }
    // Equal means that neither side is less. Missing components count as zero, so 1.2 equals
    // 1.2.0. 9223372036854775808 is one more than qint64 can hold, so the component is dropped and
    // 1 remains. Digits outside ASCII, such as the Arabic-Indic ones here, are not digits to the
    // parser.
    for (const Case &c : std::initializer_list<Case>{{"2.0", "2"},
                                                     {"r5", "5"},
                                                     {"1.2", "1.2.0"},
                                                     {"latest", "0"},
                                                     {"1.99999999999999999999", "1"},
                                                     {"1.9223372036854775808", "1"},
                                                     {"\u0661.\u0662", "0"},
                                                     {"3.\U0001D7D0", "3"}}) {
        SCOPED_TRACE(std::string(c.lower) + " == " + c.higher);
        EXPECT_FALSE(AppVersion(QString::fromUtf8(c.lower)) < AppVersion(QString::fromUtf8(c.higher)));
        EXPECT_FALSE(AppVersion(QString::fromUtf8(c.higher)) < AppVersion(QString::fromUtf8(c.lower)));
    }
    // The text is trimmed at both ends but keeps its suffix for display.
    EXPECT_EQ(AppVersion(QStringLiteral("\t1.2.0-beta2\n")).text(), QStringLiteral("1.2.0-beta2"));
    // Each run of digits becomes one component, including the 2 after "beta".
    EXPECT_EQ(AppVersion(QStringLiteral("1.2.0-beta2")).components(), (std::vector<qint64>{1, 2, 0, 2}));
}

TEST(FirestoreValuesTest, DatesMustBeInternetDateTimes)
{
    using firestore_values::dateValue;
    // Wraps the text in a string field, the shape from which dateValue accepts a date.
    const auto at = [](const char *text) { return dateValue(stringField(QString::fromLatin1(text))); };
    const QDateTime tenUTC(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    EXPECT_EQ(at("2024-05-01T10:00:00Z"), dateFromDateTime(tenUTC));
    // Noon at two hours ahead of UTC is the same instant as 10:00 UTC.
    EXPECT_EQ(at("2024-05-01T12:00:00+02:00"), dateFromDateTime(tenUTC));
    EXPECT_EQ(at("2024-05-01T10:00:00.250Z"), dateFromDateTime(tenUTC.addMSecs(250)));
    EXPECT_FALSE(at("2024-05-01"));
    // Without Z or an offset the instant would be ambiguous, so the text is refused.
    EXPECT_FALSE(at("2024-05-01T10:00:00"));
    EXPECT_FALSE(at("yesterday"));
    // A well-formed date is still refused when it arrives as a timestampValue instead of a string.
    EXPECT_FALSE(dateValue(QJsonObject{{QStringLiteral("timestampValue"), QStringLiteral("2024-05-01T10:00:00Z")}}));
}

} // namespace

namespace {

TEST(AppUpdateConfigurationTest, ReadsTheFirebaseValuesWithThisPlatformsDocumentByDefault)
{
    // The blanks around the project value must be gone in the configuration read below.
    ScopedEnv project("FIREBASE_PROJECT_ID", " quillane-staging ");
    ScopedEnv key("FIREBASE_API_KEY", "AIza-test");
    {
        // A path of blanks counts as unset, so the default document is used. The inner block ends
        // this override before the same variable is set again.
        ScopedEnv blank("FIREBASE_APP_CONFIG_DOCUMENT_PATH", "  ");
        EXPECT_EQ(AppUpdateConfiguration::fromDeployment(),
                  (AppUpdateConfiguration{QStringLiteral("quillane-staging"), QStringLiteral("AIza-test"),
                                          QStringLiteral("app_config/quillane_linux")}));
    }
    ScopedEnv path("FIREBASE_APP_CONFIG_DOCUMENT_PATH", "app_config/quillane_linux_beta");
    EXPECT_EQ(AppUpdateConfiguration::fromDeployment().appConfigDocumentPath,
              QStringLiteral("app_config/quillane_linux_beta"));

    // The updater takes the path the Firebase configuration read, and reads no setting of its own.
    FirebaseRuntimeConfig firebase;
    // Set directly on the object, with a value that differs from the environment variable still in
    // force, so the source of the result is unmistakable.
    firebase.appConfigDocumentPath = QStringLiteral("app_config/quillane_linux_canary");
    EXPECT_EQ(AppUpdateConfiguration::fromFirebase(firebase).appConfigDocumentPath,
              QStringLiteral("app_config/quillane_linux_canary"));
}

} // namespace
