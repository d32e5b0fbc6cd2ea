#pragma once

#include <optional>
#include <string_view>

namespace ravix {

// Why a connection attempt failed; the raw value travels as "failur" in the last
// "Connect_VPN_Status" of a failed attempt.
// failProfile: the provider refused the backend's profile, which no further pass would mend.
enum class VPNStartFailState { none, failTerminate, failInfo, failReset, failProfile };

std::string_view rawValue(VPNStartFailState state);
std::optional<VPNStartFailState> vpnStartFailState(std::string_view text); // exact match only

} // namespace ravix
