/*
 * Deletes leftover dictation files and partial model downloads, recognised by their names. The two
 * public functions pair a folder with a name test and hand both to removeMatchingFiles(), which
 * checks type and owner before it unlinks. Nothing here tests whether a file is still in use, so
 * the calls belong before new files of these kinds are created.
 */
#include "services/engines/EngineLeftovers.h"

#include "platform/foundation/AppPaths.h"

#include <QFile>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillane {
namespace {

// "quillane-" and an upper-case UUID and ".wav": a recording of the audio
// capture.
bool isRecordingFileName(const char *name)
{
    const char prefix[] = "quillane-";
    const char suffix[] = ".wav";
    const std::size_t uuidLength = 36;
    // The length is compared first, 9 + 36 + 4 = 49 characters, so the offsets used afterwards
    // stay inside the name.
    if (std::strlen(name) != sizeof(prefix) - 1 + uuidLength + sizeof(suffix) - 1
        || std::strncmp(name, prefix, sizeof(prefix) - 1) != 0
        || std::strcmp(name + sizeof(prefix) - 1 + uuidLength, suffix) != 0) {
        return false;
    }
    const char *uuid = name + sizeof(prefix) - 1;
    for (std::size_t i = 0; i < uuidLength; ++i) {
        // Dashes at these positions give the UUID groups of 8, 4, 4, 4 and 12 characters.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = uuid[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool isLeftoverFileName(const char *name)
{
    for (const char *prefix : {"quillane-transcript-", "quillane-grammar-prompt-", "quillane-warmup-"}) {
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return isRecordingFileName(name);
}

bool isDownloadFileName(const char *name)
{
    const char suffix[] = ".download";
    const std::size_t length = std::strlen(name);
    // The name must be longer than the suffix: "a.download" matches, a bare ".download" does not.
    return length > sizeof(suffix) - 1 && std::strcmp(name + length - (sizeof(suffix) - 1), suffix) == 0;
}

// Removes the regular files of this user directly in `folder` whose name
// `matches`.
void removeMatchingFiles(const QString &folder, bool (*matches)(const char *))
{
    if (folder.isEmpty()) {
        return;
    }
    // Everything relative to the opened folder, never following a link, so a
    // name swapped for a link meanwhile cannot lead anywhere else.
    const int folderHandle =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderHandle < 0) {
        return;
    }
    // On success the stream owns the descriptor; on failure it is still ours and has to be closed
    // here.
    DIR *entries = ::fdopendir(folderHandle);
    if (entries == nullptr) {
        ::close(folderHandle);
        return;
    }
    const uid_t user = ::getuid();
    while (const dirent *entry = ::readdir(entries)) {
        if (!matches(entry->d_name)) {
            continue;
        }
        struct stat info {};
        // Looks at the entry itself, so a symbolic link is seen as a link and skipped, as are
        // folders and other users' files.
        if (::fstatat(folderHandle, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != user) {
            continue;
        }
        ::unlinkat(folderHandle, entry->d_name, 0);
    }
    ::closedir(entries); // closes folderHandle too
}

} // namespace

void removeLeftoverDictationFiles()
{
    removeMatchingFiles(AppPaths::temporaryFolder(), isLeftoverFileName);
}

void removeLeftoverModelDownloads()
{
    // A folder that does not exist merely fails to open and is passed over, so the other one is
    // still handled.
    for (const QString &folder : {AppPaths::applicationSupport() + QStringLiteral("/models"),
                                  AppPaths::applicationSupport() + QStringLiteral("/gemma-cache")}) {
        removeMatchingFiles(folder, isDownloadFileName);
    }
}

} // namespace quillane
