/*
 * Translates tunnel profiles, on-demand rules and network settings between C++ types and wire
 * JSON, and checks what comes in. Reading goes from the outer object inward through small parsers
 * that each take a field's name for the error text, and the first bad value throws WireError.
 * Internally every subnet is an address with a prefix length; dotted masks exist only in IPv4 JSON
 * and are converted at the edge. The writers produce the shape the readers expect, so a change to
 * one side needs the same change on the other.
 */
#include "platform/netext/TunnelTypes.h"

#include <QRegularExpression>

#include <bit>

namespace ravix::platform {

namespace {

constexpr int kMinMtu = 576;
constexpr int kMaxMtu = 65535;
constexpr std::size_t kMaxListSize = 256; // addresses, routes, servers or domains per list

[[noreturn]] void bad(const std::string& what)
{
    throw WireError(WireErrorCode::BadRequest, what);
}

// Absent and null both count as an empty list. The empty array is static because a reference to it
// is returned. A list of 256 entries passes; 257 are refused with the same message as a value that
// is no list.
const Json& arrayField(const Json& object, const char* key)
{
    static const Json empty = Json::array();
    if (!object.contains(key) || object.at(key).is_null())
        return empty;
    const Json& value = object.at(key);
    if (!value.is_array() || value.size() > kMaxListSize)
        bad(std::string("\"") + key + "\" must be a list");
    return value;
}

// Accepts an address of the given family only, so an IPv6 address in an IPv4 list is refused. A
// scope is refused too: fe80::1%eth0 fails where fe80::1 passes.
QHostAddress parseAddress(const Json& value, QAbstractSocket::NetworkLayerProtocol family, const std::string& what)
{
    if (!value.is_string())
        bad(what + " must be an address");
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(value.get<std::string>())) || address.protocol() != family
            || !address.scopeId().isEmpty())
        bad(what + " is not a valid address");
    return address;
}

int maskToPrefix(const QHostAddress& mask, const std::string& what)
{
    const quint32 bits = mask.toIPv4Address();
    const int prefix = std::popcount(bits);
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined in C++.
    const quint32 expected = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    if (bits != expected)
        bad(what + " is not a contiguous subnet mask");
    return prefix;
}

// The inverse of maskToPrefix for 0 to 32: prefix 20 shifts by 12 and gives 255.255.240.0.
QString prefixToMask(int prefix)
{
    const quint32 bits = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return QHostAddress(bits).toString();
}

int parsePrefix(const Json& value, int maximum, const std::string& what)
{
    // The range is tested on the 64-bit value, before the narrowing to int below. Both 0 and the
    // maximum are accepted.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > maximum)
        bad(what + " must be a prefix length from 0 to " + std::to_string(maximum));
    return value.get<int>();
}

// Absent or null means a route without a gateway; a gateway that is present must be of the route's
// own family.
std::optional<QHostAddress> optionalGateway(const Json& route, QAbstractSocket::NetworkLayerProtocol family,
        const std::string& what)
{
    if (!route.contains("gatewayAddress") || route.at("gatewayAddress").is_null())
        return std::nullopt;
    return parseAddress(route.at("gatewayAddress"), family, what + ".gatewayAddress");
}

// The network part only: 10.8.0.7/24 is stored as 10.8.0.0/24, as the kernel wants it.
QHostAddress networkOf(const QHostAddress& address, int prefix)
{
    return QHostAddress::parseSubnet(address.toString() + "/" + QString::number(prefix)).first;
}

std::vector<IpRoute> parseIpv4Routes(const Json& list, const std::string& what)
{
    std::vector<IpRoute> routes;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string name = what + "[" + std::to_string(i) + "]";
        const Json& route = list[i];
        if (!route.is_object())
            bad(name + " must be an object");
        const QHostAddress destination =
                parseAddress(requireField(route, "destinationAddress"), QAbstractSocket::IPv4Protocol, name);
        // The prefix has to be known first, since networkOf needs it to clear the host bits of the
        // destination.
        const int prefix = maskToPrefix(
                parseAddress(requireField(route, "destinationSubnetMask"), QAbstractSocket::IPv4Protocol, name),
                name + ".destinationSubnetMask");
        routes.push_back(
                {networkOf(destination, prefix), prefix, optionalGateway(route, QAbstractSocket::IPv4Protocol, name)});
    }
    return routes;
}

