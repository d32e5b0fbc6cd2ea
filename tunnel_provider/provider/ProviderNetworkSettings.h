#pragma once

#include "openvpn_adapter/OpenVPNNetworkSettings.h"
#include "platform/netext/wire/TunnelNetworkSettings.h"

namespace ravix {

// The platform's form of the settings the engine built from the server's pushed options: device,
// server, MTU, addresses, routes (the engine's default routes included; those the server keeps outside
// the tunnel as excluded routes) and DNS. Throws
// std::invalid_argument naming a value that is no address.
platform::TunnelNetworkSettings toTunnelNetworkSettings(const OpenVPNNetworkSettings& settings);

// What the provider asks for on top of the engine's settings: with IPv4 settings, the IPv4 default
// route as the only included IPv4 route (the others it replaces become covered routes); with DNS
// settings, the match-all domain, so that every query goes to the tunnel's servers. Everything else stays
// as built.
void routeAllThroughTunnel(platform::TunnelNetworkSettings& settings);

} // namespace ravix
