#include "shared/SharedStoreFolder.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravix {

namespace {

constexpr qsizetype kMaxFileSize = 1 << 20; // our files hold a token or a word
constexpr int kTemporaryAttempts = 8;

[[noreturn]] void fail(const std::string& operation, int errnoValue, const std::string& detail)
{
    throw StoreError(operation, errnoValue, detail);
}

bool isValidComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
            && name.find('\0') == std::string_view::npos;
}

std::optional<gid_t> primaryGroup(uid_t uid)
{
    struct passwd entry{};
    struct passwd* result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &result) != 0 || !result)
        return std::nullopt;
    return entry.pw_gid;
}

} // namespace

StoreError::StoreError(const std::string& operation, int errnoValue, const std::string& detail)
    : std::runtime_error(operation + ": " + detail + (errnoValue ? std::string(" (") + std::strerror(errnoValue) + ")" : ""))
    , m_errno(errnoValue)
{
}

// An owned file descriptor.
class SharedStoreFolder::Fd
{
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

SharedStoreFolder::SharedStoreFolder(std::string baseFolder, std::string name, uid_t memberUid)
    : m_baseFolder(std::move(baseFolder))
    , m_name(std::move(name))
    , m_memberUid(memberUid)
{
}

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
    if (folder.back() != '/')
        folder += '/';
    return folder + std::string(fileName);
}

SharedStoreFolder::Fd SharedStoreFolder::openFolder() const
{
    Fd base(::open(m_baseFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.get() < 0)
        fail("open base folder", errno, m_baseFolder);

    const bool isBase = m_name.empty();
    if (!isBase && !isValidComponent(m_name))
        fail("open store folder", EINVAL, "not a single folder name");

    const uid_t self = ::geteuid();
    const auto openExisting = [&] {
        return Fd(isBase ? ::dup(base.get()) : ::openat(base.get(), m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    Fd folder = openExisting();
    if (folder.get() < 0 && errno == ENOENT) {
        createFolder(base.get());
        folder = openExisting();
    }
    if (folder.get() < 0) {
        const int error = errno;
        fail("open store folder", error, path() + (error == ELOOP || error == ENOTDIR ? " is not a folder" : ""));
    }

    struct stat info{};
    if (::fstat(folder.get(), &info) != 0)
        fail("stat store folder", errno, path());
    if (!S_ISDIR(info.st_mode))
        fail("open store folder", ENOTDIR, path() + " is not a folder");
    if (info.st_uid != 0 && info.st_uid != m_memberUid)
        fail("open store folder", EPERM, path() + " belongs to another user");
    if (info.st_mode & S_IWOTH)
        fail("open store folder", EPERM, path() + " is writable by every user");

    if (!isBase && info.st_uid == self && (info.st_mode & 07777) != kPermissions) {
        // Loosened or tightened since it was made: back to 0770.
        if (::fchmod(folder.get(), kPermissions) != 0)
            fail("set store folder permissions", errno, path());
    }
    return folder;
}

void SharedStoreFolder::createFolder(int baseFd) const
{
    // Made complete under a temporary name and then moved into place, so that the other process
    // never meets the folder before its owner and permissions are right; when the other process was
    // first, its folder stays and ours goes.
    const std::string temporary
            = "." + m_name + "." + QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString() + ".new";
    if (::mkdirat(baseFd, temporary.c_str(), 0700) != 0)
        fail("create store folder", errno, path());
    const auto discard = [&] { ::unlinkat(baseFd, temporary.c_str(), AT_REMOVEDIR); };
    const Fd made(::openat(baseFd, temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0 || ::fchmod(made.get(), kPermissions) != 0) {
        const int error = errno;
        discard();
        fail("create store folder", error, path());
    }
    if (::geteuid() == 0 && m_memberUid != 0
            && ::fchown(made.get(), m_memberUid, primaryGroup(m_memberUid).value_or(static_cast<gid_t>(-1))) != 0) {
        // Root makes it for the member, so that the member can write and delete in it.
        const int error = errno;
        discard();
        fail("give store folder to member", error, path());
    }
    if (::renameat2(baseFd, temporary.c_str(), baseFd, m_name.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        discard();
        if (error != EEXIST)
            fail("create store folder", error, path());
    }
}

void SharedStoreFolder::ensure() const
{
    openFolder();
}

QByteArray SharedStoreFolder::read(std::string_view fileName) const
{
    if (!isValidComponent(fileName))
        fail("read", EINVAL, "not a single file name");
    const Fd folder = openFolder();
    const std::string name(fileName);
    // O_NONBLOCK: a planted FIFO must not hang the reader.
    const Fd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        fail("read", errno, filePath(fileName));
    struct stat info{};
    if (::fstat(file.get(), &info) != 0)
        fail("read", errno, filePath(fileName));
    if (!S_ISREG(info.st_mode))
        fail("read", EINVAL, filePath(fileName) + " is not a regular file");
    if (info.st_uid != 0 && info.st_uid != m_memberUid)
        fail("read", EPERM, filePath(fileName) + " belongs to another user");
    // 0 is fine: the other process replaced the file after we opened it, and we read it whole.
    if (info.st_nlink > 1)
        fail("read", EPERM, filePath(fileName) + " has other names");
    if (info.st_size > kMaxFileSize)
        fail("read", EFBIG, filePath(fileName));

    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            fail("read", errno, filePath(fileName));
        if (count == 0)
            break;
        content.append(buffer, count);
        if (content.size() > kMaxFileSize)
            fail("read", EFBIG, filePath(fileName));
    }
    return content;
}

void SharedStoreFolder::write(std::string_view fileName, const QByteArray& bytes) const
{
    if (!isValidComponent(fileName))
        fail("write", EINVAL, "not a single file name");
    const Fd folder = openFolder();
    const std::string name(fileName);

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
        temporary = "." + name + "." + QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString() + ".tmp";
        fd = ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        fail("write", errno, filePath(fileName));
    const Fd file(fd);
    const auto discard = [&] { ::unlinkat(folder.get(), temporary.c_str(), 0); };

    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(file.get(), bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            discard();
            fail("write", error, filePath(fileName));
        }
        written += count;
    }
    if (::geteuid() == 0 && m_memberUid != 0
            && ::fchown(file.get(), m_memberUid, primaryGroup(m_memberUid).value_or(static_cast<gid_t>(-1))) != 0) {
        const int error = errno;
        discard();
        fail("give file to member", error, filePath(fileName));
    }
    if (::fchmod(file.get(), kPermissions) != 0 || ::fsync(file.get()) != 0) {
        const int error = errno;
        discard();
        fail("write", error, filePath(fileName));
    }
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        const int error = errno;
        discard();
        fail("write", error, filePath(fileName));
    }
}

void SharedStoreFolder::remove(std::string_view fileName) const
{
    if (!isValidComponent(fileName))
        fail("remove", EINVAL, "not a single file name");
    const Fd folder = openFolder();
    if (::unlinkat(folder.get(), std::string(fileName).c_str(), 0) != 0)
        fail("remove", errno, filePath(fileName));
}

} // namespace ravix
