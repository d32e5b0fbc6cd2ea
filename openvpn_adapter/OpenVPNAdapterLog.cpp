/*
 * Defines the adapter's log category, with debug messages off by default.
 */
#include "openvpn_adapter/OpenVPNAdapterLog.h"

namespace ravix {

Q_LOGGING_CATEGORY(lcOpenVPN, "ravix.openvpn", QtInfoMsg)

} // namespace ravix
