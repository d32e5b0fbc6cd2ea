/*
 * Translates an IKEv2 profile into the vici messages that load a connection and its EAP password
 * into charon, and reads the state of an SA back as a tunnel status. An unusable profile is
 * refused with a BadRequest WireError before any message is built. The connection and its one
 * child share a name. The password is matched to the connection by the user name, which is the
 * eap_id in one message and the owner in the other.
 */
#include "platform/netext/ikev2/IKEv2CharonConfig.h"

#include <QSslCertificate>

namespace ravix::platform {

namespace {

constexpr std::chrono::seconds kDpdHigh{10};
constexpr std::chrono::seconds kDpdMedium{30};
constexpr std::chrono::seconds kDpdLow{60};

[[noreturn]] void bad(const std::string& what)
{
    throw WireError(WireErrorCode::BadRequest, what);
}

QByteArray text(const std::string& value)
{
    return QByteArray::fromStdString(value);
}

// One installed child is enough, whatever state the others are in; an SA without a child section
// has none.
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

} // namespace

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
    // A value outside the enum gets the medium delay.
    return kDpdMedium;
}

ViciMessage ikev2LoadConnRequest(const std::string& name, const IKEv2Profile& profile, const IKEv2CharonOptions& options)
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

    // On demand needs both the switch and at least one rule; with an empty rule list the
    // connection is set up like a manual one.
    const bool onDemand = profile.isOnDemandEnabled && !profile.onDemandRules.empty();
    const auto dpd = ikev2DpdDelay(protocol.deadPeerDetectionRate);

    ViciMessage connection;
    connection.set("version", "2");
    connection.setList("remote_addrs", {text(protocol.serverAddress)});
    // The unspecified address asks the server to assign a virtual IPv4 address.
    connection.setList("vips", {"0.0.0.0"});
    if (options.forceEncapsulation)
        connection.set("encap", "yes");
    // High gives 10s. For None the key is left out, and charon's default sends no liveness checks.
    if (dpd)
        connection.set("dpd_delay", QByteArray::number(static_cast<qint64>(dpd->count())) + "s");
    // Zero makes charon start new retransmission sequences until the connection is up or fails for
    // good; a manual tunnel gives up after one.
    connection.set("keyingtries", onDemand ? "0" : "1");

    ViciMessage local;
    local.set("auth", "eap-mschapv2");
    local.set("id", text(*protocol.username));
    local.set("eap_id", text(*protocol.username));
    connection.setSection("local", local);

    ViciMessage remote;
    remote.set("auth", "pubkey");
    // Without a separate identifier the server is expected to identify itself by its address.
    remote.set("id", text(protocol.remoteIdentifier.empty() ? protocol.serverAddress : protocol.remoteIdentifier));
    remote.setList("certs", {protocol.serverCertificate});
    connection.setSection("remote", remote);

    ViciMessage child;
    child.setList("remote_ts", {"0.0.0.0/0"});
    // Loading only makes the connection known to charon; it has to be initiated separately.
    child.set("start_action", "none");
    child.set("dpd_action", onDemand ? "restart" : "clear");
    child.set("close_action", onDemand ? "restart" : "none");
    ViciMessage children;
    children.setSection(text(name), child);
    connection.setSection("children", children);

    ViciMessage request;
    request.setSection(text(name), connection);
    return request;
}

ViciMessage ikev2LoadSharedRequest(const std::string& id, const std::string& username, const QByteArray& password)
{
    ViciMessage request;
    request.set("id", text(id));
    request.set("type", "EAP");
    request.set("data", password);
    request.setList("owners", {text(username)});
    return request;
}

IKEv2SaState ikev2StateFromSa(const ViciMessage* ikeSa, const QDateTime& now)
{
    if (!ikeSa)
        return {};
    const QByteArray state = ikeSa->value("state").value_or(QByteArray());
    if (state == "ESTABLISHED") {
        // An IKE SA without an installed child carries no tunnel traffic yet, so it still counts
        // as connecting.
        if (!childInstalled(*ikeSa))
            return {VPNStatus::Connecting, std::nullopt};
        bool ok = false;
        const qint64 seconds = ikeSa->value("established").value_or(QByteArray()).toLongLong(&ok);
        // The value is an age in seconds, not a time: 90 at 12:00:00 gives a connected date of
        // 11:58:30. A missing or unreadable age counts as zero, so the date is now.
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
