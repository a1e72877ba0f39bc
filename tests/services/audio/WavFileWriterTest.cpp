/*
 * Tests the WAV writer through the files it leaves on disk, which are parsed by a separate header
 * reader and also opened with SoX's soxi. The cases follow a writer from open through append to
 * finish or discard, including a recording without samples and names that are already taken. Each
 * test works in its own temporary folder, so nothing outlives it.
 */
#include "AudioTestSupport.h"

#include "services/audio/WavFileWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillane;
using quillane::test::readWav;
using quillane::test::runProgram;

namespace {

// Lays samples out low byte first, as WAV data requires whatever the host's byte order: -2 becomes
// FE FF.
QByteArray pcm(std::initializer_list<qint16> samples)
{
    QByteArray bytes;
    for (qint16 s : samples) {
        bytes.append(char(s & 0xff));
        bytes.append(char((s >> 8) & 0xff));
    }
    return bytes;
}

} // namespace

TEST(WavFileWriterTest, WritesAPrivateCompleteFileThatSoxReads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    WavFileWriter writer(16000, 1);
    ASSERT_TRUE(writer.open(path));

    // Half a second of a ramp, handed over in pieces that split samples in two.
    QByteArray all;
    for (int i = 0; i < 8000; ++i) {
        // The ramp repeats every 200 samples and runs from -10000 to 9900, so both signs are
        // covered.
        all.append(pcm({qint16((i % 200 - 100) * 100)}));
    }
    // The pieces are 1, 1, 775, 2224 and 12999 bytes long. The cuts at 1, 777 and 3001 are odd, so
    // a sample's two bytes arrive in separate calls and must still be joined correctly.
    const qsizetype cuts[] = {0, 1, 2, 777, 3001, 16000};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        ASSERT_TRUE(writer.append(all.constData() + cuts[i], cuts[i + 1] - cuts[i]));
    }
    EXPECT_DOUBLE_EQ(writer.durationSeconds(), 0.5);
    ASSERT_TRUE(writer.finish());

    const auto info = readWav(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->formatTag, 1);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->sampleRate, 16000u);
    EXPECT_EQ(info->byteRate, 32000u);
    EXPECT_EQ(info->blockAlign, 2);
    EXPECT_EQ(info->bitsPerSample, 16);
    EXPECT_EQ(info->dataSize, 16000u);
    // The RIFF size leaves out its own first 8 bytes, so a 44-byte header counts as 36.
    EXPECT_EQ(info->riffSize, 36u + 16000u);
    EXPECT_EQ(info->fileSize, 44 + 16000);
    ASSERT_EQ(info->samples.size(), 8000u);
    // 1234 % 200 is 34, so the expected sample is -6600; a byte lost or shifted at a cut would
    // change it.
    EXPECT_EQ(info->samples[1234], qint16((1234 % 200 - 100) * 100));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    QByteArray soxOut;
    ASSERT_EQ(runProgram(QStringLiteral("soxi"), {QStringLiteral("-s"), path}, &soxOut), 0) << soxOut.constData();
    EXPECT_EQ(soxOut.trimmed(), "8000");
}

TEST(WavFileWriterTest, AnEmptyRecordingIsAValidFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.wav"));
    WavFileWriter writer(16000, 1);
    ASSERT_TRUE(writer.open(path));
    ASSERT_TRUE(writer.finish());
    const auto info = readWav(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dataSize, 0u);
    EXPECT_EQ(info->fileSize, 44);
    EXPECT_EQ(runProgram(QStringLiteral("soxi"), {QStringLiteral("-s"), path}), 0);
}

TEST(WavFileWriterTest, NeverOpensAnExistingNameOrFollowsALink)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("existing.wav"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    const QString link = dir.filePath(QStringLiteral("link.wav"));
    const QString target = dir.filePath(QStringLiteral("target"));
    // The link dangles, since its target is never created. A check that follows links would call
    // the name free, yet open must still refuse it and must not create the target.
    ASSERT_TRUE(QFile::link(target, link));

    WavFileWriter writer(16000, 1);
    EXPECT_FALSE(writer.open(existing));
    EXPECT_FALSE(writer.errorString().isEmpty());
    writer.discard(); // a failed open never makes the existing file ours to remove
    EXPECT_FALSE(writer.open(link));
    EXPECT_FALSE(QFile::exists(target));

    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep me");
}

TEST(WavFileWriterTest, DiscardRemovesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone.wav"));
    WavFileWriter writer(16000, 1);
    ASSERT_TRUE(writer.open(path));
    ASSERT_TRUE(writer.append(pcm({1, 2, 3}).constData(), 6));
    writer.discard();
    EXPECT_FALSE(QFile::exists(path));
}
