/*
 * Writes 16-bit PCM into a WAV file whose length is unknown until the end. open() creates the file
 * with a header for zero bytes, append() adds data behind it, and finish() goes back to fill in
 * the sizes. m_dataBytes counts the bytes that belong to the recording, always whole samples, and
 * decides both the final file length and the header. discard() closes and removes the file
 * instead.
 */
#include "services/audio/WavFileWriter.h"

#include <QtEndian>

#include <array>
#include <cstring>
#include <limits>

namespace quillane {

WavFileWriter::WavFileWriter(int sampleRate, int channels)
    : m_sampleRate(sampleRate)
    , m_channels(channels)
{
}

WavFileWriter::~WavFileWriter()
{
    if (m_file.isOpen()) {
        m_file.close();
    }
}

bool WavFileWriter::open(const QString &path)
{
    // Cleared before opening, so that after a refused name discard() has no path and leaves the
    // existing file alone.
    m_path.clear();
    m_dataBytes = 0;
    m_hasPendingByte = false;
    m_error.clear();
    m_file.setFileName(path);
    // NewOnly refuses an existing name (and so a planted link); Unbuffered makes
    // a failing write show up at the write that failed, not at some later flush.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_error = m_file.errorString();
        return false;
    }
    // Only a file this writer created is ever removed by discard().
    m_path = path;
    if (!writeHeader(0)) {
        return fail();
    }
    return true;
}

bool WavFileWriter::append(const char *data, qint64 size)
{
    if (!m_file.isOpen()) {
        return false;
    }
    if (size <= 0) {
        return true;
    }
    // The RIFF sizes are 32-bit: stop well before they would wrap.
    if (m_dataBytes + size > qint64(std::numeric_limits<quint32>::max()) - headerSize) {
        m_error = QStringLiteral("The recording is too long.");
        return false;
    }
    QByteArray chunk;
    // A sample may be split between calls: 5 bytes write 4 and hold 1, then 3 more join it and all
    // 4 are written. The chunk is declared outside this block because data points into it
    // afterwards.
    if (m_hasPendingByte) {
        chunk.reserve(size + 1);
        chunk.append(m_pendingByte);
        chunk.append(data, size);
        data = chunk.constData();
        size = chunk.size();
        m_hasPendingByte = false;
    }
    // Clearing the lowest bit rounds down to an even size, 7 to 6.
    const qint64 whole = size & ~qint64(1);
    if (size != whole) {
        m_hasPendingByte = true;
        m_pendingByte = data[size - 1];
    }
    qint64 done = 0;
    while (done < whole) {
        const qint64 written = m_file.write(data + done, whole - done);
        // Zero counts as a failure too, or the loop would never end.
        if (written <= 0) {
            m_error = m_file.errorString();
            // Keep the file a whole number of samples so that what was recorded stays readable.
            m_dataBytes += done & ~qint64(1);
            return false;
        }
        done += written;
    }
    m_dataBytes += whole;
    return true;
}

bool WavFileWriter::finish()
{
    if (!m_file.isOpen()) {
        return false;
    }
    // Cutting the file to the counted length drops the remains of a failed write, such as half a
    // sample. A byte still pending was never written and is left out.
    if (!m_file.resize(headerSize + m_dataBytes) || !m_file.seek(0) || !writeHeader(quint32(m_dataBytes))) {
        m_error = m_file.errorString();
        m_file.close();
        return false;
    }
    m_file.close();
    // Closing can fail as well, so the error is looked at once more.
    if (m_file.error() != QFileDevice::NoError) {
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

void WavFileWriter::discard()
{
    if (m_file.isOpen()) {
        m_file.close();
    }
    if (!m_path.isEmpty()) {
        QFile::remove(m_path);
    }
}

// Leaves m_error alone, so the cause can still be read once the file is gone.
bool WavFileWriter::fail()
{
    discard();
    return false;
}

bool WavFileWriter::writeHeader(quint32 dataBytes)
{
    std::array<uchar, headerSize> header{};
    // Two bytes per sample and channel: mono gives 2, and at 16000 Hz a byte rate of 32000.
    const quint16 blockAlign = quint16(2 * m_channels);
    std::memcpy(header.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 32000 bytes of data give 32036.
    qToLittleEndian<quint32>(36 + dataBytes, header.data() + 4);
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, header.data() + 16);
    qToLittleEndian<quint16>(1, header.data() + 20); // linear PCM
    qToLittleEndian<quint16>(quint16(m_channels), header.data() + 22);
    qToLittleEndian<quint32>(quint32(m_sampleRate), header.data() + 24);
    qToLittleEndian<quint32>(quint32(m_sampleRate) * blockAlign, header.data() + 28);
    qToLittleEndian<quint16>(blockAlign, header.data() + 32);
    qToLittleEndian<quint16>(16, header.data() + 34);
    std::memcpy(header.data() + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, header.data() + 40);
    if (m_file.write(reinterpret_cast<const char *>(header.data()), headerSize) != headerSize) {
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

} // namespace quillane
