/*
 * Adapts the concrete OpenVPN and IKEv2 services to the abstract back-ends the VPN manager works
 * with. The function at the end hands out a factory, the factory makes back-ends, and each
 * back-end owns one service and passes calls, arguments and tasks on to it. Where the two sides
 * differ in shape, the adapter bridges the gap: profile objects become plain state values, a
 * synchronous stop becomes a task, and connect info becomes an IKEv2 config.
 */
#include "vpn_control/VPNManagerBackends.h"

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/netext/client/IKEv2Manager.h"
#include "shared/BundleIdentifier.h"
#include "vpn_control/OpenVPNService.h"
#include "vpn_control/IKEv2VPNService.h"
#include "vpn_control/VPNConnectError.h"

namespace ravix {

namespace {

// Takes a snapshot at the moment of the call. The result does not follow later changes of the
// connection, so callers must ask again for a fresh status.
TunnelProfileState stateOf(const platform::TunnelProviderManager& manager)
{
    return {manager.localizedDescription(), manager.connection().status(),
            manager.connection().connectedDate()};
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
        // The interface has no step parameter, so every wait through this back-end uses the fixed
        // step config.
        return m_service->waitDisconnected(OpenVPNStep::config, nullptr, std::move(token));
    }
    QCoro::Task<std::optional<OpenVPNMessageResponse>> openVPNMessage(OpenVPNMessageRequest request) override
    {
        return m_service->openVPNMessage(request);
    }
    std::optional<QDateTime> getConncetionTime() override { return m_service->getConncetionTime(); }

    std::optional<std::vector<TunnelProfileState>> managers() const override
    {
        // Absent and empty are different answers: absent means the service holds no list, while an
        // empty vector means it holds one without usable entries.
        if (!m_service->managers)
            return std::nullopt;
        std::vector<TunnelProfileState> states;
        for (const auto& manager : *m_service->managers) {
            // Null entries are skipped, so positions need not match the service's list: three
            // entries with a null in the middle give two states.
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

// IKEv2VPNService seen through the manager's narrow surface.
class IKEv2ServiceBackend final : public IKEv2Backend
{
public:
    explicit IKEv2ServiceBackend(std::unique_ptr<IKEv2VPNService> service)
        : m_service(std::move(service))
    {
    }

    QCoro::Task<> saveProfile(ConnectModel connectInfo, std::string subID, Token token) override
    {
        auto config = IKEv2Config::fromConnectInfo(connectInfo, subID);
        // The conversion can yield nothing, so this check must stay ahead of the dereference
        // below. Because this is a coroutine, the exception is kept in the task and reaches the
        // caller on co_await, not at the call itself.
        if (!config)
            throw VPNConnectError(VPNConnectError::Case::notFoundConnectInfo);
        co_await m_service->saveProfile(std::move(*config), std::move(token));
    }
    QCoro::Task<> start(Token token) override { return m_service->start(std::move(token)); }
    QCoro::Task<> stop(Token) override
    {
        // The service's stop is a plain call without a token, so cancelling has no effect on it.
        // The co_return below makes the function a coroutine, which gives callers a task to await
        // as with the other operations.
        m_service->stop();
        co_return;
    }
    QCoro::Task<> stopAndRemove(Token token) override { return m_service->stopAndRemove(std::move(token)); }
    QCoro::Task<> waitDisconnected(Token token) override
    {
        return m_service->waitDisconnected(std::move(token));
    }
    QCoro::Task<> remove(int timeout, Token token) override
    {
        return m_service->remove(timeout, std::move(token));
    }
    QCoro::Task<> disableProfile(int timeout, bool isWaitDisconnect, Token token) override
    {
        return m_service->disableProfile(timeout, isWaitDisconnect, std::move(token));
    }
    QCoro::Task<std::optional<platform::VPNStatus>> getStatus(int timeout, Token token) override
    {
        return m_service->getStatus(timeout, std::move(token));
    }
    std::optional<std::string> getProfileName() override { return m_service->getProfileName(); }
    std::optional<QDateTime> getConnectionTime() override { return m_service->getConnectionTime(); }

private:
    std::unique_ptr<IKEv2VPNService> m_service;
};

class SystemVPNBackendFactory final : public VPNBackendFactory
{
public:
    std::shared_ptr<OpenVPNBackend> makeOpenVPN(std::optional<OpenVPNConfig> config) override
    {
        return std::make_shared<OpenVPNServiceBackend>(std::move(config));
    }
    std::shared_ptr<IKEv2Backend> makeIKEv2(std::optional<ConnectModel> connectInfo,
            std::optional<std::string> subID, bool isAutoConnect, bool isDebugMode) override
    {
        return std::make_shared<IKEv2ServiceBackend>(
                getIKEv2Service(connectInfo, subID, isAutoConnect, isDebugMode, m_keychain));
    }
    // Asks the process-wide manager directly, so no back-end or service has to be made first.
    platform::VPNStatus ikev2Status() override { return platform::IKEv2Manager::shared().status(); }

private:
    // Made once with the factory and passed to getIKEv2Service for each IKEv2 back-end, so they
    // all work under the same bundle identifier.
    platform::SecretServiceKeychain m_keychain{QString::fromStdString(mainBundleIdentifier())};
};

} // namespace

std::shared_ptr<VPNBackendFactory> makeSystemVPNBackendFactory()
{
    return std::make_shared<SystemVPNBackendFactory>();
}

} // namespace ravix
