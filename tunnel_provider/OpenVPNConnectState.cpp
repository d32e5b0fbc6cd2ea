/*
 * Looks text up in the raw-value table of the connect loop's states, its failed steps or the
 * status file's words; unknown text gives an empty optional.
 */
#include "tunnel_provider/OpenVPNConnectState.h"

#include "tunnel_provider/OpenVPNConnectStatus.h"

namespace ravix {

std::optional<OpenVPNConnectState> openVPNConnectState(std::string_view text)
{
    return fromRawValue<OpenVPNConnectState>(text);
}

std::optional<OpenVPNConnectFailState> openVPNConnectFailState(std::string_view text)
{
    return fromRawValue<OpenVPNConnectFailState>(text);
}

std::optional<OpenVPNConnectStatus> openVPNConnectStatus(std::string_view text)
{
    return fromRawValue<OpenVPNConnectStatus>(text);
}

} // namespace ravix
