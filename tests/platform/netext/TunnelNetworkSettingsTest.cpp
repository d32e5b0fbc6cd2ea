/*
 * Checks how tunnel settings and tunnel profiles pass between JSON and their typed form: fromJson
 * validates and normalises, toJson writes back, and a second pass has to change nothing. The
 * refusal cases start from one valid document and overwrite a single value, so a refusal can be
 * traced to that value. The profile test covers the opposite duty, that a provider's own
 * configuration passes through with its member order untouched.
 */
#include <gtest/gtest.h>

#include "platform/netext/TunnelTypes.h"

using namespace ravix::platform;

namespace {

// Parses a fresh copy per call, so a test may overwrite a value in its own document. IPv4 networks
// are given here by dotted masks and IPv6 ones by prefix lengths, which exercises both ways of
// reading a prefix.
Json validSettings()
{
    return Json::parse(R"({
        "interfaceName": "tun7",
        "tunnelRemoteAddress": "203.0.113.5",
        "mtu": 1400,
        "ipv4": {"addresses": ["10.8.0.6"], "subnetMasks": ["255.255.255.0"],
                 "includedRoutes": [{"destinationAddress": "0.0.0.0", "destinationSubnetMask": "0.0.0.0"}],
                 "excludedRoutes": [{"destinationAddress": "192.0.2.77", "destinationSubnetMask": "255.255.255.0",
                                     "gatewayAddress": "192.0.2.1"}]},
        "ipv6": {"addresses": ["fd00:8::6"], "networkPrefixLengths": [64],
                 "includedRoutes": [{"destinationAddress": "::", "destinationNetworkPrefixLength": 0}]},
        "dns": {"servers": ["10.8.0.1", "fd00:8::1"], "searchDomains": ["corp.example"], "matchDomains": [""]}
    })");
}

struct BadSettingsCase
{
    const char* name;
    const char* pointer; // JSON pointer of the value to replace
    Json value;
};

void PrintTo(const BadSettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadSettingsTest : public testing::TestWithParam<BadSettingsCase>
{
};

} // namespace

TEST(TunnelNetworkSettings, ParsesAndNormalisesEveryPart)
{
    const auto settings = TunnelNetworkSettings::fromJson(validSettings());
    EXPECT_EQ(settings.interfaceName, "tun7");
    EXPECT_EQ(settings.mtu, 1400);
    ASSERT_EQ(settings.ipv4Addresses.size(), 1u);
    EXPECT_EQ(settings.ipv4Addresses[0].prefixLength, 24);
    ASSERT_EQ(settings.ipv4IncludedRoutes.size(), 1u);
    EXPECT_TRUE(settings.ipv4IncludedRoutes[0].isDefault());
    // A route to a host inside a network names the network, as the kernel wants it.
    ASSERT_EQ(settings.ipv4ExcludedRoutes.size(), 1u);
    EXPECT_EQ(settings.ipv4ExcludedRoutes[0].destination, QHostAddress("192.0.2.0"));
    EXPECT_EQ(settings.ipv4ExcludedRoutes[0].gateway, QHostAddress("192.0.2.1"));
    EXPECT_EQ(settings.ipv6Addresses[0].prefixLength, 64);
    ASSERT_TRUE(settings.dns);
    EXPECT_EQ(settings.dns->matchDomains, std::vector<std::string>{""});

    // The provider's own JSON comes back identical through the daemon's side.
    const auto again = TunnelNetworkSettings::fromJson(settings.toJson());
    EXPECT_EQ(again.toJson(), settings.toJson());
}

TEST(TunnelNetworkSettings, AbsentPartsStayAbsent)
{
    const auto settings = TunnelNetworkSettings::fromJson(
            Json{{"interfaceName", "tun0"}, {"tunnelRemoteAddress", "2001:db8::1"}});
    EXPECT_FALSE(settings.mtu);
    EXPECT_FALSE(settings.dns);
    EXPECT_TRUE(settings.ipv4Addresses.empty());
    // The key itself has to be missing; a null or an empty object would be a part that is present.
    EXPECT_FALSE(settings.toJson().contains("ipv4"));
}

