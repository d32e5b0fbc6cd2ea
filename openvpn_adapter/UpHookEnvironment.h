#pragma once

#include "openvpn_adapter/OpenVPNNetworkSettings.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ravix {

// The up program's line to the adapter: its warnings and either the settings or why there are none. The
// adapter takes each member on its own: warnings that are not text are skipped, an error that is not text
// is none, and settings it cannot read are none.
struct UpHookLine
{
    std::optional<std::vector<json::Json>> warnings;
    std::optional<json::Json> settings; // OpenVPNNetworkSettings
    std::optional<std::string> error;

    static constexpr std::string_view recordName = "UpHookLine";
    static constexpr auto fields()
    {
        using R = UpHookLine;
        return std::tuple{json::field("warnings", "warnings", &R::warnings),
                json::field("settings", "settings", &R::settings), json::field("error", "error", &R::error)};
    }
};

// The adapter's answer to the up program: whether it applied the settings, and why not.
struct UpHookAnswer
{
    bool ok = false;
    std::optional<std::string> error;

    static constexpr std::string_view recordName = "UpHookAnswer";
    static constexpr auto fields()
    {
        return std::tuple{json::field("ok", "ok", &UpHookAnswer::ok),
                json::field("error", "error", &UpHookAnswer::error)};
    }
};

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
