/*
 * Sets up what a tunnel provider may use, then takes away the rest of its rights. With root's
 * rights, the code opens the tun device to the tunnel group, makes a persistent device for one
 * identity, and creates the runtime and member folders with their owners, modes and access lists.
 * makeWriteRules() turns those folders into a Landlock ruleset, so they must exist by then.
 * restrictWrites() and dropPrivileges() act on the calling process and cannot be undone, so they
 * belong in the process that becomes the provider.
 */
#include "platform/netext/netd/ProviderSandbox.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <linux/landlock.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/files/FileError.h"
#include "platform/files/FolderEntries.h"
#include "platform/files/TunnelUids.h"
#include "platform/netext/netd/NetworkConfigError.h"
#include "platform/netext/wire/NetextLog.h"

namespace ravix::platform::sandbox {

namespace {

constexpr char kRuntimePrefix[] = "tunnel-";
constexpr int kHighestCapability = 63; // beyond the kernel's last one PR_CAPBSET_DROP says EINVAL

// Attaches to the device `name`, or creates it where there is none; both callers rely on this. On
// failure the descriptor is invalid and `error` holds the errno, saved before closing the
// descriptor could change it.
UniqueFd openTun(const std::string& name, int& error)
{
    UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (!fd.isValid()) {
        error = errno;
        return fd;
    }
    ifreq request = {};
    // The flags openvpn asks for with --dev-type tun: a device made otherwise refuses it.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    // Copies at most 15 characters into the zeroed field of 16, so the name always ends with a
    // NUL; a longer one is cut.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd.get(), TUNSETIFF, &request) != 0) {
        error = errno;
        return UniqueFd();
    }
    return fd;
}

// A POSIX ACL in the kernel's extended-attribute form.
QByteArray aclAttribute(uid_t member, gid_t tunnelGroup)
{
    // Two 16-bit fields and one 32-bit field make 8 bytes without padding, so the struct can be
    // copied as it lies in memory.
    struct Entry
    {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    constexpr std::uint32_t kVersion = 2;
    constexpr std::uint32_t kNoId = ~0u;
    constexpr std::uint16_t kAll = 7;
    // Sorted by tag, as the kernel wants them: user::, user:member:, group::, group:tunnel:, mask::, other::.
    const Entry entries[] = {{0x01, kAll, kNoId}, {0x02, kAll, member}, {0x04, kAll, kNoId},
            {0x08, kAll, tunnelGroup}, {0x10, kAll, kNoId}, {0x20, 0, kNoId}};
    // The attribute is the 4-byte version followed by the entries: 4 + 6 * 8 = 52 bytes.
    QByteArray bytes(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
    for (const Entry& entry : entries)
        bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    return bytes;
}

// Files made before the folder had its list (by the member or a tunnel) get it too; nothing but plain
// files with one name, never through a link, and never a file of root's or another user's that the member
// moved in: the list would give the member and the tunnel group what its owner kept from them.
void shareFiles(int folderFd, const QByteArray& acl, uid_t member)
{
    // The list alone would set the mask to rwx. Putting the file's own bits back narrows it again:
    // a file of mode 0644 ends as 0640, so the tunnel group can read it but not write it.
    for (const FolderEntry& entry : folderEntries(folderFd)) {
        // Some file systems do not tell the type in the listing; those entries go on to the
        // fstat() below, which decides.
        if (entry.type != DT_REG && entry.type != DT_UNKNOWN)
            continue;
        // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a symbolic
        // link.
        const UniqueFd file(::openat(folderFd, entry.name.c_str(),
                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info = {};
        // Checked on the open descriptor, so the file examined is the one changed, even if its
        // name is moved meanwhile. A second hard link could lead to a file that also lives outside
        // this folder.
        if (!file.isValid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1
                || (info.st_uid != member && !isTunnelUid(info.st_uid)))
            continue;
        ::fsetxattr(file.get(), "system.posix_acl_access", acl.constData(), static_cast<size_t>(acl.size()),
                0);
        ::fchmod(file.get(), info.st_mode & 0770); // the list's mask follows the group bits
    }
}

struct AclEntry
{
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};
constexpr std::uint16_t kAclUserObject = 0x01;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclGroupObject = 0x04;
constexpr std::uint16_t kAclGroup = 0x08;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclOther = 0x20;
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint32_t kAclNoId = ~0u;

} // namespace

// Adds read and write for the tunnel group to the device's access list and keeps the entries
// already there. The attribute is replaced as a whole, so the present list is read first, or built
// from the mode bits where there is none, then extended, sorted and written back.
void allowTunDevice(gid_t tunnelGroup)
{
    constexpr char kPath[] = "/dev/net/tun";
    constexpr char kAttribute[] = "system.posix_acl_access";
    struct stat info = {};
    if (::stat(kPath, &info) != 0)
        throw FileError("stat", kPath, errno);
    if ((info.st_mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH))
        return; // everybody may open it, as Debian sets it up
    std::vector<AclEntry> entries;
    char buffer[1024];
    const ssize_t size = ::getxattr(kPath, kAttribute, buffer, sizeof buffer);
    // A well-formed list is 4 bytes plus a multiple of 8. A failed read gives -1 and takes the
    // other branch.
    if (size >= ssize_t(sizeof kAclVersion)
            && (size - ssize_t(sizeof kAclVersion)) % ssize_t(sizeof(AclEntry)) == 0) {
        for (ssize_t at = sizeof kAclVersion; at < size; at += sizeof(AclEntry)) {
            AclEntry entry;
            std::memcpy(&entry, buffer + at, sizeof entry);
            entries.push_back(entry);
        }
    } else {
        // The three entries a plain mode stands for: 0660 gives 6 for the owner, 6 for the group
        // and 0 for others.
        const auto bits = [&](int shift) { return std::uint16_t((info.st_mode >> shift) & 7); };
        entries = {{kAclUserObject, bits(6), kAclNoId}, {kAclGroupObject, bits(3), kAclNoId},
                {kAclOther, bits(0), kAclNoId}};
    }
    bool hasMask = false;
    for (AclEntry& entry : entries) {
        // The group already has both rights, as after an earlier call, so nothing is written.
        if (entry.tag == kAclGroup && entry.id == tunnelGroup && (entry.permissions & 6) == 6)
            return;
        if (entry.tag == kAclMask) {
            // The mask caps what named users and groups get, so without these bits the new entry
            // would have no effect.
            entry.permissions |= 6;
            hasMask = true;
        }
    }
    entries.push_back({kAclGroup, 6, tunnelGroup});
    // A list with a named entry must have a mask. It starts from the owning group's rights, so
    // that the group loses none: rights of 5 give a mask of 7.
    if (!hasMask) {
        std::uint16_t group = 0;
        for (const AclEntry& entry : entries)
            group = entry.tag == kAclGroupObject ? entry.permissions : group;
        entries.push_back({kAclMask, std::uint16_t(group | 6), kAclNoId});
    }
    // The kernel refuses a list whose tags are out of order, and the entries added above stand at
    // the end.
    std::sort(entries.begin(), entries.end(), [](const AclEntry& a, const AclEntry& b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    QByteArray bytes(reinterpret_cast<const char*>(&kAclVersion), sizeof kAclVersion);
    for (const AclEntry& entry : entries)
        bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    if (::setxattr(kPath, kAttribute, bytes.constData(), size_t(bytes.size()), 0) != 0)
        throw FileError("set the access list of", kPath, errno);
}

namespace {

#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
// For kernel headers that do not define this right yet; whether the running kernel knows it is
// decided by the version in writeAccess().
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

// What Landlock can keep from a process, by its version: everything that makes, changes or removes a file
// (reading and running programs are the file modes' matter).
std::uint64_t writeAccess(long abi)
{
    std::uint64_t access = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR
            | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR
            | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO
            | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    // The kernel refuses a ruleset that names a right it does not know, so newer rights are added
    // by version: version 1 gets neither of these two, version 2 the first, version 3 both.
    if (abi >= 2)
        access |= LANDLOCK_ACCESS_FS_REFER; // moves between folders
    if (abi >= 3)
        access |= LANDLOCK_ACCESS_FS_TRUNCATE;
    return access;
}

// `shown` serves the error message; the rule itself is bound to what `fd` refers to, not to a
// path.
void allowBelow(int rules, int fd, std::uint64_t access, const std::string& shown)
{
    landlock_path_beneath_attr rule = {};
    rule.allowed_access = access;
    rule.parent_fd = fd;
    if (::syscall(SYS_landlock_add_rule, rules, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
        throw FileError("allow writing below", shown, errno);
}

} // namespace

// Builds the ruleset without applying it. An invalid descriptor means that the kernel offers no
// Landlock or refused the ruleset, and the caller decides what follows; a folder that cannot be
// opened or added throws.
UniqueFd makeWriteRules(const QString& runtimeFolder, int memberFolderFd)
{
    // With no attributes and this flag, the call creates nothing and returns the supported
    // version, or -1 where Landlock is missing or disabled.
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return UniqueFd();
    const std::uint64_t access = writeAccess(abi);
    landlock_ruleset_attr attributes = {};
    // Every right named here is denied everywhere once the rules are applied, except below the
    // places added further down.
    attributes.handled_access_fs = access;
    UniqueFd rules(
            static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
    if (!rules.isValid())
        return UniqueFd();
    const std::string runtime = QFile::encodeName(runtimeFolder).toStdString();
    // O_PATH is enough to name the folder in a rule and asks for no right to read it.
    const UniqueFd runtimeFd(::open(runtime.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!runtimeFd.isValid())
        throw FileError("open folder", runtime, errno);
    allowBelow(rules.get(), runtimeFd.get(), access, runtime);
    // A negative descriptor means that there is no member folder, so no rule is made for one.
    if (memberFolderFd >= 0)
        allowBelow(rules.get(), memberFolderFd, access, "the member's folder");
    // Devices are written, never made or removed.
    const std::uint64_t fileAccess = access & (LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE);
    // A rule on something other than a folder may carry file rights only; with the folder rights
    // in it, the kernel would refuse it.
    for (const char* device : {"/dev/null", "/dev/net/tun"}) {
        const UniqueFd fd(::open(device, O_PATH | O_CLOEXEC));
        // A device that is not there gets no rule and is no error.
        if (fd.isValid())
            allowBelow(rules.get(), fd.get(), fileAccess, device);
    }
    return rules;
}

// Holds for the calling thread and whatever it starts afterwards. The kernel demands no_new_privs
// or CAP_SYS_ADMIN for it, and dropPrivileges() sets the one and gives up the other.
bool restrictWrites(int rules)
{
    return ::syscall(SYS_landlock_restrict_self, rules, 0) == 0;
}

// The steps run from those that need root to those that do not. After false the process may have
// lost just part of its rights, so it must not go on to run the provider. With uid 0 the last
// check is skipped, because becoming root again would succeed there.
bool dropPrivileges(const ProviderIdentity& identity)
{
    // The tunnel's own group as the real one (ProviderIdentity): the exec that follows keeps the provider,
    // and every exec after it the engine, undumpable.
    const gid_t real = identity.ownGid != 0 ? identity.ownGid : identity.gid;
    // Groups go before the uid: once the uid has changed, the process may no longer set them, and
    // root's supplementary groups would stay.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(real, identity.gid, identity.gid) != 0)
        return false;
    // Needs CAP_SETPCAP, which a hardened unit may not give netd: the capabilities go with the uid anyway.
    for (int capability = 0; capability <= kHighestCapability; ++capability) {
        // EINVAL marks the first number past the kernel's last capability. Other errors, such as
        // EPERM, do not stop the loop.
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno == EINVAL)
            break;
    }
    // EINVAL comes from a kernel without ambient capabilities, where there is nothing to clear.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return false;
    // Sets the real, effective and saved uid together; a saved uid of 0 would let the process
    // return to root.
    if (::setresuid(identity.uid, identity.uid, identity.uid) != 0)
        return false;
    // Version 3 of the interface splits the 64 capability bits over two structures, hence the
    // array. Its zeros empty the effective, permitted and inheritable sets, and pid 0 means the
    // caller.
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, data) != 0)
        return false;
    // From here on no exec can add rights, neither through a set-user-ID program nor through file
    // capabilities.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    // Checked, not assumed: a uid that could come back would give everything back.
    return identity.uid == 0
            || (::setresuid(0, 0, 0) != 0 && ::getuid() == identity.uid && ::geteuid() == identity.uid);
}

// Makes a device that outlasts this function, so that a process with the given uid and gid can
// attach to it later without CAP_NET_ADMIN. It stays until removeTunDevice() clears the
// persistence.
void prepareTunDevice(const std::string& name, const ProviderIdentity& identity)
{
    int error = 0;
    const UniqueFd fd = openTun(name, error);
    if (!fd.isValid())
        throw NetworkConfigError("TUNSETIFF", error, name + ": " + std::strerror(error));
    if (::ioctl(fd.get(), TUNSETOWNER, static_cast<unsigned long>(identity.uid)) != 0
            || ::ioctl(fd.get(), TUNSETGROUP, static_cast<unsigned long>(identity.gid)) != 0
            || ::ioctl(fd.get(), TUNSETPERSIST, 1UL) != 0) {
        // Saved before the ioctl that undoes the persistence, which may overwrite errno.
        error = errno;
        ::ioctl(fd.get(), TUNSETPERSIST, 0UL);
        throw NetworkConfigError("TUNSETPERSIST", error, name + ": " + std::strerror(error));
    }
}

// Attaches to the device and ends its persistence. Where no device of that name exists, openTun()
// makes one that goes again on return, so true does not prove that there was one before.
bool removeTunDevice(const std::string& name)
{
    int error = 0;
    const UniqueFd fd = openTun(name, error);
    // Attaching again made nothing new only where the device exists: EBUSY means its engine holds it.
    if (!fd.isValid())
        return false;
    return ::ioctl(fd.get(), TUNSETPERSIST, 0UL) == 0; // goes when this descriptor closes
}

// Creates the folder or takes the one that is there, and fills `info` for the caller. mkdir()
// applies the umask and leaves an existing folder's mode alone, so callers compare the mode with
// the one they want and correct it.
UniqueFd openRootFolder(const QByteArray& path, mode_t mode, struct stat& info)
{
    if (::mkdir(path.constData(), mode) != 0 && errno != EEXIST)
        throw FileError("create folder", path.toStdString(), errno);
    // With O_NOFOLLOW a symbolic link in the folder's place fails to open, and the later changes
    // go through this descriptor instead of the path.
    UniqueFd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isValid() || ::fstat(fd.get(), &info) != 0)
        throw FileError("open folder", path.toStdString(), errno);
    // Another owner could rename or replace what is put inside, whatever the mode says.
    if (info.st_uid != 0)
        throw FileError("open folder", path.toStdString(), EPERM, "belongs to another user");
    return fd;
}

void ensureRuntimeBase(const QString& base)
{
    const QByteArray path = QFile::encodeName(base);
    struct stat info = {};
    // Mode 0711 lets other users pass through to a folder whose name they know, but not list the
    // names.
    const UniqueFd fd = openRootFolder(path, 0711, info);
    if ((info.st_mode & 07777) != 0711 && ::fchmod(fd.get(), 0711) != 0)
        throw FileError("set permissions of folder", path.toStdString(), errno);
}

QString makeRuntimeFolder(const QString& base, const ProviderIdentity& identity)
{
    // mkdtemp() replaces the six X in place, so the buffer afterwards holds the path of the new
    // folder.
    QByteArray pattern = QFile::encodeName(base + "/" + kRuntimePrefix + "XXXXXX");
    if (!::mkdtemp(pattern.data())) // 0700
        throw FileError("create folder in", base.toStdString(), errno);
    if (::chown(pattern.constData(), identity.uid, identity.gid) != 0) {
        // Saved before rmdir(), which may change errno. The folder is removed because the caller
        // gets no path with which to do it.
        const int error = errno;
        ::rmdir(pattern.constData());
        throw FileError("give folder to the provider", pattern.toStdString(), error);
    }
    return QFile::decodeName(pattern);
}

RemovalCount removeRuntimeFolder(const QString& folder)
{
    // An empty path means that no folder was made; it must not reach the removal of a whole tree.
    if (folder.isEmpty())
        return {};
    return removeFolderTree(QFile::encodeName(folder));
}

// Finds folders by the prefix makeRuntimeFolder() gives them, and so also those of tunnels still
// running; the caller has to tell them apart. The result holds full paths that
// removeRuntimeFolder() takes.
QStringList leftRuntimeFolders(const QString& base)
{
    const QDir folder(base);
    QStringList folders;
    for (const QString& name : folder.entryList({QString::fromLatin1(kRuntimePrefix) + "*"},
                 QDir::Dirs | QDir::Hidden | QDir::System))
        folders << folder.filePath(name);
    return folders;
}

// In mode 0701 the group has no right at all. A process in the folder's group is judged by the
// group bits and not by those for others, so giving the folder to the tunnel group shuts that
// group out.
void ensureMemberBase(const QString& base, gid_t tunnelGroup)
{
    const QByteArray path = QFile::encodeName(base);
    struct stat info = {};
    const UniqueFd fd = openRootFolder(path, 0701, info);
    // Members enter it as others; the providers' group may not: none of them reaches another member's folder.
    if (info.st_gid != tunnelGroup && ::fchown(fd.get(), 0, tunnelGroup) != 0)
        throw FileError("set the group of folder", path.toStdString(), errno);
    if ((info.st_mode & 07777) != 0701 && ::fchmod(fd.get(), 0701) != 0)
        throw FileError("set permissions of folder", path.toStdString(), errno);
}

// Returns a descriptor of the member's folder, made or corrected on the way. Without a tunnel
// group, the folder keeps the group it has and gets no access list.
UniqueFd openMemberFolder(const QString& base, uid_t member, std::optional<gid_t> tunnelGroup)
{
    const std::string path = QFile::encodeName(base).toStdString();
    const UniqueFd baseFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!baseFd.isValid())
        throw FileError("open folder", path, errno);
    const std::string name = std::to_string(member);
    const std::string shown = path + "/" + name;
    // Works relative to the base's descriptor, so the folder is made and opened in the same base
    // even if the base's path changes meanwhile.
    if (::mkdirat(baseFd.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        throw FileError("create folder", shown, errno);
    UniqueFd fd(::openat(baseFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info = {};
    if (!fd.isValid() || ::fstat(fd.get(), &info) != 0)
        throw FileError("open folder", shown, errno);
    // Only root makes folders here: one that is not the member's is set right, whatever it holds.
    const gid_t group = tunnelGroup.value_or(info.st_gid);
    if ((info.st_uid != member || info.st_gid != group) && ::fchown(fd.get(), member, group) != 0)
        throw FileError("give folder to member", shown, errno);
    // The mode fits the list set below: with an access list the group bits show the mask, which is
    // rwx there, so the next call finds 0770 again.
    if ((info.st_mode & 07777) != 0770 && ::fchmod(fd.get(), 0770) != 0)
        throw FileError("set permissions of folder", shown, errno);
    if (tunnelGroup) {
        const QByteArray acl = aclAttribute(member, *tunnelGroup);
        // The access list governs the folder itself, while the default list is inherited by what
        // is created in it later.
        for (const char* attribute : {"system.posix_acl_access", "system.posix_acl_default"}) {
            if (::fsetxattr(fd.get(), attribute, acl.constData(), static_cast<size_t>(acl.size()), 0) != 0)
                throw FileError("set the access list of folder", shown, errno);
        }
        // Comes after the default list, so that files created meanwhile already inherit it and
        // older ones are caught here.
        shareFiles(fd.get(), acl, member);
    }
    return fd;
}

} // namespace ravix::platform::sandbox
