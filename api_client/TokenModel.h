#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/JsonRecord.h"

namespace ravix {

// The token pair: the authorisation of a request (sent as "Authorization" and "ZELK-RT") and the decoded
// header of every answer but the login's. Reading tries the exact-case key first and the lower-case one only
// when the first is missing or null; writing uses the exact-case keys only.
struct TokenModel
{
    std::optional<std::string> accessToken{};
    std::optional<std::string> refreshToken{};

    struct CodingKeys
    {
        static constexpr std::string_view accessUpper = "Authorization";
        static constexpr std::string_view accessLower = "authorization";
        static constexpr std::string_view refreshUpper = "ZELK-RT";
        static constexpr std::string_view refreshLower = "zelk-rt";
    };

    static constexpr std::string_view recordName = "TokenModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("accessToken", CodingKeys::accessUpper, &TokenModel::accessToken)
                        .orKey(CodingKeys::accessLower)
                        .secret(),
                json::field("refreshToken", CodingKeys::refreshUpper, &TokenModel::refreshToken)
                        .orKey(CodingKeys::refreshLower)
                        .secret(),
        };
    }

    friend bool operator==(const TokenModel&, const TokenModel&) = default;
};

} // namespace ravix
