#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "platform/json/RawValue.h"

namespace ravix {

// The one word of the status file: the provider writes `idle` when it starts and `stop` when it
// stops for good; while the file says `stop` the provider refuses to start.
enum class OpenVPNConnectStatus { idle, stop };

template <>
struct RawValues<OpenVPNConnectStatus>
{
    static constexpr std::pair<OpenVPNConnectStatus, std::string_view> table[] = {
            {OpenVPNConnectStatus::idle, "idle"},
            {OpenVPNConnectStatus::stop, "stop"},
    };
};

// Exact, case-sensitive match; "stop\n", " stop" or "STOP" give nothing.
std::optional<OpenVPNConnectStatus> openVPNConnectStatus(std::string_view text);

} // namespace ravix