// Works like the IPv4 reader, but the prefix length comes as a number from 0 to 128 instead of a
// mask. Destination 2001:db8::5 with length 64 is stored as 2001:db8::.
std::vector<IpRoute> parseIpv6Routes(const Json& list, const std::string& what)
{
    std::vector<IpRoute> routes;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string name = what + "[" + std::to_string(i) + "]";
        const Json& route = list[i];
        if (!route.is_object())
            bad(name + " must be an object");
        const QHostAddress destination =
                parseAddress(requireField(route, "destinationAddress"), QAbstractSocket::IPv6Protocol, name);
        const int prefix = parsePrefix(requireField(route, "destinationNetworkPrefixLength"), 128, name);
        routes.push_back(
                {networkOf(destination, prefix), prefix, optionalGateway(route, QAbstractSocket::IPv6Protocol, name)});
    }
    return routes;
}

Json ipv4RoutesJson(const std::vector<IpRoute>& routes)
{
    Json list = Json::array();
    for (const auto& route : routes) {
        Json entry{{"destinationAddress", route.destination.toString().toStdString()},
                {"destinationSubnetMask", prefixToMask(route.prefixLength).toStdString()}};
        // The key is left out when there is no gateway, which optionalGateway reads back as
        // nullopt.
        if (route.gateway)
            entry["gatewayAddress"] = route.gateway->toString().toStdString();
        list.push_back(std::move(entry));
    }
    return list;
}

Json ipv6RoutesJson(const std::vector<IpRoute>& routes)
{
    Json list = Json::array();
    for (const auto& route : routes) {
        Json entry{{"destinationAddress", route.destination.toString().toStdString()},
                {"destinationNetworkPrefixLength", route.prefixLength}};
        if (route.gateway)
            entry["gatewayAddress"] = route.gateway->toString().toStdString();
        list.push_back(std::move(entry));
    }
    return list;
}

std::vector<std::string> parseDomains(const Json& list, const std::string& what)
{
    std::vector<std::string> domains;
    for (const auto& item : list) {
        // An empty string passes this check, because isValidDomainName accepts it.
        if (!item.is_string() || !isValidDomainName(item.get<std::string>()))
            bad(what + " holds an invalid domain name");
        domains.push_back(item.get<std::string>());
    }
    return domains;
}

Json stringList(const std::vector<std::string>& values)
{
    Json list = Json::array();
    for (const auto& value : values)
        list.push_back(value);
    return list;
}

} // namespace

const char* vpnStatusName(VPNStatus status)
{
    switch (status) {
    case VPNStatus::Invalid:
        return "invalid";
    case VPNStatus::Disconnected:
        return "disconnected";
    case VPNStatus::Connecting:
        return "connecting";
    case VPNStatus::Connected:
        return "connected";
    case VPNStatus::Reasserting:
        return "reasserting";
    case VPNStatus::Disconnecting:
        return "disconnecting";
    }
    // Reached only by a value that matches no enumerator, which a cast from an integer can
    // produce.
    return "invalid";
}

// Checks before the cast, so 6 or -1 gives nullopt and the caller chooses the fallback.
std::optional<VPNStatus> vpnStatusFromInt(std::int64_t value)
{
    if (value < 0 || value > 5)
        return std::nullopt;
    return static_cast<VPNStatus>(value);
}

Json TunnelProviderProtocol::toJson() const
{
    return json::encodeFields(*this);
}

TunnelProviderProtocol TunnelProviderProtocol::fromJson(const Json& value)
{
    if (!value.is_object())
        bad("protocolConfiguration must be an object");
    TunnelProviderProtocol protocol = decodeRecord<TunnelProviderProtocol>(value);
    // The record is decoded first, then this field is checked on its own, because later users get
    // it as raw JSON and need an object.
    if (!protocol.providerConfiguration.is_object())
        bad("providerConfiguration must be an object");
    return protocol;
}

Json OnDemandRule::toJson() const
{
    return Json{{"action", "connect"}, {"interfaceTypeMatch", interfaceTypeMatch}};
}

// Accepts just the one kind of rule that toJson writes: action "connect" with interface match 0.
// Any other rule is refused rather than stored and ignored.
OnDemandRule OnDemandRule::fromJson(const Json& json)
{
    const auto action = json.find("action"); // end() for a value that is no object
    if (action == json.end() || *action != "connect")
        bad("only connect rules are supported");
    if (requireInteger(json, "interfaceTypeMatch") != 0)
        bad("only the any-interface match is supported");
    return OnDemandRule{0};
}

Json TunnelProfile::toJson() const
{
    return json::encodeFields(*this);
}

TunnelProfile TunnelProfile::fromJson(const Json& value)
{
    if (!value.is_object())
        bad("profile must be an object");
    // The size is checked before decoding, so an oversized list is refused without building its
    // rules. An absent or non-list value is left to decodeRecord.
    if (const auto rules = value.find("onDemandRules");
            rules != value.end() && rules->is_array() && rules->size() > kMaxListSize)
        bad("\"onDemandRules\" must be a list");
    return decodeRecord<TunnelProfile>(value);
}

