#pragma once

#include <optional>
#include <string>

#include "api_client/APIVocabulary.h"

namespace ravix {

// One error report (errorReport, errorInfo). deviceName is never sent; an absent os is sent as "ios".
struct ErrorDataModel
{
    std::optional<std::string> errorType{};
    std::optional<std::string> errorCode{};
    std::optional<std::string> errorMessage{};
    std::optional<std::string> subID{};
    std::optional<OSPlatform> os{};
    std::optional<std::string> vpnProtocol{};
    std::optional<std::string> deviceName{};
    std::optional<std::string> serviceType{};
    std::optional<std::string> publicIP{};
};

} // namespace ravix
