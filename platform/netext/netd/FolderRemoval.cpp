#include "platform/netext/netd/FolderRemoval.h"

#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravix::platform::sandbox {

namespace {

// Folders this far down keep their place in the reading open while the walk is below them; deeper ones are
// opened again through ".." (checked to be the same folder) and read from their start. A walk holds at
// most this many descriptors, whatever the depth.
constexpr std::size_t kHeldLevels = 128;

using Identity = std::pair<dev_t, ino_t>;

struct Level
{
    std::string name; // in the folder above
    Identity identity;
    DIR* dir = nullptr;
    bool whole = false; // removed with all in it; else searched for the owner's files
};

std::optional<Level> openLevel(int parentFd, const char* name, bool whole)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info = {};
    DIR* dir = ::fstat(fd, &info) == 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    return Level{name, {info.st_dev, info.st_ino}, dir, whole};
}

// One removal: a stack of the folders it is in, without recursion, so that no depth is too deep.
class Walk
{
public:
    explicit Walk(std::function<bool(uid_t)> owns = {}, std::set<Identity> kept = {})
        : m_owns(std::move(owns))
        , m_kept(std::move(kept))
    {
    }

    // Walks the folder `path`; true when it was a folder.
    bool run(const QByteArray& path, bool whole)
    {
        std::optional<Level> root = openLevel(AT_FDCWD, path.constData(), whole);
        if (!root)
            return false;
        m_device = root->identity.first;
        m_stack.push_back(std::move(*root));
        while (!m_stack.empty()) {
            Level& top = m_stack.back();
            errno = 0;
            const dirent* entry = ::readdir(top.dir);
            if (!entry) {
                finish();
                continue;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || passed(name))
                continue;
            if (top.whole)
                removeEntry(name);
            else
                searchEntry(name);
        }
        return true;
    }

    RemovalCount count;

private:
    int topFd() const { return ::dirfd(m_stack.back().dir); }

    // An entry the walk left in place (a folder read again from its start meets it again).
    bool passed(const std::string& name) const
    {
        struct stat info = {};
        return !m_passed.empty() && ::fstatat(topFd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                && m_passed.contains({info.st_dev, info.st_ino});
    }

    void pass(const std::string& name)
    {
        struct stat info = {};
        if (::fstatat(topFd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            m_passed.insert({info.st_dev, info.st_ino});
    }

    void stay(const std::string& name)
    {
        ++count.stayed;
        pass(name);
    }

    void removeEntry(const std::string& name)
    {
        if (::unlinkat(topFd(), name.c_str(), 0) == 0) {
            ++count.removed;
            return;
        }
        if (errno == EISDIR && descend(name, true))
            return;
        // Not a folder any more (swapped for a link meanwhile), or one the walk may not enter.
        if (::unlinkat(topFd(), name.c_str(), 0) == 0)
            ++count.removed;
        else if (errno != ENOENT)
            stay(name);
    }

    void searchEntry(const std::string& name)
    {
        struct stat info = {};
        if (::fstatat(topFd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (m_owns && m_owns(info.st_uid)) {
            if (S_ISDIR(info.st_mode)) {
                if (!descend(name, true))
                    stay(name);
            } else if (::unlinkat(topFd(), name.c_str(), 0) == 0) {
                ++count.removed;
            } else if (errno != ENOENT) {
                stay(name);
            }
            return;
        }
        if (S_ISDIR(info.st_mode) && info.st_dev == m_device && !m_kept.contains({info.st_dev, info.st_ino})
                && descend(name, false))
            return;
        m_passed.insert({info.st_dev, info.st_ino});
    }

    // Into the folder `name` of the top one, never through a link nor onto another file system.
    bool descend(const std::string& name, bool whole)
    {
        std::optional<Level> inner = openLevel(topFd(), name.c_str(), whole);
        if (!inner)
            return false;
        if (inner->identity.first != m_device) {
            ::closedir(inner->dir);
            return false;
        }
        if (m_stack.size() >= kHeldLevels) {
            ::closedir(m_stack.back().dir);
            m_stack.back().dir = nullptr;
        }
        m_stack.push_back(std::move(*inner));
        return true;
    }

    // The top folder is read to its end: removed (or left, when something in it stays), and the walk goes
    // on in the folder above.
    void finish()
    {
        Level done = std::move(m_stack.back());
        m_stack.pop_back();
        if (m_stack.empty()) {
            ::closedir(done.dir);
            return;
        }
        Level& parent = m_stack.back();
        if (!parent.dir) {
            std::optional<Level> above = openLevel(::dirfd(done.dir), "..", parent.whole);
            if (!above || above->identity != parent.identity) {
                // Moved away meanwhile: what the walk has not reached stays where it is now.
                if (above)
                    ::closedir(above->dir);
                ::closedir(done.dir);
                count.stayed += m_stack.size() + 1;
                for (Level& level : m_stack) {
                    if (level.dir)
                        ::closedir(level.dir);
                }
                m_stack.clear();
                return;
            }
            parent.dir = above->dir;
        }
        ::closedir(done.dir);
        if (!done.whole) {
            m_passed.insert(done.identity);
            return;
        }
        if (::unlinkat(::dirfd(parent.dir), done.name.c_str(), AT_REMOVEDIR) == 0) {
            ++count.removed;
        } else {
            ++count.stayed;
            m_passed.insert(done.identity);
        }
    }

    std::function<bool(uid_t)> m_owns; // whose files a search removes
    dev_t m_device = 0;
    std::vector<Level> m_stack;
    std::set<Identity> m_passed; // left in place: a folder read again from its start skips them
    std::set<Identity> m_kept;   // folders a search does not enter
};

} // namespace

RemovalCount removeFolderTree(const QByteArray& path)
{
    Walk walk;
    if (!walk.run(path, true)) {
        if (::unlink(path.constData()) == 0) // a link or a file in its place goes as itself
            ++walk.count.removed;
        return walk.count;
    }
    if (::rmdir(path.constData()) == 0)
        ++walk.count.removed;
    else if (errno != ENOENT)
        ++walk.count.stayed;
    return walk.count;
}

RemovalCount removeOwnedBelow(const QByteArray& place, uid_t owner, const std::vector<QByteArray>& kept)
{
    return removeOwnedBelow(
            place, [owner](uid_t uid) { return uid == owner; }, kept);
}

RemovalCount removeOwnedBelow(const QByteArray& place, const std::function<bool(uid_t)>& owns,
        const std::vector<QByteArray>& kept)
{
    std::set<Identity> keptFolders;
    for (const QByteArray& folder : kept) {
        struct stat info = {};
        if (::stat(folder.constData(), &info) == 0)
            keptFolders.insert({info.st_dev, info.st_ino});
    }
    Walk walk(owns, std::move(keptFolders));
    walk.run(place, false);
    return walk.count;
}

BackgroundRemover::~BackgroundRemover()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_posted.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundRemover::post(std::function<void()> job)
{
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_posted.notify_one();
}

void BackgroundRemover::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_posted.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // stopping, with everything done
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace ravix::platform::sandbox
