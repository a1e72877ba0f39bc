/*
 * Installs itself as the SystemLog writer on construction, stores lines under a mutex because they
 * may come from several threads, and puts the former writer back on destruction. Readers get a
 * copy of the entries, so they can inspect it while logging goes on.
 */
#pragma once

// Captures what the facade writes to the system log, with the log type, for
// as long as it lives.

#include "services/observability/SystemLog.h"

#include <QString>

#include <mutex>
#include <vector>

namespace quillane::test {

struct LogEntry {
    SystemLog::Type type;
    QString line;
    bool operator==(const LogEntry &other) const { return type == other.type && line == other.line; }
};

inline const char *typeName(SystemLog::Type type)
{
    switch (type) {
    case SystemLog::Type::debug:
        return "debug";
    case SystemLog::Type::info:
        return "info";
    case SystemLog::Type::error:
        return "error";
    case SystemLog::Type::fault:
        return "fault";
    }
    return "?";
}

// GoogleTest finds this by argument-dependent lookup and uses it to print entries in failure
// messages.
inline void PrintTo(const LogEntry &entry, std::ostream *os)
{
    *os << typeName(entry.type) << ": " << entry.line.toStdString();
}

class LogCapture {
public:
    LogCapture()
    {
        // The writer holds this object's address, which is why the class can be neither copied nor
        // moved.
        m_previous = SystemLog::setWriter([this](SystemLog::Type type, const QString &line) {
            std::lock_guard guard(m_lock);
            m_entries.push_back({type, line});
        });
    }
    ~LogCapture() { SystemLog::setWriter(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<LogEntry> entries() const
    {
        std::lock_guard guard(m_lock);
        return m_entries;
    }
    void clear()
    {
        std::lock_guard guard(m_lock);
        m_entries.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<LogEntry> m_entries;
    SystemLog::Writer m_previous;
};

} // namespace quillane::test
