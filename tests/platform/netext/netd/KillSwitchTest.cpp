#include <gtest/gtest.h>

#include <QStringList>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/netext/netd/KillSwitch.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr const char* kReplace = "add table inet ravix_killswitch\n"
                                 "delete table inet ravix_killswitch\n"
                                 "add table netdev ravix_killswitch\n"
                                 "delete table netdev ravix_killswitch\n";

// What keeps the uplink, in every chain: this machine's DHCP clients, DHCP's limited broadcast,
// DHCPv6's servers' group, neighbour discovery that crossed no router: this machine's to any neighbour,
// anyone's to link-local and link-scope multicast addresses.
constexpr const char* kUplinkRules =
        "    udp sport 68 udp dport 67 meta skuid 0-4294967295 accept\n"
        "    udp sport 68 udp dport 67 ip daddr 255.255.255.255 accept\n"
        "    udp sport 546 udp dport 547 meta skuid 0-4294967295 accept\n"
        "    udp sport 546 udp dport 547 ip6 daddr ff02::1:2 accept\n"
        "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } ip6 hoplimit 255 "
        "meta cgroup 0-4294967295 accept\n"
        "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } ip6 hoplimit 255 "
        "ip6 daddr { fe80::/10, ff02::/16 } accept\n";

TEST(KillSwitchScript, LetsOutOnlyTheProvidersGroupTheTunnelsAndOptionallyLocalNetworksWithoutDns)
{
    KillSwitchPolicy policy{990, {"ravix0", "tun7"}, true, {}, {}, {}, {}};
    policy.localNetworks = {"192.168.1.0/24", "fd00:1::/64", "10.99.0.0/24"};
    policy.tunnelNetworks = {"10.8.0.0/24", "10.99.0.1/32", "fd00:8::/64"};
    EXPECT_EQ(killSwitchScript(policy),
            std::string(kReplace)
                    + "table inet ravix_killswitch {\n"
                      "  chain postrouting {\n"
                      "    type filter hook postrouting priority 0; policy drop;\n"
                      "    oifname \"lo\" accept\n"
                      "    oifname \"ravix0\" accept\n"
                      "    oifname \"tun7\" accept\n"
                      "    meta skgid 990 fib daddr type { broadcast, multicast } drop\n"
                      "    meta skgid 990 accept\n"
                    + kUplinkRules
                    + "    meta l4proto { tcp, udp } th dport 53 drop\n"
                      "    ip daddr { 10.8.0.0/24, 10.99.0.1/32 } drop\n"
                      "    ip6 daddr { fd00:8::/64 } drop\n"
                      "    ip daddr { 10.99.0.0/24, 192.168.1.0/24 } accept\n"
                      "    ip6 daddr { fd00:1::/64 } accept\n"
                      "  }\n"
                      "}\n");

    // Before the tunnel device exists, and for a profile that keeps local networks in the tunnel.
    policy = KillSwitchPolicy{990, {}, false, {}, {}, {}, {}};
    policy.tunnelNetworks = {"10.8.0.0/24"};
    EXPECT_EQ(killSwitchScript(policy),
            std::string(kReplace)
                    + "table inet ravix_killswitch {\n"
                      "  chain postrouting {\n"
                      "    type filter hook postrouting priority 0; policy drop;\n"
                      "    oifname \"lo\" accept\n"
                      "    meta skgid 990 fib daddr type { broadcast, multicast } drop\n"
                      "    meta skgid 990 accept\n"
                    + kUplinkRules + "  }\n}\n");

    // The interface name is the one value that is text; anything that could end the quoted string is refused.
    EXPECT_THROW(killSwitchScript(KillSwitchPolicy{990, {"tun0\" accept"}, false, {}, {}, {}, {}}),
            NetworkConfigError);
}

// One set of an nftables rule never holds overlapping intervals: a network inside another, or the same
// twice (two links on one network), goes; host bits are cleared; a network that is not one is refused.
// Only networks within the local ranges are let out, whoever made the policy: a wider or public one goes,
// and never takes a local one inside it along.
TEST(KillSwitchScript, NetworksAreListedOnceEachInTheirMaskedForm)
{
    struct Case
    {
        std::vector<std::string> local;
        std::string rules; // the lines after the DNS drop; "throws": refused
    };
    const Case cases[] = {
            {{"192.168.1.0/24", "192.168.1.0/24"}, "    ip daddr { 192.168.1.0/24 } accept\n"},
            {{"10.1.2.0/24", "10.0.0.0/8", "10.1.0.0/16"}, "    ip daddr { 10.0.0.0/8 } accept\n"},
            {{"192.168.1.77/24", "fe80::1:2/64"},
                    "    ip daddr { 192.168.1.0/24 } accept\n    ip6 daddr { fe80::/64 } accept\n"},
            {{"10.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12"},
                    "    ip daddr { 10.0.0.0/8, 172.16.0.0/12 } accept\n"},
            // Side by side, a host inside a later one, and IPv6 from its longest prefixes.
            {{"10.0.1.0/24", "10.0.0.0/24", "10.0.2.9/32", "10.0.2.0/23", "fd00::1/128"},
                    "    ip daddr { 10.0.0.0/24, 10.0.1.0/24, 10.0.2.0/23 } accept\n    ip6 daddr { "
                    "fd00::1/128 } "
                    "accept\n"},
            {{"fd00::1/128", "fd00::/127", "fd00::2/128"},
                    "    ip6 daddr { fd00::/127, fd00::2/128 } accept\n"},
            // What a hostile network puts on a link: /0 of both families, a wide netmask, a public /24, an
            // IPv6 /16 and a router advertisement's public /64. Nothing of them passes; the LAN beside does.
            {{"0.0.0.0/0", "::/0", "255.255.255.255/32"}, ""},
            {{"10.0.0.0/7", "192.168.1.0/24", "198.51.100.0/24", "2001::/16", "2001:db8:1::/64", "fe80::/64"},
                    "    ip daddr { 192.168.1.0/24 } accept\n    ip6 daddr { fe80::/64 } accept\n"},
            {{"0.0.0.0/0", "10.1.0.0/16"}, "    ip daddr { 10.1.0.0/16 } accept\n"},
            {{}, ""},
            {{"192.168.1.0/33"}, "throws"},
            {{"192.168.1.0"}, "throws"},
            {{"192.168.1.0/24 } accept"}, "throws"},
            {{"lan/24"}, "throws"},
    };
    for (const auto& c : cases) {
        KillSwitchPolicy policy{990, {}, true, {}, {}, {}, {}};
        policy.localNetworks = c.local;
        if (c.rules == "throws") {
            EXPECT_THROW(killSwitchScript(policy), NetworkConfigError) << c.local.front();
            continue;
        }
        const std::string script = killSwitchScript(policy);
        const std::string dns = "th dport 53 drop\n";
        const auto at = script.find(dns);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(script.substr(at + dns.size()), c.rules + "  }\n}\n") << testing::PrintToString(c.local);
    }
}

