#pragma once

#include <QString>

namespace quillane {

// The system log: the systemd journal when one is reachable, else standard error.
namespace SystemLog {

enum class Type { debug, info, error, fault };

void write(Type type, const QString &line);

// The identifier the journal lines carry: the application id, else "com.quillane".
QString identifier();

} // namespace SystemLog
} // namespace quillane
