#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "platform/netext/netd/FolderRemoval.h"
#include "platform/netext/netd/TunnelCgroups.h"

namespace ravix::platform {

// Whom one tunnel's provider and engine run as: a uid of their own (TunnelUids.h), without capabilities,
// with the tunnel group (whose traffic passes the block, and which their files get) as their effective
// group, and the tunnel's own group number as their real group: a real group other than the effective one
// at exec is a change of identity to the kernel, which leaves the program undumpable (and in secure mode:
// the C library ignores LD_* and the like).
struct ProviderIdentity
{
    uid_t uid = 0;
    gid_t gid = 0;    // the tunnel group
    gid_t ownGid = 0; // the tunnel's own, named by no group entry
};

namespace sandbox {

// Ends every process with a task whose real, effective or saved uid is `uid` (never root's): a child that
// becomes `uid` signals all it may (the kernel does that in one pass, and a fork under way cannot slip
// through), until no task of one runs any more. Every thread counts: a process whose leader thread has
// exited while another runs is still running. False when some still ran after `bound`.
bool endProcessesOf(uid_t uid, std::chrono::milliseconds bound = std::chrono::milliseconds(2000));
// The tunnel uids some task runs under now.
std::set<uid_t> tunnelUidsInUse();

// The identities the tunnels run under, one uid of TunnelUids.h each. A uid is claimed through a lock on
// a file of its own in `claimFolder`, for as long as its tunnel runs, so that several netds on one machine
// (tests side by side) never hand out the same one; a uid some user entry names is never taken. Each
// tunnel gets control groups of its own (TunnelCgroups), made at the claim and removed at the release.
// Before a uid is handed out and when its tunnel has ended, its groups are killed and must be empty, and
// every process of the uid is ended (endProcessesOf()); one whose tasks would not end stays claimed until
// a later claim() finds them gone. A uid is never handed out while a task of it lives. The sweep reads
// every task of the machine: the next uid is claimed and swept ahead, as a spare (at the daemon's start
// and when a tunnel ends), so that a tunnel's start does not wait for it. A claimed uid runs nothing
// until its tunnel starts: no tunnel or other netd can start a process under it meanwhile.
class TunnelIdentities
{
public:
    // What the tunnels write below `keptFolders` (the members' folders; the runtime folders, which go
    // apart) is not swept with the shared places when their uids are released, wherever it is.
    TunnelIdentities(gid_t tunnelGroup, QString claimFolder, TunnelCgroups cgroups = {},
            QStringList keptFolders = {});
    ~TunnelIdentities(); // releases every claim, ending what runs under it

    TunnelIdentities(const TunnelIdentities&) = delete;
    TunnelIdentities& operator=(const TunnelIdentities&) = delete;

    gid_t tunnelGroup() const { return m_group; }
    const TunnelCgroups& cgroups() const { return m_cgroups; }
    // A uid no other tunnel has, free of tasks, with its control groups made. Throws FileError when none
    // is free. One claimed while the start's sweep of idle uids' files runs may not have been reached by
    // it: what the uid left in the shared places is removed apart, at once, and readyGate() tells when.
    ProviderIdentity claim();
    // For the claimed uid's first process, before it becomes the uid: one byte comes, 'y' once nothing the
    // uid left in the shared places remains, anything else (or the end) when something stayed. Invalid
    // when there is nothing to wait for. Taken once.
    UniqueFd readyGate(uid_t uid);
    // The cgroup.procs of the claimed uid's groups, for its provider to join before it execs. Throws
    // FileError.
    std::vector<UniqueFd> cgroupJoins(uid_t uid) const { return m_cgroups.openJoins(uid); }
    // Ends every task of the uid, then lets it go once its runtime folder and what the uid owns in the
    // places every user may write (/tmp, /var/tmp, /dev/shm, /run/lock, /dev/mqueue) are removed: the
    // removal runs on a thread of its own, and the uid stays claimed until it is done. Never throws.
    void release(uid_t uid, const QString& runtimeFolder = {});
    // Daemon start: ends the tasks and removes the groups and the files in those places of tunnel uids
    // that no running netd claims (what the tunnels of a netd that died left), and readies the spare.
    // What tunnel uids that no netd claims and nothing runs under own in those places goes too, on the
    // remover (their tasks were gone before: no group or task told of them), the spare's among them: it
    // is not handed out until that ends. Returns how many uids had tasks or groups.
    int endUnclaimed();
    // Daemon start: removes the provider runtime folders below `base` (those there now), on the remover.
    void removeLeftRuntimeFolders(const QString& base);
    std::optional<uid_t> spare() const { return m_spare; }        // claimed and swept for the next claim()
    bool sweepingAtStart() const { return m_startSweep->load(); } // endUnclaimed()'s files

private:
    UniqueFd lock(uid_t uid) const;                                // invalid when another holds it
    bool endAll(uid_t uid, std::chrono::milliseconds bound) const; // groups, then the sweep by uid
    std::optional<uid_t> claimSwept(); // the next free uid in turn, locked and swept; nullopt: none
    void prepareSpare() noexcept;
    // Removes what `uid` left in the shared places on the remover, then lets go of `claim`.
    void removeLeftFiles(uid_t uid, UniqueFd claim, const QString& runtimeFolder = {});
    // Removes what idle tunnel uids own in the shared places, on the remover.
    void removeFilesOfIdleUids();
    // Removes what `uid` left in the shared places on the claim sweeper; the gate's read end.
    UniqueFd sweepBeforeUse(uid_t uid);

    gid_t m_group;
    QString m_claimFolder;
    TunnelCgroups m_cgroups;
    std::vector<QByteArray> m_keptPaths; // the shared places' folders whose files stay
    std::map<uid_t, UniqueFd> m_claims;
    std::set<uid_t> m_stuck;      // claimed, but their tasks did not end yet
    uid_t m_next = 0;             // the offset the next claim tries first: a uid is not used again soon
    std::optional<uid_t> m_spare; // claimed and swept ahead of the next claim(), its groups not made yet
    // The start's sweep of idle uids' files is under way: the spare is not handed out meanwhile.
    std::shared_ptr<std::atomic<bool>> m_startSweep = std::make_shared<std::atomic<bool>>(false);
    std::map<uid_t, UniqueFd> m_gates; // readyGate()'s, until taken or released
    // The claims' own sweeps: never behind the start's sweep, which may take long.
    BackgroundRemover m_claimSweeper;
    BackgroundRemover m_remover; // first to go: waits for the removals under way
};

} // namespace sandbox

} // namespace ravix::platform
