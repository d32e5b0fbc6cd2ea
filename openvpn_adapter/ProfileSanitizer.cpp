#include "openvpn_adapter/ProfileSanitizer.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ravix {

namespace {

// openvpn reads a profile in chunks of 256 bytes: a longer line would be read as two lines, so one
// that looks like a comment here could carry a directive there.
constexpr std::size_t kMaxLineLength = 255;

// Directives that only shape the connection. Anything not listed is refused.
constexpr auto kAllowed = std::to_array<std::string_view>({
        "allow-compression", "allow-pull-fqdn", "auth", "bind", "block-ipv6", "block-outside-dns", "cipher",
        "client", "comp-lzo", "compress", "connect-retry", "connect-retry-max", "connect-timeout",
        "data-ciphers", "data-ciphers-fallback", "dev", "dev-type", "dhcp-option", "disable-dco",
        "ecdh-curve", "explicit-exit-notify", "float", "fragment", "hand-window", "http-proxy-option",
        "http-proxy-retry", "http-proxy-timeout", "ifconfig-nowarn", "ignore-unknown-option", "inactive",
        "keepalive", "key-direction", "key-method", "link-mtu", "lport", "mssfix", "mtu-disc", "mute",
        "mute-replay-warnings", "ncp-ciphers", "ncp-disable", "nobind", "ns-cert-type", "persist-key",
        "persist-local-ip", "persist-remote-ip", "ping", "ping-exit", "ping-restart", "ping-timer-rem",
        "port", "proto", "proto-force", "pull", "pull-filter", "push-peer-info", "rcvbuf", "redirect-gateway",
        "redirect-private", "remote", "remote-cert-eku", "remote-cert-ku", "remote-cert-tls", "remote-random",
        "remote-random-hostname", "reneg-bytes", "reneg-pkts", "reneg-sec", "replay-window", "resolv-retry",
        "route", "route-delay", "route-gateway", "route-ipv6", "route-metric", "route-nopull", "rport",
        "server-poll-timeout", "single-session", "sndbuf", "static-challenge", "tls-cert-profile",
        "tls-cipher", "tls-ciphersuites", "tls-client", "tls-exit", "tls-groups", "tls-timeout",
        "tls-version-max", "tls-version-min", "topology", "tran-window", "tun-ipv6", "tun-mtu",
        "tun-mtu-extra", "verb", "verify-x509-name",
});

// Harmless directives that would undo what the adapter sets: dropped from the profile.
//  persist-tun: a restart would keep the device and hand the up program no routes;
//  user/group: the dropped privileges could not reach the adapter's private socket;
//  auth-retry/auth-nocache: the adapter decides these.
constexpr auto kDropped = std::to_array<std::string_view>({
        "auth-nocache", "auth-retry", "group", "persist-tun", "user",
});

// Certificates and keys: only as inline blocks, never read from a file.
constexpr auto kInlineBlocks = std::to_array<std::string_view>({
        "ca", "cert", "dh", "extra-certs", "key", "pkcs12", "secret", "tls-auth", "tls-crypt", "tls-crypt-v2",
});

template<std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

struct Line
{
    std::vector<std::string> tokens;
    bool unterminatedQuote = false;
};

// openvpn's parse_line(): blanks separate tokens; "..." and '...' group; a backslash escapes the next
// character outside single quotes; '#' or ';' at the start of a token begins a comment.
Line tokenize(std::string_view text)
{
    Line line;
    std::string token;
    bool inToken = false;
    bool inDouble = false;
    bool inSingle = false;
    bool escaped = false;
    for (char c : text) {
        if (escaped) {
            token += c;
            escaped = false;
            continue;
        }
        if (c == '\\' && !inSingle) {
            escaped = true;
            inToken = true;
            continue;
        }
        if (inDouble) {
            if (c == '"')
                inDouble = false;
            else
                token += c;
            continue;
        }
        if (inSingle) {
            if (c == '\'')
                inSingle = false;
            else
                token += c;
            continue;
        }
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
        if (blank) {
            if (inToken) {
                line.tokens.push_back(std::move(token));
                token.clear();
                inToken = false;
            }
            continue;
        }
        if (!inToken && (c == '#' || c == ';'))
            break;
        inToken = true;
        if (c == '"')
            inDouble = true;
        else if (c == '\'')
            inSingle = true;
        else
            token += c;
    }
    line.unterminatedQuote = inDouble || inSingle;
    if (inToken)
        line.tokens.push_back(std::move(token));
    return line;
}

std::string where(std::size_t lineNumber)
{
    return " on line " + std::to_string(lineNumber);
}

ProfileSanitizer::Result refuse(std::string error)
{
    return {std::nullopt, std::move(error)};
}

} // namespace

