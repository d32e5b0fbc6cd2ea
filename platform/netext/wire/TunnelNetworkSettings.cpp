/*
 * Translates tunnel network settings to and from their JSON form and checks what comes in. Reading
 * goes from JSON through decodeRecord() into a NetworkSettingsForm, whose codecs check one value
 * at a time; fromJson() then compares list lengths, joins addresses with their prefixes and cuts
 * route destinations down to their networks. Writing fills the same form from the settings and
 * encodes it, without repeating those checks. The two name checks at the end serve as codecs for
 * the interface name and the DNS domains.
 */
#include "platform/netext/wire/TunnelNetworkSettings.h"

#include <QRegularExpression>

#include <bit>

namespace ravix::platform {

namespace {

// Both ends are inclusive: an MTU of 576 or 65535 is taken, 575 is refused.
constexpr int kMinMtu = 576;
constexpr int kMaxMtu = 65535;
constexpr std::size_t kMaxListSize = 256; // addresses, servers or domains per list
// Routes per list: what the engine's up program reads of a push (route_network_1 to _1000 a family).
// openvpn 2.6 counts none itself (its max-routes went in 2.4); servers push hundreds (a country's
// networks), and 1,000 routes of each kind take ~110 KB of the 1 MiB frame.
constexpr std::size_t kMaxRoutes = 1000;

using json::DecodeError;

// For rules that span two fields, which no codec can check because each sees one value. The codecs
// throw DecodeError instead.
[[noreturn]] void bad(const std::string& what)
{
    throw WireError(WireErrorCode::BadRequest, what);
}

// An address of one family (or of either), without a scope.
template <QAbstractSocket::NetworkLayerProtocol family>
struct AddressCodec
{
    // The text must parse as an address, be of the wanted family and carry no scope. Ipv4Address
    // refuses "::1", AnyAddress takes it, and "fe80::1%eth0" is refused by both since a scope
    // names an interface of one machine.
    static QHostAddress decode(const Json& value)
    {
        QHostAddress address;
        if (!address.setAddress(QString::fromStdString(json::Codec<std::string>::decode(value)))
                || (family != QAbstractSocket::AnyIPProtocol && address.protocol() != family)
                || !address.scopeId().isEmpty())
            throw DecodeError("not a valid address");
        return address;
    }
    static Json encode(const QHostAddress& address) { return address.toString().toStdString(); }
    static std::string describe(const QHostAddress& address) { return address.toString().toStdString(); }
};
using Ipv4Address = AddressCodec<QAbstractSocket::IPv4Protocol>;
using Ipv6Address = AddressCodec<QAbstractSocket::IPv6Protocol>;
using AnyAddress = AddressCodec<QAbstractSocket::AnyIPProtocol>;

// Expects a prefix from 0 to 32. For 24 it shifts 32 one bits left by 8, which leaves
// 255.255.255.0.
QString prefixToMask(int prefix)
{
    // Prefix 0 has its own case because shifting a 32-bit value by 32 is undefined in C++.
    const quint32 bits = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return QHostAddress(bits).toString();
}

// An IPv4 prefix length, written as its subnet mask ("255.255.255.0").
struct SubnetMaskCodec
{
    static int decode(const Json& value)
    {
        const quint32 bits = Ipv4Address::decode(value).toIPv4Address();
        const int prefix = std::popcount(bits);
        const quint32 expected = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
        if (bits != expected)
            throw DecodeError("not a contiguous subnet mask");
        return prefix;
    }
    static Json encode(int prefix) { return prefixToMask(prefix).toStdString(); }
    static std::string describe(int prefix) { return std::to_string(prefix); }
};

// An integer from low to high.
template <int low, int high>
struct IntegerInRange
{
    // The range is checked on the 64-bit number, before the cast. Casting first could wrap a huge
    // number into the range: 4294967297 would become 1 and pass as an IPv6 prefix.
    static int decode(const Json& value)
    {
        const std::int64_t number = json::Codec<std::int64_t>::decode(value);
        if (number < low || number > high)
            throw DecodeError("must be from " + std::to_string(low) + " to " + std::to_string(high));
        return static_cast<int>(number);
    }
    static Json encode(int value) { return value; }
    static std::string describe(int value) { return std::to_string(value); }
};
using Ipv6Prefix = IntegerInRange<0, 128>;
using Mtu = IntegerInRange<kMinMtu, kMaxMtu>;

// A text that `isValid` accepts.
template <bool (*isValid)(const std::string&)>
struct CheckedName
{
    // The check runs on decoding alone; encode() writes the name as the settings hold it.
    static std::string decode(const Json& value)
    {
        std::string name = json::Codec<std::string>::decode(value);
        if (!isValid(name))
            throw DecodeError("not a valid name");
        return name;
    }
    static Json encode(const std::string& name) { return name; }
    static std::string describe(const std::string& name) { return json::describe(name); }
};

// For lists whose elements need a codec of their own, such as addresses, masks and domains.
template <class T, class C>
using List = json::ListCodec<T, C, kMaxListSize>;
// Routes have a higher limit than the other lists, and each element is decoded through its
// record's own fields().
template <class T>
using RouteList = json::ListCodec<T, json::Codec<T>, kMaxRoutes>;

// The wire form of the network settings: IPv4 prefixes as subnet masks, addresses and their prefixes in
// two lists of one length.
struct Ipv4RouteForm
{
    QHostAddress destinationAddress;
    int destinationSubnetMask = 0;
    std::optional<QHostAddress> gatewayAddress;

