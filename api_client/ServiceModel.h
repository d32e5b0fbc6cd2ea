#pragma once

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/json/JsonRecord.h"

// Records of one of the member's VPN services.
namespace ravix {

// One service. `id` tells list rows apart: a new random UUID whenever a record is created or decoded, never
// read from or written to JSON; to recognise the same service again compare `subID`.
struct ServiceModel
{
    QUuid id = QUuid::createUuid();
    std::optional<std::int64_t> no{};
    std::optional<std::string> subID{};
    std::optional<std::string> serviceType{}; // "static" or "dynamic"
    std::optional<std::string> publicIP{};
    std::optional<std::string> endDate{};
    std::optional<std::string> payType{};
    std::optional<std::string> connectType{};
    std::optional<std::string> serviceEndedYn{}; // "Y" ended, "N" in use
    std::optional<std::string> registDate{};
    std::optional<bool> hasUnpaidOrder{};

    ServiceModel() = default;

    // The eight fields the local database stores; registDate and hasUnpaidOrder stay absent.
    ServiceModel(std::optional<std::int64_t> no, std::optional<std::string> subID,
            std::optional<std::string> serviceType, std::optional<std::string> publicIP,
            std::optional<std::string> endDate, std::optional<std::string> payType,
            std::optional<std::string> connectType, std::optional<std::string> serviceEndedYn)
        : no(no)
        , subID(std::move(subID))
        , serviceType(std::move(serviceType))
        , publicIP(std::move(publicIP))
        , endDate(std::move(endDate))
        , payType(std::move(payType))
        , connectType(std::move(connectType))
        , serviceEndedYn(std::move(serviceEndedYn))
    {
    }

    static constexpr std::string_view recordName = "ServiceModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("id", "id", &ServiceModel::id).localOnly(),
                json::field("subID", "subId", &ServiceModel::subID),
                json::field("serviceType", "srvType", &ServiceModel::serviceType),
                json::field("publicIP", "pubIp", &ServiceModel::publicIP),
                json::field("registDate", "regDate", &ServiceModel::registDate),
                json::field("no", "no", &ServiceModel::no),
                json::field("endDate", "endDate", &ServiceModel::endDate),
                json::field("payType", "payType", &ServiceModel::payType),
                json::field("connectType", "connectType", &ServiceModel::connectType),
                json::field("serviceEndedYn", "serviceEndedYn", &ServiceModel::serviceEndedYn),
                json::field("hasUnpaidOrder", "hasUnpaidOrder", &ServiceModel::hasUnpaidOrder),
        };
    }
};

// The same service fields without an identity; no request decodes it. Its connectType has no JSON key: it is
// never read or written.
struct ServiceDetailModel
{
    std::optional<std::int64_t> no{};
    std::optional<std::string> subID{};
    std::optional<std::string> serviceType{};
    std::optional<std::string> publicIP{};
    std::optional<std::string> endDate{};
    std::optional<std::string> payType{};
    std::optional<std::string> connectType{};
    std::optional<std::string> serviceEndedYn{};
    std::optional<std::string> registDate{};
    std::optional<bool> hasUnpaidOrder{};

    static constexpr std::string_view recordName = "ServiceDetailModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("subID", "subId", &ServiceDetailModel::subID),
                json::field("serviceType", "srvType", &ServiceDetailModel::serviceType),
                json::field("publicIP", "pubIp", &ServiceDetailModel::publicIP),
                json::field("registDate", "regDate", &ServiceDetailModel::registDate),
                json::field("no", "no", &ServiceDetailModel::no),
                json::field("endDate", "endDate", &ServiceDetailModel::endDate),
                json::field("payType", "payType", &ServiceDetailModel::payType),
                json::field("connectType", "connectType", &ServiceDetailModel::connectType).localOnly(),
                json::field("serviceEndedYn", "serviceEndedYn", &ServiceDetailModel::serviceEndedYn),
                json::field("hasUnpaidOrder", "hasUnpaidOrder", &ServiceDetailModel::hasUnpaidOrder),
        };
    }
};

} // namespace ravix
