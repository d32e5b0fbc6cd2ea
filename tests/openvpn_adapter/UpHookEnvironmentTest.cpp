/*
 * Feeds UpHookEnvironment::parse with variables as openvpn gives them to its --up program, and
 * checks the network settings, warnings and errors that come out. Most tests start from the valid
 * set in sessionEnvironment and change a few variables, so a different outcome comes from those.
 * An unusable device or tunnel address leaves no settings, only an error; a bad value elsewhere
 * costs a warning and that value alone. The last tests check message, which writes a result as one
 * line of JSON, and that settings read back from JSON unchanged.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "openvpn_adapter/UpHookEnvironment.h"

namespace ravix::test {
namespace {

using Environment = std::map<std::string, std::string>;

// What openvpn 2.6.14 gave its --up program in a UDP session (topology subnet, a pushed route, DNS
// server and domain, redirect-gateway, which never shows here).
Environment sessionEnvironment()
{
    // Built anew for each caller, so a test may change its copy freely. It also holds variables
    // that settle nothing in the result, such as verb and the certificate names, to show that they
    // pass without a warning.
    return {
            {"dev", "tun0"},
            {"dev_type", "tun"},
            {"tun_mtu", "1500"},
            {"ifconfig_local", "10.8.0.2"},
            {"ifconfig_netmask", "255.255.255.0"},
            {"route_vpn_gateway", "10.8.0.1"},
            {"route_net_gateway", "0.0.0.0"},
            {"route_network_1", "10.8.0.128"},
            {"route_netmask_1", "255.255.255.128"},
            {"route_gateway_1", "10.8.0.1"},
            {"foreign_option_1", "dhcp-option DNS 10.8.0.1"},
            {"foreign_option_2", "dhcp-option DOMAIN demo.test"},
            {"trusted_ip", "10.99.0.1"},
            {"trusted_port", "1194"},
            {"remote_1", "10.99.0.1"},
            {"remote_port_1", "1194"},
            {"proto_1", "udp"},
            {"common_name", "server"},
            {"X509_0_CN", "server"},
            {"X509_1_CN", "Demo Test CA"},
            {"script_type", "up"},
            {"script_context", "init"},
            {"daemon", "0"},
            {"verb", "3"},
            {"RAVIX_UP_SOCKET", "/run/ravix/openvpn-abc/up.sock"},
    };
}

TEST(UpHookEnvironment, RealSessionGivesTheFullSettings)
{
    const auto result = UpHookEnvironment::parse(sessionEnvironment());
    ASSERT_TRUE(result.settings) << result.error;
    EXPECT_TRUE(result.warnings.empty());

    OpenVPNNetworkSettings expected;
    expected.tunnelDevice = "tun0";
    expected.remoteAddress = "10.99.0.1";
    expected.mtu = 1500;
    expected.ipv4Address = OpenVPNAddress{"10.8.0.2", 24, ""};
    expected.ipv4Gateway = "10.8.0.1";
    expected.ipv4Routes = {OpenVPNRoute{"10.8.0.128", 25, "10.8.0.1", -1}};
    expected.dnsServers = {"10.8.0.1"};
    expected.searchDomains = {"demo.test"};
    // Compares every field at once, so those not set above must have kept their defaults.
    EXPECT_EQ(*result.settings, expected);
}

TEST(UpHookEnvironment, PointToPointAndIPv6)
{
    // Written out in full rather than built on the session, because ifconfig_netmask and
    // route_vpn_gateway have to be absent here.
    Environment env{
            {"dev", "ravix0"},
            {"script_context", "restart"},
            {"ifconfig_local", "10.8.0.6"},
            {"ifconfig_remote", "10.8.0.5"},
            {"ifconfig_ipv6_local", "fd00::1000"},
            {"ifconfig_ipv6_netbits", "64"},
            {"ifconfig_ipv6_remote", "fd00::1"},
            {"route_ipv6_network_1", "2001:db8::/32"},
            {"route_ipv6_gateway_1", "fd00::1"},
            {"route_ipv6_network_2", "2001:db9::1"},
            {"route_network_1", "192.168.50.0"},
            {"route_netmask_1", "255.255.255.0"},
            {"route_metric_1", "20"},
            {"foreign_option_1", "dhcp-option DNS6 fd00::53"},
            {"foreign_option_2", "dhcp-option DOMAIN-SEARCH corp.example"},
            {"foreign_option_3", "dhcp-option WINS 10.0.0.1"},
            // openvpn gives each --dns setting also as a dhcp-option: each value is taken once
            {"foreign_option_4", "dhcp-option DNS 10.8.0.53"},
            {"foreign_option_5", "dhcp-option DOMAIN-SEARCH svc.example"},
            {"dns_server_1_address_1", "10.8.0.53"},
            {"dns_server_1_address_2", "fd00::54"},
            {"dns_search_domain_1", "svc.example"},
            {"trusted_ip6", "2001:db8:1::1"},
    };
    const auto result = UpHookEnvironment::parse(env);
    ASSERT_TRUE(result.settings) << result.error;
    const auto& s = *result.settings;
    // With no netmask, ifconfig_remote is the other end of the link, and the own address gets the
    // full 32 bits.
    EXPECT_EQ(s.ipv4Address, (OpenVPNAddress{"10.8.0.6", 32, "10.8.0.5"}));
    // For IPv6 the far end is not stored as the peer: it becomes the gateway, checked next.
    EXPECT_EQ(s.ipv6Address, (OpenVPNAddress{"fd00::1000", 64, ""}));
    EXPECT_EQ(s.ipv6Gateway, "fd00::1");
    EXPECT_EQ(s.remoteAddress, "2001:db8:1::1");
    // A route without a gateway of its own keeps an empty one; nothing is filled in for it.
    EXPECT_EQ(s.ipv4Routes, (std::vector<OpenVPNRoute>{{"192.168.50.0", 24, "", 20}}));
    // The prefix is cut from "2001:db8::/32"; an address without a slash is a single host, 128
    // bits. The second route does not take over the first one's gateway.
    EXPECT_EQ(s.ipv6Routes,
            (std::vector<OpenVPNRoute>{{"2001:db8::", 32, "fd00::1", -1}, {"2001:db9::1", 128, "", -1}}));
    EXPECT_EQ(s.dnsServers, (std::vector<std::string>{"fd00::53", "10.8.0.53", "fd00::54"}));
    EXPECT_EQ(s.searchDomains, (std::vector<std::string>{"corp.example", "svc.example"}));
}

TEST(UpHookEnvironment, IPv6DnsServersInEveryFormOpenvpnPassesThem)
{
    // What openvpn 2.6.14 gave its --up program for an IPv6 server pushed as "dhcp-option DNS fd00:98::1"
    // (passed on as pushed), as "dhcp-option DNS6", and as "dns server 1 address fd00:99::1 10.8.0.55"
    // (given again as dhcp-options, numbered from 1 whatever the priority).
    auto env = sessionEnvironment();
    // Replaces the session's own DNS server; the next line replaces its domain. The plain DNS form
    // has to take an IPv6 address as well as an IPv4 one.
    env["foreign_option_1"] = "dhcp-option DNS fd00:98::1";
    env["foreign_option_2"] = "dhcp-option DNS6 fd00:97::1";
    env["foreign_option_3"] = "dhcp-option DNS6 fd00:99::1";
    env["foreign_option_4"] = "dhcp-option DNS 10.8.0.55";
    // These two repeat foreign options 3 and 4, so six values must come down to four.
    env["dns_server_1_address_1"] = "fd00:99::1";
    env["dns_server_1_address_2"] = "10.8.0.55";
    const auto result = UpHookEnvironment::parse(env);
    ASSERT_TRUE(result.settings) << result.error;
    // The text after << is evaluated only when the expectation fails, that is when there is a
    // first warning to read.
    EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
    EXPECT_EQ(result.settings->dnsServers,
            (std::vector<std::string>{"fd00:98::1", "fd00:97::1", "fd00:99::1", "10.8.0.55"}));
}

TEST(UpHookEnvironment, NetmaskInIfconfigRemote)
{
    // openvpn's quirk: a "255." ifconfig_remote is the netmask.
    auto env = sessionEnvironment();
    // Without this the real netmask would still be there and the case would not arise.
    env.erase("ifconfig_netmask");
    env["ifconfig_remote"] = "255.255.255.240";
    const auto result = UpHookEnvironment::parse(env);
    ASSERT_TRUE(result.settings) << result.error;
    EXPECT_EQ(result.settings->ipv4Address, (OpenVPNAddress{"10.8.0.2", 28, ""}));
}

TEST(UpHookEnvironment, ForeignOptionWordsSplitAtAnyBlanks)
{
    auto env = sessionEnvironment();
    // Blanks before, between and after the words, a tab and the line end included, leave exactly
    // three words.
    env["foreign_option_1"] = "  dhcp-option\tDNS   10.8.0.9 \r\n";
    // Vertical tab and form feed part words too.
    env["foreign_option_2"] = "dhcp-option\vDOMAIN\fsplit.example";
    env["foreign_option_3"] = "dhcp-option DNS 10.8.0.10 extra"; // four words: not a DNS option
    // Too few words, and in the next option none at all: neither yields a server.
    env["foreign_option_4"] = "dhcp-option DNS";
    env["foreign_option_5"] = " \t ";
    // Shows that the unusable options before it do not end the reading.
    env["foreign_option_6"] = "dhcp-option DNS 10.8.0.11";
    const auto result = UpHookEnvironment::parse(env);
    ASSERT_TRUE(result.settings) << result.error;
    EXPECT_EQ(result.settings->dnsServers, (std::vector<std::string>{"10.8.0.9", "10.8.0.11"}));
    EXPECT_EQ(result.settings->searchDomains, (std::vector<std::string>{"split.example"}));
}

// The table below fills these fields by position, so their order must match its columns.
struct BadValueCase
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits only.
    const char* name;
    std::string variable;
    std::string value; // "" with `remove`: the variable is left out
    // A variable that is absent is not the same input as one that is empty, hence a flag of its
    // own.
    bool remove = false;
    std::string mention; // the warning or error must name this
    // Set for the device and the tunnel's own IPv4 address and netmask, without which there is
    // nothing to set up. The same fault can weigh differently: a netmask with a gap is fatal in
    // ifconfig_netmask, but only a warning in route_netmask_1.
    bool fatal = false;  // an error instead of a warning
};

// googletest finds this by the argument's type, so it has to stay in the same namespace as the
// struct. Failures then show the case's name instead of its raw bytes.
void PrintTo(const BadValueCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpHookBadValueTest : public testing::TestWithParam<BadValueCase>
{
};

// Spoils one variable of a good session at a time. DevTooLong has 16 letters, one more than a
// Linux interface name can hold, and Dns6ServerV4 shows that DNS6, unlike DNS, takes no IPv4
// address.
TEST_P(UpHookBadValueTest, NamesTheVariable)
{
    const auto& c = GetParam();
    auto env = sessionEnvironment();
    if (c.remove)
        env.erase(c.variable);
    else
        env[c.variable] = c.value;
    const auto result = UpHookEnvironment::parse(env);
    if (c.fatal) {
        EXPECT_FALSE(result.settings);
        EXPECT_NE(result.error.find(c.mention), std::string::npos) << result.error;
        return;
    }
    ASSERT_TRUE(result.settings) << result.error;
    // Exactly one: a bad value must not set off further warnings. It has to be an ASSERT, since
    // the next line reads the first element.
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings.front().find(c.mention), std::string::npos) << result.warnings.front();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Values, UpHookBadValueTest, testing::Values(
    BadValueCase{"DevMissing",        "dev",               "",                    true,  "dev is missing",   true},
    BadValueCase{"DevWithSlash",      "dev",               "../eth0",             false, "dev",              true},
    BadValueCase{"DevTooLong",        "dev",               "abcdefghijklmnop",    false, "dev",              true},
    BadValueCase{"LocalGarbage",      "ifconfig_local",    "10.8.0.2; rm -rf /",  false, "ifconfig_local",   true},
    BadValueCase{"LocalOctetTooBig",  "ifconfig_local",    "10.8.0.256",          false, "ifconfig_local",   true},
    BadValueCase{"NetmaskGap",        "ifconfig_netmask",  "255.0.255.0",         false, "ifconfig_netmask", true},
    BadValueCase{"NoAddressAtAll",    "ifconfig_local",    "",                    true,  "ifconfig_local",   true},
    BadValueCase{"MtuNotNumber",      "tun_mtu",           "15x0",                false, "tun_mtu",          false},
    BadValueCase{"MtuTooSmall",       "tun_mtu",           "20",                  false, "tun_mtu",          false},
    BadValueCase{"RouteNetwork",      "route_network_1",   "10.8.0.x",            false, "route_network_1",  false},
    BadValueCase{"RouteNetmask",      "route_netmask_1",   "255.255.0.255",       false, "route_netmask_1",  false},
    BadValueCase{"RouteGateway",      "route_gateway_1",   "gw",                  false, "route_gateway_1",  false},
    BadValueCase{"VpnGateway",        "route_vpn_gateway", "::1",                 false, "route_vpn_gateway",false},
    BadValueCase{"DnsServer",         "foreign_option_1",  "dhcp-option DNS 10.8.0.1.5", false, "foreign_option_1", false},
    BadValueCase{"Dns6ServerV4",      "foreign_option_1",  "dhcp-option DNS6 10.8.0.1",  false, "foreign_option_1", false},
    BadValueCase{"Domain",            "foreign_option_2",  "dhcp-option DOMAIN bad..name", false, "foreign_option_2", false},
    BadValueCase{"TrustedIp",         "trusted_ip",        "server.example",      false, "trusted_ip",       false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(UpHookEnvironment, BadRouteIsSkippedOthersKept)
{
    auto env = sessionEnvironment();
    env["route_network_2"] = "172.16.0.0";
    env["route_netmask_2"] = "255.240.0.0";
    // The netmask and gateway with the same number stay valid, yet the route is lost as a whole.
    env["route_network_1"] = "bogus";
    const auto result = UpHookEnvironment::parse(env);
    ASSERT_TRUE(result.settings);
    EXPECT_EQ(result.settings->ipv4Routes, (std::vector<OpenVPNRoute>{{"172.16.0.0", 12, "", -1}}));
}

// A route through the gateway the machine had before the tunnel (pushed with net_gateway) is one the
// server keeps outside the tunnel; a number openvpn left unused (a route it could not set up) skips it.
TEST(UpHookEnvironment, NetGatewayRoutesAreMarkedOutsideAndAGapSkipsOneRoute)
{
    auto env = sessionEnvironment();
    env["route_net_gateway"] = "192.168.1.1";
    env["route_network_2"] = "192.168.1.0";
    env["route_netmask_2"] = "255.255.255.0";
    env["route_gateway_2"] = "192.168.1.1";
    env["route_network_4"] = "172.16.0.0"; // 3 could not be set up
    env["route_netmask_4"] = "255.240.0.0";
    env["route_gateway_4"] = "10.8.0.1";
    // Were "04" read as 4, it would clash with the route above; it must give neither a route nor a
    // warning.
    env["route_network_04"] = "172.17.0.0"; // not a number openvpn writes
    const auto result = UpHookEnvironment::parse(env);
    ASSERT_TRUE(result.settings) << result.error;
    EXPECT_TRUE(result.warnings.empty());
    // The last field is the outside mark, true for the second route alone. Number 3 is missing,
    // and the route after it is still read.
    EXPECT_EQ(result.settings->ipv4Routes,
            (std::vector<OpenVPNRoute>{{"10.8.0.128", 25, "10.8.0.1", -1, false},
                    {"192.168.1.0", 24, "192.168.1.1", -1, true},
                    {"172.16.0.0", 12, "10.8.0.1", -1, false}}));
    // It reaches the adapter as such.
    const auto read = OpenVPNNetworkSettings::fromJson(result.settings->toJson());
    // The mark has to survive the way through JSON, or the adapter would take the route for one
    // inside the tunnel.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ipv4Routes, result.settings->ipv4Routes);
}

// Beyond 1,000 routes of a family the rest are left out, and the warning says how many.
TEST(UpHookEnvironment, RoutesBeyondTheLimitAreCountedInAWarning)
{
    struct Case
    {
        const char* family;
        int pushed;
        const char* warning; // empty: none
    };
    const Case cases[] = {
            {"IPv4", 1000, ""},
            {"IPv4", 1005, "5 pushed IPv4 routes after route 1000 are left out: 1000 are taken at most"},
            {"IPv6", 1001, "1 pushed IPv6 routes after route 1000 are left out: 1000 are taken at most"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.pushed));
        auto env = sessionEnvironment();
        // Removes the session's own route, which would otherwise remain as an IPv4 route in the
        // IPv6 case; in the IPv4 cases the loop sets number 1 again.
        env.erase("route_network_1");
        const bool ipv6 = std::string(c.family) == "IPv6";
        if (ipv6) {
            // The session has only an IPv4 address, so the IPv6 routes get a tunnel address of
            // their family.
            env["ifconfig_ipv6_local"] = "fd00::2";
            env["ifconfig_ipv6_netbits"] = "64";
        }
        for (int n = 1; n <= c.pushed; ++n) {
            const std::string suffix = "_" + std::to_string(n);
            if (ipv6) {
                // The decimal digits are read as a hexadecimal group, which is valid and different
                // for each number up to 9999: 1001 gives fd01:1001::/64.
                env["route_ipv6_network" + suffix] = "fd01:" + std::to_string(n) + "::/64";
            } else {
                env["route_network" + suffix] =
                        "172." + std::to_string(16 + n / 256) + "." + std::to_string(n % 256) + ".0";
                env["route_netmask" + suffix] = "255.255.255.0";
            }
        }
        const auto result = UpHookEnvironment::parse(env);
        ASSERT_TRUE(result.settings) << result.error;
        // Exactly 1000 in each case, so the limit itself is still taken in full.
        EXPECT_EQ((ipv6 ? result.settings->ipv6Routes : result.settings->ipv4Routes).size(), 1000u);
        // The whole list is compared: the five routes too many give one warning together, not one
        // each.
        EXPECT_EQ(result.warnings,
                *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    }
}

TEST(UpHookEnvironment, MessageToExactBytes)
{
    UpHookEnvironment::Result refused;
    refused.warnings = {"w1", "w\"2"};
    refused.error = "no address";
    // Without settings the object has no "settings" key at all. The quote inside a warning is
    // escaped, and one line end closes the message.
    EXPECT_EQ(UpHookEnvironment::message(refused),
            "{\"warnings\":[\"w1\",\"w\\\"2\"],\"error\":\"no address\"}\n");

    UpHookEnvironment::Result accepted;
    accepted.settings = OpenVPNNetworkSettings{};
    accepted.settings->tunnelDevice = "ravix0";
    accepted.error = "ignored beside settings";
    // Settings win over an error: the text set above appears nowhere, nor does an "error" key.
    EXPECT_EQ(UpHookEnvironment::message(accepted),
            "{\"warnings\":[],\"settings\":" + accepted.settings->toJson().dump() + "}\n");
}

// A pushed value is any bytes: one that is not UTF-8 must not keep the program from telling the
// adapter, and the settings it accepted must read back as they were.
TEST(UpHookEnvironment, MessageCarriesBadBytesAndReadsBack)
{
    // By the rules above, the first value is only worth a warning and the second is fatal, so both
    // branches at the end of the loop are reached.
    for (const auto& [variable, value] : std::vector<std::pair<std::string, std::string>>{
                 {"foreign_option_2", "dhcp-option DOMAIN caf\xe9.example"},
                 {"ifconfig_local", "10.8.0.\xff"}}) {
        auto env = sessionEnvironment();
        env[variable] = value;
        const auto result = UpHookEnvironment::parse(env);
        const std::string line = UpHookEnvironment::message(result);
        // The first line end must also be the last byte: one inside the message would split it for
        // a reader that goes line by line.
        ASSERT_EQ(line.find('\n'), line.size() - 1) << variable;
        // With exceptions turned off, broken JSON gives a discarded value, which the check for an
        // object then catches.
        const auto message = nlohmann::ordered_json::parse(line, nullptr, false);
        ASSERT_TRUE(message.is_object()) << line;
        const std::string text = message.dump();
        // These three bytes are the UTF-8 form of U+FFFD, the replacement character, which has to
        // stand where the bad byte was.
        EXPECT_NE(text.find("\xef\xbf\xbd"), std::string::npos) << "the bad byte is not marked: " << text;
        if (result.settings)
            EXPECT_EQ(OpenVPNNetworkSettings::fromJson(message.at("settings")), result.settings);
        else
            EXPECT_TRUE(message.at("error").is_string());
    }
}

} // namespace
} // namespace ravix::test
