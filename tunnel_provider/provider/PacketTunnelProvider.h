#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/APIManager.h"
#include "api_client/ConnectModel.h"
#include "api_client/ServiceModel.h"
#include "openvpn_adapter/OpenVPNAdapterDelegate.h"
#include "platform/async/CancellationToken.h"
#include "platform/async/Clock.h"
#include "platform/async/DelayedCall.h"
#include "platform/log/Log.h"
#include "platform/netext/host/ProviderHost.h"
#include "shared/KeychainStorage.h"
#include "tunnel_provider/provider/BackendNameResolver.h"
#include "tunnel_provider/provider/OpenVPNConnectStep.h"
#include "tunnel_provider/OpenVPNMessageResponse.h"
#include "tunnel_provider/ProviderConfig.h"
#include "tunnel_provider/provider/TunnelAdapter.h"
#include "tunnel_provider/provider/TunnelPlatform.h"
#include "tunnel_provider/provider/TunnelReachability.h"

namespace ravix {

// What a provider is made with. The defaults are the real parts of ravix-tunnel; tests replace them.
struct PacketTunnelProviderEnvironment
{
    TunnelPlatform* platform = nullptr; // nullptr: ravix-netd through the provider host
    std::function<std::unique_ptr<TunnelAdapter>()> makeAdapter;  // empty: an EngineTunnelAdapter
    std::unique_ptr<TunnelReachability> reachability;             // null: an EngineTunnelReachability
    APIManager* apiManager = nullptr;                             // nullptr: APIManager::shared()
    platform::Clock* clock = nullptr;                             // nullptr: Clock::system()
    KeychainStorage::Location storeLocation;                      // the token and status files
    std::function<std::optional<std::string>()> deviceIdentifier; // empty: macAddress()
    std::optional<std::string> bundleIdentifier;                  // nullopt: mainBundleIdentifier()
    // A backend named by a host name behind a stub resolver on loopback is looked up by the provider
    // itself, at the stub's upstream servers: under the block only the provider's own queries pass.
    ResolverFiles resolverFiles;
    // Backend certificates (PEM) trusted beside the system's. Parsed once the start wait runs: parsing
    // sets up TLS, which the wait has time for.
    QByteArray trustedCertificates;
};

// The packet-tunnel provider of ravix-tunnel. ravix-netd calls its lifecycle (start, stop, sleep,
// wake, app messages); it fetches its own credentials and profile from the backend in a connect loop,
// hands them to the OpenVPN engine, passes the engine's network settings to ravix-netd and answers
// the application's messages with its status. Everything runs on one event-loop thread.
//
// Where the provider "ends its process" it calls TunnelPlatform::exitProcess(0) and does nothing
// more: later calls and the remaining steps of a running sequence are dropped.
class PacketTunnelProvider : public platform::PacketTunnelProvider,
                             public OpenVPNAdapterDelegate,
                             public OpenVPNPacketFlow
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kStartWait{3000};  // before the connect loop
    static constexpr std::chrono::milliseconds kResetPause{5000}; // in the loop's reset state
    // How long the error that ends a tunnel before it was ever up (a refused profile, a fatal error of
    // the engine) waits for the application's status question before the tunnel goes without it.
    static constexpr std::chrono::milliseconds kRefusedStatusWait{10000};
    static constexpr double kReachabilityReconnectSeconds = 3.0;
    static constexpr int kAppUpdateStopReason = 16;
    static constexpr int kProtocolFamilyIPv4 = 2;
    static constexpr char kPauseReason[] = "App Request to Pause";

    explicit PacketTunnelProvider(PacketTunnelProviderEnvironment environment = {},
            QObject* parent = nullptr);
    ~PacketTunnelProvider() override;

    // Lifecycle, called by the platform.
    void startTunnel(const platform::Json& options, StartCompletion completion) override;
    void stopTunnel(int reason, StopCompletion completion) override;
    void handleAppMessage(const QByteArray& message, platform::AppMessageCompletion completion) override;
    void sleep(StopCompletion completion) override;
    void wake() override;

    // The connect loop.
    void configureAPIManager();
    QCoro::Task<> startConnectLoop(); // never throws
    void cancelConnectTask();
    void fullStop();

    // The adapter bridge: one connect attempt.
    void configureAdapter(const ConnectModel& connectInfo); // throws OpenVPNConnectError, OpenVPNAdapterError
    // Advances the step once; throws OpenVPNConnectError (evaluationFailed) only for a refused profile.
    void connectAdapter(const ConnectModel& connectInfo);
    void reconnectAfterReachabilityChange(int status);

    // The provider configuration from the platform's protocol; nothing when it has none.
    std::optional<ProviderConfig> setProviderConfig(
            const std::optional<platform::TunnelProviderProtocol>& protocol) const;

