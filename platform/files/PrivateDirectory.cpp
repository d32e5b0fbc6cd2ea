/*
 * Turns a path into an open, checked folder and does the file work relative to its descriptor.
 * open() splits the path and hands over to openAt(), which opens the folder, creates it if it is
 * missing and allowed, and ends in adopt(); there check() must pass before an object exists. Since
 * the descriptor is kept, later reads, writes and removals stay in the folder that was checked,
 * even if its path comes to name another one. makeFolders() stands apart and works on plain paths.
 */
#include "platform/files/PrivateDirectory.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileError.h"

namespace ravix::platform {

namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

UniqueFd openFolderAt(int parentFd, const std::string& name, bool followLink = false)
{
    return UniqueFd(::openat(parentFd, name.c_str(),
            O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW) | O_CLOEXEC));
}

} // namespace

PrivateDirectory::PrivateDirectory(UniqueFd fd, std::string path)
    : m_fd(std::move(fd))
    , m_path(std::move(path))
{
}

PrivateDirectory PrivateDirectory::open(const QString& path, const DirectoryRules& rules)
{
    // "/a/b/" becomes parent "/a" and name "b", "/b" has parent "/", and a bare "b" has parent
    // ".". "/" alone keeps its slash and gives an empty name, which is left to the name check in
    // openAt().
    std::string native = QFile::encodeName(path).toStdString();
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    const auto slash = native.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    const UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.isValid())
        throw FileError("open folder of", path.toStdString(), errno);
    return openAt(parentFd.get(), name, path.toStdString(), rules);
}

PrivateDirectory PrivateDirectory::openAt(int parentFd, const std::string& name, std::string path,
        const DirectoryRules& rules)
{
    if (!isSingleName(name))
        throw FileError("open folder", path, EINVAL, "is not a single folder name");
    // Only ENOENT leads to create(). The folder is then opened again by name, because another
    // process may have put its own there first, and whichever is found goes through the same
    // check. A link to nothing under followLink also gives ENOENT: create() leaves the link in
    // place, and the second open fails again.
    UniqueFd folder = openFolderAt(parentFd, name, rules.followLink);
    if (!folder.isValid() && errno == ENOENT && rules.create) {
        create(parentFd, name, path, rules);
        folder = openFolderAt(parentFd, name, rules.followLink);
    }
    if (!folder.isValid()) {
        // Saved first, because fstatat() may overwrite errno. The extra look is needed since the
        // open error alone does not tell a link from a plain file.
        const int error = errno;
        struct stat info = {};
        const bool isLink = !rules.followLink
                && ::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(info.st_mode);
        throw FileError("open folder", path, error,
                isLink                                       ? "is a link"
                        : error == ELOOP || error == ENOTDIR ? "is not a folder"
                                                             : "");
    }
    return adopt(std::move(folder), std::move(path), rules);
}

// Takes ownership of fd at once: when the check throws, the descriptor is closed with the
// parameter.
PrivateDirectory PrivateDirectory::adopt(UniqueFd fd, std::string path, const DirectoryRules& rules)
{
    check(fd.get(), path, rules);
    return PrivateDirectory(std::move(fd), std::move(path));
}

// Looks at the open descriptor, not the path, so what is checked is what will be used. Refusals
// come before the repair, which touches only folders of our own user. The repair compares all of
// 07777, so a setgid folder 02700 under mode 0700 is set back too, as is a group-writable one that
// groupMayWrite let through.
void PrivateDirectory::check(int fd, const std::string& path, const DirectoryRules& rules)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        throw FileError("stat folder", path, errno);
    if (!S_ISDIR(info.st_mode))
        throw FileError("open folder", path, ENOTDIR, "is not a folder");
    const uid_t self = ::geteuid();
    // A list that is not empty replaces the default: our own user must then be named in it to be
    // accepted.
    const bool ownerAccepted = rules.owners.empty()
            ? info.st_uid == self
            : std::find(rules.owners.begin(), rules.owners.end(), info.st_uid) != rules.owners.end();
    if (!ownerAccepted)
        throw FileError("open folder", path, EPERM, "belongs to another user");
    // With mode 0750, a folder found as 0770 leaves the bit 0020 and is refused; groupMayWrite
    // raises mayWrite to 0770 and nothing is left. Extra read or execute bits do not count here.
    const mode_t mayWrite = rules.mode | (rules.groupMayWrite ? S_IWGRP : 0);
    if (info.st_mode & kWritableByOthers & ~mayWrite)
        throw FileError("open folder", path, EPERM, "is writable by others");
    // Loosened or tightened since it was made: back to its mode.
    if (rules.repair && info.st_uid == self && (info.st_mode & 07777) != rules.mode
            && ::fchmod(fd, rules.mode) != 0)
        throw FileError("set permissions of folder", path, errno);
}

