/*
 * Receives error reports that come back from the backend, using largely the same keys as the
 * outgoing report. It adds a registration date and an id made on this side.
 */
#pragma once

#include <QUuid>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/JsonRecord.h"

namespace ravix {

// One stored error report as the backend lists it. `id` is new whenever a record is created or decoded: never
// read from JSON, but always written.
struct ErrorInfoModel
{
    // Because the id is written but not read, a record that is written and read back carries a
    // different one. It cannot serve to match a report with the backend's copy.
    QUuid id = QUuid::createUuid();
    std::optional<std::string> errorType{};
    std::optional<std::string> errorCode{};
    std::optional<std::string> errorMessage{};
    std::optional<std::string> subID{};
    // As text, this can hold a platform word that OSPlatform has no enumerator for.
    std::optional<std::string> os{}; // plain text here
    std::optional<std::string> vpnProtocol{};
    std::optional<std::string> deviceName{};
    std::optional<std::string> serviceType{};
    std::optional<std::string> publicIP{};
    std::optional<std::string> registerDate{};

    static constexpr std::string_view recordName = "ErrorInfoModel";
    static constexpr auto fields()
    {
        // Unlike in ErrorDataModel, deviceName has an ordinary entry here, so a name present in
        // the answer is read.
        return std::tuple{
                json::field("id", "id", &ErrorInfoModel::id).writeOnly(),
                json::field("errorType", "errorType", &ErrorInfoModel::errorType),
                json::field("errorCode", "errorCode", &ErrorInfoModel::errorCode),
                json::field("errorMessage", "errorMessage", &ErrorInfoModel::errorMessage),
                json::field("subID", "subId", &ErrorInfoModel::subID),
                json::field("os", "os", &ErrorInfoModel::os),
                json::field("vpnProtocol", "protocol", &ErrorInfoModel::vpnProtocol),
                json::field("deviceName", "deviceName", &ErrorInfoModel::deviceName),
                json::field("serviceType", "srvType", &ErrorInfoModel::serviceType),
                json::field("publicIP", "pubIp", &ErrorInfoModel::publicIP),
                json::field("registerDate", "regDate", &ErrorInfoModel::registerDate),
        };
    }
};

} // namespace ravix