TEST_P(BadSettingsTest, IsRefusedBeforeAnythingIsApplied)
{
    Json json = validSettings();
    // The pointer has to name a value that validSettings() contains. With a missing member the
    // non-const operator[] would add one, and the case would then test an extra member instead of
    // a bad value.
    json[Json::json_pointer(GetParam().pointer)] = GetParam().value;
    try {
        TunnelNetworkSettings::fromJson(json);
        // FAIL returns from the test rather than throwing a WireError, so the handler below can't
        // hide it. An exception of another type leaves the test and fails it too.
        FAIL() << "accepted";
    } catch (const WireError& error) {
        EXPECT_EQ(error.code(), WireErrorCode::BadRequest);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Values, BadSettingsTest, testing::Values(
    BadSettingsCase{"InterfaceWithShellText",   "/interfaceName",              "tun0;reboot"},
    BadSettingsCase{"InterfaceTooLong",         "/interfaceName",              "abcdefghijklmnop"},
    BadSettingsCase{"InterfaceDotDot",          "/interfaceName",              ".."},
    BadSettingsCase{"ServerNotAnAddress",       "/tunnelRemoteAddress",        "vpn.example"},
    BadSettingsCase{"MtuTooSmall",              "/mtu",                        100},
    BadSettingsCase{"MtuNotANumber",            "/mtu",                        "1400"},
    BadSettingsCase{"MaskNotContiguous",        "/ipv4/subnetMasks/0",         "255.0.255.0"},
    BadSettingsCase{"Ipv6AddressInIpv4",        "/ipv4/addresses/0",           "fd00::1"},
    BadSettingsCase{"MasksShorterThanAddresses","/ipv4/subnetMasks",           Json::array()},
    BadSettingsCase{"Ipv6PrefixTooLong",        "/ipv6/networkPrefixLengths/0", 129},
    BadSettingsCase{"RouteWithoutMask",         "/ipv4/includedRoutes/0",      Json{{"destinationAddress", "0.0.0.0"}}},
    BadSettingsCase{"DnsServerName",            "/dns/servers/0",              "dns.example"},
    BadSettingsCase{"DomainWithNewline",        "/dns/searchDomains/0",        "corp.example\nnameserver 6.6.6.6"},
    BadSettingsCase{"DomainWithSpace",          "/dns/matchDomains/0",         "a b"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(TunnelProfile, KeepsTheProviderConfigurationOpaqueAndOrdered)
{
    TunnelProfile profile;
    profile.localizedDescription = "SUB-1";
    profile.isEnabled = true;
    profile.onDemandRules = {OnDemandRule{}};
    TunnelProviderProtocol protocol;
    protocol.serverAddress = "203.0.113.5";
    // The members are out of alphabetical order on purpose ("subID" before "cryptionKey", "z"
    // before "b"), so that a container that sorts its keys would show up in the dump comparison.
    protocol.providerConfiguration = Json::parse(R"({"subID":"SUB-1","cryptionKey":{"base64":"AAEC"},"a":[1,{"z":0,"b":1}]})");
    profile.protocolConfiguration = protocol;

    const auto back = TunnelProfile::fromJson(profile.toJson());
    EXPECT_EQ(back.protocolConfiguration->providerConfiguration.dump(), protocol.providerConfiguration.dump());
    EXPECT_EQ(back.onDemandRules, profile.onDemandRules);
    EXPECT_FALSE(back.protocolConfiguration->username.has_value());

    Json other = profile.toJson();
    other["onDemandRules"] = Json::parse(R"([{"action":"disconnect","interfaceTypeMatch":0}])");
    EXPECT_THROW(TunnelProfile::fromJson(other), WireError);
    // Starts again from the good profile; otherwise the bad rule set above could cause the
    // exception expected below.
    other = profile.toJson();
    other["protocolConfiguration"]["providerConfiguration"] = "text";
    EXPECT_THROW(TunnelProfile::fromJson(other), WireError);
}
