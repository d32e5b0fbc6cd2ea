#pragma once

#include <QByteArray>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/files/PrivateDirectory.h"

namespace ravix {

// Why a store-folder operation failed; `what()` describes it for the log (never file content).
class StoreError : public std::runtime_error
{
public:
    StoreError(const std::string& operation, int errnoValue, const std::string& detail);
    int errnoValue() const { return m_errno; }

private:
    int m_errno;
};

// One folder shared by the member's application and the tunnel provider, and the small files in it.
// Installed, it is the member's folder that ravix-netd made in a base folder only root may write; the
// provider, which cannot reach it by its path, gets it open from ravix-netd (`folderFd`).
//
// Nothing here follows a symbolic link: the folder is opened relative to the base folder and each
// file relative to the folder, all with O_NOFOLLOW. The folder must be owned by root or by the member,
// every file read by them or by a tunnel's uid (TunnelUids.h); a world-writable folder is refused. Writes go
// to a new temporary file in the folder that is then renamed over the file, so a reader in either process
// sees the old or the new content whole. The folder and its files keep permissions 0770; files that root
// writes are given to the member, so that the member's process can read and replace them.
//
// Every operation opens the folder anew (creating it when nothing is at its path) and throws
// StoreError on any failure. Not thread-safe per object; separate objects may share a folder.
class SharedStoreFolder
{
public:
    static constexpr mode_t kPermissions = 0770;
    static constexpr char kTunnelUserName[] = "ravix-tunnel"; // the user the providers ran as before

    // `name` is one path component below `baseFolder`; the empty name means the base folder itself.
    // `folderFd`, when not -1, is the folder already open (not owned): the paths only name it then.
    SharedStoreFolder(std::string baseFolder, std::string name, uid_t memberUid, int folderFd = -1);

    // baseFolder + "/" + name, the folder's path as logged.
    std::string path() const;
    std::string filePath(std::string_view fileName) const;

    // Opens the folder, creating it with permissions 0770 when nothing exists at its path.
    void ensure() const;

    QByteArray read(std::string_view fileName) const; // ENOENT when the file does not exist
    // durable: flushed to the disk before it replaces the old file (platform::WriteRules::durable).
    void write(std::string_view fileName, const QByteArray& bytes, bool durable = true) const;
    void remove(std::string_view fileName) const; // ENOENT when there is none

private:
    platform::PrivateDirectory openFolder() const;

    std::string m_baseFolder;
    std::string m_name;
    uid_t m_memberUid;
    int m_folderFd;
    std::vector<uid_t> m_fileOwners;
};

} // namespace ravix
