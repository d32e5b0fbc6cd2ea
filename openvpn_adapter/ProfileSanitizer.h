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

using ProfileItem = std::variant<ProfileDirective, ProfileBlock>;

// A profile that passed the allow-list, in parsed form.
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

    // The profile openvpn reads, written from `items` alone: one directive a line, each argument in
    // double quotes, each block with its rewritten content. Nothing of the backend's text is copied.
    QByteArray text() const;
};

// Checks a profile from the backend before openvpn sees it. openvpn would run scripts, load plugins,
// read or write files and open management interfaces that a profile names, so only directives that
// shape the connection pass; certificates and keys only as inline blocks that hold nothing but their
// format. What passes can only make a client that connects out (ClientProfileRules). The text is
// parsed into directives and blocks, and anything that openvpn could read otherwise than this parser
// is refused: the profile openvpn gets is written from the parsed form (SanitizedProfile::text), so
// what openvpn reads is what was checked.
class ProfileSanitizer
{
public:
    struct Result
    {
        std::optional<SanitizedProfile> profile; // nothing when refused
        std::string error;                       // "directive \"up\" on line 7 is not allowed"
    };

    static Result sanitize(const QByteArray& profileText);
};

} // namespace ravix
