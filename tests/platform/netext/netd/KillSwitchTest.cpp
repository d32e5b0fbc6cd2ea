#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/netext/netd/KillSwitch.h"

using namespace ravix::platform;

namespace {

constexpr const char* kReplace = "add table inet ravix_killswitch\n"
                                 "delete table inet ravix_killswitch\n";

TEST(KillSwitchScript, LetsOutOnlyTheProvidersGroupTheTunnelsAndOptionallyLocalNetworksWithoutDns)
{
    EXPECT_EQ(killSwitchScript(KillSwitchPolicy{990, {"ravix0", "tun7"}, true}),
            std::string(kReplace)
                    + "table inet ravix_killswitch {\n"
                      "  chain output {\n"
                      "    type filter hook output priority 0; policy drop;\n"
                      "    oifname \"lo\" accept\n"
                      "    meta skgid 990 accept\n"
                      "    oifname \"ravix0\" accept\n"
                      "    oifname \"tun7\" accept\n"
                      "    udp sport 68 udp dport 67 accept\n"
                      "    udp sport 546 udp dport 547 accept\n"
                      "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n"
                      "    meta l4proto { tcp, udp } th dport 53 drop\n"
                      "    ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16 } accept\n"
                      "    ip6 daddr { fe80::/10, fc00::/7 } accept\n"
                      "  }\n"
                      "}\n");

    // Before the tunnel device exists, and for a profile that keeps local networks in the tunnel.
    EXPECT_EQ(killSwitchScript(KillSwitchPolicy{990, {}, false}),
            std::string(kReplace)
                    + "table inet ravix_killswitch {\n"
                      "  chain output {\n"
                      "    type filter hook output priority 0; policy drop;\n"
                      "    oifname \"lo\" accept\n"
                      "    meta skgid 990 accept\n"
                      "    udp sport 68 udp dport 67 accept\n"
                      "    udp sport 546 udp dport 547 accept\n"
                      "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n"
                      "  }\n"
                      "}\n");

    // The interface name is the one value that is text; anything that could end the quoted string is refused.
    EXPECT_THROW(killSwitchScript(KillSwitchPolicy{990, {"tun0\" accept"}, false}), NetworkConfigError);
}

// The table with a runner that records each script instead of running it.
class KillSwitchTableTest : public testing::Test
{
protected:
    std::shared_ptr<KillSwitchTable> makeTable(std::optional<gid_t> group = 990)
    {
        return std::make_shared<KillSwitchTable>(group, [this](const std::string& script) {
            if (failNext) {
                failNext = false;
                throw NetworkConfigError("nft", 0, "refused by the test");
            }
            scripts.push_back(script);
        });
    }

    std::vector<std::string> scripts;
    bool failNext = false;
};

TEST_F(KillSwitchTableTest, HoldsTogetherAllowWhatEveryOneAllowsAndTheLastReleaseDeletesTheTable)
{
    auto table = makeTable();
    auto first = table->makeHold();
    auto second = table->makeHold();

    first->enable({"ravix0", true});
    EXPECT_EQ(scripts.back(), killSwitchScript({990, {"ravix0"}, true}));
    second->enable({"", false});
    EXPECT_EQ(scripts.back(), killSwitchScript({990, {"ravix0"}, false}))
            << "the stricter hold keeps local networks out";
    second->enable({"ravix0", true});
    EXPECT_EQ(scripts.back(), killSwitchScript({990, {"ravix0"}, true})) << "one device, listed once";

    first->disable();
    EXPECT_TRUE(table->isHeld());
    EXPECT_EQ(scripts.back(), killSwitchScript({990, {"ravix0"}, true}));
    const auto before = scripts.size();
    first->disable();
    EXPECT_EQ(scripts.size(), before) << "a released hold changes nothing";

    second.reset(); // a hold that goes releases itself
    EXPECT_FALSE(table->isHeld());
    EXPECT_EQ(scripts.back(), kReplace);
}

TEST_F(KillSwitchTableTest, ATableKeptInTheKernelOutlivesEveryHold)
{
    auto table = makeTable();
    auto hold = table->makeHold();
    hold->enable({"ravix0", false});
    const auto before = scripts.size();
    table->keepInKernel(); // the daemon stops while an on-demand tunnel is wanted
    hold->enable({"", false});
    hold.reset();
    EXPECT_EQ(scripts.size(), before) << "the table of the running tunnel must stay for the next start";
}

TEST(IPv6BlockScript, RejectsIPv6ButLoopbackTheLinkAndMulticastAndGoesWhole)
{
    const std::string replace = "add table inet ravix_ipv6_block\ndelete table inet ravix_ipv6_block\n";
    EXPECT_EQ(ipv6BlockScript(false), replace);
    EXPECT_EQ(ipv6BlockScript(true),
            replace
                    + "table inet ravix_ipv6_block {\n  chain output {\n"
                      "    type filter hook output priority 0; policy accept;\n"
                      "    meta nfproto ipv6 oifname != \"lo\" ip6 daddr != { fe80::/10, ff00::/8 } reject with "
                      "icmpv6 type admin-prohibited\n  }\n}\n");
}

TEST_F(KillSwitchTableTest, ARefusedChangeKeepsTheRulesInPlace)
{
    auto table = makeTable();
    auto hold = table->makeHold();

    failNext = true;
    EXPECT_THROW(hold->enable({"", false}), NetworkConfigError);
    EXPECT_FALSE(table->isHeld()) << "nothing was put in place";

    hold->enable({"", false});
    failNext = true;
    EXPECT_THROW(hold->enable({"ravix0", true}), NetworkConfigError);
    EXPECT_EQ(table->policy().tunnelInterfaces, std::vector<std::string>{});
    EXPECT_FALSE(table->policy().allowLocalNetworks);

    auto other = table->makeHold();
    other->enable({"", false});
    EXPECT_EQ(scripts.back(), killSwitchScript({990, {}, false})) << "the refused rules never come back";
}

TEST_F(KillSwitchTableTest, WithoutAGroupForTheProvidersNothingIsBlocked)
{
    auto table = makeTable(std::nullopt);
    auto hold = table->makeHold();
    EXPECT_THROW(hold->enable({"", false}), NetworkConfigError);
    EXPECT_TRUE(scripts.empty());
    EXPECT_FALSE(table->isHeld());
}

} // namespace
