/*
 * Decides who may use a Unix socket: the kernel reports the peer's ids, and these are compared
 * with our own user or, through CallerPolicy, with one allowed group. The user database is asked
 * only when neither the uid nor the effective group has settled the answer.
 */
#include "platform/files/PeerCredentials.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace ravix::platform {

namespace {

constexpr int kMaxGroups = 1024;

bool userIsInGroup(uid_t uid, gid_t group)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false; // a uid without a user entry has no supplementary groups
    if (found->pw_gid == group)
        return true;
    // With more than kMaxGroups groups getgrouplist() returns -1 and the user counts as no member;
    // on success count is the number of groups filled in.
    std::vector<gid_t> groups(kMaxGroups);
    int count = kMaxGroups;
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    }
    return false;
}

} // namespace

// geteuid() is asked at each call, so a change of our effective user counts at once.
bool PeerCredentials::isSelfOrRoot() const
{
    return uid == ::geteuid() || uid == 0;
}

std::optional<PeerCredentials> peerCredentials(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
            || length != sizeof(credentials))
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

CallerPolicy::CallerPolicy(std::optional<gid_t> allowedGroup)
    : m_group(allowedGroup)
{
}

bool CallerPolicy::isAllowed(const PeerCredentials& caller) const
{
    if (caller.uid == 0)
        return true;
    if (!m_group)
        return false;
    // A process can only run with a group it belongs to (or was given by a privileged parent).
    return caller.gid == *m_group || userIsInGroup(caller.uid, *m_group);
}

} // namespace ravix::platform
