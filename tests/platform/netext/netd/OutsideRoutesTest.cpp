// What a tunnel of all networks keeps of the routes a server asks to keep outside it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/netext/netd/OutsideRoutes.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

IpRoute route(const char* network)
{
    // parseSubnet gives a null address and prefix length -1 for text it can't read, so the
    // networks in the cases must be well formed. The route has no gateway.
    const auto [address, prefix] = QHostAddress::parseSubnet(QString::fromLatin1(network));
    return IpRoute{address, prefix, std::nullopt};
}

std::vector<std::string> names(const std::vector<IpRoute>& routes)
{
    std::vector<std::string> result;
    for (const IpRoute& kept : routes)
        result.push_back(networkOf(kept.destination.toString().toStdString(), kept.prefixLength));
    return result;
}

// The machine's links: two private networks, an IPv6 ULA one, and a network outside the local ranges.
const std::vector<LinkNetwork> kLinks = {{"eth0", false, "192.168.1.0/24"}, {"eth0", true, "fd00:1::/64"},
        {"eth1", false, "10.99.0.0/24"}, {"wlan0", false, "100.64.0.0/10"}};

TEST(OutsideRoutes, ALocalNetworkOfTheLinksStaysOutsideAndEveryOtherIsRefused)
{
    struct Case
    {
        const char* asked;
        std::vector<std::string> kept;
        std::string refused; // the reason, empty: none
    };
    const std::vector<Case> cases = {
            {"192.168.1.0/24", {"192.168.1.0/24"}, ""},
            {"192.168.1.64/26", {"192.168.1.64/26"}, ""},
            {"192.168.1.7/24", {"192.168.1.0/24"}, ""}, // host bits of a push
            {"192.168.0.0/16", {"192.168.1.0/24"}, ""}, // narrowed to the link's network
            {"10.0.0.0/8", {"10.99.0.0/24"}, ""},
            {"fd00::/8", {"fd00:1::/64"}, ""},
            {"0.0.0.0/0", {"192.168.1.0/24", "10.99.0.0/24"}, ""},
            {"172.16.0.0/12", {}, "on no network of the machine's links"},
            {"192.168.2.0/24", {}, "on no network of the machine's links"},
            {"198.51.100.0/24", {}, "on no network of the machine's links"},
            {"100.64.1.0/24", {}, "the link's network 100.64.0.0/10 is not local: outside the local ranges"},
            {"fd00:2::/64", {}, "on no network of the machine's links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        // One route is asked for at a time, so a case yields at most one refusal. The last
        // argument says that local networks may stay outside the tunnel.
        const OutsideRoutes outside = outsideRoutes({route(c.asked)}, kLinks, true);
        EXPECT_EQ(names(outside.kept), c.kept);
        if (c.refused.empty()) {
            EXPECT_TRUE(outside.refused.empty());
        } else {
            ASSERT_EQ(outside.refused.size(), 1u);
            EXPECT_EQ(outside.refused[0],
                    networkOf(route(c.asked).destination.toString().toStdString(),
                            route(c.asked).prefixLength)
                            + ": " + c.refused);
        }
        for (const IpRoute& kept : outside.kept)
            EXPECT_FALSE(kept.gateway);
    }
}

TEST(OutsideRoutes, NoneWhereTheProfileSendsLocalNetworksThroughTheTunnel)
{
    const OutsideRoutes outside = outsideRoutes({route("192.168.1.0/24")}, kLinks, false);
    EXPECT_TRUE(outside.kept.empty());
    EXPECT_EQ(outside.refused,
            std::vector<std::string>{"192.168.1.0/24: the profile sends local networks through the tunnel"});
    // The same network asked twice is kept once.
    EXPECT_EQ(names(outsideRoutes({route("192.168.1.0/24"), route("192.168.0.0/16")}, kLinks, true).kept),
            std::vector<std::string>{"192.168.1.0/24"});
}

} // namespace
} // namespace ravix::test