// A server that pushes a thousand routes: the tunnel's networks stay one rule a family, each network
// once, those inside a wider one left out.
TEST(KillSwitchScript, AThousandPushedRoutesAreOneSetARule)
{
    KillSwitchPolicy policy{990, {"tun0"}, true, {}, {}, {}, {}};
    for (int i = 0; i < 1000; ++i)
        policy.tunnelNetworks.push_back(
                "172." + std::to_string(16 + i / 256) + "." + std::to_string(i % 256) + ".0/24");
    policy.tunnelNetworks.push_back("172.17.0.0/16"); // holds 256 of them
    policy.tunnelNetworks.push_back("fd00:8::/64");
    const std::string script = killSwitchScript(policy);
    const auto rules = [&](const std::string& text) {
        std::size_t count = 0;
        for (auto at = script.find(text); at != std::string::npos; at = script.find(text, at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(rules("ip daddr {"), 1u);
    EXPECT_EQ(rules("ip6 daddr { fd00:8::/64 } drop"), 1u);
    EXPECT_EQ(rules("/24"), 1000u - 256u);
    EXPECT_EQ(rules("172.17.0.0/16"), 1u);
    EXPECT_EQ(rules("172.17.5.0/24"), 0u);
    EXPECT_EQ(rules("172.19.231.0/24"), 1u) << "the last pushed route";
}

// The engines' servers pass before the look-up of the destination's type, one rule a family; what is a
// group of hosts by its form never does, and a server that is no address is refused.
TEST(KillSwitchScript, TheServersOfTheProvidersGroupPassBeforeTheCheckForGroupsOfHosts)
{
    const std::string check = "    meta skgid 990 fib daddr type { broadcast, multicast } drop\n";
    struct Case
    {
        std::vector<std::string> servers;
        std::string rules; // the lines before the check; "throws": refused
    };
    const Case cases[] = {
            {{"203.0.113.5"}, "    meta skgid 990 ip daddr { 203.0.113.5 } accept\n"},
            {{"2001:db8::5", "203.0.113.5", "198.51.100.7", "203.0.113.5", "2001:0db8:0::5"},
                    "    meta skgid 990 ip daddr { 198.51.100.7, 203.0.113.5 } accept\n"
                    "    meta skgid 990 ip6 daddr { 2001:db8::5 } accept\n"},
            // Groups of hosts, this machine and what the kernel types as broadcast meet the check.
            {{"224.0.0.9", "239.255.255.250", "255.255.255.255", "0.0.0.0", "0.1.2.3", "ff02::1", "ff0e::101",
                     "127.0.0.1", "::1", "::", "::ffff:203.0.113.5", "::ffff:224.0.0.9"},
                    ""},
            {{"224.0.0.9", "203.0.113.5"}, "    meta skgid 990 ip daddr { 203.0.113.5 } accept\n"},
            {{}, ""},
            {{"vpn.example.com"}, "throws"},
            {{"203.0.113.5 } accept"}, "throws"},
            {{"203.0.113.0/24"}, "throws"},
            {{"fe80::1%eth0"}, "throws"},
    };
    for (const auto& c : cases) {
        KillSwitchPolicy policy{990, {"ravix0"}, false, {}, {}, {}, {}};
        policy.servers = c.servers;
        if (c.rules == "throws") {
            EXPECT_THROW(killSwitchScript(policy), NetworkConfigError) << c.servers.front();
            continue;
        }
        for (const std::string& script : {killSwitchScript(policy), ownedKillSwitchScript(policy)}) {
            const std::string first = "    oifname \"lo\" accept\n    oifname \"ravix0\" accept\n";
            const auto from = script.find(first);
            const auto to = script.find(check);
            ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << script;
            EXPECT_EQ(script.substr(from + first.size(), to - from - first.size()), c.rules)
                    << testing::PrintToString(c.servers);
            EXPECT_NE(script.find(
                              check + "    meta skgid 990 accept\n    udp sport 68 udp dport 67 meta skuid "),
                    std::string::npos)
                    << "the rest of the chain stays as it was";
        }
    }
}

// What leaves by the machine's links without passing the postrouting chain meets the same judgement in
// a netdev table: the machine's own sockets' frames (judged there already) and frames that are no IP pass
// first, the providers' group's rules are left out. A kernel that takes no egress hook gets the inet
// table alone, without a word of the netdev family.
TEST(KillSwitchScript, TheLinksEgressJudgesWhatNeverPassedTheIpStackAsPostroutingDoes)
{
    KillSwitchPolicy policy{990, {"ravix0"}, true, {"192.168.1.0/24", "fd00:1::/64"},
            {"10.8.0.0/24", "192.168.1.1/32"}, {"203.0.113.5"}, {"br0", "eth0"}};
    const std::string script = killSwitchScript(policy);
    const std::string linkRules = std::string(kUplinkRules)
            + "    meta l4proto { tcp, udp } th dport 53 drop\n"
              "    ip daddr { 10.8.0.0/24, 192.168.1.1/32 } drop\n"
              "    ip daddr { 192.168.1.0/24 } accept\n"
              "    ip6 daddr { fd00:1::/64 } accept\n";
    const auto netdev = script.find("table netdev ravix_killswitch {\n");
    ASSERT_NE(netdev, std::string::npos) << script;
    EXPECT_EQ(script.substr(0, netdev),
            std::string(kReplace)
                    + "table inet ravix_killswitch {\n"
                      "  chain postrouting {\n"
                      "    type filter hook postrouting priority 0; policy drop;\n"
                      "    oifname \"lo\" accept\n"
                      "    oifname \"ravix0\" accept\n"
                      "    meta skgid 990 ip daddr { 203.0.113.5 } accept\n"
                      "    meta skgid 990 fib daddr type { broadcast, multicast } drop\n"
                      "    meta skgid 990 accept\n"
                    + linkRules + "  }\n}\n");
    EXPECT_EQ(script.substr(netdev),
            "table netdev ravix_killswitch {\n"
            "  chain egress {\n"
            "    type filter hook egress devices = { \"br0\", \"eth0\" } priority 0; policy drop;\n"
            "    meta cgroup 0-4294967295 accept\n"
            "    meta protocol != { ip, ip6 } accept\n"
                    + linkRules + "  }\n}\n");

    // Without local networks only DHCP and neighbour discovery pass there too.
    policy.allowLocalNetworks = false;
    const std::string strict = killSwitchScript(policy);
    EXPECT_NE(
            strict.find(std::string("    meta protocol != { ip, ip6 } accept\n") + kUplinkRules + "  }\n}\n"),
            std::string::npos)
            << strict;

    // Where the kernel takes no egress hook, and with no link but loopback and the tunnels'.
    const std::string inetAlone = killSwitchScript(policy, false);
    EXPECT_EQ(inetAlone.find("netdev"), std::string::npos) << inetAlone;
    EXPECT_EQ(inetAlone,
            "add table inet ravix_killswitch\ndelete table inet ravix_killswitch\n"
                    + strict.substr(std::strlen(kReplace),
                            strict.find("table netdev ravix_killswitch {") - std::strlen(kReplace)));
    EXPECT_EQ(ownedKillSwitchScript(policy, false).find("netdev"), std::string::npos);
    policy.egressDevices.clear();
    EXPECT_EQ(killSwitchScript(policy).find("table netdev ravix_killswitch {"), std::string::npos)
            << "the old netdev table goes, none comes";

    // A link's name is text: anything that could end the quoted string is refused.
    policy.egressDevices = {"eth0\" } priority 0; policy accept; }"};
    EXPECT_THROW(killSwitchScript(policy), NetworkConfigError);
}

// The kernel hooks at most 255 devices to one chain: a machine with hundreds of links (a host of
// containers) gets several chains of the same rules, each link in one of them.
TEST(KillSwitchScript, HundredsOfLinksAreSpreadOverChainsTheKernelTakes)
{
    KillSwitchPolicy policy{990, {}, false, {}, {}, {}, {}};
    for (int i = 0; i < 300; ++i)
        policy.egressDevices.push_back("veth" + std::to_string(i));
    const std::string script = killSwitchScript(policy);
    std::vector<std::string> chains;
    std::vector<std::string> hooked;
    for (auto at = script.find("  chain egress"); at != std::string::npos;
            at = script.find("  chain egress", at + 1)) {
        chains.push_back(script.substr(at + 8, script.find(' ', at + 8) - at - 8));
        const auto from = script.find("devices = { ", at) + 12;
        const std::string list = script.substr(from, script.find(" }", from) - from);
        std::size_t count = 0;
        for (std::size_t quote = list.find('"'); quote != std::string::npos;
                quote = list.find('"', quote + 1)) {
            const auto end = list.find('"', quote + 1);
            hooked.push_back(list.substr(quote + 1, end - quote - 1));
            quote = end;
            ++count;
        }
        EXPECT_LE(count, 255u) << chains.back();
        EXPECT_NE(script.find("policy drop;\n    meta cgroup 0-4294967295 accept\n", at), std::string::npos);
    }
    EXPECT_EQ(chains, (std::vector<std::string>{"egress", "egress2", "egress3"}));
    EXPECT_EQ(hooked, policy.egressDevices);
}

// The table with a runner that records each script instead of running it.
class KillSwitchTableTest : public testing::Test
{
protected:
    std::shared_ptr<KillSwitchTable> makeTable(std::optional<gid_t> group = 990)
    {
        return std::make_shared<KillSwitchTable>(
                group,
                [this](const std::string& script) {
                    if (failNext || refuseAll
                            || (refuseOwnedCopy && script.find("flags owner") != std::string::npos)) {
                        failNext = false;
                        throw NetworkConfigError("nft", 0, "refused by the test");
                    }
                    scripts.push_back(script);
                },
                [this] {
                    return LinkState{links, groupDestinations, linksRead, devices};
                });
    }

    std::vector<std::string> scripts;
    bool failNext = false;
    bool refuseOwnedCopy = false; // a kernel before Linux 5.12
    bool refuseAll = false;
    std::vector<LinkNetwork> links; // what the kernel has
    std::vector<std::string> groupDestinations;
    bool linksRead = true;
    std::vector<std::string> devices; // the links' names
    int reads = 0;
};

TEST_F(KillSwitchTableTest, HoldsTogetherAllowWhatEveryOneAllowsAndTheLastReleaseDeletesTheTable)
{
    auto table = makeTable();
    auto first = table->makeHold();
    auto second = table->makeHold();

    first->enable({"ravix0", true, {}, {}});
    EXPECT_EQ(scripts.back(), killSwitchScript({990, {"ravix0"}, true, {}, {}, {}, {}}));
    second->enable({"", false, {}, {}});
    EXPECT_EQ(scripts.back(), killSwitchScript({990, {"ravix0"}, false, {}, {}, {}, {}}))
            << "the stricter hold keeps local networks out";
    second->enable({"ravix0", true, {}, {}});
    EXPECT_EQ(scripts.back(), killSwitchScript({990, {"ravix0"}, true, {}, {}, {}, {}}))
            << "one device, listed once";

    first->disable();
    EXPECT_TRUE(table->isHeld());
    EXPECT_EQ(scripts.back(), killSwitchScript({990, {"ravix0"}, true, {}, {}, {}, {}}));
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
    hold->enable({"ravix0", false, {}, {}});
    const auto before = scripts.size();
    table->keepInKernel(); // the daemon stops while an on-demand tunnel is wanted
    hold->enable({"", false, {}, {}});
    hold.reset();
    EXPECT_EQ(scripts.size(), before) << "the table of the running tunnel must stay for the next start";
}

// A server at a link network's first or last address would be a broadcast there: it meets the check,
// also when the link comes after the server; the holds' servers are listed together, and a hold's go
// with it.
TEST_F(KillSwitchTableTest, AServerThatIsALinksBroadcastAddressMeetsTheCheck)
{
    auto table = makeTable();
    auto first = table->makeHold();
    auto second = table->makeHold();
    links = {{"eth0", false, "192.168.1.0/24"}, {"eth1", false, "10.20.0.8/31"},
            {"eth0", true, "fd00:1::/64"}};
    first->enable({"ravix0", false, {}, {"192.168.1.255", "192.168.1.0", "192.168.1.7", "10.20.0.9"}});
    second->enable({"tun1", false, {}, {"198.51.100.255", "fd00:1::"}});
    EXPECT_EQ(table->policy().servers,
            (std::vector<std::string>{"10.20.0.9", "192.168.1.7", "198.51.100.255", "fd00:1::"}));
    EXPECT_EQ(scripts.back(), killSwitchScript(table->policy()));

    links.push_back({"wlan0", false, "198.51.100.0/24"});
    table->refreshLocalNetworks();
    EXPECT_EQ(table->policy().servers, (std::vector<std::string>{"10.20.0.9", "192.168.1.7", "fd00:1::"}));
    EXPECT_EQ(scripts.back(), killSwitchScript(table->policy())) << "put in place at the link's change";

    first.reset();
    EXPECT_EQ(table->policy().servers, (std::vector<std::string>{"fd00:1::"}));
    EXPECT_EQ(scripts.back(), killSwitchScript(table->policy()));
}

// What the kernel takes for a group of hosts though its form is not one: a broadcast address set on a
// link, the destination of a broadcast, multicast or anycast route. A server there meets the check, and a
// change of them alone puts a new table in place; while they cannot be read, every server meets it.
TEST_F(KillSwitchTableTest, AServerTheKernelTakesForAGroupOfHostsMeetsTheCheck)
{
    const std::vector<std::string> servers = {"192.0.2.9", "10.1.2.77", "198.51.100.7",
            "2001:db8::", "2001:db8::5", "203.0.113.5"};
    struct Case
    {
        std::vector<std::string> destinations;
        std::vector<std::string> fastPath; // the servers that pass before the check
    };
    const Case cases[] = {
            {{}, {"10.1.2.77", "192.0.2.9", "198.51.100.7", "2001:db8::", "2001:db8::5", "203.0.113.5"}},
            // A link's own broadcast address; root's broadcast route; a subnet-router anycast.
            {{"10.1.2.77/32", "192.0.2.9/32", "2001:db8::/128"},
                    {"198.51.100.7", "2001:db8::5", "203.0.113.5"}},
            {{"198.51.100.0/24"}, {"10.1.2.77", "192.0.2.9", "2001:db8::", "2001:db8::5", "203.0.113.5"}},
            {{"0.0.0.0/0"}, {"2001:db8::", "2001:db8::5"}},
            // The kernel's own multicast routes hold no server's address.
            {{"224.0.0.0/4", "ff00::/8"},
                    {"10.1.2.77", "192.0.2.9", "198.51.100.7", "2001:db8::", "2001:db8::5", "203.0.113.5"}},
    };
    auto table = makeTable();
    auto hold = table->makeHold();
    hold->enable({"ravix0", false, {}, servers});
    for (const auto& c : cases) {
        groupDestinations = c.destinations;
        const auto before = scripts.size();
        table->refreshLocalNetworks();
        EXPECT_EQ(table->policy().servers, c.fastPath) << testing::PrintToString(c.destinations);
        EXPECT_EQ(scripts.size(), before + (&c == &cases[0] ? 0 : 1))
                << testing::PrintToString(c.destinations);
        EXPECT_EQ(scripts.back(), killSwitchScript(table->policy()));
    }

    linksRead = false; // what the kernel holds is not known: no server is taken for one host
    table->refreshLocalNetworks();
    EXPECT_EQ(table->policy().servers, std::vector<std::string>{});
    EXPECT_EQ(scripts.back(), killSwitchScript(table->policy()));
}

// Rejected at output, so that applications fall back to IPv4 at once; dropped at postrouting, which
// judges what a reroute or a NAT sends out after output, and what is forwarded.
TEST(IPv6BlockScript, RejectsIPv6ButLoopbackTheLinkAndMulticastAndGoesWhole)
{
    const std::string replace = "add table inet ravix_ipv6_block\ndelete table inet ravix_ipv6_block\n";
    const std::string chains =
            "  chain output {\n"
            "    type filter hook output priority 0; policy accept;\n"
            "    meta nfproto ipv6 oifname != \"lo\" ip6 daddr != { fe80::/10, ff00::/8 } reject "
            "with icmpv6 type admin-prohibited\n"
            "  }\n"
            "  chain postrouting {\n"
            "    type filter hook postrouting priority 0; policy accept;\n"
            "    meta nfproto ipv6 oifname != \"lo\" ip6 daddr != { fe80::/10, ff00::/8 } drop\n"
            "  }\n";
    EXPECT_EQ(ipv6BlockScript(false), replace);
    EXPECT_EQ(ipv6BlockScript(true), replace + "table inet ravix_ipv6_block {\n" + chains + "}\n");

    // The owned copy: always named with its flag, also to delete it.
    const std::string ownedReplace = "table inet ravix_ipv6_block_owned {\n  flags owner\n}\n"
                                     "delete table inet ravix_ipv6_block_owned\n";
    EXPECT_EQ(ownedIPv6BlockScript(false), ownedReplace);
    EXPECT_EQ(ownedIPv6BlockScript(true),
            ownedReplace + "table inet ravix_ipv6_block_owned {\n  flags owner\n" + chains + "}\n");
}

TEST_F(KillSwitchTableTest, ARefusedChangeKeepsTheRulesInPlace)
{
    auto table = makeTable();
    auto hold = table->makeHold();

    failNext = true;
    EXPECT_THROW(hold->enable({"", false, {}, {}}), NetworkConfigError);
    EXPECT_FALSE(table->isHeld()) << "nothing was put in place";

    hold->enable({"", false, {}, {}});
    failNext = true;
    EXPECT_THROW(hold->enable({"ravix0", true, {}, {}}), NetworkConfigError);
    EXPECT_EQ(table->policy().tunnelInterfaces, std::vector<std::string>{});
    EXPECT_FALSE(table->policy().allowLocalNetworks);

    auto other = table->makeHold();
    other->enable({"", false, {}, {}});
    EXPECT_EQ(scripts.back(), killSwitchScript({990, {}, false, {}, {}, {}, {}}))
            << "the refused rules never come back";
}

TEST_F(KillSwitchTableTest, LocalNetworksAreTheLinksNetworksAsTheyAreNowButTheTunnelsDevices)
{
    auto table = makeTable();
    links = {{"eth0", false, "192.168.1.0/24"}, {"ravix0", false, "10.8.0.0/24"}};
    table->refreshLocalNetworks();
    EXPECT_TRUE(scripts.empty()) << "nothing to replace without a hold";

    auto hold = table->makeHold();
    hold->enable({"ravix0", true, {"10.8.0.0/24"}, {}});
    KillSwitchPolicy expected{990, {"ravix0"}, true, {"192.168.1.0/24"}, {"10.8.0.0/24"}, {}, {}};
    EXPECT_EQ(scripts.back(), killSwitchScript(expected)) << "the tunnel's own device is no local network";

    const auto before = scripts.size();
    table->refreshLocalNetworks();
    EXPECT_EQ(scripts.size(), before) << "links as they were: the table stays";

    // A new network, and one gone: one table with both changes.
    links = {{"eth0", false, "192.168.2.0/24"}, {"wlan0", true, "fd00:1::/64"},
            {"ravix0", false, "10.8.0.0/24"}};
    table->refreshLocalNetworks();
    ASSERT_EQ(scripts.size(), before + 1);
    expected.localNetworks = {"192.168.2.0/24", "fd00:1::/64"};
    EXPECT_EQ(scripts.back(), killSwitchScript(expected));

    // A refused table leaves the one in place; the next change tries again.
    links = {{"eth0", false, "192.168.3.0/24"}};
    failNext = true;
    table->refreshLocalNetworks();
    EXPECT_EQ(scripts.size(), before + 1);
    table->refreshLocalNetworks();
    ASSERT_EQ(scripts.size(), before + 2);
    expected.localNetworks = {"192.168.3.0/24"};
    EXPECT_EQ(scripts.back(), killSwitchScript(expected));

    // A hold that keeps local networks in the tunnel: none, whatever the links.
    auto strict = table->makeHold();
    strict->enable({"", false, {}, {}});
    EXPECT_TRUE(table->policy().localNetworks.empty());
    EXPECT_EQ(scripts.back().find("192.168.3.0/24"), std::string::npos);
}

// The kill switch's lines about networks it left out, while a test runs.
class KillSwitchLog
{
public:
    KillSwitchLog()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& line) {
            if (line.contains(QStringLiteral("is no local network")))
                s_lines->push_back(line);
        });
    }
    ~KillSwitchLog()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    const QStringList& lines() const { return m_lines; }

private:
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// A hostile network decides its links' prefixes; the block lets out only what lies within the local
// ranges, says once what it left out, and says it again only for a network that went and came back.
TEST_F(KillSwitchTableTest, LinkNetworksOutsideTheLocalRangesAreLeftOutAndSaidOnce)
{
    const KillSwitchLog log;
    auto table = makeTable();
    links = {{"eth0", false, "0.0.0.0/0"}, {"eth0", false, "192.168.1.0/24"}, {"eth0", true, "::/0"},
            {"wlan0", false, "10.0.0.0/7"}, {"wlan0", false, "198.51.100.0/24"}, {"wlan0", true, "2001::/16"},
            {"wlan0", true, "2001:db8:1::/64"}, {"wlan0", true, "fe80::/64"}};
    auto hold = table->makeHold();
    hold->enable({"", false, {}, {}});
    EXPECT_TRUE(log.lines().isEmpty()) << "nothing is let out as local, so nothing is left out";

    hold->enable({"ravix0", true, {}, {}}); // the profile excludes local networks
    const KillSwitchPolicy expected{990, {"ravix0"}, true, {"192.168.1.0/24", "fe80::/64"}, {}, {}, {}};
    EXPECT_EQ(table->policy().localNetworks, expected.localNetworks);
    EXPECT_EQ(scripts.back(), killSwitchScript(expected));
    const QStringList said = log.lines();
    ASSERT_EQ(said.size(), 6) << said.join('\n').toStdString();
    EXPECT_EQ(said[0],
            "kill switch: the network 0.0.0.0/0 of eth0 is no local network (wider than the local range "
            "10.0.0.0/8): traffic to it stays blocked");
    EXPECT_TRUE(said[4].contains("2001::/16 of wlan0 is no local network (outside the local ranges)"))
            << said[4].toStdString();

    // Put back, refreshed with the links as they are: nothing new to say.
    table->putBack("removed by process 4242 (nft)");
    links.push_back({"eth1", false, "172.20.0.0/16"});
    table->refreshLocalNetworks();
    EXPECT_EQ(log.lines().size(), said.size());
    EXPECT_NE(scripts.back().find("172.20.0.0/16"), std::string::npos);

    // The /0 goes and comes back: said again, and only it.
    links.erase(links.begin());
    table->refreshLocalNetworks();
    links.push_back({"eth0", false, "0.0.0.0/0"});
    table->refreshLocalNetworks();
    ASSERT_EQ(log.lines().size(), said.size() + 1);
    EXPECT_TRUE(log.lines().back().contains("0.0.0.0/0 of eth0")) << log.lines().back().toStdString();
}

// The copy that netd's nftables socket owns holds the same chain; only the owner may change it, so it is
// always named with its flag, also to delete it.
TEST(KillSwitchScript, TheOwnedCopyHoldsTheSameChain)
{
    KillSwitchPolicy policy{990, {"ravix0"}, true, {"192.168.1.0/24"}, {"192.168.0.0/16"}, {}, {"eth0"}};
    const std::string table = killSwitchScript(policy);
    const auto postrouting = table.find("  chain postrouting {");
    const auto netdev = table.find("table netdev ravix_killswitch {\n");
    ASSERT_NE(netdev, std::string::npos);
    EXPECT_EQ(ownedKillSwitchScript(policy),
            "table inet ravix_killswitch_owned {\n  flags owner\n}\n"
            "delete table inet ravix_killswitch_owned\n"
            "table netdev ravix_killswitch_owned {\n  flags owner\n}\n"
            "delete table netdev ravix_killswitch_owned\n"
            "table inet ravix_killswitch_owned {\n  flags owner\n"
                    + table.substr(postrouting, netdev - postrouting)
                    + "table netdev ravix_killswitch_owned {\n  flags owner\n"
                    + table.substr(netdev + std::strlen("table netdev ravix_killswitch {\n")));
}

TEST_F(KillSwitchTableTest, TheOwnedCopyComesAndGoesWithTheTableInOneTransaction)
{
    auto table = makeTable();
    table->keepOwnedCopy();
    auto hold = table->makeHold();
    hold->enable({"ravix0", false, {}, {}});
    const KillSwitchPolicy policy{990, {"ravix0"}, false, {}, {}, {}, {}};
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts.back(), killSwitchScript(policy) + ownedKillSwitchScript(policy));

    // Once the kernel took the copy, its refusal is the caller's: no change goes half way.
    refuseOwnedCopy = true;
    EXPECT_THROW(hold->enable({"ravix0", true, {}, {}}), NetworkConfigError);
    refuseOwnedCopy = false;

    hold.reset();
    EXPECT_EQ(scripts.back(),
            std::string(kReplace)
                    + "table inet ravix_killswitch_owned {\n  flags owner\n}\n"
                      "delete table inet ravix_killswitch_owned\n"
                      "table netdev ravix_killswitch_owned {\n  flags owner\n}\n"
                      "delete table netdev ravix_killswitch_owned\n");
}

