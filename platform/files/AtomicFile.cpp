/*
 * Replaces files by writing a temporary beside the target and renaming it over the target, and
 * reads files after checking them against the caller's rules. The path functions split the path,
 * open its folder and pass that descriptor to the functions that work by folder and name. A writer
 * is constructed, written to any number of times and committed once; an m_file of -1 marks it as
 * finished. Destroying it before the commit removes the temporary and leaves the target as it was.
 */
#include "platform/files/AtomicFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileError.h"
#include "platform/files/UniqueFd.h"

namespace ravix::platform {

namespace {

constexpr int kTemporaryAttempts = 8;

std::optional<gid_t> primaryGroup(uid_t uid)
{
    struct passwd entry = {};
    struct passwd* result = nullptr;
    char buffer[4096];
    // An unknown user gives a return of 0 with a null result, so both are tested.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &result) != 0 || !result)
        return std::nullopt;
    return entry.pw_gid;
}

std::string randomSuffix()
{
    return QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString();
}

// The folder part and the last component of `path`.
std::pair<std::string, std::string> splitPath(const QString& path)
{
    std::string native = QFile::encodeName(path).toStdString();
    // "/a/b/" becomes "/a" and "b", "/b" becomes "/" and "b", and a bare "b" is looked up in ".".
    // A lone "/" leaves an empty name, which isSingleName() refuses.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    const auto slash = native.rfind('/');
    if (slash == std::string::npos)
        return {".", native};
    return {slash == 0 ? "/" : native.substr(0, slash), native.substr(slash + 1)};
}

UniqueFd openParent(const std::string& folder, const std::string& path)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isValid())
        throw FileError("open folder of", path, errno);
    return fd;
}

} // namespace

// A slash would let the name reach outside the folder descriptor, and a NUL would cut it short in
// c_str().
bool isSingleName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
            && name.find('\0') == std::string_view::npos;
}

// Returns 0 or an errno value instead of throwing. It does nothing unless the process runs as root
// and the user is another one; a group of -1 leaves the group unchanged.
int giveTo(int fd, uid_t user)
{
    if (::geteuid() != 0 || user == 0)
        return 0;
    return ::fchown(fd, user, primaryGroup(user).value_or(static_cast<gid_t>(-1))) == 0 ? 0 : errno;
}

AtomicFileWriter::AtomicFileWriter(int folderFd, std::string name, WriteRules rules, std::string path)
    : m_name(std::move(name))
    , m_rules(rules)
    , m_path(std::move(path))
{
    if (!isSingleName(m_name))
        throw FileError("write", m_path, EINVAL, "is not a single file name");
    // The writer holds its own duplicate, so the caller may close its descriptor at once.
    m_folder = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (m_folder < 0)
        throw FileError("open folder of", m_path, errno);
    // O_EXCL refuses a name already taken, and only that error is worth another random name. Mode
    // 0600 keeps the content private until commit() sets the final mode.
    for (int attempt = 0; attempt < kTemporaryAttempts && m_file < 0; ++attempt) {
        m_temporary = "." + m_name + "." + randomSuffix() + ".tmp";
        m_file = ::openat(m_folder, m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0600);
        if (m_file < 0 && errno != EEXIST)
            break;
    }
    if (m_file < 0) {
        // The destructor does not run when a constructor throws, so the folder is closed here,
        // after saving errno from being overwritten.
        const int error = errno;
        ::close(m_folder);
        throw FileError("create temporary for", m_path, error);
    }
}

AtomicFileWriter::~AtomicFileWriter()
{
    cancel();
    ::close(m_folder);
}

void AtomicFileWriter::cancel()
{
    // After a commit or an earlier cancel there is nothing left to undo, which lets the destructor
    // call this unconditionally.
    if (m_file < 0)
        return;
    ::close(std::exchange(m_file, -1));
    ::unlinkat(m_folder, m_temporary.c_str(), 0);
}

void AtomicFileWriter::failWith(const char* operation, int error)
{
    cancel();
    throw FileError(operation, m_path, error);
}

