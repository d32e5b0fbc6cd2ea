/*
 * Translates IKEv2 profiles into charon's vici requests, reads a connection's status from an SA
 * that charon reports, and carries the updown hook's report across a process boundary. A profile
 * is checked for size by checkIKEv2ProfileLimits() and for required parts by
 * ikev2LoadConnRequest(), which builds the connection; ikev2LoadSharedRequest() builds the
 * matching password entry. For the hook, ikev2UpdownReportFromEnvironment() gathers unchecked
 * values into JSON and ikev2UpdownReportFromJson() validates them on the receiving end. The
 * functions keep no state and send nothing themselves.
 */
#include "platform/netext/netd/ikev2/IKEv2CharonConfig.h"

#include <QSslCertificate>

#include <limits>

namespace ravix::platform {

namespace {

constexpr std::chrono::seconds kDpdHigh{10};
constexpr std::chrono::seconds kDpdMedium{30};
constexpr std::chrono::seconds kDpdLow{60};
constexpr std::size_t kMaxInterfaceName = 15; // IFNAMSIZ - 1
constexpr std::size_t kMaxConnectionName = 64;

[[noreturn]] void bad(const std::string& what)
{
    throw WireError(WireErrorCode::BadRequest, what);
}

QByteArray text(const std::string& value)
{
    return QByteArray::fromStdString(value);
}

// An IKE SA can be established before a child SA carries traffic, so ikev2StateFromSa() asks this
// before it reports a connection. One installed child is enough; a child without a state does not
// count.
bool childInstalled(const ViciMessage& ikeSa)
{
    const ViciMessage* children = ikeSa.findSection("child-sas");
    if (!children)
        return false;
    for (const auto& entry : children->entries()) {
        if (entry.kind == ViciEntry::Kind::Section && entry.section.value("state") == QByteArray("INSTALLED"))
            return true;
    }
    return false;
}

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

// Between single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const QString& word)
{
    std::string quoted = "'";
    for (const char c : word.toStdString()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Accepts ASCII letters, digits and four punctuation marks. A slash is refused, as are "." and
// "..", so the name stays a single path component wherever it is used as one.
bool isInterfaceName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxInterfaceName || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '-' || c == '_' || c == '.' || c == '@';
        if (!allowed)
            return false;
    }
    return true;
}

// Only the plain text forms: no scope, no shortened IPv4 ("10.1"), nothing that is not a host's address.
std::optional<QHostAddress> dnsServer(const std::string& text)
{
    const QString value = QString::fromStdString(text);
    QHostAddress address;
    if (text.empty() || text.size() > 45 || !address.setAddress(value) || !address.scopeId().isEmpty())
        return std::nullopt;
    if (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() != value)
        return std::nullopt;
    if (address.protocol() != QAbstractSocket::IPv4Protocol
            && address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    if (address.isNull() || address.isMulticast() || address.isBroadcast() || address == QHostAddress::AnyIPv4
            || address == QHostAddress::AnyIPv6)
        return std::nullopt;
    return address;
}

} // namespace

std::string ikev2ConnectionName(uid_t uid)
{
    return kIKEv2ConnectionPrefix + std::to_string(uid);
}

// The inverse of ikev2ConnectionName(): a name that function could not have produced gives
// nothing.
std::optional<uid_t> ikev2ConnectionUid(std::string_view name)
{
    const std::string_view prefix = kIKEv2ConnectionPrefix;
    if (!name.starts_with(prefix))
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    // One spelling per uid: "0" passes, "007" does not. Ten digits at most also keep the sum below
    // from overflowing, so a value such as 9999999999 reaches the range check intact.
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits.front() == '0'))
        return std::nullopt;
    unsigned long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > std::numeric_limits<uid_t>::max())
        return std::nullopt;
    return static_cast<uid_t>(value);
}

// Builds one command line for a shell. Both paths must be absolute, which also refuses an empty
// one, and each is quoted, so spaces and shell characters in them stay literal.
std::optional<std::string> ikev2UpdownCommand(const QString& helperPath, const QString& socketPath)
{
    for (const QString& path : {helperPath, socketPath}) {
        if (!path.startsWith(QLatin1Char('/')) || hasControlCharacter(path))
            return std::nullopt;
    }
    return shellQuoted(helperPath) + " --socket " + shellQuoted(socketPath);
}

