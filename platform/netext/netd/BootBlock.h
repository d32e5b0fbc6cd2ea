#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/netext/netd/ProfileStore.h"
#include "platform/netext/wire/TunnelProfile.h"

namespace ravix::platform {

// The block from boot. A profile that starts on demand and includes all networks has ravix-netd hold the
// machine's block as soon as it starts; ravix-netd-block.service (ordered before the network comes up)
// puts the same block in place earlier, so that nothing leaves between the network's start and the
// daemon's. ravix-netd adopts the table when its on-demand tunnel holds the block, and removes it when
// none does.

// True for a profile whose tunnel ravix-netd starts on its own and blocks for.
bool wantsBlockFromBoot(const TunnelProfile& profile);

// The ids of the stored profiles that want the block from boot, as "<uid>/<id>". A member's file that
// does not read is left out, as ravix-netd's start leaves it, and named in `unread`.
std::vector<std::string> profilesWantingBlockFromBoot(const ProfileStore& store, std::vector<uid_t>& unread);

} // namespace ravix::platform
