/*
 * Reads the variables openvpn sets for its up program into network settings and writes the outcome
 * as one line of JSON. parse() runs a Parser once over the environment: first the device, then the
 * tunnel's addresses, then routes and DNS. A missing or malformed device or a malformed tunnel
 * address ends the parse with an error, while a bad route, DNS entry or optional value leaves a
 * warning and the rest goes on. The addresses have to come before the routes, because an IPv4
 * route is compared with the tunnel gateway found there. message() then turns settings or error,
 * along with the warnings, into the line.
 */
#include "openvpn_adapter/UpHookEnvironment.h"

#include "openvpn_adapter/NetworkValues.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace ravix {

namespace {

namespace nv = network_values;
using Environment = std::map<std::string, std::string>;

constexpr int kMaxIndexedEntries = 1000; // foreign_option_N and the --dns ones end at the first gap
// Routes of each family taken, as numbered: netd takes 1,000 a list. openvpn leaves the number of a route
// it could not set up (net_gateway with no gateway, a name it could not resolve) unused: a gap.
constexpr std::size_t kMaxRoutes = 1000;

// Null means the variable is not set; one set to an empty text still gives a pointer. The pointer
// leads into the map, so it holds as long as the entry does.
const std::string* find(const Environment& env, const std::string& name)
{
    const auto it = env.find(name);
    return it == env.end() ? nullptr : &it->second;
}

// Split at blanks by hand: a string stream would bring the C++ locales into the up program, whose
// set-up is most of its start.
std::vector<std::string> words(const std::string& text)
{
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    std::vector<std::string> list;
    for (std::size_t start = text.find_first_not_of(kBlanks); start != std::string::npos;) {
        const std::size_t end = text.find_first_of(kBlanks, start);
        list.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(kBlanks, end);
    }
    return list;
}

// Good for one run(), which moves the result out. It keeps a reference to the environment, so the
// map has to outlive it.
class Parser
{
public:
    explicit Parser(const Environment& env)
        : m_env(env)
    {
    }

    UpHookEnvironment::Result run()
    {
        OpenVPNNetworkSettings s;
        const std::string* dev = find(m_env, "dev");
        if (!dev)
            return fail("dev is missing");
        if (!nv::isInterfaceName(*dev))
            return fail("dev is not an interface name: " + *dev);
        s.tunnelDevice = *dev;

        // A value that is no number from 68 to 65535 costs a warning, and the settings keep their
        // default MTU.
        if (const auto* mtu = find(m_env, "tun_mtu")) {
            if (auto value = nv::parseInt(*mtu, 68, 65535))
                s.mtu = *value;
            else
                warn("tun_mtu", *mtu);
        }
        s.remoteAddress = remoteAddress();

        // On false, fail() has already put the error into m_result, so it is handed on as it is. A
        // family that is not configured returns true; the check further down catches the case
        // where both are absent.
        if (!parseIPv4(s))
            return std::move(m_result);
        if (!parseIPv6(s))
            return std::move(m_result);
        if (!s.ipv4Address && !s.ipv6Address)
            return fail("ifconfig_local and ifconfig_ipv6_local are both missing");
        parseRoutes4(s);
        parseRoutes6(s);
        parseForeignOptions(s);
        parseDnsOptions(s);
        m_result.settings = std::move(s);
        return std::move(m_result);
    }

private:
    // Returns a copy and leaves m_result filled, since the address parsers ignore the return value
    // and run() hands out m_result afterwards. Warnings gathered so far are kept beside the error.
    UpHookEnvironment::Result fail(std::string error)
    {
        m_result.error = std::move(error);
        m_result.settings.reset();
        return m_result;
    }

    void warn(const std::string& variable, const std::string& value)
    {
        m_result.warnings.push_back(variable + " has an invalid value, ignored: " + value);
    }

    std::string remoteAddress()
    {
        // The first valid value wins, IPv4 before IPv6. An invalid trusted_ip is warned about and
        // trusted_ip6 is still tried; with neither, the address stays empty and the parse goes on.
        for (const char* name : {"trusted_ip", "trusted_ip6"}) {
            const auto* value = find(m_env, name);
            if (!value)
                continue;
            if (nv::isIPv4(*value) || nv::isIPv6(*value))
                return *value;
            warn(name, *value);
        }
        return {};
    }

