#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/UniqueFd.h"

namespace ravix::platform::sandbox {

// What one tunnel's provider and engine may use together, whatever they fork.
struct TunnelLimits
{
    std::uint64_t tasks = 256;                // processes and threads
    std::uint64_t memoryBytes = 256ull << 20; // resident memory and the kernel's for it
};

// A control group per tunnel uid, below netd's own group in each hierarchy that serves a tunnel: the
// cgroup2 one (cgroup.kill ends every task of a group in one step, whatever state its leader is in; its
// pids and memory controllers where netd's group has them, as in a delegated subtree of the unit), and the
// v1 pids and memory hierarchies where the machine mounts them apart (a hybrid layout). A provider joins
// its tunnel's groups between fork and exec, so everything it and its engine start is in them; nobody
// without root may leave them. Where a hierarchy is missing what it would give is missing: without
// cgroup2 the groups are emptied by killing what they list, without pids and memory nothing limits the
// tunnel but RLIMIT_NPROC on its uid. The sweep by uid (endProcessesOf()) holds in any case.
class TunnelCgroups
{
public:
    TunnelCgroups() = default; // no groups: every call is a no-op that succeeds

    // The hierarchies of this process's own groups. Where netd's cgroup2 group has controllers it cannot
    // give its children while it has processes, and netd is its only process (the unit's delegated
    // subtree), netd moves into a leaf of its own first; a group other processes share stays as it is. A
    // hierarchy where netd cannot make groups (read-only, not delegated) is left out, and said in
    // missing(). Never throws.
    static TunnelCgroups detect(TunnelLimits limits = {});

    bool isEmpty() const { return m_hierarchies.empty(); }
    bool limitsTasks() const;
    bool limitsMemory() const;
    const TunnelLimits& limits() const { return m_limits; }
    std::string describe() const; // for the log: the folders and what each gives
    // What detect() expected but could not use: each hierarchy or controller, with why and what the
    // tunnels go without. For the log.
    const std::vector<std::string>& missing() const { return m_missing; }

    // Ends what an earlier group of `uid` holds, then makes its groups with the limits. Throws FileError
    // (also when an earlier group would not empty).
    void make(uid_t uid) const;
    // The cgroup.procs of each of uid's groups, open for writing: a child writes "0" to each before it
    // execs. Throws FileError.
    std::vector<UniqueFd> openJoins(uid_t uid) const;
    // Kills every task in uid's groups, waits until none holds a task, and removes them. True when none
    // holds a task any more (also when there were none).
    bool end(uid_t uid, std::chrono::milliseconds bound = std::chrono::milliseconds(2000)) const;
    // The uids whose groups are there (a netd that died left them).
    std::vector<uid_t> groupUids() const;

    // Lower level, for tests: the pids cgroup.procs of the group `folder` lists.
    static std::vector<pid_t> processesIn(const std::string& folder);

private:
    struct Hierarchy
    {
        std::string folder; // netd's own group: the tunnels' groups are made in it
        bool unified = false;
        bool tasks = false;  // pids controller
        bool memory = false; // memory controller
    };

    std::string groupFolder(const Hierarchy& hierarchy, uid_t uid) const;

    std::vector<Hierarchy> m_hierarchies;
    std::vector<std::string> m_missing;
    TunnelLimits m_limits;
};

} // namespace ravix::platform::sandbox
