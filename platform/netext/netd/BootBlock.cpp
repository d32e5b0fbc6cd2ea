/*
 * Picks out the stored profiles whose tunnel starts by itself and takes in all networks, so that
 * the block can be in place ahead of the daemon.
 */
#include "platform/netext/netd/BootBlock.h"

namespace ravix::platform {

bool wantsBlockFromBoot(const TunnelProfile& profile)
{
    return profile.isEnabled && profile.isOnDemandEnabled && profile.hasConnectOnDemandRule()
            && profile.protocolConfiguration && profile.protocolConfiguration->includeAllNetworks;
}

std::vector<std::string> profilesWantingBlockFromBoot(const ProfileStore& store, std::vector<uid_t>& unread)
{
    std::vector<std::string> wanting;
    for (const uid_t uid : store.members()) {
        try {
            for (const TunnelProfile& profile : store.load(uid)) {
                if (wantsBlockFromBoot(profile))
                    wanting.push_back(std::to_string(uid) + "/" + profile.id);
            }
        } catch (const std::exception&) {
            // A failure costs only this member's profiles; the loop goes on with the others.
            unread.push_back(uid);
        }
    }
    return wanting;
}

} // namespace ravix::platform
