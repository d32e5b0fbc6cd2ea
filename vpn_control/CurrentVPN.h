#pragma once

#include <QDateTime>

#include <optional>
#include <string>

#include "vpn_control/VPNType.h"

namespace ravix {

// The VPN connection the VPN manager believes is up.
struct CurrentVPN
{
    std::optional<VPNType> type;
    std::optional<std::string> subID;   // the service ID, also the profile's name
    std::optional<QDateTime> startDate; // when the tunnel came up, as the platform reports it

    bool operator==(const CurrentVPN&) const = default;
};

} // namespace ravix
