/*
 * Collects what is known about one failure so that it can be sent to the backend. Each member is
 * optional, so a report can be built from whatever the caller has at hand.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "api_client/APIVocabulary.h"
#include "api_client/RequestKeys.h"
#include "platform/json/JsonRecord.h"

namespace ravix {

// One error report (errorReport, errorInfo). deviceName is never sent; an absent os is sent as "ios".
struct ErrorDataModel
{
    std::optional<std::string> errorType{};
    std::optional<std::string> errorCode{};
    std::optional<std::string> errorMessage{};
    std::optional<std::string> subID{};
    // Stays empty when the caller sets nothing: neither this member nor its table entry supplies
    // "ios", so code reading the record must handle the missing value itself.
    std::optional<OSPlatform> os{};
    std::optional<std::string> vpnProtocol{};
    std::optional<std::string> deviceName{};
    std::optional<std::string> serviceType{};
    std::optional<std::string> publicIP{};

    static constexpr std::string_view recordName = "ErrorDataModel";
    static constexpr auto fields()
    {
        // Three keys differ plainly from their members: a vpnProtocol of "ikev2" belongs under
        // "protocol", serviceType under "srvType" and publicIP under "pubIp".
        return std::tuple{
                json::field("errorType", "errorType", &ErrorDataModel::errorType),
                json::field("errorCode", "errorCode", &ErrorDataModel::errorCode),
                json::field("errorMessage", "errorMessage", &ErrorDataModel::errorMessage),
                json::field("subID", requestKey::subID, &ErrorDataModel::subID),
                json::field("os", "os", &ErrorDataModel::os),
                json::field("vpnProtocol", "protocol", &ErrorDataModel::vpnProtocol),
                json::field("deviceName", "deviceName", &ErrorDataModel::deviceName).localOnly(),
                json::field("serviceType", "srvType", &ErrorDataModel::serviceType),
                json::field("publicIP", "pubIp", &ErrorDataModel::publicIP),
        };
    }
};

} // namespace ravix
