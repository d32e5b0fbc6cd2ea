#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api_client/APIVocabulary.h"
#include "api_client/ConnectModel.h"
#include "platform/async/CancellationToken.h"
#include "platform/async/Clock.h"
#include "platform/log/Log.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "shared/KeychainStorage.h"
#include "tunnel_provider/OpenVPNConfig.h"
#include "tunnel_provider/OpenVPNMessageRequest.h"
#include "tunnel_provider/OpenVPNMessageResponse.h"
#include "vpn_control/CurrentVPN.h"
#include "vpn_control/VPNManagerBackends.h"
#include "vpn_control/VPNType.h"

namespace ravix::platform {
class NetdClient;
} // namespace ravix::platform

namespace ravix {

class SystemExtension;

// The one object of the application through which every tunnel operation passes: it owns the two
// tunnel back-ends (a new one of a kind for every profile load), the record of the VPN it believes is
// up, the activation of the tunnel provider, and the disconnect and reset of both kinds.
//
// Lives on the main thread; its coroutines interleave at their waits, so a record or back-end may change
// under a running operation: every operation takes the back-end it works on into a local reference and
// looks at the field again after each wait. Waits run on the injected clock and end at once with
// platform::CancelledError when the caller's token is cancelled. Back-end errors pass to the caller
// unchanged unless an operation says otherwise.
class VPNManager : public QObject
{
    Q_OBJECT

public:
    using Token = platform::CancellationToken;
    using Milliseconds = std::chrono::milliseconds;
    using BundleIdentifierSource = std::function<std::optional<std::string>()>;

    static constexpr Milliseconds kStartSettleWait{3000};     // after a tunnel start, before name and date
    static constexpr Milliseconds kIKEv2OnDemandOffWait{200}; // after switching IKEv2 on demand off
    static constexpr Milliseconds kOpenVPNOnDemandOffWait{1000};
    static constexpr Milliseconds kStopOnDemandOffWait{200}; // the same in a stop without removal
    static constexpr Milliseconds kResetOnDemandOffWait{200};
    static constexpr Milliseconds kDisconnectPause{200}; // after each kind of a disconnect
    static constexpr int kPreferencesTimeout = 5;        // seconds a preferences load may take

    struct Options
    {
        std::shared_ptr<VPNBackendFactory> factory; // nullptr: makeSystemVPNBackendFactory()
        platform::Clock* clock = nullptr;           // nullptr: Clock::system()
        KeychainStorage::Location keychainLocation{};
        BundleIdentifierSource bundleIdentifier;         // empty: this process's own
        platform::NetdClient* extensionClient = nullptr; // answers activations; nullptr: NetdClient::shared()
    };

    explicit VPNManager(Options options, QObject* parent = nullptr);
    explicit VPNManager(QObject* parent = nullptr); // over the real back-ends
    ~VPNManager() override;

    // The process's instance, made on first use over the real back-ends.
    static VPNManager& shared();

    // Stores the settings and starts the restore of the tunnel that is still up; returns before it ends
    // (restored() follows).
    void setup(bool ikev2AutoConnect, OpenVPNConfig config, bool isDebugMode);

    // Builds and saves the profile of `subID` for the kind. Throws VPNConnectError(notFoundConnectInfo)
    // without stored OpenVPN settings or with an incomplete IKEv2 connect info.
    QCoro::Task<> loadVPN(VPNType type, ConnectModel connectInfo, std::string subID,
            std::optional<QByteArray> cryptionKeyData, Token token = {});
    // Starts the kind's tunnel and, 3 seconds later, records its name and start date. Throws
    // VPNConnectError(notFoundService) without a back-end of the kind; then, as after any failed start,
    // no record is left claiming a tunnel.
    QCoro::Task<> startVPN(VPNType type, Token token = {});
    // The provider's answer when the current VPN is an OpenVPN one with a back-end; else nothing at once.
    QCoro::Task<std::optional<OpenVPNMessageResponse>> sendProviderMessage(OpenVPNMessageRequest request);
    // IKEv2: the system's IKEv2 status, always present. OpenVPN: the selected profile's, or nothing.
    std::optional<platform::VPNStatus> getStatus(VPNType type);
    // Refreshes and returns the current record's start date; nothing without a record.
    std::optional<QDateTime> connectedDate();