    static constexpr std::string_view recordName = "IPv4Route";
    static constexpr auto fields()
    {
        using R = Ipv4RouteForm;
        return std::tuple{
                json::field("destinationAddress", "destinationAddress", &R::destinationAddress)
                        .codedBy<Ipv4Address>(),
                json::field("destinationSubnetMask", "destinationSubnetMask", &R::destinationSubnetMask)
                        .codedBy<SubnetMaskCodec>(),
                json::field("gatewayAddress", "gatewayAddress", &R::gatewayAddress).codedBy<Ipv4Address>(),
        };
    }
};

// Unlike the IPv4 form, the prefix travels as a plain number from 0 to 128.
struct Ipv6RouteForm
{
    QHostAddress destinationAddress;
    int destinationNetworkPrefixLength = 0;
    std::optional<QHostAddress> gatewayAddress;

    static constexpr std::string_view recordName = "IPv6Route";
    static constexpr auto fields()
    {
        using R = Ipv6RouteForm;
        return std::tuple{
                json::field("destinationAddress", "destinationAddress", &R::destinationAddress)
                        .codedBy<Ipv6Address>(),
                json::field("destinationNetworkPrefixLength", "destinationNetworkPrefixLength",
                        &R::destinationNetworkPrefixLength)
                        .codedBy<Ipv6Prefix>(),
                json::field("gatewayAddress", "gatewayAddress", &R::gatewayAddress).codedBy<Ipv6Address>(),
        };
    }
};

// addresses[i] belongs with subnetMasks[i]. The lists are decoded independently, so nothing here
// ensures equal lengths; fromJson() does that before pairing them.
struct Ipv4Form
{
    std::vector<QHostAddress> addresses;
    std::vector<int> subnetMasks;
    std::vector<Ipv4RouteForm> includedRoutes;
    std::vector<Ipv4RouteForm> excludedRoutes;
    // Optional, so that an absent list can be told from an empty one when writing. The other lists
    // are written even when empty.
    std::optional<std::vector<Ipv4RouteForm>> coveredRoutes; // left out when there are none

