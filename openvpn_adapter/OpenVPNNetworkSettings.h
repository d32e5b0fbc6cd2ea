#pragma once

#include "platform/json/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace ravix {

// An address of the tunnel device: "10.8.0.2"/24, or a point-to-point address with its peer.
struct OpenVPNAddress
{
    std::string address;
    int prefixLength = 0;
    std::string peer; // point-to-point peer, "" for a subnet address

    bool operator==(const OpenVPNAddress&) const = default;
};

// A route into the tunnel: network/prefix, optionally via a gateway, optionally with a metric.
struct OpenVPNRoute
{
    std::string network;
    int prefixLength = 0;
    std::string gateway; // "" = on the device
    int metric = -1;     // -1 = not given

    bool operator==(const OpenVPNRoute&) const = default;
};

// The network settings of a connected tunnel, built from what the server pushed; the delegate applies
// them to the tunnel device, which openvpn has opened and left down without an address.
struct OpenVPNNetworkSettings
{
    std::string tunnelDevice;  // "ravix0"
    std::string remoteAddress; // the VPN server's address (keep it reachable outside the tunnel)
    int mtu = 0;               // 0 = not given
    std::optional<OpenVPNAddress> ipv4Address;
    std::optional<OpenVPNAddress> ipv6Address;
    std::string ipv4Gateway; // the tunnel's IPv4 gateway, "" when not given
    std::string ipv6Gateway;
    std::vector<OpenVPNRoute> ipv4Routes;
    std::vector<OpenVPNRoute> ipv6Routes;
    std::vector<std::string> dnsServers;    // IPv4 and IPv6
    std::vector<std::string> searchDomains; // DOMAIN and DOMAIN-SEARCH
    bool fullTunnel = false;                // the default IPv4 route goes into the tunnel (redirect-gateway)
    bool fullTunnelIPv6 = false;            // the same for IPv6 (redirect-gateway ipv6)

    bool operator==(const OpenVPNNetworkSettings&) const = default;

    // The JSON form that the up hook sends to the adapter. fromJson() checks every address again and
    // returns nothing for a malformed or inconsistent record.
    json::Json toJson() const;
    static std::optional<OpenVPNNetworkSettings> fromJson(const json::Json& value);

    // One line for logs: device, addresses, routes, DNS; holds no secret.
    std::string description() const;
};

} // namespace ravix
