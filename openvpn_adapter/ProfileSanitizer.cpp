/*
 * Turns the text of a profile into a checked one that openvpn may read, or into a single message
 * saying why it is refused. The text is first split into directives and inline blocks; a Checker
 * then walks them in order, judging directives by the option table and by rules on their
 * arguments, and blocks by their format. What passes is collected as items, while servers, proxies
 * and a few settings are noted beside them for the adapter. The list of servers is settled only
 * after the last item. The new text is written from the items and not copied from the input.
 */
#include "openvpn_adapter/ProfileSanitizer.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "openvpn_adapter/ClientProfileRules.h"
#include "openvpn_adapter/InlineBlockFormat.h"
#include "openvpn_adapter/NetworkValues.h"
#include "openvpn_adapter/ProfileOptionTable.h"
#include "openvpn_adapter/ProfileTextReader.h"

namespace ravix {

namespace {

using profile_text::directiveLine;
using profile_text::directiveOf;
using profile_text::isDirectiveName;
using profile_text::kMaxLineLength;
using profile_text::onLine;
using profile_text::OpenBlock;
using profile_text::ReadDirective;
using profile_text::ReadItem;
using profile_text::readItems;
using profile_text::splitLine;

// Options that name a file, which only an inline block of the same tag may stand in for.
constexpr auto kInlineOnly = std::to_array<std::string_view>({"ca", "cert", "crl-verify", "extra-certs",
        "key", "pkcs12", "secret", "tls-auth", "tls-crypt", "tls-crypt-v2"});
// Of those, the ones whose second argument is the key direction.
constexpr auto kWithKeyDirection = std::to_array<std::string_view>({"secret", "tls-auth"});

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

ProfileSanitizer::Result refuse(std::string error)
{
    return {std::nullopt, std::move(error)};
}

bool isNumericHost(const std::string& host)
{
    return !LocalAddresses::numericAddresses(host).empty();
}

// Checks the items in order against the option table and the rules of a client, and builds the
// profile openvpn is to read.
class Checker
{
public:
    explicit Checker(const std::vector<ReadItem>& read)
        : m_read(read)
    {
    }

    // The refusal, or nothing when `profile` holds the checked profile.
    std::optional<std::string> run();

    // Filled step by step during run() and complete only when that returns nothing; after a
    // refusal it holds a part of the profile and must not be used. The caller moves it out, so a
    // Checker serves for one run.
    SanitizedProfile profile;

private:
    // The connection attempts of one server and the proxies they inherit.
    struct ProxySettings
    {
        std::optional<ProfileProxy> http;
        std::optional<ProfileProxy> socks;

        // An HTTP proxy wins over a SOCKS proxy when both are set, whichever came first. With
        // neither, the result is empty and the server is reached directly.
        std::optional<ProfileProxy> effective() const { return http ? http : socks; }
    };

    std::optional<std::string> checkBlock(const OpenBlock& block);
    std::optional<std::string> checkConnection(const OpenBlock& block);
    // Checks one directive of the profile (`connection` null) or of a <connection> block, and appends
    // what is kept to `kept`. `optional`: "setenv opt" marks the option as one openvpn may not know.
    std::optional<std::string> checkDirective(ProfileDirective directive, std::size_t lineNumber,
            std::size_t index, bool inConnection, bool optional, std::vector<ProfileDirective>& kept);
    void drop(const std::string& quoted, const std::string& name, std::string_view why);
    bool inlineBlockFollows(std::string_view tag, std::size_t index) const;
    const LocalAddresses& local();
    void noteKept(const ProfileDirective& directive, bool inConnection, ProxySettings& proxies);
    std::optional<std::string> finish();

