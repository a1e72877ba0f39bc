#pragma once

// A store of settings and sync state that fails as a real disk does: one
// value that cannot be written (a read-only file), every write (a full disk,
// a quota), or every write that does not fit in the room left (a disk that
// fills between two writes); and a crash after a number of writes, from
// which on nothing more reaches the store, as when the process dies there.
// It wraps the real file store or one in memory.

#include "platform/foundation/UserDefaults.h"

#include <map>
#include <memory>
#include <optional>

namespace quillane::test {

class FaultyDefaults final : public UserDefaults {
public:
    explicit FaultyDefaults(std::shared_ptr<UserDefaults> inner = std::make_shared<InMemoryUserDefaults>())
        : m_inner(std::move(inner))
    {
    }

    std::optional<QByteArray> data(const QString &key) const override { return m_inner->data(key); }
    bool setData(const QString &key, const QByteArray &value) override
    {
        if (crashed() || full) {
            return false;
        }
        if (!readOnlyKey.isEmpty() && key == readOnlyKey && readOnlyRefusals != 0) {
            readOnlyRefusals -= readOnlyRefusals > 0 ? 1 : 0;
            return false;
        }
        // A value replaces its file whole: the new one is written beside
        // the old, which only frees its room once the new one is in place.
        const qint64 previous = m_inner->data(key).value_or(QByteArray()).size();
        if (room && *room < value.size()) {
            return false;
        }
        ++writes;
        ++writesOf[key];
        if (!m_inner->setData(key, value)) {
            return false;
        }
        if (room) {
            *room -= value.size() - previous;
        }
        return true;
    }
    void remove(const QString &key) override
    {
        if (crashed()) {
            return;
        }
        ++writes;
        if (room) {
            *room += m_inner->data(key).value_or(QByteArray()).size();
        }
        m_inner->remove(key);
    }
    QStringList keys() const override { return m_inner->keys(); }

    bool crashed() const { return crashAfterWrites >= 0 && writes >= crashAfterWrites; }

    // Writes made, removals included.
    int writes = 0;
    // Values written, by key.
    std::map<QString, int> writesOf;
    // A value that cannot be written (a read-only settings file), and how
    // many of its writes are refused before it can be written again (-1: all).
    QString readOnlyKey;
    int readOnlyRefusals = -1;
    // Every write fails (a full disk).
    bool full = false;
    // The bytes the disk still takes; none: as many as are written.
    std::optional<qint64> room;
    // -1: never.
    int crashAfterWrites = -1;

private:
    std::shared_ptr<UserDefaults> m_inner;
};

} // namespace quillane::test
