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

bool isEngineFileName(const char *name)
{
    for (const char *prefix : {"quillane-transcript-", "quillane-grammar-prompt-"}) {
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

bool isDownloadFileName(const char *name)
{
    const char suffix[] = ".download";
    const std::size_t length = std::strlen(name);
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
        if (::fstatat(folderHandle, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != user) {
            continue;
        }
        ::unlinkat(folderHandle, entry->d_name, 0);
    }
    ::closedir(entries); // closes folderHandle too
}

} // namespace

void removeLeftoverEngineFiles()
{
    removeMatchingFiles(AppPaths::temporaryFolder(), isEngineFileName);
}

void removeLeftoverModelDownloads()
{
    for (const QString &folder : {AppPaths::applicationSupport() + QStringLiteral("/models"),
                                  AppPaths::applicationSupport() + QStringLiteral("/gemma-cache")}) {
        removeMatchingFiles(folder, isDownloadFileName);
    }
}

} // namespace quillane
