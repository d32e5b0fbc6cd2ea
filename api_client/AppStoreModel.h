#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/JsonRecord.h"

// Answer records of the store-order routes.
namespace ravix {

// The answer to an order registration.
struct OrderAppStoreModel
{
    std::optional<std::string> orderID{};

    static constexpr std::string_view recordName = "OrderAppStoreModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("orderID", "ordId", &OrderAppStoreModel::orderID)};
    }
};

// The answer to an order completion. Read under "transactionID", although the request sends "transactionId".
struct OrderCompleteAppStoreModel
{
    std::optional<std::int64_t> payNo{};
    std::optional<std::string> transactionID{};

    static constexpr std::string_view recordName = "OrderCompleteAppStoreModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("payNo", "payNo", &OrderCompleteAppStoreModel::payNo),
                json::field("transactionID", "transactionID", &OrderCompleteAppStoreModel::transactionID),
        };
    }
};

} // namespace ravix
