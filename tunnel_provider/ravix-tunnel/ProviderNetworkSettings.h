#pragma once

#include "openvpn_adapter/OpenVPNNetworkSettings.h"
#include "platform/netext/TunnelTypes.h"

namespace ravix {

// The tunnel's network settings as ravix-netd takes them, built from what the engine pushed: the
// addresses, routes into the tunnel (the IPv4 and IPv6 default routes when the server redirects the
// gateway), DNS servers and search domains, MTU and the server's address.
platform::TunnelNetworkSettings tunnelNetworkSettings(const OpenVPNNetworkSettings& settings);

// The provider's own policy before it applies them: with IPv4 settings, the IPv4 default route is the
// only included IPv4 route; with DNS settings, every DNS query goes to the tunnel's servers. IPv6,
// excluded routes and the rest stay as they are.
platform::TunnelNetworkSettings routeAllIPv4AndDnsIntoTunnel(platform::TunnelNetworkSettings settings);

} // namespace ravix
