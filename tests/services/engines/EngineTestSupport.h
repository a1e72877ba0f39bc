#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <qcorotask.h>

#include <exception>
#include <optional>

#include <csignal>
#include <sys/types.h>

namespace quillane::test {

// Runs a task to completion and rethrows what it threw. (QCoro's waitFor
// never returns when the awaited task throws.)
template <typename T>
T runTaskOrThrow(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<T> inner, std::exception_ptr &failure) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(inner);
        } catch (...) {
            failure = std::current_exception();
        }
        co_return std::nullopt;
    };
    std::optional<T> result = QCoro::waitFor(guarded(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

inline void runTaskOrThrow(QCoro::Task<void> &&task)
{
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<void> inner, std::exception_ptr &failure) -> QCoro::Task<bool> {
        try {
            co_await std::move(inner);
        } catch (...) {
            failure = std::current_exception();
        }
        co_return true;
    };
    QCoro::waitFor(guarded(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
}

// True while a process with this id exists and is not a zombie.
inline bool processExists(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) {
        return false;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

inline qint64 readPid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return file.readAll().trimmed().toLongLong();
}

inline void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    if (executable) {
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

} // namespace quillane::test
