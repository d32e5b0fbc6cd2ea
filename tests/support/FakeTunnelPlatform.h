#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "tunnel_provider/provider/TunnelPlatform.h"

namespace ravix::test {

// The platform side of a provider under test: hands out the protocol given, records settings,
// cancels, reasserting changes and the process exit; can be told to refuse network settings.
class FakeTunnelPlatform final : public TunnelPlatform
{
public:
    std::optional<platform::TunnelProviderProtocol> protocol;
    std::vector<std::optional<platform::TunnelNetworkSettings>> settings;
    std::vector<std::optional<platform::ProviderError>> cancels;
    std::vector<bool> reassertingChanges;
    std::optional<int> exitStatus;
    std::optional<platform::ProviderError> settingsError;         // answered to every settings request
    std::optional<std::chrono::steady_clock::time_point> askedAt; // when the start was asked

    std::optional<platform::TunnelProviderProtocol> protocolConfiguration() const override
    {
        return protocol;
    }
    std::optional<std::chrono::steady_clock::time_point> startAskedAt() const override { return askedAt; }
    void setTunnelNetworkSettings(std::optional<platform::TunnelNetworkSettings> given,
            SettingsCompletion completion) override
    {
        settings.push_back(std::move(given));
        if (completion)
            completion(settingsError);
    }
    void cancelTunnelWithError(std::optional<platform::ProviderError> error) override
    {
        cancels.push_back(std::move(error));
    }
    void setReasserting(bool value) override
    {
        m_reasserting = value;
        reassertingChanges.push_back(value);
    }
    bool reasserting() const override { return m_reasserting; }
    void exitProcess(int status) override { exitStatus = status; }

private:
    bool m_reasserting = false;
};

} // namespace ravix::test
