#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <memory>
#include <vector>

namespace quillane::test {

namespace detail {

template <typename T>
QCoro::Task<void> captureOutcome(QCoro::Task<T> task, std::optional<T> *result, std::exception_ptr *error)
{
    try {
        T value = co_await std::move(task);
        result->emplace(std::move(value));
    } catch (...) {
        *error = std::current_exception();
    }
}

inline QCoro::Task<void> captureOutcome(QCoro::Task<void> task, std::exception_ptr *error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

} // namespace detail

// Runs a coroutine to completion, spinning the event loop meanwhile, and
// rethrows what it threw (QCoro::waitFor alone would never return then).
template <typename T>
T runTask(QCoro::Task<T> &&task)
{
    std::optional<T> result;
    std::exception_ptr error;
    QCoro::waitFor(detail::captureOutcome(std::move(task), &result, &error));
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

inline void runTask(QCoro::Task<void> &&task)
{
    std::exception_ptr error;
    QCoro::waitFor(detail::captureOutcome(std::move(task), &error));
    if (error) {
        std::rethrow_exception(error);
    }
}

// Spins the event loop until `condition` holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

// Spins the event loop for `ms` milliseconds.
void spin(int ms);

// The whole file, or nothing when it cannot be read.
QByteArray readFile(const QString &path);

// Desktop entries of the applications an everyday desktop has (a browser,
// an office suite, a second terminal, …), in `applicationsFolder`: a list in
// which XTerm sorts far below the first visible rows.
void installEverydayApplications(const QString &applicationsFolder);

// Writes `bytes` as the whole file, creating its folder; a file that cannot be
// written fails the running test. `executable` adds the owner's execute bit.
void writeFile(const QString &path, const QByteArray &bytes, bool executable = false);

// True while a process with this id exists and is not a zombie.
bool processExists(qint64 pid);

// The process id written as text in a file; -1 when there is none.
qint64 readPid(const QString &path);

// Absolute path of a file in tests/fixtures.
QString fixturePath(const QString &name);

// Whether Chromium must be started with --no-sandbox: as root it refuses its
// sandbox, and inside a chroot or a container without user namespaces it
// has none ("No usable sandbox!").
bool chromiumNeedsNoSandbox();

// Points XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and
// HOME-independent paths at a fresh temporary folder for the life of the object,
// and restores the previous values afterwards.
class ScopedXdgEnvironment {
public:
    ScopedXdgEnvironment();
    ~ScopedXdgEnvironment();
    ScopedXdgEnvironment(const ScopedXdgEnvironment &) = delete;
    ScopedXdgEnvironment &operator=(const ScopedXdgEnvironment &) = delete;

    QString root() const { return m_dir.path(); }
    QString configHome() const;
    QString dataHome() const;
    QString runtimeDir() const;

private:
    QTemporaryDir m_dir;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// Sets one environment variable, or with std::nullopt removes it, for the
// life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ScopedEnv(const char *name, std::nullopt_t);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

} // namespace quillane::test
