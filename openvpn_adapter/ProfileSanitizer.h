#pragma once

#include <QByteArray>

#include <optional>
#include <string>
#include <vector>

namespace ravix {

// A profile that passed the allow-list, ready to be written for openvpn.
struct SanitizedProfile
{
    QByteArray text;           // the profile without the directives the adapter manages itself
    bool autologin = true;     // no "auth-user-pass": the profile needs no user name and password
    bool redirectGateway = false;     // the profile itself asks for the IPv4 default route
    bool redirectGatewayIPv6 = false; // ... and the IPv6 one
    std::vector<std::string> droppedDirectives; // harmless directives the adapter overrides, in order
};

// Checks a profile from the backend against an allow-list before openvpn sees it. openvpn runs as
// root and would run scripts, load plugins, read or write files and open management interfaces that a
// profile names, so only directives that shape the connection pass; certificates and keys only as
// inline blocks. Lines are split the way openvpn splits them (quotes, backslash, comments, a leading
// "--", 256-byte line buffer), so what is checked is what openvpn would read.
class ProfileSanitizer
{
public:
    struct Result
    {
        std::optional<SanitizedProfile> profile; // nothing when refused
        std::string error; // "directive \"up\" on line 7 is not allowed"
    };

    static Result sanitize(const QByteArray& profileText);
};

} // namespace ravix
