/*
 * Puts each tunnel's processes into control groups named after the tunnel's uid, to limit their
 * tasks and memory and to end them together. detect() finds the hierarchies in which netd can make
 * groups and records which limits each one carries; the other methods go through that list. For
 * one uid the order is make(), openJoins() for the descriptors through which processes enter, and
 * end(). groupUids() finds the uids again from the folder names, which needs no record of earlier
 * calls.
 */
#include "platform/netext/netd/TunnelCgroups.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileError.h"
#include "platform/files/FolderEntries.h"

namespace ravix::platform::sandbox {

namespace {

// groupFolder() writes this prefix and groupUids() looks for it. With another value, groups made
// under the old one are no longer found.
constexpr std::string_view kGroupPrefix = "ravix-tunnel-";
constexpr char kNetdLeaf[] = "netd";

// Gives an empty string when the file cannot be opened, so callers treat a missing file like an
// empty one. It reads to the end in pieces, since files in /proc and cgroup folders do not report
// a usable size.
std::string readFile(const std::string& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd.isValid())
        return text;
    char buffer[4096];
    for (ssize_t size; (size = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(size));
    return text;
}

// Writes `value` in one write, as the kernel's control files want; errno tells why not.
bool writeFile(const std::string& path, std::string_view value)
{
    // Opened without O_CREAT: a control file the kernel does not offer makes this fail, which
    // end() relies on to notice that cgroup.kill is absent.
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return fd.isValid() && ::write(fd.get(), value.data(), value.size()) == ssize_t(value.size());
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find(separator, start), text.size());
        // Empty parts are dropped, so "a,,b," gives "a" and "b", and a newline at the end of a
        // file adds no empty line.
        if (end > start)
            parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool contains(const std::vector<std::string>& items, std::string_view item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

// mountinfo writes a space, tab, newline or backslash of a path as \ and three octal digits.
std::string unescape(std::string_view field)
{
    std::string result;
    for (size_t i = 0; i < field.size(); ++i) {
        // For "my\040dir" the digits 040 are 32 in octal, a space, and the result is "my dir". A
        // backslash without three octal digits after it is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            const auto [end, error] = std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
            if (error == std::errc() && end == field.data() + i + 4) {
                result += char(value);
                i += 3;
                continue;
            }
        }
        result += field[i];
    }
    return result;
}

struct Mount
{
    std::string root;  // the folder of the hierarchy mounted here
    std::string point; // where
    bool unified = false;
    std::vector<std::string> options; // a v1 hierarchy's controllers among them
};

std::vector<Mount> cgroupMounts()
{
    std::vector<Mount> mounts;
    for (const std::string& line : split(readFile("/proc/self/mountinfo"), '\n')) {
        const std::vector<std::string> fields = split(line, ' ');
        // A varying number of optional fields stands before the "-", so what follows is counted
        // from there: type, source, then the options. In "30 23 0:26 / /sys/fs/cgroup rw - cgroup2
        // cgroup2 rw" the root is "/", the point "/sys/fs/cgroup" and dash[1] "cgroup2".
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4)
            continue;
        const std::string& type = dash[1];
        if (type != "cgroup2" && type != "cgroup")
            continue;
        mounts.push_back({unescape(fields[3]), unescape(fields[4]), type == "cgroup2", split(dash[3], ',')});
    }
    return mounts;
}

// The folder of `path` (a group as /proc/self/cgroup names it) under `mount`; nullopt where the mount
// does not hold it.
std::optional<std::string> folderOf(const Mount& mount, const std::string& path)
{
    // With root "/", a path "/a/b" at point "/sys/fs/cgroup" becomes "/sys/fs/cgroup/a/b"; the
    // path "/" adds nothing, which avoids a trailing slash.
    if (mount.root == "/")
        return mount.point + (path == "/" ? "" : path);
    if (path == mount.root)
        return mount.point;
    // The added "/" keeps to whole names: under root "/a", the path "/a/b" gives the point plus
    // "/b", while "/ab" is not held by this mount.
    if (path.rfind(mount.root + "/", 0) == 0)
        return mount.point + path.substr(mount.root.size());
    return std::nullopt;
}

// Whether groups can be made in `folder` (a read-only cgroup file system, or a subtree not delegated to
// netd, cannot): one is made and removed. errno says why not.
bool canMakeGroups(const std::string& folder)
{
    // Only trying tells: permission bits do not show a read-only mount. After a failure errno is
    // still mkdir()'s, and detect() puts it in its message.
    const std::string probe = folder + "/ravix-probe-" + std::to_string(::getpid());
    if (::mkdir(probe.c_str(), 0755) != 0)
        return false;
    ::rmdir(probe.c_str());
    return true;
}

// The real root of the hierarchy, which the kernel lets give controllers to its children even
// while it holds processes; netd need not move out of it.
bool isRootGroup(const Mount& mount, const std::string& path)
{
    return mount.root == "/" && path == "/";
}

std::vector<pid_t> processesOf(const std::string& folder)
{
    std::vector<pid_t> pids;
    for (const std::string& line : split(readFile(folder + "/cgroup.procs"), '\n')) {
        pid_t pid = 0;
        // The kernel lists a process outside the reader's pid namespace as 0. It must be left out,
        // because kill(0, SIGKILL) in end() would hit netd's own process group.
        if (std::from_chars(line.data(), line.data() + line.size(), pid).ec == std::errc() && pid > 0)
            pids.push_back(pid);
    }
    return pids;
}

// Gives the children of cgroup2 group `folder` the controllers it has of `wanted`; those it gives. Why
// one is not given goes to `missing`.
std::vector<std::string> enableControllers(const std::string& folder, const std::vector<std::string>& wanted,
        bool mayMoveSelf, std::vector<std::string>& missing)
{
    std::string list = readFile(folder + "/cgroup.controllers");
    std::replace(list.begin(), list.end(), '\n', ' ');
    const std::vector<std::string> available = split(list, ' ');
    std::vector<std::string> given;
    for (const std::string& name : wanted) {
        if (!contains(available, name)) {
            missing.push_back(name + " controller: not given to " + folder);
            continue;
        }
        const std::string change = "+" + name;
        // One controller is written at a time, since the kernel takes a write to this file as a
        // whole or not at all: a refused "memory" would otherwise take "pids" with it.
        bool enabled = writeFile(folder + "/cgroup.subtree_control", change);
        // A group with processes gives its children no controllers. Where netd is its group's only
        // process (the unit's delegated subtree, or a scope of its own, which go with netd), it moves
        // into a leaf of its own; where others share it (a desktop session's scope), moving would not
        // help and would leave the leaf behind: the group stays as netd found it.
        if (!enabled && errno == EBUSY && mayMoveSelf) {
            const std::string leaf = folder + "/" + kNetdLeaf;
            const std::vector<pid_t> members = processesOf(folder);
            const bool alone = members.empty() || members == std::vector<pid_t>{::getpid()};
            if (!alone) {
                missing.push_back(name + " controller: " + folder + " holds other processes than ravix-netd");
                continue;
            }
            // A leaf that is already there is used again. Writing "0" to cgroup.procs moves the
            // writing process; `folder` then holds no process itself and the same change is tried
            // once more. The tunnels' groups are made in `folder`, next to the leaf.
            if ((::mkdir(leaf.c_str(), 0755) == 0 || errno == EEXIST)
                    && writeFile(leaf + "/cgroup.procs", "0"))
                enabled = writeFile(folder + "/cgroup.subtree_control", change);
        }
        if (enabled)
            given.push_back(name);
        else
            missing.push_back(
                    name + " controller: cannot give it in " + folder + " (" + std::strerror(errno) + ")");
    }
    return given;
}

} // namespace

