/*
 * Converts tunnel settings to and from JSON and into a log line. Reading has two stages: the
 * record is decoded by its field list, then its values are checked for form, range and address
 * family. The first failure ends the reading, so a caller gets a whole record or nothing.
 */
#include "openvpn_adapter/OpenVPNNetworkSettings.h"

#include "openvpn_adapter/NetworkValues.h"

namespace ravix {

namespace {

namespace nv = network_values;

bool isAddress(const std::string& text, bool ipv6)
{
    return ipv6 ? nv::isIPv6(text) : nv::isIPv4(text);
}

bool isValidAddress(const OpenVPNAddress& address, bool ipv6)
{
    // Both ends of the range are valid: 0 and 32 pass for IPv4, 33 only for IPv6.
    const int maxPrefix = ipv6 ? 128 : 32;
    if (!isAddress(address.address, ipv6) || address.prefixLength < 0 || address.prefixLength > maxPrefix)
        return false;
    // A peer must be of the same family as the address it belongs to.
    return address.peer.empty() || isAddress(address.peer, ipv6);
}

bool areValidRoutes(const std::vector<OpenVPNRoute>& routes, bool ipv6)
{
    const int maxPrefix = ipv6 ? 128 : 32;
    for (const auto& route : routes) {
        // A metric of -1 means none was given, so only values below it are refused. An empty list
        // of routes passes.
        if (!isAddress(route.network, ipv6) || route.prefixLength < 0 || route.prefixLength > maxPrefix
                || (!route.gateway.empty() && !isAddress(route.gateway, ipv6)) || route.metric < -1)
            return false;
    }
    return true;
}

std::string join(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

} // namespace

json::Json OpenVPNNetworkSettings::toJson() const
{
    return json::encodeFields(*this);
}

std::optional<OpenVPNNetworkSettings> OpenVPNNetworkSettings::fromJson(const json::Json& json)
{
    auto read = json::tryDecode<OpenVPNNetworkSettings>(json);
    if (!read)
        return std::nullopt; // a missing or mistyped member
    const OpenVPNNetworkSettings& settings = *read;
    // An MTU of 0 must pass, as it stands for "not given".
    if (!nv::isInterfaceName(settings.tunnelDevice) || settings.mtu < 0 || settings.mtu > 65535)
        return std::nullopt;
    // Either family will do here, whatever addresses the tunnel itself carries.
    if (!settings.remoteAddress.empty() && !nv::isIPv4(settings.remoteAddress)
            && !nv::isIPv6(settings.remoteAddress))
        return std::nullopt;
    if ((!settings.ipv4Gateway.empty() && !nv::isIPv4(settings.ipv4Gateway))
            || (!settings.ipv6Gateway.empty() && !nv::isIPv6(settings.ipv6Gateway)))
        return std::nullopt;
    for (const auto& server : settings.dnsServers) {
        if (!nv::isIPv4(server) && !nv::isIPv6(server))
            return std::nullopt;
    }
    for (const auto& domain : settings.searchDomains) {
        if (!nv::isDomain(domain))
            return std::nullopt;
    }
    if ((settings.ipv4Address && !isValidAddress(*settings.ipv4Address, false))
            || (settings.ipv6Address && !isValidAddress(*settings.ipv6Address, true)))
        return std::nullopt;
    if (!areValidRoutes(settings.ipv4Routes, false) || !areValidRoutes(settings.ipv6Routes, true))
        return std::nullopt;
    // One family is enough, but routes or DNS servers without any tunnel address do not make a
    // usable record.
    if (!settings.ipv4Address && !settings.ipv6Address)
        return std::nullopt;
    return read;
}

std::string OpenVPNNetworkSettings::description() const
{
    std::string text = "device " + tunnelDevice;
    if (ipv4Address)
        text += " ipv4 " + ipv4Address->address + "/" + std::to_string(ipv4Address->prefixLength);
    if (ipv6Address)
        text += " ipv6 " + ipv6Address->address + "/" + std::to_string(ipv6Address->prefixLength);
    text += " mtu " + std::to_string(mtu) + " remote " + remoteAddress;
    text += " routes4 " + std::to_string(ipv4Routes.size()) + " routes6 " + std::to_string(ipv6Routes.size());
    text += " dns [" + join(dnsServers) + "] domains [" + join(searchDomains) + "]";
    // This follows the IPv4 flag alone.
    text += fullTunnel ? " full-tunnel" : " split-tunnel";
    return text;
}

} // namespace ravix
