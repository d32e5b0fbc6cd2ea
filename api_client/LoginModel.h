#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/JsonRecord.h"

// Records of the login and account answers.
namespace ravix {

// The header record of the login answer: each field tries the exact-case key first, the lower-case one only
// when the first is missing or null; writing uses the exact-case keys only.
struct LoginHeaderModel
{
    std::optional<std::string> accessToken{};
    std::optional<std::string> refreshToken{};
    std::optional<std::string> memberType{}; // "main" or "sub"

    struct CodingKeys
    {
        static constexpr std::string_view accessUpper = "Authorization";
        static constexpr std::string_view accessLower = "authorization";
        static constexpr std::string_view refreshUpper = "ZELK-RT";
        static constexpr std::string_view refreshLower = "zelk-rt";
        static constexpr std::string_view memberTypeUpper = "Member-Type";
        static constexpr std::string_view memberTypeLower = "member-type";
    };

    static constexpr std::string_view recordName = "LoginHeaderModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("accessToken", CodingKeys::accessUpper, &LoginHeaderModel::accessToken)
                        .orKey(CodingKeys::accessLower)
                        .secret(),
                json::field("refreshToken", CodingKeys::refreshUpper, &LoginHeaderModel::refreshToken)
                        .orKey(CodingKeys::refreshLower)
                        .secret(),
                json::field("memberType", CodingKeys::memberTypeUpper, &LoginHeaderModel::memberType)
                        .orKey(CodingKeys::memberTypeLower),
        };
    }
};

// The interface of a login header record: a JSON record with the three text fields.
// clang-format 14 breaks requires-expressions apart.
// clang-format off
template <class H>
concept LoginHeaderProtocol = json::TableRecord<H> && requires(H header) {
    { header.accessToken } -> std::same_as<std::optional<std::string>&>;
    { header.refreshToken } -> std::same_as<std::optional<std::string>&>;
    { header.memberType } -> std::same_as<std::optional<std::string>&>;
};
// clang-format on

// The member's account.
struct AccountModel
{
    std::optional<std::string> memberID{};
    std::optional<std::string> memberName{};
    std::optional<std::string> email{};
    std::optional<std::string> phone{};
    std::optional<std::string> smsRecieveYn{};
    std::optional<std::string> mailRecieveYn{};
    std::optional<std::int64_t> point{};
    std::optional<std::int64_t> ipTicket{};
    std::optional<std::int64_t> useServiceCount{};
    std::optional<std::int64_t> expiredServiceCount{};

    static constexpr std::string_view recordName = "AccountModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("memberID", "mberId", &AccountModel::memberID),
                json::field("memberName", "mberNm", &AccountModel::memberName),
                json::field("email", "email", &AccountModel::email),
                json::field("phone", "phone", &AccountModel::phone),
                json::field("smsRecieveYn", "smsRcvYn", &AccountModel::smsRecieveYn),
                json::field("mailRecieveYn", "mailRcvYn", &AccountModel::mailRecieveYn),
                json::field("point", "point", &AccountModel::point),
                json::field("ipTicket", "ipTicket", &AccountModel::ipTicket),
                json::field("useServiceCount", "useSvCnt", &AccountModel::useServiceCount),
                json::field("expiredServiceCount", "expSvCnt", &AccountModel::expiredServiceCount),
        };
    }
};

// A one-field record that no request decodes.
struct LoginModel
{
    std::optional<std::string> data{};

    static constexpr std::string_view recordName = "LoginModel";
    static constexpr auto fields() { return std::tuple{json::field("data", "data", &LoginModel::data)}; }
};

} // namespace ravix
