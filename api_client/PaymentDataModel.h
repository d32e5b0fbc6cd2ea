#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api_client/RequestKeys.h"
#include "platform/json/Decimal.h"
#include "platform/json/JsonRecord.h"

// Request records of the product and payment-history routes, and the order records no route carries.
namespace ravix {

// The products of a service type and pay type (productsInfo).
struct ProductInfoDataModel
{
    std::string serviceType{};
    std::string payType{};

    static constexpr std::string_view recordName = "ProductInfoDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("serviceType", "srvType", &ProductInfoDataModel::serviceType),
                json::field("payType", "payType", &ProductInfoDataModel::payType),
        };
    }
};

// One page of the payment history (paymentList).
struct PaymentListDataModel
{
    std::int64_t page = 0;
    std::int64_t size = 0;
    std::string sort{};

    static constexpr std::string_view recordName = "PaymentListDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("page", requestKey::page, &PaymentListDataModel::page),
                json::field("size", requestKey::size, &PaymentListDataModel::size),
                json::field("sort", requestKey::sort, &PaymentListDataModel::sort),
        };
    }
};

// One payment (paymentDetail).
struct OrderIDDataModel
{
    std::string orderID{};

    static constexpr std::string_view recordName = "OrderIDDataModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("orderID", requestKey::orderID, &OrderIDDataModel::orderID)};
    }
};

// One page of a payment's products (paymentProducts).
struct PaymentProductDataModel
{
    std::string orderID{};
    std::int64_t page = 0;
    std::int64_t size = 0;
    std::string sort{};

    static constexpr std::string_view recordName = "PaymentProductDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("orderID", requestKey::orderID, &PaymentProductDataModel::orderID),
                json::field("page", requestKey::page, &PaymentProductDataModel::page),
                json::field("size", requestKey::size, &PaymentProductDataModel::size),
                json::field("sort", requestKey::sort, &PaymentProductDataModel::sort),
        };
    }
};

// One order line; both keys are required when read.
struct OrderDetailDataModel
{
    std::string id{};
    std::int64_t prdCode = 0;

    static constexpr std::string_view recordName = "OrderDetailDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("id", "id", &OrderDetailDataModel::id),
                json::field("prdCode", "prdCode", &OrderDetailDataModel::prdCode),
        };
    }
};

// An order: its id, amount, the points to use and its lines. No JSON form.
struct OrderVPNDataModel
{
    std::string orderID{};
    Decimal orderAmount{};
    std::int64_t usePoint = 0;
    std::vector<OrderDetailDataModel> orderDetails{};
};

// A payment approval. No JSON form.
struct PaymentApprovalDataModel
{
    std::string orderID{};
    Decimal amount{};
    std::string paymentKey{};
};

} // namespace ravix