TEST_F(KillSwitchTableTest, WhereTheKernelRefusesTheOwnedCopyTheTableStandsAlone)
{
    auto table = makeTable();
    table->keepOwnedCopy();
    refuseOwnedCopy = true;
    auto hold = table->makeHold();
    hold->enable({"ravix0", false, {}, {}});
    EXPECT_EQ(scripts, std::vector<std::string>{killSwitchScript({990, {"ravix0"}, false, {}, {}, {}, {}})});

    refuseOwnedCopy = false; // never asked again
    hold->enable({"", false, {}, {}});
    EXPECT_EQ(scripts.back(), killSwitchScript({990, {}, false, {}, {}, {}, {}}));
    hold.reset();
    EXPECT_EQ(scripts.back(), kReplace);

    // A refusal of the table itself is not the copy's.
    auto other = makeTable();
    other->keepOwnedCopy();
    auto otherHold = other->makeHold();
    refuseAll = true;
    EXPECT_THROW(otherHold->enable({"ravix0", false, {}, {}}), NetworkConfigError);
    refuseAll = false;
    otherHold->enable({"ravix0", false, {}, {}});
    const KillSwitchPolicy policy{990, {"ravix0"}, false, {}, {}, {}, {}};
    EXPECT_EQ(scripts.back(), killSwitchScript(policy) + ownedKillSwitchScript(policy))
            << "the copy is tried again";
}

