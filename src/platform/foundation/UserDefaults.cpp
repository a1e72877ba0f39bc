#include "platform/foundation/UserDefaults.h"

#include <QSettings>
#include <QStandardPaths>

namespace quillane {

namespace {
// Our keys are plain dotted names; they live in one group so that nothing
// else QSettings may write into the file is mistaken for one.
const QString kGroup = QStringLiteral("defaults");

QString settingsKey(const QString &key)
{
    return kGroup + QLatin1Char('/') + key;
}
} // namespace

QSettingsUserDefaults::QSettingsUserDefaults(QString filePath)
    : m_filePath(std::move(filePath))
{
}

QString QSettingsUserDefaults::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Quillane/Quillane.conf");
}

std::optional<QByteArray> QSettingsUserDefaults::data(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    QSettings settings(m_filePath, QSettings::IniFormat);
    const QVariant value = settings.value(settingsKey(key));
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString().toUtf8();
}

bool QSettingsUserDefaults::setData(const QString &key, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.setValue(settingsKey(key), QString::fromUtf8(value));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void QSettingsUserDefaults::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.remove(settingsKey(key));
    settings.sync();
}

QStringList QSettingsUserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.beginGroup(kGroup);
    return settings.childKeys();
}

std::optional<QByteArray> InMemoryUserDefaults::data(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.cend()) {
        return std::nullopt;
    }
    return *it;
}

bool InMemoryUserDefaults::setData(const QString &key, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    if (m_failWrites) {
        return false;
    }
    m_values.insert(key, value);
    return true;
}

void InMemoryUserDefaults::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    m_values.remove(key);
}

QStringList InMemoryUserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

void InMemoryUserDefaults::setFailWrites(bool fail)
{
    QMutexLocker lock(&m_mutex);
    m_failWrites = fail;
}

} // namespace quillane
