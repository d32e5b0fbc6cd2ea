#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ravix {

// The kind of a member's service product. When a dynamic-IP connection ends, the backend is told.
enum class VPNServiceType { staticVPN, dynamicVPN };

inline constexpr std::array<VPNServiceType, 2> allVPNServiceTypes{VPNServiceType::staticVPN,
        VPNServiceType::dynamicVPN};

std::string_view rawValue(VPNServiceType type);                      // "static", "dynamic"
std::optional<VPNServiceType> vpnServiceType(std::string_view text); // exact, case-sensitive

} // namespace ravix
