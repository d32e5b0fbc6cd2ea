#pragma once

namespace ravix::NotificationName {

// Names of the application's own in-process notifications on the event bus. The VPN connection
// control's names ("Connect_VPN_Status", ...) live in vpn_control/VPNNotifications.h.
inline constexpr char pushPopup[] = "Push_Popup";     // object: the popup to open, or none to close
inline constexpr char listRefresh[] = "List_Refresh"; // no object: the service list reloads
inline constexpr char logout[] = "Logout";            // no object: the root screen logs out
inline constexpr char scrollTo[] = "Scroll_To";
inline constexpr char splashEndDelay[] = "Splash_End_Delay";
// The tunnel platform's status change of any profile; object: the new platform::VPNStatus.
inline constexpr char vpnStatusDidChange[] = "VPN_Status_Did_Change";
// No object: a tunnel has shown connecting for longer than the window's bound without coming up; the
// next "VPN_Status_Did_Change" ends it.
inline constexpr char vpnStatusStalled[] = "VPN_Status_Stalled";

} // namespace ravix::NotificationName
