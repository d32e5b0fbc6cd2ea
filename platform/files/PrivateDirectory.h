#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "platform/files/UniqueFd.h"

namespace ravix::platform {

// What a private folder must be.
struct DirectoryRules
{
    mode_t mode = 0700;          // a new folder gets it; a folder of ours with another mode is set back to it
    std::vector<uid_t> owners;   // who may own the folder; empty: our effective user only
    std::optional<uid_t> giveTo; // when root makes the folder: it goes to this user and its primary group
    bool create = true;          // make it when nothing is at its path
    bool repair = true;          // false: a folder of ours keeps the mode it has
    // For a folder of the member's own files, which the member may keep elsewhere:
    bool followLink = false;    // a link at its path is followed, and the folder it leads to is checked
    bool groupMayWrite = false; // a folder its group may write is accepted (made under a umask of 002)
};

// An open folder that was checked: a real folder (a link at its path is refused, never followed, unless
// the rules say otherwise),
// owned by one of the accepted owners, and writable by nobody else than `mode` allows (such a folder is
// refused, not repaired: someone else may have put things in it). A new folder is made complete under a
// temporary name and then moved into place, so nobody meets it before its owner and mode are right.
// Files in it are read and written relative to the open folder (see AtomicFile.h). Throws FileError.
class PrivateDirectory
{
public:
    // The folder at `path`; the folders above it are taken as they are.
    static PrivateDirectory open(const QString& path, const DirectoryRules& rules = {});
    // The folder `name` (one component) of the open folder `parentFd`; `path` names it in errors.
    static PrivateDirectory openAt(int parentFd, const std::string& name, std::string path,
            const DirectoryRules& rules = {});
    // Checks a folder that is already open (opened by the caller, who decided about links).
    static PrivateDirectory adopt(UniqueFd fd, std::string path, const DirectoryRules& rules = {});

    int fd() const { return m_fd.get(); }
    const std::string& path() const { return m_path; }
    std::string filePath(std::string_view name) const;

    void writeFile(const std::string& name, const QByteArray& bytes, const WriteRules& rules = {}) const;
    QByteArray readFile(const std::string& name, const ReadRules& rules = {}) const;
    void removeFile(const std::string& name) const; // FileError with ENOENT when there is none

private:
    PrivateDirectory(UniqueFd fd, std::string path);
    static void check(int fd, const std::string& path, const DirectoryRules& rules);
    static void create(int parentFd, const std::string& name, const std::string& path,
            const DirectoryRules& rules);

    UniqueFd m_fd;
    std::string m_path;
};

// Makes whatever is missing of the folder `path` and the folders above it, each new one the member's
// alone (0700, as the desktop's base folders are made; a umask only narrows it): a umask of 000 or 002
// would otherwise let others write them and replace what lies below. Folders that exist keep their
// mode, and a link on the way is followed. Throws FileError.
void makeFolders(const QString& path);

} // namespace ravix::platform
