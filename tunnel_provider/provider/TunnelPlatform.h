#pragma once

#include <chrono>
#include <optional>

#include "platform/netext/host/ProviderHost.h"
#include "platform/netext/wire/TunnelProfile.h"
#include "platform/netext/wire/TunnelNetworkSettings.h"

namespace ravix {

// What the packet-tunnel provider asks of the platform that runs it: ravix-netd through the provider
// host in ravix-tunnel, a fake in tests. Called on the event-loop thread only.
class TunnelPlatform
{
public:
    using SettingsCompletion = platform::PacketTunnelProvider::SettingsCompletion;

    virtual ~TunnelPlatform() = default;

    // The saved profile's protocol as it was at start; nothing before the start arrived.
    virtual std::optional<platform::TunnelProviderProtocol> protocolConfiguration() const = 0;
    // When the platform began this start (steady_clock); nothing when it does not say.
    virtual std::optional<std::chrono::steady_clock::time_point> startAskedAt() const = 0;
    // Applies (nullopt: removes) the tunnel's network settings; `completion` gets the platform's error.
    virtual void setTunnelNetworkSettings(std::optional<platform::TunnelNetworkSettings> settings,
            SettingsCompletion completion) = 0;
    // Asks the platform to stop the tunnel; it then calls the provider's stop.
    virtual void cancelTunnelWithError(std::optional<platform::ProviderError> error) = 0;
    virtual void setReasserting(bool reasserting) = 0;
    virtual bool reasserting() const = 0;
    // Ends the provider's process with `status`. Returns; the caller does nothing more afterwards.
    virtual void exitProcess(int status) = 0;
};

} // namespace ravix
