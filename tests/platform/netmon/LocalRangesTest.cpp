#include <gtest/gtest.h>

#include <string>

#include "platform/netmon/LocalRanges.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// What a hostile or broken network may put on a link, beside the LANs a careful client lets out.
TEST(LocalRanges, OnlyNetworksWholeWithinALocalRangeAreLocal)
{
    struct Case
    {
        const char* network;
        const char* reason; // empty: local
    };
    const Case cases[] = {
            {"192.168.1.0/24", ""},
            {"192.168.1.77/24", ""}, // host bits are no matter
            {"10.0.0.0/8", ""},      // a whole range
            {"10.20.30.40/32", ""},
            {"172.16.0.0/12", ""},
            {"172.31.255.0/24", ""},
            {"169.254.0.0/16", ""},
            {"fd00:1::/64", ""},
            {"fc00::/7", ""},
            {"fe80::/64", ""},
            {"fe80::/10", ""},
            // Wider than their range: the part inside it is no LAN either.
            {"10.0.0.0/7", "wider than the local range 10.0.0.0/8"},
            {"172.0.0.0/8", "wider than the local range 172.16.0.0/12"},
            {"192.168.0.0/15", "wider than the local range 192.168.0.0/16"},
            {"0.0.0.0/0", "wider than the local range 10.0.0.0/8"},
            {"128.0.0.0/1", "wider than the local range 172.16.0.0/12"},
            {"::/0", "wider than the local range fc00::/7"},
            {"fc00::/6", "wider than the local range fc00::/7"},
            {"fe80::/9", "wider than the local range fe80::/10"},
            // Public, or a private-looking neighbour of a range.
            {"198.51.100.0/24", "outside the local ranges"},
            {"172.32.0.0/16", "outside the local ranges"},
            {"100.64.0.0/10", "outside the local ranges"},
            {"11.0.0.0/8", "outside the local ranges"},
            {"2001::/16", "outside the local ranges"},
            {"2001:db8:1::/64", "outside the local ranges"}, // a router advertisement's prefix
            {"::ffff:10.0.0.0/104", "outside the local ranges"},
            {"fec0::/10", "outside the local ranges"},
            // Not networks.
            {"192.168.1.0", "no network"},
            {"192.168.1.0/33", "no network"},
            {"fd00::/129", "no network"},
            {"192.168.1.0/-1", "no network"},
            {"192.168.1.0/24x", "no network"},
            {"192.168.1.0/", "no network"},
            {"lan/24", "no network"},
            {"", "no network"},
    };
    for (const auto& c : cases) {
        const LocalNetworkCheck check = checkLocalNetwork(c.network);
        EXPECT_EQ(check.local, std::string(c.reason).empty()) << c.network;
        EXPECT_EQ(check.reason, c.reason) << c.network;
        EXPECT_EQ(isLocalNetwork(c.network), check.local) << c.network;
    }
}

} // namespace
} // namespace ravix::test
