#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/json/JsonRecord.h"

// Request records of the identity-verification routes.
namespace ravix {

// The reason for an identity verification.
enum class KCBRequestType : std::uint8_t {
    signUp,
    adultVerificate,
    editMemberInfo,
    passwordFind,
    purchase,
    other
};

template <>
struct RawValues<KCBRequestType>
{
    static constexpr std::pair<KCBRequestType, std::string_view> table[] = {
            {KCBRequestType::signUp, "00"},
            {KCBRequestType::adultVerificate, "01"},
            {KCBRequestType::editMemberInfo, "02"},
            {KCBRequestType::passwordFind, "03"},
            {KCBRequestType::purchase, "04"},
            {KCBRequestType::other, "99"},
    };
};

// The fields of the verification records that go into header fields.
inline constexpr std::string_view kcbAccessTokenKey = "accessToken";
inline constexpr std::string_view kcbTransactionKey = "transactionID";

// Opening a verification (kcbAuth): accessToken and transactionID go into headers, the rest into the body.
struct KCBAuthDataModel
{
    std::string accessToken{}; // sent exactly as held
    std::string transactionID{};
    std::string returnUrl{};
    KCBRequestType requestReasonCode = KCBRequestType::other;
    std::string siteName{};

    static constexpr std::string_view recordName = "KCBAuthDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("accessToken", kcbAccessTokenKey, &KCBAuthDataModel::accessToken).secret(),
                json::field("transactionID", kcbTransactionKey, &KCBAuthDataModel::transactionID),
                json::field("returnUrl", "returnUrl", &KCBAuthDataModel::returnUrl),
                json::field("requestReasonCode", "requestReasonCode", &KCBAuthDataModel::requestReasonCode),
                json::field("siteName", "siteName", &KCBAuthDataModel::siteName),
        };
    }
};

// Fetching the verified identity (kcbAuthResult): accessToken and transactionID go into headers.
struct KCBAuthResultDataModel
{
    std::string accessToken{};
    std::string transactionID{};
    std::string svcToken{};
    std::string encKey{};
    std::string encIv{};

    static constexpr std::string_view recordName = "KCBAuthResultDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("accessToken", kcbAccessTokenKey, &KCBAuthResultDataModel::accessToken).secret(),
                json::field("transactionID", kcbTransactionKey, &KCBAuthResultDataModel::transactionID),
                json::field("svcToken", "svcToken", &KCBAuthResultDataModel::svcToken).secret(),
                json::field("encKey", "encKey", &KCBAuthResultDataModel::encKey).secret(),
                json::field("encIv", "encIv", &KCBAuthResultDataModel::encIv).secret(),
        };
    }
};

} // namespace ravix
