#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "api_client/APIVocabulary.h"
#include "api_client/RequestKeys.h"
#include "platform/json/JsonRecord.h"

// Request records of the service-list and connection routes. Their tables name the members the route table
// puts into an address or a body.
namespace ravix {

// The paging of the service list (serviceInfo); an empty connectType means no filter.
struct ServiceDataModel
{
    std::string connectType{};
    std::int64_t page = 0;
    std::int64_t size = 0;

    static constexpr std::string_view recordName = "ServiceDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("connectType", "connectType", &ServiceDataModel::connectType),
                json::field("page", requestKey::page, &ServiceDataModel::page),
                json::field("size", requestKey::size, &ServiceDataModel::size),
        };
    }
};

// One service by its subscription id (terminateStatus, terminated, assignReset).
struct SubIDModel
{
    std::string subID{};

    static constexpr std::string_view recordName = "SubIDModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("subID", requestKey::subID, &SubIDModel::subID)};
    }
};

// A service and this device (terminateRequest, restart). deviceID is "" when the caller has none.
struct SubIDDeviceDataModel
{
    std::string subID{};
    std::string deviceID{};

    static constexpr std::string_view recordName = "SubIDDeviceDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("subID", requestKey::subID, &SubIDDeviceDataModel::subID),
                json::field("deviceID", requestKey::deviceID, &SubIDDeviceDataModel::deviceID),
        };
    }
};

// The connect-info request (connect). type is the protocol word, "ovpn" or "ikev2".
struct ConnectDataModel
{
    std::string subID{};
    std::string type{};
    OSPlatform os = OSPlatform::iOS;
    std::optional<std::string> deviceID{};

    static constexpr std::string_view recordName = "ConnectDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("subID", requestKey::subID, &ConnectDataModel::subID),
                json::field("type", "type", &ConnectDataModel::type),
                json::field("os", "appType", &ConnectDataModel::os),
                json::field("deviceID", requestKey::deviceID, &ConnectDataModel::deviceID),
        };
    }
};

} // namespace ravix