    bool parseIPv4(OpenVPNNetworkSettings& s)
    {
        const auto* local = find(m_env, "ifconfig_local");
        if (!local)
            return true;
        if (!nv::isIPv4(*local)) {
            fail("ifconfig_local is not an IPv4 address: " + *local);
            return false;
        }
        OpenVPNAddress address{*local, 32, {}};
        if (const auto* netmask = find(m_env, "ifconfig_netmask")) {
            const auto prefix = nv::prefixFromNetmask(*netmask);
            if (!prefix) {
                fail("ifconfig_netmask is not a netmask: " + *netmask);
                return false;
            }
            address.prefixLength = *prefix;
        } else if (const auto* remote = find(m_env, "ifconfig_remote")) {
            // openvpn puts the netmask into ifconfig_remote for a tap-style topology: "255." gives it away.
            if (remote->starts_with("255.")) {
                const auto prefix = nv::prefixFromNetmask(*remote);
                if (!prefix) {
                    fail("ifconfig_remote is not a netmask: " + *remote);
                    return false;
                }
                address.prefixLength = *prefix;
            } else if (nv::isIPv4(*remote)) {
                address.peer = *remote;
            } else {
                fail("ifconfig_remote is not an IPv4 address: " + *remote);
                return false;
            }
        }
        s.ipv4Address = address;
        // Without a valid gateway the address still stands, so this is no more than a warning.
        // parseRoutes4() later compares route gateways with the value stored here.
        if (const auto* gateway = find(m_env, "route_vpn_gateway")) {
            if (nv::isIPv4(*gateway))
                s.ipv4Gateway = *gateway;
            else
                warn("route_vpn_gateway", *gateway);
        }
        return true;
    }

    bool parseIPv6(OpenVPNNetworkSettings& s)
    {
        const auto* local = find(m_env, "ifconfig_ipv6_local");
        if (!local)
            return true;
        if (!nv::isIPv6(*local)) {
            fail("ifconfig_ipv6_local is not an IPv6 address: " + *local);
            return false;
        }
        OpenVPNAddress address{*local, 128, {}};
        // A prefix length that cannot be read ends the parse instead of falling back to 128, which
        // is meant for the case where none is given.
        if (const auto* bits = find(m_env, "ifconfig_ipv6_netbits")) {
            const auto prefix = nv::parseInt(*bits, 0, 128);
            if (!prefix) {
                fail("ifconfig_ipv6_netbits is not a prefix length: " + *bits);
                return false;
            }
            address.prefixLength = *prefix;
        }
        // Unlike the IPv4 remote, this one is stored as the gateway and not as the address's peer.
        if (const auto* remote = find(m_env, "ifconfig_ipv6_remote")) {
            if (nv::isIPv6(*remote))
                s.ipv6Gateway = *remote;
            else
                warn("ifconfig_ipv6_remote", *remote);
        }
        s.ipv6Address = address;
        return true;
    }

    // The numbers N of `prefix`N, in order: the first kMaxRoutes, and the count of those beyond.
    std::pair<std::vector<int>, std::size_t> routeNumbers(const std::string& prefix) const
    {
        std::vector<int> numbers;
        // The map is sorted by name, so all names with this prefix stand together and the loop can
        // stop at the first that lacks it.
        for (auto it = m_env.lower_bound(prefix); it != m_env.end() && it->first.starts_with(prefix); ++it) {
            const std::string_view number = std::string_view(it->first).substr(prefix.size());
            const auto n = nv::parseInt(number, 1, 0x7fffffff);
            if (n && std::to_string(*n) == number) // "route_network_07" is none of openvpn's
                numbers.push_back(*n);
        }
        // The map's order is that of text, with "10" before "2". Sorting by number keeps the
        // routes in openvpn's order and makes the cut below drop the highest numbers.
        std::sort(numbers.begin(), numbers.end());
        if (numbers.size() <= kMaxRoutes)
            return {numbers, 0};
        // With 1,003 numbers, 3 are beyond and the lowest 1,000 stay.
        const std::size_t beyond = numbers.size() - kMaxRoutes;
        numbers.resize(kMaxRoutes);
        return {numbers, beyond};
    }

