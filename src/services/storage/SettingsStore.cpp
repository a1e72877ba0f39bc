#include "services/storage/SettingsStore.h"

#include "services/observability/QuillaneObservability.h"

namespace quillane {
namespace {

// Reading repairs and migrates (a former grammar model, placeholder dates,
// the user's own membership, a Gemma model without the experimental flag);
// those changes are only kept when written back. Keys this version does not
// know are left alone: they may belong to a newer version sharing the data.
bool repairedOnReading(const QJsonObject &stored, const AppSettings &result)
{
    QJsonObject written;
    try {
        written = result.toJson(false);
    } catch (const JsonError &) {
        return false;
    }
    for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
        if (!JSONObjectEncoder::deepEqual(stored.value(it.key()), it.value())) {
            return true;
        }
    }
    return false;
}

} // namespace

SettingsStore::SettingsStore(std::shared_ptr<UserDefaults> userDefaults, QString key)
    : m_userDefaults(std::move(userDefaults))
    , m_key(std::move(key))
{
}

AppSettings SettingsStore::load()
{
    QMutexLocker lock(&m_mutex);
    const std::optional<QByteArray> stored = m_userDefaults->data(m_key);
    if (stored) {
        try {
            const QJsonValue storedJson = json::parse(*stored);
            const AppSettings decoded = AppSettings::fromJson(storedJson);
            AppSettings result = normalized(decoded);
            if (!(result == decoded) || repairedOnReading(storedJson.toObject(), result)) {
                saveLocked(result);
            }
            return result;
        } catch (const JsonError &error) {
            // Keep what could not be read before the defaults replace it.
            m_userDefaults->setData(unreadableKey(), *stored);
            QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("settings_unreadable"),
                                       QStringLiteral("Stored settings could not be read; defaults were restored and "
                                                      "the previous data was kept aside."),
                                       {{QStringLiteral("key"), m_key},
                                        {QStringLiteral("backup_key"), unreadableKey()},
                                        {QStringLiteral("reason"), error.message()}});
        }
    }
    AppSettings defaults = normalized(AppSettings::defaultValue());
    saveLocked(defaults);
    return defaults;
}

void SettingsStore::save(const AppSettings &settings)
{
    QMutexLocker lock(&m_mutex);
    saveLocked(settings);
}

void SettingsStore::saveLocked(const AppSettings &settings)
{
    QByteArray bytes;
    try {
        bytes = json::compact(settings.toJson());
    } catch (const JsonError &) {
        return;  // the entry keeps its previous content
    }
    m_userDefaults->setData(m_key, bytes);
}

AppSettings SettingsStore::normalized(AppSettings settings) const
{
    const QString trimmed = settings.deviceIdentifier.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("macos-local")) {
        settings.deviceIdentifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    }
    return settings;
}

} // namespace quillane
