/*
 * Turns deployment settings into a typed config in two steps. fromDeployment collects the known
 * keys into two maps, one from the process environment and one from the deployment settings, and
 * hands both to fromEnvironment, which reads nothing but its arguments. There each key goes
 * through resolvedString and nonEmpty, so blank text counts as absent and the struct's own default
 * stays. The secret keys are held back from the deployment map at both steps.
 */
#include "services/sync/FirebaseRuntimeConfig.h"

#include "platform/foundation/DeploymentSettings.h"

#include <QProcessEnvironment>

#include <limits>

namespace quillane {
namespace {

const QString kApiKey = QStringLiteral("FIREBASE_API_KEY");
const QString kProjectID = QStringLiteral("FIREBASE_PROJECT_ID");
const QString kCollection = QStringLiteral("FIREBASE_SYNC_COLLECTION");
const QString kGoogleClientID = QStringLiteral("FIREBASE_GOOGLE_OAUTH_CLIENT_ID");
const QString kAuthEmail = QStringLiteral("FIREBASE_AUTH_EMAIL");
const QString kAuthPassword = QStringLiteral("FIREBASE_AUTH_PASSWORD");
const QString kIDToken = QStringLiteral("FIREBASE_ID_TOKEN");
const QString kAnonymous = QStringLiteral("FIREBASE_AUTH_ANONYMOUS");
const QString kPullLimit = QStringLiteral("FIREBASE_SYNC_PULL_LIMIT");
const QString kAppConfigPath = QStringLiteral("FIREBASE_APP_CONFIG_DOCUMENT_PATH");

// Asked twice: fromDeployment does not look these keys up in the deployment settings, and
// resolvedString ignores them even when a caller's own map holds them. A new secret key has to be
// added here for both to apply.
bool isSecret(const QString &key)
{
    return key == kAuthPassword || key == kIDToken;
}

std::optional<QString> resolvedString(const QString &key, const QHash<QString, QString> &environment,
                                      const std::optional<QVariantMap> &bundleInfo)
{
    const auto fromEnvironment = environment.constFind(key);
    if (fromEnvironment != environment.cend()) {
        const QString trimmed = fromEnvironment->trimmed();
        // A variable that is set but blank does not hide the deployment entry; the lookup goes on
        // as if it were unset.
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
    }
    if (!bundleInfo || isSecret(key)) {
        return std::nullopt;
    }
    const auto entry = bundleInfo->constFind(key);
    if (entry == bundleInfo->cend()) {
        return std::nullopt;
    }
    switch (entry->typeId()) {
    case QMetaType::QString:
        return entry->toString().trimmed();
    // Written in the form parseBool understands, so a Boolean entry and the text "1" or "0" mean
    // the same.
    case QMetaType::Bool:
        return entry->toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return entry->toString();
    case QMetaType::Double:
    case QMetaType::Float:
        // Seventeen significant digits identify a double exactly, and a whole one prints without a
        // fraction: 250.0 gives "250", which parseInt64 accepts, while 250.5 stays "250.5" and is
        // refused there.
        return QString::number(entry->toDouble(), 'g', 17);
    default:
        return std::nullopt;
    }
}

std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    if (text && !text->isEmpty()) {
        return text;
    }
    return std::nullopt;
}

// An optional sign, then ASCII digits only, within the signed 64-bit range.
std::optional<qint64> parseInt64(const QString &text)
{
    qsizetype index = 0;
    bool negative = false;
    if (index < text.size() && (text[index] == QLatin1Char('+') || text[index] == QLatin1Char('-'))) {
        negative = text[index] == QLatin1Char('-');
        ++index;
    }
    if (index == text.size()) {
        return std::nullopt;
    }
    // Accumulate as a negative number so the most negative value fits.
    qint64 value = 0;
    for (; index < text.size(); ++index) {
        const QChar c = text[index];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        const int digit = c.unicode() - '0';
        // Tests before multiplying, as signed overflow is undefined. With -922337203685477580 so
        // far, digit 8 gives exactly that bound and passes, reaching the minimum; digit 9 gives a
        // bound of -922337203685477579 and is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart in 64 bits, so "9223372036854775808" is refused,
        // while the same digits after a minus sign are valid.
        if (value == std::numeric_limits<qint64>::min()) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

} // namespace

std::optional<bool> FirebaseRuntimeConfig::parseBool(const std::optional<QString> &text)
{
    if (!text) {
        return std::nullopt;
    }
    const QString word = text->trimmed().toLower();
    if (word == QLatin1String("1") || word == QLatin1String("true") || word == QLatin1String("yes")
        || word == QLatin1String("y") || word == QLatin1String("on")) {
        return true;
    }
    if (word == QLatin1String("0") || word == QLatin1String("false") || word == QLatin1String("no")
        || word == QLatin1String("n") || word == QLatin1String("off")) {
        return false;
    }
    return std::nullopt;
}

FirebaseRuntimeConfig FirebaseRuntimeConfig::fromEnvironment(const QHash<QString, QString> &environment,
                                                             const std::optional<QVariantMap> &bundleInfo)
{
    const auto text = [&](const QString &key) { return nonEmpty(resolvedString(key, environment, bundleInfo)); };
    FirebaseRuntimeConfig config;
    config.apiKey = text(kApiKey).value_or(config.apiKey);
    config.projectID = text(kProjectID).value_or(config.projectID);
    config.collectionID = text(kCollection).value_or(config.collectionID);
    config.appConfigDocumentPath = text(kAppConfigPath).value_or(config.appConfigDocumentPath);
    config.googleOAuthClientID = text(kGoogleClientID);
    config.authEmail = text(kAuthEmail);
    config.authPassword = text(kAuthPassword);
    config.staticIDToken = text(kIDToken);
    // Anonymous sign-in goes off just for a recognised "no" word. An absent or unreadable value
    // compares unequal to false and leaves it on.
    config.useAnonymousAuth = parseBool(text(kAnonymous)) != std::optional<bool>(false);
    qint64 limit = 250;
    if (const auto raw = text(kPullLimit)) {
        limit = parseInt64(*raw).value_or(250);
    }
    // Keeps the page size within 50 to 500: "0" and "-5" give 50, "1000" gives 500, and text that
    // is no integer has already become 250.
    config.pullLimit = limit <= 50 ? 50 : std::min<qint64>(limit, 500);
    return config;
}

FirebaseRuntimeConfig FirebaseRuntimeConfig::fromDeployment()
{
    QHash<QString, QString> environment;
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    QVariantMap bundleInfo;
    for (const QString &key : {kApiKey, kProjectID, kCollection, kGoogleClientID, kAuthEmail, kAuthPassword, kIDToken,
                               kAnonymous, kPullLimit, kAppConfigPath}) {
        // Unset variables are not entered at all; one set to blank text is entered and then passed
        // over by resolvedString.
        if (process.contains(key)) {
            environment.insert(key, process.value(key));
        }
        if (!isSecret(key)) {
            if (const auto value = DeploymentSettings::value(key)) {
                bundleInfo.insert(key, *value);
            }
        }
    }
    return fromEnvironment(environment, bundleInfo);
}

} // namespace quillane
