#pragma once

#include <QHostAddress>

#include <optional>
#include <string>
#include <vector>

#include "platform/netext/wire/WireProtocol.h"

namespace ravix::platform {

// An address block: destination and prefix length, with an optional gateway.
struct IpRoute
{
    QHostAddress destination;
    int prefixLength = 0;
    std::optional<QHostAddress> gateway;

    bool isDefault() const { return prefixLength == 0; }
    bool operator==(const IpRoute&) const = default;
};

struct IpAddressAssignment
{
    QHostAddress address;
    int prefixLength = 0;

    bool operator==(const IpAddressAssignment&) const = default;
};

struct DnsSettings
{
    std::vector<QHostAddress> servers;
    std::vector<std::string> searchDomains;
    std::vector<std::string> matchDomains; // [""] = every query goes to these servers

    bool operator==(const DnsSettings&) const = default;
};

// The network settings a provider asks for (the tunnel device is made by the provider's engine; the
// provider names it). Addresses in the wire form are IPv4 subnet masks or IPv6 prefix lengths.
struct TunnelNetworkSettings
{
    std::string interfaceName;
    QHostAddress tunnelRemoteAddress; // the VPN server; reached outside the tunnel
    std::optional<int> mtu;
    std::vector<IpAddressAssignment> ipv4Addresses;
    std::vector<IpRoute> ipv4IncludedRoutes;
    std::vector<IpRoute> ipv4ExcludedRoutes;
    // The IPv4 routes the included default route stands in for (the engine's own, which a provider that
    // sends everything through the tunnel replaced): they get no route of their own, but their networks
    // are the tunnel's all the same, never local ones.
    std::vector<IpRoute> ipv4CoveredRoutes;
    std::vector<IpAddressAssignment> ipv6Addresses;
    std::vector<IpRoute> ipv6IncludedRoutes;
    std::vector<IpRoute> ipv6ExcludedRoutes;
    std::optional<DnsSettings> dns;

    Json toJson() const;
    // Validates every value (addresses, masks, prefix lengths, MTU range, interface and domain names)
    // and throws WireError(BadRequest) naming the first bad one.
    static TunnelNetworkSettings fromJson(const Json& json);
};

bool isValidInterfaceName(const std::string& name);
bool isValidDomainName(const std::string& name); // "" counts (the match-all domain)

} // namespace ravix::platform