TunnelCgroups TunnelCgroups::detect(TunnelLimits limits)
{
    TunnelCgroups cgroups;
    cgroups.m_limits = limits;
    std::optional<std::string> unifiedPath;
    std::vector<std::pair<std::vector<std::string>, std::string>> legacy; // controllers → path
    for (const std::string& line : split(readFile("/proc/self/cgroup"), '\n')) {
        // Only the first two colons separate fields, so a path may hold more. "0::/system.slice/x"
        // has the number 0 and no controllers, which marks cgroup2; "5:cpu,pids:/a" gives the
        // controllers cpu and pids with the path "/a".
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty())
            unifiedPath = path;
        else
            legacy.emplace_back(split(controllers, ','), path);
    }
    const std::vector<Mount> mounts = cgroupMounts();
    bool tasks = false;
    bool memory = false;
    bool unifiedFound = false;
    if (unifiedPath) {
        for (const Mount& mount : mounts) {
            const std::optional<std::string> folder =
                    mount.unified ? folderOf(mount, *unifiedPath) : std::nullopt;
            if (!folder)
                continue;
            unifiedFound = true;
            if (!canMakeGroups(*folder)) {
                cgroups.m_missing.push_back("cgroup2: cannot make groups in " + *folder + " ("
                        + std::strerror(errno) + "): no tunnel is ended as one group (cgroup.kill)");
                break;
            }
            const std::vector<std::string> given = enableControllers(*folder, {"pids", "memory"},
                    !isRootGroup(mount, *unifiedPath), cgroups.m_missing);
            tasks = contains(given, "pids");
            memory = contains(given, "memory");
            // Recorded even when neither controller was given: the group still serves to end a
            // tunnel's processes at once through cgroup.kill.
            cgroups.m_hierarchies.push_back({*folder, true, tasks, memory});
            break;
        }
    }
    for (const auto& [controllers, path] : legacy) {
        // The v1 hierarchies only fill gaps. Where cgroup2 gave pids but not memory, a v1 line
        // with pids is passed over and one with memory is used.
        const bool wantsTasks = !tasks && contains(controllers, "pids");
        const bool wantsMemory = !memory && contains(controllers, "memory");
        if (!wantsTasks && !wantsMemory)
            continue;
        for (const Mount& mount : mounts) {
            const bool serves = !mount.unified
                    && ((wantsTasks && contains(mount.options, "pids"))
                            || (wantsMemory && contains(mount.options, "memory")));
            const std::optional<std::string> folder = serves ? folderOf(mount, path) : std::nullopt;
            if (!folder)
                continue;
            if (!canMakeGroups(*folder)) {
                cgroups.m_missing.push_back("v1 " + std::string(wantsTasks ? "pids" : "memory")
                        + ": cannot make groups in " + *folder + " (" + std::strerror(errno) + ")");
                continue;
            }
            // Both flags can be set for one hierarchy that carries both controllers; a single
            // group there then gets both limits.
            cgroups.m_hierarchies.push_back({*folder, false, wantsTasks, wantsMemory});
            tasks = tasks || wantsTasks;
            memory = memory || wantsMemory;
            break;
        }
    }
    if (unifiedPath && !unifiedFound)
        cgroups.m_missing.push_back("cgroup2: ravix-netd's group " + *unifiedPath + " is not mounted");
    // What is said above for cgroup2 also covers a controller a v1 hierarchy gave after all.
    std::erase_if(cgroups.m_missing, [&](const std::string& item) {
        // Matches the opening words of the messages from enableControllers(), so a change of
        // wording there has to be made here too.
        return (tasks && item.rfind("pids controller:", 0) == 0)
                || (memory && item.rfind("memory controller:", 0) == 0);
    });
    if (!tasks)
        cgroups.m_missing.push_back("no pids controller: only RLIMIT_NPROC limits a tunnel's tasks");
    if (!memory)
        cgroups.m_missing.push_back("no memory controller: nothing limits a tunnel's memory");
    return cgroups;
}

