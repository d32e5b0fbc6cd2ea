#pragma once

#include <optional>
#include <string_view>

namespace ravix {

// Why a connection attempt failed; the raw value travels as "failur" in the last
// "Connect_VPN_Status" of a failed attempt.
// failProfile: the provider refused the backend's profile, which no further pass would mend.
// failBusy: the VPN server stayed busy through its pauses; a new pass now would only be refused again.
enum class VPNStartFailState { none, failTerminate, failInfo, failReset, failProfile, failBusy };

std::string_view rawValue(VPNStartFailState state);
std::optional<VPNStartFailState> vpnStartFailState(std::string_view text); // exact match only

} // namespace ravix