    QCoro::Task<> disableConfigure(VPNType type, Token token = {});
    QCoro::Task<> stopAndRemoveVPN(VPNType type, Token token = {});
    QCoro::Task<> stopVPN(VPNType type, Token token = {});
    QCoro::Task<> removeVPN(VPNType type, Token token = {});
    QCoro::Task<> waitDisconnected(VPNType type, Token token = {});

    // Stops and removes the tunnels of both kinds, IKEv2 first; a failing kind is logged and the other
    // still taken down. Never fails and is not cancelled with its caller. A call while one runs starts
    // nothing new and returns when the running one has ended.
    QCoro::Task<> disconnect();
    // Stops and removes every profile of both kinds, also ones this process did not make. Stops at the
    // first failure and throws it (after logging it); `current` is then left as it was.
    QCoro::Task<> resetAll();

    bool isConnectedVPN() const { return current.has_value(); }
    std::optional<VPNType> getCurrentVPNType() const { return current ? current->type : std::nullopt; }
    std::optional<std::string> getCurrentVPNSubID() const { return current ? current->subID : std::nullopt; }

    // Activation of the tunnel provider; the outcome arrives later in isLaunchSysex(), and an
    // activation that needs the member's approval also emits approvalSettingsRequested().
    void installSystemExtension();
    void uninstallSystemExtension();
    bool isLaunchSysex() const;
    // The last activation failed because ravix-netd does not run (not because of the member's access).
    bool isServiceNotRunning() const;

    // Follows the connection to ravix-netd: lost (the service stopped or died) until it is back. A
    // service never reached since start counts as reachable; its first request says otherwise. The
    // manager watches its extension client from the start; the application adds the process's client.
    void watchService(platform::NetdClient& client);
    bool isServiceReachable() const { return m_isServiceReachable; }

    // A wait of a connection attempt: `duration` on the clock, or less when a watched service reports a
    // tunnel connected meanwhile (or since the last start), so that the member sees it at once. `consume`
    // takes that report: the next wait is a whole one again. Throws CancelledError with `token`.
    QCoro::Task<> waitUnlessConnected(Milliseconds duration, bool consume, Token token = {});

    std::shared_ptr<OpenVPNBackend> openVPNBackend() const { return m_openVPN; }
    std::shared_ptr<IKEv2Backend> ikev2Backend() const { return m_ikev2VPN; }
    KeychainStorage& keychain() { return m_keychain; }
    platform::Clock& clock() const { return m_clock; }
    bool isRestoring() const { return m_isRestoring; }

    // Fields the application and the connection attempt read and write directly.
    std::optional<CurrentVPN> current;
    platform::VPNStatus vpnStatus = platform::VPNStatus::Invalid;
    bool isDisconnecting = false;
    bool isNeedTerminated = false; // the service in use is a dynamic-IP one: its end is told to the backend
    bool ikev2AutoConnect = false;
    std::optional<OpenVPNConfig> openVPNCofig;
    bool isDebugMode = false;

signals:
    void restored();     // the restore begun by setup() has ended
    void disconnected(); // a disconnect has ended
    // An activation needs the member's approval (the member may not use the tunnel service yet);
    // emitted at every such answer; isLaunchSysex() turns false shortly after. There is no settings
    // pane to open here: whoever shows the member how to get access listens.
    void approvalSettingsRequested();
    void serviceReachabilityChanged(); // isServiceReachable() changed
    void tunnelConnected();            // a watched service reported a tunnel connected

private:
    QCoro::Task<> restore();
    QCoro::Task<> runDisconnect();
    QCoro::Task<> loadOpenVPN(ConnectModel connectInfo, std::string subID, std::optional<QByteArray> key,
            Token token);
    QCoro::Task<> loadIKEv2(ConnectModel connectInfo, std::string subID, Token token);
    QCoro::Task<> stopKind(VPNType type, bool remove, Token token);
    std::optional<std::string> bundleIdentifier() const;
    SystemExtension& systemExtension();

    std::shared_ptr<VPNBackendFactory> m_factory;
    platform::Clock& m_clock;
    BundleIdentifierSource m_bundleIdentifier;
    platform::NetdClient* m_extensionClient;
    KeychainStorage m_keychain;
    std::shared_ptr<OpenVPNBackend> m_openVPN;
    std::shared_ptr<IKEv2Backend> m_ikev2VPN;
    std::unique_ptr<SystemExtension> m_systemExtension;
    platform::Logger m_logger; // the default logger
    bool m_isRestoring = false;
    bool m_isServiceReachable = true;
    bool m_connectedReported = false; // a tunnel was reported connected since the last start, not yet taken
};

} // namespace ravix