// The links the netdev table hooks are the machine's as they are now, but the held tunnels' devices: a
// link that comes or goes puts new tables in place, as a new network does.
TEST_F(KillSwitchTableTest, TheLinksEgressFollowsTheLinksButTheTunnelsDevices)
{
    auto table = makeTable();
    table->keepOwnedCopy();
    devices = {"eth0", "ravix0", "wlan0"};
    auto hold = table->makeHold();
    hold->enable({"ravix0", false, {}, {}});
    KillSwitchPolicy expected{990, {"ravix0"}, false, {}, {}, {}, {"eth0", "wlan0"}};
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts.back(), killSwitchScript(expected) + ownedKillSwitchScript(expected));

    devices = {"eth0", "macvlan0", "ravix0", "wlan0"};
    table->refreshLocalNetworks();
    expected.egressDevices = {"eth0", "macvlan0", "wlan0"};
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts.back(), killSwitchScript(expected) + ownedKillSwitchScript(expected));
    table->refreshLocalNetworks();
    EXPECT_EQ(scripts.size(), 2u) << "links as they were: the tables stay";

    table->putBack("removed by process 4242 (nft)");
    EXPECT_EQ(scripts.back(), killSwitchScript(expected) + ownedKillSwitchScript(expected));

    hold.reset();
    EXPECT_EQ(scripts.back(),
            std::string(kReplace)
                    + "table inet ravix_killswitch_owned {\n  flags owner\n}\n"
                      "delete table inet ravix_killswitch_owned\n"
                      "table netdev ravix_killswitch_owned {\n  flags owner\n}\n"
                      "delete table netdev ravix_killswitch_owned\n");
}

