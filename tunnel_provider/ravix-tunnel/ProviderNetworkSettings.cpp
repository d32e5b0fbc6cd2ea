/*
 * Turns what the OpenVPN engine pushed into the platform's tunnel settings, and separately narrows
 * such settings to the provider's routing policy. The first function keeps the pushed routes
 * beside any default route; the second overwrites part of that result, so it has to run
 * afterwards. Optional fields stay unset when the engine gave nothing for them.
 */
#include "tunnel_provider/ravix-tunnel/ProviderNetworkSettings.h"

namespace ravix {

namespace {

// Text that does not parse gives a null QHostAddress, not an exception.
QHostAddress address(const std::string& text)
{
    return QHostAddress(QString::fromStdString(text));
}

platform::IpRoute route(const OpenVPNRoute& r)
{
    platform::IpRoute result{address(r.network), r.prefixLength, std::nullopt};
    if (!r.gateway.empty())
        result.gateway = address(r.gateway);
    return result;
}

platform::IpRoute defaultRoute(bool ipv6)
{
    return {QHostAddress(ipv6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4), 0, std::nullopt};
}

// A point-to-point address is the address alone plus a host route to its peer.
void addAddress(const std::optional<OpenVPNAddress>& given, int hostPrefix,
        std::vector<platform::IpAddressAssignment>& addresses, std::vector<platform::IpRoute>& routes)
{
    if (!given)
        return;
    if (given->peer.empty()) {
        addresses.push_back({address(given->address), given->prefixLength});
        return;
    }
    addresses.push_back({address(given->address), hostPrefix});
    routes.push_back({address(given->peer), hostPrefix, std::nullopt});
}

} // namespace

platform::TunnelNetworkSettings tunnelNetworkSettings(const OpenVPNNetworkSettings& settings)
{
    platform::TunnelNetworkSettings result;
    result.interfaceName = settings.tunnelDevice;
    if (!settings.remoteAddress.empty())
        result.tunnelRemoteAddress = address(settings.remoteAddress);
    if (settings.mtu > 0)
        result.mtu = settings.mtu;
    addAddress(settings.ipv4Address, 32, result.ipv4Addresses, result.ipv4IncludedRoutes);
    addAddress(settings.ipv6Address, 128, result.ipv6Addresses, result.ipv6IncludedRoutes);
    for (const auto& r : settings.ipv4Routes)
        result.ipv4IncludedRoutes.push_back(route(r));
    for (const auto& r : settings.ipv6Routes)
        result.ipv6IncludedRoutes.push_back(route(r));
    // A default route is added after the pushed ones, and only when the tunnel has an address of
    // the same family.
    if (settings.fullTunnel && settings.ipv4Address)
        result.ipv4IncludedRoutes.push_back(defaultRoute(false));
    if (settings.fullTunnelIPv6 && settings.ipv6Address)
        result.ipv6IncludedRoutes.push_back(defaultRoute(true));
    // With both lists empty dns stays unset, and routeAllIPv4AndDnsIntoTunnel then leaves it
    // alone.
    if (!settings.dnsServers.empty() || !settings.searchDomains.empty()) {
        platform::DnsSettings dns;
        for (const auto& server : settings.dnsServers)
            dns.servers.push_back(address(server));
        dns.searchDomains = settings.searchDomains;
        result.dns = std::move(dns);
    }
    return result;
}

platform::TunnelNetworkSettings routeAllIPv4AndDnsIntoTunnel(platform::TunnelNetworkSettings settings)
{
    if (!settings.ipv4Addresses.empty())
        settings.ipv4IncludedRoutes = {defaultRoute(false)};
    if (settings.dns)
        settings.dns->matchDomains = {""};
    return settings;
}

} // namespace ravix
