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

void SettingsStore::readUnwrittenFrom(UnwrittenValue unwritten)
{
    QMutexLocker lock(&m_mutex);
    m_unwritten = std::move(unwritten);
}

AppSettings SettingsStore::decode(const QByteArray &bytes, bool &repaired)
{
    if (m_lastDecoded && m_lastDecoded->bytes == bytes) {
        repaired = false;
        return m_lastDecoded->settings;
    }
    const QJsonValue read = json::parse(bytes);
    const AppSettings decoded = AppSettings::fromJson(read);
    AppSettings result = normalized(decoded);
    repaired = !(result == decoded) || repairedOnReading(read.toObject(), result);
    if (!repaired) {
        m_lastDecoded = Decoded{bytes, result, std::nullopt};
    }
    return result;
}

std::optional<AppSettings> SettingsStore::decodedUnwritten()
{
    const std::optional<QByteArray> kept = m_unwritten ? m_unwritten(m_key) : std::nullopt;
    if (!kept) {
        return std::nullopt;
    }
    try {
        // Nothing is written back from here: a repair goes out with the
        // next write, which stores the kept value or a newer one.
        bool repaired = false;
        return decode(*kept, repaired);
    } catch (const JsonError &) {
        // Written by this program from settings it held: never expected.
        // The store's value is the next best.
        return std::nullopt;
    }
}

AppSettings SettingsStore::load()
{
    QMutexLocker lock(&m_mutex);
    if (std::optional<AppSettings> kept = decodedUnwritten()) {
        return *std::move(kept);
    }
    // Taken before the read: a change in between shows at the next load.
    const std::optional<QByteArray> stamp = m_userDefaults->changeStamp(m_key);
    if (stamp && m_lastDecoded && m_lastDecoded->stamp == stamp) {
        return m_lastDecoded->settings;
    }
    const std::optional<QByteArray> stored = m_userDefaults->data(m_key);
    if (stored) {
        try {
            bool repaired = false;
            AppSettings result = decode(*stored, repaired);
            if (repaired) {
                saveLocked(result);
            } else if (m_lastDecoded) {
                m_lastDecoded->stamp = stamp;
            }
            return result;
        } catch (const JsonError &error) {
            if (!keepUnreadable(*stored, error.message())) {
                // This run works on the defaults; the entry waits for a copy that can be written.
                return normalized(AppSettings::defaultValue());
            }
        }
    }
    AppSettings defaults = normalized(AppSettings::defaultValue());
    saveLocked(defaults);
    return defaults;
}

bool SettingsStore::save(const AppSettings &settings)
{
    return save(settings, {});
}

bool SettingsStore::save(const AppSettings &settings, const QByteArray &encoded)
{
    QMutexLocker lock(&m_mutex);
    // An entry that could not be read (and so was never copied aside) is
    // kept before anything replaces it; bytes that already read cleanly are
    // not read again.
    const std::optional<QByteArray> stamp = m_userDefaults->changeStamp(m_key);
    const bool readCleanly = stamp && m_lastDecoded && m_lastDecoded->stamp == stamp;
    const std::optional<QByteArray> stored = readCleanly ? std::nullopt : m_userDefaults->data(m_key);
    // Nor are the bytes this store wrote last, encoded from settings: a
    // catch-up saves once a page, and would read the whole settings each time.
    const bool writtenHere = !m_lastWritten.isEmpty() && stored && *stored == m_lastWritten;
    if (stored && !writtenHere && !(m_lastDecoded && m_lastDecoded->bytes == *stored)) {
        try {
            AppSettings::fromJson(json::parse(*stored));
        } catch (const JsonError &error) {
            if (!keepUnreadable(*stored, error.message())) {
                return false;
            }
        }
    }
    return saveLocked(settings, encoded);
}

bool SettingsStore::saveLocked(const AppSettings &settings, QByteArray encoded)
{
    QByteArray bytes = std::move(encoded);
    try {
        if (bytes.isEmpty()) {
            bytes = json::compact(settings.toJson());
        }
    } catch (const JsonError &) {
        return false; // the entry keeps its previous content
    }
    // The file's times are coarse: two writes in one tick may leave the same
    // stamp. What this store writes is read back once, whatever the stamp.
    if (m_lastDecoded) {
        m_lastDecoded->stamp.reset();
    }
    if (!m_userDefaults->setData(m_key, bytes)) {
        return false;
    }
    m_lastWritten = std::move(bytes);
    return true;
}

bool SettingsStore::keepUnreadable(const QByteArray &stored, const QString &reason)
{
    const std::optional<QString> asideKey = copyAside(*m_userDefaults, m_key, stored);
    if (!asideKey) {
        QuillaneObservability::log(TelemetryLevel::error, QStringLiteral("settings_unreadable_not_kept"),
                                   QStringLiteral("Stored settings could not be read and could not be copied aside; "
                                                  "they were left in place and defaults are used for now."),
                                   {{QStringLiteral("key"), m_key}, {QStringLiteral("reason"), reason}});
        return false;
    }
    QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("settings_unreadable"),
                               QStringLiteral("Stored settings could not be read; they were kept aside before "
                                              "being replaced."),
                               {{QStringLiteral("key"), m_key},
                                {QStringLiteral("backup_key"), *asideKey},
                                {QStringLiteral("reason"), reason}});
    return true;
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
