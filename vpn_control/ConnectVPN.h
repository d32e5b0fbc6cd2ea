#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/ServiceModel.h"
#include "vpn_control/ConnectVPNStatus.h"
#include "vpn_control/VPNStartStep.h"
#include "vpn_control/VPNType.h"

namespace ravix {

class APIManager;
class ConnectVPNCore;
class VPNManager;

namespace platform {
class EventBus;
}

// The connection attempts of one service-detail screen. start() runs one attempt in the background:
// release the service on the backend, fetch the connect info, save the tunnel profile, start the
// tunnel and wait for it, reset and start over at most five times, report a failure. The screens hear
// of it only through "Connect_VPN_Status", "Complete_VPN" and "List_Reset"; "Connect_VPN_Cancel"
// (from any sender) cancels the running attempt of every ConnectVPN.
//
// Cancelling ends every wait of the attempt at once; a backend request under way runs to its end. A new
// start cancels the running attempt and begins only when that one, and the clean-up it started, has
// ended, so two attempts never act on the tunnels at the same time. The attempt keeps what it needs
// alive itself: destroying the object neither cancels nor breaks a running attempt.
class ConnectVPN : public QObject
{
    Q_OBJECT

public:
    using DeviceIdentifierSource = std::function<std::optional<std::string>()>;

    // `macAddress` reads this device's identifier (default: the primary Ethernet address).
    explicit ConnectVPN(VPNManager& vpnManager, APIManager& apiManager,
            DeviceIdentifierSource macAddress = {}, platform::EventBus* bus = nullptr,
            QObject* parent = nullptr);
    // Over the process's VPN manager, API client and event bus.
    explicit ConnectVPN(QObject* parent = nullptr);
    ~ConnectVPN() override;

    // Cancels the running attempt, if any, and starts a new one; returns at once, never fails.
    void start(VPNType type, std::string subID, ServiceModel serviceData,
            std::optional<QByteArray> cryptionKey);
    // The same as "Connect_VPN_Cancel" for this object only.
    void cancelTask();

    // "Connect_VPN_Status" with `status`; nothing on an object that never started an attempt.
    void postStatus(ConnectVPNStatus status, const QVariantMap& userInfo = {});
    // "Complete_VPN" with the result and "publicIP".
    void postComplete(bool success, const QString& publicIP);
    // "[Log] <text>" at error level, only in the VPN manager's debug mode.
    void log(std::string_view text);

    // Where the latest attempt stands.
    const VPNStartStep& step() const;
    // True while an attempt or the clean-up it started still runs.
    bool isRunning() const;

signals:
    // The latest attempt, with its clean-up, has ended.
    void attemptEnded();

private:
    std::shared_ptr<ConnectVPNCore> m_core;
};

} // namespace ravix