// A link that went between the read and the run makes an older kernel refuse the transaction: the links
// are read again and the tables without it go in place; the block never fails for it.
TEST_F(KillSwitchTableTest, ALinkThatWentBeforeTheRunIsReadAgain)
{
    std::vector<std::string> gone = {"veth7"}; // the kernel no longer has it
    auto table = std::make_shared<KillSwitchTable>(
            990,
            [&](const std::string& script) {
                for (const auto& device : gone) {
                    if (script.find("\"" + device + "\"") != std::string::npos)
                        throw NetworkConfigError("nft", 0, "No such file or directory");
                }
                scripts.push_back(script);
            },
            [&] {
                LinkState state;
                state.devices = devices;
                if (reads++ > 0) // the second read sees it gone
                    std::erase(state.devices, "veth7");
                return state;
            });
    devices = {"eth0", "veth7"};
    auto hold = table->makeHold();
    hold->enable({"ravix0", false, {}, {}});
    EXPECT_EQ(reads, 2);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts.back(), killSwitchScript({990, {"ravix0"}, false, {}, {}, {}, {"eth0"}}));

    // Once the kernel took the netdev table, a refusal that no read explains is the caller's.
    gone = {"eth0"};
    devices = {"eth0", "eth1"};
    reads = 0;
    table->refreshLocalNetworks();
    EXPECT_EQ(scripts.size(), 1u) << "the tables in place stay";
    EXPECT_THROW(hold->enable({"ravix0", true, {}, {}}), NetworkConfigError);
}