    // One warning covers all routes left out. `last` is the number of the last route kept, which
    // can be above the limit where there are gaps: the thousandth route may be number 1,005.
    void refuseBeyond(const char* family, std::size_t beyond, int last)
    {
        if (beyond > 0)
            m_result.warnings.push_back(std::to_string(beyond) + " pushed " + family + " routes after route "
                    + std::to_string(last) + " are left out: " + std::to_string(kMaxRoutes)
                    + " are taken at most");
    }

    void parseRoutes4(OpenVPNNetworkSettings& s)
    {
        // A route through the gateway the machine had before the tunnel is one the server keeps outside it.
        const auto* netGateway = find(m_env, "route_net_gateway");
        const auto [numbers, beyond] = routeNumbers("route_network_");
        refuseBeyond("IPv4", beyond, numbers.empty() ? 0 : numbers.back());
        for (const int n : numbers) {
            const std::string suffix = "_" + std::to_string(n);
            // Not null: routeNumbers() returns a number just when it is written exactly as
            // to_string() writes it, so the name built here is the one found in the map.
            const auto* network = find(m_env, "route_network" + suffix);
            if (!nv::isIPv4(*network)) {
                warn("route_network" + suffix, *network);
                continue;
            }
            // Without a netmask the route is to a single host. The metric of -1 stands for none
            // given, since a metric read below is at least 0.
            OpenVPNRoute route{*network, 32, {}, -1};
            if (const auto* netmask = find(m_env, "route_netmask" + suffix)) {
                const auto prefix = nv::prefixFromNetmask(*netmask);
                // The route is dropped, because keeping it with the default of 32 would send a
                // different range through the tunnel than was pushed.
                if (!prefix) {
                    warn("route_netmask" + suffix, *netmask);
                    continue;
                }
                route.prefixLength = *prefix;
            }
            if (const auto* gateway = find(m_env, "route_gateway" + suffix)) {
                if (!nv::isIPv4(*gateway)) {
                    warn("route_gateway" + suffix, *gateway);
                    continue;
                }
                route.gateway = *gateway;
                route.outside = netGateway && *gateway == *netGateway && *gateway != s.ipv4Gateway;
            }
            if (const auto* metric = find(m_env, "route_metric" + suffix)) {
                // A bad metric does not cost the route, which stays with -1; a bad network,
                // netmask or gateway does.
                if (auto value = nv::parseInt(*metric, 0, 0x7fffffff))
                    route.metric = *value;
                else
                    warn("route_metric" + suffix, *metric);
            }
            s.ipv4Routes.push_back(route);
        }
    }

    void parseRoutes6(OpenVPNNetworkSettings& s)
    {
        const auto [numbers, beyond] = routeNumbers("route_ipv6_network_");
        refuseBeyond("IPv6", beyond, numbers.empty() ? 0 : numbers.back());
        for (const int n : numbers) {
            const std::string suffix = "_" + std::to_string(n);
            const std::string name = "route_ipv6_network" + suffix;
            const auto* network = find(m_env, name);
            // "2001:db8::/32"; a bare address is a host route
            const auto slash = network->find('/');
            // In "2001:db8::/32" the slash is at 10, so the address is the first 10 characters and
            // the length is 32. Without a slash, substr() takes the whole text.
            const std::string address = network->substr(0, slash);
            const auto prefix = slash == std::string::npos ? std::optional(128)
                                                           : nv::parseInt(network->substr(slash + 1), 0, 128);
            // A length beyond the range, as in "2001:db8::/129", drops the route just as a bad
            // address does, and the warning quotes the whole value.
            if (!nv::isIPv6(address) || !prefix) {
                warn(name, *network);
                continue;
            }
            OpenVPNRoute route{address, *prefix, {}, -1};
            if (const auto* gateway = find(m_env, "route_ipv6_gateway" + suffix)) {
                if (!nv::isIPv6(*gateway)) {
                    warn("route_ipv6_gateway" + suffix, *gateway);
                    continue;
                }
                route.gateway = *gateway;
            }
            if (const auto* metric = find(m_env, "route_ipv6_metric" + suffix)) {
                if (auto value = nv::parseInt(*metric, 0, 0x7fffffff))
                    route.metric = *value;
                else
                    warn("route_ipv6_metric" + suffix, *metric);
            }
            s.ipv6Routes.push_back(route);
        }
    }

