/*
 * Compares the nftables script built from an interface name, server addresses and a local-networks
 * flag with the expected text; no rules are loaded.
 */
#include <gtest/gtest.h>

#include "platform/netext/netd/KillSwitch.h"

using namespace ravix::platform;

TEST(KillSwitch, AllowsOnlyTheTunnelTheServerAndOptionallyTheLocalNetworks)
{
    // One server of each family: the IPv4 address must become an `ip daddr` line and the IPv6 one
    // an `ip6 daddr` line.
    const KillSwitchRules rules{"tun0", {QHostAddress("203.0.113.5"), QHostAddress("2001:db8::5")}, true};
    EXPECT_EQ(killSwitchScript(rules),
            "table inet ravix_killswitch {\n"
            "  chain output {\n"
            "    type filter hook output priority 0; policy drop;\n"
            "    oifname \"lo\" accept\n"
            "    oifname \"tun0\" accept\n"
            "    ip daddr 203.0.113.5 accept\n"
            "    ip6 daddr 2001:db8::5 accept\n"
            "    ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16 } accept\n"
            "    ip6 daddr { fe80::/10, fc00::/7 } accept\n"
            "    udp sport 68 udp dport 67 accept\n"
            "  }\n"
            "}\n");

    const KillSwitchRules strict{"tun0", {QHostAddress("203.0.113.5")}, false};
    EXPECT_EQ(killSwitchScript(strict).find("10.0.0.0/8"), std::string::npos);

    // The interface name is the one value that is text; anything that could end the quoted string is refused.
    EXPECT_THROW(killSwitchScript(KillSwitchRules{"tun0\" accept", {}, false}), NetworkConfigError);
}
