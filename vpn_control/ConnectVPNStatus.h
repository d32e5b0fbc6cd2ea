#pragma once

#include <QMetaType>

namespace ravix {

// The coarse connection status, the object of "Connect_VPN_Status". disconnecting is never posted.
enum class ConnectVPNStatus { disconnecting, disconnected, connecting, connected };

} // namespace ravix

Q_DECLARE_METATYPE(ravix::ConnectVPNStatus)
