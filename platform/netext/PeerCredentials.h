#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/files/PeerCredentials.h"

namespace ravix::platform {

// Who may use ravix-netd: root, or a member of one group (its primary group, the effective group of
// the connecting process, or a supplementary group in the group database).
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
