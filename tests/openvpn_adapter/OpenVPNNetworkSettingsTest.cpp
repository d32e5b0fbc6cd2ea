/*
 * Pins down how tunnel settings are written to JSON and which JSON is read back. The tests start
 * from one sample, and those on reading change its JSON in one respect and expect either an empty
 * result or the sample with the matching change. Exact output is compared as text, so a renamed,
 * reordered or added member shows up here. The table at the end also records the lenient cases,
 * such as fractions that are cut off and null route lists.
 */
#include <gtest/gtest.h>

#include "openvpn_adapter/OpenVPNNetworkSettings.h"

namespace ravix::test {
namespace {

// Valid settings with both address families, one route of each family and at least one entry in
// each list, so edits can address element 0. The IPv6 gateway and fullTunnelIPv6 keep their
// defaults.
OpenVPNNetworkSettings sample()
{
    OpenVPNNetworkSettings s;
    s.tunnelDevice = "ravix0";
    s.remoteAddress = "10.99.0.1";
    s.mtu = 1500;
    s.ipv4Address = OpenVPNAddress{"10.8.0.2", 24, ""};
    s.ipv6Address = OpenVPNAddress{"fd00::2", 64, ""};
    s.ipv4Gateway = "10.8.0.1";
    // -1 is the lowest metric the reader takes; the table below has -2 refused. The IPv6 route
    // covers an empty gateway and a positive metric.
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
    // Compares the whole struct, and an empty result from fromJson also counts as unequal.
    EXPECT_EQ(OpenVPNNetworkSettings::fromJson(settings.toJson()), settings);
}

// The adapter does not trust the socket's peer to have checked: every address is checked again.
TEST(OpenVPNNetworkSettings, FromJsonRefusesBadValues)
{
    using Json = nlohmann::ordered_json;
    // Each edit spoils one thing in otherwise valid JSON. The prefix lengths are one past their
    // limits: 33 where IPv4 ends at 32, and 129 where IPv6 ends at 128.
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
                        // Both have to go: settings with only one address family are accepted, as
                        // the Ipv4AddressNull row below shows, but not settings with neither.
                        j["ipv4Address"] = nullptr;
                        j["ipv6Address"] = nullptr;
                    }},
    };
    for (const auto& [name, edit] : edits) {
        // A fresh copy for each edit, so that one fault cannot hide behind an earlier one.
        Json json = sample().toJson();
        edit(json);
        EXPECT_FALSE(OpenVPNNetworkSettings::fromJson(json)) << name;
    }
}

TEST(OpenVPNNetworkSettings, JsonToExactBytes)
{
    // The ordered JSON type keeps members in the order they were inserted, so this text fixes
    // their order as well as their names and values.
    EXPECT_EQ(sample().toJson().dump(),
            R"({"tunnelDevice":"ravix0","remoteAddress":"10.99.0.1","mtu":1500,)"
            R"("ipv4Address":{"address":"10.8.0.2","prefixLength":24,"peer":""},)"
            R"("ipv6Address":{"address":"fd00::2","prefixLength":64,"peer":""},"ipv4Gateway":"10.8.0.1",)"
            R"("ipv6Gateway":"","ipv4Routes":[{"network":"10.8.0.128","prefixLength":25,"gateway":"10.8.0.1",)"
            R"("metric":-1,"outside":false}],"ipv6Routes":[{"network":"2001:db8::","prefixLength":32,"gateway":"",)"
            R"("metric":5,"outside":false}],)"
            R"("dnsServers":["10.8.0.1","fd00::53"],"searchDomains":["demo.test"],"fullTunnel":true,)"
            R"("fullTunnelIPv6":false})");
    // Unset values are written out rather than left off: addresses as null, lists as [], texts as
    // "" and the MTU as 0. The reader depends on this, since it refuses JSON in which a member
    // such as dnsServers or mtu is missing.
    OpenVPNNetworkSettings bare;
    bare.tunnelDevice = "tun0";
    EXPECT_EQ(bare.toJson().dump(),
            R"({"tunnelDevice":"tun0","remoteAddress":"","mtu":0,"ipv4Address":null,"ipv6Address":null,)"
            R"("ipv4Gateway":"","ipv6Gateway":"","ipv4Routes":[],"ipv6Routes":[],"dnsServers":[],)"
            R"("searchDomains":[],"fullTunnel":false,"fullTunnelIPv6":false})");
}

