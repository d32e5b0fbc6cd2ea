/*
 * Builds the two ends an IKEv2 service test needs: a filled-in profile to hand to the service, and
 * a vici server scripted to agree to the commands it is sent. The two functions share no state, so
 * a test can use either alone and change the returned profile first.
 */
#pragma once

#include <QSslCertificate>

#include "platform/netext/wire/IKEv2Profile.h"
#include "tests/support/IKEv2TestCertificates.h"
#include "tests/support/FakeViciServer.h"

namespace ravix::test {

// The member's IKEv2 profile "SUB-1" for server 198.51.100.1, pinned to kServerCertificatePem.
inline platform::IKEv2Profile makeProfile(bool onDemand = false)
{
    platform::IKEv2Protocol protocol;
    protocol.serverAddress = "198.51.100.1";
    protocol.remoteIdentifier = "198.51.100.1";
    protocol.username = "alice";
    protocol.passwordReference = "net.ravix.RAVIX\nSUB-1";
    // The profile carries DER, so the PEM text is parsed first; text that does not parse would
    // give a null certificate and an empty array here, not an error.
    protocol.serverCertificate = QSslCertificate(QByteArray(kServerCertificatePem), QSsl::Pem).toDer();
    protocol.deadPeerDetectionRate = platform::IKEv2DeadPeerDetectionRate::High;
    protocol.useExtendedAuthentication = true;
    platform::IKEv2Profile profile;
    profile.localizedDescription = "SUB-1";
    profile.isEnabled = true;
    profile.isOnDemandEnabled = onDemand;
    if (onDemand)
        profile.onDemandRules = {platform::OnDemandRule{0}};
    profile.protocolConfiguration = protocol;
    return profile;
}

// A charon that accepts every command the service sends, has no SAs and knows the status events.
inline void scriptAcceptingCharon(FakeViciServer& vici)
{
    using platform::ViciPacket;
    using platform::ViciPacketType;
    const ViciPacket ok{ViciPacketType::CmdResponse, {}, platform::ViciMessage().set("success", "yes")};
    for (const char* command :
            {"load-conn", "load-shared", "initiate", "terminate", "unload-shared", "unload-conn"})
        vici.script(command, {ok});
    // SAs arrive as list-sa events ahead of the closing response, so an empty response with no
    // events before it reads as "none".
    vici.script("list-sas", {ViciPacket{ViciPacketType::CmdResponse, {}, {}}});
    for (const char* event : {"ike-updown", "child-updown", "list-sa"})
        vici.knowEvent(event);
}

} // namespace ravix::test
