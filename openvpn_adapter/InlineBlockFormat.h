#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravix {

// The content of a profile's inline block, checked against the format its tag holds and written anew:
// PEM sections of the tag's labels (base64 re-encoded, 64 characters a line), an OpenVPN static key
// (16 lines of hex), bare base64 (pkcs12) or SHA-256 fingerprints, one a line (peer-fingerprint). As
// openvpn reads them, text outside a PEM section or the static key's armour is ignored (easy-rsa's dump
// of a certificate, "Bag Attributes", comments); anything else in a block refuses it. Credentials
// (auth-user-pass, http-proxy-user-pass) are never written: their content is left out unread.
class InlineBlockFormat
{
public:
    struct Line
    {
        std::string_view text; // without its line end
        std::size_t number;    // in the profile, for messages
    };

    struct Result
    {
        std::optional<std::string> content; // nothing when refused
        std::string error;                  // "line 9 in <ca> is not PEM"
    };

    // Whether openvpn takes `tag` as an inline block at all.
    static bool knows(std::string_view tag);
    // A block of credentials, whose content is never kept.
    static bool holdsCredentials(std::string_view tag);

    // "AB:CD:…": 32 pairs of hex digits, as openvpn's peer-fingerprint takes a SHA-256 fingerprint.
    static bool isFingerprint(std::string_view text);

    // `tag` must be one that knows() accepts; `openedOn` is the line of its opening tag.
    static Result canonical(std::string_view tag, const std::vector<Line>& lines, std::size_t openedOn);
};

} // namespace ravix