// One change to the sample's JSON: refused, or read as the sample changed by `expect`.
struct SettingsEdit
{
    // Also becomes the test's name through the generator at the end, so it must be unique and made
    // of letters and digits.
    const char* name;
    // A JSON pointer, in which a number selects a list element: /ipv4Routes/0/metric is the metric
    // of the first IPv4 route.
    const char* pointer;
    // Written at the pointer; not used when remove is set.
    nlohmann::ordered_json value;
    bool accepted;
    // Makes the same change to the expected struct. The default changes nothing, which suits an
    // ignored member or a prefix length of 24.5 that is read as the sample's 24. Rows that remove
    // a member pass {} here, an empty function that must not be called; those rows are all
    // refused, and the test returns before the call.
    std::function<void(OpenVPNNetworkSettings&)> expect = [](OpenVPNNetworkSettings&) {};
    bool remove = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SettingsEdit. Failures then show the row's name.
void PrintTo(const SettingsEdit& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsEditTest : public testing::TestWithParam<SettingsEdit>
{
};

TEST_P(SettingsEditTest, ReadsOrRefuses)
{
    const SettingsEdit& edit = GetParam();
    using Json = nlohmann::ordered_json;
    // The hook's message as the adapter reads it: parsed by the JSON library itself.
    Json json = Json::parse(sample().toJson().dump());
    // Removal goes through the parent: for /ipv4Routes/0/metric, "metric" is erased from the
    // object at /ipv4Routes/0. Assignment creates a member that is not there yet, which the /extra
    // row needs.
    const Json::json_pointer pointer(edit.pointer);
    if (edit.remove)
        json.at(pointer.parent_pointer()).erase(pointer.back());
    else
        json[pointer] = edit.value;
    const auto read = OpenVPNNetworkSettings::fromJson(json);
    // Refused rows end here, before expect is called.
    if (!edit.accepted) {
        EXPECT_FALSE(read) << json.dump();
        return;
    }
    // Built from the struct and not from the JSON, so a mistake in reading cannot also slip into
    // the expectation.
    OpenVPNNetworkSettings expected = sample();
    edit.expect(expected);
    // An assertion that stops the test, because the next line dereferences the result.
    ASSERT_TRUE(read) << json.dump();
    EXPECT_EQ(*read, expected) << json.dump();
}

// Fills the value column in rows that remove a member. Rows that test a JSON null pass nullptr
// instead and leave the member in place.
const nlohmann::ordered_json kGone;
const nlohmann::ordered_json kRoute{{"network", "10.9.0.0"}, {"prefixLength", 16}, {"gateway", ""},
        {"metric", 1}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Edits, SettingsEditTest, testing::Values(
    SettingsEdit{"UnknownMemberIgnored",   "/extra",                  1,            true},
    SettingsEdit{"DeviceMissing",          "/tunnelDevice",           kGone,        false, {}, true},
    SettingsEdit{"DeviceNull",             "/tunnelDevice",           nullptr,      false},
    SettingsEdit{"RemoteEmpty",            "/remoteAddress",          "",           true,  [](auto& s) { s.remoteAddress = ""; }},
    SettingsEdit{"RemoteName",             "/remoteAddress",          "vpn.example", false},
    SettingsEdit{"MtuZero",                "/mtu",                    0,            true,  [](auto& s) { s.mtu = 0; }},
    SettingsEdit{"MtuHighest",             "/mtu",                    65535,        true,  [](auto& s) { s.mtu = 65535; }},
    SettingsEdit{"MtuAboveRange",          "/mtu",                    65536,        false},
    SettingsEdit{"MtuNegative",            "/mtu",                    -1,           false},
    SettingsEdit{"MtuFractionTruncated",   "/mtu",                    1400.9,       true,  [](auto& s) { s.mtu = 1400; }},
    SettingsEdit{"MtuBooleanAsNumber",     "/mtu",                    true,         true,  [](auto& s) { s.mtu = 1; }},
    SettingsEdit{"MtuNull",                "/mtu",                    nullptr,      false},
    SettingsEdit{"MtuMissing",             "/mtu",                    kGone,        false, {}, true},
    SettingsEdit{"Ipv4AddressNull",        "/ipv4Address",            nullptr,      true,  [](auto& s) { s.ipv4Address.reset(); }},
    SettingsEdit{"Ipv4AddressMissing",     "/ipv4Address",            kGone,        false, {}, true},
    SettingsEdit{"Ipv4AddressText",        "/ipv4Address",            "10.8.0.2",   false},
    SettingsEdit{"Ipv4PeerSet",            "/ipv4Address/peer",       "10.8.0.1",   true,  [](auto& s) { s.ipv4Address->peer = "10.8.0.1"; }},
    SettingsEdit{"Ipv4PeerMissing",        "/ipv4Address/peer",       kGone,        false, {}, true},
    SettingsEdit{"Ipv4PrefixFraction",     "/ipv4Address/prefixLength", 24.5,       true},
    SettingsEdit{"Ipv4PrefixText",         "/ipv4Address/prefixLength", "24",       false},
    SettingsEdit{"Ipv6AsIpv4",             "/ipv6Address/address",    "10.8.0.2",   false},
    SettingsEdit{"GatewayIpv6InIpv4",      "/ipv4Gateway",            "fd00::1",    false},
    SettingsEdit{"Ipv6GatewaySet",         "/ipv6Gateway",            "fd00::1",    true,  [](auto& s) { s.ipv6Gateway = "fd00::1"; }},
    SettingsEdit{"RoutesNullAreNone",      "/ipv4Routes",             nullptr,      true,  [](auto& s) { s.ipv4Routes.clear(); }},
    SettingsEdit{"RoutesObjectValues",     "/ipv4Routes",             nlohmann::ordered_json{{"a", kRoute}}, true,
                                           [](auto& s) { s.ipv4Routes = {{"10.9.0.0", 16, "", 1}}; }},
    SettingsEdit{"RoutesOneRouteObject",   "/ipv4Routes",             kRoute,       false},
    SettingsEdit{"RoutesText",             "/ipv4Routes",             "10.9.0.0/16", false},
    SettingsEdit{"RoutesMissing",          "/ipv6Routes",             kGone,        false, {}, true},
    SettingsEdit{"RouteMetricMissing",     "/ipv4Routes/0/metric",    kGone,        false, {}, true},
    SettingsEdit{"RouteMetricBelow",       "/ipv4Routes/0/metric",    -2,           false},
    SettingsEdit{"RouteMetricFraction",    "/ipv6Routes/0/metric",    7.2,          true,  [](auto& s) { s.ipv6Routes[0].metric = 7; }},
    SettingsEdit{"RouteGatewayNull",       "/ipv4Routes/0/gateway",   nullptr,      false},
    SettingsEdit{"RoutePrefixTooLong",     "/ipv6Routes/0/prefixLength", 129,       false},
    SettingsEdit{"DnsNull",                "/dnsServers",             nullptr,      false},
    SettingsEdit{"DnsText",                "/dnsServers",             "10.8.0.1",   false},
    SettingsEdit{"DnsNumber",              "/dnsServers/0",           1,            false},
    SettingsEdit{"DnsEmpty",               "/dnsServers",             nlohmann::ordered_json::array(), true, [](auto& s) { s.dnsServers.clear(); }},
    SettingsEdit{"DomainsObject",          "/searchDomains",          nlohmann::ordered_json::object(), false},
    SettingsEdit{"FullTunnelNumber",       "/fullTunnel",             1,            false},
    SettingsEdit{"FullTunnelIpv6Missing",  "/fullTunnelIPv6",         kGone,        false, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test
