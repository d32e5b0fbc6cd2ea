/*
 * Translates the engine's network settings into the platform's form in two separate steps. The
 * first parses the textual addresses and builds a fresh result, so a malformed value throws before
 * the caller receives anything. The second edits such a result in place, replacing its IPv4
 * routing and widening its DNS matching, and parses no text. It therefore has to run after the
 * first, on that function's result.
 */
#include "tunnel_provider/provider/ProviderNetworkSettings.h"

#include <stdexcept>

namespace ravix {
namespace {

QHostAddress address(const std::string& text, const char* what)
{
    QHostAddress result;
    if (!result.setAddress(QString::fromStdString(text)))
        throw std::invalid_argument(std::string(what) + " is no address: " + text);
    return result;
}

// Empty text means the value is absent; text that is present but malformed still throws.
std::optional<QHostAddress> optionalAddress(const std::string& text, const char* what)
{
    if (text.empty())
        return std::nullopt;
    return address(text, what);
}

platform::IpRoute route(const OpenVPNRoute& route, const char* what)
{
    return {address(route.network, what), route.prefixLength, optionalAddress(route.gateway, what)};
}

} // namespace

platform::TunnelNetworkSettings toTunnelNetworkSettings(const OpenVPNNetworkSettings& settings)
{
    platform::TunnelNetworkSettings result;
    result.interfaceName = settings.tunnelDevice;
    if (!settings.remoteAddress.empty())
        result.tunnelRemoteAddress = address(settings.remoteAddress, "remote address");
    // An MTU of zero or less leaves the result's own default in place.
    if (settings.mtu > 0)
        result.mtu = settings.mtu;
    if (settings.ipv4Address)
        result.ipv4Addresses.push_back(
                {address(settings.ipv4Address->address, "IPv4 address"), settings.ipv4Address->prefixLength});
    if (settings.ipv6Address)
        result.ipv6Addresses.push_back(
                {address(settings.ipv6Address->address, "IPv6 address"), settings.ipv6Address->prefixLength});
    // A route the server keeps outside the tunnel is asked for as such; netd decides whether it may be.
    for (const auto& r : settings.ipv4Routes)
        (r.outside ? result.ipv4ExcludedRoutes : result.ipv4IncludedRoutes).push_back(route(r, "IPv4 route"));
    for (const auto& r : settings.ipv6Routes)
        result.ipv6IncludedRoutes.push_back(route(r, "IPv6 route"));
    if (settings.fullTunnel)
        result.ipv4IncludedRoutes.push_back({QHostAddress(QHostAddress::AnyIPv4), 0,
                optionalAddress(settings.ipv4Gateway, "IPv4 gateway")});
    if (settings.fullTunnelIPv6)
        result.ipv6IncludedRoutes.push_back({QHostAddress(QHostAddress::AnyIPv6), 0,
                optionalAddress(settings.ipv6Gateway, "IPv6 gateway")});
    // With neither servers nor search domains, dns stays unset, and routeAllThroughTunnel then
    // adds no match domain.
    if (!settings.dnsServers.empty() || !settings.searchDomains.empty()) {
        platform::DnsSettings dns;
        for (const auto& server : settings.dnsServers)
            dns.servers.push_back(address(server, "DNS server"));
        dns.searchDomains = settings.searchDomains;
        result.dns = std::move(dns);
    }
    return result;
}

void routeAllThroughTunnel(platform::TunnelNetworkSettings& settings)
{
    if (!settings.ipv4Addresses.empty()) { // the default route on the tunnel device itself
        // The networks of the engine's routes are still the tunnel's: netd keeps them out of the local
        // networks its block lets out.
        for (auto& route : settings.ipv4IncludedRoutes) {
            if (!route.isDefault())
                settings.ipv4CoveredRoutes.push_back(std::move(route));
        }
        settings.ipv4IncludedRoutes = {
                platform::IpRoute{QHostAddress(QHostAddress::AnyIPv4), 0, std::nullopt}};
    }
    if (settings.dns)
        settings.dns->matchDomains = {""};
}

} // namespace ravix