void PrivateDirectory::create(int parentFd, const std::string& name, const std::string& path,
        const DirectoryRules& rules)
{
    // Complete under a temporary name, then moved into place; when another process was first, its
    // folder stays and ours goes.
    const std::string temporary = "." + name + "."
            + QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString() + ".new";
    if (::mkdirat(parentFd, temporary.c_str(), 0700) != 0)
        throw FileError("create folder", path, errno);
    // The error comes in by value, so errno is read before unlinkat() can change it.
    const auto failWith = [&](const char* operation, int error) {
        ::unlinkat(parentFd, temporary.c_str(), AT_REMOVEDIR);
        throw FileError(operation, path, error);
    };
    {
        const UniqueFd made = openFolderAt(parentFd, temporary);
        if (!made.isValid())
            failWith("create folder", errno);
        // The mode given to mkdirat() is narrowed by the umask; fchmod() is not.
        if (::fchmod(made.get(), rules.mode) != 0)
            failWith("create folder", errno);
        if (rules.giveTo) {
            if (const int error = giveTo(made.get(), *rules.giveTo))
                failWith("give folder to member", error);
        }
    }
    // A plain rename would replace an existing empty folder; RENAME_NOREPLACE fails with EEXIST
    // instead. That is no error here, as openAt() then opens the folder that won.
    if (::renameat2(parentFd, temporary.c_str(), parentFd, name.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        ::unlinkat(parentFd, temporary.c_str(), AT_REMOVEDIR);
        if (error != EEXIST)
            throw FileError("create folder", path, error);
    }
}

std::string PrivateDirectory::filePath(std::string_view name) const
{
    std::string folder = m_path;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + std::string(name);
}

void PrivateDirectory::writeFile(const std::string& name, const QByteArray& bytes,
        const WriteRules& rules) const
{
    writeFileAtomicallyAt(fd(), name, bytes, rules, filePath(name));
}

QByteArray PrivateDirectory::readFile(const std::string& name, const ReadRules& rules) const
{
    return readFileAt(fd(), name, rules, filePath(name));
}

void PrivateDirectory::removeFile(const std::string& name) const
{
    if (!isSingleName(name))
        throw FileError("remove", filePath(name), EINVAL, "is not a single file name");
    // Without AT_REMOVEDIR a folder is not removed, and a link goes itself while its target stays.
    if (::unlinkat(fd(), name.c_str(), 0) != 0)
        throw FileError("remove", filePath(name), errno);
}

void makeFolders(const QString& path)
{
    const std::string native = QFile::encodeName(path).toStdString();
    // The search starts at 1 to pass over a leading slash: "/a/b" makes "/a", then "/a/b".
    // Prefixes that end in a slash, from "//" or a trailing one, are skipped because the folder
    // was handled a step earlier.
    for (std::string::size_type end = native.find('/', 1);; end = native.find('/', end + 1)) {
        const std::string folder = native.substr(0, end);
        if (!folder.empty() && folder.back() != '/' && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw FileError("create folder", folder, errno);
        if (end == std::string::npos)
            break;
    }
    // EEXIST is also what mkdir() gives for a file, so the last component is looked at once more.
    // An empty path makes nothing above and fails here.
    struct stat info = {};
    if (::stat(native.c_str(), &info) != 0)
        throw FileError("create folder", native, errno);
    if (!S_ISDIR(info.st_mode))
        throw FileError("create folder", native, ENOTDIR, "is not a folder");
}

} // namespace ravix::platform