    static constexpr std::string_view recordName = "IPv4Settings";
    static constexpr auto fields()
    {
        using R = Ipv4Form;
        using Routes = RouteList<Ipv4RouteForm>;
        return std::tuple{
                json::field("addresses", "addresses", &R::addresses)
                        .emptyWhenAbsent()
                        .codedBy<List<QHostAddress, Ipv4Address>>(),
                json::field("subnetMasks", "subnetMasks", &R::subnetMasks)
                        .emptyWhenAbsent()
                        .codedBy<List<int, SubnetMaskCodec>>(),
                json::field("includedRoutes", "includedRoutes", &R::includedRoutes)
                        .emptyWhenAbsent()
                        .codedBy<Routes>(),
                json::field("excludedRoutes", "excludedRoutes", &R::excludedRoutes)
                        .emptyWhenAbsent()
                        .codedBy<Routes>(),
                json::field("coveredRoutes", "coveredRoutes", &R::coveredRoutes).codedBy<Routes>(),
        };
    }
};

// Pairs addresses[i] with networkPrefixLengths[i], under the same length rule as Ipv4Form. It has
// no covered routes.
struct Ipv6Form
{
    std::vector<QHostAddress> addresses;
    std::vector<int> networkPrefixLengths;
    std::vector<Ipv6RouteForm> includedRoutes;
    std::vector<Ipv6RouteForm> excludedRoutes;

    static constexpr std::string_view recordName = "IPv6Settings";
    static constexpr auto fields()
    {
        using R = Ipv6Form;
        using Routes = RouteList<Ipv6RouteForm>;
        return std::tuple{
                json::field("addresses", "addresses", &R::addresses)
                        .emptyWhenAbsent()
                        .codedBy<List<QHostAddress, Ipv6Address>>(),
                json::field("networkPrefixLengths", "networkPrefixLengths", &R::networkPrefixLengths)
                        .emptyWhenAbsent()
                        .codedBy<List<int, Ipv6Prefix>>(),
                json::field("includedRoutes", "includedRoutes", &R::includedRoutes)
                        .emptyWhenAbsent()
                        .codedBy<Routes>(),
                json::field("excludedRoutes", "excludedRoutes", &R::excludedRoutes)
                        .emptyWhenAbsent()
                        .codedBy<Routes>(),
        };
    }
};

// Servers of both families may share one list. Both domain lists go through isValidDomainName(),
// which also accepts an empty name.
struct DnsForm
{
    std::vector<QHostAddress> servers;
    std::vector<std::string> searchDomains;
    std::vector<std::string> matchDomains;

    static constexpr std::string_view recordName = "DNSSettings";
    static constexpr auto fields()
    {
        using R = DnsForm;
        using Domains = List<std::string, CheckedName<isValidDomainName>>;
        return std::tuple{
                json::field("servers", "servers", &R::servers)
                        .emptyWhenAbsent()
                        .codedBy<List<QHostAddress, AnyAddress>>(),
                json::field("searchDomains", "searchDomains", &R::searchDomains)
                        .emptyWhenAbsent()
                        .codedBy<Domains>(),
                json::field("matchDomains", "matchDomains", &R::matchDomains)
                        .emptyWhenAbsent()
                        .codedBy<Domains>(),
        };
    }
};

struct NetworkSettingsForm
{
    std::string interfaceName;
    QHostAddress tunnelRemoteAddress;
    // An unset MTU is written as null, while an unset ipv4, ipv6 or dns is left out.
    std::optional<int> mtu;
    std::optional<Ipv4Form> ipv4;
    std::optional<Ipv6Form> ipv6;
    std::optional<DnsForm> dns;

