#pragma once

#include <optional>
#include <string_view>

namespace ravix {

// States of the provider's connect loop; the state also travels inside the "connecting" answer.
enum class OpenVPNConnectState { restart, service, terminate, info, reset, connect, fail, done };

// Which step of the provider's connect loop failed.
enum class OpenVPNConnectFailState { none, failRestart, failService, failTerminate, failInfo, failReset };

std::string_view rawValue(OpenVPNConnectState state);
std::optional<OpenVPNConnectState> openVPNConnectState(std::string_view text);

std::string_view rawValue(OpenVPNConnectFailState state);
std::optional<OpenVPNConnectFailState> openVPNConnectFailState(std::string_view text);

} // namespace ravix
