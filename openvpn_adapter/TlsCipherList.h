#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ravix {

// What OpenSSL makes of a profile's TLS cipher list, judged as openvpn hands it on: the list is set on a
// client's context of this machine's OpenSSL, and what that context would then offer is read back.
class TlsCipherList
{
public:
    enum class Kind {
        Tls12, // tls-cipher: OpenSSL's cipher string for TLS 1.2 and below (commands such as @SECLEVEL)
        Tls13  // tls-ciphersuites: a list of TLS 1.3 suite names
    };

    // Why OpenSSL, given `list`, would weaken the handshake: a security level below 1, or a suite without
    // encryption or authentication, or one of export strength, offered. Nothing where it would not, also
    // where OpenSSL takes no suite of the list (openvpn then fails to start, saying so).
    static std::optional<std::string> weakness(std::string_view list, Kind kind);
};

} // namespace ravix
