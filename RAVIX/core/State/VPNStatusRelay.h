#pragma once

#include <QObject>

#include "platform/log/Log.h"
#include "platform/netext/wire/TunnelStatus.h"

namespace ravix {

namespace platform {
class EventBus;
class IKEv2Manager;
class NetdClient;
} // namespace platform

// Turns the tunnel platform's status changes (the member's OpenVPN profiles through ravix-netd, the
// IKEv2 connection) into one application-wide notification, "VPN_Status_Did_Change" with the new
// status, and writes each change with a connected date to the debug log. When the connection to
// ravix-netd is lost, a tunnel last said to be up is posted as disconnected.
class VPNStatusRelay : public QObject
{
    Q_OBJECT

public:
    VPNStatusRelay(platform::EventBus& bus, platform::NetdClient* netd, platform::IKEv2Manager* ikev2,
            QObject* parent = nullptr);

private:
    platform::EventBus& m_bus;
    platform::VPNStatus m_last = platform::VPNStatus::Invalid;
    platform::Logger m_logger{"RAVIX", "MainApp"};
};

} // namespace ravix