void AtomicFileWriter::write(const char* data, qsizetype size)
{
    if (m_file < 0)
        throw FileError("write", m_path, EBADF);
    qsizetype written = 0;
    // A write may take only part of the data: if 4096 of 10000 bytes go through, the next call
    // starts at 4096 with 5904 left. A count of 0 becomes EIO rather than an endless loop.
    while (written < size) {
        const ssize_t count = ::write(m_file, data + written, static_cast<size_t>(size - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            failWith("write", count < 0 ? errno : EIO);
        written += count;
    }
}

void AtomicFileWriter::commit()
{
    if (m_file < 0)
        throw FileError("write", m_path, EBADF);
    if (m_rules.giveTo) {
        if (const int error = giveTo(m_file, *m_rules.giveTo))
            failWith("give to member", error);
    }
    // Set after the change of owner, which can clear set-user-ID and set-group-ID bits. Unlike the
    // mode given at creation, this one is not reduced by the umask.
    if (::fchmod(m_file, m_rules.mode) != 0)
        failWith("set permissions of", errno);
    // Flushed before the rename, so the target's name does not come to stand for content that
    // never reached the disk.
    if (m_rules.durable && ::fsync(m_file) != 0)
        failWith("fsync", errno);
    // The descriptor is given up even when close fails, so cancel() would do nothing now and the
    // temporary is removed by hand.
    if (::close(std::exchange(m_file, -1)) != 0) {
        const int error = errno;
        ::unlinkat(m_folder, m_temporary.c_str(), 0);
        throw FileError("close", m_path, error);
    }
    if (::renameat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(m_folder, m_temporary.c_str(), 0);
        throw FileError("rename", m_path, error);
    }
}

void writeFileAtomicallyAt(int folderFd, const std::string& name, const QByteArray& bytes,
        const WriteRules& rules, const std::string& path)
{
    AtomicFileWriter file(folderFd, name, rules, path);
    file.write(bytes);
    file.commit();
}

void writeFileAtomically(const QString& path, const QByteArray& bytes, const WriteRules& rules)
{
    const auto [folder, name] = splitPath(path);
    const std::string shown = path.toStdString();
    const UniqueFd parent = openParent(folder, shown);
    writeFileAtomicallyAt(parent.get(), name, bytes, rules, shown);
}

QByteArray readFileAt(int folderFd, const std::string& name, const ReadRules& rules, const std::string& path)
{
    if (!isSingleName(name))
        throw FileError("read", path, EINVAL, "is not a single file name");
    // O_NONBLOCK: a planted FIFO must not hang the reader.
    const int noFollow = rules.followLink ? 0 : O_NOFOLLOW;
    const UniqueFd file(::openat(folderFd, name.c_str(), O_RDONLY | noFollow | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid()) {
        const int error = errno;
        // With O_NOFOLLOW, ELOOP means the name itself is a link; when links are followed it means
        // too many of them, so the plain error is kept.
        throw FileError("read", path, error, error == ELOOP && noFollow ? "is a link" : "");
    }
    struct stat info = {};
    // Checks the open descriptor, not the name, so the answers belong to the very file read below.
    if (::fstat(file.get(), &info) != 0)
        throw FileError("read", path, errno);
    if (!S_ISREG(info.st_mode))
        throw FileError("read", path, EINVAL, "is not a regular file");
    if (!rules.owners.empty()
            && std::find(rules.owners.begin(), rules.owners.end(), info.st_uid) == rules.owners.end())
        throw FileError("read", path, EPERM, "belongs to another user");
    // 0 is fine: the file was replaced after we opened it, and we read it whole.
    if (info.st_nlink > 1 && !rules.otherNames)
        throw FileError("read", path, EPERM, "has other names");
    if (rules.writableByOwnerOnly && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw FileError("read", path, EPERM, "is writable by others");
    if (rules.maxSize >= 0 && info.st_size > rules.maxSize)
        throw FileError("read", path, EFBIG);

    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw FileError("read", path, errno);
        if (count == 0)
            break;
        content.append(buffer, count);
        // The file may grow after the first size check: with a limit of 10000 and 12000 bytes now
        // there, full reads reach 4096, 8192, then 12000 and throw.
        if (rules.maxSize >= 0 && content.size() > rules.maxSize)
            throw FileError("read", path, EFBIG);
    }
    return content;
}

QByteArray readFile(const QString& path, const ReadRules& rules)
{
    const auto [folder, name] = splitPath(path);
    const std::string shown = path.toStdString();
    const UniqueFd parent = openParent(folder, shown);
    return readFileAt(parent.get(), name, rules, shown);
}

} // namespace ravix::platform
