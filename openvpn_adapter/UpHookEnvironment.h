#pragma once

#include "openvpn_adapter/OpenVPNNetworkSettings.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ravix {

// Turns the environment that openvpn gives its --up program into network settings. Every value is
// checked; a bad optional value is skipped with a warning that names its variable, a bad or missing
// required one (dev, the tunnel address) makes the result an error that names it.
class UpHookEnvironment
{
public:
    struct Result
    {
        std::optional<OpenVPNNetworkSettings> settings; // nothing when `error` is set
        std::string error;
        std::vector<std::string> warnings;
    };

    static Result parse(const std::map<std::string, std::string>& environment);

    // The line the up program sends the adapter, with its line break: {"warnings": [...]} and either
    // "settings" or "error". A byte that is not UTF-8 in a warning (the environment is any bytes) is
    // written as U+FFFD.
    static std::string message(const Result& result);
};

} // namespace ravix
