/*
 * Reaches the small files of one shared folder by opening the folder afresh for each operation and
 * handing the work to the resulting PrivateDirectory. read, write and remove first refuse a name
 * that is not a single component, then call openFolder, which either duplicates the descriptor
 * given at construction or opens the folder by name below its base. FileErrors leave as
 * StoreErrors under the name of the operation that met them. The members are set in the
 * constructor alone, including the list of owners whose files read accepts.
 */
#include "shared/SharedStoreFolder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/files/FileError.h"
#include "platform/files/TunnelUids.h"

namespace ravix {

namespace {

using platform::FileError;
using platform::PrivateDirectory;

constexpr qsizetype kMaxFileSize = 1 << 20; // our files hold a token or a word

[[noreturn]] void fail(const std::string& operation, int errnoValue, const std::string& detail)
{
    throw StoreError(operation, errnoValue, detail);
}

// The module's error as ours, under our operation name.
[[noreturn]] void fail(const std::string& operation, const FileError& error)
{
    // The detail follows the path after one space, and an empty one adds nothing, so the message
    // does not end in a stray blank.
    fail(operation, error.errnoValue(), error.path() + (error.detail().empty() ? "" : " " + error.detail()));
}

// getpwnam_r reports an unknown user as success with a null result, so both are tested. The uid is
// copied out before the local buffer that backs the entry goes away.
std::optional<uid_t> userId(const char* name)
{
    struct passwd entry = {};
    struct passwd* result = nullptr;
    char buffer[4096];
    if (::getpwnam_r(name, &entry, buffer, sizeof buffer, &result) != 0 || !result)
        return std::nullopt;
    return result->pw_uid;
}

} // namespace

// For example "read", ENOENT and "/b/7/x" give "read: /b/7/x (No such file or directory)"; an
// errno of 0 leaves out the parentheses.
StoreError::StoreError(const std::string& operation, int errnoValue, const std::string& detail)
    : std::runtime_error(operation + ": " + detail
            + (errnoValue ? std::string(" (") + std::strerror(errnoValue) + ")" : ""))
    , m_errno(errnoValue)
{
}

SharedStoreFolder::SharedStoreFolder(std::string baseFolder, std::string name, uid_t memberUid, int folderFd)
    : m_baseFolder(std::move(baseFolder))
    , m_name(std::move(name))
    , m_memberUid(memberUid)
    , m_folderFd(folderFd)
    , m_fileOwners{0, memberUid}
{
    // The provider replaces the files it writes: they are its tunnel's uid's then, in the member's folder
    // (or the user's the providers ran as before each tunnel had its own).
    for (uid_t uid = platform::kFirstTunnelUid; uid < platform::kFirstTunnelUid + platform::kTunnelUidCount;
            ++uid)
        m_fileOwners.push_back(uid);
    // Looked up once, at construction; on a system without this user the list just stays shorter.
    if (const auto tunnelUser = userId(kTunnelUserName))
        m_fileOwners.push_back(*tunnelUser);
    // With a folder handed in, files of this process's own effective user are accepted too. The
    // uid is taken now, so a later change of identity does not alter the list.
    if (folderFd >= 0)
        m_fileOwners.push_back(::geteuid());
}

// Bases "/a" and "/a/" both give "/a/" plus the name, and an empty base gives "/" plus the name.
std::string SharedStoreFolder::path() const
{
    std::string base = m_baseFolder;
    if (base.empty() || base.back() != '/')
        base += '/';
    return base + m_name;
}

std::string SharedStoreFolder::filePath(std::string_view fileName) const
{
    std::string folder = path();
    // path() holds at least a slash, so back() is valid. With an empty name it already ends in
    // one, and no second is added.
    if (folder.back() != '/')
        folder += '/';
    return folder + std::string(fileName);
}

platform::PrivateDirectory SharedStoreFolder::openFolder() const
{
    if (m_folderFd >= 0) {
        platform::DirectoryRules rules;
        rules.mode = kPermissions;
        rules.owners = {0, m_memberUid};
        rules.repair = false; // root's and the member's to set
        try {
            // A duplicate is adopted because the UniqueFd closes what it owns; the caller's
            // descriptor must stay open for the next operation. F_DUPFD_CLOEXEC also keeps the
            // copy out of programs started by exec.
            return PrivateDirectory::adopt(platform::UniqueFd(::fcntl(m_folderFd, F_DUPFD_CLOEXEC, 0)),
                    path(), rules);
        } catch (const FileError& error) {
            fail("open store folder", error);
        }
    }
    platform::UniqueFd base(::open(m_baseFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.isValid())
        fail("open base folder", errno, m_baseFolder);

    // The empty name selects the base folder itself. Anything else has to be one component, since
    // openAt takes it relative to the base and a longer path could lead elsewhere.
    const bool isBase = m_name.empty();
    if (!isBase && !platform::isSingleName(m_name))
        fail("open store folder", EINVAL, "not a single folder name");

    platform::DirectoryRules rules;
    rules.mode = kPermissions;
    rules.owners = {0, m_memberUid};
    rules.giveTo = m_memberUid; // root makes it for the member, so that the member can write and delete in it
    try {
        if (isBase) {
            rules.repair = false; // the base folder is not ours to change
            return PrivateDirectory::adopt(std::move(base), path(), rules);
        }
        return PrivateDirectory::openAt(base.get(), m_name, path(), rules);
    } catch (const FileError& error) {
        fail("open store folder", error);
    }
}

// The opened folder is dropped at once: what counts is that openFolder creates it when needed, or
// throws.
void SharedStoreFolder::ensure() const
{
    openFolder();
}

QByteArray SharedStoreFolder::read(std::string_view fileName) const
{
    // Checked before the folder is opened, so a refused name does not create the folder as a side
    // effect.
    if (!platform::isSingleName(fileName))
        fail("read", EINVAL, "not a single file name");
    const PrivateDirectory folder = openFolder();
    try {
        return folder.readFile(std::string(fileName), platform::ReadRules{m_fileOwners, kMaxFileSize});
    } catch (const FileError& error) {
        fail("read", error);
    }
}

void SharedStoreFolder::write(std::string_view fileName, const QByteArray& bytes, bool durable) const
{
    if (!platform::isSingleName(fileName))
        fail("write", EINVAL, "not a single file name");
    const PrivateDirectory folder = openFolder();
    try {
        platform::WriteRules rules{kPermissions, m_memberUid};
        rules.durable = durable;
        folder.writeFile(std::string(fileName), bytes, rules);
    } catch (const FileError& error) {
        fail("write", error);
    }
}

void SharedStoreFolder::remove(std::string_view fileName) const
{
    if (!platform::isSingleName(fileName))
        fail("remove", EINVAL, "not a single file name");
    const PrivateDirectory folder = openFolder();
    try {
        folder.removeFile(std::string(fileName));
    } catch (const FileError& error) {
        fail("remove", error);
    }
}

} // namespace ravix
