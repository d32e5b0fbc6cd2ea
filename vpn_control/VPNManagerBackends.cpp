#include "vpn_control/VPNManagerBackends.h"

#include "tunnel_provider/OpenVPNService.h"

namespace ravix {

namespace {

constexpr char kIKEv2Unavailable[] = "[IKEv2] The IKEv2 service is not available";

TunnelProfileState stateOf(const platform::TunnelProviderManager& manager)
{
    return {manager.localizedDescription(), manager.connection().status(), manager.connection().connectedDate()};
}

// OpenVPNService seen through the manager's narrow surface.
class OpenVPNServiceBackend final : public OpenVPNBackend
{
public:
    explicit OpenVPNServiceBackend(std::optional<OpenVPNConfig> config)
        : m_service(std::make_unique<OpenVPNService>(std::move(config)))
    {
    }

    QCoro::Task<> initilize(std::optional<std::string> subID, Token token) override
    {
        return m_service->initilize(std::move(subID), std::move(token));
    }
    QCoro::Task<> configureProfile(OpenVPNConfig config, Token token) override
    {
        return m_service->configureProfile(std::move(config), std::move(token));
    }
    QCoro::Task<> start(Token token) override { return m_service->start(std::move(token)); }
    QCoro::Task<> stop(Token token) override { return m_service->stop(std::move(token)); }
    QCoro::Task<> remove(Token token) override { return m_service->remove(std::move(token)); }
    QCoro::Task<> stopAndRemove(Token token) override { return m_service->stopAndRemove(std::move(token)); }
    QCoro::Task<> disableProfile(int timeout, bool isWaitDisconnect, Token token) override
    {
        return m_service->disableProfile(timeout, isWaitDisconnect, std::move(token));
    }
    QCoro::Task<> waitDisconnected(Token token) override
    {
        return m_service->waitDisconnected(OpenVPNStep::config, nullptr, std::move(token));
    }
    QCoro::Task<std::optional<OpenVPNMessageResponse>> openVPNMessage(OpenVPNMessageRequest request) override
    {
        return m_service->openVPNMessage(request);
    }
    std::optional<QDateTime> getConncetionTime() override { return m_service->getConncetionTime(); }

    std::optional<std::vector<TunnelProfileState>> managers() const override
    {
        if (!m_service->managers)
            return std::nullopt;
        std::vector<TunnelProfileState> states;
        for (const auto& manager : *m_service->managers) {
            if (manager)
                states.push_back(stateOf(*manager));
        }
        return states;
    }

    std::optional<TunnelProfileState> providerManager() const override
    {
        if (!m_service->providerManager)
            return std::nullopt;
        return stateOf(*m_service->providerManager);
    }

private:
    std::unique_ptr<OpenVPNService> m_service;
};

// Stands in for the IKEv2 service until it is part of the build.
class UnavailableIKEv2Backend final : public IKEv2Backend
{
public:
    QCoro::Task<> saveProfile(ConnectModel, std::string, Token) override { co_return fail(); }
    QCoro::Task<> start(Token) override { co_return fail(); }
    QCoro::Task<> stop(Token) override { co_return; }
    QCoro::Task<> stopAndRemove(Token) override { co_return; }
    QCoro::Task<> waitDisconnected(Token) override { co_return; }
    QCoro::Task<> remove(int, Token) override { co_return; }
    QCoro::Task<> disableProfile(int, bool, Token) override { co_return; }
    QCoro::Task<platform::VPNStatus> getStatus(int, Token) override { co_return platform::VPNStatus::Invalid; }
    std::optional<std::string> getProfileName() override { return std::nullopt; }
    std::optional<QDateTime> getConnectionTime() override { return std::nullopt; }

private:
    [[noreturn]] static void fail() { throw IKEv2BackendError(IKEv2BackendError::Kind::other, kIKEv2Unavailable); }
};

class SystemVPNBackendFactory final : public VPNBackendFactory
{
public:
    std::shared_ptr<OpenVPNBackend> makeOpenVPN(std::optional<OpenVPNConfig> config) override
    {
        return std::make_shared<OpenVPNServiceBackend>(std::move(config));
    }
    std::shared_ptr<IKEv2Backend> makeIKEv2(std::optional<ConnectModel>, std::optional<std::string>, bool, bool) override
    {
        return std::make_shared<UnavailableIKEv2Backend>();
    }
    platform::VPNStatus ikev2Status() override { return platform::VPNStatus::Invalid; }
};

} // namespace

bool hasIKEv2Credentials(const ConnectModel& connectInfo)
{
    return connectInfo.publicIP && connectInfo.serverIP && connectInfo.accessID && connectInfo.accessPassword
            && connectInfo.cert;
}

std::shared_ptr<VPNBackendFactory> makeSystemVPNBackendFactory()
{
    return std::make_shared<SystemVPNBackendFactory>();
}

} // namespace ravix
