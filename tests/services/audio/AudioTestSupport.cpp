/*
 * Gives the audio tests two tools: a reader that turns a WAV file into header fields and samples,
 * with a loudness measure on the result, and a runner for external programs. Header fields are
 * handed over as found, so that tests can compare them with each other and with the real file
 * size.
 */
#include "AudioTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace quillane::test {

// Root mean square relative to 16-bit full scale: samples that are all 16384 or -16384 give 0.5.
// No samples give 0, which avoids dividing by zero.
double WavInfo::rms() const
{
    if (samples.empty()) {
        return 0;
    }
    double sum = 0;
    for (qint16 s : samples) {
        sum += double(s) * double(s);
    }
    return std::sqrt(sum / double(samples.size())) / 32768.0;
}

std::optional<WavInfo> readWav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // Accepts just the plain layout with a 16-byte format chunk and the data chunk right after it,
    // at byte 36. The fixed offsets below depend on this.
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt " || bytes.mid(36, 4) != "data") {
        return std::nullopt;
    }
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    WavInfo info;
    info.riffSize = qFromLittleEndian<quint32>(data + 4);
    info.formatTag = qFromLittleEndian<quint16>(data + 20);
    info.channels = qFromLittleEndian<quint16>(data + 22);
    info.sampleRate = qFromLittleEndian<quint32>(data + 24);
    info.byteRate = qFromLittleEndian<quint32>(data + 28);
    info.blockAlign = qFromLittleEndian<quint16>(data + 32);
    info.bitsPerSample = qFromLittleEndian<quint16>(data + 34);
    info.dataSize = qFromLittleEndian<quint32>(data + 40);
    info.fileSize = bytes.size();
    // The header may claim more data than the file holds: a claim of 1000 bytes in a file of 244
    // gives 200 bytes, so 100 samples. An odd last byte is dropped.
    const qint64 available = std::min<qint64>(info.dataSize, bytes.size() - 44);
    info.samples.resize(std::size_t(available / 2));
    for (std::size_t i = 0; i < info.samples.size(); ++i) {
        info.samples[i] = qFromLittleEndian<qint16>(data + 44 + 2 * i);
    }
    return info;
}

// Returns the exit code, or -1 when the program did not start, ran out of time or crashed. After a
// timeout, output is left untouched.
int runProgram(const QString &program, const QStringList &arguments, QByteArray *output, int timeoutMs,
               const QStringList &extraEnvironment)
{
    QProcess process;
    if (!extraEnvironment.isEmpty()) {
        // A process environment replaces the inherited one entirely, so the additions start from a
        // copy of it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &entry : extraEnvironment) {
            // Splits at the first equals sign, so "A=b=c" sets A to "b=c".
            const qsizetype equals = entry.indexOf(QLatin1Char('='));
            environment.insert(entry.left(equals), entry.mid(equals + 1));
        }
        process.setProcessEnvironment(environment);
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output != nullptr) {
        *output = process.readAll();
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace quillane::test