// A kernel before Linux 5.16 takes no egress hook: the inet table stands alone, said once, and the
// netdev family is never asked again.
TEST_F(KillSwitchTableTest, WhereTheKernelTakesNoEgressHookTheInetTableStandsAlone)
{
    QStringList said;
    static QStringList* s_said = nullptr;
    s_said = &said;
    const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& line) {
                if (line.contains(QStringLiteral("egress hook")))
                    s_said->push_back(line);
            });
    auto table = makeTable();
    table->keepOwnedCopy();
    auto refuseEgress = std::make_shared<bool>(true);
    auto recording = std::make_shared<KillSwitchTable>(
            990,
            [&, refuseEgress](const std::string& script) {
                if (*refuseEgress && script.find("hook egress") != std::string::npos)
                    throw NetworkConfigError("nft", 0, "Operation not supported");
                scripts.push_back(script);
            },
            [&] {
                return LinkState{links, {}, true, devices};
            });
    recording->keepOwnedCopy();
    devices = {"eth0"};
    auto hold = recording->makeHold();
    hold->enable({"ravix0", false, {}, {}});
    const KillSwitchPolicy alone{990, {"ravix0"}, false, {}, {}, {}, {}};
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts.back(), killSwitchScript(alone, false) + ownedKillSwitchScript(alone, false))
            << "the owned copy stays";
    EXPECT_EQ(said.size(), 1);

    *refuseEgress = false; // never asked again
    devices = {"eth0", "eth1"};
    recording->refreshLocalNetworks();
    hold->enable({"ravix0", true, {}, {}});
    for (const auto& script : scripts)
        EXPECT_EQ(script.find("netdev"), std::string::npos) << script;
    EXPECT_EQ(said.size(), 1);
    hold.reset();
    EXPECT_EQ(scripts.back(),
            "add table inet ravix_killswitch\ndelete table inet ravix_killswitch\n"
            "table inet ravix_killswitch_owned {\n  flags owner\n}\ndelete table inet "
            "ravix_killswitch_owned\n");
    qInstallMessageHandler(previous);
    s_said = nullptr;

    // A refusal of the table itself is not the hook's: thrown, and the hook is tried again.
    refuseAll = true;
    auto other = table->makeHold();
    EXPECT_THROW(other->enable({"ravix0", false, {}, {}}), NetworkConfigError);
    refuseAll = false;
    devices = {"eth0"};
    other->enable({"ravix0", false, {}, {}});
    EXPECT_NE(scripts.back().find("table netdev ravix_killswitch {"), std::string::npos) << scripts.back();
}