// Unset parts are written so that fromJson restores them as unset: the mtu as null, the address
// families and dns by leaving out their key.
Json TunnelNetworkSettings::toJson() const
{
    Json json = Json::object();
    json["interfaceName"] = interfaceName;
    json["tunnelRemoteAddress"] = tunnelRemoteAddress.toString().toStdString();
    json["mtu"] = mtu ? Json(*mtu) : Json(nullptr);
    // Routes alone are enough to write the section, so they are not lost when there are no
    // addresses.
    if (!ipv4Addresses.empty() || !ipv4IncludedRoutes.empty() || !ipv4ExcludedRoutes.empty()) {
        // Addresses and masks are parallel lists: entry i of one belongs to entry i of the other,
        // so both must grow together.
        Json addresses = Json::array();
        Json masks = Json::array();
        for (const auto& assignment : ipv4Addresses) {
            addresses.push_back(assignment.address.toString().toStdString());
            masks.push_back(prefixToMask(assignment.prefixLength).toStdString());
        }
        json["ipv4"] = Json{{"addresses", addresses}, {"subnetMasks", masks},
                {"includedRoutes", ipv4RoutesJson(ipv4IncludedRoutes)},
                {"excludedRoutes", ipv4RoutesJson(ipv4ExcludedRoutes)}};
    }
    if (!ipv6Addresses.empty() || !ipv6IncludedRoutes.empty() || !ipv6ExcludedRoutes.empty()) {
        Json addresses = Json::array();
        Json prefixes = Json::array();
        for (const auto& assignment : ipv6Addresses) {
            addresses.push_back(assignment.address.toString().toStdString());
            prefixes.push_back(assignment.prefixLength);
        }
        json["ipv6"] = Json{{"addresses", addresses}, {"networkPrefixLengths", prefixes},
                {"includedRoutes", ipv6RoutesJson(ipv6IncludedRoutes)},
                {"excludedRoutes", ipv6RoutesJson(ipv6ExcludedRoutes)}};
    }
    // Tests for presence, not content: dns settings with empty lists are still written and stay
    // distinct from no dns settings.
    if (dns) {
        Json servers = Json::array();
        for (const auto& server : dns->servers)
            servers.push_back(server.toString().toStdString());
        json["dns"] = Json{{"servers", servers}, {"searchDomains", stringList(dns->searchDomains)},
                {"matchDomains", stringList(dns->matchDomains)}};
    }
    return json;
}

