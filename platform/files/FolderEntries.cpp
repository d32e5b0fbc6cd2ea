/*
 * Lists a folder through a duplicated descriptor, because the directory stream takes over the one
 * it is given and closedir() would otherwise close the caller's.
 */
#include "platform/files/FolderEntries.h"

#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace ravix::platform {

std::vector<FolderEntry> folderEntries(int folderFd)
{
    std::vector<FolderEntry> entries;
    const int listFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0)
        return entries;
    DIR* folder = ::fdopendir(listFd);
    // fdopendir() takes the descriptor only on success, so here the copy is still ours to close.
    if (!folder) {
        ::close(listFd);
        return entries;
    }
    ::rewinddir(folder); // the copy shares its offset with `folderFd`
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            entries.push_back({std::string(name), entry->d_type});
    }
    ::closedir(folder);
    return entries;
}

} // namespace ravix::platform
