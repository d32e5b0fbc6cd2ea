#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/Decimal.h"
#include "platform/json/RawValue.h"

// Request records of the store-order routes.
namespace ravix {

// Whether an order uuid exists (uniqueAppAccountToken).
struct UniqueAppAccountTokenDataModel
{
    std::string uuid{};
};

// An order registration (orderAppStore).
struct OrderAppStoreDataModel
{
    std::string uuid{};
    std::string subID{};
    std::string productCode{};
    std::string orderID{};
    Decimal orderAmount{};
};

// An order completion (orderCompleteAppStore).
struct OrderCompleteAppStoreDataModel
{
    std::string orderID{};
    std::string transactionID{};
};

enum class OrderCancelErrorCode : std::uint8_t { userCancel };

template <>
struct RawValues<OrderCancelErrorCode>
{
    static constexpr std::pair<OrderCancelErrorCode, std::string_view> table[] = {
            {OrderCancelErrorCode::userCancel, "USER_CANCELLED"},
    };
};

// An order cancellation (orderCancelAppStore); the error code is always the member's own cancellation.
struct OrderCancelAppStoreDataModel
{
    OrderCancelAppStoreDataModel(std::string orderID, std::optional<std::string> errorMessage)
        : orderID(std::move(orderID))
        , errorMessage(std::move(errorMessage))
    {
    }

    std::string orderID{};
    std::string errorCode{rawValue(OrderCancelErrorCode::userCancel)};
    std::optional<std::string> errorMessage{};
};

} // namespace ravix
