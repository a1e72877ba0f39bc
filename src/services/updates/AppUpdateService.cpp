/*
 * Decides which release, if any, this installation is offered, and words the failures an update
 * can meet. fetchLatestRelease awaits fetchConfigDocument, which requests one Firestore document
 * and returns it as JSON. The typed-value readers then turn its fields into optionals, the gates
 * in the document narrow down who is asked to update, and the release rules and AppVersion have
 * the last word. A closed gate or a missing basic field ends in "nothing", while a release that
 * breaks a release rule ends in an AppUpdateError. Configuration is copied out of the service
 * before the first suspension, so a request does not depend on the service's lifetime.
 */
#include "services/updates/AppUpdateService.h"

#include "core/QuillaneError.h"
#include "services/sync/FirebaseRuntimeConfig.h"
#include "services/updates/AppUpdateDownloadCoordinator.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringView>
#include <QTimeZone>

#include <algorithm>
#include <limits>
#include <utility>

namespace quillane {

// --- errors ---

AppUpdateError::AppUpdateError(Kind kind, int statusCode, QString expected, QString actual)
    : m_kind(kind)
    , m_statusCode(statusCode)
    , m_expected(std::move(expected))
    , m_actual(std::move(actual))
{
    // Built in the body because description() reads the members initialised above. The text is
    // stored because what() returns a pointer into it, which has to stay valid as long as the
    // error does.
    m_what = description().toStdString();
}

// The constructor is private, so errors are made through these factories. This is the one that
// fills in the two checksums, and server() the one that sets a status code; the others leave them
// empty and 0.
AppUpdateError AppUpdateError::checksumMismatch(const QString &expected, const QString &actual)
{
    return AppUpdateError(Kind::checksumMismatch, 0, expected, actual);
}
AppUpdateError AppUpdateError::server(int statusCode)
{
    return AppUpdateError(Kind::server, statusCode);
}
AppUpdateError AppUpdateError::invalidConfiguration()
{
    return AppUpdateError(Kind::invalidConfiguration);
}
AppUpdateError AppUpdateError::malformedResponse()
{
    return AppUpdateError(Kind::malformedResponse);
}
AppUpdateError AppUpdateError::unsupportedArtifact()
{
    return AppUpdateError(Kind::unsupportedArtifact);
}
AppUpdateError AppUpdateError::unavailableDownloadsDirectory()
{
    return AppUpdateError(Kind::unavailableDownloadsDirectory);
}
AppUpdateError AppUpdateError::checksumMissing()
{
    return AppUpdateError(Kind::checksumMissing);
}
AppUpdateError AppUpdateError::insecureDownloadURL()
{
    return AppUpdateError(Kind::insecureDownloadURL);
}

QString AppUpdateError::description() const
{
    switch (m_kind) {
    case Kind::checksumMismatch:
        // The two-argument arg() replaces both markers in one pass, so a "%2" inside the expected
        // text is not itself replaced.
        return QStringLiteral("Downloaded package failed checksum verification. Expected %1, got %2.")
            .arg(m_expected, m_actual);
    case Kind::server:
        return QStringLiteral("App update request failed with HTTP %1.").arg(m_statusCode);
    case Kind::invalidConfiguration:
        return QStringLiteral("App update service configuration is invalid.");
    case Kind::malformedResponse:
        return QStringLiteral("App update service returned an unexpected response.");
    case Kind::unsupportedArtifact:
        return QStringLiteral("Only Debian package app updates are supported.");
    case Kind::unavailableDownloadsDirectory:
        return QStringLiteral("The Downloads folder could not be located.");
    case Kind::checksumMissing:
        return QStringLiteral("The app update checksum is missing.");
    case Kind::insecureDownloadURL:
        return QStringLiteral("App update addresses must use HTTPS.");
    }
    // Each kind returns inside the switch; this line covers a value outside the enumeration.
    // Leaving out a default case lets compilers warn when a new kind has no sentence.
    return {};
}

// Rethrows the stored exception to find out its type, so the pointer must not be null.
// AppUpdateError derives from std::exception, so its handler has to stand before the general one.
QString appUpdateErrorDescription(std::exception_ptr error)
{
    try {
        std::rethrow_exception(std::move(error));
    } catch (const AppUpdateError &failure) {
        return failure.description();
    } catch (const QuillaneError &failure) {
        return failure.description();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("App update failed.");
    }
}

// --- versions ---

namespace {

// Reads a run of digits as a decimal number, or gives nothing when it does not fit. An empty run
// would read as 0, but closeRun() filters those out first.
std::optional<qint64> parseComponent(const QString &digits)
{
    qint64 value = 0;
    for (const QChar c : digits) {
        // QChar::isNumber, which collects the runs, also accepts characters such as "²" or
        // Arabic-Indic digits. Subtracting '0' from those would give a wrong value, so the whole
        // run is refused.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        const int digit = c.unicode() - '0';
        // Tested before multiplying, because signed overflow is undefined. The largest value is
        // 9223372036854775807: after 922337203685477580 a final 7 still passes, while for an 8 the
        // bound drops to 922337203685477579 and the run is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

AppVersion::AppVersion(const QString &text)
    : m_text(text.trimmed())
{
    QString run;
    auto closeRun = [this, &run] {
        if (run.isEmpty()) {
            return;
        }
        // A refused run leaves no placeholder, so later components move up: "1.².3" becomes 1, 3.
        if (const auto value = parseComponent(run)) {
            m_components.push_back(*value);
        }
        run.clear();
    };
    // Walks whole code points, since a digit outside the basic plane is two QChars, neither of
    // which counts as a number alone.
    for (const char32_t c : m_text.toUcs4()) {
        if (QChar::isNumber(c)) {
            run += QString::fromUcs4(&c, 1);
        } else {
            closeRun();
        }
    }
    // A run that reaches the end of the text has no separator to close it; without this call "1.2"
    // would lose its 2.
    closeRun();
    if (m_components.empty()) {
        m_components.push_back(0);
    }
}

// Compares numerically from the left, and the first difference decides: 1.10 is above 1.9 because
// 10 > 9. The shorter version is padded with zeros, so neither of 1.2 and 1.2.0 is less than the
// other.
bool operator<(const AppVersion &a, const AppVersion &b)
{
    const size_t length = std::max(a.m_components.size(), b.m_components.size());
    for (size_t i = 0; i < length; ++i) {
        const qint64 left = i < a.m_components.size() ? a.m_components[i] : 0;
        const qint64 right = i < b.m_components.size() ? b.m_components[i] : 0;
        if (left != right) {
            return left < right;
        }
    }
    return false;
}

// --- configuration ---

const QString &AppUpdateConfiguration::defaultProjectID()
{
    static const QString value = QStringLiteral("quillane-7c1e2");
    return value;
}

AppUpdateConfiguration AppUpdateConfiguration::fromFirebase(const FirebaseRuntimeConfig &firebase)
{
    AppUpdateConfiguration config;
    config.projectID = firebase.projectID;
    config.apiKey = firebase.apiKey;
    config.appConfigDocumentPath = firebase.appConfigDocumentPath;
    return config;
}

AppUpdateConfiguration AppUpdateConfiguration::fromDeployment()
{
    return fromFirebase(FirebaseRuntimeConfig::fromDeployment());
}

// --- Firestore typed values ---

namespace firestore_values {

// Gives trimmed text and treats blank text as absent, so a caller holding a value knows it is not
// empty. toObject() on a non-object yields an empty object, which makes the lookup ahead of the
// type check harmless.
std::optional<QString> stringValue(const QJsonValue &value)
{
    const QJsonValue member = value.toObject().value(QStringLiteral("stringValue"));
    if (!value.isObject() || !member.isString()) {
        return std::nullopt;
    }
    const QString text = member.toString().trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<bool> booleanValue(const QJsonValue &value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonValue member = value.toObject().value(QStringLiteral("booleanValue"));
    if (member.isBool()) {
        return member.toBool();
    }
    // A flag entered as text is accepted too, by the same rules as the runtime configuration.
    if (member.isString()) {
        return FirebaseRuntimeConfig::parseBool(member.toString());
    }
    return std::nullopt;
}

QStringList stringArrayValue(const QJsonValue &value)
{
    const QJsonValue array = value.toObject().value(QStringLiteral("arrayValue"));
    const QJsonValue values = array.toObject().value(QStringLiteral("values"));
    if (!value.isObject() || !array.isObject() || !values.isArray()) {
        return {};
    }
    const QJsonArray elements = values.toArray();
    // One element that is not an object discards the whole list. An object of another type, such
    // as {"integerValue": "1"}, or a blank text is merely skipped below.
    if (!std::all_of(elements.begin(), elements.end(), [](const QJsonValue &e) { return e.isObject(); })) {
        return {};
    }
    QStringList result;
    for (const QJsonValue &element : elements) {
        const QJsonValue text = element.toObject().value(QStringLiteral("stringValue"));
        if (text.isString() && !text.toString().trimmed().isEmpty()) {
            result << text.toString().trimmed();
        }
    }
    return result;
}

std::optional<Date> dateValue(const QJsonValue &value)
{
    const auto text = stringValue(value);
    if (!text) {
        return std::nullopt;
    }
    // An internet date and time (RFC 3339), with or without fractional
    // seconds; Qt's own ISO reader would also take a bare date.
    static const QRegularExpression internetDateTime(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    if (!internetDateTime.match(*text).hasMatch()) {
        return std::nullopt;
    }
    // The pattern checks only the shape, so a month of 13 gets this far and is caught by
    // isValid().
    const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    // Normalised to UTC: 12:00:00+02:00 becomes 10:00:00.
    return dateFromDateTime(parsed.toUTC());
}

} // namespace firestore_values

// --- release rules ---

namespace {

const QString packageExtension = QStringLiteral(".deb");

// Splits the path while it is still encoded, so an escaped slash does not act as a separator:
// "/a/b%2Fc.deb" gives "b/c.deb", which isUsableName then refuses. Without any slash, lastIndexOf
// gives -1 and the whole path is taken.
QString lastComponentOfURLPath(const QUrl &url)
{
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    const QString last = encodedPath.mid(encodedPath.lastIndexOf(QLatin1Char('/')) + 1);
    return QUrl::fromPercentEncoding(last.toUtf8());
}

// The name must denote one file directly inside a folder. "." and ".." denote directories, a slash
// would lead into another folder, and a NUL would cut the name short in system calls.
bool isUsableName(const QString &name)
{
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

bool isDebianPackage(const AppUpdateRelease &release)
{
    return release.fileName.toLower().endsWith(packageExtension)
        || release.downloadURL.path().toLower().endsWith(packageExtension);
}

std::optional<QString> packageFileName(const AppUpdateRelease &release)
{
    QString name = release.fileName.mid(release.fileName.lastIndexOf(QLatin1Char('/')) + 1);
    // The address is consulted only when the file name is unusable, not when it merely has another
    // ending. "readme.txt" with an address ending in ".deb" passes isDebianPackage but gets no
    // name here.
    if (!isUsableName(name)) {
        name = lastComponentOfURLPath(release.downloadURL);
    }
    if (!isUsableName(name) || !name.endsWith(packageExtension, Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    return name;
}

bool isTrustedUpdateURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https")) {
        return true;
    }
    if (scheme != QStringLiteral("http")) {
        return false;
    }
    // Only a real loopback address: a name such as "127.0.0.1.example.com"
    // is resolved by the DNS like any other.
    const QString host = url.host().toLower();
    if (host == QStringLiteral("localhost")) {
        return true;
    }
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// --- the service ---

QUrl AppUpdateService::defaultFirestoreRoot()
{
    return QUrl(QStringLiteral("https://firestore.googleapis.com"));
}

std::optional<QString> AppUpdateService::defaultDownloadsDirectory()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    return folder;
}

const QString &AppUpdateService::updatesFolderName()
{
    static const QString name = QStringLiteral("Quillane Updates");
    return name;
}

// The network manager is shared with running requests, so it may outlast the service. Its deleter
// defers destruction to the event loop, because the last reference may be dropped while the
// manager or one of its replies is still emitting a signal.
AppUpdateService::AppUpdateService(AppUpdateConfiguration config, DownloadsDirectoryProvider downloadsDirectoryProvider,
                                   QUrl firestoreRoot, AppUpdateLimits limits)
    : m_config(std::move(config))
    , m_downloadsDirectoryProvider(std::move(downloadsDirectoryProvider))
    , m_firestoreRoot(std::move(firestoreRoot))
    , m_limits(limits)
    , m_network(new QNetworkAccessManager, [](QNetworkAccessManager *network) { network->deleteLater(); })
{
}

AppUpdateService::~AppUpdateService() = default;

// Builds the address, runs the request and sorts the outcome. As this is a coroutine, its errors,
// including those for a bad configuration, surface when the task is awaited.
QCoro::Task<QJsonObject> AppUpdateService::fetchConfigDocument()
{
    // Copies: the request may outlive the service.
    const AppUpdateConfiguration config = m_config;
    const QUrl root = m_firestoreRoot;
    const AppUpdateLimits limits = m_limits;
    const std::shared_ptr<QNetworkAccessManager> network = m_network;

    if (config.projectID.isEmpty() || config.apiKey.isEmpty()) {
        throw AppUpdateError::invalidConfiguration();
    }
    // The path keeps its "/" separators; everything a path may not hold is escaped.
    const QString encodedPath =
        QString::fromLatin1(QUrl::toPercentEncoding(config.appConfigDocumentPath, "/!$&'()*+,;=:@"));
    QString base = root.toString(QUrl::FullyEncoded);
    // The path added next starts with a slash, so a root ending in one would otherwise produce
    // "//v1".
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    QUrl url(base + QStringLiteral("/v1/projects/") + config.projectID
                 + QStringLiteral("/databases/(default)/documents/") + encodedPath,
             QUrl::StrictMode);
    // The project ID is inserted unescaped; a "?" or "#" in it or in the root would cut the path
    // short, and shows up here as a query or fragment. The test must precede setQuery(), which
    // adds a query of its own.
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment()) {
        throw AppUpdateError::invalidConfiguration();
    }
    // Encoding the key keeps characters such as "&" or "#" in it from ending the parameter early.
    url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(config.apiKey)),
                 QUrl::StrictMode);
    if (!url.isValid()) {
        throw AppUpdateError::invalidConfiguration();
    }

    AppUpdateTransfer transfer;
    transfer.url = url;
    transfer.totalTimeout = limits.requestTimeout;
    auto running = AppUpdateDownloadCoordinator::run(network, std::move(transfer));
    // From here on only local copies are used, never members, as the service may be gone when the
    // coroutine resumes.
    const AppUpdateTransferOutcome outcome = co_await std::move(running);

    // Tested ahead of the status, so a refused redirect is reported as an address problem even if
    // a 3xx status came with it.
    if (outcome.redirectRefused) {
        throw AppUpdateError::insecureDownloadURL();
    }
    if (outcome.timedOut) {
        throw QuillaneError::processFailed(QStringLiteral("App update request timed out."));
    }
    // The status first: Qt's text for an HTTP failure repeats the address,
    // and with it the API key.
    if (outcome.httpStatus) {
        // No document means no release is announced. The empty object has no "enabled" field, so
        // fetchLatestRelease answers with nothing instead of an error.
        if (*outcome.httpStatus == 404) {
            co_return QJsonObject();
        }
        if (*outcome.httpStatus < 200 || *outcome.httpStatus > 299) {
            throw AppUpdateError::server(*outcome.httpStatus);
        }
    }
    // Reached with a 2xx status or none at all, for example when the connection failed or broke
    // off during the body.
    if (outcome.error != QNetworkReply::NoError) {
        throw QuillaneError::processFailed(QStringLiteral("App update request failed: %1.").arg(outcome.errorText));
    }
    if (!outcome.httpStatus) {
        throw AppUpdateError::malformedResponse();
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(outcome.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        throw AppUpdateError::malformedResponse();
    }
    co_return document.object();
}

// The arguments are taken by value because the coroutine suspends, and references could dangle by
// the time it resumes.
QCoro::Task<std::optional<AppUpdateRelease>> AppUpdateService::fetchLatestRelease(
    QString currentVersion, std::optional<QString> bundleIdentifier)
{
    using namespace firestore_values;
    auto fetching = fetchConfigDocument();
    const QJsonObject document = co_await std::move(fetching);
    const QJsonObject fields = document.value(QStringLiteral("fields")).toObject();
    auto field = [&fields](const char *name) { return fields.value(QLatin1String(name)); };

    // Compares an optional with true, so a missing or unreadable flag counts as switched off.
    if (booleanValue(field("enabled")) != true) {
        co_return std::nullopt;
    }
    const QStringList allowedBundles = stringArrayValue(field("allowedBundleIds"));
    // An empty list sets no restriction. With a list in force, an installation without an
    // identifier is left out.
    if (!allowedBundles.isEmpty() && (!bundleIdentifier || !allowedBundles.contains(*bundleIdentifier))) {
        co_return std::nullopt;
    }
    const QStringList allowedVersions = stringArrayValue(field("allowedCurrentVersions"));
    // Compares the exact text, not the version: an entry "1.2" does not match an installation that
    // reports "1.2.0".
    if (!allowedVersions.isEmpty() && !allowedVersions.contains(currentVersion)) {
        co_return std::nullopt;
    }
    const auto latestVersion = stringValue(field("latestVersion"));
    if (!latestVersion) {
        co_return std::nullopt;
    }
    const auto downloadText = stringValue(field("downloadUrl"));
    const QUrl downloadURL = downloadText ? QUrl(*downloadText, QUrl::StrictMode) : QUrl();
    if (!downloadURL.isValid() || downloadURL.isEmpty()) {
        co_return std::nullopt;
    }

    AppUpdateRelease release;
    release.version = *latestVersion;
    release.minimumSupportedVersion = stringValue(field("minimumSupportedVersion"));
    release.downloadURL = downloadURL;
    // Lower-cased so the document may give the digest in either letter case. A missing one becomes
    // empty text, which is refused below.
    release.sha256 = stringValue(field("sha256")).value_or(QString()).toLower();
    release.fileName = stringValue(field("fileName")).value_or(lastComponentOfURLPath(downloadURL));
    release.message = stringValue(field("message"));
    release.publishedAt = dateValue(field("publishedAt"));
    release.isMandatory = booleanValue(field("mandatory")).value_or(false);

    // A document that describes something this installation could never take
    // fails every check, also when the installation is already current, so
    // that the mistake shows.
    if (!isDebianPackage(release) || !packageFileName(release)) {
        throw AppUpdateError::unsupportedArtifact();
    }
    if (!isTrustedUpdateURL(release.downloadURL)) {
        throw AppUpdateError::insecureDownloadURL();
    }
    if (release.sha256.isEmpty()) {
        throw AppUpdateError::checksumMissing();
    }
    // Only a strictly newer version is offered. A current version without digits, such as "dev",
    // counts as 0 and is therefore offered any release above 0.
    if (AppVersion(currentVersion) < AppVersion(release.version)) {
        co_return release;
    }
    co_return std::nullopt;
}

} // namespace quillane