ProfileSanitizer::Result ProfileSanitizer::sanitize(const QByteArray& profileText)
{
    const std::string_view text(profileText.constData(), static_cast<std::size_t>(profileText.size()));
    if (text.find('\0') != std::string_view::npos)
        return refuse("the profile contains a NUL byte");

    SanitizedProfile profile;
    std::string output;
    std::string openBlock; // the inline block we are inside, "" outside
    std::size_t blockStart = 0;
    std::size_t lineNumber = 0;
    std::size_t position = 0;
    bool sawRemote = false;
    while (position < text.size()) {
        const auto end = text.find('\n', position);
        const auto raw = text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position);
        position = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNumber;
        if (raw.size() > kMaxLineLength)
            return refuse("line " + std::to_string(lineNumber) + " is longer than 255 bytes");

        if (!openBlock.empty()) {
            // openvpn ends a block at the first line that starts with the closing tag, as it is.
            if (raw.starts_with("</" + openBlock + ">"))
                openBlock.clear();
            output.append(raw).append("\n");
            continue;
        }

        const Line line = tokenize(raw);
        if (line.unterminatedQuote)
            return refuse("line " + std::to_string(lineNumber) + " has no closing quotation mark");
        if (line.tokens.empty()) {
            output.append(raw).append("\n");
            continue;
        }
        std::string name = line.tokens.front();
        const std::size_t arguments = line.tokens.size() - 1;

        if (arguments == 0 && name.size() > 2 && name.front() == '<' && name.back() == '>') {
            const std::string block = name.substr(1, name.size() - 2);
            if (!contains(kInlineBlocks, block))
                return refuse("inline block <" + block + ">" + where(lineNumber) + " is not allowed");
            openBlock = block;
            blockStart = lineNumber;
            output.append(raw).append("\n");
            continue;
        }

        if (name.starts_with("--"))
            name.erase(0, 2);
        const bool plainName = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        });
        if (!plainName)
            return refuse("line " + std::to_string(lineNumber) + " does not start with a directive");

        if (contains(kDropped, name)) {
            profile.droppedDirectives.push_back(name);
            continue;
        }
        if (name == "auth-user-pass") {
            if (arguments > 0)
                return refuse("directive \"auth-user-pass\"" + where(lineNumber)
                        + " names a file; credentials come from the app");
            profile.autologin = false;
        } else if (name == "askpass") {
            if (arguments > 0)
                return refuse("directive \"askpass\"" + where(lineNumber) + " names a file");
        } else if (name == "dh") {
            if (arguments != 1 || line.tokens[1] != "none")
                return refuse("directive \"dh\"" + where(lineNumber) + " names a file; use an inline block");
        } else if (contains(kInlineBlocks, name)) {
            return refuse("directive \"" + name + "\"" + where(lineNumber) + " names a file; use an inline block");
        } else if (name == "http-proxy" || name == "socks-proxy") {
            if (arguments > 2)
                return refuse("directive \"" + name + "\"" + where(lineNumber) + " names a credentials file");
        } else if (!contains(kAllowed, name)) {
            return refuse("directive \"" + name + "\"" + where(lineNumber) + " is not allowed");
        }

        if (name == "remote")
            sawRemote = true;
        if (name == "redirect-gateway" || name == "redirect-private") {
            const bool ipv6 = std::find(line.tokens.begin() + 1, line.tokens.end(), "ipv6") != line.tokens.end();
            const bool noIPv4 = std::find(line.tokens.begin() + 1, line.tokens.end(), "!ipv4") != line.tokens.end();
            if (name == "redirect-gateway") {
                profile.redirectGateway = profile.redirectGateway || !noIPv4;
                profile.redirectGatewayIPv6 = profile.redirectGatewayIPv6 || ipv6;
            }
        }
        output.append(raw).append("\n");
    }
    if (!openBlock.empty())
        return refuse("inline block <" + openBlock + ">" + where(blockStart) + " is not closed");
    if (!sawRemote)
        return refuse("the profile names no server (no \"remote\" directive)");

    profile.text = QByteArray::fromStdString(output);
    return {std::move(profile), {}};
}

} // namespace ravix
