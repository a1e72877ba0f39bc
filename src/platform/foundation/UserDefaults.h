#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillane {

// The per-user key-value store that settings, analytics and the sync outbox
// live in. Each key ("quillane.settings.v1", ...) holds one JSON text.
// Implementations are safe to use from any thread and write through at once.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored bytes, or nothing when the key is absent.
    virtual std::optional<QByteArray> data(const QString &key) const = 0;
    // Stores the bytes; false when the write could not be made durable.
    virtual bool setData(const QString &key, const QByteArray &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual QStringList keys() const = 0;
};

// The real store: one QSettings file, $XDG_CONFIG_HOME/Quillane/Quillane.conf.
class QSettingsUserDefaults final : public UserDefaults {
public:
    explicit QSettingsUserDefaults(QString filePath = defaultFilePath());

    static QString defaultFilePath();
    QString filePath() const { return m_filePath; }

    std::optional<QByteArray> data(const QString &key) const override;
    bool setData(const QString &key, const QByteArray &value) override;
    void remove(const QString &key) override;
    QStringList keys() const override;

private:
    QString m_filePath;
    mutable QMutex m_mutex;
};

// A store in memory, for tests and for components that must not persist.
class InMemoryUserDefaults final : public UserDefaults {
public:
    std::optional<QByteArray> data(const QString &key) const override;
    bool setData(const QString &key, const QByteArray &value) override;
    void remove(const QString &key) override;
    QStringList keys() const override;

    // Makes every following setData fail, to exercise unwritable storage.
    void setFailWrites(bool fail);

private:
    mutable QMutex m_mutex;
    QHash<QString, QByteArray> m_values;
    bool m_failWrites = false;
};

} // namespace quillane
