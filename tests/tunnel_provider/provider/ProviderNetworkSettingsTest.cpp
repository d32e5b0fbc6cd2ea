// The engine's pushed settings as the provider hands them to the platform.

#include <gtest/gtest.h>

#include "tests/tunnel_provider/provider/ProviderFixture.h"
#include "tunnel_provider/provider/ProviderNetworkSettings.h"

namespace ravix::test {
namespace {

// Builds the settings that every test here converts or hands to the provider. Turning IPv4 off
// drops the address, gateway and routes together, while the IPv6 part is always present, so a test
// can check that it comes through unchanged whichever flags are set.
OpenVPNNetworkSettings pushed(bool withIPv4, bool withDns)
{
    OpenVPNNetworkSettings settings;
    settings.tunnelDevice = "ravix0";
    settings.remoteAddress = "10.99.0.1";
    settings.mtu = 1500;
    if (withIPv4) {
        settings.ipv4Address = OpenVPNAddress{"10.8.0.2", 24, ""};
        settings.ipv4Gateway = "10.8.0.1";
        settings.ipv4Routes = {{"10.8.0.128", 25, "10.8.0.1", -1},
                {"192.168.1.0", 24, "192.168.1.1", -1, true}};
    }
    settings.ipv6Address = OpenVPNAddress{"fd00::2", 64, ""};
    // The empty gateway text must come out as no gateway at all (std::nullopt), not as an invalid
    // address.
    settings.ipv6Routes = {{"fd00:1::", 48, "", -1}};
    if (withDns) {
        settings.dnsServers = {"10.8.0.1"};
        settings.searchDomains = {"demo.test"};
    }
    return settings;
}

// This default route has no gateway, unlike the one the conversion adds for a full tunnel, which
// goes through 10.8.0.1. Comparing against it therefore shows that the provider replaced the
// included routes and did not just pass on converted ones.
const platform::IpRoute kDefaultRoute{QHostAddress(QHostAddress::AnyIPv4), 0, std::nullopt};

TEST(ProviderNetworkSettings, EngineSettingsConvertWithTheirRoutes)
{
    auto settings = pushed(true, true);
    settings.fullTunnel = true;
    const auto converted = toTunnelNetworkSettings(settings);
    EXPECT_EQ(converted.interfaceName, "ravix0");
    EXPECT_EQ(converted.tunnelRemoteAddress, QHostAddress("10.99.0.1"));
    EXPECT_EQ(converted.mtu, 1500);
    EXPECT_EQ(converted.ipv4Addresses,
            (std::vector<platform::IpAddressAssignment>{{QHostAddress("10.8.0.2"), 24}}));
    EXPECT_EQ(converted.ipv4IncludedRoutes,
            (std::vector<platform::IpRoute>{{QHostAddress("10.8.0.128"), 25, QHostAddress("10.8.0.1")},
                    {QHostAddress(QHostAddress::AnyIPv4), 0, QHostAddress("10.8.0.1")}}));
    EXPECT_EQ(converted.ipv4ExcludedRoutes,
            (std::vector<platform::IpRoute>{{QHostAddress("192.168.1.0"), 24, QHostAddress("192.168.1.1")}}));
    EXPECT_EQ(converted.ipv6IncludedRoutes,
            (std::vector<platform::IpRoute>{{QHostAddress("fd00:1::"), 48, std::nullopt}}));
    ASSERT_TRUE(converted.dns);
    EXPECT_EQ(converted.dns->servers, (std::vector<QHostAddress>{QHostAddress("10.8.0.1")}));
    // The search domain demo.test does not turn into a match domain. Conversion leaves that list
    // empty, and the match-all entry appears only once the provider applies the settings.
    EXPECT_TRUE(converted.dns->matchDomains.empty());

    auto broken = pushed(true, true);
    // One DNS entry that is not a plain address fails the whole conversion with an exception; it
    // is not skipped in favour of the remaining settings.
    broken.dnsServers = {"10.8.0.1; rm"};
    EXPECT_THROW(toTunnelNetworkSettings(broken), std::invalid_argument);
}

struct ForcedCase
{
    // Also becomes the suffix of the generated test name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;
    bool withIPv4;
    bool withDns;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure output
// instead of the struct's raw bytes.
void PrintTo(const ForcedCase& c, std::ostream* os)
{
    *os << c.name;
}

// ProviderFixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ProviderConfigureTunnel : public ProviderFixture, public ::testing::WithParamInterface<ForcedCase>
{
};

// With IPv4 settings the default route is the only IPv4 route, and the routes it replaced are named as
// covered by it; with DNS settings every query goes to the tunnel; IPv6 stays as the engine built it.
TEST_P(ProviderConfigureTunnel, ForcesTheDefaultRouteAndTheMatchAllDomain)
{
    const auto& c = GetParam();
    start();
    ASSERT_TRUE(driveToCompletion());
    // The outer optional tells whether the callback ran, the inner one whether it carried an
    // error. It is checked without running the event loop, so the callback has to be called before
    // configureTunnel returns.
    std::optional<std::optional<QString>> answer;
    provider->configureTunnel(pushed(c.withIPv4, c.withDns),
            [&](const std::optional<QString>& error) { answer = error; });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    // The tracker looked away while the settings went in place, and watches again.
    EXPECT_EQ(reachability.stops, 1);
    // One start precedes the single stop and one follows it, which is why two starts and one stop
    // leave the tracker running.
    EXPECT_EQ(reachability.starts, 2);
    EXPECT_TRUE(reachability.tracking);
    ASSERT_EQ(fakePlatform.settings.size(), 1u);
    const auto& applied = fakePlatform.settings.front();
    ASSERT_TRUE(applied);
    if (c.withIPv4) {
        EXPECT_EQ(applied->ipv4IncludedRoutes, std::vector<platform::IpRoute>{kDefaultRoute});
        EXPECT_EQ(applied->ipv4CoveredRoutes,
                (std::vector<platform::IpRoute>{{QHostAddress("10.8.0.128"), 25, QHostAddress("10.8.0.1")}}));
        // What the server keeps outside the tunnel is no route of the tunnel's.
        EXPECT_EQ(applied->ipv4ExcludedRoutes,
                (std::vector<platform::IpRoute>{
                        {QHostAddress("192.168.1.0"), 24, QHostAddress("192.168.1.1")}}));
    } else {
        // The default route is forced only onto IPv4 settings that exist; without them none is
        // made up.
        EXPECT_TRUE(applied->ipv4IncludedRoutes.empty());
        EXPECT_TRUE(applied->ipv4CoveredRoutes.empty());
    }
    EXPECT_EQ(applied->ipv6IncludedRoutes,
            (std::vector<platform::IpRoute>{{QHostAddress("fd00:1::"), 48, std::nullopt}}));
    // Likewise, forcing the match-all domain must not create DNS settings the engine never pushed.
    EXPECT_EQ(applied->dns.has_value(), c.withDns);
    if (c.withDns) {
        EXPECT_EQ(applied->dns->matchDomains, std::vector<std::string>{""});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProviderConfigureTunnel,
        ::testing::Values(ForcedCase{"ipv4AndDns", true, true}, ForcedCase{"dnsWithoutIPv4", false, true},
                ForcedCase{"ipv4WithoutDns", true, false}),
        [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProviderFixture, AbsentSettingsAreAppliedAsAbsentAndErrorsGoBackToTheEngine)
{
    start();
    ASSERT_TRUE(driveToCompletion());
    // Set only after the start has completed, so that the refusal meets just the call below.
    fakePlatform.settingsError = platform::ProviderError{"ravix.netd", 1, "route refused"};
    std::optional<std::optional<QString>> answer;
    provider->configureTunnel(std::nullopt, [&](const std::optional<QString>& error) { answer = error; });
    ASSERT_EQ(fakePlatform.settings.size(), 1u);
    // The one recorded entry is itself empty, which tells "applied as absent" apart from "never
    // handed to the platform".
    EXPECT_FALSE(fakePlatform.settings.front());
    ASSERT_TRUE(answer && *answer);
    // Only the message text reaches the engine; the error's domain and code are dropped on the
    // way.
    EXPECT_EQ(**answer, "route refused");
}

} // namespace
} // namespace ravix::test
