#pragma once

#include <QString>

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/files/UniqueFd.h"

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

// What netd prepares for a provider that runs without privileges, and takes away when it has ended.
namespace sandbox {

// Between fork and exec (async-signal-safe only): drops to `identity` for good, with no supplementary
// groups, empty capability sets (bounding set too, where netd may change it) and no_new_privs. False
// when any step failed; the child must not go on then.
bool dropPrivileges(const ProviderIdentity& identity);

// Ends every process whose real, effective or saved uid is `uid` (never root's): a child that becomes
// `uid` signals all it may (the kernel does that in one pass, and a fork under way cannot slip through),
// until none of them runs any more (zombies run nothing). False when some still ran after `bound`.
bool endProcessesOf(uid_t uid, std::chrono::milliseconds bound = std::chrono::milliseconds(2000));
// The tunnel uids some process runs under now.
std::set<uid_t> tunnelUidsInUse();

// Lets the tunnel group open /dev/net/tun where its mode does not let everybody (an entry in its
// access list). Throws FileError.
void allowTunDevice(gid_t tunnelGroup);
// A persistent tun device `name` owned by `identity`, which openvpn attaches to without CAP_NET_ADMIN;
// an existing one is taken over (given to `identity`). Throws NetworkConfigError, also while an engine
// still holds it.
void prepareTunDevice(const std::string& name, const ProviderIdentity& identity);
// Removes the persistent device `name` once nothing holds it any more; false when it is still held
// (its engine lives on) or was not there. Never throws.
bool removeTunDevice(const std::string& name);

// The base of the providers' runtime folders: root's, which only root may write, which others may enter.
// Throws FileError.
void ensureRuntimeBase(const QString& base);
// A new folder below `base` for one provider, owned by `identity`, mode 0700. Throws FileError.
QString makeRuntimeFolder(const QString& base, const ProviderIdentity& identity);
// Removes one provider's runtime folder and all in it, without following links, also where the provider's
// user swaps a folder in it for a link meanwhile. Never throws.
void removeRuntimeFolder(const QString& folder);
// Removes every provider runtime folder below `base` (a netd that died left them). Returns how many.
int sweepRuntimeFolders(const QString& base);

// The per-member folders of the token and status files: `base` is root's, entered by everyone but the
// tunnel group; `<base>/<uid>` belongs to the member, mode 0770, and its ACL (also the default one, for
// every file made in it) gives the member and the tunnel group read and write, nobody else. Nobody but
// root can make either. Files already in the folder get the list only where the member or a tunnel made
// them (their owner) and they have no other name: never a file of root's or another user's that the
// member moved in. Without a tunnel group (providers as root) the folder keeps its group and gets no
// list. Throws FileError.
void ensureMemberBase(const QString& base, gid_t tunnelGroup);
UniqueFd openMemberFolder(const QString& base, uid_t member, std::optional<gid_t> tunnelGroup);

// The identities the tunnels run under, one uid of TunnelUids.h each. A uid is claimed through a lock on
// a file of its own in `claimFolder`, for as long as its tunnel runs, so that several netds on one machine
// (tests side by side) never hand out the same one; a uid some user entry names is never taken. Before a
// uid is handed out and when its tunnel has ended, every process of it is ended (endProcessesOf()); one
// whose processes would not end stays claimed until a later claim() finds them gone.
class TunnelIdentities
{
public:
    TunnelIdentities(gid_t tunnelGroup, QString claimFolder);
    ~TunnelIdentities(); // releases every claim, ending what runs under it

    TunnelIdentities(const TunnelIdentities&) = delete;
    TunnelIdentities& operator=(const TunnelIdentities&) = delete;

    gid_t tunnelGroup() const { return m_group; }
    // A uid no other tunnel has, free of processes. Throws FileError when none is free.
    ProviderIdentity claim();
    // Ends every process of the uid, then lets it go. Never throws.
    void release(uid_t uid);
    // Daemon start: ends the processes of tunnel uids that no running netd claims (what the tunnels of a
    // netd that died left). Returns how many uids had some.
    int endUnclaimed();

private:
    UniqueFd lock(uid_t uid) const; // invalid when another holds it

    gid_t m_group;
    QString m_claimFolder;
    std::map<uid_t, UniqueFd> m_claims;
    std::set<uid_t> m_stuck; // claimed, but their processes did not end yet
    uid_t m_next = 0;        // the offset the next claim tries first: a uid is not used again soon
};

} // namespace sandbox

} // namespace ravix::platform