TEST_F(KillSwitchTableTest, ATableAnotherProcessRemovedIsPutBackWhileHeld)
{
    auto table = makeTable();
    table->putBack("removed by process 4242 (nft)");
    EXPECT_TRUE(scripts.empty()) << "nobody holds the block";

    auto hold = table->makeHold();
    hold->enable({"ravix0", true, {"10.8.0.0/24"}, {}});
    const std::string held = scripts.back();
    table->putBack("removed by process 4242 (nft)");
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts.back(), held);

    failNext = true; // logged; the next change tries again
    table->putBack("changed by process 4242 (nft)");
    EXPECT_EQ(scripts.size(), 2u);

    table->keepInKernel(); // the daemon stops: its table stays as it is
    table->putBack("removed by process 4242 (nft)");
    EXPECT_EQ(scripts.size(), 2u);
}

TEST_F(KillSwitchTableTest, WithoutAGroupForTheProvidersNothingIsBlocked)
{
    auto table = makeTable(std::nullopt);
    auto hold = table->makeHold();
    EXPECT_THROW(hold->enable({"", false, {}, {}}), NetworkConfigError);
    EXPECT_TRUE(scripts.empty());
    EXPECT_FALSE(table->isHeld());
}

// Runs `program` with `arguments`; its exit status, -1 where it could not run. The child is in the
// calling thread's network namespace.
int runProgram(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a UDP datagram from a socket of `group` to `address`:`port` got: 0 when it went out, else errno.
int sendAs(gid_t group, const char* address, int port, int sourcePort = 0)
{
    const bool ipv6 = std::strchr(address, ':') != nullptr;
    const int before = ::setfsgid(group); // the socket's file keeps the group the block judges
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::setfsgid(static_cast<gid_t>(before));
    if (fd < 0)
        return errno;
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on); // a compromised engine may set it
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(static_cast<uint16_t>(sourcePort));
    if (sourcePort != 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &to.sin_addr);
    sockaddr_in6 to6{};
    to6.sin6_family = AF_INET6;
    to6.sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, address, &to6.sin6_addr);
    const auto* target =
            ipv6 ? reinterpret_cast<const sockaddr*>(&to6) : reinterpret_cast<const sockaddr*>(&to);
    const char datagram[1400] = {};
    const int result = ::sendto(fd, datagram, sizeof datagram, 0, target, ipv6 ? sizeof to6 : sizeof to)
                    == static_cast<ssize_t>(sizeof datagram)
            ? 0
            : errno;
    ::close(fd);
    return result;
}

