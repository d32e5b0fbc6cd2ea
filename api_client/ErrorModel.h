#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/JsonRecord.h"

namespace ravix {

// The error record in the body of a failed answer. json::describe() renders it as the status check's text
// needs it: ErrorModel(code: nil, message: Optional("x")), with \\ \" \' \n \r \t \0 escaped in the texts.
struct ErrorModel
{
    std::optional<std::string> code{};
    std::optional<std::string> message{};

    static constexpr std::string_view recordName = "ErrorModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("code", "code", &ErrorModel::code),
                json::field("message", "message", &ErrorModel::message)};
    }

    friend bool operator==(const ErrorModel&, const ErrorModel&) = default;
};

} // namespace ravix