// All or nothing: the first value that fails its check throws, so one bad DNS address refuses the
// whole report. An interface that is absent or empty passes and leaves interfaceName empty.
IKEv2UpdownReport ikev2UpdownReportFromJson(const Json& json)
{
    const auto form = decodeRecord<IKEv2UpdownReportForm>(json);
    IKEv2UpdownReport report;
    if (form.verb != "up" && form.verb != "down")
        bad("verb must be up or down");
    report.up = form.verb == "up";
    report.connection = form.connection;
    if (report.connection.empty() || report.connection.size() > kMaxConnectionName)
        bad("bad connection name");
    report.interfaceName = form.interface.value_or(std::string());
    if (!report.interfaceName.empty() && !isInterfaceName(report.interfaceName))
        bad("bad interface name");
    for (const std::string& entry : form.dns) {
        const auto address = dnsServer(entry);
        if (!address)
            bad("bad DNS server address");
        report.dnsServers.push_back(*address);
    }
    return report;
}

std::optional<Json> ikev2UpdownReportFromEnvironment(
        const std::function<std::optional<std::string>(const char*)>& getenv)
{
    const std::string verb = getenv("PLUTO_VERB").value_or(std::string());
    IKEv2UpdownReportForm report;
    // Only the part before the dash matters: "up-client" and "up-host" both become "up". Other
    // verbs give no report.
    if (verb.starts_with("up-"))
        report.verb = "up";
    else if (verb.starts_with("down-"))
        report.verb = "down";
    else
        return std::nullopt;
    report.connection = getenv("PLUTO_CONNECTION").value_or(std::string());
    report.interface = getenv("PLUTO_INTERFACE");
    for (const char* family : {"PLUTO_DNS4_", "PLUTO_DNS6_"}) {
        // The variables are numbered from 1 and reading stops at the first gap in a family. The
        // limit is shared by both families: when IPv4 servers fill it, no IPv6 server is taken.
        for (std::size_t n = 1; n <= kIKEv2MaxDnsServers; ++n) {
            const auto server = getenv((family + std::to_string(n)).c_str());
            if (!server || report.dns.size() >= kIKEv2MaxDnsServers)
                break;
            report.dns.push_back(*server);
        }
    }
    return json::encodeFields(report);
}

// Nothing for None, which makes ikev2LoadConnRequest() leave dpd_delay out of the connection.
std::optional<std::chrono::seconds> ikev2DpdDelay(IKEv2DeadPeerDetectionRate rate)
{
    switch (rate) {
    case IKEv2DeadPeerDetectionRate::None:
        return std::nullopt;
    case IKEv2DeadPeerDetectionRate::Low:
        return kDpdLow;
    case IKEv2DeadPeerDetectionRate::Medium:
        return kDpdMedium;
    case IKEv2DeadPeerDetectionRate::High:
        return kDpdHigh;
    }
    // Reached only by a value outside the enumerators, such as one cast from a number.
    return kDpdMedium;
}

namespace {

[[noreturn]] void overLimit(const std::string& what, std::size_t limit, const char* unit)
{
    throw WireError(WireErrorCode::BadRequest,
            what + " exceeds the limit of " + std::to_string(limit) + " " + unit);
}

void checkSize(const char* field, std::size_t size, std::size_t limit)
{
    // The limit itself is still allowed.
    if (size > limit)
        overLimit(field, limit, "bytes");
}

} // namespace

// The single fields come first so that the error can name the one that is too long.
void checkIKEv2ProfileLimits(const IKEv2Profile& profile)
{
    using L = IKEv2ProfileLimits;
    checkSize("localizedDescription", profile.localizedDescription.size(), L::kDescriptionBytes);
    if (profile.onDemandRules.size() > L::kOnDemandRules)
        overLimit("onDemandRules", L::kOnDemandRules, "rules");
    if (const auto& protocol = profile.protocolConfiguration) {
        checkSize("serverAddress", protocol->serverAddress.size(), L::kNameBytes);
        checkSize("remoteIdentifier", protocol->remoteIdentifier.size(), L::kNameBytes);
        if (protocol->username)
            checkSize("username", protocol->username->size(), L::kDescriptionBytes);
        checkSize("passwordReference", std::size_t(protocol->passwordReference.size()),
                L::kPasswordReferenceBytes);
        checkSize("serverCertificate", std::size_t(protocol->serverCertificate.size()),
                L::kServerCertificateBytes);
    }
    // The encoded whole is measured too: fields that each fit, or rules whose contents are not
    // measured above, can still add up to too much.
    checkSize("the profile", profile.toJson().dump().size(), L::kProfileBytes);
}

