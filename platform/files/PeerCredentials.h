#pragma once

#include <sys/types.h>

#include <optional>

namespace ravix::platform {

// Who is at the other end of a connected Unix socket, as the kernel saw it at connect time.
struct PeerCredentials
{
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;

    // Our own effective user or root: the callers a socket of one user's service accepts.
    bool isSelfOrRoot() const;
};

// SO_PEERCRED of `fd`; nullopt when the kernel cannot say (not a Unix socket, closed).
std::optional<PeerCredentials> peerCredentials(int fd);

// Who may use a socket of root's service: root, or a member of one group (its primary group, the
// effective group of the connecting process, or a supplementary group in the group database).
class CallerPolicy
{
public:
    explicit CallerPolicy(std::optional<gid_t> allowedGroup);

    bool isAllowed(const PeerCredentials& caller) const;
    std::optional<gid_t> allowedGroup() const { return m_group; }

private:
    std::optional<gid_t> m_group; // nullopt: root only
};

} // namespace ravix::platform
