#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <qcorotask.h>

#include <exception>
#include <optional>
#include <vector>

namespace quillane::test {

// What a WAV file says about itself, read byte by byte from its header.
struct WavInfo {
    quint16 formatTag = 0;
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint32 byteRate = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    quint32 riffSize = 0;
    quint32 dataSize = 0;
    qint64 fileSize = 0;
    std::vector<qint16> samples;

    double durationSeconds() const { return sampleRate ? double(samples.size()) / sampleRate : 0; }
    // RMS relative to full scale.
    double rms() const;
};

// Parses a canonical 44-byte-header PCM WAV file; absent when it is not one.
std::optional<WavInfo> readWav(const QString &path);

namespace detail {
template <typename T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr &error)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::nullopt;
}

inline QCoro::Task<bool> catching(QCoro::Task<void> task, std::exception_ptr &error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return true;
}
} // namespace detail

// Runs a coroutine to completion, spinning the event loop, and rethrows what
// it threw (QCoro::waitFor alone never returns from a coroutine that throws).
template <typename T>
T await(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    [[maybe_unused]] auto result = QCoro::waitFor(detail::catching(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// Runs a program to completion (tests only) and returns its exit code, or -1.
int runProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
               int timeoutMs = 30000, const QStringList &extraEnvironment = {});

} // namespace quillane::test
