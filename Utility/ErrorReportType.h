#pragma once

#include <optional>
#include <string>
#include <variant>

namespace ravix::Utility {

// Kinds of error report of this module, distinct from the API client's report kinds. Nothing uses it.
struct ErrorReportType
{
    struct ConnectStatusMax
    {
        std::optional<std::string> subID;
    };
    struct ConnectRetryMax
    {
        std::optional<std::string> subID;
        std::optional<std::string> vpnType;
        std::optional<std::string> publicIP;
    };
    struct TokenInvaild
    {
    };
    struct ConnectInfo
    {
    };
    struct ConnectProfile
    {
    };
    struct VpnNEVPNErrorDomain
    {
    };

    std::variant<ConnectStatusMax, ConnectRetryMax, TokenInvaild, ConnectInfo, ConnectProfile,
            VpnNEVPNErrorDomain>
            value;
};

} // namespace ravix::Utility
