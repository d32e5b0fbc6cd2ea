#pragma once

#include <string>
#include <vector>

#include "platform/netext/wire/TunnelNetworkSettings.h"
#include "platform/netmon/LinkNetworks.h"

namespace ravix::platform {

// What is left of the routes a provider asks to keep outside a tunnel that includes all networks (a
// server's net_gateway push), by the block's rule for local networks: a network on one of the machine's
// links that lies within the local ranges (LocalRanges.h) stays outside, narrowed to the link's network
// where it holds more; any other is refused, and so is every one where the profile sends local networks
// through the tunnel. The routes kept go through the machine's own path (no gateway of the provider's).
struct OutsideRoutes
{
    std::vector<IpRoute> kept;
    std::vector<std::string> refused; // for the log: "198.51.100.0/24: outside the local ranges"
};

OutsideRoutes outsideRoutes(const std::vector<IpRoute>& asked, const std::vector<LinkNetwork>& links,
        bool localNetworksAllowed);

} // namespace ravix::platform