// All refusals come before the message is built. The result nests request, connection and
// children; `name` is the key of both the connection and its only child.
ViciMessage ikev2LoadConnRequest(const std::string& name, const IKEv2Profile& profile,
        const IKEv2CharonOptions& options)
{
    if (!profile.protocolConfiguration)
        bad("the IKEv2 profile has no protocol configuration");
    const IKEv2Protocol& protocol = *profile.protocolConfiguration;
    if (protocol.serverAddress.empty())
        bad("the IKEv2 profile has no server address");
    if (!protocol.username || protocol.username->empty())
        bad("the IKEv2 profile has no user name");
    // Never connect without a trust anchor: the server must present exactly this certificate.
    if (QSslCertificate(protocol.serverCertificate, QSsl::Der).isNull())
        bad("the IKEv2 profile has no usable server certificate");

    const bool onDemand = ikev2IsOnDemand(profile);
    const auto dpd = ikev2DpdDelay(protocol.deadPeerDetectionRate);

    ViciMessage connection;
    connection.set("version", "2");
    connection.setList("remote_addrs", {text(protocol.serverAddress)});
    // The all-zero address asks the server to assign a virtual IPv4 address.
    connection.setList("vips", {"0.0.0.0"});
    if (options.forceEncapsulation)
        connection.set("encap", "yes");
    // Durations go as text with a unit: a medium rate gives "30s".
    if (dpd)
        connection.set("dpd_delay", QByteArray::number(static_cast<qint64>(dpd->count())) + "s");
    // 0 means retrying without end, which suits an on-demand tunnel; otherwise a failed first
    // attempt ends it.
    connection.set("keyingtries", onDemand ? "0" : "1");

    ViciMessage local;
    local.set("auth", "eap-mschapv2");
    local.set("id", text(*protocol.username));
    local.set("eap_id", text(*protocol.username));
    connection.setSection("local", local);

    ViciMessage remote;
    remote.set("auth", "pubkey");
    // Without a remote identifier the server must identify itself by the address that is dialled.
    remote.set("id",
            text(protocol.remoteIdentifier.empty() ? protocol.serverAddress : protocol.remoteIdentifier));
    remote.setList("certs", {protocol.serverCertificate});
    connection.setSection("remote", remote);

    ViciMessage child;
    child.setList("remote_ts", {"0.0.0.0/0"});
    // Loading the connection does not start it; that takes a separate request.
    child.set("start_action", "none");
    // An on-demand tunnel is set up again when the peer goes silent or closes the child; any other
    // is left down.
    child.set("dpd_action", onDemand ? "restart" : "clear");
    child.set("close_action", onDemand ? "restart" : "none");
    if (!options.updownCommand.empty())
        child.set("updown", text(options.updownCommand));
    ViciMessage children;
    children.setSection(text(name), child);
    connection.setSection("children", children);

    ViciMessage request;
    request.setSection(text(name), connection);
    return request;
}

bool ikev2IsOnDemand(const IKEv2Profile& profile)
{
    // Enabled without a rule does not count: such a profile gets one attempt and no restarts.
    return profile.isOnDemandEnabled && !profile.onDemandRules.empty();
}

// charon finds the password through `owners`, so `username` must equal the eap_id of the
// connection. `id` only names the entry. The password goes out byte for byte, in the encoding the
// caller chose.
ViciMessage ikev2LoadSharedRequest(const std::string& id, const std::string& username,
        const QByteArray& password)
{
    ViciMessage request;
    request.set("id", text(id));
    request.set("type", "EAP");
    request.set("data", password);
    request.setList("owners", {text(username)});
    return request;
}

// Without an SA, or with a state not listed here, the result is a default IKEv2SaState.
IKEv2SaState ikev2StateFromSa(const ViciMessage* ikeSa, const QDateTime& now)
{
    if (!ikeSa)
        return {};
    const QByteArray state = ikeSa->value("state").value_or(QByteArray());
    if (state == "ESTABLISHED") {
        if (!childInstalled(*ikeSa))
            return {VPNStatus::Connecting, std::nullopt};
        bool ok = false;
        // "established" is an age in seconds, not a time: 90 at 12:00:00 gives 11:58:30 as the
        // start. A missing or unreadable age counts as 0, so the connection starts at `now`.
        const qint64 seconds = ikeSa->value("established").value_or(QByteArray()).toLongLong(&ok);
        return {VPNStatus::Connected, now.addSecs(-(ok ? seconds : 0))};
    }
    if (state == "CREATED" || state == "CONNECTING")
        return {VPNStatus::Connecting, std::nullopt};
    if (state == "REKEYING" || state == "REKEYED" || state == "PASSIVE")
        return {VPNStatus::Reasserting, std::nullopt};
    if (state == "DELETING" || state == "DESTROYING")
        return {VPNStatus::Disconnecting, std::nullopt};
    return {};
}

} // namespace ravix::platform
