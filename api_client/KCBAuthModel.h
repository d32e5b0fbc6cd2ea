/*
 * Holds the answers of an identity verification, from the token to the verified person. The access
 * token and the transaction id are what the request records expect for their headers. Opening a
 * verification then yields three values that the result request needs as well, and the last answer
 * wraps the identity together with a success flag.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/JsonRecord.h"

// Answer records of the identity-verification routes. No request decodes them today.
namespace ravix {

// A header record: only the exact lower-case name "x-api-tran-id" is read.
struct KCBAuthTokenHeaderModel
{
    // There is no orKey() fallback as in LoginHeaderModel, so a header map with "X-Api-Tran-Id"
    // leaves this empty. Names must be in lower case before decoding.
    std::optional<std::string> transactionID{};

    static constexpr std::string_view recordName = "KCBAuthTokenHeaderModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("transactionID", "x-api-tran-id", &KCBAuthTokenHeaderModel::transactionID)};
    }
};

// The token for the verification routes. Reading stores "Bearer " before the access token, so it can be sent
// as the "Authorization" value as it is; writing writes the stored value (a second read prefixes again).
struct KCBAuthTokenModel
{
    // The trailing space separates the scheme from the token and has to stay; without it the
    // result would be "Bearerabc".
    static constexpr std::string_view bearerPrefix = "Bearer ";

    std::optional<std::string> accessToken{};
    std::optional<std::int64_t> expiresIn{};

    static constexpr std::string_view recordName = "KCBAuthTokenModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("accessToken", "accessToken", &KCBAuthTokenModel::accessToken).secret(),
                json::field("expiresIn", "expiresIn", &KCBAuthTokenModel::expiresIn)};
    }

    // Decodes through the table first and then adjusts accessToken alone; expiresIn stays as it
    // was read.
    static KCBAuthTokenModel fromJson(const json::Json& value)
    {
        auto record = json::decodeFields<KCBAuthTokenModel>(value);
        // A missing token stays missing instead of turning into a bare prefix, so callers can
        // still test for it. "abc" becomes "Bearer abc", while an empty but present text becomes
        // just "Bearer ".
        if (record.accessToken)
            record.accessToken = std::string(bearerPrefix) + *record.accessToken;
        return record;
    }
};

// An opened verification; svcToken, encKey and encIv go back to the service unchanged.
struct KCBAuthModel
{
    std::optional<std::string> resultCode{};
    std::optional<std::string> resultMessage{};
    std::optional<std::string> requestId{};
    // This and the next two members have counterparts of the same names in KCBAuthResultDataModel;
    // copy all three from the same answer.
    std::optional<std::string> svcToken{};
    std::optional<std::string> encKey{};
    std::optional<std::string> encIv{};

    static constexpr std::string_view recordName = "KCBAuthModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("resultCode", "resultCode", &KCBAuthModel::resultCode),
                json::field("resultMessage", "resultMessage", &KCBAuthModel::resultMessage),
                json::field("requestId", "requestId", &KCBAuthModel::requestId),
                json::field("svcToken", "svcToken", &KCBAuthModel::svcToken).secret(),
                json::field("encKey", "encKey", &KCBAuthModel::encKey).secret(),
                json::field("encIv", "encIv", &KCBAuthModel::encIv).secret(),
        };
    }
};

// The verified identity.
struct KCBAuthResultModel
{
    std::optional<std::string> resultCode{};
    std::optional<std::string> resultMessage{};
    std::optional<std::string> requestId{};
    std::optional<std::string> name{};
    // Kept as the text received: nothing here parses it or checks its format.
    std::optional<std::string> birthDate{};
    std::optional<std::string> sex{};
    std::optional<std::string> nfCode{};
    std::optional<std::string> mobileCarrierCode{};
    std::optional<std::string> phoneNumber{};
    std::optional<std::int64_t> phoneVerificationId{};

    static constexpr std::string_view recordName = "KCBAuthResultModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("resultCode", "resultCode", &KCBAuthResultModel::resultCode),
                json::field("resultMessage", "resultMessage", &KCBAuthResultModel::resultMessage),
                json::field("requestId", "requestId", &KCBAuthResultModel::requestId),
                json::field("name", "name", &KCBAuthResultModel::name),
                json::field("birthDate", "birthDate", &KCBAuthResultModel::birthDate),
                json::field("sex", "sex", &KCBAuthResultModel::sex),
                json::field("nfCode", "nfCode", &KCBAuthResultModel::nfCode),
                json::field("mobileCarrierCode", "mobileCarrierCode", &KCBAuthResultModel::mobileCarrierCode),
                json::field("phoneNumber", "phoneNumber", &KCBAuthResultModel::phoneNumber),
                json::field("phoneVerificationId", "phoneVerificationId",
                        &KCBAuthResultModel::phoneVerificationId),
        };
    }
};

// A success flag with the verified identity.
struct KCBAuthResponse
{
    // Has three states. Testing the optional itself only tells whether a flag arrived, so a
    // received false would pass; compare the contained value.
    std::optional<bool> success{};
    // Independent of the flag: nothing here ties a true success to present data, so check both
    // before using the identity.
    std::optional<KCBAuthResultModel> data{};

    static constexpr std::string_view recordName = "KCBAuthResponse";
    static constexpr auto fields()
    {
        return std::tuple{json::field("success", "success", &KCBAuthResponse::success),
                json::field("data", "data", &KCBAuthResponse::data)};
    }
};

} // namespace ravix
