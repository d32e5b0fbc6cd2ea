#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>

#include "platform/vici/ViciMessage.h"
#include "platform/netext/wire/IKEv2Profile.h"
#include "platform/netext/wire/TunnelStatus.h"

namespace ravix::platform {

// Settings of the charon connections that are not part of a profile.
struct IKEv2CharonOptions
{
    bool forceEncapsulation = false; // ESP in UDP even without NAT (hosts without kernel ESP)
    // The child's updown command (run by charon's shell on every up and down); empty: none.
    std::string updownCommand;
};

// Our connection names: kIKEv2ConnectionPrefix followed by the member's uid.
inline constexpr const char* kIKEv2ConnectionPrefix = "ravix-ikev2-";
std::string ikev2ConnectionName(uid_t uid);
// The uid in one of our connection names; absent for any other name.
std::optional<uid_t> ikev2ConnectionUid(std::string_view name);

// The updown command that runs `helperPath --socket socketPath`, each word single-quoted for the shell.
// Absent when a path is not absolute or holds a control character.
std::optional<std::string> ikev2UpdownCommand(const QString& helperPath, const QString& socketPath);

// What the updown helper reports for one of charon's updown calls (op "ikev2.updown").
struct IKEv2UpdownReport
{
    bool up = false;
    std::string connection;
    std::string interfaceName; // may be empty
    std::vector<QHostAddress> dnsServers;

    bool operator==(const IKEv2UpdownReport&) const = default;
};
inline constexpr std::size_t kIKEv2MaxDnsServers = 8;

// The report as the helper sends it: its values as charon gave them.
struct IKEv2UpdownReportForm
{
    std::string verb; // "up" or "down"
    std::string connection;
    std::optional<std::string> interface;
    std::vector<std::string> dns;

    static constexpr std::string_view recordName = "IKEv2UpdownReport";
    static constexpr auto fields()
    {
        using R = IKEv2UpdownReportForm;
        return std::tuple{
                json::field("verb", "verb", &R::verb),
                json::field("connection", "connection", &R::connection),
                json::field("interface", "interface", &R::interface),
                json::field("dns", "dns", &R::dns)
                        .emptyWhenAbsent()
                        .codedBy<json::ListCodec<std::string, json::Codec<std::string>,
                                kIKEv2MaxDnsServers>>(),
        };
    }
};

// The report in a request frame: "verb" ("up" or "down"), "connection", optional "interface" and
// "dns" (a list of addresses). Throws WireError(BadRequest) for anything else: an address that is not
// a plain unicast IPv4 or IPv6 address, too many of them, or a name that is not an interface name.
IKEv2UpdownReport ikev2UpdownReportFromJson(const Json& json);

// The report's JSON arguments from charon's updown environment (PLUTO_VERB, PLUTO_CONNECTION,
// PLUTO_INTERFACE, PLUTO_DNS4_<n>, PLUTO_DNS6_<n>); absent for verbs other than up-* and down-*.
// Values are passed on unchecked: ravix-netd checks them.
std::optional<Json> ikev2UpdownReportFromEnvironment(
        const std::function<std::optional<std::string>(const char*)>& getenv);

// Dead-peer detection delay for a profile's rate; absent for None.
std::optional<std::chrono::seconds> ikev2DpdDelay(IKEv2DeadPeerDetectionRate rate);

// The load-conn request for `profile` under connection name `name`: IKEv2 to the server address,
// EAP-MSCHAPv2 as the profile's user, the server authenticated by its public key and pinned to the
// profile's certificate, a virtual IPv4 address, all IPv4 traffic in the tunnel, dead-peer detection.
// Throws WireError(BadRequest) when the profile lacks what a connection needs.
// What a member's IKEv2 profile may hold, like a tunnel profile (ProfileStore): beyond a limit,
// checkIKEv2ProfileLimits() throws WireError(BadRequest) naming it.
struct IKEv2ProfileLimits
{
    static constexpr std::size_t kProfileBytes = 24 * 1024; // the profile's JSON as stored
    static constexpr std::size_t kDescriptionBytes = 1024;  // localizedDescription, username
    static constexpr std::size_t kNameBytes = 255;          // serverAddress, remoteIdentifier
    static constexpr std::size_t kPasswordReferenceBytes = 1024;
    static constexpr std::size_t kServerCertificateBytes = 16 * 1024; // DER
    static constexpr std::size_t kOnDemandRules = 16;
};
void checkIKEv2ProfileLimits(const IKEv2Profile& profile);

ViciMessage ikev2LoadConnRequest(const std::string& name, const IKEv2Profile& profile,
        const IKEv2CharonOptions& options);
// On demand: charon keeps trying the connection (and so needs its secret) after it went down.
bool ikev2IsOnDemand(const IKEv2Profile& profile);

// The load-shared request that holds `password` for `username` in charon's memory under `id`.
ViciMessage ikev2LoadSharedRequest(const std::string& id, const std::string& username,
        const QByteArray& password);

// The status of a connection from its list-sa entry (absent: no SA) and when it came up, if it is up.
struct IKEv2SaState
{
    VPNStatus status = VPNStatus::Disconnected;
    std::optional<QDateTime> connectedDate;

    bool operator==(const IKEv2SaState&) const = default;
};
IKEv2SaState ikev2StateFromSa(const ViciMessage* ikeSa, const QDateTime& now);

} // namespace ravix::platform
