#include "openvpn_adapter/OpenVPNNetworkSettings.h"

#include "openvpn_adapter/NetworkValues.h"

namespace ravix {

namespace {

using json::Json;
namespace nv = network_values;

Json addressJson(const OpenVPNAddress& address)
{
    return Json{{"address", address.address}, {"prefixLength", address.prefixLength}, {"peer", address.peer}};
}

Json routesJson(const std::vector<OpenVPNRoute>& routes)
{
    Json list = Json::array();
    for (const auto& route : routes) {
        list.push_back(Json{{"network", route.network}, {"prefixLength", route.prefixLength},
                {"gateway", route.gateway}, {"metric", route.metric}});
    }
    return list;
}

// Reads a typed member; throws nlohmann's type error for a missing or mistyped one.
template <typename T>
T member(const Json& json, const char* key)
{
    return json.at(key).get<T>();
}

bool isAddress(const std::string& text, bool ipv6)
{
    return ipv6 ? nv::isIPv6(text) : nv::isIPv4(text);
}

std::optional<OpenVPNAddress> addressFromJson(const Json& json, bool ipv6)
{
    OpenVPNAddress address{member<std::string>(json, "address"), member<int>(json, "prefixLength"),
            member<std::string>(json, "peer")};
    const int maxPrefix = ipv6 ? 128 : 32;
    if (!isAddress(address.address, ipv6) || address.prefixLength < 0 || address.prefixLength > maxPrefix)
        return std::nullopt;
    if (!address.peer.empty() && !isAddress(address.peer, ipv6))
        return std::nullopt;
    return address;
}

std::optional<std::vector<OpenVPNRoute>> routesFromJson(const Json& json, bool ipv6)
{
    std::vector<OpenVPNRoute> routes;
    const int maxPrefix = ipv6 ? 128 : 32;
    for (const auto& item : json) {
        OpenVPNRoute route{member<std::string>(item, "network"), member<int>(item, "prefixLength"),
                member<std::string>(item, "gateway"), member<int>(item, "metric")};
        if (!isAddress(route.network, ipv6) || route.prefixLength < 0 || route.prefixLength > maxPrefix
                || (!route.gateway.empty() && !isAddress(route.gateway, ipv6)) || route.metric < -1)
            return std::nullopt;
        routes.push_back(std::move(route));
    }
    return routes;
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
    return Json{{"tunnelDevice", tunnelDevice}, {"remoteAddress", remoteAddress}, {"mtu", mtu},
            {"ipv4Address", ipv4Address ? addressJson(*ipv4Address) : Json(nullptr)},
            {"ipv6Address", ipv6Address ? addressJson(*ipv6Address) : Json(nullptr)}, {"ipv4Gateway", ipv4Gateway},
            {"ipv6Gateway", ipv6Gateway}, {"ipv4Routes", routesJson(ipv4Routes)},
            {"ipv6Routes", routesJson(ipv6Routes)}, {"dnsServers", dnsServers}, {"searchDomains", searchDomains},
            {"fullTunnel", fullTunnel}, {"fullTunnelIPv6", fullTunnelIPv6}};
}

std::optional<OpenVPNNetworkSettings> OpenVPNNetworkSettings::fromJson(const json::Json& json)
{
    try {
        OpenVPNNetworkSettings settings;
        settings.tunnelDevice = member<std::string>(json, "tunnelDevice");
        settings.remoteAddress = member<std::string>(json, "remoteAddress");
        settings.mtu = member<int>(json, "mtu");
        settings.ipv4Gateway = member<std::string>(json, "ipv4Gateway");
        settings.ipv6Gateway = member<std::string>(json, "ipv6Gateway");
        settings.dnsServers = member<std::vector<std::string>>(json, "dnsServers");
        settings.searchDomains = member<std::vector<std::string>>(json, "searchDomains");
        settings.fullTunnel = member<bool>(json, "fullTunnel");
        settings.fullTunnelIPv6 = member<bool>(json, "fullTunnelIPv6");
        if (!nv::isInterfaceName(settings.tunnelDevice) || settings.mtu < 0 || settings.mtu > 65535)
            return std::nullopt;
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
        for (const auto& [key, ipv6] : {std::pair{"ipv4Address", false}, std::pair{"ipv6Address", true}}) {
            if (json.at(key).is_null())
                continue;
            auto address = addressFromJson(json.at(key), ipv6);
            if (!address)
                return std::nullopt;
            (ipv6 ? settings.ipv6Address : settings.ipv4Address) = std::move(address);
        }
        auto routes4 = routesFromJson(json.at("ipv4Routes"), false);
        auto routes6 = routesFromJson(json.at("ipv6Routes"), true);
        if (!routes4 || !routes6)
            return std::nullopt;
        settings.ipv4Routes = std::move(*routes4);
        settings.ipv6Routes = std::move(*routes6);
        if (!settings.ipv4Address && !settings.ipv6Address)
            return std::nullopt;
        return settings;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // a missing or mistyped member
    }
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
    text += fullTunnel ? " full-tunnel" : " split-tunnel";
    return text;
}

} // namespace ravix
