#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/CancellationToken.h"
#include "platform/async/Clock.h"
#include "platform/netext/client/NetdClient.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "tunnel_provider/OpenVPNConfig.h"
#include "tunnel_provider/OpenVPNMessageRequest.h"
#include "tunnel_provider/OpenVPNMessageResponse.h"

namespace ravix {

// The operation a failure of the profile service belongs to.
enum class OpenVPNStep { config, load, start, stop, remove, profileRead };

// The profile service's error. Only notFoundManager, failMessaging and timeout are raised here; the
// texts live in the description payloads.
class OpenVPNError : public std::exception
{
public:
    enum class Kind {
        notFoundManager,
        notFoundCert,
        constraints,
        failSaveProfile,
        failRemoveProfile,
        failMessaging,
        timeout
    };

    static OpenVPNError notFoundManager(OpenVPNStep step, std::string description);
    static OpenVPNError notFoundCert(OpenVPNStep step, std::string description);
    static OpenVPNError constraints(OpenVPNStep step, std::string description);
    static OpenVPNError failSaveProfile(std::string description);
    static OpenVPNError failRemoveProfile(std::string description);
    static OpenVPNError failMessaging(std::string description);
    static OpenVPNError timeout();

    Kind kind() const { return m_kind; }
    std::optional<OpenVPNStep> step() const { return m_step; }
    const std::string& description() const { return m_description; }
    const char* what() const noexcept override;

    bool operator==(const OpenVPNError& other) const
    {
        return m_kind == other.m_kind && m_step == other.m_step && m_description == other.m_description;
    }

private:
    OpenVPNError(Kind kind, std::optional<OpenVPNStep> step, std::string description);

    Kind m_kind;
    std::optional<OpenVPNStep> m_step;
    std::string m_description;
};

// The application-side owner of the packet-tunnel profiles kept by ravix-netd: loads and selects them
// by name, writes the protocol settings and provider configuration, starts and stops the tunnel,
// switches on demand off, removes profiles, reads status, connected date and name, and sends provider
// messages. Operations run on the main thread and interleave at their waits; every wait is a sleep on
// the injected clock, cancelled by the caller's token (CancelledError). Errors of ravix-netd arrive as
// platform::VPNError, unchanged.
class OpenVPNService : public QObject
{
    Q_OBJECT

public:
    using Manager = std::shared_ptr<platform::TunnelProviderManager>;
    using Token = platform::CancellationToken;

    static constexpr int kLoadTimeoutSeconds = 5;

    explicit OpenVPNService(std::optional<OpenVPNConfig> config,
            platform::NetdClient& client = platform::NetdClient::shared(),
            platform::Clock& clock = platform::Clock::system(), QObject* parent = nullptr);

    std::optional<std::vector<Manager>> managers; // the last finished list load; absent while one runs
    Manager providerManager;                      // the selected profile
    std::optional<OpenVPNConfig> config;
    bool isLoading = false; // a single-profile load is in flight

    QCoro::Task<> initilize(std::optional<std::string> subID, Token token = {});
    QCoro::Task<std::vector<Manager>> loadAllProfile(int timeout, Token token = {});
    QCoro::Task<> loadProfile(Manager manager, int timeout, Token token = {});
    QCoro::Task<> configureProfile(OpenVPNConfig config, Token token = {});
    QCoro::Task<> remove(Token token = {});
    QCoro::Task<> start(Token token = {});
    QCoro::Task<std::optional<OpenVPNMessageResponse>> openVPNMessage(OpenVPNMessageRequest request);
    QCoro::Task<> stop(Token token = {});
    QCoro::Task<> stopAndRemove(Token token = {});
    QCoro::Task<> waitDisconnected(OpenVPNStep step, Manager manager = nullptr, Token token = {});
    QCoro::Task<> saveProfile(OpenVPNConfig config, Token token = {});
    QCoro::Task<> disableProfile(int timeout, bool isWaitDisconnect, Token token = {});
    std::optional<QDateTime> getConncetionTime() const;
    QCoro::Task<std::optional<platform::VPNStatus>> getStatus(Token token = {});
    QCoro::Task<std::optional<std::string>> getProfileName(Token token = {});

private:
    struct ListLoad;
    static QCoro::Task<> runListLoad(QPointer<OpenVPNService> self, std::shared_ptr<ListLoad> load);
    static QCoro::Task<> runProfileLoad(QPointer<OpenVPNService> self, Manager manager,
            std::shared_ptr<bool> done);
    bool isDebugMode() const;
    Manager firstActiveOrFirst() const;

    platform::NetdClient& m_client;
    platform::Clock& m_clock;
};

} // namespace ravix
