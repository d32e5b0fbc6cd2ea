#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <QByteArray>
#include <QDateTime>

#include "platform/ikev2/ViciMessage.h"
#include "platform/netext/IKEv2Profile.h"
#include "platform/netext/TunnelTypes.h"

namespace ravix::platform {

// Settings of the charon connections that are not part of a profile.
struct IKEv2CharonOptions
{
    bool forceEncapsulation = false; // ESP in UDP even without NAT (hosts without kernel ESP)
};

// Dead-peer detection delay for a profile's rate; absent for None.
std::optional<std::chrono::seconds> ikev2DpdDelay(IKEv2DeadPeerDetectionRate rate);

// The load-conn request for `profile` under connection name `name`: IKEv2 to the server address,
// EAP-MSCHAPv2 as the profile's user, the server authenticated by its public key and pinned to the
// profile's certificate, a virtual IPv4 address, all IPv4 traffic in the tunnel, dead-peer detection.
// Throws WireError(BadRequest) when the profile lacks what a connection needs.
ViciMessage ikev2LoadConnRequest(const std::string& name, const IKEv2Profile& profile, const IKEv2CharonOptions& options);

// The load-shared request that holds `password` for `username` in charon's memory under `id`.
ViciMessage ikev2LoadSharedRequest(const std::string& id, const std::string& username, const QByteArray& password);

// The status of a connection from its list-sa entry (absent: no SA) and when it came up, if it is up.
struct IKEv2SaState
{
    VPNStatus status = VPNStatus::Disconnected;
    std::optional<QDateTime> connectedDate;

    bool operator==(const IKEv2SaState&) const = default;
};
IKEv2SaState ikev2StateFromSa(const ViciMessage* ikeSa, const QDateTime& now);

} // namespace ravix::platform