bool TunnelCgroups::limitsTasks() const
{
    return std::any_of(m_hierarchies.begin(), m_hierarchies.end(), [](const auto& h) { return h.tasks; });
}

bool TunnelCgroups::limitsMemory() const
{
    return std::any_of(m_hierarchies.begin(), m_hierarchies.end(), [](const auto& h) { return h.memory; });
}

// Gives text such as "/sys/fs/cgroup/a (cgroup2, pids); /sys/fs/cgroup/memory/a (v1, memory)", or
// "none" without a hierarchy.
std::string TunnelCgroups::describe() const
{
    if (m_hierarchies.empty())
        return "none";
    std::ostringstream text;
    for (const Hierarchy& hierarchy : m_hierarchies) {
        text << (text.tellp() > 0 ? "; " : "") << hierarchy.folder
             << (hierarchy.unified ? " (cgroup2" : " (v1");
        if (hierarchy.tasks)
            text << ", pids";
        if (hierarchy.memory)
            text << ", memory";
        text << ")";
    }
    return text.str();
}

std::string TunnelCgroups::groupFolder(const Hierarchy& hierarchy, uid_t uid) const
{
    return hierarchy.folder + "/" + std::string(kGroupPrefix) + std::to_string(uid);
}

void TunnelCgroups::make(uid_t uid) const
{
    // Clears what an earlier tunnel with this uid left. The mkdir() below would fail on an
    // existing folder, and a process still in it would share the new tunnel's limits.
    if (!end(uid))
        throw FileError("empty the control groups of uid", std::to_string(uid), EBUSY,
                "its tasks do not end");
    for (const Hierarchy& hierarchy : m_hierarchies) {
        const std::string folder = groupFolder(hierarchy, uid);
        // When this or a limit below fails, the groups made so far stay until end() is called for
        // the uid.
        if (::mkdir(folder.c_str(), 0755) != 0)
            throw FileError("create control group", folder, errno);
        const std::string tasks = std::to_string(m_limits.tasks);
        const std::string memory = std::to_string(m_limits.memoryBytes);
        if (hierarchy.tasks && !writeFile(folder + "/pids.max", tasks))
            throw FileError("set pids.max of", folder, errno);
        const char* memoryFile = hierarchy.unified ? "/memory.max" : "/memory.limit_in_bytes";
        if (hierarchy.memory && !writeFile(folder + memoryFile, memory))
            throw FileError("set the memory limit of", folder, errno);
        // Nor into swap, where the kernel accounts for it (a file of its own; absent without accounting).
        if (hierarchy.memory && hierarchy.unified)
            writeFile(folder + "/memory.swap.max", "0");
        else if (hierarchy.memory)
            writeFile(folder + "/memory.memsw.limit_in_bytes", memory);
    }
}

