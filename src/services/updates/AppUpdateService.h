#pragma once

// In-app updates: is there a newer release this installation may take, and
// where on disk is its verified Debian package. The release is described by
// one Firestore document read over Firestore's REST interface with the
// project's Web API key (no sign-in). Quillane downloads and verifies the
// package; installing it is left to the user and the desktop's installer.

#include "models/SystemRecords.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;

namespace quillane {

// The updater's own failures; each has a fixed sentence that reaches the user
// as it is. Transport and file-system failures are QuillaneError::processFailed.
class AppUpdateError : public std::exception {
public:
    enum class Kind {
        checksumMismatch,
        server,
        invalidConfiguration,
        malformedResponse,
        unsupportedArtifact,
        unavailableDownloadsDirectory,
        checksumMissing,
        insecureDownloadURL,
    };

    static AppUpdateError checksumMismatch(const QString &expected, const QString &actual);
    static AppUpdateError server(int statusCode);
    static AppUpdateError invalidConfiguration();
    static AppUpdateError malformedResponse();
    static AppUpdateError unsupportedArtifact();
    static AppUpdateError unavailableDownloadsDirectory();
    static AppUpdateError checksumMissing();
    static AppUpdateError insecureDownloadURL();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    QString expected() const { return m_expected; }
    QString actual() const { return m_actual; }

    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    AppUpdateError(Kind kind, int statusCode = 0, QString expected = {}, QString actual = {});

    Kind m_kind;
    int m_statusCode = 0;
    QString m_expected;
    QString m_actual;
    std::string m_what;
};

// The user-facing sentence of whatever an update operation threw.
QString appUpdateErrorDescription(std::exception_ptr error);

// A version text as its numeric components: every run of digits counts, every
// other character separates, so 1.2.0-beta2 is 1.2.0.2 and r5 is 5. Missing
// trailing components are 0 (1.2 equals 1.2.0); a text without digits is 0.
// A run that is not a signed 64-bit decimal (too long, non-ASCII digits) is
// dropped rather than guessed at.
class AppVersion {
public:
    explicit AppVersion(const QString &text);

    const QString &text() const { return m_text; }
    const std::vector<qint64> &components() const { return m_components; }

    friend bool operator<(const AppVersion &a, const AppVersion &b);

private:
    QString m_text;
    std::vector<qint64> m_components;
};

struct FirebaseRuntimeConfig;

// The Firebase values the updater reads. The controller takes them from the
// deployment settings; see fromDeployment().
struct AppUpdateConfiguration {
    QString projectID;
    QString apiKey;
    // Path of the release document below the database's documents.
    QString appConfigDocumentPath;

    static const QString &defaultProjectID();

    // The project, API key and document path of the Firebase runtime
    // configuration, the one reader of FIREBASE_APP_CONFIG_DOCUMENT_PATH. The
    // API key has no default: without one every check fails as misconfigured.
    static AppUpdateConfiguration fromFirebase(const FirebaseRuntimeConfig &firebase);
    static AppUpdateConfiguration fromDeployment();

    bool operator==(const AppUpdateConfiguration &other) const = default;
};

struct AppUpdateLimits {
    // The whole release-document request.
    std::chrono::milliseconds requestTimeout{60'000};
    // Longest silence from the server while the package downloads.
    std::chrono::milliseconds downloadIdleTimeout{120'000};
    // Longest time the whole package download may take.
    std::chrono::milliseconds downloadTimeout{7'200'000};
};

// Receives the fraction done (0…1) of a download, nothing while the size is
// unknown, and 1.0 once the verified file is in place. Called on the thread
// that started the download; callers that touch interface state still post
// to the main thread themselves.
using AppUpdateProgressHandler = std::function<void(std::optional<double>)>;

// What the controller holds.
class AppUpdateManaging {
public:
    AppUpdateManaging() = default;
    AppUpdateManaging(const AppUpdateManaging &) = delete;
    AppUpdateManaging &operator=(const AppUpdateManaging &) = delete;
    virtual ~AppUpdateManaging() = default;

    // The release this installation should be offered, or nothing.
    virtual QCoro::Task<std::optional<AppUpdateRelease>> fetchLatestRelease(
        QString currentVersion, std::optional<QString> bundleIdentifier) = 0;
    // The verified package of `release` in the updates folder (a Debian
    // package: the name is kept from the shared record).
    virtual QCoro::Task<QUrl> downloadDMG(AppUpdateRelease release, AppUpdateProgressHandler onProgress = {}) = 0;
};

// Readers of Firestore typed values ({"stringValue": …} and so on). Anything
// of another shape reads as absent.
namespace firestore_values {
std::optional<QString> stringValue(const QJsonValue &value);
std::optional<bool> booleanValue(const QJsonValue &value);
QStringList stringArrayValue(const QJsonValue &value);
std::optional<Date> dateValue(const QJsonValue &value);
} // namespace firestore_values

// A release is taken when its file name or the path of its address ends in
// ".deb", in any letter case.
bool isDebianPackage(const AppUpdateRelease &release);
// The name the package is stored under: the last path component of the
// release's file name, else (empty, "." or "..") that of its address; nothing
// when that name does not end in ".deb".
std::optional<QString> packageFileName(const AppUpdateRelease &release);
// Packages come over HTTPS only (plain HTTP only from this machine itself).
bool isTrustedUpdateURL(const QUrl &url);

class AppUpdateService : public AppUpdateManaging {
public:
    using DownloadsDirectoryProvider = std::function<std::optional<QString>()>;

    // Firestore's public REST root.
    static QUrl defaultFirestoreRoot();
    // The desktop's Downloads folder (xdg-user-dirs), or nothing.
    static std::optional<QString> defaultDownloadsDirectory();
    // The folder of Quillane's own inside Downloads.
    static const QString &updatesFolderName();
    // Removes the partial files an interrupted package download left in the
    // updates folder (a quit or crash mid-download), and nothing else. Only
    // while no download runs: at start, once this is the one instance.
    static void removeLeftoverDownloads(const std::optional<QString> &downloadsDirectory = defaultDownloadsDirectory());

    explicit AppUpdateService(AppUpdateConfiguration config,
                              DownloadsDirectoryProvider downloadsDirectoryProvider = defaultDownloadsDirectory,
                              QUrl firestoreRoot = defaultFirestoreRoot(), AppUpdateLimits limits = {});
    ~AppUpdateService() override;

    QCoro::Task<std::optional<AppUpdateRelease>> fetchLatestRelease(QString currentVersion,
                                                                    std::optional<QString> bundleIdentifier) override;
    QCoro::Task<QUrl> downloadDMG(AppUpdateRelease release, AppUpdateProgressHandler onProgress = {}) override;

    // The release document, or an empty object when it does not exist.
    QCoro::Task<QJsonObject> fetchConfigDocument();

private:
    AppUpdateConfiguration m_config;
    DownloadsDirectoryProvider m_downloadsDirectoryProvider;
    QUrl m_firestoreRoot;
    AppUpdateLimits m_limits;
    std::shared_ptr<QNetworkAccessManager> m_network;
};

} // namespace quillane