    // Adapter delegate.
    void configureTunnel(std::optional<OpenVPNNetworkSettings> settings,
            OpenVPNAdapterDelegate::SettingsCompletion completion) override;
    void handleEvent(OpenVPNAdapterEvent event, const QString& message) override;
    void handleError(const OpenVPNAdapterError& error) override;
    void handleLogMessage(const QString& line) override;

    // Packet flow (unused by the openvpn engine, which owns the tunnel device).
    void readPackets(ReadCompletion completion) override;
    bool writePackets(const std::vector<QByteArray>& packets, const std::vector<int>& families) override;

    // Writes `text` as "[Log] <text>" at error level when the stored configuration is in debug mode.
    void debugLog(std::string_view text) const;

    // State, for the platform host and tests.
    const std::optional<OpenVPNMessageResponse>& status() const { return m_status; }
    const std::optional<ConnectModel>& connectInfo() const { return m_connectInfo; }
    const std::optional<ProviderConfig>& config() const { return m_config; }
    const OpenVPNConnectStep& step() const { return m_step; }
    bool isNeedTerminated() const { return m_isNeedTerminated; }
    std::int64_t reconnectCount() const { return m_reconnectCount; }
    std::optional<int> event() const { return m_event; }
    using QObject::event; // the event handler stays beside the accessor
    bool hasTask() const { return m_task != nullptr; }
    bool hasEnded() const { return m_ended; }

signals:
    void statusChanged(); // `status` was written

private:
    class HostPlatform;
    struct LoopError;

    QCoro::Task<> runStart(StartCompletion completion);
    platform::Clock::TimePoint startWaitDeadline() const; // kStartWait after the start was asked
    QCoro::Task<> runConnectLoop(ProviderConfig config, std::shared_ptr<platform::CancellationSource> task);
    QCoro::Task<> pinBackendName(std::string baseURL);
    // Runs the current state once; false when the loop must end (its own way of ending already taken).
    QCoro::Task<bool> runState(const ProviderConfig& config, std::optional<ServiceModel>& service,
            platform::CancellationToken token);
    QCoro::Task<> handleLoopError(std::optional<ServiceModel> service, std::string description,
            bool unauthorized);
    // A profile the engine refused: stop for good with the reason as the status (see kRefusedStatusWait).
    QCoro::Task<> stopRefused(std::string subID);
    // Cancels the tunnel with `error` once the application has read the status that says why, or
    // after kRefusedStatusWait when nobody asks (a start on demand).
    void cancelAfterStatus(platform::ProviderError error);
    void cancelPendingEnd(); // now, when cancelAfterStatus() waits
    void setStatus(std::optional<OpenVPNMessageResponse> status);
    void setConnectingStatus();
    TunnelAdapter& adapter();
    void endProcess();
    void setupKeychain(const ProviderConfig& config);
    // The device identifier read earlier into `early` (used once), else read now.
    std::optional<std::string> takeDeviceID(std::optional<std::optional<std::string>>& early);
    void trustCertificates(); // the environment's, once
    void trackReachability();

    PacketTunnelProviderEnvironment m_environment;
    std::unique_ptr<HostPlatform> m_hostPlatform;
    TunnelPlatform& m_platform;
    APIManager& m_apiManager;
    PinnedNameNetworkAccess* m_backendAccess; // the API manager's session, the process's one
    platform::Clock& m_clock;

    platform::Logger m_logger{"PacketTunnel", "OpenVPN"};
    std::unique_ptr<TunnelAdapter> m_vpnAdapter;
    std::unique_ptr<TunnelReachability> m_vpnReachability;
    std::function<void(int)> m_reachabilityCallback; // registered by the last connect attempt
    StopCompletion m_stopHandler;
    std::optional<ProviderConfig> m_config;
    std::optional<int> m_event;
    std::int64_t m_reconnectCount = 0;
    std::shared_ptr<platform::CancellationSource> m_task; // the running (or finished) connect loop
    OpenVPNConnectStep m_step;
    std::optional<OpenVPNMessageResponse> m_status;
    std::optional<ConnectModel> m_connectInfo;
    bool m_isNeedTerminated = false;
    // The device identifier read during the start wait, for the first restart of the loop that follows it.
    std::optional<std::optional<std::string>> m_waitDeviceID;
    // The device identifier read while the service request was on its way, for the terminate after it.
    std::optional<std::optional<std::string>> m_terminateDeviceID;
    std::shared_ptr<KeychainStorage> m_keychain;
    std::unique_ptr<platform::DelayedCall> m_pendingEnd; // cancelAfterStatus()
    std::optional<platform::ProviderError> m_endError;   // what that cancel will carry
    std::string m_refusal;                               // why a profile was refused, as the adapter said it
    StartCompletion m_startHandler;                      // the start's, until the engine's first CONNECTED
    bool m_everConnected = false;                        // the engine was connected once
    bool m_engineConnected =
            false;              // between the engine's CONNECTED and its next RECONNECTING or DISCONNECTED
    bool m_serverPause = false; // a busy server's refusal for now: the engine's next restart is its pause
    bool m_ended = false;
};

} // namespace ravix
