#pragma once

#include <QFile>
#include <QString>

namespace quillane {

// Writes 16-bit little-endian PCM into a canonical 44-byte-header WAV file.
// The file is created fresh (never reusing or following an existing name)
// and readable by its owner only: it holds the user's voice. The header's
// sizes are written as zero at open and completed by finish().
class WavFileWriter {
public:
    WavFileWriter(int sampleRate, int channels);
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter &) = delete;
    WavFileWriter &operator=(const WavFileWriter &) = delete;

    // Creates `path` and writes the provisional header. On failure nothing is left behind.
    bool open(const QString &path);
    // Appends whole samples; a trailing odd byte is kept for the next call.
    bool append(const char *data, qint64 size);
    // Completes the header and closes the file.
    bool finish();
    // Closes and removes the file.
    void discard();

    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_path; }
    qint64 dataBytes() const { return m_dataBytes; }
    qint64 frames() const { return m_dataBytes / (2 * m_channels); }
    double durationSeconds() const { return double(frames()) / m_sampleRate; }
    QString errorString() const { return m_error; }

    static constexpr qint64 headerSize = 44;

private:
    bool writeHeader(quint32 dataBytes);
    bool fail();

    int m_sampleRate;
    int m_channels;
    QFile m_file;
    QString m_path;
    qint64 m_dataBytes = 0;
    bool m_hasPendingByte = false;
    char m_pendingByte = 0;
    QString m_error;
};

} // namespace quillane
