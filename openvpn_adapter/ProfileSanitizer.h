#pragma once

#include <QByteArray>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ravix {

// A directive of a checked profile: its name (without a leading "--") and its arguments as openvpn
// receives them, quotes and escapes resolved.
struct ProfileDirective
{
    std::string name;
    std::vector<std::string> arguments;

    bool operator==(const ProfileDirective&) const = default;
};

// An inline block (<ca>…</ca>): its tag and its content, checked against the tag's format and written
// anew; every line of `content` ends in "\n".
struct ProfileBlock
{
    std::string tag;
    std::string content;

    bool operator==(const ProfileBlock&) const = default;
};

// A <connection> block: the options of one server, checked by the same rules as the profile's.
struct ProfileConnection
{
    std::vector<ProfileDirective> directives;

    bool operator==(const ProfileConnection&) const = default;
};

using ProfileItem = std::variant<ProfileDirective, ProfileBlock, ProfileConnection>;

// A proxy openvpn goes through to reach a server, as the profile names it.
struct ProfileProxy
{
    enum class Kind { Http, Socks };
    Kind kind = Kind::Http;
    std::string host;
    std::string port;
    bool noCleartextAuth = false; // http-proxy's "auto-nct"

    bool operator==(const ProfileProxy&) const = default;
};

// One server of the profile as openvpn makes a connection attempt of it: a top-level "remote", or the
// remote of a <connection> block, with the proxy it is reached through, if any.
struct ProfileServer
{
    std::string host;
    std::optional<ProfileProxy> proxy;

    bool operator==(const ProfileServer&) const = default;
};

// A profile that passed the checker, in parsed form.
struct SanitizedProfile
{
    std::vector<ProfileItem> items;   // what openvpn is to read, in the profile's order
    bool autologin = true;            // no "auth-user-pass": the profile needs no user name and password
    bool redirectGateway = false;     // the profile itself asks for the IPv4 default route
    bool redirectGatewayIPv6 = false; // ... and the IPv6 one
    std::vector<std::string> droppedDirectives; // harmless directives left out, in order
    std::vector<std::string> changes;           // each directive dropped or filtered, with why, for the log
    bool receivesCompression = false;           // the profile compresses or allows it: openvpn may decompress
    std::vector<std::string> tlsVersionMin;     // the profile's TLS floor (1.2 or above), if it sets one

    std::vector<ProfileServer> servers;     // openvpn's connection attempts, in the profile's order
    std::optional<int> resolveRetrySeconds; // "resolv-retry"; nothing: retry for ever
    bool randomHostname = false;            // "remote-random-hostname"

    // Some server is reached through a proxy: openvpn asks for proxies, not servers, before each attempt.
    bool usesProxies() const;

    // The profile openvpn reads, written from `items` alone: one directive a line, each argument in
    // double quotes, each block with its rewritten content. Nothing of the backend's text is copied.
    QByteArray text() const;
};

// Checks a profile from the backend before openvpn sees it. Every directive passes the option table
// (ProfileOptionTable.h), which keeps, rewrites, drops or refuses each option openvpn takes; anything
// it does not know is refused. What passes can name no program, plugin, file or management interface,
// and can only make a client that connects out (ClientProfileRules); certificates and keys come only as
// inline blocks that hold nothing but their format. The text is parsed into directives and blocks
// (ProfileTextReader.h), and
// anything that openvpn could read otherwise than this parser is refused: the profile openvpn gets is
// written from the parsed form (SanitizedProfile::text), so what openvpn reads is what was checked.
// A server's host name is looked up only when openvpn connects (ServerAddressCheck).
class ProfileSanitizer
{
public:
    struct Result
    {
        std::optional<SanitizedProfile> profile; // nothing when refused
        std::string error; // "directive \"plugin\" on line 7 loads code into openvpn, …"
    };

    static Result sanitize(const QByteArray& profileText);
};

} // namespace ravix
