#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QByteArray>

#include "platform/netext/TunnelTypes.h"
#include "platform/netext/WireProtocol.h"

namespace ravix::platform {

// How often dead-peer detection probes the server.
enum class IKEv2DeadPeerDetectionRate : int { None = 0, Low = 1, Medium = 2, High = 3 };

// How the client authenticates itself besides extended authentication; only None is used.
enum class IKEv2AuthenticationMethod : int { None = 0, Certificate = 1, SharedSecret = 2 };

// The IKEv2 protocol configuration of the member's one IKEv2 profile.
struct IKEv2Protocol
{
    std::string serverAddress;
    std::string remoteIdentifier;
    std::optional<std::string> username;
    // An opaque keychain reference to the password item; the password itself never sits here.
    QByteArray passwordReference;
    // The DER certificate the server must present; the connection is pinned to it.
    QByteArray serverCertificate;
    bool disconnectOnSleep = false;
    IKEv2DeadPeerDetectionRate deadPeerDetectionRate = IKEv2DeadPeerDetectionRate::Medium;
    IKEv2AuthenticationMethod authenticationMethod = IKEv2AuthenticationMethod::None;
    bool useExtendedAuthentication = false;

    bool operator==(const IKEv2Protocol&) const = default;
};

// The member's one IKEv2 profile as ravix-netd stores it. There is one per member, so it has no id;
// on the wire it is reported under the profile id kIKEv2ProfileId.
struct IKEv2Profile
{
    std::string localizedDescription;
    bool isEnabled = false;
    bool isOnDemandEnabled = false;
    std::vector<OnDemandRule> onDemandRules;
    std::optional<IKEv2Protocol> protocolConfiguration;

    bool operator==(const IKEv2Profile&) const = default;

    Json toJson() const;
    static IKEv2Profile fromJson(const Json& json); // throws WireError(BadRequest)
};

inline constexpr const char* kIKEv2ProfileId = "ikev2";

Json ikev2ProtocolJson(const IKEv2Protocol& protocol);
IKEv2Protocol ikev2ProtocolFromJson(const Json& json); // throws WireError(BadRequest)

} // namespace ravix::platform