    static constexpr std::string_view recordName = "TunnelNetworkSettings";
    static constexpr auto fields()
    {
        using R = NetworkSettingsForm;
        return std::tuple{
                json::field("interfaceName", "interfaceName", &R::interfaceName)
                        .codedBy<CheckedName<isValidInterfaceName>>(),
                json::field("tunnelRemoteAddress", "tunnelRemoteAddress", &R::tunnelRemoteAddress)
                        .codedBy<AnyAddress>(),
                json::field("mtu", "mtu", &R::mtu).nullWhenEmpty().codedBy<Mtu>(),
                json::field("ipv4", "ipv4", &R::ipv4),
                json::field("ipv6", "ipv6", &R::ipv6),
                json::field("dns", "dns", &R::dns),
        };
    }
};

// The network part only: 10.8.0.7/24 is stored as 10.8.0.0/24, as the kernel wants it.
QHostAddress networkOf(const QHostAddress& address, int prefix)
{
    // parseSubnet() returns the network and its prefix length, with the host bits cleared; only
    // the network is needed. It takes either family, so 2001:db8::5 with prefix 64 becomes
    // 2001:db8::.
    return QHostAddress::parseSubnet(address.toString() + "/" + QString::number(prefix)).first;
}

std::vector<IpRoute> ipv4Routes(const std::vector<Ipv4RouteForm>& forms)
{
    std::vector<IpRoute> routes;
    routes.reserve(forms.size());
    for (const auto& form : forms)
        routes.push_back({networkOf(form.destinationAddress, form.destinationSubnetMask),
                form.destinationSubnetMask, form.gatewayAddress});
    return routes;
}

std::vector<IpRoute> ipv6Routes(const std::vector<Ipv6RouteForm>& forms)
{
    std::vector<IpRoute> routes;
    routes.reserve(forms.size());
    for (const auto& form : forms)
        routes.push_back({networkOf(form.destinationAddress, form.destinationNetworkPrefixLength),
                form.destinationNetworkPrefixLength, form.gatewayAddress});
    return routes;
}

// Copies destinations unchanged: host bits are cleared on reading, not here. The prefix becomes a
// mask only when the form is encoded.
std::vector<Ipv4RouteForm> ipv4RouteForms(const std::vector<IpRoute>& routes)
{
    std::vector<Ipv4RouteForm> forms;
    forms.reserve(routes.size());
    for (const auto& route : routes)
        forms.push_back({route.destination, route.prefixLength, route.gateway});
    return forms;
}

std::vector<Ipv6RouteForm> ipv6RouteForms(const std::vector<IpRoute>& routes)
{
    std::vector<Ipv6RouteForm> forms;
    forms.reserve(routes.size());
    for (const auto& route : routes)
        forms.push_back({route.destination, route.prefixLength, route.gateway});
    return forms;
}

} // namespace

Json TunnelNetworkSettings::toJson() const
{
    NetworkSettingsForm form{interfaceName, tunnelRemoteAddress, mtu, std::nullopt, std::nullopt,
            std::nullopt};
    // The ipv4 object is written when at least one of its lists has something in it. An object
    // with only empty lists reads back the same as a missing one, so leaving it out loses nothing.
    if (!ipv4Addresses.empty() || !ipv4IncludedRoutes.empty() || !ipv4ExcludedRoutes.empty()
            || !ipv4CoveredRoutes.empty()) {
        Ipv4Form& ipv4 = form.ipv4.emplace();
        for (const auto& assignment : ipv4Addresses) {
            ipv4.addresses.push_back(assignment.address);
            ipv4.subnetMasks.push_back(assignment.prefixLength);
        }
        ipv4.includedRoutes = ipv4RouteForms(ipv4IncludedRoutes);
        ipv4.excludedRoutes = ipv4RouteForms(ipv4ExcludedRoutes);
        if (!ipv4CoveredRoutes.empty())
            ipv4.coveredRoutes = ipv4RouteForms(ipv4CoveredRoutes);
    }
    // The same rule as for IPv4. A new IPv6 list must be added to this condition too, or settings
    // holding nothing else would lose it.
    if (!ipv6Addresses.empty() || !ipv6IncludedRoutes.empty() || !ipv6ExcludedRoutes.empty()) {
        Ipv6Form& ipv6 = form.ipv6.emplace();
        for (const auto& assignment : ipv6Addresses) {
            ipv6.addresses.push_back(assignment.address);
            ipv6.networkPrefixLengths.push_back(assignment.prefixLength);
        }
        ipv6.includedRoutes = ipv6RouteForms(ipv6IncludedRoutes);
        ipv6.excludedRoutes = ipv6RouteForms(ipv6ExcludedRoutes);
    }
    // Here the optional itself decides, so DNS settings with three empty lists are still written
    // and stay distinct from none. DnsForm is filled by position, and its two domain lists have
    // one type: reordering its members would swap them without a compile error.
    if (dns)
        form.dns = DnsForm{dns->servers, dns->searchDomains, dns->matchDomains};
    return json::encodeFields(form);
}

TunnelNetworkSettings TunnelNetworkSettings::fromJson(const Json& json)
{
    // Every codec check has passed once this returns, so the code below deals only with rules
    // between fields.
    const auto form = decodeRecord<NetworkSettingsForm>(json);
    TunnelNetworkSettings settings;
    settings.interfaceName = form.interfaceName;
    settings.tunnelRemoteAddress = form.tunnelRemoteAddress;
    settings.mtu = form.mtu;
    if (form.ipv4) {
        // Must come before the loop, which indexes both lists by the length of the first; a
        // shorter mask list would be read past its end.
        if (form.ipv4->addresses.size() != form.ipv4->subnetMasks.size())
            bad("ipv4.addresses and ipv4.subnetMasks differ in length");
        for (std::size_t i = 0; i < form.ipv4->addresses.size(); ++i)
            settings.ipv4Addresses.push_back({form.ipv4->addresses[i], form.ipv4->subnetMasks[i]});
        settings.ipv4IncludedRoutes = ipv4Routes(form.ipv4->includedRoutes);
        settings.ipv4ExcludedRoutes = ipv4Routes(form.ipv4->excludedRoutes);
        // A missing list counts as an empty one, matching toJson(), which leaves it out when
        // empty.
        settings.ipv4CoveredRoutes =
                ipv4Routes(form.ipv4->coveredRoutes.value_or(std::vector<Ipv4RouteForm>{}));
    }
    if (form.ipv6) {
        // Guards the indexing below, as for IPv4.
        if (form.ipv6->addresses.size() != form.ipv6->networkPrefixLengths.size())
            bad("ipv6.addresses and ipv6.networkPrefixLengths differ in length");
        for (std::size_t i = 0; i < form.ipv6->addresses.size(); ++i)
            settings.ipv6Addresses.push_back({form.ipv6->addresses[i], form.ipv6->networkPrefixLengths[i]});
        settings.ipv6IncludedRoutes = ipv6Routes(form.ipv6->includedRoutes);
        settings.ipv6ExcludedRoutes = ipv6Routes(form.ipv6->excludedRoutes);
    }
    // Filled by position as in toJson(), so the order of servers, search domains and match domains
    // matters.
    if (form.dns)
        settings.dns = DnsSettings{form.dns->servers, form.dns->searchDomains, form.dns->matchDomains};
    return settings;
}

bool isValidInterfaceName(const std::string& name)
{
    // Static, so the pattern is compiled once. Its limit of 15 is the longest interface name Linux
    // holds beside the terminating zero.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    // "." and ".." fit the pattern, so they are refused by name; Linux does not accept them as
    // interface names either.
    return name != "." && name != ".." && pattern.match(QString::fromStdString(name)).hasMatch();
}

bool isValidDomainName(const std::string& name)
{
    // The pattern needs at least one character, so the empty name is accepted before it.
    if (name.empty())
        return true;
    // The lookahead limits the whole name to 253 characters, a final dot included. Each label has
    // 1 to 63: a first character, up to 61 more and a last one, with hyphens allowed only between.
    // "_tcp.example.com." passes, "-a.example" does not, and letters outside ASCII are refused.
    static const QRegularExpression pattern(QStringLiteral(
            "^(?=.{1,253}$)([A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?)(\\.[A-Za-z0-9_]([A-Za-z0-9_-"
            "]{0,61}[A-Za-z0-9_])?)*\\.?$"));
    return pattern.match(QString::fromStdString(name)).hasMatch();
}

} // namespace ravix::platform
