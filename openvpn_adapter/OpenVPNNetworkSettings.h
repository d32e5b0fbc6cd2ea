#pragma once

#include "platform/json/JsonRecord.h"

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

    static constexpr std::string_view recordName = "OpenVPNAddress";
    static constexpr auto fields()
    {
        using R = OpenVPNAddress;
        return std::tuple{json::field("address", "address", &R::address),
                json::field("prefixLength", "prefixLength", &R::prefixLength)
                        .codedBy<json::LibraryConversion<int>>(),
                json::field("peer", "peer", &R::peer)};
    }
};

// A route into the tunnel: network/prefix, optionally via a gateway, optionally with a metric. A route
// the server keeps outside the tunnel (pushed with net_gateway: through the gateway the machine had
// before the tunnel) says so with `outside`.
struct OpenVPNRoute
{
    std::string network;
    int prefixLength = 0;
    std::string gateway; // "" = on the device
    int metric = -1;     // -1 = not given
    bool outside = false;

    bool operator==(const OpenVPNRoute&) const = default;

    static constexpr std::string_view recordName = "OpenVPNRoute";
    static constexpr auto fields()
    {
        using R = OpenVPNRoute;
        using Int = json::LibraryConversion<int>;
        return std::tuple{json::field("network", "network", &R::network),
                json::field("prefixLength", "prefixLength", &R::prefixLength).codedBy<Int>(),
                json::field("gateway", "gateway", &R::gateway),
                json::field("metric", "metric", &R::metric).codedBy<Int>(),
                json::field("outside", "outside", &R::outside).emptyWhenAbsent()};
    }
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

    // The JSON form that the up hook sends to the adapter: every member listed, numbers read as the JSON
    // library converts them, each route list an array (or the values of an object; null for none).
    static constexpr std::string_view recordName = "OpenVPNNetworkSettings";
    static constexpr auto fields()
    {
        using R = OpenVPNNetworkSettings;
        using Routes = json::ContainedValuesCodec<OpenVPNRoute>;
        return std::tuple{json::field("tunnelDevice", "tunnelDevice", &R::tunnelDevice),
                json::field("remoteAddress", "remoteAddress", &R::remoteAddress),
                json::field("mtu", "mtu", &R::mtu).codedBy<json::LibraryConversion<int>>(),
                json::field("ipv4Address", "ipv4Address", &R::ipv4Address).nullWhenEmpty().mustBeListed(),
                json::field("ipv6Address", "ipv6Address", &R::ipv6Address).nullWhenEmpty().mustBeListed(),
                json::field("ipv4Gateway", "ipv4Gateway", &R::ipv4Gateway),
                json::field("ipv6Gateway", "ipv6Gateway", &R::ipv6Gateway),
                json::field("ipv4Routes", "ipv4Routes", &R::ipv4Routes)
                        .emptyWhenAbsent()
                        .mustBeListed()
                        .codedBy<Routes>(),
                json::field("ipv6Routes", "ipv6Routes", &R::ipv6Routes)
                        .emptyWhenAbsent()
                        .mustBeListed()
                        .codedBy<Routes>(),
                json::field("dnsServers", "dnsServers", &R::dnsServers),
                json::field("searchDomains", "searchDomains", &R::searchDomains),
                json::field("fullTunnel", "fullTunnel", &R::fullTunnel),
                json::field("fullTunnelIPv6", "fullTunnelIPv6", &R::fullTunnelIPv6)};
    }

    // fromJson() checks every address again and returns nothing for a malformed or inconsistent record.
    json::Json toJson() const;
    static std::optional<OpenVPNNetworkSettings> fromJson(const json::Json& value);

    // One line for logs: device, addresses, routes, DNS; holds no secret.
    std::string description() const;
};

} // namespace ravix
