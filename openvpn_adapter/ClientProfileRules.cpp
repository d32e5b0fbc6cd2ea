/*
 * Judges one profile directive at a time by its name and arguments, and answers whether it stays,
 * is rewritten, is dropped or makes the profile refused. The caller first takes a snapshot of this
 * machine's addresses, names and broadcast addresses with read(), then passes it to check() for
 * each directive; nothing refreshes the snapshot afterwards. Hosts of servers and proxies are
 * compared with it, first as numeric addresses and then as names. Both sides of a comparison go
 * through the same normalising helpers, so an IPv4-mapped address or a name in capitals still
 * matches. Cipher lists and DNS settings are taken apart by their own helpers.
 */
#include "openvpn_adapter/ClientProfileRules.h"

#include <QFile>
#include <QNetworkInterface>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <netdb.h>
#include <sys/socket.h>

#include "openvpn_adapter/InlineBlockFormat.h"
#include "openvpn_adapter/NetworkValues.h"
#include "openvpn_adapter/TlsCipherList.h"

namespace ravix {

namespace {

using Action = DirectiveVerdict::Action;

// Above this, openvpn logs key material.
constexpr int kMaxVerbosity = 4;

constexpr auto kLocalNames = std::to_array<std::string_view>({"localhost", "ip6-localhost", "ip6-loopback"});

// The cast to unsigned char matters: std::tolower is undefined for a negative value other than
// EOF, which a plain char above 127 can be.
std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
            [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return result;
}

// Brings a name to the form kept in LocalAddresses::names, so that plain equality is enough:
// "LocalHost." becomes "localhost". One trailing dot is removed, not several.
std::string hostName(std::string_view text)
{
    std::string name = lower(text);
    if (name.ends_with('.'))
        name.pop_back();
    return name;
}

} // namespace

std::vector<QHostAddress> LocalAddresses::numericAddresses(std::string_view host)
{
    std::vector<QHostAddress> result;
    // getaddrinfo needs a terminated string, which a string_view does not promise.
    const std::string copy(host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (getaddrinfo(copy.c_str(), nullptr, &hints, &list) != 0)
        return result;
    // The hints name no socket type, so the same address may be listed more than once. The callers
    // ask whether any entry matches, so repeats do no harm.
    for (const addrinfo* entry = list; entry; entry = entry->ai_next)
        result.emplace_back(entry->ai_addr);
    freeaddrinfo(list);
    return result;
}

namespace {

QHostAddress unmapped(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QHostAddress(ipv4);
    QHostAddress plain = address;
    plain.setScopeId({});
    return plain;
}

bool isNone(std::string_view cipher)
{
    return lower(cipher) == "none";
}

// Cuts at each single separator character and keeps empty parts: "a::b" gives "a", "", "b", and an
// empty text gives one empty part. Callers that don't want the empty ones remove them.
std::vector<std::string> split(std::string_view text, std::string_view separators)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes the size itself, so that a separator at the end still yields its empty
    // last part: for "a:" start becomes 2, equal to the size, and "" is added.
    while (start <= text.size()) {
        const auto end = text.find_first_of(separators, start);
        parts.emplace_back(
                text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// Expects parts without empty ones, which its callers have removed by then; an empty part in the
// middle would leave a double colon.
std::string join(const std::vector<std::string>& parts)
{
    std::string result;
    for (const auto& part : parts) {
        if (!result.empty())
            result += ':';
        result += part;
    }
    return result;
}

// "@SECLEVEL=0" (OpenSSL reads the number as atoi does): a level that lets anything through.
bool isLowSecurityLevel(std::string_view token)
{
    constexpr std::string_view prefix = "@seclevel=";
    const std::string text = lower(token);
    if (!text.starts_with(prefix))
        return false;
    std::string_view number = std::string_view(text).substr(prefix.size());
    // A sign is taken off before the digits are read, but a minus is remembered: any negative
    // level counts as low, whatever its number.
    const bool negative = number.starts_with('-');
    if (negative || number.starts_with('+'))
        number.remove_prefix(1);
    // Reading stops at the first character that isn't a digit, as atoi does: "@SECLEVEL=0x2" is
    // read as 0 and is low, "@SECLEVEL=2x" as 2 and is not.
    const auto digits = std::find_if(number.begin(), number.end(), [](char c) { return c < '0' || c > '9'; });
    const auto value = network_values::parseInt(
            number.substr(0, static_cast<std::size_t>(digits - number.begin())), 0, 1'000'000);
    // A number parseInt doesn't accept, such as one above 1,000,000, counts as low too, so a
    // doubtful level is left out rather than passed on.
    return negative || !value || *value < 1;
}

// A list of colon-separated entries without those `drop` matches: Rewrite, or Drop when none is left.
template <typename Predicate>
DirectiveVerdict filterList(const std::vector<std::string>& arguments, std::string_view separators,
        Predicate drop, const std::string& what)
{
    if (arguments.size() != 1)
        return DirectiveVerdict::keep(); // openvpn refuses it itself
    auto parts = split(arguments[0], separators);
    const auto kept = std::remove_if(parts.begin(), parts.end(), drop);
    // With nothing to remove the directive stays exactly as written, empty entries included; the
    // clean-up below happens just for a list that is rewritten.
    if (kept == parts.end())
        return DirectiveVerdict::keep();
    parts.erase(kept, parts.end());
    // Empty entries go before the test for an empty list, so "none:" is dropped instead of being
    // rewritten to an empty argument. "none:AES-256-GCM" becomes "AES-256-GCM".
    parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
    if (parts.empty())
        return DirectiveVerdict::drop(what + " left nothing");
    return {Action::Rewrite, {join(parts)}, what + " left out"};
}

// Accepts a bare IPv4 or IPv6 address, or one with a port from 1 to 65535. An IPv6 address with a
// port needs brackets, since its own colons would make the port ambiguous.
bool isDnsAddress(std::string_view text)
{
    if (network_values::isIPv4(text) || network_values::isIPv6(text))
        return true;
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos)
            return false;
        // For "[::1]:53" the bracket closes at index 4, so the host is the 3 characters from index
        // 1, "::1", and the port starts at index 6, "53".
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (!network_values::isIPv6(host))
            return false;
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (!network_values::isIPv4(host))
            return false;
    }
    return network_values::parseInt(port, 1, 65535).has_value();
}

// False when there is no value from `from` on, so a keyword without its values fails. The size
// test also comes first because begin() + from would otherwise go past the end.
bool allOf(const std::vector<std::string>& values, std::size_t from, bool (*check)(std::string_view))
{
    return values.size() > from
            && std::all_of(values.begin() + static_cast<std::ptrdiff_t>(from), values.end(),
                    [&](const std::string& v) { return check(v); });
}

// The 2.6 "dns" directive: search domains, or a server's addresses, domains, DNSSEC, transport or name.
bool isDnsSetting(const std::vector<std::string>& a)
{
    if (a.empty())
        return false;
    if (a[0] == "search-domains")
        return allOf(a, 1, network_values::isDomain);
    if (a[0] != "server" || a.size() < 4 || !network_values::parseInt(a[1], -128, 127))
        return false;
    const std::string& key = a[2];
    // The three leading words plus at most eight addresses.
    if (key == "address")
        return a.size() <= 3 + 8 && allOf(a, 3, isDnsAddress);
    if (key == "resolve-domains")
        return allOf(a, 3, network_values::isDomain);
    // The keys from here on take exactly one value.
    if (a.size() != 4)
        return false;
    if (key == "dnssec")
        return a[3] == "yes" || a[3] == "optional" || a[3] == "no";
    if (key == "transport")
        return a[3] == "plain" || a[3] == "DoH" || a[3] == "DoT";
    if (key == "sni")
        return network_values::isDomain(a[3]);
    return false;
}

// A TLS version as openvpn reads it ("1.0" to "1.3") below 1.2.
// A TLS cipher list as OpenSSL reads it: a level below 1 written out is left out ("@" starts a command
// wherever it stands: "DEFAULT@SECLEVEL=0"); a list OpenSSL would still read as weak goes, and openvpn
// uses its own.
DirectiveVerdict checkCipherList(const std::vector<std::string>& arguments, TlsCipherList::Kind kind)
{
    if (arguments.size() != 1)
        return DirectiveVerdict::keep(); // openvpn refuses it itself
    // An operator written before a level ("!@SECLEVEL=0") goes with it: alone, OpenSSL refuses the list.
    const auto isOperator = [](std::string_view piece) {
        // True for a piece made up of nothing but "!", "+" and "-", so an operator with its cipher
        // attached, such as "!MD5", is not one.
        return !piece.empty() && piece.find_first_not_of("!+-") == std::string_view::npos;
    };
    std::vector<std::string> parts;
    bool filtered = false;
    for (const auto& item : split(arguments[0], ":, ;")) {
        // The split removes each "@", so it is put back on every piece but the first.
        // "DEFAULT@SECLEVEL=0" becomes "DEFAULT" and "@SECLEVEL=0"; the second is left out and
        // "DEFAULT" remains.
        auto pieces = split(item, "@");
        for (std::size_t i = 1; i < pieces.size(); ++i)
            pieces[i].insert(0, 1, '@');
        for (auto& piece : pieces) {
            if (isLowSecurityLevel(piece)) {
                filtered = true;
                // In "HIGH:!@SECLEVEL=0" the "!" has already been stored as a part when the level
                // is met, so it is taken back and "HIGH" is left.
                if (!parts.empty() && isOperator(parts.back()) && &piece != &pieces.front())
                    parts.pop_back();
            } else if (!piece.empty()) {
                parts.push_back(std::move(piece));
            }
        }
    }
    if (parts.empty())
        return DirectiveVerdict::drop("security level 0 left nothing");
    // The list is rebuilt just when a level was left out. Otherwise the original text is judged
    // and kept, since joining would change its separators. The weakness test runs on the list
    // openvpn would really get, after filtering.
    const std::string list = filtered ? join(parts) : arguments[0];
    if (const auto weakness = TlsCipherList::weakness(list, kind))
        return DirectiveVerdict::drop(*weakness + ": openvpn's own list is used");
    if (!filtered)
        return DirectiveVerdict::keep();
    return {Action::Rewrite, {list}, "security level 0 left out"};
}

bool isTlsVersionBelowFloor(std::string_view version)
{
    return version == "1.0" || version == "1.1";
}

bool isServerProto(std::string_view proto)
{
    return lower(proto).ends_with("-server");
}

} // namespace

// The order matters: interface addresses are collected before the hosts file is read, because
// reachesThisMachine() uses them to decide which lines of that file name this machine.
LocalAddresses LocalAddresses::read()
{
    LocalAddresses local;
    for (const auto& interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue; // the links that are up, as allAddresses() gives them
        for (const auto& entry : interface.addressEntries()) {
            local.addresses.push_back(unmapped(entry.ip()));
            // An entry without a broadcast address, as for IPv6, gives a null address, which is
            // not stored.
            if (!entry.broadcast().isNull())
                local.broadcasts.push_back(entry.broadcast());
        }
    }
    for (const auto name : kLocalNames)
        local.names.emplace_back(name);
    const std::string self = hostName(QSysInfo::machineHostName().toStdString());
    if (!self.empty())
        local.names.push_back(self);
    // Names the hosts file gives a local address
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (hosts.open(QIODevice::ReadOnly)) {
        while (!hosts.atEnd()) {
            std::string line = hosts.readLine(4096).toStdString();
            // Cuts a comment off; without a "#" find() gives npos and the whole line stays.
            line = line.substr(0, line.find('#'));
            std::vector<std::string> fields;
            for (const auto& field : split(line, " \t\r\n")) {
                if (!field.empty())
                    fields.push_back(field);
            }
            if (fields.size() < 2 || !local.reachesThisMachine(fields[0]))
                continue;
            for (std::size_t i = 1; i < fields.size(); ++i)
                local.names.push_back(hostName(fields[i]));
        }
    }
    return local;
}

// Addresses that mean this machine by their kind are tested first and match even when no interface
// lists them; the stored interface addresses come last.
bool LocalAddresses::reachesThisMachine(const QHostAddress& given) const
{
    const QHostAddress address = unmapped(given);
    if (address.isLoopback() || address.isLinkLocal() || address == QHostAddress(QHostAddress::AnyIPv4)
            || address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    if (address.protocol() == QAbstractSocket::IPv4Protocol && (address.toIPv4Address() >> 24) == 0)
        return true; // 0.0.0.0/8 reaches this machine
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

bool LocalAddresses::reachesThisMachine(std::string_view host) const
{
    const auto numeric = numericAddresses(host);
    if (!numeric.empty())
        return std::any_of(numeric.begin(), numeric.end(),
                [&](const QHostAddress& a) { return reachesThisMachine(a); });
    const std::string name = hostName(host);
    return name.ends_with(".localhost") || std::find(names.begin(), names.end(), name) != names.end();
}

bool LocalAddresses::isGroupAddress(const QHostAddress& given) const
{
    const QHostAddress address = unmapped(given);
    return address.isMulticast() || address.isBroadcast()
            || std::find(broadcasts.begin(), broadcasts.end(), address) != broadcasts.end();
}

// False for a name, because numericAddresses() then gives nothing to test.
bool LocalAddresses::namesGroup(std::string_view host) const
{
    const auto numeric = numericAddresses(host);
    return std::any_of(numeric.begin(), numeric.end(),
            [&](const QHostAddress& a) { return isGroupAddress(a); });
}

// Gives the same answer before and after check() has rewritten "allow-compression yes" to "asym",
// as both count. "allow-compression no" and one without arguments don't.
bool ClientProfileRules::enablesCompression(const std::string& name,
        const std::vector<std::string>& arguments)
{
    // Every form of these keeps compression framing, so that the server may push an algorithm later:
    // "compress" bare or "stub", and "comp-lzo no", as much as the ones that compress.
    if (name == "compress" || name == "comp-lzo")
        return true;
    if (name == "allow-compression")
        return !arguments.empty() && (arguments[0] == "yes" || arguments[0] == "asym");
    return false;
}

DirectiveVerdict ClientProfileRules::check(const std::string& name, const std::vector<std::string>& arguments,
        const LocalAddresses& local)
{
    // Reads an argument that isn't there as empty, so the comparisons below just fail to match
    // instead of reading past the end.
    const auto argument = [&](std::size_t at) -> std::string_view {
        return at < arguments.size() ? std::string_view(arguments[at]) : std::string_view();
    };
    // Listening, and servers or proxies on this machine.
    if (name == "proto" || name == "proto-force") {
        if (isServerProto(argument(0)))
            return DirectiveVerdict::refuse("makes openvpn listen");
    } else if (name == "mode") {
        if (argument(0) == "server")
            return DirectiveVerdict::refuse("makes openvpn a server");
    } else if (name == "remote") {
        // The test for this machine comes first and so decides the reason when both would apply.
        // The arguments are host, port and protocol, so the third can make openvpn listen just as
        // "proto" does: "remote host 1194 tcp-server".
        if (!arguments.empty() && local.reachesThisMachine(arguments[0]))
            return DirectiveVerdict::refuse("names a server on this machine");
        if (!arguments.empty() && local.namesGroup(arguments[0]))
            return DirectiveVerdict::refuse("names a multicast or broadcast address as its server");
        if (isServerProto(argument(2)))
            return DirectiveVerdict::refuse("makes openvpn listen");
    } else if (name == "http-proxy" || name == "socks-proxy") {
        if (!arguments.empty() && local.reachesThisMachine(arguments[0]))
            return DirectiveVerdict::refuse("names a proxy on this machine");
        if (!arguments.empty() && local.namesGroup(arguments[0]))
            return DirectiveVerdict::refuse("names a multicast or broadcast address as its proxy");
        // A third argument names a credentials file ("stdin" asks the console), but for openvpn's
        // "auto": openvpn asks the management interface when the proxy wants credentials.
        const bool automatic = argument(2) == "auto" || argument(2) == "auto-nct";
        // Whatever follows the port is replaced, so "proxy 8080 creds.txt basic" becomes "proxy
        // 8080 auto". Two arguments, or "auto" and "auto-nct" in third place, stay as written.
        if (name == "http-proxy" && arguments.size() > 2 && !automatic)
            return {Action::Rewrite, {arguments[0], arguments[1], "auto"},
                    "its credentials file is left out: openvpn asks for them when the proxy does"};
        if (name == "socks-proxy" && arguments.size() > 2)
            return {Action::Rewrite, {arguments[0], arguments[1]}, "its credentials file is left out"};
    }
    // Files of this machine.
    else if (name == "auth-user-pass") {
        // Rewriting to no arguments keeps the directive itself, so openvpn still asks for the
        // credentials; dropping it would turn the request off.
        if (!arguments.empty())
            return {Action::Rewrite, {}, "its file is left out: user name and password come from the app"};
    } else if (name == "askpass") {
        if (!arguments.empty())
            return {Action::Rewrite, {},
                    "its file is left out: the private key's password comes from the app"};
    } else if (name == "dh") {
        if (arguments.size() != 1 || arguments[0] != "none")
            return DirectiveVerdict::drop("a server's parameters, which openvpn ignores in a client");
    } else if (name == "providers") {
        // A name loads a module of OpenSSL's own folder; anything else is a path to code.
        const auto isPath = [](const std::string& provider) {
            // Letters, digits, "-" and "_" make a name; a dot or a slash makes a path. From
            // "legacy ./x.so" just "legacy" is kept.
            return provider.empty() || !std::all_of(provider.begin(), provider.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
            });
        };
        std::vector<std::string> kept;
        std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(kept),
                [&](const std::string& provider) { return !isPath(provider); });
        if (kept.empty())
            return DirectiveVerdict::drop("it names no provider of OpenSSL's own");
        if (kept.size() != arguments.size())
            return {Action::Rewrite, std::move(kept), "a path to a module is left out"};
    }
    // What would weaken the tunnel.
    else if (name == "cipher" || name == "data-ciphers-fallback" || name == "auth") {
        if (arguments.size() == 1 && isNone(arguments[0]))
            return DirectiveVerdict::drop("\"none\" leaves the tunnel without protection");
    } else if (name == "data-ciphers" || name == "ncp-ciphers") {
        // "?name" marks a cipher openvpn may skip when the library lacks it
        const auto isNoneCipher = [](const std::string& cipher) {
            // Skips the mark before comparing, so "?none" is caught as well as "none" and "NONE".
            return isNone(std::string_view(cipher).substr(cipher.starts_with('?') ? 1 : 0));
        };
        return filterList(arguments, ":", isNoneCipher, "cipher \"none\"");
    } else if (name == "allow-compression") {
        // The adapter's own --allow-compression keeps what is sent uncompressed.
        if (argument(0) == "yes" && arguments.size() == 1)
            return {Action::Rewrite, {"asym"}, "only received packets may be compressed"};
    } else if (name == "tls-version-min" || name == "tls-version-max") {
        if (isTlsVersionBelowFloor(argument(0)))
            return DirectiveVerdict::drop("TLS below 1.2 is not used");
    } else if (name == "tls-cert-profile") {
        if (lower(argument(0)) == "insecure")
            return DirectiveVerdict::drop("the insecure profile takes any key or signature");
    } else if (name == "tls-cipher" || name == "tls-ciphersuites") {
        return checkCipherList(arguments,
                name == "tls-cipher" ? TlsCipherList::Kind::Tls12 : TlsCipherList::Kind::Tls13);
    } else if (name == "verb") {
        // A missing, extra or unreadable number is refused, which also makes the dereference below
        // valid. "verb 4" is kept, "verb 5" dropped.
        if (arguments.size() != 1 || !network_values::parseInt(arguments[0], 0, 999))
            return DirectiveVerdict::refuse("takes one number");
        if (*network_values::parseInt(arguments[0], 0, 999) > kMaxVerbosity)
            return DirectiveVerdict::drop("it would log key material");
    }
    // Formats of their own.
    else if (name == "dns") {
        if (!isDnsSetting(arguments))
            return DirectiveVerdict::refuse("is not a DNS setting the adapter takes");
    } else if (name == "peer-fingerprint") {
        if (arguments.size() != 1 || !InlineBlockFormat::isFingerprint(arguments[0]))
            return DirectiveVerdict::refuse("takes one SHA-256 fingerprint (32 hex pairs)");
    }
    // Reached by names without a branch above and by directives whose branch found nothing to
    // object to; both stay unchanged.
    return DirectiveVerdict::keep();
}

} // namespace ravix