// Builds the settings from untrusted shape to typed values in one pass and returns them only if
// every check passed. Interface name and remote address are required; mtu, ipv4, ipv6 and dns may
// be absent or null.
TunnelNetworkSettings TunnelNetworkSettings::fromJson(const Json& json)
{
    if (!json.is_object())
        bad("network settings must be an object");
    TunnelNetworkSettings settings;
    settings.interfaceName = requireString(json, "interfaceName");
    if (!isValidInterfaceName(settings.interfaceName))
        bad("interfaceName is not a valid interface name");
    const Json& remote = requireField(json, "tunnelRemoteAddress");
    // Either address family is fine here, so parseAddress, which demands one, is not used.
    if (!remote.is_string()
            || !settings.tunnelRemoteAddress.setAddress(QString::fromStdString(remote.get<std::string>()))
            || !settings.tunnelRemoteAddress.scopeId().isEmpty())
        bad("tunnelRemoteAddress is not a valid address");
    if (json.contains("mtu") && !json.at("mtu").is_null()) {
        const auto mtu = requireInteger(json, "mtu");
        // Compared before the cast to int, so a large number can't wrap into the allowed range.
        if (mtu < kMinMtu || mtu > kMaxMtu)
            bad("mtu must be from 576 to 65535");
        settings.mtu = static_cast<int>(mtu);
    }
    if (json.contains("ipv4") && !json.at("ipv4").is_null()) {
        const Json& ipv4 = json.at("ipv4");
        if (!ipv4.is_object())
            bad("ipv4 must be an object");
        const Json& addresses = arrayField(ipv4, "addresses");
        const Json& masks = arrayField(ipv4, "subnetMasks");
        // The loop below indexes both lists with the same i, so unequal lengths would read past
        // the shorter one.
        if (addresses.size() != masks.size())
            bad("ipv4.addresses and ipv4.subnetMasks differ in length");
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const std::string name = "ipv4.addresses[" + std::to_string(i) + "]";
            settings.ipv4Addresses.push_back({parseAddress(addresses[i], QAbstractSocket::IPv4Protocol, name),
                    maskToPrefix(parseAddress(masks[i], QAbstractSocket::IPv4Protocol, "ipv4.subnetMasks"),
                            "ipv4.subnetMasks[" + std::to_string(i) + "]")});
        }
        settings.ipv4IncludedRoutes = parseIpv4Routes(arrayField(ipv4, "includedRoutes"), "ipv4.includedRoutes");
        settings.ipv4ExcludedRoutes = parseIpv4Routes(arrayField(ipv4, "excludedRoutes"), "ipv4.excludedRoutes");
    }
    if (json.contains("ipv6") && !json.at("ipv6").is_null()) {
        const Json& ipv6 = json.at("ipv6");
        if (!ipv6.is_object())
            bad("ipv6 must be an object");
        const Json& addresses = arrayField(ipv6, "addresses");
        const Json& prefixes = arrayField(ipv6, "networkPrefixLengths");
        // The same pairing rule as for IPv4, with prefix lengths in place of masks.
        if (addresses.size() != prefixes.size())
            bad("ipv6.addresses and ipv6.networkPrefixLengths differ in length");
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const std::string name = "ipv6.addresses[" + std::to_string(i) + "]";
            settings.ipv6Addresses.push_back({parseAddress(addresses[i], QAbstractSocket::IPv6Protocol, name),
                    parsePrefix(prefixes[i], 128, "ipv6.networkPrefixLengths[" + std::to_string(i) + "]")});
        }
        settings.ipv6IncludedRoutes = parseIpv6Routes(arrayField(ipv6, "includedRoutes"), "ipv6.includedRoutes");
        settings.ipv6ExcludedRoutes = parseIpv6Routes(arrayField(ipv6, "excludedRoutes"), "ipv6.excludedRoutes");
    }
    if (json.contains("dns") && !json.at("dns").is_null()) {
        const Json& dns = json.at("dns");
        if (!dns.is_object())
            bad("dns must be an object");
        DnsSettings result;
        const Json& servers = arrayField(dns, "servers");
        for (std::size_t i = 0; i < servers.size(); ++i) {
            const std::string name = "dns.servers[" + std::to_string(i) + "]";
            if (!servers[i].is_string())
                bad(name + " must be an address");
            QHostAddress server;
            // Servers of both families may be mixed in one list, so only validity and the absence
            // of a scope are checked.
            if (!server.setAddress(QString::fromStdString(servers[i].get<std::string>()))
                    || !server.scopeId().isEmpty())
                bad(name + " is not a valid address");
            result.servers.push_back(server);
        }
        result.searchDomains = parseDomains(arrayField(dns, "searchDomains"), "dns.searchDomains");
        result.matchDomains = parseDomains(arrayField(dns, "matchDomains"), "dns.matchDomains");
        // Set even when all three lists are empty, so a present dns object stays present.
        settings.dns = std::move(result);
    }
    return settings;
}

// Holds just the id; messageArguments adds its data to this same object, so both name the profile
// by the same key.
Json profileArguments(const std::string& profileId)
{
    Json json = Json::object();
    json["profileId"] = profileId;
    return json;
}

Json profileJson(const TunnelProfile& profile)
{
    Json json = Json::object();
    json["profile"] = profile.toJson();
    return json;
}

Json messageArguments(const std::string& profileId, const QByteArray& data)
{
    Json json = profileArguments(profileId);
    // The message is arbitrary bytes, so it is sent as base64; PacketTunnelProvider::onFrame
    // decodes a "data" field the same way.
    json["data"] = toBase64(data);
    return json;
}

// The limit of 15 characters fits Linux, where an interface name has 16 bytes including the
// closing null. The pattern allows dots, so "." and ".." need their own test.
bool isValidInterfaceName(const std::string& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    return name != "." && name != ".." && pattern.match(QString::fromStdString(name)).hasMatch();
}

bool isValidDomainName(const std::string& name)
{
    // Empty counts as valid, so callers that need a real name have to check for that themselves.
    if (name.empty())
        return true;
    // The lookahead caps the whole name at 253 characters, a final dot included. Each label has 1
    // to 63: a first character, then optionally up to 61 more and a last one. A label can't begin
    // or end with a hyphen, so "a-b.example" passes and "-a.example" fails.
    static const QRegularExpression pattern(
            QStringLiteral("^(?=.{1,253}$)([A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?)(\\.[A-Za-z0-9_]([A-Za-z0-9_-"
                           "]{0,61}[A-Za-z0-9_])?)*\\.?$"));
    return pattern.match(QString::fromStdString(name)).hasMatch();
}

} // namespace ravix::platform
