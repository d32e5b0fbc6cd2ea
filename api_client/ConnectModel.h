#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/JsonRecord.h"

// Records of the connection answers.
namespace ravix {

// The credentials and profile of one connection. The same JSON form travels in the tunnel provider's
// connect-info answer to the application.
struct ConnectModel
{
    std::optional<std::string> publicIP{};
    std::optional<std::string> serverIP{};
    std::optional<std::string> accessID{};
    std::optional<std::string> accessPassword{};
    std::optional<std::string> cert{}; // the OpenVPN profile text, or the IKEv2 server certificate

    struct CodingKeys
    {
        static constexpr std::string_view publicIP = "pip";
        static constexpr std::string_view serverIP = "sip";
        static constexpr std::string_view accessID = "aid";
        static constexpr std::string_view accessPassword = "apw";
        static constexpr std::string_view cert = "cert";
    };

    static constexpr std::string_view recordName = "ConnectModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("publicIP", CodingKeys::publicIP, &ConnectModel::publicIP),
                json::field("serverIP", CodingKeys::serverIP, &ConnectModel::serverIP),
                json::field("accessID", CodingKeys::accessID, &ConnectModel::accessID),
                json::field("accessPassword", CodingKeys::accessPassword, &ConnectModel::accessPassword)
                        .secret(),
                json::field("cert", CodingKeys::cert, &ConnectModel::cert)
                        .secret(), // a profile may hold keys
        };
    }

    friend bool operator==(const ConnectModel&, const ConnectModel&) = default;
};

// The terminate-request answer; decoded by no request today.
struct TerminateModel
{
    std::optional<std::string> code{};
    std::optional<std::string> message{};

    static constexpr std::string_view recordName = "TerminateModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("code", "code", &TerminateModel::code),
                json::field("message", "message", &TerminateModel::message)};
    }
};

// The payload of the terminate-status answer.
struct TerminateStatusModel
{
    std::optional<std::string> code{};
    std::optional<std::string> message{};

    static constexpr std::string_view recordName = "TerminateStatusModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("code", "code", &TerminateStatusModel::code),
                json::field("message", "message", &TerminateStatusModel::message)};
    }
};

// The payload of the assignment-reset answer.
struct AssignResetModel
{
    std::optional<std::string> code{};
    std::optional<std::string> message{};

    static constexpr std::string_view recordName = "AssignResetModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("code", "code", &AssignResetModel::code),
                json::field("message", "message", &AssignResetModel::message)};
    }
};

} // namespace ravix