// The block in the kernel, in a network namespace of its own (its owned copy holds the same chain): the
// providers' group reaches its server on the fast path and every other host as before, never a group
// of hosts, also at a server's address that is a link's broadcast address (of its network, or set on it)
// or a broadcast route's, as the links are read; no other group gains the server. This machine's own DHCP
// client still reaches its server and the limited broadcast (a forwarded one does not: the leak test),
// and its kernel still probes a neighbour at a global address (a guest's solicitation there does not: the
// leak test).
TEST(KillSwitchInTheKernel, TheServersFastPathLetsNothingOutThatTheBlockHeldBefore)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    if (runProgram({"nft", "--version"}) != 0)
        GTEST_SKIP() << "no nft here";
    constexpr gid_t kGroup = 990;
    struct Send
    {
        gid_t group;
        const char* address;
        int port;
        int expected;       // errno, 0 when it goes out
        int sourcePort = 0; // bound first where not 0
    };
    const Send sends[] = {
            {kGroup, "10.77.0.9", 1194, 0},           // the server, on the fast path
            {kGroup, "10.77.0.9", 53, 0},             // the server, another port: as before
            {kGroup, "10.77.0.200", 1194, 0},         // another host: as before
            {kGroup, "10.77.0.255", 1194, EPERM},     // the link's broadcast, a server's address
            {kGroup, "10.77.0.77", 1194, EPERM},      // the broadcast set on the link, a server's address
            {kGroup, "10.77.0.99", 1194, EPERM},      // root's broadcast route, a server's address
            {kGroup, "255.255.255.255", 1194, EPERM}, // the limited broadcast
            {kGroup, "224.0.0.9", 1194, EPERM},       // a group of hosts
            {kGroup + 1, "10.77.0.9", 1194, EPERM},   // another group, to the server
            {0, "10.77.0.9", 1194, EPERM},            // root, to the server
            {0, "10.77.0.1", 67, 0, 68},              // a DHCP client's renewal, to its server
            {0, "255.255.255.255", 67, 0, 68},        // and its broadcast
            {0, "10.77.0.1", 67, EPERM},              // not from the client's port
            {kGroup, "2001:db8:77::9", 1194, 0},      // the server at a global address, on the link
    };
    std::vector<int> got;
    bool probed = false;
    std::string failure;
    std::thread([&] {
        // The namespace is this thread's alone, and goes with it.
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = "unshare";
            return;
        }
        for (const auto& command : std::vector<std::vector<std::string>>{{"ip", "link", "set", "lo", "up"},
                     {"ip", "link", "add", "rvks0", "type", "veth", "peer", "name", "rvks1"},
                     {"ip", "link", "set", "rvks0", "up"}, {"ip", "link", "set", "rvks1", "up"},
                     {"ip", "address", "add", "10.77.0.2/24", "broadcast", "10.77.0.77", "dev", "rvks0"},
                     {"ip", "route", "add", "broadcast", "10.77.0.99", "dev", "rvks0", "table", "local"},
                     {"ip", "route", "add", "default", "via", "10.77.0.1"},
                     {"ip", "route", "add", "224.0.0.0/4", "dev", "rvks0"},
                     {"ip", "address", "add", "2001:db8:77::2/64", "dev", "rvks0", "nodad"},
                     // The server's entry is stale, and the first packet to it has the kernel probe it.
                     {"ip", "neigh", "add", "2001:db8:77::9", "lladdr", "02:00:00:00:00:09", "dev", "rvks0",
                             "nud", "stale"},
                     {"sysctl", "-qw", "net.ipv6.neigh.rvks0.delay_first_probe_time=0"},
                     {"nft",
                             "add table netdev probe { chain in { type filter hook ingress device rvks1 "
                             "priority 0; icmpv6 type nd-neighbor-solicit ip6 daddr 2001:db8:77::9 counter; "
                             "}; }"}}) {
            if (runProgram(command) != 0) {
                failure = command[2] + " " + command[3];
                return;
            }
        }
        char path[] = "/tmp/killswitch-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) {
            failure = "mkstemp";
            return;
        }
        ::close(fd);
        auto table = std::make_shared<KillSwitchTable>(
                kGroup,
                [&](const std::string& script) {
                    std::ofstream(path) << script;
                    if (runProgram({"nft", "-f", path}) != 0)
                        throw NetworkConfigError("nft", 0, script);
                },
                [] { return readLinkState(); });
        auto hold = table->makeHold();
        try {
            hold->enable({"", false, {},
                    {"10.77.0.9", "10.77.0.255", "10.77.0.77", "10.77.0.99", "2001:db8:77::9"}});
        } catch (const std::exception& error) {
            failure = error.what();
        }
        ::unlink(path);
        if (!failure.empty())
            return;
        for (const auto& send : sends)
            got.push_back(sendAs(send.group, send.address, send.port, send.sourcePort));
        probed = runProgram({"sh", "-c",
                         "for i in $(seq 400); do nft list table netdev probe | grep -q 'packets [1-9]' && "
                         "exit 0; sleep 0.05; done; exit 1"})
                == 0;
        hold.reset();
    }).join();
    ASSERT_EQ(failure, "");
    EXPECT_TRUE(probed) << "the kernel's probe of its neighbour";
    ASSERT_EQ(got.size(), std::size(sends));
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], sends[i].expected)
                << "group " << sends[i].group << " to " << sends[i].address << ":" << sends[i].port;
}

} // namespace
} // namespace ravix::test
