#include "openvpn_adapter/ProfileSanitizer.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "openvpn_adapter/ClientProfileRules.h"
#include "openvpn_adapter/InlineBlockFormat.h"

namespace ravix {

namespace {

// openvpn refuses a directive line of more than 254 bytes; a longer one written here would not be read.
constexpr std::size_t kMaxLineLength = 254;
// Above this, openvpn logs key material.
constexpr int kMaxVerbosity = 4;

// Directives that only shape the connection. Anything not listed is refused.
constexpr auto kAllowed = std::to_array<std::string_view>({
        "allow-compression",
        "allow-pull-fqdn",
        "auth",
        "bind",
        "block-ipv6",
        "cipher",
        "client",
        "comp-lzo",
        "compress",
        "connect-retry",
        "connect-retry-max",
        "connect-timeout",
        "data-ciphers",
        "data-ciphers-fallback",
        "dev",
        "dev-type",
        "dhcp-option",
        "disable-dco",
        "dns",
        "ecdh-curve",
        "explicit-exit-notify",
        "float",
        "fragment",
        "hand-window",
        "http-proxy-option",
        "http-proxy-retry",
        "http-proxy-timeout",
        "ifconfig-nowarn",
        "inactive",
        "keepalive",
        "key-direction",
        "link-mtu",
        "lport",
        "mssfix",
        "mtu-disc",
        "mute",
        "mute-replay-warnings",
        "ncp-ciphers",
        "nobind",
        "ns-cert-type",
        "peer-fingerprint",
        "persist-key",
        "persist-local-ip",
        "persist-remote-ip",
        "ping",
        "ping-exit",
        "ping-restart",
        "ping-timer-rem",
        "port",
        "proto",
        "proto-force",
        "pull",
        "pull-filter",
        "push-peer-info",
        "rcvbuf",
        "redirect-gateway",
        "redirect-private",
        "remote",
        "remote-cert-eku",
        "remote-cert-ku",
        "remote-cert-tls",
        "remote-random",
        "remote-random-hostname",
        "reneg-bytes",
        "reneg-pkts",
        "reneg-sec",
        "replay-window",
        "resolv-retry",
        "route",
        "route-delay",
        "route-gateway",
        "route-ipv6",
        "route-metric",
        "route-nopull",
        "rport",
        "server-poll-timeout",
        "single-session",
        "sndbuf",
        "static-challenge",
        "tls-cert-profile",
        "tls-cipher",
        "tls-ciphersuites",
        "tls-client",
        "tls-exit",
        "tls-groups",
        "tls-timeout",
        "tls-version-max",
        "tls-version-min",
        "topology",
        "tran-window",
        "tun-ipv6",
        "tun-mtu",
        "tun-mtu-extra",
        "verb",
        "verify-x509-name",
});

// Harmless directives that would undo what the adapter sets: left out of the profile.
//  persist-tun: a restart would keep the device and hand the up program no routes;
//  user/group: the dropped privileges could not reach the adapter's private socket;
//  auth-retry/auth-nocache: the adapter decides these;
//  block-outside-dns (Windows only), ncp-disable and key-method (retired): openvpn 2.6 on Linux
//  refuses to start with them, and they would change nothing here.
constexpr auto kDropped = std::to_array<std::string_view>({
        "auth-nocache",
        "auth-retry",
        "block-outside-dns",
        "group",
        "key-method",
        "ncp-disable",
        "persist-tun",
        "user",
});

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// openvpn reads CR, vertical tab and form feed as blanks, and a NUL ends its line early: none of them
// has a place in a profile, so a line that holds one is refused rather than read one way or the other.
bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

std::string_view trimStart(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view trimEnd(std::string_view text)
{
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Splits a line into tokens by openvpn's rules, refusing whatever openvpn would warn about or could
// read otherwise: blanks separate tokens; a token that starts with '#' or ';' starts a comment; "..."
// and '...' quote a whole token; a backslash outside single quotes escapes a backslash, a double quote
// or a blank. A quotation mark inside a token, text right after a closing one, another escape or an
// unclosed quotation mark refuse the line. Returns the reason, or nothing when the line is sound.
std::optional<std::string> tokenize(std::string_view text, std::vector<std::string>& tokens)
{
    enum class State { Between, Plain, Double, Single, AfterQuote };
    State state = State::Between;
    std::string token;
    const auto endToken = [&](State next) {
        tokens.push_back(std::move(token));
        token.clear();
        state = next;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        switch (state) {
        case State::Between:
            if (isBlank(c))
                continue;
            if (c == '#' || c == ';')
                return std::nullopt; // the rest is a comment
            if (c == '"' || c == '\'') {
                state = c == '"' ? State::Double : State::Single;
                continue;
            }
            state = State::Plain;
            break;
        case State::AfterQuote:
            if (!isBlank(c))
                return "text follows a closing quotation mark";
            state = State::Between;
            continue;
        case State::Single:
            if (c == '\'')
                endToken(State::AfterQuote);
            else
                token += c; // a backslash is just a character here
            continue;
        case State::Plain:
        case State::Double:
            break;
        }
        if (c == '\\') {
            if (at + 1 == text.size()
                    || (text[at + 1] != '\\' && text[at + 1] != '"' && !isBlank(text[at + 1])))
                return "a backslash escapes neither a backslash, a quotation mark nor a blank";
            token += text[++at];
        } else if (state == State::Double) {
            if (c == '"')
                endToken(State::AfterQuote);
            else
                token += c;
        } else if (isBlank(c)) {
            endToken(State::Between);
        } else if (c == '"' || c == '\'') {
            return "a quotation mark stands inside an argument";
        } else {
            token += c;
        }
    }
    if (state == State::Double || state == State::Single)
        return "no closing quotation mark";
    if (state == State::Plain)
        tokens.push_back(std::move(token));
    return std::nullopt;
}

// The line openvpn reads for `directive`: the name, then each argument in double quotes with
// backslashes and quotation marks escaped.
std::string directiveLine(const ProfileDirective& directive)
{
    std::string line = directive.name;
    for (const auto& argument : directive.arguments) {
        line += " \"";
        for (const char c : argument) {
            if (c == '\\' || c == '"')
                line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

bool isDirectiveName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool isNumber(std::string_view text)
{
    return !text.empty() && text.size() <= 3
            && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string onLine(std::size_t lineNumber)
{
    return " on line " + std::to_string(lineNumber);
}

std::string lineText(std::size_t lineNumber)
{
    return "line " + std::to_string(lineNumber);
}

ProfileSanitizer::Result refuse(std::string error)
{
    return {std::nullopt, std::move(error)};
}

// The inline block being read.
struct OpenBlock
{
    std::string tag;
    std::size_t openedOn = 0;
    std::vector<InlineBlockFormat::Line> lines;
};

// Checks one directive against the allow-list and the rules of a client. Returns the refusal; sets
// `keep` to false for a directive that is left out, and may filter its arguments.
std::optional<std::string> checkDirective(ProfileDirective& directive, std::size_t lineNumber, bool& keep,
        SanitizedProfile& profile, std::optional<LocalAddresses>& local)
{
    const std::string& name = directive.name;
    const std::size_t arguments = directive.arguments.size();
    const std::string quoted = "directive \"" + name + "\"" + onLine(lineNumber);
    keep = true;
    if (contains(kDropped, name)) {
        keep = false;
        profile.changes.push_back(quoted + " dropped: the adapter sets it or openvpn here does not take it");
        return std::nullopt;
    }
    if (name == "peer-fingerprint") {
        // the fingerprint itself, not a file; the rules check its format
    } else if (name == "auth-user-pass") {
        if (arguments > 0)
            return quoted + " names a file; credentials come from the app";
        profile.autologin = false;
    } else if (name == "askpass") {
        if (arguments > 0)
            return quoted + " names a file";
    } else if (name == "dh") {
        if (arguments != 1 || directive.arguments[0] != "none")
            return quoted + " names a file; use an inline block";
    } else if (InlineBlockFormat::knows(name)) {
        return quoted + " names a file; use an inline block";
    } else if (name == "http-proxy" || name == "socks-proxy") {
        if (arguments > 2)
            return quoted + " names a credentials file";
    } else if (name == "verb") {
        if (arguments != 1 || !isNumber(directive.arguments[0]))
            return quoted + " takes one number";
        keep = std::stoi(directive.arguments[0]) <= kMaxVerbosity;
        if (!keep)
            profile.changes.push_back(quoted + " dropped: it would log key material");
    } else if (!contains(kAllowed, name)) {
        return quoted + " is not allowed";
    }
    for (const auto& argument : directive.arguments) {
        if (argument.empty())
            return quoted + " has an empty argument";
        if (argument.find('\t')
                != std::string::npos) // the line's other control characters are refused already
            return quoted + " has an argument with a tab";
    }
    if (directiveLine(directive).size() > kMaxLineLength)
        return quoted + " is longer than openvpn reads";
    if (!keep)
        return std::nullopt;

    if (!local && (name == "remote" || name == "http-proxy" || name == "socks-proxy"))
        local = LocalAddresses::read(); // at check time: the machine's addresses change
    auto verdict = ClientProfileRules::check(name, directive.arguments, local ? *local : LocalAddresses{});
    switch (verdict.action) {
    case DirectiveVerdict::Action::Keep:
        break;
    case DirectiveVerdict::Action::Refuse:
        return quoted + " " + verdict.reason;
    case DirectiveVerdict::Action::Drop:
        keep = false;
        profile.changes.push_back(quoted + " dropped: " + verdict.reason);
        return std::nullopt;
    case DirectiveVerdict::Action::Rewrite:
        directive.arguments = std::move(verdict.arguments);
        profile.changes.push_back(quoted + " filtered: " + verdict.reason);
        break;
    }
    if (name == "tls-version-min")
        profile.tlsVersionMin = directive.arguments;
    if (ClientProfileRules::enablesCompression(name, directive.arguments))
        profile.receivesCompression = true;

    if (name == "redirect-gateway") {
        const auto& flags = directive.arguments;
        const auto has = [&](const char* flag) {
            return std::find(flags.begin(), flags.end(), flag) != flags.end();
        };
        profile.redirectGateway = profile.redirectGateway || !has("!ipv4");
        profile.redirectGatewayIPv6 = profile.redirectGatewayIPv6 || has("ipv6");
    }
    return std::nullopt;
}

// A line inside an open block: its content, or its end. Returns the refusal; sets `closed` at the end tag.
std::optional<std::string> readBlockLine(std::string_view line, std::size_t lineNumber, OpenBlock& block,
        bool& closed)
{
    const std::string name = "<" + block.tag + ">";
    const std::string closing = "</" + block.tag + ">";
    closed = false;
    if (hasControlCharacter(line))
        return lineText(lineNumber) + " in " + name + " holds a control character";
    // openvpn ends a block at the first line that starts with its end tag after any blanks, whatever
    // follows it: only the tag alone at the start of its line is taken, anything like it is refused.
    const auto trimmed = trimEnd(trimStart(line));
    if (trimmed.starts_with(closing)) {
        if (trimmed != closing || line.front() != '<')
            return "the end tag of " + name + onLine(lineNumber)
                    + " does not stand alone at the start of its line";
        closed = true;
        return std::nullopt;
    }
    if (trimmed.starts_with('<'))
        return lineText(lineNumber) + " in " + name + " holds a tag other than its end tag";
    block.lines.push_back({line, lineNumber});
    return std::nullopt;
}

} // namespace

QByteArray SanitizedProfile::text() const
{
    std::string output;
    for (const auto& item : items) {
        if (const auto* directive = std::get_if<ProfileDirective>(&item)) {
            output.append(directiveLine(*directive)).append("\n");
        } else {
            const auto& block = std::get<ProfileBlock>(item);
            output.append("<").append(block.tag).append(">\n");
            output.append(block.content);
            output.append("</").append(block.tag).append(">\n");
        }
    }
    return QByteArray::fromStdString(output);
}

ProfileSanitizer::Result ProfileSanitizer::sanitize(const QByteArray& profileText)
{
    std::string_view text(profileText.constData(), static_cast<std::size_t>(profileText.size()));
    if (text.find('\0') != std::string_view::npos)
        return refuse("the profile contains a NUL byte");
    // openvpn skips a UTF-8 byte-order mark before the first line
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);

    SanitizedProfile profile;
    std::optional<OpenBlock> block;
    std::size_t lineNumber = 0;
    std::size_t position = 0;
    bool sawRemote = false;
    std::optional<LocalAddresses> local;
    while (position < text.size()) {
        const auto end = text.find('\n', position);
        auto line = text.substr(position,
                end == std::string_view::npos ? std::string_view::npos : end - position);
        position = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNumber;
        if (line.ends_with('\r'))
            line.remove_suffix(1); // CR LF line ends

        if (block) {
            bool closed = false;
            if (auto error = readBlockLine(line, lineNumber, *block, closed))
                return refuse(std::move(*error));
            if (closed) {
                auto content = InlineBlockFormat::canonical(block->tag, block->lines, block->openedOn);
                if (!content.content)
                    return refuse(std::move(content.error));
                profile.items.push_back(ProfileBlock{block->tag, std::move(*content.content)});
                block.reset();
            }
            continue;
        }

        if (hasControlCharacter(line))
            return refuse(lineText(lineNumber) + " holds a control character");
        if (line.size() > kMaxLineLength)
            return refuse(
                    lineText(lineNumber) + " is longer than " + std::to_string(kMaxLineLength) + " bytes");
        std::vector<std::string> tokens;
        if (auto error = tokenize(line, tokens))
            return refuse(lineText(lineNumber) + ": " + *error);
        if (tokens.empty())
            continue;

        // openvpn opens a block for a line whose one token is "<tag>", quoted or not.
        const std::string& first = tokens.front();
        if (tokens.size() == 1 && first.size() > 2 && first.front() == '<' && first.back() == '>') {
            const std::string tag = first.substr(1, first.size() - 2);
            if (!InlineBlockFormat::knows(tag))
                return refuse("inline block <" + tag + ">" + onLine(lineNumber) + " is not allowed");
            block = OpenBlock{tag, lineNumber, {}};
            continue;
        }

        ProfileDirective directive{first.starts_with("--") ? first.substr(2) : first,
                std::vector<std::string>(tokens.begin() + 1, tokens.end())};
        if (!isDirectiveName(directive.name))
            return refuse(lineText(lineNumber) + " does not start with a directive");
        bool keep = true;
        if (auto error = checkDirective(directive, lineNumber, keep, profile, local))
            return refuse(std::move(*error));
        if (!keep) {
            profile.droppedDirectives.push_back(directive.name);
            continue;
        }
        sawRemote = sawRemote || directive.name == "remote";
        profile.items.push_back(std::move(directive));
    }
    if (block)
        return refuse("inline block <" + block->tag + ">" + onLine(block->openedOn) + " is not closed");
    if (!sawRemote)
        return refuse("the profile names no server (no \"remote\" directive)");
    return {std::move(profile), {}};
}

} // namespace ravix
