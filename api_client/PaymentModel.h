/*
 * Maps the backend's JSON for products, payments and gateway settings onto plain structs, through
 * one static fields() table per struct. The structs hold no logic of their own: the JSON layer
 * walks the table, and decodeHeaderBody() can deliver such a record as the payload of an envelope
 * like ListBodyModel or PageBodyModel. Payload members are std::optional, so a missing value stays
 * distinct from zero or empty text. Two of the records also create a local id on construction,
 * which takes no part in the JSON. There is no shared state and no required order of calls.
 */
#pragma once

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/Decimal.h"
#include "platform/json/JsonRecord.h"

// Answer records of the product and payment-history routes. Money amounts are exact decimals.
namespace ravix {

// One product offered for a service type and pay type.
struct ProductInfoModel
{
    // Same integer type as OrderDetailDataModel::prdCode, which uses the same JSON key, so a code
    // can pass from one to the other without conversion.
    std::optional<std::int64_t> code{};
    std::optional<std::int64_t> count{};
    // Test for a value before dereferencing: * on an empty optional is undefined behaviour, and an
    // empty price does not mean a price of 0.
    std::optional<Decimal> price{};
    std::optional<Decimal> discount{};

    static constexpr std::string_view recordName = "ProductInfoModel";
    // In each row the first string repeats the member's name and the second is the key in the
    // JSON, so {"prdCnt": 5} puts 5 into count. Renaming a member leaves the wire format alone as
    // long as the second string stays. A new member needs a row here, or the JSON layer does not
    // know of it.
    static constexpr auto fields()
    {
        // The price comes from "prdPriceIos", while the payment records below read their product
        // price from "prdPrice"; the two keys are not interchangeable.
        return std::tuple{
                json::field("code", "prdCode", &ProductInfoModel::code),
                json::field("count", "prdCnt", &ProductInfoModel::count),
                json::field("price", "prdPriceIos", &ProductInfoModel::price),
                json::field("discount", "prdDisc", &ProductInfoModel::discount),
        };
    }
};

// One payment of the member's history. `id` is new per decode; never read or written.
struct PaymentListModel
{
    // The initializer runs for each newly built record, while a copy keeps the id of its source.
    // Decoding the same payment twice therefore gives two different ids; use orderID to recognise
    // a payment across requests.
    QUuid id = QUuid::createUuid();
    std::optional<std::string> paymentStatus{};
    std::optional<std::string> orderID{};
    std::optional<std::string> paymentMethod{};
    std::optional<std::string> serviceType{};
    std::optional<Decimal> paymentAmount{};
    std::optional<std::string> currency{};
    // Dates stay text exactly as decoded; a caller that sorts or reformats them has to parse them
    // first.
    std::optional<std::string> registDate{};
    std::optional<std::string> receipt{};
    std::optional<Decimal> productPrice{};
    std::optional<std::string> virtDueDate{};

    static constexpr std::string_view recordName = "PaymentListModel";
    static constexpr auto fields()
    {
        // localOnly() keeps the id row out of the exchange, so an "id" key in an answer cannot
        // replace the generated UUID.
        return std::tuple{
                json::field("id", "id", &PaymentListModel::id).localOnly(),
                json::field("paymentStatus", "payStts", &PaymentListModel::paymentStatus),
                json::field("orderID", "ordId", &PaymentListModel::orderID),
                json::field("paymentMethod", "payMthd", &PaymentListModel::paymentMethod),
                json::field("serviceType", "srvType", &PaymentListModel::serviceType),
                json::field("paymentAmount", "payAmt", &PaymentListModel::paymentAmount),
                json::field("currency", "currency", &PaymentListModel::currency),
                json::field("registDate", "regDate", &PaymentListModel::registDate),
                json::field("receipt", "receipt", &PaymentListModel::receipt),
                json::field("productPrice", "prdPrice", &PaymentListModel::productPrice),
                json::field("virtDueDate", "virtDueDate", &PaymentListModel::virtDueDate),
        };
    }
};

// The detail of one payment.
struct PaymentDetailModel
{
    std::optional<std::string> paymentStatus{};
    std::optional<std::string> orderID{};
    std::optional<std::string> paymentMethod{};
    std::optional<std::string> provider{};
    std::optional<std::string> accountHolder{};
    std::optional<std::string> accountNumber{};
    // Read from the same key, "virtDueDate", as PaymentListModel::virtDueDate; only the member
    // names differ.
    std::optional<std::string> virtualDueDate{};
    std::optional<std::string> serviceType{};
    std::optional<Decimal> orderAmount{};
    // The three quantities are independent values from the answer; none is computed from the
    // others here.
    std::optional<std::int64_t> orderQuantity{};
    std::optional<std::int64_t> staticQuantity{};
    std::optional<std::int64_t> dynamicQuantity{};
    std::optional<Decimal> productPrice{};
    std::optional<std::string> currency{};
    // Points are whole numbers, unlike the Decimal money amounts, so mixing the two in a sum needs
    // an explicit conversion.
    std::optional<std::int64_t> paymentPoint{};
    std::optional<Decimal> paymentAmount{};
    std::optional<std::string> paymentDate{};
    std::optional<std::int64_t> cancelPoint{};
    std::optional<Decimal> cancelAmount{};
    std::optional<std::string> cancelDate{};
    std::optional<std::string> receipt{};

