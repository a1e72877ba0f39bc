#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quillane {

// One piece of a value written by UserDefaults::spliceData: either bytes of
// its own, or a range of the value stored now.
struct ValuePiece {
    static ValuePiece bytes(QByteArray text) { return ValuePiece{std::move(text), -1, 0}; }
    static ValuePiece stored(qsizetype offset, qsizetype length) { return ValuePiece{{}, offset, length}; }

    bool isStored() const { return offset >= 0; }

    QByteArray text;
    qsizetype offset = -1;
    qsizetype length = 0;
};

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

    enum class SpliceResult {
        written,
        // The stored value is not `expectedSize` bytes long (or is missing):
        // it is not the value the pieces describe, and nothing was written.
        stale,
        failed,
    };
    // Replaces the value with the pieces joined, where a stored piece is a
    // range of the value stored now. Lets a long value that changes a little
    // at a time (a year of analytics) be rewritten without the writer holding
    // a copy of it. The replacement is as durable and atomic as setData's.
    virtual SpliceResult spliceData(const QString &key, qsizetype expectedSize, const std::vector<ValuePiece> &pieces);

    // A token that changes whenever the stored value of `key` may have
    // changed, costing far less than reading the value; nothing when the
    // store cannot tell (or the key is absent), and the value must be read.
    virtual std::optional<QByteArray> changeStamp(const QString &key) const;
};

// Copies a value that could not be read to "<key>.unreadable.<UTC time>"
// ("…-2", "…-3" when that key is taken), so no copy ever replaces an earlier
// one. Returns the key written, or nothing when the copy could not be written:
// the caller must then leave the original where it is.
std::optional<QString> copyAside(UserDefaults &userDefaults, const QString &key, const QByteArray &value);

// The real store: one file per key under $XDG_CONFIG_HOME/Quillane/defaults,
// holding the key's JSON text as it is. A file per key keeps a small write
// (a settings change) from rewriting a year of analytics stored beside it,
// and every write replaces its file atomically, so a crash or a full disk
// leaves the previous value intact rather than half a value.
class FileUserDefaults final : public UserDefaults {
public:
    explicit FileUserDefaults(QString folder = defaultFolder());

    static QString defaultFolder();
    QString folder() const { return m_folder; }
    // The file that holds `key`.
    QString filePath(const QString &key) const;

    std::optional<QByteArray> data(const QString &key) const override;
    bool setData(const QString &key, const QByteArray &value) override;
    void remove(const QString &key) override;
    QStringList keys() const override;
    // Copies the stored ranges from the current file into the new one, so no
    // more than a small buffer of the value is ever in memory.
    SpliceResult spliceData(const QString &key, qsizetype expectedSize, const std::vector<ValuePiece> &pieces) override;
    // The file's identity, size and times: every write replaces the file
    // (a new inode), and an edit in place moves its change time.
    std::optional<QByteArray> changeStamp(const QString &key) const override;

private:
    QString m_folder;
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
