#pragma once

#include <sys/types.h>

namespace ravix::platform {

// The uids the tunnels run under: ravix-netd gives each tunnel's provider and engine one of these, which
// no other tunnel has while it runs, in the tunnel group. No user entry names them, and nothing else on a
// Debian machine hands them out: below the subordinate ids useradd gives (100000 on), above the 16-bit
// ids. Files a provider writes in its member's folder belong to one of them.
inline constexpr uid_t kFirstTunnelUid = 89600;
inline constexpr uid_t kTunnelUidCount = 256;

constexpr bool isTunnelUid(uid_t uid)
{
    return uid >= kFirstTunnelUid && uid - kFirstTunnelUid < kTunnelUidCount;
}

} // namespace ravix::platform
