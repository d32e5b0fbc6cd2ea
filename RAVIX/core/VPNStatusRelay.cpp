/*
 * Turns the status changes of two tunnel sources into one event bus notification, so a listener
 * needs to know only the bus name and not which source sent it. The constructor does all the
 * wiring; afterwards the sources' signals drive the relay.
 */
#include "RAVIX/core/VPNStatusRelay.h"

#include <QDateTime>
#include <QVariant>

#include "Utility/NotificationNames.h"
#include "platform/events/EventBus.h"
#include "platform/netext/IKEv2Manager.h"
#include "platform/netext/NetdClient.h"
#include "platform/netext/TunnelTypes.h"

namespace ravix {

VPNStatusRelay::VPNStatusRelay(platform::EventBus& bus, platform::NetdClient* netd, platform::IKEv2Manager* ikev2,
        QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
    const auto relay = [this](platform::VPNStatus status, const std::optional<QDateTime>& connectedDate) {
        if (connectedDate)
            m_logger.debug(connectedDate->toString().toStdString() + " - " + platform::vpnStatusName(status));
        m_bus.post(QString::fromLatin1(NotificationName::vpnStatusDidChange), QVariant::fromValue(status));
    };
    // Either source may be null and is then left out.
    if (netd) {
        // With this object as the context, the connection ends when the relay is destroyed, so the
        // captured pointer is not used afterwards.
        connect(netd, &platform::NetdClient::statusEvent, this,
                [relay](const QString&, platform::VPNStatus status, const std::optional<QDateTime>& connectedDate) {
                    relay(status, connectedDate);
                });
    }
    if (ikev2) {
        // Status and date are read from the manager when the slot runs.
        connect(ikev2, &platform::IKEv2Manager::statusChanged, this,
                [relay, ikev2] { relay(ikev2->status(), ikev2->connectedDate()); });
    }
}

} // namespace ravix
