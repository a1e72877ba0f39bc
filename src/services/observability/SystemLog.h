#pragma once

#include <QString>

#include <functional>

namespace quillane {

// The system log: the systemd journal when one is reachable, else standard
// error. Lines are passed whole and never redacted, so nothing secret may go in.
namespace SystemLog {

enum class Type { debug, info, error, fault };

void write(Type type, const QString &line);

// The identifier the journal lines carry: the application id, else "com.quillane".
QString identifier();

// Where lines go instead of the system log, e.g. a test capturing them with
// their type. An empty writer restores the system log; the previous writer is
// returned. Safe to swap while other threads log.
using Writer = std::function<void(Type type, const QString &line)>;
Writer setWriter(Writer writer);

} // namespace SystemLog
} // namespace quillane