    // A reference, so the items must outlive the Checker. They stay whole during the run because
    // inlineBlockFollows() looks ahead in them.
    const std::vector<ReadItem>& m_read;
    std::set<std::string, std::less<>> m_ignoredUnknown; // "ignore-unknown-option" so far
    std::optional<LocalAddresses> m_local;
    ProxySettings m_globalProxies;
    std::vector<std::string> m_remotes; // top-level "remote" hosts
    std::vector<ProfileServer> m_connections;
};

// The order of the items matters: a <connection> block inherits the proxies named before it, and
// "ignore-unknown-option" covers only later lines. The first refusal ends the run.
std::optional<std::string> Checker::run()
{
    for (std::size_t index = 0; index < m_read.size(); ++index) {
        if (const auto* read = std::get_if<ReadDirective>(&m_read[index])) {
            std::vector<ProfileDirective> kept;
            if (auto error = checkDirective(read->directive, read->lineNumber, index, false, false, kept))
                return error;
            for (auto& directive : kept) {
                // Has to come before the next line, which moves the directive away and leaves its
                // name and arguments unspecified.
                noteKept(directive, false, m_globalProxies);
                profile.items.emplace_back(std::move(directive));
            }
        } else if (auto error = checkBlock(std::get<OpenBlock>(m_read[index]))) {
            return error;
        }
    }
    return finish();
}

std::optional<std::string> Checker::checkBlock(const OpenBlock& block)
{
    if (block.tag == "connection")
        return checkConnection(block);
    const std::string name = "<" + block.tag + ">";
    // Tested before the content is processed, so that credentials reach neither the new profile
    // nor the list of changes.
    if (InlineBlockFormat::holdsCredentials(block.tag)) {
        const std::string quoted = "inline block " + name + onLine(block.openedOn);
        if (block.tag == "auth-user-pass") {
            // openvpn asks for what the block held; the app answers
            profile.autologin = false;
            profile.items.emplace_back(ProfileDirective{"auth-user-pass", {}});
            profile.changes.push_back(quoted
                    + " replaced by \"auth-user-pass\": user name and password come "
                      "from the app");
        } else {
            drop(quoted, block.tag, "proxy credentials are not taken from a profile");
        }
        return std::nullopt;
    }
    auto content = InlineBlockFormat::canonical(block.tag, block.lines, block.openedOn);
    if (!content.content)
        return std::move(content.error);
    profile.items.emplace_back(ProfileBlock{block.tag, std::move(*content.content)});
    return std::nullopt;
}

// Parses the lines of the block here and puts each through the same checks as a top-level
// directive. The block is stored as one item, and its server and proxy go to m_connections for
// finish().
std::optional<std::string> Checker::checkConnection(const OpenBlock& block)
{
    const std::string quoted = "<connection>" + onLine(block.openedOn);
    ProfileConnection connection;
    ProxySettings proxies = m_globalProxies; // what the profile set before the block
    std::vector<std::string> tokens;
    for (const auto& line : block.lines) {
        if (auto error = splitLine(line.text, line.number, tokens))
            return error;
        if (tokens.empty())
            continue;
        ReadDirective read;
        if (auto error = directiveOf(tokens, line.number, read))
            return error;
        std::vector<ProfileDirective> kept;
        // The index 0 is a filler, as lines of a block have no place in m_read. It is never used:
        // with inConnection true, checkDirective() refuses a file option before it would look
        // ahead from the index.
        if (auto error = checkDirective(read.directive, line.number, 0, true, false, kept))
            return error;
        for (auto& directive : kept) {
            // Changes only this block's copy of the proxies, so a proxy named inside one block
            // does not carry over to the next block or to the top level.
            noteKept(directive, true, proxies);
            connection.directives.push_back(std::move(directive));
        }
    }
    // The pointers stay valid because the directives no longer grow, and they are not used after
    // the connection is moved below. Counting the kept directives also catches a remote written as
    // "setenv opt remote".
    std::vector<const ProfileDirective*> remotes;
    for (const auto& directive : connection.directives) {
        if (directive.name == "remote")
            remotes.push_back(&directive);
    }
    if (remotes.size() != 1)
        return quoted + " holds " + std::to_string(remotes.size())
                + " \"remote\" directives; openvpn takes one a block";
    m_connections.push_back(
            {remotes.front()->arguments.empty() ? std::string() : remotes.front()->arguments[0],
                    proxies.effective()});
    profile.items.emplace_back(std::move(connection));
    return std::nullopt;
}

// Returns a message to refuse the whole profile. Nothing returned means the directive was handled,
// not that it was kept: a dropped one leaves `kept` empty.
std::optional<std::string> Checker::checkDirective(ProfileDirective directive, std::size_t lineNumber,
        std::size_t index, bool inConnection, bool optional, std::vector<ProfileDirective>& kept)
{
    const std::string& name = directive.name;
    auto& arguments = directive.arguments;
    const std::string quoted = "directive \"" + name + "\"" + onLine(lineNumber);

    // openvpn reads "setenv opt x …" as option x, and takes it for one it may not know.
    if (name == "setenv" && !arguments.empty() && arguments[0] == "opt") {
        if (arguments.size() < 2 || !isDirectiveName(arguments[1]))
            return quoted + " names no option after \"opt\"";
        // Keeps the recursion below to one level, since the inner option can then never be another
        // "setenv".
        if (arguments[1] == "setenv")
            return quoted + " hides another \"setenv\"";
        ProfileDirective inner{arguments[1],
                std::vector<std::string>(arguments.begin() + 2, arguments.end())};
        // The inner option gets its own rule and messages under its own name. "setenv opt
        // block-outside-dns" is dropped as Windows only, and "setenv opt foo 1" is dropped where a
        // bare "foo 1" would be refused.
        return checkDirective(std::move(inner), lineNumber, index, inConnection, true, kept);
    }

    const OptionRule* rule = profile_options::find(name);
    if (!rule) {
        if (optional || m_ignoredUnknown.contains(name)) {
            drop(quoted, name, "openvpn does not know it, and the profile lets it pass unknown");
            return std::nullopt;
        }
        return quoted + " is not an option openvpn takes";
    }
    switch (rule->optionClass) {
    case OptionClass::Refuse:
        return quoted + " " + std::string(rule->reason);
    case OptionClass::Drop:
        if (name == "ignore-unknown-option")
            m_ignoredUnknown.insert(arguments.begin(), arguments.end());
        drop(quoted, name, rule->reason);
        return std::nullopt;
    case OptionClass::Keep:
    case OptionClass::Rewrite:
        break;
    }
    for (const auto& argument : arguments) {
        if (argument.empty())
            return quoted + " has an empty argument";
        if (argument.find('\t')
                != std::string::npos) // the line's other control characters are refused already
            return quoted + " has an argument with a tab";
    }
    // Measures the line as directiveLine() writes it, the function text() uses too, because
    // openvpn reads that form and not the original line.
    if (directiveLine(directive).size() > kMaxLineLength)
        return quoted + " is longer than openvpn reads";
    if (rule->optionClass == OptionClass::Keep) {
        kept.push_back(std::move(directive));
        return std::nullopt;
    }

    if (contains(kInlineOnly, name)) {
        // A file, which openvpn reads unless an inline block of the same tag comes later and replaces it.
        if (inConnection || !inlineBlockFollows(name, index))
            return quoted + " names a file; use an inline block";
        // With "tls-auth ta.key 1" and a later <tls-auth> block, the file goes but "key-direction
        // 1" is kept. Without it openvpn would use the key in both directions, and the packets
        // would not match those of a server that uses a direction.
        if (contains(kWithKeyDirection, name) && arguments.size() > 1) {
            // the direction stays with openvpn when the block replaces the file
            kept.push_back(ProfileDirective{"key-direction", {arguments[1]}});
            profile.changes.push_back(quoted + " replaced by the inline <" + name
                    + "> block that follows; its key direction stays");
            return std::nullopt;
        }
        drop(quoted, name, "the inline <" + name + "> block that follows replaces it");
        return std::nullopt;
    }
    if (name == "connection")
        return quoted + " takes only an inline <connection> block";
    if (name == "setenv") {
        drop(quoted, name, "it sets a variable for programs, and the adapter runs none of the profile's");
        return std::nullopt;
    }

    // `arguments` refers into the directive, so the Rewrite case below changes the directive
    // itself before it is appended to `kept`.
    auto verdict = ClientProfileRules::check(name, arguments, local());
    switch (verdict.action) {
    case DirectiveVerdict::Action::Keep:
        break;
    case DirectiveVerdict::Action::Refuse:
        return quoted + " " + verdict.reason;
    case DirectiveVerdict::Action::Drop:
        drop(quoted, name, verdict.reason);
        return std::nullopt;
    case DirectiveVerdict::Action::Rewrite:
        arguments = std::move(verdict.arguments);
        profile.changes.push_back(quoted + " filtered: " + verdict.reason);
        break;
    }
    kept.push_back(std::move(directive));
    return std::nullopt;
}

// Records a drop twice: the bare name for code that asks which options are gone, and a full
// sentence for people.
void Checker::drop(const std::string& quoted, const std::string& name, std::string_view why)
{
    profile.droppedDirectives.push_back(name);
    profile.changes.push_back(quoted + " dropped: " + std::string(why));
}

// Looks only behind the given item. A <ca> block before a "ca" line does not count, because the
// later line would win in openvpn and make it read the file.
bool Checker::inlineBlockFollows(std::string_view tag, std::size_t index) const
{
    return std::any_of(m_read.begin() + static_cast<std::ptrdiff_t>(index) + 1, m_read.end(),
            [&](const auto& item) {
                const auto* block = std::get_if<OpenBlock>(&item);
                return block && block->tag == tag;
            });
}

// Reads the addresses at the first call and keeps them, so that all directives of one check are
// judged against the same set.
const LocalAddresses& Checker::local()
{
    if (!m_local)
        m_local = LocalAddresses::read(); // at check time: the machine's addresses change
    return *m_local;
}

// What the adapter follows of a kept directive: its own options, the servers and their proxies.
void Checker::noteKept(const ProfileDirective& directive, bool inConnection, ProxySettings& proxies)
{
    const std::string& name = directive.name;
    const auto& arguments = directive.arguments;
    const auto argument = [&](std::size_t at) {
        return at < arguments.size() ? arguments[at] : std::string();
    };
    if (name == "http-proxy" && arguments.size() >= 2) {
        proxies.http =
                ProfileProxy{ProfileProxy::Kind::Http, arguments[0], arguments[1], argument(2) == "auto-nct"};
    } else if (name == "socks-proxy" && !arguments.empty()) {
        proxies.socks = ProfileProxy{ProfileProxy::Kind::Socks, arguments[0],
                arguments.size() > 1 ? arguments[1] : std::string("1080"), false};
    }
    // From here on only top-level directives count. A block's "remote" is left out because
    // checkConnection() records it together with that block's proxy.
    if (inConnection)
        return;
    if (name == "remote" && !arguments.empty()) {
        m_remotes.push_back(arguments[0]);
    } else if (name == "auth-user-pass") {
        profile.autologin = false;
    } else if (name == "tls-version-min") {
        profile.tlsVersionMin = arguments;
    } else if (name == "resolv-retry" && arguments.size() == 1) {
        if (arguments[0] == "infinite")
            profile.resolveRetrySeconds.reset();
        else if (const auto seconds = network_values::parseInt(arguments[0], 0, 1'000'000'000))
            profile.resolveRetrySeconds = *seconds;
    } else if (name == "remote-random-hostname") {
        profile.randomHostname = true;
    } else if (name == "redirect-gateway") {
        const auto has = [&](const char* flag) {
            return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
        };
        // The flags add up over several lines and are never taken back. "redirect-gateway def1"
        // sets IPv4 only, "redirect-gateway !ipv4 ipv6" sets IPv6 only, and a profile with both
        // lines ends with both set.
        profile.redirectGateway = profile.redirectGateway || !has("!ipv4");
        profile.redirectGatewayIPv6 = profile.redirectGatewayIPv6 || has("ipv6");
    }
    if (ClientProfileRules::enablesCompression(name, arguments))
        profile.receivesCompression = true;
}

std::optional<std::string> Checker::finish()
{
    // With <connection> blocks openvpn makes its attempts of them alone; otherwise of each top-level
    // remote, through the proxy the profile names last.
    if (!m_connections.empty()) {
        profile.servers = m_connections;
    } else {
        for (const auto& host : m_remotes)
            profile.servers.push_back({host, m_globalProxies.effective()});
    }
    if (profile.servers.empty())
        return "the profile names no server (no \"remote\" directive)";
    // openvpn asks either for each attempt's server or for its proxy: a server reached without a proxy
    // beside ones reached through one is checked only if it needs no look-up.
    if (profile.usesProxies()) {
        // Mixed profiles only get here: host names are fine when no server uses a proxy, and also
        // when each one does.
        for (const auto& server : profile.servers) {
            if (!server.proxy && !isNumericHost(server.host))
                return "the server \"" + server.host
                        + "\" is named by a host name beside servers reached through a proxy; name it by "
                          "its address";
        }
    }
    return std::nullopt;
}

} // namespace

bool SanitizedProfile::usesProxies() const
{
    return std::any_of(servers.begin(), servers.end(),
            [](const ProfileServer& s) { return s.proxy.has_value(); });
}

// Keeps the order of the items, which openvpn depends on where a later line or block replaces an
// earlier one.
QByteArray SanitizedProfile::text() const
{
    std::string output;
    for (const auto& item : items) {
        if (const auto* directive = std::get_if<ProfileDirective>(&item)) {
            output.append(directiveLine(*directive)).append("\n");
        } else if (const auto* block = std::get_if<ProfileBlock>(&item)) {
            output.append("<").append(block->tag).append(">\n");
            // Written as it stands, so the content must end with its own newline for the closing
            // tag to start a line.
            output.append(block->content);
            output.append("</").append(block->tag).append(">\n");
        } else {
            output.append("<connection>\n");
            for (const auto& inner : std::get<ProfileConnection>(item).directives)
                output.append(directiveLine(inner)).append("\n");
            output.append("</connection>\n");
        }
    }
    return QByteArray::fromStdString(output);
}

// Gives either a profile with an empty error or no profile with the reason; a half-checked profile
// is never returned.
ProfileSanitizer::Result ProfileSanitizer::sanitize(const QByteArray& profileText)
{
    const std::string_view text(profileText.constData(), static_cast<std::size_t>(profileText.size()));
    std::vector<ReadItem> read;
    if (auto error = readItems(text, read))
        return refuse(std::move(*error));
    Checker checker(read);
    if (auto error = checker.run())
        return refuse(std::move(*error));
    return {std::move(checker.profile), {}};
}

} // namespace ravix
