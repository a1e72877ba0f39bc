/*
 * Keeps each key's bytes behind one interface, either as a file of its own in a folder or as an
 * entry of an in-memory hash. The base class builds spliceData out of data and setData and offers
 * no change stamp; the file store replaces both so that it works on the file itself. Reads and
 * writes take the store's mutex once each, and that mutex is not recursive, so a locked method
 * must not call another locked one of the same store. File names come from the key by an encoding
 * that keys() can turn back.
 */
#include "platform/foundation/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

#include <sys/stat.h>

namespace quillane {

namespace {

const QString kSuffix = QStringLiteral(".json");

// Keys are plain dotted names; anything else is percent-encoded so a key can
// never name a path outside the folder.
QString fileNameForKey(const QString &key)
{
    // The percent sign is not plain either, so it is encoded too, which is what lets
    // keyForFileName undo the result: "a/b" becomes "a%2Fb.json", "a%b" becomes "a%25b.json", and
    // ".a" becomes "%2Ea.json".
    QString name;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char16_t c = key.at(i).unicode();
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'_' || (c == u'.' && i > 0); // a leading dot would hide the file or name "." / ".."
        if (plain) {
            name += key.at(i);
            continue;
        }
        // A character outside the basic plane is two UTF-16 units: encoded one
        // by one, each would become "?" and distinct keys would share a file.
        const qsizetype units =
            (key.at(i).isHighSurrogate() && i + 1 < key.size() && key.at(i + 1).isLowSurrogate()) ? 2 : 1;
        // The cast keeps bytes above 0x7F from being taken as negative numbers; "é" gives
        // "%C3%A9".
        for (const char byte : key.mid(i, units).toUtf8()) {
            name += QStringLiteral("%%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper();
        }
        // The loop adds one itself, so a surrogate pair moves on by two in all.
        i += units - 1;
    }
    return name + kSuffix;
}

// The length is compared with what is left after the offset, since offset + length could overflow;
// checking the offset first keeps that difference from going negative. With 10 bytes stored,
// offset 8 and length 3 fail (3 > 2), while offset 10 and length 0 pass.
bool piecesFit(qsizetype size, const std::vector<ValuePiece> &pieces)
{
    for (const ValuePiece &piece : pieces) {
        if (piece.isStored() && (piece.length < 0 || piece.offset > size || piece.length > size - piece.offset)) {
            return false;
        }
    }
    return true;
}

// Undoes fileNameForKey. The name must end in kSuffix, which the filter in keys() ensures, because
// the last five characters are cut off unseen.
QString keyForFileName(const QString &fileName)
{
    const QString stem = fileName.left(fileName.size() - kSuffix.size());
    return QString::fromUtf8(QByteArray::fromPercentEncoding(stem.toUtf8()));
}

} // namespace

std::optional<QString> copyAside(UserDefaults &userDefaults, const QString &key, const QByteArray &value)
{
    const QString stem = key + QStringLiteral(".unreadable.")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString asideKey = stem;
    // The time counts whole seconds, so two copies of one key within a second clash: the first
    // keeps the plain name, the second gets "-2".
    for (int n = 2; userDefaults.data(asideKey).has_value(); ++n) {
        asideKey = stem + QLatin1Char('-') + QString::number(n);
    }
    if (!userDefaults.setData(asideKey, value)) {
        return std::nullopt;
    }
    return asideKey;
}

std::optional<QByteArray> UserDefaults::changeStamp(const QString &key) const
{
    Q_UNUSED(key);
    return std::nullopt;
}

UserDefaults::SpliceResult UserDefaults::spliceData(const QString &key, qsizetype expectedSize,
                                                    const std::vector<ValuePiece> &pieces)
{
    // Kept to the end of the method, because the stored pieces are read out of it.
    const std::optional<QByteArray> current = data(key);
    if (!current || current->size() != expectedSize || !piecesFit(expectedSize, pieces)) {
        return SpliceResult::stale;
    }
    qsizetype total = 0;
    for (const ValuePiece &piece : pieces) {
        total += piece.isStored() ? piece.length : piece.text.size();
    }
    // Built in full before setData replaces the old value, so pieces may reorder or repeat ranges.
    // With "abcdef" stored, the pieces stored(0, 2), "X" and stored(4, 2) give "abXef", and the
    // reserve is 5 bytes.
    QByteArray value;
    value.reserve(total);
    for (const ValuePiece &piece : pieces) {
        if (piece.isStored()) {
            value.append(current->constData() + piece.offset, piece.length);
        } else {
            value.append(piece.text);
        }
    }
    return setData(key, value) ? SpliceResult::written : SpliceResult::failed;
}

FileUserDefaults::FileUserDefaults(QString folder)
    : m_folder(std::move(folder))
{
}

QString FileUserDefaults::defaultFolder()
{
    // The generic location does not depend on the application name set in Qt, so the folder stays
    // the same whatever the program calls itself.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Quillane/defaults");
}

QString FileUserDefaults::filePath(const QString &key) const
{
    return m_folder + QLatin1Char('/') + fileNameForKey(key);
}

std::optional<QByteArray> FileUserDefaults::data(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    QFile file(filePath(key));
    // A file that exists but cannot be opened looks the same to the caller as an absent key.
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

std::optional<QByteArray> FileUserDefaults::changeStamp(const QString &key) const
{
    struct stat info {};
    if (::stat(QFile::encodeName(filePath(key)).constData(), &info) != 0) {
        return std::nullopt;
    }
    // Seven 64-bit fields, 56 bytes without padding between them, so equal file states give equal
    // bytes. The token is good for comparing only.
    const qint64 fields[] = {qint64(info.st_dev),         qint64(info.st_ino),          qint64(info.st_size),
                             qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec),
                             qint64(info.st_ctim.tv_nsec)};
    return QByteArray(reinterpret_cast<const char *>(fields), sizeof fields);
}

bool FileUserDefaults::setData(const QString &key, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    if (!QDir().mkpath(m_folder)) {
        return false;
    }
    // Writes go to a temporary file that commit renames over the old one; until then readers of
    // the path see the previous value.
    QSaveFile file(filePath(key));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Dictionaries and snippets are personal: readable by the user only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(value) != value.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

UserDefaults::SpliceResult FileUserDefaults::spliceData(const QString &key, qsizetype expectedSize,
                                                        const std::vector<ValuePiece> &pieces)
{
    // Held from the size check to the commit, so no other thread using this store can replace the
    // value between the two.
    QMutexLocker lock(&m_mutex);
    QFile current(filePath(key));
    if (!current.open(QIODevice::ReadOnly) || current.size() != expectedSize || !piecesFit(expectedSize, pieces)) {
        return SpliceResult::stale;
    }
    // The old file stays open for reading under the same path, since the new content goes to a
    // temporary file until commit.
    QSaveFile file(filePath(key));
    if (!file.open(QIODevice::WriteOnly)) {
        return SpliceResult::failed;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    constexpr qsizetype chunk = 256 * 1024;
    QByteArray buffer;
    for (const ValuePiece &piece : pieces) {
        if (!piece.isStored()) {
            if (file.write(piece.text) != piece.text.size()) {
                file.cancelWriting();
                return SpliceResult::failed;
            }
            continue;
        }
        if (!current.seek(piece.offset)) {
            file.cancelWriting();
            return SpliceResult::failed;
        }
        // At most 256 KiB, and at least one byte so that an empty piece still leaves a valid
        // buffer. A piece of 614400 bytes is copied as 262144, 262144 and 90112.
        buffer.resize(std::min(chunk, std::max<qsizetype>(piece.length, 1)));
        for (qsizetype left = piece.length; left > 0;) {
            const qint64 read = current.read(buffer.data(), std::min(left, buffer.size()));
            // A read of zero bytes means the file ended before the piece did; without this exit
            // the loop would never finish.
            if (read <= 0 || file.write(buffer.constData(), read) != read) {
                file.cancelWriting();
                return SpliceResult::failed;
            }
            left -= read;
        }
    }
    return file.commit() ? SpliceResult::written : SpliceResult::failed;
}

void FileUserDefaults::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    QFile::remove(filePath(key));
}

QStringList FileUserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    QStringList keys;
    for (const QString &name : QDir(m_folder).entryList({QStringLiteral("*") + kSuffix}, QDir::Files)) {
        keys << keyForFileName(name);
    }
    return keys;
}

std::optional<QByteArray> InMemoryUserDefaults::data(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.cend()) {
        return std::nullopt;
    }
    // The returned array shares its bytes with the stored one until either is changed, so it stays
    // valid after the lock is released.
    return *it;
}

bool InMemoryUserDefaults::setData(const QString &key, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    // The earlier value stays in place, and the inherited spliceData turns this answer into its
    // failed result.
    if (m_failWrites) {
        return false;
    }
    m_values.insert(key, value);
    return true;
}

void InMemoryUserDefaults::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    m_values.remove(key);
}

QStringList InMemoryUserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    // A hash keeps no order, so callers must not count on one.
    return m_values.keys();
}

void InMemoryUserDefaults::setFailWrites(bool fail)
{
    QMutexLocker lock(&m_mutex);
    m_failWrites = fail;
}

} // namespace quillane
