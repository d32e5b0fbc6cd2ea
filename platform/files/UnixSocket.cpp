/*
 * Publishes a listening socket under its final name only when it is ready, and later edits who may
 * connect to it. listenOnUnixSocket() does its work in a temporary folder and finishes with a
 * rename; its steps share one cleanup path. denyConnects() works on the published path and needs
 * the same rules, because it rebuilds the permissions from their mode.
 */
#include "platform/files/UnixSocket.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <endian.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/files/FileError.h"

namespace ravix::platform {

namespace {

constexpr char kSocketName[] = "s";

bool fitsAddress(const std::string& path)
{
    // Strictly less, to leave room for the closing NUL: with the 108 bytes Linux has, 107
    // characters fit.
    return path.size() < sizeof(sockaddr_un::sun_path);
}

// The kernel's form of an access ACL (system.posix_acl_access): a version, then entries sorted by tag and id.
constexpr std::uint32_t kAclVersion = 2;
enum AclTag : std::uint16_t { UserObject = 0x01, User = 0x02, GroupObject = 0x04, Mask = 0x10, Other = 0x20 };
constexpr std::uint32_t kUndefinedId = ~std::uint32_t(0);

// Little-endian, as the kernel reads it.
void appendAclEntry(std::string& acl, std::uint16_t tag, std::uint16_t permissions, std::uint32_t id)
{
    // Each entry takes 8 bytes: tag and permissions of 2 each, then an id of 4. Entries that name
    // no user carry kUndefinedId.
    const std::uint16_t fields[2] = {htole16(tag), htole16(permissions)};
    const std::uint32_t who = htole32(id);
    acl.append(reinterpret_cast<const char*>(fields), sizeof fields);
    acl.append(reinterpret_cast<const char*>(&who), sizeof who);
}

} // namespace

UniqueFd listenOnUnixSocket(const QString& path, const SocketRules& rules, int backlog)
{
    const std::string native = QFile::encodeName(path).toStdString();
    const std::string shown = path.toStdString();
    const auto slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    // A path that ends in a slash gives an empty name and is refused here.
    if (name.empty() || name == "." || name == "..")
        throw FileError("listen on", shown, EINVAL, "is not a socket path");
    if (!fitsAddress(native))
        throw FileError("listen on", shown, ENAMETOOLONG);

    const UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isValid())
        throw FileError("open folder of", shown, errno);

    // Short, so that the socket's path inside it still fits the address.
    const std::string temporary =
            "." + QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString() + ".new";
    // bind() takes a path and no folder descriptor, so the whole path must fit. The part after the
    // folder is at most 24 characters: a slash, 21 for the temporary name with 16 hex digits, and
    // "/s". A folder path of up to 83 characters therefore fits.
    const std::string temporarySocket = folder + "/" + temporary + "/" + kSocketName;
    if (!fitsAddress(temporarySocket))
        throw FileError("listen on", shown, ENAMETOOLONG, "is too long to bind beside");
    if (::mkdirat(parent.get(), temporary.c_str(), 0700) != 0)
        throw FileError("create folder beside", shown, errno);
    const UniqueFd made(
            ::openat(parent.get(), temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The socket file has to go first, since AT_REMOVEDIR removes only an empty folder. The error
    // is passed by value and so survives the cleanup calls.
    const auto failWith = [&](const char* operation, int error) {
        socket.reset();
        if (made.isValid())
            ::unlinkat(made.get(), kSocketName, 0);
        ::unlinkat(parent.get(), temporary.c_str(), AT_REMOVEDIR);
        throw FileError(operation, shown, error);
    };
    if (!made.isValid())
        failWith("create folder beside", errno);
    if (!socket.isValid())
        failWith("create socket", errno);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, temporarySocket.c_str(), temporarySocket.size() + 1);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        failWith("bind", errno);
    // Nobody else can reach into the new folder, so its one entry is the socket we bound.
    if (rules.group
            && ::fchownat(made.get(), kSocketName, static_cast<uid_t>(-1), *rules.group, AT_SYMLINK_NOFOLLOW)
                    != 0)
        failWith("set group of", errno);
    if (::fchmodat(made.get(), kSocketName, rules.mode, 0) != 0)
        failWith("set permissions of", errno);
    // Listening starts before the rename, so a client that finds the new socket at the path is not
    // refused for coming too early.
    if (::listen(socket.get(), backlog) != 0)
        failWith("listen on", errno);
    // The rename swaps the name in one step, with no moment without an entry when an old one is
    // replaced. The socket's own address, as getsockname() gives it, remains the temporary path.
    if (::renameat(made.get(), kSocketName, parent.get(), name.c_str()) != 0)
        failWith("move socket to", errno);
    ::unlinkat(parent.get(), temporary.c_str(), AT_REMOVEDIR);
    return socket;
}

bool denyConnects(const QString& path, const SocketRules& rules, const std::set<uid_t>& denied)
{
    const std::string native = QFile::encodeName(path).toStdString();
    // ENODATA means there was no ACL to remove, which is the wanted state.
    if (denied.empty())
        return ::lremovexattr(native.c_str(), "system.posix_acl_access") == 0 || errno == ENODATA;
    const std::uint32_t version = htole32(kAclVersion);
    std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
    // For mode 0660 the shifts 6, 3 and 0 give 6, 6 and 0.
    const auto bits = [&](int shift) { return std::uint16_t((rules.mode >> shift) & 07); };
    appendAclEntry(acl, UserObject, bits(6), kUndefinedId);
    // A matching user entry is decided before the group entries are looked at, so permissions of 0
    // here outweigh membership in the socket's group. Two denied uids make six entries, 4 + 6 * 8
    // = 52 bytes.
    for (const uid_t uid : denied) // a set: in order, as the kernel wants them
        appendAclEntry(acl, User, 0, uid);
    appendAclEntry(acl, GroupObject, bits(3), kUndefinedId);
    appendAclEntry(acl, Mask, bits(3), kUndefinedId); // the group bits of the mode stay as they are
    appendAclEntry(acl, Other, bits(0), kUndefinedId);
    // The new ACL replaces the old one whole, so denied must hold every uid that is to stay
    // refused, not just the added ones.
    return ::lsetxattr(native.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

} // namespace ravix::platform
