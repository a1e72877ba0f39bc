#pragma once

// The Firebase deployment values of cloud sync, read once: the environment
// first, then the deployment file. Secrets (the fallback sign-in password and
// a static ID token) are taken from the environment only, never from a
// shipped file.

#include <QHash>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <optional>

namespace quillane {

struct FirebaseRuntimeConfig {
    // No key is built in: a deployment sets FIREBASE_API_KEY.
    QString apiKey;
    QString projectID = QStringLiteral("quillane-7c1e2");
    QString collectionID = QStringLiteral("quillaneSyncEnvelopes");
    std::optional<QString> googleOAuthClientID;
    std::optional<QString> authEmail;
    std::optional<QString> authPassword;
    std::optional<QString> staticIDToken;
    bool useAnonymousAuth = true;
    qint64 pullLimit = 250;
    // The updater's release document: this platform's own, by default.
    QString appConfigDocumentPath = QStringLiteral("app_config/quillane_linux");

    bool operator==(const FirebaseRuntimeConfig &other) const = default;

    // `bundleInfo` stands for the deployment file's entries; its values may be
    // strings, numbers or Booleans (anything else counts as absent).
    static FirebaseRuntimeConfig fromEnvironment(const QHash<QString, QString> &environment,
                                                 const std::optional<QVariantMap> &bundleInfo);
    // From the process environment and the deployment file.
    static FirebaseRuntimeConfig fromDeployment();

    // "1", "true", "yes", "y", "on" / "0", "false", "no", "n", "off", any case,
    // surrounding blanks ignored; anything else gives nothing.
    static std::optional<bool> parseBool(const std::optional<QString> &text);
};

} // namespace quillane
