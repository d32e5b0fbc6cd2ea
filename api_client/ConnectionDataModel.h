#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api_client/APIVocabulary.h"

// Request records of the service-list and connection routes. None of them has a JSON form of its own: the
// route table turns them into an address and a body.
namespace ravix {

// The paging of the service list (serviceInfo); an empty connectType means no filter.
struct ServiceDataModel
{
    std::string connectType{};
    std::int64_t page = 0;
    std::int64_t size = 0;
};

// One service by its subscription id (terminateStatus, terminated, assignReset).
struct SubIDModel
{
    std::string subID{};
};

// A service and this device (terminateRequest, restart). deviceID is "" when the caller has none.
struct SubIDDeviceDataModel
{
    std::string subID{};
    std::string deviceID{};
};

// The connect-info request (connect). type is the protocol word, "ovpn" or "ikev2".
struct ConnectDataModel
{
    std::string subID{};
    std::string type{};
    OSPlatform os = OSPlatform::iOS;
    std::optional<std::string> deviceID{};
};

} // namespace ravix
