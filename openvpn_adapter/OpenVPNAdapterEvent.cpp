/*
 * Turns the engine's textual state names into adapter events through one constant lookup table,
 * whose result OpenVPNAdapter::handleState() branches on.
 */
#include "openvpn_adapter/OpenVPNAdapterEvent.h"

#include <QHash>

namespace ravix {

OpenVPNAdapterEvent eventForEngineState(const QString& stateName)
{
    // Built on the first call and only read afterwards. Pause and Resume have no entry because
    // pause() and resume() report them directly.
    static const QHash<QString, OpenVPNAdapterEvent> kEvents{
            {QStringLiteral("CONNECTED"), OpenVPNAdapterEvent::Connected},
            {QStringLiteral("RECONNECTING"), OpenVPNAdapterEvent::Reconnecting},
            {QStringLiteral("EXITING"), OpenVPNAdapterEvent::Disconnected},
            {QStringLiteral("AUTH_PENDING"), OpenVPNAdapterEvent::AuthPending},
            {QStringLiteral("RESOLVE"), OpenVPNAdapterEvent::Resolve},
            {QStringLiteral("WAIT"), OpenVPNAdapterEvent::Wait},
            {QStringLiteral("CONNECTING"), OpenVPNAdapterEvent::Connecting},
            {QStringLiteral("TCP_CONNECT"), OpenVPNAdapterEvent::Connecting},
            {QStringLiteral("AUTH"), OpenVPNAdapterEvent::Connecting},
            {QStringLiteral("GET_CONFIG"), OpenVPNAdapterEvent::GetConfig},
            {QStringLiteral("ASSIGN_IP"), OpenVPNAdapterEvent::AssignIP},
            {QStringLiteral("ADD_ROUTES"), OpenVPNAdapterEvent::AddRoutes},
    };
    // The match is exact and case-sensitive: "connected" gives Unknown, which handleState() still
    // reports, with the raw name as its text.
    return kEvents.value(stateName, OpenVPNAdapterEvent::Unknown);
}

} // namespace ravix
