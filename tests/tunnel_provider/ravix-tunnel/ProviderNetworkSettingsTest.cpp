/*
 * Checks how the settings an OpenVPN engine pushes become the platform's tunnel network settings,
 * and how the provider then widens them. The tests start from the one sample in pushed(), change a
 * few fields, convert it with tunnelNetworkSettings and compare addresses, routes and DNS. The
 * last test feeds that result into routeAllIPv4AndDnsIntoTunnel. Route lists are compared as
 * ordered vectors, so the order in which routes are produced is part of what is checked.
 */
#include <gtest/gtest.h>

#include "tunnel_provider/ravix-tunnel/ProviderNetworkSettings.h"

namespace ravix {
namespace {

using platform::IpRoute;

// Without a gateway argument the route's gateway stays nullopt, which is how default routes and
// the peer's host route are expected.
IpRoute r(const char* destination, int prefix, const char* gateway = nullptr)
{
    IpRoute route{QHostAddress(QString::fromLatin1(destination)), prefix, std::nullopt};
    if (gateway)
        route.gateway = QHostAddress(QString::fromLatin1(gateway));
    return route;
}

// What the engine pushed in the namespace test: subnet address, one route, DNS, redirect-gateway.
OpenVPNNetworkSettings pushed()
{
    OpenVPNNetworkSettings s;
    s.tunnelDevice = "ravix0";
    s.remoteAddress = "10.99.0.1";
    s.mtu = 1500;
    s.ipv4Address = OpenVPNAddress{"10.8.0.2", 24, ""};
    s.ipv4Gateway = "10.8.0.1";
    s.ipv4Routes = {{"10.8.0.128", 25, "10.8.0.1", -1}};
    s.dnsServers = {"10.8.0.1"};
    s.searchDomains = {"demo.test"};
    s.fullTunnel = true;
    return s;
}

TEST(ProviderNetworkSettings, BuiltFromThePushedSettings)
{
    const auto built = tunnelNetworkSettings(pushed());
    EXPECT_EQ(built.interfaceName, "ravix0");
    EXPECT_EQ(built.tunnelRemoteAddress, QHostAddress("10.99.0.1"));
    EXPECT_EQ(built.mtu, 1500);
    EXPECT_EQ(built.ipv4Addresses, (std::vector<platform::IpAddressAssignment>{{QHostAddress("10.8.0.2"), 24}}));
    EXPECT_EQ(built.ipv4IncludedRoutes, (std::vector<IpRoute>{r("10.8.0.128", 25, "10.8.0.1"), r("0.0.0.0", 0)}));
    EXPECT_TRUE(built.ipv6Addresses.empty());
    ASSERT_TRUE(built.dns);
    EXPECT_EQ(built.dns->servers, std::vector<QHostAddress>{QHostAddress("10.8.0.1")});
    EXPECT_EQ(built.dns->searchDomains, std::vector<std::string>{"demo.test"});
    EXPECT_TRUE(built.dns->matchDomains.empty());
}

TEST(ProviderNetworkSettings, SplitTunnelPointToPointAndIPv6)
{
    auto s = pushed();
    s.fullTunnel = false;
    s.ipv4Address = OpenVPNAddress{"10.8.0.6", 32, "10.8.0.5"};
    s.ipv6Address = OpenVPNAddress{"fd00::2", 64, ""};
    s.ipv6Routes = {{"2001:db8::", 32, "", -1}};
    s.fullTunnelIPv6 = true;
    // With neither servers nor search domains the result carries no DNS settings at all, not an
    // empty block.
    s.dnsServers.clear();
    s.searchDomains.clear();
    const auto built = tunnelNetworkSettings(s);
    EXPECT_EQ(built.ipv4Addresses, (std::vector<platform::IpAddressAssignment>{{QHostAddress("10.8.0.6"), 32}}));
    EXPECT_EQ(built.ipv4IncludedRoutes, (std::vector<IpRoute>{r("10.8.0.5", 32), r("10.8.0.128", 25, "10.8.0.1")}));
    EXPECT_EQ(built.ipv6IncludedRoutes, (std::vector<IpRoute>{r("2001:db8::", 32), r("::", 0)}));
    EXPECT_FALSE(built.dns) << "nothing pushed, nothing set";
}

TEST(ProviderNetworkSettings, ProviderRoutesAllIPv4AndDnsIntoTheTunnel)
{
    auto s = pushed();
    s.fullTunnel = false;
    s.ipv6Address = OpenVPNAddress{"fd00::2", 64, ""};
    s.ipv6Routes = {{"2001:db8::", 32, "", -1}};
    const auto adjusted = routeAllIPv4AndDnsIntoTunnel(tunnelNetworkSettings(s));
    EXPECT_EQ(adjusted.ipv4IncludedRoutes, std::vector<IpRoute>{r("0.0.0.0", 0)});
    EXPECT_EQ(adjusted.ipv6IncludedRoutes, std::vector<IpRoute>{r("2001:db8::", 32)}) << "IPv6 stays as built";
    ASSERT_TRUE(adjusted.dns);
    EXPECT_EQ(adjusted.dns->matchDomains, std::vector<std::string>{""});

    // Without IPv4 settings there is no IPv4 route to force; without DNS settings no match domain.
    auto ipv6Only = s;
    ipv6Only.ipv4Address.reset();
    ipv6Only.ipv4Routes.clear();
    ipv6Only.dnsServers.clear();
    ipv6Only.searchDomains.clear();
    const auto adjusted6 = routeAllIPv4AndDnsIntoTunnel(tunnelNetworkSettings(ipv6Only));
    EXPECT_TRUE(adjusted6.ipv4IncludedRoutes.empty());
    EXPECT_FALSE(adjusted6.dns);
}

} // namespace
} // namespace ravix
