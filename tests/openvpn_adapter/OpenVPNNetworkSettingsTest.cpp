#include <gtest/gtest.h>

#include "openvpn_adapter/OpenVPNNetworkSettings.h"

namespace ravix {
namespace {

OpenVPNNetworkSettings sample()
{
    OpenVPNNetworkSettings s;
    s.tunnelDevice = "ravix0";
    s.remoteAddress = "10.99.0.1";
    s.mtu = 1500;
    s.ipv4Address = OpenVPNAddress{"10.8.0.2", 24, ""};
    s.ipv6Address = OpenVPNAddress{"fd00::2", 64, ""};
    s.ipv4Gateway = "10.8.0.1";
    s.ipv4Routes = {{"10.8.0.128", 25, "10.8.0.1", -1}};
    s.ipv6Routes = {{"2001:db8::", 32, "", 5}};
    s.dnsServers = {"10.8.0.1", "fd00::53"};
    s.searchDomains = {"demo.test"};
    s.fullTunnel = true;
    return s;
}

TEST(OpenVPNNetworkSettings, JsonRoundTrip)
{
    const auto settings = sample();
    EXPECT_EQ(OpenVPNNetworkSettings::fromJson(settings.toJson()), settings);
}

// The adapter does not trust the socket's peer to have checked: every address is checked again.
TEST(OpenVPNNetworkSettings, FromJsonRefusesBadValues)
{
    using Json = nlohmann::ordered_json;
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> edits = {
            {"device", [](Json& j) { j["tunnelDevice"] = "eth0 up"; }},
            {"address", [](Json& j) { j["ipv4Address"]["address"] = "10.8.0.999"; }},
            {"prefix", [](Json& j) { j["ipv4Address"]["prefixLength"] = 33; }},
            {"ipv6 prefix", [](Json& j) { j["ipv6Address"]["prefixLength"] = 129; }},
            {"route gateway", [](Json& j) { j["ipv4Routes"][0]["gateway"] = "x"; }},
            {"ipv6 route as ipv4", [](Json& j) { j["ipv4Routes"][0]["network"] = "2001:db8::"; }},
            {"dns", [](Json& j) { j["dnsServers"][0] = "10.8.0.1 ; evil"; }},
            {"domain", [](Json& j) { j["searchDomains"][0] = "a b"; }},
            {"mtu type", [](Json& j) { j["mtu"] = "1500"; }},
            {"missing member", [](Json& j) { j.erase("dnsServers"); }},
            {"no address",
                    [](Json& j) {
                        j["ipv4Address"] = nullptr;
                        j["ipv6Address"] = nullptr;
                    }},
    };
    for (const auto& [name, edit] : edits) {
        Json json = sample().toJson();
        edit(json);
        EXPECT_FALSE(OpenVPNNetworkSettings::fromJson(json)) << name;
    }
}

} // namespace
} // namespace ravix