// One descriptor for each hierarchy, in the order of m_hierarchies; a process that writes "0" to
// each enters all its groups. The folders must exist, so make() comes first. A failure throws, and
// no partial list is returned.
std::vector<UniqueFd> TunnelCgroups::openJoins(uid_t uid) const
{
    std::vector<UniqueFd> joins;
    for (const Hierarchy& hierarchy : m_hierarchies) {
        const std::string path = groupFolder(hierarchy, uid) + "/cgroup.procs";
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd.isValid())
            throw FileError("open", path, errno);
        joins.push_back(std::move(fd));
    }
    return joins;
}

std::vector<pid_t> TunnelCgroups::processesIn(const std::string& folder)
{
    return processesOf(folder);
}

bool TunnelCgroups::end(uid_t uid, std::chrono::milliseconds bound) const
{
    std::vector<std::string> folders;
    for (const Hierarchy& hierarchy : m_hierarchies) {
        std::string folder = groupFolder(hierarchy, uid);
        struct stat info = {};
        // Only folders that exist are worked on; for a uid without groups the list is empty, and
        // the first round returns true without waiting.
        if (::stat(folder.c_str(), &info) == 0)
            folders.push_back(std::move(folder));
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The wait starts at 0.5 ms and doubles to 1, 2, 4, 8 and 16 ms, then stays at 20 ms: quick
    // for processes that end at once, cheap for those that take longer.
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        // cgroup.kill takes every task of the group and its descendants in one step, a fork under way too;
        // a group without it (v1) gets SIGKILL for every process it lists, again each round.
        for (const std::string& folder : folders) {
            if (!writeFile(folder + "/cgroup.kill", "1")) {
                for (const pid_t pid : processesIn(folder))
                    ::kill(pid, SIGKILL);
            }
        }
        std::erase_if(folders, [](const std::string& folder) {
            // rmdir() refuses a group that still has processes or child groups. A folder where it
            // fails stays in the list and is tried again next round; one that is already gone
            // counts as removed.
            return processesIn(folder).empty() && (::rmdir(folder.c_str()) == 0 || errno == ENOENT);
        });
        if (folders.empty())
            return true;
        // Checked after the kill and the removal, so even a bound of zero gets one full round.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause); // the kill is taken on the way back to user space
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

std::vector<uid_t> TunnelCgroups::groupUids() const
{
    std::vector<uid_t> uids;
    for (const Hierarchy& hierarchy : m_hierarchies) {
        const UniqueFd fd(::open(hierarchy.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.isValid())
            continue;
        // Groups are found by name alone, so those an earlier netd process left are found too.
        for (const FolderEntry& entry : folderEntries(fd.get())) {
            uid_t uid = 0;
            const std::string& name = entry.name;
            if (name.rfind(kGroupPrefix, 0) != 0)
                continue;
            const char* digits = name.data() + kGroupPrefix.size();
            const auto [end, error] = std::from_chars(digits, name.data() + name.size(), uid);
            // The whole rest of the name must be a number that fits: "ravix-tunnel-61234" gives
            // 61234, while "ravix-tunnel-" and "ravix-tunnel-12x" are skipped. A uid with a group
            // in several hierarchies is listed once.
            if (error == std::errc() && end == name.data() + name.size()
                    && std::find(uids.begin(), uids.end(), uid) == uids.end())
                uids.push_back(uid);
        }
    }
    return uids;
}

} // namespace ravix::platform::sandbox
