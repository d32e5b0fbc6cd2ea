#pragma once

#include <QByteArray>
#include <QDateTime>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_client/ConnectModel.h"
#include "platform/async/CancellationToken.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "tunnel_provider/OpenVPNConfig.h"
#include "tunnel_provider/OpenVPNMessageRequest.h"
#include "tunnel_provider/OpenVPNMessageResponse.h"

namespace ravix {

// What the VPN manager needs of its two tunnel back-ends, so that it can run over the real services
// or over fakes. Every operation runs on the main thread; a wait inside one ends at once with
// platform::CancelledError when `token` is cancelled. Errors of the real services pass through unchanged.

// One loaded packet-tunnel profile as the manager sees it.
struct TunnelProfileState
{
    std::optional<std::string> name; // localizedDescription: the service ID
    platform::VPNStatus status = platform::VPNStatus::Invalid;
    std::optional<QDateTime> connectedDate;
};

// The OpenVPN back-end: the packet-tunnel profile service (OpenVPNService).
class OpenVPNBackend
{
public:
    using Token = platform::CancellationToken;

    virtual ~OpenVPNBackend() = default;

    // Loads the application's profiles and selects the one named `subID` (else the first).
    virtual QCoro::Task<> initilize(std::optional<std::string> subID, Token token) = 0;
    // Writes the selected (or a new) profile from `config` and saves it.
    virtual QCoro::Task<> configureProfile(OpenVPNConfig config, Token token) = 0;
    virtual QCoro::Task<> start(Token token) = 0;
    virtual QCoro::Task<> stop(Token token) = 0;
    virtual QCoro::Task<> remove(Token token) = 0;
    virtual QCoro::Task<> stopAndRemove(Token token) = 0; // every profile of the application
    virtual QCoro::Task<> disableProfile(int timeout, bool isWaitDisconnect, Token token) = 0;
    virtual QCoro::Task<> waitDisconnected(Token token) = 0;
    // The provider's answer, nothing when it gave none.
    virtual QCoro::Task<std::optional<OpenVPNMessageResponse>> openVPNMessage(
            OpenVPNMessageRequest request) = 0;
    // Throws when the date cannot be read.
    virtual std::optional<QDateTime> getConncetionTime() = 0;

    // The last finished profile list load (absent while none has finished) and the selected profile.
    virtual std::optional<std::vector<TunnelProfileState>> managers() const = 0;
    virtual std::optional<TunnelProfileState> providerManager() const = 0;
};

// The IKEv2 back-end: the IKEv2 service (IKEv2VPNService) with its profile, password and certificate
// items. Throws IKEv2Error or platform::VPNError, or platform::CancelledError from a cancelled wait.
class IKEv2Backend
{
public:
    using Token = platform::CancellationToken;

    virtual ~IKEv2Backend() = default;

    // Saves the profile of `subID` from the connect info (all five texts present).
    virtual QCoro::Task<> saveProfile(ConnectModel connectInfo, std::string subID, Token token) = 0;
    virtual QCoro::Task<> start(Token token) = 0;
    virtual QCoro::Task<> stop(Token token) = 0;
    virtual QCoro::Task<> stopAndRemove(Token token) = 0;
    virtual QCoro::Task<> waitDisconnected(Token token) = 0;
    virtual QCoro::Task<> remove(int timeout, Token token) = 0;
    virtual QCoro::Task<> disableProfile(int timeout, bool isWaitDisconnect, Token token) = 0;
    // Loads the preferences (giving up after `timeout` seconds) and returns the tunnel's status.
    virtual QCoro::Task<std::optional<platform::VPNStatus>> getStatus(int timeout, Token token) = 0;
    virtual std::optional<std::string> getProfileName() = 0;
    virtual std::optional<QDateTime> getConnectionTime() = 0;
};

// Makes the back-ends: a new one of a kind for every profile load of that kind.
class VPNBackendFactory
{
public:
    virtual ~VPNBackendFactory() = default;

    virtual std::shared_ptr<OpenVPNBackend> makeOpenVPN(std::optional<OpenVPNConfig> config) = 0;
    // `connectInfo` and `subID` are absent for a back-end made only to look at or remove the profile.
    virtual std::shared_ptr<IKEv2Backend> makeIKEv2(std::optional<ConnectModel> connectInfo,
            std::optional<std::string> subID, bool isAutoConnect, bool isDebugMode) = 0;
    // The status of the system's IKEv2 tunnel, read without loading anything.
    virtual platform::VPNStatus ikev2Status() = 0;
};

// The real back-ends: OpenVPNService over ravix-netd, and IKEv2VPNService over the process's IKEv2
// manager with its items in the member's secret service (under the application's bundle identifier).
std::shared_ptr<VPNBackendFactory> makeSystemVPNBackendFactory();

} // namespace ravix
