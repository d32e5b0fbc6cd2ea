/*
 * Builds the error's text once, at construction, so what() only hands out a stored string.
 */
#include "vpn_control/VPNConnectError.h"

#include <array>

namespace ravix {

namespace {

// Indexed by the value of Case, so the order must match the enum: timeout is 1 and gives
// "VPNConnectError.timeout".
constexpr std::array<const char*, 5> kCaseNames{"notFoundService", "timeout", "responseData",
        "notFoundServiceInfo", "notFoundConnectInfo"};

} // namespace

VPNConnectError::VPNConnectError(Case kind)
    : VPNConnectError(kind, VPNType::openVPN)
{
}

VPNConnectError::VPNConnectError(Case kind, VPNType type)
    : m_case(kind)
    , m_type(type)
    , m_what(std::string("VPNConnectError.") + kCaseNames[static_cast<std::size_t>(kind)])
{
    if (kind == Case::notFoundService)
        m_what += "(type: " + std::string(rawValue(type)) + ")";
}

VPNConnectError VPNConnectError::notFoundService(VPNType type)
{
    return VPNConnectError(Case::notFoundService, type);
}

} // namespace ravix
