#pragma once

#include <QString>
#include <QUuid>

#include <exception>
#include <optional>

#include "platform/events/EventBus.h"
#include "vpn_control/ConnectVPNStatus.h"
#include "vpn_control/VPNStartFailState.h"

namespace ravix {

// The VPN connection control's notifications on the process's event bus, with their objects and
// user-info keys (spelled exactly so).
namespace VPNNotification {
inline constexpr char connectVPNStatus[] = "Connect_VPN_Status"; // object: ConnectVPNStatus
inline constexpr char connectVPNCancel[] = "Connect_VPN_Cancel"; // no object
inline constexpr char completeVPN[] = "Complete_VPN";            // object: bool
inline constexpr char listReset[] = "List_Reset";                // object: none, or the QUuid of a row

inline constexpr char failurKey[] = "failur"; // text: the raw value of a VPNStartFailState
inline constexpr char errorKey[] = "error";   // text: what the error that ended the attempt says
inline constexpr char errorDomainKey[] =
        "errorDomain";                              // beside "error": its domain ("NEVPNErrorDomain", ...)
inline constexpr char errorCodeKey[] = "errorCode"; // beside "error": its code in that domain
inline constexpr char publicIPKey[] = "publicIP";   // text; empty on failure
} // namespace VPNNotification

// "Connect_VPN_Status" with `status` and no user info (connecting, connected).
void postConnectVPNStatus(ConnectVPNStatus status, platform::EventBus& bus = platform::EventBus::shared());
// "Connect_VPN_Status" disconnected with "failur": the fail state's raw value.
void postConnectVPNFailed(VPNStartFailState failur, platform::EventBus& bus = platform::EventBus::shared());
// "Connect_VPN_Status" disconnected with "error": the error's description, and its domain and code.
void postConnectVPNError(const std::exception_ptr& error,
        platform::EventBus& bus = platform::EventBus::shared());
// "Connect_VPN_Cancel".
void postConnectVPNCancel(platform::EventBus& bus = platform::EventBus::shared());
// "Complete_VPN" with the result and "publicIP" (always present; empty when not learned).
void postCompleteVPN(bool connected, const QString& publicIP,
        platform::EventBus& bus = platform::EventBus::shared());
// "List_Reset", with the row to scroll to when given.
void postListReset(std::optional<QUuid> firstRow = std::nullopt,
        platform::EventBus& bus = platform::EventBus::shared());

} // namespace ravix