    static constexpr std::string_view recordName = "PaymentDetailModel";
    static constexpr auto fields()
    {
        // Several keys differ by one short part, such as "payAmt", "ordAmt" and "cnlAmt". Members
        // of equal type can be swapped between rows without a compile error, so check each key
        // against its member when editing.
        return std::tuple{
                json::field("paymentStatus", "payStts", &PaymentDetailModel::paymentStatus),
                json::field("orderID", "ordId", &PaymentDetailModel::orderID),
                json::field("paymentMethod", "payMthd", &PaymentDetailModel::paymentMethod),
                json::field("provider", "provider", &PaymentDetailModel::provider),
                json::field("accountHolder", "accHolder", &PaymentDetailModel::accountHolder),
                json::field("accountNumber", "accNum", &PaymentDetailModel::accountNumber),
                json::field("virtualDueDate", "virtDueDate", &PaymentDetailModel::virtualDueDate),
                json::field("serviceType", "srvType", &PaymentDetailModel::serviceType),
                json::field("orderAmount", "ordAmt", &PaymentDetailModel::orderAmount),
                json::field("orderQuantity", "ordQuan", &PaymentDetailModel::orderQuantity),
                json::field("staticQuantity", "sttcQuan", &PaymentDetailModel::staticQuantity),
                json::field("dynamicQuantity", "dynmQuan", &PaymentDetailModel::dynamicQuantity),
                json::field("productPrice", "prdPrice", &PaymentDetailModel::productPrice),
                json::field("currency", "currency", &PaymentDetailModel::currency),
                json::field("paymentPoint", "payPoint", &PaymentDetailModel::paymentPoint),
                json::field("paymentAmount", "payAmt", &PaymentDetailModel::paymentAmount),
                json::field("paymentDate", "payDate", &PaymentDetailModel::paymentDate),
                json::field("cancelPoint", "cnlPoint", &PaymentDetailModel::cancelPoint),
                json::field("cancelAmount", "cnlAmt", &PaymentDetailModel::cancelAmount),
                json::field("cancelDate", "cnlDate", &PaymentDetailModel::cancelDate),
                json::field("receipt", "receipt", &PaymentDetailModel::receipt),
        };
    }
};

// One product bought with a payment. `id` is new per decode; never read or written.
struct PaymentProductModel
{
    // Made anew for each constructed record, so it can tell apart two entries with equal contents,
    // but does not survive a reload.
    QUuid id = QUuid::createUuid();
    std::optional<std::string> subID{};
    std::optional<std::int64_t> productCount{};
    // Uses the key "discPrice", whereas ProductInfoModel::discount uses "prdDisc".
    std::optional<Decimal> discountPrice{};
    std::optional<std::string> currency{};
    std::optional<std::string> serviceType{};
    std::optional<Decimal> productPrice{};

    static constexpr std::string_view recordName = "PaymentProductModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("id", "id", &PaymentProductModel::id).localOnly(),
                json::field("subID", "subId", &PaymentProductModel::subID),
                json::field("productCount", "prdCnt", &PaymentProductModel::productCount),
                json::field("discountPrice", "discPrice", &PaymentProductModel::discountPrice),
                json::field("currency", "currency", &PaymentProductModel::currency),
                json::field("serviceType", "srvType", &PaymentProductModel::serviceType),
                json::field("productPrice", "prdPrice", &PaymentProductModel::productPrice),
        };
    }
};

// Settings of a payment gateway; no route carries it. The peer sends the gateway's secret key, so the record
// keeps it, but describe() never shows it.
struct PGTossInfoModel
{
    std::optional<std::string> pgType{};
    // Kept as text, not turned into a bool, so callers compare the string themselves.
    std::optional<std::string> useYn{};
    std::optional<std::string> clientKey{};
    std::optional<std::string> secretKey{};

    static constexpr std::string_view recordName = "PGTossInfoModel";
    static constexpr auto fields()
    {
        // secret() affects only log output: requestFields::encode() with forLog set turns "abc"
        // into "<redacted>" and leaves "" as "", while with forLog unset the real value is
        // written. Dropping the mark would put the key into logs.
        return std::tuple{
                json::field("pgType", "pgType", &PGTossInfoModel::pgType),
                json::field("useYn", "useYn", &PGTossInfoModel::useYn),
                json::field("clientKey", "clientKey", &PGTossInfoModel::clientKey),
                json::field("secretKey", "secretKey", &PGTossInfoModel::secretKey).secret(),
        };
    }
};

} // namespace ravix