    enum class Family { Any, IPv6 };

    void addDnsServer(OpenVPNNetworkSettings& s, const std::string& variable, const std::string& value,
            Family family)
    {
        if (!nv::isIPv6(value) && (family == Family::IPv6 || !nv::isIPv4(value)))
            warn(variable, value);
        else if (std::find(s.dnsServers.begin(), s.dnsServers.end(), value) == s.dnsServers.end())
            s.dnsServers.push_back(value); // openvpn gives a --dns server also as a dhcp-option
    }

    void addDomain(OpenVPNNetworkSettings& s, const std::string& variable, const std::string& value)
    {
        if (!nv::isDomain(value))
            warn(variable, value);
        else if (std::find(s.searchDomains.begin(), s.searchDomains.end(), value) == s.searchDomains.end())
            s.searchDomains.push_back(value);
    }

    // "dhcp-option DNS 10.8.0.1", "dhcp-option DNS6 fd00::1", "dhcp-option DOMAIN x",
    // "dhcp-option DOMAIN-SEARCH x"; other options (WINS, NTP, ...) mean nothing on Linux. openvpn 2.6
    // passes "dhcp-option DNS fd00::1" on as it was pushed: DNS takes either family.
    void parseForeignOptions(OpenVPNNetworkSettings& s)
    {
        // An option of another kind is passed over and the count goes on; a missing number ends
        // it.
        for (int n = 1; n <= kMaxIndexedEntries; ++n) {
            const std::string name = "foreign_option_" + std::to_string(n);
            const auto* option = find(m_env, name);
            if (!option)
                break;
            const auto parts = words(*option);
            // Exactly three words are needed. An option with fewer or more is skipped without a
            // warning.
            if (parts.size() != 3 || parts[0] != "dhcp-option")
                continue;
            if (parts[1] == "DNS")
                addDnsServer(s, name, parts[2], Family::Any);
            else if (parts[1] == "DNS6")
                addDnsServer(s, name, parts[2], Family::IPv6);
            else if (parts[1] == "DOMAIN" || parts[1] == "DOMAIN-SEARCH")
                addDomain(s, name, parts[2]);
        }
    }

    // The --dns form: dns_server_N_address_M and dns_search_domain_N, N counting the servers from 1 in
    // the order of their priority (not the priority itself).
    void parseDnsOptions(OpenVPNNetworkSettings& s)
    {
        // A server counts as present when its first address is set, so the names tried are
        // dns_server_1_address_1, dns_server_2_address_1 and so on. These servers come after those
        // of the foreign options, as run() reads those first.
        for (int n = 1; n <= kMaxIndexedEntries; ++n) {
            const std::string prefix = "dns_server_" + std::to_string(n) + "_address_";
            if (!find(m_env, prefix + "1"))
                break;
            for (int m = 1; m <= kMaxIndexedEntries; ++m) {
                const auto* address = find(m_env, prefix + std::to_string(m));
                if (!address)
                    break;
                addDnsServer(s, prefix + std::to_string(m), *address, Family::Any);
            }
        }
        for (int n = 1; n <= kMaxIndexedEntries; ++n) {
            const std::string name = "dns_search_domain_" + std::to_string(n);
            const auto* domain = find(m_env, name);
            if (!domain)
                break;
            addDomain(s, name, *domain);
        }
    }

    const Environment& m_env;
    UpHookEnvironment::Result m_result;
};

} // namespace

UpHookEnvironment::Result UpHookEnvironment::parse(const std::map<std::string, std::string>& environment)
{
    return Parser(environment).run();
}

std::string UpHookEnvironment::message(const Result& result)
{
    UpHookLine message{std::vector<json::Json>(result.warnings.begin(), result.warnings.end()), std::nullopt,
            std::nullopt};
    // Either the settings or the error goes into the message, and the warnings go along in both
    // cases.
    if (result.settings)
        message.settings = result.settings->toJson();
    else
        message.error = result.error;
    // The indent of -1 keeps the JSON on one line, and line breaks within values are escaped, so
    // the final newline marks the end of the message. Environment values need not be valid UTF-8;
    // the replace handler substitutes the bad bytes, where the default one would throw.
    return json::encodeFields(message).dump(-1, ' ', false, json::Json::error_handler_t::replace) + "\n";
}

} // namespace ravix
