/*
 * Rewrites a checked profile so that host names give way to addresses already looked up; no lookup
 * happens here, `addresses` is the only source. A profile that uses proxies takes one path: just
 * the proxies' hosts are replaced and the servers keep their names. Otherwise the items are
 * rebuilt in order, a named server becoming one entry per address that fits its protocol's family.
 * A server without such an address disappears, and when none is left the caller gets nothing
 * instead of a profile.
 */
#include "openvpn_adapter/ResolvedProfile.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "openvpn_adapter/ClientProfileRules.h"

namespace ravix {

namespace {

enum class Family { Any, IPv4, IPv6 };

// "udp4", "tcp6-client": the family a protocol names, if any.
Family familyOf(const std::string& proto)
{
    // A protocol without a digit, such as plain "udp", gives Any.
    if (proto.find('4') != std::string::npos)
        return Family::IPv4;
    if (proto.find('6') != std::string::npos)
        return Family::IPv6;
    return Family::Any;
}

// The family of the "proto" directive among `directives`, or `otherwise`.
Family protoFamily(const std::vector<ProfileDirective>& directives, Family otherwise)
{
    // The last "proto" wins. A plain "udp" gives Any here, even where `otherwise` named a family.
    for (const auto& directive : directives) {
        if (directive.name == "proto" && !directive.arguments.empty())
            otherwise = familyOf(directive.arguments[0]);
    }
    return otherwise;
}

bool ofFamily(const QHostAddress& address, Family family)
{
    // Any address that is not IPv4 counts as IPv6.
    return family == Family::Any
            || (family == Family::IPv4) == (address.protocol() == QAbstractSocket::IPv4Protocol);
}

// The remotes that stand for `remote`: itself for an address, one per usable address for a name.
std::vector<ProfileDirective> remotesFor(const ProfileDirective& remote, Family profileFamily,
        const ServerAddresses& addresses)
{
    const std::string& host = remote.arguments.front();
    // A numeric host needs no entry in `addresses` and is kept without a check of its family.
    if (!LocalAddresses::numericAddresses(host).empty())
        return {remote};
    const auto found = addresses.find(host);
    if (found == addresses.end())
        return {};
    // The third argument of "remote" is its protocol and goes before the profile's: "remote host
    // 1194 udp4" keeps only IPv4 addresses. Without a family of its own, it falls back to
    // `profileFamily`.
    const Family family = remote.arguments.size() > 2 ? familyOf(remote.arguments[2]) : profileFamily;
    std::vector<ProfileDirective> result;
    for (QHostAddress address : found->second) {
        if (!ofFamily(address, family == Family::Any ? profileFamily : family))
            continue;
        // toString() would append a scope as "%eth0". The loop variable is a copy, so the caller's
        // map stays unchanged.
        address.setScopeId({});
        ProfileDirective numeric = remote;
        numeric.arguments.front() = address.toString().toStdString();
        result.push_back(std::move(numeric));
    }
    return result;
}

bool isRemote(const ProfileDirective& directive)
{
    return directive.name == "remote" && !directive.arguments.empty();
}

bool isProxy(const ProfileDirective& directive)
{
    return (directive.name == "http-proxy" || directive.name == "socks-proxy")
            && !directive.arguments.empty();
}

// `directive` with its proxy's host replaced by its address, where `addresses` has the name.
ProfileDirective withProxyAddress(ProfileDirective directive, const ServerAddresses& addresses)
{
    if (!isProxy(directive))
        return directive;
    const auto found = addresses.find(directive.arguments.front());
    // A proxy stays a single directive, so only the first address is used; a host without one is
    // left as it stands.
    if (found != addresses.end() && !found->second.empty()) {
        QHostAddress address = found->second.front();
        address.setScopeId({});
        directive.arguments.front() = address.toString().toStdString();
    }
    return directive;
}

// The proxies' names replaced by their addresses; the servers as they are.
SanitizedProfile withProxyAddresses(const SanitizedProfile& profile, const ServerAddresses& addresses)
{
    SanitizedProfile result = profile;
    for (auto& item : result.items) {
        if (auto* directive = std::get_if<ProfileDirective>(&item)) {
            *directive = withProxyAddress(std::move(*directive), addresses);
        } else if (auto* connection = std::get_if<ProfileConnection>(&item)) {
            for (auto& inside : connection->directives)
                inside = withProxyAddress(std::move(inside), addresses);
        }
    }
    return result;
}

} // namespace

std::optional<SanitizedProfile> resolvedProfile(const SanitizedProfile& profile,
        const ServerAddresses& addresses)
{
    if (profile.usesProxies())
        return withProxyAddresses(profile, addresses);
    std::vector<ProfileDirective> topLevel;
    for (const auto& item : profile.items) {
        if (const auto* directive = std::get_if<ProfileDirective>(&item))
            topLevel.push_back(*directive);
    }
    // Collected in a pass of its own, because a "proto" may follow the remotes it applies to.
    const Family profileFamily = protoFamily(topLevel, Family::Any);
    // The copy carries over the flags and `servers`, which still holds the names; only `items` is
    // rebuilt.
    SanitizedProfile result = profile;
    result.items.clear();
    bool anyServer = false;
    for (const auto& item : profile.items) {
        if (const auto* directive = std::get_if<ProfileDirective>(&item); directive && isRemote(*directive)) {
            for (auto& remote : remotesFor(*directive, profileFamily, addresses)) {
                result.items.emplace_back(std::move(remote));
                anyServer = true;
            }
        } else if (const auto* connection = std::get_if<ProfileConnection>(&item)) {
            const Family blockFamily = protoFamily(connection->directives, profileFamily);
            const auto remote =
                    std::find_if(connection->directives.begin(), connection->directives.end(), isRemote);
            if (remote == connection->directives.end())
                continue;
            // The whole block is repeated for each address, so its other options stay with every
            // copy: under "proto udp4", a name with two IPv4 addresses and one IPv6 gives two
            // blocks.
            for (auto& numeric : remotesFor(*remote, blockFamily, addresses)) {
                ProfileConnection copy = *connection;
                // `remote` points into the original block, so its position is turned into an index
                // for the copy.
                copy.directives[static_cast<std::size_t>(remote - connection->directives.begin())] =
                        std::move(numeric);
                result.items.emplace_back(std::move(copy));
                anyServer = true;
            }
        } else {
            result.items.push_back(item);
        }
    }
    if (!anyServer)
        return std::nullopt;
    return result;
}

} // namespace ravix
