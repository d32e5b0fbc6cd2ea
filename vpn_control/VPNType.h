#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ravix {

// The tunnel kind. Loops over both kinds take IKEv2 first, then OpenVPN (allVPNTypes order).
enum class VPNType { ikev2, openVPN };

inline constexpr std::array<VPNType, 2> allVPNTypes{VPNType::ikev2, VPNType::openVPN};

std::string_view rawValue(VPNType type);               // "IKEv2", "OpenVPN"
std::optional<VPNType> vpnType(std::string_view text); // exact, case-sensitive
std::string_view apiTypeName(VPNType type);            // the backend's word: "ikev2", "ovpn"

} // namespace ravix
