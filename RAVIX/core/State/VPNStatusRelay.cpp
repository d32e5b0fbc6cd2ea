/*
 * Each status change from either source runs through one lambda, which records it in m_last, logs
 * it when a connected date comes with it, and posts it on the event bus. The constructor makes the
 * connections, and a null source is skipped, so either may be absent.
 */
#include "RAVIX/core/State/VPNStatusRelay.h"

#include <QDateTime>
#include <QVariant>

#include "Utility/NotificationNames.h"
#include "platform/events/EventBus.h"
#include "platform/netext/client/IKEv2Manager.h"
#include "platform/netext/client/NetdClient.h"
#include "platform/netext/wire/TunnelStatus.h"

namespace ravix {

VPNStatusRelay::VPNStatusRelay(platform::EventBus& bus, platform::NetdClient* netd,
        platform::IKEv2Manager* ikev2, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
    const auto relay = [this](platform::VPNStatus status, const std::optional<QDateTime>& connectedDate) {
        m_last = status;
        if (connectedDate)
            m_logger.debug(connectedDate->toString().toStdString() + " - " + platform::vpnStatusName(status));
        m_bus.post(QString::fromLatin1(NotificationName::vpnStatusDidChange), QVariant::fromValue(status));
    };
    if (netd) {
        connect(netd, &platform::NetdClient::statusEvent, this,
                [relay](const QString&, platform::VPNStatus status,
                        const std::optional<QDateTime>& connectedDate) { relay(status, connectedDate); });
        // The service is gone, and with it whatever it said: no tunnel shows as up until it is back.
        connect(netd, &platform::NetdClient::connectionLost, this, [relay, this] {
            // With m_last still at its initial Invalid nothing has been relayed, so losing the
            // service posts nothing. Otherwise one Disconnected goes out and is remembered, so a
            // second loss straight after stays silent.
            if (m_last != platform::VPNStatus::Invalid && m_last != platform::VPNStatus::Disconnected)
                relay(platform::VPNStatus::Disconnected, std::nullopt);
        });
    }
    if (ikev2) {
        connect(ikev2, &platform::IKEv2Manager::statusChanged, this,
                [relay, ikev2] { relay(ikev2->status(), ikev2->connectedDate()); });
    }
}

} // namespace ravix
