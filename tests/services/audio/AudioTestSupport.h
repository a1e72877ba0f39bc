#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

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

// Runs a program to completion (tests only) and returns its exit code, or -1.
int runProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
               int timeoutMs = 30000, const QStringList &extraEnvironment = {});

} // namespace quillane::test
