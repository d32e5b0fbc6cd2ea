#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "api_client/APIVocabulary.h"
#include "api_client/RequestKeys.h"
#include "platform/json/JsonRecord.h"

// Request records of the login and member-account routes.
namespace ravix {

// The login (login): id and password go into the body, xPlatform into the "X-Platform" header.
struct LoginDataModel
{
    std::string id{};
    std::string password{};
    OSPlatform xPlatform = OSPlatform::iOS;

    static constexpr std::string_view platformHeader = "X-Platform";
    static constexpr std::string_view recordName = "LoginDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("id", requestKey::memberID, &LoginDataModel::id),
                json::field("password", requestKey::memberPassword, &LoginDataModel::password).secret(),
                json::field("xPlatform", platformHeader, &LoginDataModel::xPlatform).localOnly(),
        };
    }
};

enum class SignUpAuthType : std::uint8_t { phone, email, none };

template <>
struct RawValues<SignUpAuthType>
{
    static constexpr std::pair<SignUpAuthType, std::string_view> table[] = {
            {SignUpAuthType::phone, "phone"},
            {SignUpAuthType::email, "email"},
            {SignUpAuthType::none, "none"},
    };
};

// A sign-up (signup). Its JSON form lists the keys in an order of its own, which differs from the body's.
struct SignUpDataModel
{
    std::string memberID{};
    std::string memberPassword{};
    std::string memberName{};
    std::optional<std::string> email{};
    std::optional<std::string> phone{};
    std::optional<SignUpAuthType> authType{};
    std::optional<std::int64_t> phoneVerificationID{};
    std::optional<bool> isTerms{};   // consent to the terms of use
    std::optional<bool> isPrivacy{}; // consent to the privacy policy

    static constexpr std::string_view recordName = "SignUpDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("memberID", requestKey::memberID, &SignUpDataModel::memberID),
                json::field("memberPassword", requestKey::memberPassword, &SignUpDataModel::memberPassword)
                        .secret(),
                json::field("memberName", requestKey::memberName, &SignUpDataModel::memberName),
                json::field("phoneVerificationID", "phoneVerificationId",
                        &SignUpDataModel::phoneVerificationID),
                json::field("isTerms", "termsYn", &SignUpDataModel::isTerms),
                json::field("isPrivacy", "privacyYn", &SignUpDataModel::isPrivacy),
                json::field("email", requestKey::email, &SignUpDataModel::email),
                json::field("phone", requestKey::phone, &SignUpDataModel::phone),
                json::field("authType", "authType", &SignUpDataModel::authType),
        };
    }
};

// An ID search (idFind); the request operations set exactly one of email and phone.
struct IDFindDataModel
{
    std::string memberName{};
    std::optional<std::string> email{};
    std::optional<std::string> phone{};

    static constexpr std::string_view recordName = "IDFindDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("memberName", requestKey::memberName, &IDFindDataModel::memberName),
                json::field("email", requestKey::email, &IDFindDataModel::email),
                json::field("phone", requestKey::phone, &IDFindDataModel::phone),
        };
    }
};

// A temporary password or a password reset (passwordIssueTmp, passwordReset).
struct PasswordIssueTmpDataModel
{
    std::string memberID{};
    std::string memberName{};
    std::optional<std::string> email{};
    std::optional<std::string> phone{};

    static constexpr std::string_view recordName = "PasswordIssueTmpDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("memberID", requestKey::memberID, &PasswordIssueTmpDataModel::memberID),
                json::field("memberName", requestKey::memberName, &PasswordIssueTmpDataModel::memberName),
                json::field("email", requestKey::email, &PasswordIssueTmpDataModel::email),
                json::field("phone", requestKey::phone, &PasswordIssueTmpDataModel::phone),
        };
    }
};

// A password check or a withdrawal (passwordMatch, userCancel); the body key differs by route.
struct PasswordDataModel
{
    std::string password{};

    static constexpr std::string_view recordName = "PasswordDataModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("password", "password", &PasswordDataModel::password).secret()};
    }
};

// Sending an e-mail verification (emailAuth).
struct EmailAuthDataModel
{
    std::string email{};
    std::string memberID{};

    static constexpr std::string_view recordName = "EmailAuthDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("memberID", requestKey::memberID, &EmailAuthDataModel::memberID),
                json::field("email", requestKey::email, &EmailAuthDataModel::email),
        };
    }
};

// Checking the code the member received (emailAuthCode).
struct EmailAuthCodeDataModel
{
    std::string email{};
    std::string authCode{};

    static constexpr std::string_view recordName = "EmailAuthCodeDataModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("email", requestKey::email, &EmailAuthCodeDataModel::email),
                json::field("authCode", "code", &EmailAuthCodeDataModel::authCode),
        };
    }
};

} // namespace ravix
