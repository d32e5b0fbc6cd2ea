/*
 * Carries what the application sends while a store order is checked, registered, completed or
 * cancelled. Completion and cancellation refer to the order by its order id alone, whereas
 * registration also sends the uuid, the subscription, the product and the amount. Most members are
 * plain values, so one left unset holds empty text instead of being absent; only the cancellation
 * message is optional.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "api_client/RequestKeys.h"
#include "platform/json/Decimal.h"
#include "platform/json/JsonRecord.h"
#include "platform/json/RawValue.h"

// Request records of the store-order routes.
namespace ravix {

// Whether an order uuid exists (uniqueAppAccountToken).
struct UniqueAppAccountTokenDataModel
{
    std::string uuid{};

    static constexpr std::string_view recordName = "UniqueAppAccountTokenDataModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("uuid", "uuid", &UniqueAppAccountTokenDataModel::uuid)};
    }
};

// An order registration (orderAppStore).
struct OrderAppStoreDataModel
{
    std::string uuid{};
    std::string subID{};
    std::string productCode{};
    std::string orderID{};
    // A binary double could not hold an amount such as 9.99 exactly.
    Decimal orderAmount{};

    static constexpr std::string_view recordName = "OrderAppStoreDataModel";
    static constexpr auto fields()
    {
        // The table order differs from the declaration order without harm, since each entry finds
        // its value through a member pointer. Positional initialisation follows the declarations
        // instead: uuid, subID, productCode, orderID, orderAmount. The first four are all strings,
        // so swapping two of them still compiles.
        return std::tuple{
                json::field("orderID", requestKey::orderID, &OrderAppStoreDataModel::orderID),
                json::field("subID", requestKey::subID, &OrderAppStoreDataModel::subID),
                json::field("productCode", "prdCode", &OrderAppStoreDataModel::productCode),
                json::field("orderAmount", "ordAmt", &OrderAppStoreDataModel::orderAmount),
                json::field("uuid", "uuid", &OrderAppStoreDataModel::uuid),
        };
    }
};

// An order completion (orderCompleteAppStore).
struct OrderCompleteAppStoreDataModel
{
    std::string orderID{};
    std::string transactionID{};

    static constexpr std::string_view recordName = "OrderCompleteAppStoreDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("orderID", requestKey::orderID, &OrderCompleteAppStoreDataModel::orderID),
                json::field("transactionID", "transactionId", &OrderCompleteAppStoreDataModel::transactionID),
        };
    }
};

enum class OrderCancelErrorCode : std::uint8_t { userCancel };

// Must stay above the first rawValue() call on this enum, which is in the cancellation record
// below. A new enumerator needs its own row here.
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
    // Having this as the only constructor rules out a cancellation made without an order id. It
    // takes no error code, so that member falls back to its initializer.
    OrderCancelAppStoreDataModel(std::string orderID, std::optional<std::string> errorMessage)
        : orderID(std::move(orderID))
        , errorMessage(std::move(errorMessage))
    {
    }

    std::string orderID{};
    // Starts as "USER_CANCELLED", looked up in the table above so that the text is written in one
    // place.
    std::string errorCode{rawValue(OrderCancelErrorCode::userCancel)};
    std::optional<std::string> errorMessage{};

    static constexpr std::string_view recordName = "OrderCancelAppStoreDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("orderID", requestKey::orderID, &OrderCancelAppStoreDataModel::orderID),
                json::field("errorCode", "errorCode", &OrderCancelAppStoreDataModel::errorCode),
                json::field("errorMessage", "errorMessage", &OrderCancelAppStoreDataModel::errorMessage),
        };
    }
};

} // namespace ravix
