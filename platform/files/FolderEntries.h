#pragma once

#include <string>
#include <vector>

namespace ravix::platform {

// An entry of a folder: its name and the type the folder gives for it (DT_UNKNOWN where the file system
// gives none).
struct FolderEntry
{
    std::string name;
    unsigned char type;
};

// The entries of the folder open as `folderFd`, without "." and "..", read from its start through a copy
// of the descriptor; none when it cannot be read. Names only: a caller that acts on an entry opens it
// relative to `folderFd`, never through a link.
std::vector<FolderEntry> folderEntries(int folderFd);

} // namespace ravix::platform
